#include "rest/records/cdr_lists.h"

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/files.h"
#include "core/text_escape.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "rest/access.h"
#include "rest/file_paths.h"
#include "rest/records/record_query.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

void cdr_lists_ok(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), body);
}

// The distinct values of one column of the call's legs in first-seen
// order, as a JSON array: decimal numbers bare, anything else as strings.
shared_string cdr_lists_leg_values(indexed_table& legs, const shared_string& call_id, const char* column)
{
    std::vector<shared_string> seen;
    const shared_string name(column);
    if (!call_id.empty()) {
        const resultset rows = legs.list(shared_string("cid"), call_id);
        for (resultset::iterator it = rows.begin(); *it >= 0; it.next()) {
            const shared_string value = legs.get(*it, name);
            bool known = false;
            for (const shared_string& s : seen)
                known = known || s.equals(value);
            if (!known)
                seen.push_back(value);
        }
    }
    shared_string out("[");
    for (size_t i = 0; i < seen.size(); ++i) {
        if (i > 0)
            out.append(',');
        if (seen[i].is_number()) {
            out.append(seen[i]);
        } else {
            out.append('"');
            out.append(json_escape(seen[i]));
            out.append('"');
        }
    }
    out.append(']');
    return out;
}

// The client matter code of the call's last extension leg that has one.
shared_string cdr_lists_cmc(const shared_string& call_id)
{
    if (call_id.empty())
        return shared_string();
    const resultset rows = tables::cdre.list(shared_string("cid"), call_id);
    if (rows.empty())
        return shared_string();
    resultset::iterator it = rows.end();
    for (--it; *it >= 0; --it) {
        const shared_string cmc = tables::cdre.get(*it, shared_string("cmc"));
        if (!cmc.empty())
            return cmc;
    }
    return shared_string();
}

bool cdr_lists_may_read(http_request& c, int32_t domain, int32_t account)
{
    if (is_system_admin(c))
        return true;
    // access.h judges sessions and Basic credentials alike; a request with
    // credentials carries no session ids to compare.
    if (domain != 0 && is_domain_admin(c, domain))
        return true;
    return domain != 0 && account != 0 && account_domain(account) == domain && is_user(c, account) &&
           get_account_setting(account, shared_string("all_cdr")).equals("true");
}

// Deleting records and capture files is an administrator's work, whatever
// a user may read.
bool cdr_lists_may_delete(http_request& c, int32_t domain)
{
    return is_system_admin(c) || (domain != 0 && is_domain_admin(c, domain));
}

bool cdr_lists_in_scope(int32_t row, int32_t domain)
{
    return domain == 0 || tables::cdr.get(row, shared_string("d")).to_int() == domain;
}

void cdr_lists_get(http_request& c, int32_t domain, const record_query& q)
{
    const bool with_domain = domain == 0;
    if (!q.ids.empty()) {
        shared_string out("[");
        bool first = true;
        for (int32_t id : q.ids) {
            if (domain != 0 && (!tables::cdr.exists(id) || !cdr_lists_in_scope(id, domain)))
                continue;
            if (!first)
                out.append(',');
            first = false;
            out.append(cdr_list_json(id, with_domain));
        }
        out.append(']');
        cdr_lists_ok(c, out);
        return;
    }
    resultset set;
    collect_cdrs(q.start, q.end, set, domain);
    const int32_t account = q.user.empty() ? 0 : find_account(domain, q.user);
    const bool filtered = account != 0 || !q.callid.empty();
    const auto keep = [&](int32_t row) { return !filtered || cdr_matches_filter(row, account, q.callid); };
    if (!q.listing) {
        int64_t count = 0;
        if (!filtered) {
            count = set.size();
        } else {
            for (resultset::iterator it = set.begin(); *it >= 0; it.next())
                count += keep(*it) ? 1 : 0;
        }
        cdr_lists_ok(c, shared_string(count));
        return;
    }
    shared_string out("[");
    bool first = true;
    walk_record_window(set, q.page, q.size, keep, [&](int32_t row) {
        if (!first)
            out.append(',');
        first = false;
        out.append(cdr_list_json(row, with_domain));
    });
    out.append(']');
    cdr_lists_ok(c, out);
}

void cdr_lists_delete(http_request& c, int32_t domain, const record_query& q)
{
    int64_t count = 0;
    for (int32_t id : q.ids) {
        if (!tables::cdr.exists(id) || !cdr_lists_in_scope(id, domain))
            continue;
        const shared_string capture = tables::cdr.get(id, shared_string("p"));
        if (!capture.empty()) {
            const shared_string path = usable_audio_path(capture);
            if (!path.empty())
                remove_file(path, true);
        }
        tables::cdr.remove(id);
        ++count;
    }
    cdr_lists_ok(c, shared_string(count));
}

} // namespace

void collect_cdrs(const shared_string& start, const shared_string& end, resultset& out, int32_t domain)
{
    out = domain != 0 ? tables::cdr.list(shared_string("d"), shared_string(domain)) : tables::cdr.row_ids;
    restrict_to_days(tables::cdr, "y", start, end, out);
}

bool cdr_matches_filter(int32_t row, int32_t account, const shared_string& text)
{
    indexed_table& cdr = tables::cdr;
    if (account != 0) {
        const shared_string call_id = cdr.get(row, shared_string("i"));
        if (call_id.empty())
            return false;
        const resultset legs = tables::cdre.list(shared_string("cid"), call_id);
        bool found = false;
        for (resultset::iterator it = legs.begin(); !found && *it >= 0; it.next())
            found = tables::cdre.get(*it, shared_string("u")).to_int() == account;
        if (!found)
            return false;
    }
    if (text.empty())
        return true;
    return cdr.get(row, shared_string("f")).find(text) >= 0 || cdr.get(row, shared_string("t")).find(text) >= 0;
}

shared_string cdr_list_json(int32_t row, bool with_domain)
{
    indexed_table& cdr = tables::cdr;
    const bool exists = cdr.exists(row);
    const auto column = [&](const char* name) { return exists ? cdr.get(row, shared_string(name)) : shared_string(); };
    const shared_string call_id = column("i");
    shared_string out;
    json_members m(out);
    m.number("id", row);
    m.text("call_id", call_id);
    if (with_domain)
        m.number("domain", column("d").to_int());
    m.text("from", column("f"));
    m.text("to", column("t"));
    m.text("start", column("t0"));
    m.text("connect", column("t1"));
    m.text("end", column("t2"));
    m.text("rating", column("r"));
    m.text("cmc", cdr_lists_cmc(call_id));
    m.boolean("pcap", !column("p").empty());
    m.raw("extensions", cdr_lists_leg_values(tables::cdre, call_id, "u"));
    m.raw("trunks", cdr_lists_leg_values(tables::cdrt, call_id, "i"));
    m.close();
    return out;
}

void rest_cdrs(http_request& c, int32_t domain, int32_t account, const shared_string& method,
               const shared_string&, const shared_string& query)
{
    if (!cdr_lists_may_read(c, domain, account)) {
        send_permission_denied(c);
        return;
    }
    const record_query q = parse_record_query(query, true);
    if (method.equals("GET")) {
        cdr_lists_get(c, domain, q);
    } else if (method.equals("DELETE")) {
        if (!cdr_lists_may_delete(c, domain))
            send_permission_denied(c);
        else
            cdr_lists_delete(c, domain, q);
    } else {
        send_unsupported_call(c, "REST: Unsupported call for recs");
    }
}

} // namespace pbx
