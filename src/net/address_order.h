#pragma once
// The order of maps keyed by an address with port: by port, then by the
// address bytes.
#include "net/address.h"

namespace pbx {

struct address_port_less {
    bool operator()(const address_port& a, const address_port& b) const
    {
        if (a.port != b.port)
            return a.port < b.port;
        return a.address.less(b.address);
    }
};

} // namespace pbx
