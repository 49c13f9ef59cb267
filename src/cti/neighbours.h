#pragma once
// Services that the CSTA server takes from parts of the system that are not
// built yet. Each has a documented default; the owner assigns its own where
// the process starts and tests assign fakes. A null member means its
// default.
#include "core/shared_string.h"

namespace pbx {

struct cti_neighbours_record {
    // csta_trusted_peer (peer address as 4 or 16 bytes, out domain name, out
    // user name): whether an entry of the setting "csta_trusted_ip" admits
    // the peer without a login; fills the entry's user and domain. Default:
    // no peer is trusted, every client logs in with StartApplicationSession.
    bool (*csta_trusted_peer)(const shared_string& address, shared_string& domain_name,
                              shared_string& user_name);
};

extern cti_neighbours_record cti_neighbours;

} // namespace pbx
