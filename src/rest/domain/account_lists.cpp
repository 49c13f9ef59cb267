/*
 * Builds the JSON account lists of a domain and answers the requests for them. Each handler
 * settles access before it looks at the method, then passes a finished text to answer_json. The
 * extension and user builders walk the users table and append one object per account to a
 * std::string through the put_ helpers, while the userlist handler takes its array from
 * domain_account_list_json. An account's data is spread over its users row, the extensions row
 * that the users "id" column points to, and tables such as user_alias and cells that refer back to
 * the account by its id as text.
 */
#include "rest/domain/account_lists.h"

#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_list.h"
#include "accounts/account_settings.h"
#include "accounts/password_rules.h"
#include "call/routing/dial.h"
#include "core/resultset.h"
#include "core/string_lists.h"
#include "core/time_ms.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/table_query.h"
#include "presence/reg_policy.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

// Column names and fixed values as shared_string, the type the table calls take, so that a long
// list does not build them again for each lookup. The member empty is a value, not a column: it is
// matched against the event column when registrations are counted.
struct list_columns {
    shared_string domain{"domain"}, type{"type"}, id{"id"}, user{"user"}, name{"name"}, number{"number"};
    shared_string adr{"adr"}, tuser{"tuser"}, event{"event"}, empty;
    shared_string extensions{"extensions"}, picture{"picture"}, resolution{"150x150"};
    shared_string default_dialplan{"default_dialplan"}, dnd{"dnd"};
    shared_string ani{"ani"}, eani{"eani"}, disabled{"disabled"}, visible{"visible"};
    shared_string department{"department"}, building{"building"}, euse{"euse"};
};

// The static is built on the first call and lives until the program exits, so callers may keep the
// reference.
const list_columns& col()
{
    static const list_columns names;
    return names;
}

// These names serve two tables. extension_object looks some of them up in extensions and others,
// such as credit, epid and dial_plan, in users; the lambda used there decides which, not this
// struct.
struct extension_columns {
    shared_string access_level{"access_level"};
    shared_string acdani{"acdani"};
    shared_string ani{"ani"};
    shared_string building{"building"};
    shared_string cfa{"cfa"};
    shared_string checked_in{"checked_in"};
    shared_string credit{"credit"};
    shared_string department{"department"};
    shared_string dial_plan{"dial_plan"};
    shared_string disabled{"disabled"};
    shared_string display_name{"display_name"};
    shared_string email_address{"email_address"};
    shared_string epid{"epid"};
    shared_string euse{"euse"};
    shared_string fax{"fax"};
    shared_string first_name{"first_name"};
    shared_string lastcall{"lastcall"};
    shared_string mb_enable{"mb_enable"};
    shared_string mb_pin{"mb_pin"};
    shared_string password{"password"};
    shared_string pnp_open{"pnp_open"};
    shared_string position{"position"};
    shared_string tz{"tz"};
    shared_string vm_indicator{"vm_indicator"};
    shared_string web_pass{"web_pass"};
};

const extension_columns& ext_col()
{
    static const extension_columns names;
    return names;
}

// The comma comes first, so the object must already hold a member; both object builders write "id"
// by hand before calling this. The name is copied as it stands and has to be a plain literal,
// while the value goes through put_json_string.
void put_member(std::string& out, const char* name, const shared_string& value)
{
    out += ",\"";
    out += name;
    out += "\":";
    put_json_string(out, value);
}

// Like put_member, but the value is copied without quotes, so it must already be valid JSON, such
// as a number, true or false.
void put_raw(std::string& out, const char* name, std::string_view value)
{
    out += ",\"";
    out += name;
    out += "\":";
    out += value;
}

// The column of every row of the set as a JSON array of strings.
void put_column_array(std::string& out, const char* name, const table& rows, const resultset& ids,
                      const shared_string& column)
{
    out += ",\"";
    out += name;
    out += "\":[";
    bool first = true;
    // The walk stops at the first id that is not positive, so an empty set gives "[]".
    for (resultset::iterator it = ids.begin(); *it > 0; it.next()) {
        if (!first)
            out += ',';
        first = false;
        put_json_string(out, rows.get(*it, column));
    }
    out += ']';
}

// An image counts only if it is stored under this domain and account with the name "picture" and
// the resolution "150x150"; other sizes do not set the icon flag.
bool has_picture(int32_t domain, int32_t account)
{
    return find_image(tables::images, shared_string(domain), shared_string(account), col().picture,
                      col().resolution) != 0;
}

// The caller passes default_plan and now, so that they are read once per list and are the same for
// all of its objects.
void extension_object(std::string& out, int32_t domain, int32_t account, int32_t default_plan, int64_t now)
{
    const list_columns& n = col();
    const extension_columns& x = ext_col();
    table& users = tables::users;
    table& ext = tables::extensions;
    // The "id" column of users holds the row number in the extensions table, not the account
    // number. The lambda e reads by that row and u by the account; swapping them would read
    // another account's data.
    const int32_t row = users.get(account, n.id).to_int();
    const shared_string account_text(account);
    auto e = [&](const shared_string& column) { return ext.get(row, column); };
    auto u = [&](const shared_string& column) { return users.get(account, column); };

    out += "{\"id\":";
    out += std::to_string(account);
    put_member(out, "name", account_name(account));
    put_member(out, "first_name", e(x.first_name));
    put_member(out, "display_name", e(x.display_name));
    put_member(out, "mb_enable", e(x.mb_enable));
    put_member(out, "fax", e(x.fax));
    put_member(out, "email_address", e(x.email_address));
    put_member(out, "tz", e(x.tz));
    put_column_array(out, "alias", tables::user_alias, tables::user_alias.list(n.user, account_text), n.name);
    put_column_array(out, "cells", tables::cells, tables::cells.list(n.user, account_text), n.number);
    // get_account_phones fills the set with rows of the macs table, from which the address column
    // is then listed.
    resultset phones;
    get_account_phones(account, phones);
    put_column_array(out, "macs", tables::macs, phones, n.adr);
    put_member(out, "credit", u(x.credit));
    put_member(out, "acdani", u(x.acdani));
    put_member(out, "ani", u(x.ani));
    put_member(out, "epid", u(x.epid));
    put_member(out, "dial_plan", u(x.dial_plan));
    put_raw(out, "icon", has_picture(domain, account) ? "true" : "false");
    put_member(out, "disabled", u(x.disabled));
    // An empty column gives 0; otherwise the number is the seconds left at the moment now.
    const shared_string pnp_open = e(x.pnp_open);
    put_raw(out, "pnp", std::to_string(pnp_open.empty() ? 0 : provisioning_seconds_left(pnp_open, now)));
    put_member(out, "position", e(x.position));
    put_member(out, "department", u(x.department));
    put_member(out, "building", u(x.building));
    const shared_string euse = e(x.euse);
    put_member(out, "euse", euse);
    // The two hotel members appear for this kind of extension alone, and their JSON names drop the
    // underscore that the columns have.
    if (euse.equals("hotel")) {
        put_member(out, "checkedin", e(x.checked_in));
        put_member(out, "accesslevel", e(x.access_level));
    }
    const int32_t plan = get_dial_plan(account);
    // The plan's name is sent only when it differs from the domain's default. With a default of 3,
    // an account on plan 3 or on plan 0 gets no "dialplan" member, and one on plan 5 gets that
    // plan's name.
    if (plan != 0 && plan != default_plan)
        put_member(out, "dialplan", tables::dial_plan.get(plan, n.name));
    // Counts the registrations of this account whose event column is empty, so rows with an event
    // name are left out.
    put_raw(out, "regs", std::to_string(tables::registrations.count2(n.tuser, account_text, n.event, n.empty)));
    put_raw(out, "dnd", get_account_setting(account, n.dnd).equals("true") ? "true" : "false");
    put_member(out, "cfa", e(x.cfa));
    put_member(out, "last", e(x.lastcall));
    put_member(out, "vm", e(x.vm_indicator));
    // The three secure_ members are warnings: they appear with the value false when a check fails
    // and are absent otherwise. The credentials themselves are never put into the output.
    if (!password_strength(e(x.password)))
        put_raw(out, "secure_sip_pass", "false");
    if (!password_strength(e(x.web_pass)))
        put_raw(out, "secure_web_pass", "false");
    // An account without a mailbox PIN gets no warning, which is why emptiness is tested before
    // strength.
    const shared_string pin = e(x.mb_pin);
    if (!pin.empty() && !is_strong_password(pin))
        put_raw(out, "secure_pin", "false");
    out += '}';
}

// The caller-id numbers of an "ani" text: every word's part before ":",
// in the domain's normal form.
void put_numbers(std::string& out, const char* name, int32_t domain, const shared_string& text)
{
    out += ",\"";
    out += name;
    out += "\":[";
    bool first = true;
    for (const shared_string& word : split_list(text, ' ')) {
        // A word "555:2" yields "555". The normalizer is an optional hook; when it is not set, the
        // part is listed unchanged.
        const shared_string part = word.field(0, ':');
        const shared_string number =
            db_neighbours.normalize_phone_number ? db_neighbours.normalize_phone_number(domain, part) : part;
        if (!first)
            out += ',';
        first = false;
        put_json_string(out, number);
    }
    out += ']';
}

// Unlike extension_object this takes accounts of any type, and it writes "id" as a JSON string,
// not as a number.
void user_object(std::string& out, int32_t domain, int32_t account)
{
    const list_columns& n = col();
    table& users = tables::users;
    const shared_string account_text(account);
    const bool extension = users.get(account, n.type).equals(n.extensions);
    // Only an extension has a row in the extensions table. For other types row stays 0, and each
    // use of it below is guarded by the same flag.
    const int32_t row = extension ? users.get(account, n.id).to_int() : 0;

    out += "{\"id\":";
    put_json_string(out, account_text);
    put_member(out, "name", account_name(account));
    put_column_array(out, "alias", tables::user_alias, tables::user_alias.list(n.user, account_text), n.name);
    put_numbers(out, "ani", domain, users.get(account, n.ani));
    // Other types pass an empty text, so the "eani" member is present for them too.
    put_numbers(out, "eani", domain, extension ? tables::extensions.get(row, n.eani) : shared_string());
    put_member(out, "displayname", account_display_name(account));
    // The defaults are opposite: an account is disabled only if the column says "true", but
    // visible unless it says "false". With both columns empty it is listed as enabled and visible.
    put_raw(out, "disabled", users.get(account, n.disabled).equals("true") ? "true" : "false");
    put_raw(out, "visible", users.get(account, n.visible).equals("false") ? "false" : "true");
    put_member(out, "usertype", users.get(account, n.type));
    put_raw(out, "icon", has_picture(domain, account) ? "true" : "false");
    put_member(out, "department", users.get(account, n.department));
    put_member(out, "building", users.get(account, n.building));
    if (extension)
        put_member(out, "euse", tables::extensions.get(row, n.euse));
    out += '}';
}

} // namespace

// Walks the accounts by the pair of domain and type, so that accounts of other types are never
// visited. find2 gives the first match and next_same2 the following ones, until the id is no
// longer positive.
shared_string domain_extensions_json(int32_t domain, int64_t now)
{
    const list_columns& n = col();
    const shared_string domain_text(domain);
    // Read once here because it is the same for the whole domain; extension_object compares each
    // account's plan with it.
    const int32_t default_plan = tables::domains.get(domain, n.default_dialplan).to_int();
    std::string out = "[";
    bool first = true;
    for (int32_t account = tables::users.find2(n.domain, domain_text, n.type, n.extensions); account > 0;
         account = tables::users.next_same2(account, n.domain, n.type)) {
        if (!first)
            out += ',';
        first = false;
        extension_object(out, domain, account, default_plan, now);
    }
    out += ']';
    return shared_string(out.data(), int(out.size()));
}

void rest_domain_extensions(http_request& c, int32_t domain, const shared_string& method, const shared_string&)
{
    // Access is checked before the method, so a caller without rights gets the same refusal
    // whatever the method is.
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
        return;
    }
    answer_json(c, domain_extensions_json(domain, ticks_now()));
}

// Selects by domain alone, so accounts of all types are in the array; user_object sorts out what
// an extension has in addition.
shared_string domain_users_json(int32_t domain)
{
    std::string out = "[";
    bool first = true;
    const resultset accounts = tables::users.list(col().domain, shared_string(domain));
    for (resultset::iterator it = accounts.begin(); *it > 0; it.next()) {
        if (!first)
            out += ',';
        first = false;
        user_object(out, domain, *it);
    }
    out += ']';
    return shared_string(out.data(), int(out.size()));
}

void rest_domain_users(http_request& c, int32_t domain, const shared_string& method, const shared_string&)
{
    // Besides administrators, a session qualifies if it has a current account, that account
    // belongs to this domain and is_user confirms it. The test for a positive id comes first, so
    // account_domain is not asked about id 0.
    const bool allowed =
        is_domain_admin(c, domain) || (c.account > 0 && account_domain(c.account) == domain && is_user(c, c.account));
    if (!allowed) {
        send_permission_denied(c);
        return;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call for domain settings");
        return;
    }
    answer_json(c, domain_users_json(domain));
}

// The text x goes unchanged to domain_account_list_json as the type filter, and the method is
// looked at only after the administrator check.
void rest_domain_userlist(http_request& c, int32_t domain, const shared_string& method, const shared_string&,
                          const shared_string& x)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET"))
        answer_json(c, domain_account_list_json(domain, x));
    else if (method.equals("POST") || method.equals("PUT"))
        answer_json(c, shared_string("{}"));
    else
        send_unsupported_call(c, "REST: Unsupported call for domain userlist");
}

} // namespace pbx
