#include "prov/buttons/drux_buttons.h"

#include "accounts/account_accessors.h"
#include "core/url_encode.h"
#include "db/schema.h"
#include "prov/buttons/writer_frame.h"

namespace pbx {

namespace {

// How a row makes the key's function (the middle of the element).
enum class drux_kind : uint8_t {
    fixed,          // the row's text as it stands
    page,           // multicast for a multicast group, else like watched
    watched,        // the found account's lamp and the pickup code
    lamp_code,      // the lamp of a star code alone
    lamp_account,   // the lamp of a star code and the found account
    lamp_parameter, // the lamp of a star code and the parameter
    with_parameter, // the row's text, a blank and the parameter
    redirect,       // "keyevent F_REDIRECT" and ":<parameter>" when there is one
    raw,            // the parameter alone
};

struct drux_row {
    const char* words;
    drux_kind kind;
    const char* text;  // fixed text, or the word before the parameter
    const char* code_column;
};

const drux_row drux_table[] = {
    {"private", drux_kind::fixed, "line", nullptr},
    {"page", drux_kind::page, nullptr, nullptr},
    {"group", drux_kind::lamp_code, nullptr, "code_pickup"},
    {"attendant hunt queue extension conference flag ivrnode coline park", drux_kind::watched, nullptr, nullptr},
    {"speed", drux_kind::with_parameter, "speed", nullptr},
    {"intercom", drux_kind::lamp_account, nullptr, "code_intercom"},
    {"vm", drux_kind::lamp_account, nullptr, "code_govm"},
    {"login", drux_kind::lamp_parameter, nullptr, "code_agent_toggle"},
    {"cell", drux_kind::lamp_code, nullptr, "code_c3"},
    {"ldap", drux_kind::fixed, "keyevent F_DIRECTORY_SEARCH", nullptr},
    {"dnd", drux_kind::fixed, "keyevent F_DND", nullptr},
    {"redirect", drux_kind::redirect, nullptr, nullptr},
    {"transfer", drux_kind::fixed, "keyevent F_TRANSFER", nullptr},
    {"hold", drux_kind::fixed, "keyevent F_HOLD", nullptr},
    {"mute", drux_kind::fixed, "keyevent F_MUTE", nullptr},
    {"redial", drux_kind::fixed, "keyevent F_REDIAL", nullptr},
    {"record", drux_kind::fixed, "keyevent F_REC", nullptr},
    {"url", drux_kind::with_parameter, "url", nullptr},
    {"dtmf", drux_kind::with_parameter, "dtmf", nullptr},
    {"drux", drux_kind::raw, nullptr, nullptr},
    {nullptr, drux_kind::fixed, "none", nullptr},
};

// "blf <sip:user@domain;user=phone>" with the address escaped; the angle
// brackets are written as entities.
shared_string drux_lamp(const shared_string& user, const shared_string& domain_name)
{
    shared_string address;
    append_format(address, "%s@%s", {user, domain_name});
    shared_string out;
    append_format(out, "blf &lt;sip:%m;user=phone&gt;", {address});
    return out;
}

// The key's function, false when the key names an account that is not
// there (its line stays empty).
bool drux_function(const button_frame& frame, const phone_button& key, shared_string& out)
{
    const drux_row& row = button_row(drux_table, key.type);
    const shared_string domain_name = domain_column(frame.domain, "name");
    const shared_string code = row.code_column ? domain_column(frame.domain, row.code_column) : shared_string();
    int32_t found = 0;
    if (row.kind == drux_kind::page || row.kind == drux_kind::watched || row.kind == drux_kind::lamp_account) {
        found = find_account(frame.domain, key.parameter);
        if (found <= 0)
            return false;
    }
    switch (row.kind) {
    case drux_kind::fixed: out = row.text; break;
    case drux_kind::page: {
        const int32_t group = paging_group_row(frame.domain, key.parameter);
        if (group > 0 && tables::hoots.get(group, "p2p").equals("true")) {
            append_format(out, "multicast %m", {tables::hoots.get(group, "ip")});
            break;
        }
    }
        [[fallthrough]];
    case drux_kind::watched:
        out = drux_lamp(url_encode(account_name(found)), domain_name);
        append_format(out, "|%m", {domain_column(frame.domain, "code_pickup")});
        break;
    case drux_kind::lamp_code: out = drux_lamp(url_encode(code), domain_name); break;
    case drux_kind::lamp_account:
        out = drux_lamp(shared_string::concat(url_encode(code), url_encode(account_name(found))), domain_name);
        break;
    case drux_kind::lamp_parameter:
        out = drux_lamp(shared_string::concat(url_encode(code), url_encode(key.parameter)), domain_name);
        break;
    case drux_kind::with_parameter: append_format(out, "%s %m", {shared_string(row.text), key.parameter}); break;
    case drux_kind::redirect:
        out = "keyevent F_REDIRECT";
        if (!key.parameter.empty())
            append_format(out, ":%m", {key.parameter});
        break;
    case drux_kind::raw: append_format(out, "%m", {key.parameter}); break;
    }
    return true;
}

// The index and the context stand in attributes: they are escaped like the
// label.
bool drux_entry(const button_frame& frame, const phone_button& key, shared_string& entry)
{
    if (key.type.equals("local"))
        return false;
    shared_string function;
    if (!drux_function(frame, key, function))
        return true;
    const shared_string context = key.identity.empty() ? shared_string("active") : key.identity;
    shared_string label;
    resolve_button(label, frame.account, frame.domain, key);
    append_format(entry, "<fkey idx=\"%m\" context=\"%m\" label=\"%m\" perm=\"RW\">%s</fkey>",
                  {key.number, context, label, function});
    return true;
}

} // namespace

shared_string drux_buttons(int32_t account, const shared_string& mac)
{
    return write_button_entries(account, mac, drux_entry, nullptr);
}

} // namespace pbx
