#include "prov/buttons/spa_buttons.h"

#include "prov/buttons/writer_frame.h"

namespace pbx {

namespace {

// The dial target of a row: none, the parameter, or the subscription target.
enum class spa_ext : uint8_t { none, parameter, same_as_sub };

struct spa_row {
    const char* words;
    const char* functions;  // "" writes no function string at all
    key_value sub;
    const char* sub_code;
    spa_ext ext;
};

constexpr const char* spa_lamp = "blf+cp+sd";

const spa_row spa_table[] = {
    {"attendant hunt queue extension conference flag park ivrnode coline page", spa_lamp, key_value::parameter,
     nullptr, spa_ext::parameter},
    {"intercom", spa_lamp, key_value::code_and_parameter, "code_intercom", spa_ext::same_as_sub},
    {"vm", spa_lamp, key_value::code_and_parameter, "code_govm", spa_ext::same_as_sub},
    {"group", spa_lamp, key_value::code_alone, "code_pickup", spa_ext::none},
    {"speed", "sd", key_value::empty, nullptr, spa_ext::parameter},
    {"login", spa_lamp, key_value::code_and_parameter, "code_agent_toggle", spa_ext::same_as_sub},
    {"redirect", spa_lamp, key_value::code_and_parameter, "code_cfat", spa_ext::same_as_sub},
    {"dnd", spa_lamp, key_value::code_alone, "code_dndt", spa_ext::same_as_sub},
    {"cell", spa_lamp, key_value::code_alone, "code_c3", spa_ext::same_as_sub},
    {nullptr, "", key_value::empty, nullptr, spa_ext::none},
};

shared_string spa_function(const button_frame& frame, const phone_button& key)
{
    const spa_row& row = button_row(spa_table, key.type);
    shared_string function;
    if (*row.functions == 0)
        return function;
    const shared_string sub = button_value(frame, key, row.sub, row.sub_code);
    const shared_string ext = row.ext == spa_ext::parameter   ? key.parameter
                              : row.ext == spa_ext::same_as_sub ? sub
                                                               : shared_string();
    append_format(function, "fnc=%s", {shared_string(row.functions)});
    if (!sub.empty())
        append_format(function, ";sub=%s@$PROXY", {sub});
    if (!ext.empty())
        append_format(function, ";ext=%s@$PROXY", {ext});
    return function;
}

// The extension value, the function string and the label of a unit key
// come from users' settings: all of them are escaped, like the short name.
bool spa_entry(const button_frame& frame, const phone_button& key, shared_string& entry)
{
    shared_string function = spa_function(frame, key);
    const shared_string extension = !key.type.equals("private") ? shared_string("Disabled")
                                    : key.identity.empty()      ? shared_string("1")
                                                                : key.identity;
    shared_string label;
    resolve_button(label, frame.account, frame.domain, key);
    const shared_string k = key.number.field(0, '-');
    const shared_string unit = key.number.field(1, '-');
    if (unit.empty()) {
        append_format(entry, "<Extension_%s_ ua=\"na\">%m</Extension_%s_>\n", {k, extension, k});
        append_format(entry, "<Short_Name_%s_ ua=\"na\">%m</Short_Name_%s_>\n", {k, label, k});
        append_format(entry, "<Share_Call_Appearance_%s_ ua=\"na\">private</Share_Call_Appearance_%s_>\n", {k, k});
        append_format(entry, "<Extended_Function_%s_ ua=\"na\">%m</Extended_Function_%s_>\n", {k, function, k});
        return true;
    }
    if (!label.empty())
        append_format(function, ";nme=%s", {label});
    append_format(entry, "<Unit_%s_Key_%s_ ua=\"na\">%m</Unit_%s_Key_%s_>\n", {unit, k, function, unit, k});
    return true;
}

} // namespace

shared_string spa_buttons(int32_t account, const shared_string& mac)
{
    return write_button_entries(account, mac, spa_entry, nullptr);
}

} // namespace pbx
