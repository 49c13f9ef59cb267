#include "prov/buttons/ale_buttons.h"

#include "db/schema.h"
#include "prov/buttons/writer_frame.h"

namespace pbx {

namespace {

struct ale_row {
    const char* words;
    int32_t code;
    key_value value;
    const char* code_column;
    bool paging = false;  // a multicast paging group takes code 24 and its address
};

const ale_row ale_table[] = {
    {"private", 23, key_value::parameter, nullptr},
    {"attendant hunt queue extension conference flag", 59, key_value::parameter, nullptr},
    {"park", 17, key_value::parameter, nullptr},
    {"ivrnode coline", 59, key_value::parameter, nullptr},
    {"page", 59, key_value::parameter, nullptr, true},
    {"speed", 1, key_value::parameter, nullptr},
    {"intercom", 59, key_value::code_and_parameter, "code_intercom"},
    {"vm", 59, key_value::code_and_parameter, "code_govm"},
    {"ldap", 38, key_value::parameter, nullptr},
    {"dnd", 5, key_value::parameter, nullptr},
    {"redirect", 2, key_value::parameter, nullptr},
    {"dtmf", 11, key_value::parameter, nullptr},
    {"login", 59, key_value::code_and_parameter, "code_agent_toggle"},
    {"record", 25, key_value::parameter, nullptr},
    {"group", 59, key_value::code_alone, "code_pickup"},
    {"cell", 59, key_value::parameter, nullptr},
    {nullptr, 0, key_value::parameter, nullptr},
};

// The key's number stands in an attribute: it is escaped like the values.
bool ale_entry(const button_frame& frame, const phone_button& key, shared_string& entry)
{
    if (key.type.equals("local"))
        return false;
    const ale_row& row = button_row(ale_table, key.type);
    int32_t code = row.code;
    shared_string value = button_value(frame, key, row.value, row.code_column);
    if (row.paging) {
        const int32_t group = paging_group_row(frame.domain, key.parameter);
        if (group > 0 && tables::hoots.get(group, "p2p").equals("true")) {
            code = 24;
            value = tables::hoots.get(group, "ip");
        }
    }
    shared_string label;
    resolve_button(label, frame.account, frame.domain, key);
    append_format(entry, "<setting id=\"PhoneProgKey%mNumber\" value=\"%m\"/>\n", {key.number, value});
    append_format(entry, "<setting id=\"PhoneProgKey%mLabel\" value=\"%m\"/>\n", {key.number, label});
    append_format(entry, "<setting id=\"PhoneProgKey%mType\" value=\"%d\"/>\n", {key.number, shared_string(code)});
    return true;
}

} // namespace

shared_string ale_buttons(int32_t account, const shared_string& mac)
{
    return write_button_entries(account, mac, ale_entry, nullptr);
}

} // namespace pbx
