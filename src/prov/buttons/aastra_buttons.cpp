#include "prov/buttons/aastra_buttons.h"

#include "prov/buttons/writer_frame.h"

namespace pbx {

namespace {

struct aastra_row {
    const char* words;
    const char* key_type;
    key_value value;
    const char* code_column;
};

// Paging groups are busy-lamp keys here: the group is not looked up.
const aastra_row aastra_table[] = {
    {"private", "line", key_value::parameter, nullptr},
    {"attendant hunt queue extension conference flag park ivrnode coline page", "blf", key_value::parameter, nullptr},
    {"speed", "speeddial", key_value::parameter, nullptr},
    {"intercom", "blf", key_value::code_and_parameter, "code_intercom"},
    {"vm", "blf", key_value::code_and_parameter, "code_govm"},
    {"dnd", "dnd", key_value::parameter, nullptr},
    {"login", "blf", key_value::code_and_parameter, "code_agent_toggle"},
    {"group", "blf", key_value::code_alone, "code_pickup"},
    {"cell", "blf", key_value::parameter, nullptr},
    {nullptr, "", key_value::parameter, nullptr},
};

bool aastra_entry(const button_frame& frame, const phone_button& key, shared_string& entry)
{
    if (key.type.equals("local"))
        return false;
    const aastra_row& row = button_row(aastra_table, key.type);
    const shared_string value = button_value(frame, key, row.value, row.code_column);
    shared_string label;
    resolve_button(label, frame.account, frame.domain, key);
    int32_t line = key.identity.to_int();
    if (line < 1)
        line = 1;
    append_line(entry, "%s type: %s\n", {key.number, shared_string(row.key_type)});
    append_line(entry, "%s label: %s\n", {key.number, label});
    append_line(entry, "%s value: %s\n", {key.number, value});
    append_line(entry, "%s line: %s\n", {key.number, shared_string(line)});
    return true;
}

} // namespace

shared_string aastra_buttons(int32_t account, const shared_string& mac)
{
    return write_button_entries(account, mac, aastra_entry, nullptr);
}

} // namespace pbx
