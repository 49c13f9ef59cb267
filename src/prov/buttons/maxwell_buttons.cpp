/*
 * Writes each key as a group of param elements: type, display name and connection, then where the
 * row asks for them one value and a pickup code. maxwell_entry looks the type up in the table,
 * works out the value and only then starts to append. Every return that skips a key comes before
 * the first maxwell_param call, so a skipped key leaves the entry untouched.
 */
#include "prov/buttons/maxwell_buttons.h"

#include "accounts/account_accessors.h"
#include "prov/buttons/writer_frame.h"

namespace pbx {

namespace {

// Where the row's one further value comes from; the account kinds look the
// parameter up and skip the key when no account has it.
enum class maxwell_value : uint8_t { none, parameter, code_and_parameter, code_alone, account, code_and_account };
// The call pickup code after the number: none, the code and a bar, the code.
enum class maxwell_pickup : uint8_t { none, with_bar, alone };

struct maxwell_row {
    const char* words;
    const char* type;  // null: the key is skipped
    // The name of the parameter that carries the value. Null writes no value element, as for
    // "private".
    const char* attribute;
    maxwell_value value;
    // The domain column with the star code; null leaves the code empty.
    const char* code_column;
    maxwell_pickup pickup;
};

// "page" and the other monitoring types put a bar after the pickup code, while "park" has the code
// alone. That is why "park" has a row of its own.
const maxwell_row maxwell_table[] = {
    {"private", "0", nullptr, maxwell_value::none, nullptr, maxwell_pickup::none},
    {"page", "4", "PhoneNumber", maxwell_value::account, nullptr, maxwell_pickup::with_bar},
    {"group", "4", "PhoneNumber", maxwell_value::code_alone, "code_pickup", maxwell_pickup::none},
    {"attendant hunt queue extension conference flag ivrnode coline", "4", "PhoneNumber", maxwell_value::account,
     nullptr, maxwell_pickup::with_bar},
    {"park", "4", "PhoneNumber", maxwell_value::account, nullptr, maxwell_pickup::alone},
    {"speed", "3", "PhoneNumber", maxwell_value::parameter, nullptr, maxwell_pickup::none},
    {"intercom", "4", "PhoneNumber", maxwell_value::code_and_account, "code_intercom", maxwell_pickup::none},
    {"vm", "4", "PhoneNumber", maxwell_value::code_and_account, "code_govm", maxwell_pickup::none},
    {"login", "4", "PhoneNumber", maxwell_value::code_and_parameter, "code_agent_toggle", maxwell_pickup::none},
    {"cell", "4", "PhoneNumber", maxwell_value::code_alone, "code_c3", maxwell_pickup::none},
    {"url", "8", "URL", maxwell_value::parameter, nullptr, maxwell_pickup::none},
    {"dtmf", "7", "DTMFCode", maxwell_value::parameter, nullptr, maxwell_pickup::none},
    {"redirect", "4", "PhoneNumber", maxwell_value::code_and_parameter, "code_cfat", maxwell_pickup::none},
    {nullptr, nullptr, nullptr, maxwell_value::none, nullptr, maxwell_pickup::none},
};

// One element, without a line feed: the frame's join puts one between two
// elements as between two keys.
void maxwell_param(shared_string& entry, const shared_string& number, const char* attribute,
                   const shared_string& value)
{
    // Line feeds only separate elements: the first finds the entry empty and gets none, and none
    // follows the last.
    if (!entry.empty())
        entry.append("\n");
    append_format(entry, "<param name=\"PhoneUI.Keys.FunctionKeys.%s.%s\" value=\"%m\"/>",
                  {number, shared_string(attribute), value});
}

bool maxwell_entry(const button_frame& frame, const phone_button& key, shared_string& entry)
{
    if (key.type.equals("local"))
        return false;
    const maxwell_row& row = button_row(maxwell_table, key.type);
    // Leaving here also keeps the null type from reaching the Type element below.
    if (row.type == nullptr)
        return false;
    // Rows without a code column get an empty string, which lets the two account kinds share one
    // case: joined to an empty code, the name stays as it is.
    const shared_string code = row.code_column ? domain_column(frame.domain, row.code_column) : shared_string();
    shared_string value;
    switch (row.value) {
    case maxwell_value::none: break;
    case maxwell_value::parameter: value = key.parameter; break;
    case maxwell_value::code_and_parameter: value = shared_string::concat(code, key.parameter); break;
    case maxwell_value::code_alone: value = code; break;
    case maxwell_value::account:
    case maxwell_value::code_and_account: {
        const int32_t found = find_account(frame.domain, key.parameter);
        if (found <= 0)
            return false;
        // The name of the account found is written, not the parameter as it was entered.
        value = shared_string::concat(code, account_name(found));
        break;
    }
    }
    shared_string label;
    resolve_button(label, frame.account, frame.domain, key);
    // Connections count from 0: identity "3" gives 2, while "1", "0" and negative ones give 0. The
    // value is widened first, so the subtraction is done in 64 bits.
    int64_t connection = int64_t(key.identity.to_int()) - 1;
    if (connection < 0)
        connection = 0;
    maxwell_param(entry, key.number, "Type", shared_string(row.type));
    maxwell_param(entry, key.number, "DisplayName", label);
    maxwell_param(entry, key.number, "Connection", shared_string(connection));
    if (row.attribute)
        maxwell_param(entry, key.number, row.attribute, value);
    if (row.pickup != maxwell_pickup::none) {
        // With the pickup code *87, a "queue" key gets "*87|" and a "park" key "*87".
        shared_string pickup = domain_column(frame.domain, "code_pickup");
        if (row.pickup == maxwell_pickup::with_bar)
            pickup = shared_string::concat(pickup, "|");
        maxwell_param(entry, key.number, "CallPickupCode", pickup);
    }
    return true;
}

} // namespace

shared_string maxwell_buttons(int32_t account, const shared_string& mac)
{
    return write_button_entries(account, mac, maxwell_entry, nullptr);
}

} // namespace pbx
