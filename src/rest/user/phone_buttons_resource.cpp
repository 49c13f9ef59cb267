/*
 * Lets a user list the phones of an account with their buttons and templates, and change the
 * buttons of one of them. rest_user_buttons checks the caller's rights first and then picks by
 * HTTP method: phones_json reads the phones and builds a JSON array, store_buttons parses the
 * body, checks the phone and writes it. Both work on the rows of tables::macs and take their
 * column names from button_col.
 */
#include "rest/user/phone_buttons_resource.h"

#include <string>

#include "accounts/account_accessors.h"
#include "accounts/bulk_actions.h"
#include "core/json_value.h"
#include "core/resultset.h"
#include "core/string_lists.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/reg_policy.h"
#include "prov/buttons/phone_buttons.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

constexpr int setting_migrate_buttons = 354;

struct button_columns {
    shared_string adr{"adr"}, user{"user"}, buttons{"buttons"}, templ{"templ"}, vendor{"vendor"}, model{"model"};
    shared_string version{"version"}, domain{"domain"};
};

// Built on the first call and kept until the program ends, so callers may hold the reference.
const button_columns& button_col()
{
    static const button_columns names;
    return names;
}

// Puts the comma in front, so the object must already have a member; phones_json opens each phone
// with "mac" for that reason. The name goes out unescaped and has to be a plain literal.
void button_member_text(std::string& out, const char* name, const shared_string& value)
{
    out += ",\"";
    out += name;
    out += "\":";
    put_json_string(out, value);
}

shared_string phones_json(int32_t account)
{
    const button_columns& n = button_col();
    const table& macs = tables::macs;
    resultset phones;
    get_account_phones(account, phones);
    // Read once before the loop, so one answer treats all its phones alike.
    const bool migrate = read_setting_value(setting_migrate_buttons).equals("true");
    std::string out = "[";
    bool first = true;
    // The walk ends at the first id that is not positive.
    for (resultset::iterator it = phones.begin(); *it > 0; it.next()) {
        const int32_t phone = *it;
        shared_string buttons = macs.get(phone, n.buttons);
        const shared_string vendor = macs.get(phone, n.vendor);
        const shared_string model = macs.get(phone, n.model);
        const shared_string templ = macs.get(phone, n.templ);
        // Both columns must be empty: a phone with a template but no buttons is shown as it is
        // stored. The fill goes into the local text only.
        if (buttons.empty() && templ.empty() && migrate)
            get_account_buttons(buttons, account_domain(account), account, vendor, model);
        if (!first)
            out += ',';
        first = false;
        out += "{\"mac\":";
        put_json_string(out, macs.get(phone, n.adr));
        button_member_text(out, "buttons", buttons);
        button_member_text(out, "template", templ);
        button_member_text(out, "vendor", vendor);
        button_member_text(out, "model", model);
        button_member_text(out, "version", macs.get(phone, n.version));
        out += '}';
    }
    out += ']';
    return shared_string(out.data(), int(out.size()));
}

// The member's text when it is a JSON string, else empty.
shared_string string_member(const json_value& request, std::string_view name)
{
    // A member of another type counts as missing, so the template id has to come as text:
    // {"template":"5"} is read, {"template":5} is not.
    const auto member = request.object.find(name);
    return member != request.object.end() && member->second.type == json_string ? member->second.string
                                                                                 : shared_string();
}

// The POST: false for an unknown phone.
bool store_buttons(int32_t account, const shared_string& body)
{
    const button_columns& n = button_col();
    table& macs = tables::macs;
    const json_value request(body);
    const shared_string mac = string_member(request, "mac");
    const shared_string buttons = string_member(request, "buttons");
    const int32_t template_id = string_member(request, "template").to_int();
    // An empty "mac" is not looked up at all; it gets 0 and is refused like an address that is not
    // found.
    const int32_t phone = mac.empty() ? 0 : macs.find(n.adr, mac);
    if (phone <= 0)
        return false;
    const int32_t domain = account_domain(account);
    // The column holds accounts separated by blanks, and a whole element must match: account 4 is
    // not found in "14 40".
    bool allowed = split_set(macs.get(phone, n.user), ' ').count(shared_string(account)) > 0;
    if (allowed && template_id > 0 && tables::btmpl.exists(template_id))
        allowed = tables::btmpl.get(template_id, n.domain).to_int() == domain;
    if (allowed) {
        // The row is complete before set_account_buttons and the resync run, so what they read
        // from it is already the new state.
        macs.set(phone, n.buttons, buttons, false, false);
        macs.set(phone, n.templ, shared_string(template_id), true, true);
        set_account_buttons(phone, buttons);
        resync_accounts(account);
    }
    return true;
}

} // namespace

void rest_user_buttons(http_request& c, int32_t account, const shared_string& method, const shared_string& body)
{
    if (!is_user(c, account)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET"))
        answer_json(c, phones_json(account));
    else if (method.equals("POST"))
        answer_json(c, shared_string(store_buttons(account, body) ? "true" : "false"));
    else
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
}

} // namespace pbx
