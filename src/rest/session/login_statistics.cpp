/*
 * Records web login attempts per domain in the weblogin table and serves them as JSON to
 * administrators. An attempt enters through login_statistics_update, which first drops the
 * domain's expired rows, then folds the attempt into an earlier row or adds a new one. Reading
 * goes through two REST entry points that check rights and share one function answering a count or
 * a page. Both sides rely on rows being listed oldest first: expiry stops at the first young row,
 * and the newest are reached from the end.
 */
#include "rest/session/login_statistics.h"

#include "core/format_text.h"
#include "core/resultset.h"
#include "core/settings_reader.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "rest/access.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// The columns of "weblogin", made once.
struct weblogin_columns {
    shared_string account{"account"}, domain{"domain"}, url{"url"}, address{"address"}, stamp{"stamp"},
        failures{"failures"}, success{"success"}, ua{"ua"};

    // Returns a reference to the member, so an access builds no new string. A name outside the
    // eight falls through to ua, so callers must pass one of the column names exactly.
    const shared_string& operator()(const char* name) const
    {
        for (const shared_string* c : {&account, &domain, &url, &address, &stamp, &failures, &success, &ua})
            if (c->equals(name))
                return *c;
        return ua;
    }
};

// Built on the first call and kept until the program ends, which keeps the references handed out
// by column() valid.
const weblogin_columns& column_names()
{
    static const weblogin_columns names;
    return names;
}

const shared_string& column(const char* name) { return column_names()(name); }

shared_string get(int32_t row, const char* name) { return tables::weblogin.get(row, column(name)); }

// Changes a single column; new_row and login_statistics_update call write_row once their changes
// to the row are done.
void set(int32_t row, const char* name, const shared_string& value)
{
    tables::weblogin.set(row, column(name), value, false);
}

// What a row keeps of a text the request chose (the host in the url, the
// user agent): its first bytes.
constexpr int weblogin_text_limit = 256;
// Failure rows kept of one name in one domain: a failure from yet another
// page counts up in the newest of them, so that what is sent without a
// login never grows the table without bound.
constexpr int weblogin_failure_rows = 8;

// The cut applies to the finished text, and stored and compared urls both come from here, so two
// urls that differ only beyond the limit count as the same page.
shared_string attempt_url(http_request& c, const web_session& s)
{
    shared_string url;
    format_text(url, "%s://%s/%s", 3, format_arg_text(c.tls ? "https" : "http"), format_arg_string(c.host),
                format_arg_string(s.get("filename")));
    return url.left(weblogin_text_limit);
}

void new_row(const shared_string& account, const shared_string& domain, const shared_string& url,
             const shared_string& address, time_ms now, const shared_string& ua, int32_t count, bool success)
{
    const int32_t row = tables::weblogin.create(false);
    // Without a row the attempt goes unrecorded; the login itself is not affected.
    if (row <= 0)
        return;
    set(row, "account", account);
    set(row, "domain", domain);
    set(row, "url", url);
    set(row, "address", address);
    set(row, "stamp", now.to_text());
    set(row, "ua", ua);
    set(row, "failures", shared_string(count));
    // A failure row never gets this column, and the readers tell the two kinds apart by testing
    // for "true".
    if (success)
        set(row, "success", shared_string("true"));
    tables::weblogin.write_row(row);
}

// The rows of the domain value, newest first, entries first .. first+count-1.
void write_page(shared_string& out, const shared_string& domain_value, int64_t first, int64_t count,
                bool with_domain)
{
    const resultset rows = tables::weblogin.list(column("domain"), domain_value);
    out = shared_string("[");
    int64_t index = 0;
    bool any = false;
    // Starts behind the last row and steps back before the first read, which gives newest first.
    resultset::iterator it = rows.end();
    // With first 25 and count 25, indexes 0 to 24 are skipped, 25 to 49 written, and the loop
    // stops at 50. A page beyond the last row yields "[]".
    for (it.prev(); *it > 0 && index < first + count; it.prev(), ++index) {
        if (index < first)
            continue;
        const int32_t row = *it;
        if (any)
            out.append(',');
        any = true;
        json_members m(out);
        m.text("account", get(row, "account"));
        if (with_domain) {
            // The row holds the domain's id as text; a domain that no longer exists is shown with
            // an empty name.
            const int32_t d = get(row, "domain").to_int();
            m.text("domain", d > 0 && tables::domains.exists(d) ? tables::domains.get(d, shared_string("name"))
                                                                  : shared_string());
        }
        m.text("url", get(row, "url"));
        m.text("address", get(row, "address"));
        m.text("ua", get(row, "ua"));
        m.number("stamp", get(row, "stamp").to_int());
        m.number("failures", get(row, "failures").to_int());
        m.text("success", get(row, "success"));
        m.close();
    }
    out.append(']');
}

void weblogin_list(http_request& c, const shared_string& domain_value, const shared_string& method,
                   const shared_string& query, bool with_domain)
{
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
        return;
    }
    shared_string page, size;
    get_form_fields2(query, "page", page, "size", size);
    shared_string body;
    // With neither field the body is the bare number of rows, from which a client can work out its
    // pages; either field alone is enough to get an array.
    if (page.empty() && size.empty()) {
        body = shared_string(tables::weblogin.count(column("domain"), domain_value));
    } else {
        // Pages count from 1: page 2 with size 10 gives p = 1 and first entry 10. A page below 1
        // reads as the first, a size below 1 as 25, and the 64-bit types keep p * n from
        // overflowing.
        int64_t p = int64_t(page.to_int()) - 1;
        if (p < 0)
            p = 0;
        int64_t n = size.to_int();
        if (n < 1)
            n = 25;
        write_page(body, domain_value, p * n, n, with_domain);
    }
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), body);
}

} // namespace

void login_statistics_expire(const shared_string& login_domain, int64_t duration, time_ms now)
{
    // A copy: removing rows changes the index's own set.
    const resultset rows = tables::weblogin.list(column("domain"), login_domain);
    // Stamps are in milliseconds and duration in seconds: with duration 3600, a row 3600500 ms old
    // has age 3600 and goes, one 3599900 ms old has age 3599 and ends the loop, as the rows after
    // it are newer. The signed difference makes a stamp later than now a negative age, which
    // counts as young.
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        const time_ms stamp = time_ms::parse(get(*it, "stamp"));
        const int64_t age = (int64_t(now.value) - int64_t(stamp.value)) / 1000;
        if (age < duration)
            break;
        tables::weblogin.remove(*it);
    }
}

void login_statistics_update(http_request& c, web_session& s, bool success)
{
    const int64_t duration = ctrl_read_registry(setting_login_storage_duration).to_int();
    // Zero switches recording off and also skips expiry, so rows already stored stay.
    if (duration == 0)
        return;
    const time_ms now = time_ms::now();
    const shared_string login_domain = s.get("login_domain");
    // Expiry runs before the rows are listed below, so an expired row is never counted up or
    // merged.
    login_statistics_expire(login_domain, duration, now);

    const shared_string account = s.get("login_name");
    const shared_string url = attempt_url(c, s);
    const shared_string ua = c.headers.get_parameter(shared_string("User-Agent"), ':', shared_string(" \t\r\n"))
                                 .left(weblogin_text_limit);
    const shared_string address = s.get("ip");
    const resultset rows = tables::weblogin.list2(column("account"), account, column("domain"), login_domain);
    resultset::iterator it = rows.end();
    if (success) {
        // Only the newest row with the same url and user agent decides. If it is a success under a
        // day old, it is replaced: failures 3 becomes a new row with 4, so in a success row that
        // column counts logins. If it is older or a failure, it stays and the new row starts at 1.
        int32_t count = 1;
        for (it.prev(); *it > 0; it.prev()) {
            const int32_t row = *it;
            if (!get(row, "url").equals(url) || !get(row, "ua").equals(ua))
                continue;
            const int64_t age = (int64_t(now.value) - int64_t(time_ms::parse(get(row, "stamp")).value)) / 1000;
            if (get(row, "success").equals("true") && age < 86400) {
                count = get(row, "failures").to_int() + 1;
                // Removing the old row and creating another, rather than updating it, puts the
                // fresh stamp at the end and keeps the rows in stamp order. The loop is left right
                // after the removal.
                tables::weblogin.remove(row);
            }
            break;
        }
        new_row(account, login_domain, url, address, now, ua, count, true);
        return;
    }
    // The newest row of the same page: a failure row counts up, a success
    // row is followed by a new failure row, unless the name has all the
    // failure rows it may keep.
    int32_t same_page = 0, newest_failure = 0;
    int failure_rows = 0;
    // Runs through all rows because the failures must be counted. The counter moves only on
    // failure rows, so its zero test picks the newest one; the page match looks at the url alone,
    // not at the user agent as for a success.
    for (it.prev(); *it > 0; it.prev()) {
        const int32_t row = *it;
        const bool success_row = get(row, "success").equals("true");
        if (!success_row && failure_rows++ == 0)
            newest_failure = row;
        if (same_page == 0 && get(row, "url").equals(url))
            same_page = row;
    }
    // A success as the page's newest row gives 0 here, so a new failure row follows it. With 8
    // failure rows already kept, the attempt goes to the newest failure instead, even if that row
    // names another page.
    int32_t counted_in = same_page > 0 && !get(same_page, "success").equals("true") ? same_page : 0;
    if (counted_in == 0 && failure_rows >= weblogin_failure_rows)
        counted_in = newest_failure;
    if (counted_in > 0) {
        set(counted_in, "failures", shared_string(get(counted_in, "failures").to_int() + 1));
        // The stamp is left as it was, so the row expires counting from its first failure and the
        // stamp order holds.
        tables::weblogin.write_row(counted_in);
        return;
    }
    new_row(account, login_domain, url, address, now, ua, 1, false);
}

void rest_system_weblogin(http_request& c, const shared_string& method, const shared_string& query)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    // Rights are tested before the method, so a caller without them gets the denial for any
    // method.
    weblogin_list(c, shared_string(), method, query, true);
}

void rest_domain_weblogin(http_request& c, int32_t domain, const shared_string& method, const shared_string& query)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    // Every row listed here belongs to the domain of the path, so the domain name is left out.
    weblogin_list(c, shared_string(domain), method, query, false);
}

} // namespace pbx
