#pragma once
// Function keys of the Fanvil phones, in the two syntaxes of their
// configuration files: XML key elements and "key word :value" text lines.
// A key's number holds three words, the key name, its index and its group;
// one call writes the keys of one group.

#include <cstdint>
#include <map>

#include "core/shared_string.h"

namespace pbx {

// The XML elements of the group's keys, separated by an empty line. The
// minibrowser key embeds the phone's own provisioning credentials in the
// URL made from base_url (the provisioning URL with an empty path); where
// secrets is given, the position and length of that password in the result
// are entered there. A key whose name is not an XML name is left out.
shared_string fanvil2_buttons(int32_t account, const shared_string& mac, const shared_string& group,
                              const shared_string& base_url, std::map<int32_t, int32_t>* secrets = nullptr);

// The three lines (type, value, title) of each key of the group, one after
// the other, without a final line feed.
shared_string fanvil1_buttons(int32_t account, const shared_string& mac, const shared_string& group);

} // namespace pbx
