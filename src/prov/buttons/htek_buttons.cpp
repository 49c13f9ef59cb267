/*
 * Writes each key as a run of P settings for type, value, label and account, closed by an empty
 * pickup-code element. htek_entry takes code and value rule from the table row of the key's type,
 * the label from resolve_button and the ids from the key's number. Both layouts go through
 * htek_setting, and every key yields output.
 */
#include "prov/buttons/htek_buttons.h"

#include "core/text_utils.h"
#include "prov/buttons/writer_frame.h"

namespace pbx {

namespace {

struct htek_row {
    const char* words;
    int32_t code;
    key_value value;
    const char* code_column;
};

// Intercom and voice-mail keys take no star code here, and paging groups
// are not looked up.
const htek_row htek_table[] = {
    {"private", 1, key_value::parameter, nullptr},
    {"attendant hunt queue extension conference flag park ivrnode coline page", 3, key_value::parameter, nullptr},
    {"speed", 2, key_value::parameter, nullptr},
    {"intercom vm", 3, key_value::parameter, nullptr},
    {"ldap", 15, key_value::parameter, nullptr},
    {"dnd", 21, key_value::parameter, nullptr},
    {"redirect", 3, key_value::parameter, nullptr},
    {"login", 3, key_value::code_and_parameter, "code_agent_toggle"},
    {"group", 3, key_value::code_alone, "code_pickup"},
    {"cell", 3, key_value::parameter, nullptr},
    {nullptr, 0, key_value::parameter, nullptr},
};

// One "<P<id> para="<name>.<setting>">value</P<id>>" line. The key name
// stands in an attribute and is escaped like the values.
void htek_setting(shared_string& entry, int64_t id, const shared_string& name, const char* setting,
                  const shared_string& value)
{
    const shared_string id_text(id);
    append_format(entry, "<P%s para=\"%m.%s\">%m</P%s>\n", {id_text, name, shared_string(setting), value, id_text});
}

bool htek_entry(const button_frame& frame, const phone_button& key, shared_string& entry)
{
    const htek_row& row = button_row(htek_table, key.type);
    // Only "login" and "group" rows name a code column; the other types write the parameter as it
    // stands.
    const shared_string value = button_value(frame, key, row.value, row.code_column);
    shared_string label;
    resolve_button(label, frame.account, frame.domain, key);
    const int64_t identity = key.identity.to_int();
    // Accounts count from 0 here and 255 stands for no line: identity "2" gives 1, identity "0"
    // gives 255.
    const shared_string account(identity == 0 ? int64_t(255) : identity - 1);
    const string_vector fields = split(key.number, ',');
    // f[i] belongs to field i, so f[0] stays unused because field 0 is the name. Missing ids stay
    // 0 and fields after the sixth id are ignored.
    int64_t f[7] = {};
    for (size_t i = 1; i < fields.size() && i < 7; ++i)
        f[i] = fields[i].to_int();
    const shared_string& name = fields.empty() ? key.number : fields[0];
    const shared_string code(int64_t(row.code));
    // The sixth id alone decides the layout. "K1,20,21" leaves f[6] at 0, so the ids are 20 to 24
    // and the listed 21 plays no part.
    if (f[6] != 0) {
        htek_setting(entry, f[1], name, "Type", code);
        htek_setting(entry, f[2], name, "Mode", shared_string("0"));
        htek_setting(entry, f[3], name, "Value", value);
        htek_setting(entry, f[4], name, "Label", label);
        htek_setting(entry, f[5], name, "Account", account);
        append_format(entry, "<P%s para=\"%m.PickupCode\" />\n", {shared_string(f[6]), name});
        return true;
    }
    // The consecutive layout has no Mode setting, so Value follows directly on the type's id.
    htek_setting(entry, f[1], name, "KeyType", code);
    htek_setting(entry, f[1] + 1, name, "Value", value);
    htek_setting(entry, f[1] + 2, name, "Label", label);
    htek_setting(entry, f[1] + 3, name, "Account", account);
    append_format(entry, "<P%s para=\"%m.PickupCode\" />\n", {shared_string(f[1] + 4), name});
    return true;
}

} // namespace

shared_string htek_buttons(int32_t account, const shared_string& mac)
{
    return write_button_entries(account, mac, htek_entry, nullptr);
}

} // namespace pbx
