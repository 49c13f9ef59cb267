#pragma once
// Connection records of one kind live in a map from their key to the
// record, made on first use.
#include <map>
#include <memory>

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

} // namespace pbx
