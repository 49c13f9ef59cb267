#include "rest/resources/web_template_resources.h"

#include "accounts/account_accessors.h"
#include "core/clock_source.h"
#include "core/json_value.h"
#include "core/settings_reader.h"
#include "core/resultset.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "prov/timezone/date_formats.h"
#include "rest/access.h"
#include "rest/form_fields.h"
#include "rest/records/image_resource.h"
#include "rest/rest_common.h"
#include "rest/system/page_templates.h"
#include "web/http_request.h"
#include "web/web_pages.h"

namespace pbx {

namespace {

constexpr const char* wtp_unsupported = "REST: Unsupported call for web templates";

// The copy of a level: domain and user columns as stored ("" for none).
struct wtp_owner {
    shared_string domain;
    shared_string user;
};

int32_t wtp_find(const shared_string& name, const wtp_owner& owner)
{
    return tables::webpages.find3("name", name, "domain", owner.domain, "user", owner.user);
}

// The text a copy is compared with. For a domain, what the domain sees
// without copies of its accounts (its own copy, else the system's, else
// the file); for the system, the file alone: the directory file where
// http_content admits one, else the built-in copy, never a stored copy.
shared_string wtp_builtin(const shared_string& name, int32_t domain)
{
    if (domain != 0)
        return web_pages::get_default_file(name, domain);
    const shared_string mode = ctrl_read_registry(setting_http_content);
    shared_string modified, content;
    if (!mode.empty() && mode.not_equals("none") && web_pages::read_directory_file(0, name, name, modified, content))
        return content;
    const auto it = builtin_pages.find(name);
    if (it == builtin_pages.end())
        return shared_string();
    const shared_string& text = it->second;
    const bool bom = text.length() >= 3 && text.left(3).equals("\xEF\xBB\xBF");
    return bom ? text.substr_from(3) : text;
}

void wtp_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, "Ok", "application/json", body);
}

// The file entry of the first existing row among candidates; the built-in
// text for the domain when there is none.
void wtp_send_file(http_request& c, const shared_string& name, std::initializer_list<wtp_owner> candidates,
                   int32_t builtin_domain)
{
    int32_t row = 0;
    for (const wtp_owner& owner : candidates) {
        row = wtp_find(name, owner);
        if (row > 0)
            break;
    }
    shared_string out;
    json_members entry(out);
    if (row > 0) {
        const table& pages = tables::webpages;
        entry.text("content", pages.get(row, "content"))
            .text("comment", pages.get(row, "comment"))
            .text("original", pages.get(row, "original"))
            .text("template", wtp_builtin(name, 0));
    } else {
        const shared_string builtin = wtp_builtin(name, builtin_domain);
        entry.text("content", builtin).text("comment", "").text("original", "").text("template", builtin);
    }
    entry.close();
    wtp_answer(c, out);
}

// Which columns a list entry shows besides name, comment and warn.
enum wtp_columns { wtp_domain_and_user, wtp_user_only, wtp_name_only };

void wtp_send_list(http_request& c, const resultset& rows, wtp_columns columns, int32_t builtin_domain)
{
    const table& pages = tables::webpages;
    string_vector entries;
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        const int32_t row = *it;
        const shared_string name = pages.get(row, "name");
        shared_string out;
        json_members entry(out);
        entry.text("name", name);
        if (columns == wtp_domain_and_user) {
            const int32_t domain = pages.get(row, "domain").to_int();
            entry.text("domain", domain > 0 ? tables::domains.get(domain, "name") : shared_string());
        }
        if (columns != wtp_name_only) {
            const int32_t account = pages.get(row, "user").to_int();
            entry.text("user", account > 0 ? account_name(account) : shared_string());
        }
        // An empty original warns exactly when the built-in text is not
        // empty: the same comparison.
        const bool warn = pages.get(row, "original").not_equals(wtp_builtin(name, builtin_domain));
        entry.text("comment", pages.get(row, "comment")).boolean("warn", warn).close();
        entries.push_back(out);
    }
    wtp_answer(c, json_array_of(entries));
}

// Stores the body as the owner's copy; a new copy remembers the built-in
// text of the time as its original.
void wtp_store(const shared_string& name, const wtp_owner& owner, const shared_string& body, int32_t builtin_domain)
{
    table& pages = tables::webpages;
    int32_t row = wtp_find(name, owner);
    if (row <= 0) {
        // Read before the new row exists: it would be found as a copy.
        const shared_string original = wtp_builtin(name, builtin_domain);
        row = pages.create(false);
        pages.set(row, "name", name, false, false);
        if (!owner.domain.empty())
            pages.set(row, "domain", owner.domain, false, false);
        if (!owner.user.empty())
            pages.set(row, "user", owner.user, false, false);
        pages.set(row, "original", original, false, false);
    }
    const json_value request(body);
    pages.set(row, "timestamp", format_gmt_month_date(uint32_t(wall_clock() / 1000)), false, false);
    pages.set(row, "comment", request.get_string("comment"), false, false);
    pages.set(row, "content", request.get_string("content"), true, false);
}

bool wtp_remove(const shared_string& name, const wtp_owner& owner)
{
    const int32_t row = wtp_find(name, owner);
    if (row <= 0)
        return false;
    tables::webpages.remove(row);
    return true;
}

void wtp_reload(int32_t domain, const shared_string& name)
{
    if (db_neighbours.reload_web_file)
        db_neighbours.reload_web_file(domain, name);
}

} // namespace

void rest_system_webtempl(http_request& c, const shared_string& method, const shared_string& body,
                          const shared_string& query)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    shared_string name, domain, user;
    uint8_t has_name = 0, has_domain = 0, has_user = 0;
    get_form_fields3_found(query, "name", name, has_name, "domain", domain, has_domain, "user", user, has_user);
    const wtp_owner system;
    if (method.equals("GET")) {
        if (has_name)
            wtp_send_file(c, name, {system}, 0);
        else if (has_domain && has_user)
            wtp_send_list(c, tables::webpages.list2("domain", domain, "user", user), wtp_domain_and_user, 0);
        else if (has_domain)
            wtp_send_list(c, tables::webpages.list("domain", domain), wtp_domain_and_user, 0);
        else
            wtp_send_list(c, tables::webpages.list_all(), wtp_domain_and_user, 0);
    } else if ((method.equals("PUT") || method.equals("POST")) && !name.empty()) {
        if (!may_store_web_file(c, name))
            return;
        wtp_store(name, system, body, 0);
        wtp_reload(0, name);
        wtp_answer(c, "true");
        image_etag(name);
    } else if (method.equals("DELETE") && !name.empty()) {
        if (!may_store_web_file(c, name))
            return;
        const bool removed = wtp_remove(name, system);
        if (removed)
            wtp_reload(0, name);
        wtp_answer(c, removed ? "true" : "false");
        image_etag(name);
    } else {
        send_unsupported_call(c, wtp_unsupported);
    }
}

void rest_domain_webtempl(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                          const shared_string& query)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    shared_string name, user;
    uint8_t has_name = 0, has_user = 0;
    get_form_fields2_found(query, "name", name, has_name, "user", user, has_user);
    const wtp_owner own{shared_string(domain), shared_string()};
    if (method.equals("GET")) {
        if (has_name)
            wtp_send_file(c, name, {own, wtp_owner()}, 0);
        else if (has_user)
            wtp_send_list(c, tables::webpages.list2("domain", own.domain, "user", user), wtp_user_only, 0);
        else
            wtp_send_list(c, tables::webpages.list("domain", own.domain), wtp_user_only, 0);
    } else if ((method.equals("PUT") || method.equals("POST")) && !name.empty()) {
        wtp_store(name, own, body, 0);
        wtp_reload(domain, name);
        wtp_answer(c, "true");
    } else if (method.equals("DELETE") && !name.empty()) {
        const bool removed = wtp_remove(name, own);
        if (removed)
            wtp_reload(domain, name);
        wtp_answer(c, removed ? "true" : "false");
    } else {
        send_unsupported_call(c, wtp_unsupported);
    }
}

void rest_user_webtempl(http_request& c, int32_t account, const shared_string& method, const shared_string& body,
                        const shared_string& query)
{
    if (!is_user(c, account)) {
        send_permission_denied(c);
        return;
    }
    shared_string name;
    uint8_t has_name = 0;
    get_form_field_found(query, "name", name, has_name);
    const int32_t domain = account_domain(account);
    const wtp_owner own{shared_string(domain), shared_string(account)};
    if (method.equals("GET")) {
        if (has_name)
            wtp_send_file(c, name, {own, wtp_owner{own.domain, shared_string()}, wtp_owner()}, domain);
        else
            wtp_send_list(c, tables::webpages.list2("domain", own.domain, "user", own.user), wtp_name_only, domain);
    } else if ((method.equals("PUT") || method.equals("POST")) && !name.empty()) {
        // An account's copy is served to its own pages only. Provisioning
        // never renders it (what a user stores is no template of the
        // system's) and no script is loaded from it, so nothing is
        // reloaded.
        wtp_store(name, own, body, domain);
        wtp_answer(c, "true");
    } else if (method.equals("DELETE") && !name.empty()) {
        wtp_answer(c, wtp_remove(name, own) ? "true" : "false");
    } else {
        send_unsupported_call(c, wtp_unsupported);
    }
}

} // namespace pbx
