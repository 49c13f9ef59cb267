#pragma once
// What the outbound connection kinds (SIP client, web client) share: their
// records live in a map from their key to the record, made on first use,
// and a record sends through its TLS session when TLS is on.
#include <map>
#include <memory>

#include "core/shared_string.h"

namespace pbx {

// The record under key; a new one, with its key member set to key, when
// the map holds none.
template <class key_type, class record, class order, class member_type>
record& connection_for(std::map<key_type, std::unique_ptr<record>, order>& records, const key_type& key,
                       member_type record::*key_member)
{
    auto& slot = records[key];
    if (!slot) {
        slot = std::make_unique<record>();
        (*slot).*key_member = key;
    }
    return *slot;
}

// Sends data on the record's socket (members tcp, tls, tls_flag), encrypted
// by its TLS session when tls_flag is set.
template <class record>
void send_on(record& c, const shared_string& data)
{
    if (c.tls_flag) {
        shared_string out;
        c.tls.encrypt(out, data);
        c.tcp.send(out);
    } else {
        c.tcp.send(data);
    }
}

} // namespace pbx
