#include "rest/records/recording_lists.h"

#include <memory>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "call/neighbours.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/json_value.h"
#include "core/settings_reader.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "media/wav_files.h"
#include "rest/access.h"
#include "rest/file_paths.h"
#include "rest/records/audio_range.h"
#include "rest/records/record_query.h"
#include "rest/rest_common.h"
#include "web/http_request.h"
#include "web/server_log.h"

namespace pbx {

namespace {

constexpr int recording_setting_usr_del_recs = 294;

void recording_ok(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), body);
}

void recording_not_found(http_request& c)
{
    send_not_found(c);
}

resultset recording_rows(const char* column, int32_t value)
{
    return tables::recs.list(shared_string(column), shared_string(value));
}

bool recording_plays(int32_t extension, int32_t other)
{
    return call_control.check_permission &&
           call_control.check_permission(extension, other, shared_string("playrec"), 0);
}

// The file's name for the attachment: the longest tail of printable bytes
// other than the two slashes and the double quote.
shared_string recording_base_name(const shared_string& file)
{
    int from = file.length();
    while (from > 0) {
        const unsigned char b = static_cast<unsigned char>(file.at(from - 1));
        if (b < 32 || b > 126 || b == '/' || b == '\\' || b == '"')
            break;
        --from;
    }
    return file.substr_from(from);
}

void recording_download(http_request& c, int32_t domain, int32_t scope, int32_t id)
{
    resultset visible;
    collect_recordings(scope, 0, shared_string(), shared_string(), visible, domain);
    if (!tables::recs.exists(id) || *visible.find(id) != id) {
        recording_not_found(c);
        return;
    }
    const shared_string file = tables::recs.get(id, shared_string("f"));
    const shared_string path = usable_audio_path(file);
    if (path.empty()) {
        recording_not_found(c);
        return;
    }
    if (tables::recs.get(id, shared_string("C")).equals("linear")) {
        audio_range_rules rules;
        rules.empty_past_end = true;
        rules.header_test = false;
        if (send_audio_range_by(c, path, rules))
            return;
    }
    auto audio = std::make_unique<wav_file>();
    audio->open(path);
    if (!audio->is_open()) {
        recording_not_found(c);
        return;
    }
    delete c.audio_file;
    c.audio_file = audio.release();
    const shared_string base = recording_base_name(file);
    if (base.empty())
        c.send_wav();
    else
        c.send_wav_attachment(base);
}

void recording_get(http_request& c, int32_t domain, int32_t scope, const record_query& q)
{
    if (!q.ids.empty()) {
        recording_download(c, domain, scope, q.ids.front());
        return;
    }
    const int32_t filter = q.user.empty() ? 0 : find_account(domain, q.user);
    resultset set;
    collect_recordings(scope, filter, q.start, q.end, set, domain);
    const auto keep = [&](int32_t row) { return q.callid.empty() || recording_matches_filter(row, q.callid); };
    if (!q.listing) {
        int64_t count = 0;
        if (q.callid.empty()) {
            count = set.size();
        } else {
            for (resultset::iterator it = set.begin(); *it >= 0; it.next())
                count += keep(*it) ? 1 : 0;
        }
        recording_ok(c, shared_string(count));
        return;
    }
    std::vector<shared_string> entries;
    walk_record_window(set, q.page, q.size, keep, [&](int32_t row) { recording_json(entries, domain, row); });
    shared_string out("[");
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out.append(',');
        out.append(entries[i]);
    }
    out.append(']');
    recording_ok(c, out);
}

bool recording_of_domain(int32_t row, int32_t domain)
{
    return domain != 0 && tables::recs.exists(row) && tables::recs.get(row, shared_string("d")).to_int() == domain;
}

// The notes go on the recordings of the domain that the scope sees, as a
// download does; the others are left and logged, and a request in a domain
// whose every recording is one of those is refused.
void recording_notes(http_request& c, int32_t domain, int32_t scope, const shared_string& body,
                     const record_query& q)
{
    const json_value notes(body);
    const shared_string text = notes.type == json_string ? notes.string : shared_string();
    resultset visible;
    if (domain != 0)
        collect_recordings(scope, 0, shared_string(), shared_string(), visible, domain);
    size_t left = 0;
    for (int32_t id : q.ids) {
        if (!recording_of_domain(id, domain) || *visible.find(id) != id) {
            ++left;
            continue;
        }
        tables::recs.set(id, shared_string("n"), text, true);
    }
    if (domain == 0 || left == 0) {
        recording_ok(c, shared_string("true"));
        return;
    }
    if (server_log_on(log_category_webserver, domain, 4)) {
        shared_string line;
        format_text(line, "REST: Notes of %d recordings left: not seen by %s", 2, format_arg_int(int32_t(left)),
                    format_arg_string(scope != 0 ? account_name_addr(scope) : domain_name(domain)));
        server_log(log_category_webserver, domain, 4, line);
    }
    if (left == q.ids.size())
        send_permission_denied(c);
    else
        recording_ok(c, shared_string("true"));
}

void recording_delete(http_request& c, int32_t domain, int32_t scope, bool admin, const record_query& q)
{
    int64_t count = 0;
    const bool users_delete = !ctrl_read_registry(recording_setting_usr_del_recs).equals("false");
    for (int32_t id : q.ids) {
        if (!recording_of_domain(id, domain))
            continue;
        indexed_table& recs = tables::recs;
        const int32_t agent = recs.get(id, shared_string("e")).to_int();
        const int32_t group = recs.get(id, shared_string("a")).to_int();
        bool may = admin;
        if (!may && users_delete && scope != 0) {
            may = scope == agent || scope == group ||
                  (group != 0 && is_extension(scope) && recording_plays(scope, group));
        }
        if (!may)
            continue;
        const shared_string path = usable_audio_path(recs.get(id, shared_string("f")));
        if (!path.empty())
            remove_file(path, true);
        recs.remove(id);
        ++count;
    }
    recording_ok(c, shared_string(count));
}

} // namespace

void collect_recordings(int32_t scope_account, int32_t account_filter, const shared_string& start,
                        const shared_string& end, resultset& out, int32_t domain)
{
    indexed_table& recs = tables::recs;
    const char* filter_column = is_extension(account_filter) ? "e" : "a";
    if (domain != 0) {
        out = recording_rows("d", domain);
        if (account_filter != 0)
            out = resultset::intersection_of(out, recording_rows(filter_column, account_filter));
    } else {
        out = account_filter != 0 ? recording_rows(filter_column, account_filter) : recs.row_ids;
    }
    if (scope_account != 0) {
        if (is_extension(scope_account)) {
            if (!get_account_setting(scope_account, shared_string("all_recs")).equals("true")) {
                resultset seen = recording_rows("e", scope_account);
                const resultset accounts = find_users(shared_string("domain"), shared_string(domain));
                for (resultset::iterator it = accounts.begin(); *it >= 0; it.next()) {
                    if (*it == scope_account || is_extension(*it) || !recording_plays(scope_account, *it))
                        continue;
                    seen.insert_all(recording_rows("a", *it));
                }
                out = resultset::intersection_of(out, seen);
            }
        } else {
            out = resultset::intersection_of(out, recording_rows("a", scope_account));
        }
    }
    restrict_to_days(recs, "r", start, end, out);
}

bool recording_matches_filter(int32_t row, const shared_string& text)
{
    if (text.empty())
        return true;
    return tables::recs.get(row, shared_string("F")).find(text) >= 0 ||
           tables::recs.get(row, shared_string("T")).find(text) >= 0;
}

void recording_json(std::vector<shared_string>& out, int32_t domain, int32_t row)
{
    indexed_table& recs = tables::recs;
    const auto column = [&](const char* name) { return recs.get(row, shared_string(name)); };
    const auto name_of = [&](const char* name) {
        const int32_t account = column(name).to_int();
        return account > 0 ? account_name(account) : shared_string();
    };
    shared_string entry;
    json_members m(entry);
    m.number("file", row);
    m.text("from", column("F"));
    m.text("to", column("T"));
    if (domain == 0)
        m.text("domain", domain_name(column("d").to_int()));
    m.text("agent", name_of("e"));
    m.text("group", name_of("a"));
    m.text("status", column("s"));
    m.text("notes", column("n"));
    m.text("time", column("t"));
    m.number("duration", column("D").to_int());
    m.close();
    out.push_back(entry);
}

void rest_recs(http_request& c, int32_t domain, int32_t account, const shared_string& method,
               const shared_string& body, const shared_string& query)
{
    // access.h judges sessions and Basic credentials alike; a request with
    // credentials carries no session ids to compare.
    const bool admin = is_system_admin(c) || (domain != 0 && is_domain_admin(c, domain));
    if (!admin && !(domain != 0 && account != 0 && account_domain(account) == domain && is_user(c, account))) {
        send_permission_denied(c);
        return;
    }
    const record_query q = parse_record_query(query, false);
    if (method.equals("GET"))
        recording_get(c, domain, account, q);
    else if (method.equals("POST"))
        recording_notes(c, domain, account, body, q);
    else if (method.equals("DELETE"))
        recording_delete(c, domain, account, admin, q);
    else
        send_unsupported_call(c, "REST: Unsupported call for recs");
}

} // namespace pbx
