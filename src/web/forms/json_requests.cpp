#include "web/forms/json_requests.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "call/neighbours.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/settings_reader.h"
#include "core/usage.h"
#include "db/indexed_table.h"
#include "db/moh_mask.h"
#include "db/schema.h"
#include "db/table.h"
#include "web/forms/dict_service.h"
#include "web/forms/dictionary.h"
#include "web/http_request.h"
#include "web/server_log.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// The number of trailing digits hidden in call-history numbers.
constexpr int setting_json_last_digits = 222;

// The column names the actions read, made once.
struct json_column_names {
    shared_string a{"a"}, c{"c"}, calledback{"calledback"}, cid{"cid"}, d{"d"}, dir{"dir"}, dis{"dis"},
        domain{"domain"}, e{"e"}, f{"f"}, file{"file"}, global{"global"}, i{"i"}, lastdigits{"lastdigits"},
        minor{"minor"}, name{"name"}, outbound_proxy{"outbound_proxy"}, reg_account{"reg_account"},
        reg_registrar{"reg_registrar"}, remote_party{"remote_party"}, s{"s"}, status{"status"}, t{"t"}, t0{"t0"},
        t2{"t2"}, type{"type"}, u{"u"};
};

const json_column_names& col()
{
    static const json_column_names names;
    return names;
}

// A number member, only when it is a JSON number, truncated (and held to
// the 32-bit range); anything else reads as 0.
int32_t number_member(const json_value& request, std::string_view name)
{
    const auto it = request.object.find(name);
    if (it == request.object.end() || it->second.type != json_number || std::isnan(it->second.number))
        return 0;
    const double n = std::trunc(it->second.number);
    if (n >= 2147483647.0)
        return 2147483647;
    if (n <= -2147483648.0)
        return int32_t(-2147483647 - 1);
    return int32_t(n);
}

// A boolean member, only when it is a JSON boolean.
bool boolean_member(const json_value& request, std::string_view name)
{
    const auto it = request.object.find(name);
    return it != request.object.end() && it->second.type == json_boolean && it->second.boolean;
}

bool system_admin(const json_caller& caller) { return is_system_admin_type(caller.type); }

// Page and entry of a dictionary reference: "file#entry" (leading "#"
// skipped, a run of "#" counting as one), else the whole "id" with the
// member "page".
void dictionary_reference(const json_value& request, shared_string& page, shared_string& entry)
{
    const shared_string id = request.get_string("id");
    std::string_view rest = view_of(id);
    std::vector<std::string_view> fields;
    while (!rest.empty() && fields.size() < 2) {
        while (!rest.empty() && rest.front() == '#')
            rest.remove_prefix(1);
        if (rest.empty())
            break;
        const size_t hash = rest.find('#');
        fields.push_back(rest.substr(0, hash));
        rest = hash == std::string_view::npos ? std::string_view() : rest.substr(hash);
    }
    if (fields.size() == 2) {
        page = shared_string(fields[0].data(), int(fields[0].size()));
        entry = shared_string(fields[1].data(), int(fields[1].size()));
    } else {
        page = request.get_string("page");
        entry = id;
    }
}

// A signed decimal integer that JSON can carry as a number.
bool json_integer_text(const shared_string& text)
{
    std::string_view s = view_of(text);
    if (!s.empty() && s.front() == '-')
        s.remove_prefix(1);
    if (s.empty() || (s.size() > 1 && s.front() == '0'))
        return false;
    for (const char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The distinct values of the column over the rows, in the rows' order, as
// a JSON list: integers bare, anything else as a JSON string.
shared_string distinct_values(indexed_table& t, const resultset& rows, const shared_string& name)
{
    std::vector<shared_string> seen;
    shared_string out("["), piece;
    for (const int32_t row : rows) {
        const shared_string value = t.get(row, name);
        bool known = false;
        for (const shared_string& s : seen)
            known = known || s.equals(value);
        if (known)
            continue;
        if (!seen.empty())
            out.append(',');
        seen.push_back(value);
        if (json_integer_text(value))
            out.append(value);
        else
            out.append(format_text(piece, "%j", 1, format_arg_string(value)));
    }
    out.append(']');
    return out;
}

void append_cdr_entry(const json_caller& caller, int32_t candidate, int32_t call_row, const shared_string& call_id,
                      int mask, bool first, shared_string& entries)
{
    indexed_table& cdr = tables::cdr;
    shared_string entry;
    format_text(entry,
                "{\"id\":%j,\"call_id\":%j,\"calledback\":%j,\"domain\":%j,\"from\":%j,\"to\":%j,\"start\":%j,"
                "\"connect\":%j,\"end\":%j,\"extensions\":%s,\"trunks\":%s}",
                11, format_arg_int(call_row), format_arg_string(call_id),
                format_arg_string(cdr.get(call_row, col().calledback)), format_arg_int(caller.domain),
                format_arg_string(mask_number(cdr.get(call_row, col().f), mask)),
                format_arg_string(mask_number(cdr.get(call_row, col().t), mask)),
                format_arg_string(cdr.get(call_row, col().t0)),
                format_arg_string(tables::cdre.get(candidate, col().c)),
                format_arg_string(cdr.get(call_row, col().t2)),
                format_arg_string(distinct_values(tables::cdre, tables::cdre.list(col().cid, call_id), col().u)),
                format_arg_string(distinct_values(tables::cdrt, tables::cdrt.list(col().cid, call_id), col().i)));
    if (!first)
        entries.append(',');
    entries.append(entry);
}

void append_recording(int32_t rec, int32_t info, bool first, shared_string& body)
{
    indexed_table& recs = tables::recs;
    indexed_table& cdri = tables::cdri;
    shared_string entry;
    format_text(entry, "{\"file\":%j,\"from\":%j,\"to\":%j,\"agent\":%j,\"group\":%j,\"status\":%j,\"time\":%j}", 7,
                format_arg_int(rec), format_arg_string(cdri.get(info, col().f)),
                format_arg_string(cdri.get(info, col().t)), format_arg_int(recs.get(rec, col().e).to_int()),
                format_arg_int(recs.get(rec, col().a).to_int()), format_arg_string(recs.get(rec, col().s)),
                format_arg_string(cdri.get(info, col().s)));
    if (!first)
        body.append(",\n");
    body.append(entry);
}

// ", "-less members "key":{...} of an object, separated as the caller says.
void append_member(shared_string& body, bool& first, const char* separator, const shared_string& member)
{
    if (!first)
        body.append(separator);
    first = false;
    body.append(member);
}

} // namespace

shared_string json_caller::variable(const char* name) const
{
    return session ? session->get(name) : shared_string();
}

json_caller json_caller_of(http_request& request, int access)
{
    json_caller caller;
    web_session& session = request.get_session();
    caller.session = &session;
    caller.type = access == 0 ? session_builtin_admin : session.type;
    caller.domain = request.domain;
    caller.account = request.account;
    return caller;
}

void json_request(http_request& request, int access, const shared_string& body, int& status, shared_string& reason,
                  shared_string& answer)
{
    json_dispatch(json_caller_of(request, access), body, status, reason, answer);
}

void json_dispatch(const json_caller& caller, const shared_string& body, int& status, shared_string& reason,
                   shared_string& answer)
{
    const json_value request(body);
    const shared_string action = request.get_string("action");
    if (webserver_log_on(caller.domain, 5)) {
        shared_string line;
        webserver_log(caller.domain, 5, format_text(line, "JSON request %s", 1, format_arg_string(action)));
    }
    // The actions in the order they are compared, each run inside a
    // resource-usage scope of its label.
    using json_action = void (*)(const json_caller&, const json_value&, int&, shared_string&, shared_string&);
    static const struct {
        const char* name;
        const char* label;
        json_action run;
    } actions[] = {
        {"dict-load", "dict_load", json_dict_load},
        {"dict-save", "dict_save", json_dict_save},
        {"count-recordings", "count-recordings",
         [](const json_caller& c, const json_value& r, int&, shared_string&, shared_string& b) { json_recordings(c, true, r, b); }},
        {"load-recordings", "load-recordings",
         [](const json_caller& c, const json_value& r, int&, shared_string&, shared_string& b) { json_recordings(c, false, r, b); }},
        {"count-cdr-summary", "count-cdr-summary",
         [](const json_caller& c, const json_value& r, int&, shared_string&, shared_string& b) { json_cdr_summary(c, true, r, b); }},
        {"load-cdr-summary", "load-cdr-summary",
         [](const json_caller& c, const json_value& r, int&, shared_string&, shared_string& b) { json_cdr_summary(c, false, r, b); }},
        {"load-trunks", "load-trunks",
         [](const json_caller& c, const json_value&, int&, shared_string&, shared_string& b) { json_load_trunks(c, b); }},
        {"list-trunks", "list-trunks",
         [](const json_caller& c, const json_value&, int&, shared_string&, shared_string& b) { json_list_trunks(c, b); }},
        {"load-domains", "load-domains",
         [](const json_caller& c, const json_value&, int&, shared_string&, shared_string& b) { json_load_domains(c, b); }},
        {"load-mohs", "load-mohs",
         [](const json_caller& c, const json_value& r, int&, shared_string&, shared_string& b) { json_load_mohs(c, r, b); }},
    };
    for (const auto& a : actions)
        if (action.equals(a.name)) {
            usage_scope scope(a.label);
            a.run(caller, request, status, reason, answer);
            return;
        }
    status = 404;
    reason = "Not Found";
}

namespace {

// The page and entry a dictionary action names; false, with 403
// "Forbidden", for a caller who is no system administrator.
bool dictionary_request(const json_caller& caller, const json_value& request, int& status, shared_string& reason,
                        shared_string& page, shared_string& entry)
{
    if (!system_admin(caller)) {
        status = 403;
        reason = "Forbidden";
        return false;
    }
    dictionary_reference(request, page, entry);
    return true;
}

} // namespace

void json_dict_load(const json_caller& caller, const json_value& request, int& status, shared_string& reason,
                    shared_string& body)
{
    shared_string page, entry;
    if (!dictionary_request(caller, request, status, reason, page, entry))
        return;
    const shared_string key = dict_page_key(page);
    format_text(body, "{\"original\":%j,\"translation\":%j}", 2,
                format_arg_string(dict_translate(key, entry, shared_string("en"))),
                format_arg_string(dict_translate(key, entry, caller.variable("lang"))));
}

void json_dict_save(const json_caller& caller, const json_value& request, int& status, shared_string& reason,
                    shared_string&)
{
    shared_string page, entry;
    if (!dictionary_request(caller, request, status, reason, page, entry))
        return;
    // A session without a language reads English: its text is saved there
    // too, where the next lookup finds it.
    shared_string language = caller.variable("lang");
    if (language.empty())
        language = "en";
    dict_submit_translation(page, entry, language, request.get_string("text"));
}

void json_cdr_summary(const json_caller& caller, bool count, const json_value& request, shared_string& body)
{
    const bool missed = boolean_member(request, "missed");
    const int64_t start = number_member(request, "start");
    const int64_t length = number_member(request, "length");
    int mask = 0;
    if (caller.type != session_user && tables::domains.get(caller.domain, col().lastdigits).equals("true"))
        mask = ctrl_read_registry(setting_json_last_digits).to_int();
    if (caller.domain == 0 || caller.account == 0) {
        body = count ? "0" : "[]";
        return;
    }
    indexed_table& cdre = tables::cdre;
    const shared_string account(caller.account);
    if (count && !missed) {
        // The size of the account's id set: no row is read.
        body = shared_string(cdre.count(col().u, account));
        return;
    }
    int64_t position = 0;
    shared_string entries;
    bool first = true;
    for (int32_t candidate = cdre.last_where(col().u, account); candidate > 0;
         candidate = cdre.prev_where(candidate)) {
        const int32_t call_row = tables::cdr.find(col().i, cdre.get(candidate, col().cid));
        if (call_row == 0)
            continue;
        const shared_string call_id = tables::cdr.get(call_row, col().i);
        if (call_id.empty())
            continue;
        if (missed && cdre.get(candidate, col().c).to_int() > 0)
            continue;
        ++position;
        if (count || position <= start)
            continue;
        append_cdr_entry(caller, candidate, call_row, call_id, mask, first, entries);
        first = false;
        if (position >= start + length)
            break;
    }
    if (count) {
        body = shared_string(int64_t(position));
        return;
    }
    body = "[";
    body.append(entries);
    body.append(']');
}

void json_recordings(const json_caller& caller, bool count, const json_value& request, shared_string& body)
{
    const int32_t extension = number_member(request, "extension");
    const int32_t group = number_member(request, "group");
    const int64_t start = number_member(request, "start");
    const int64_t length = number_member(request, "length");
    const bool allowed = system_admin(caller) ||
                         (caller.type == session_domain_admin && caller.domain != 0 &&
                          caller.domain == caller.variable("domain").to_int()) ||
                         (extension != 0 && extension == caller.variable("id").to_int());
    if (!allowed)
        return;
    indexed_table& recs = tables::recs;
    if (!count)
        body = "[";
    int64_t position = 0;
    bool first = true;
    for (int32_t rec = recs.last(); rec > 0; rec = recs.prev(rec)) {
        if (recs.get(rec, col().d).to_int() != caller.domain)
            continue;
        if (extension != 0) {
            const int32_t agent_group = recs.get(rec, col().a).to_int();
            if (recs.get(rec, col().e).to_int() != extension &&
                !(agent_group != 0 && call_control.check_permission &&
                  call_control.check_permission(extension, agent_group, shared_string("playrec"), 0)))
                continue;
        } else if (group != 0 && recs.get(rec, col().a).to_int() != group) {
            continue;
        }
        ++position;
        if (count)
            continue;
        if (position > start) {
            // A recording whose call row is gone still takes its place.
            const int32_t info = tables::cdri.find(col().cid, recs.get(rec, col().c));
            if (info != 0) {
                append_recording(rec, info, first, body);
                first = false;
            }
        }
        if (position - start >= length)
            break;
    }
    if (count)
        body = shared_string(int64_t(position));
    else
        body.append(']');
}

void json_load_trunks(const json_caller& caller, shared_string& body)
{
    // Registration accounts, registrars and proxies: for those who
    // administer the domain only.
    const bool administers = system_admin(caller) || (caller.type == session_domain_admin && caller.domain != 0 &&
                                                      caller.domain == caller.variable("domain").to_int());
    if (!administers)
        return;
    table& trunks = tables::trunks;
    body = "[";
    bool first = true;
    shared_string entry;
    for (const int32_t row : trunks.list(col().domain, shared_string(caller.domain))) {
        format_text(entry,
                    "{\"id\":%j,\"name\":%j,\"type\":%j,\"disabled\":%j,\"account\":%j,\"proxy\":%j,"
                    "\"registrar\":%j,\"direction\":%j,\"ani\":%j,\"global\":%j,\"status1\":%j,\"status2\":%j}",
                    12, format_arg_int(row), format_arg_string(trunks.get(row, col().name)),
                    format_arg_string(trunks.get(row, col().type)), format_arg_string(trunks.get(row, col().dis)),
                    format_arg_string(trunks.get(row, col().reg_account)),
                    format_arg_string(trunks.get(row, col().outbound_proxy)),
                    format_arg_string(trunks.get(row, col().reg_registrar)),
                    format_arg_string(trunks.get(row, col().dir)),
                    format_arg_string(trunks.get(row, col().remote_party)),
                    format_arg_string(trunks.get(row, col().global)),
                    format_arg_string(trunks.get(row, col().status)),
                    format_arg_string(trunks.get(row, col().minor)));
        append_member(body, first, ",", entry);
    }
    body.append(']');
}

void json_list_trunks(const json_caller& caller, shared_string& body)
{
    const bool all = system_admin(caller);
    if (!all && caller.domain == 0)
        return;
    table& trunks = tables::trunks;
    body = "{\"lo\":{\"name\":\"Loopback\"}";
    shared_string entry;
    for (int32_t row = trunks.first(); row > 0; row = trunks.next(row)) {
        if (!all && !trunks.get(row, col().global).equals("true") &&
            trunks.get(row, col().domain).to_int() != caller.domain)
            continue;
        body.append(format_text(entry, ",%j:{\"name\":%j}", 2, format_arg_string(shared_string(row)),
                                format_arg_string(trunks.get(row, col().name))));
    }
    body.append('}');
}

void json_load_domains(const json_caller& caller, shared_string& body)
{
    if (!system_admin(caller))
        return;
    table& domains = tables::domains;
    body = "{";
    bool first = true;
    shared_string entry;
    for (int32_t row = domains.first(); row > 0; row = domains.next(row))
        append_member(body, first, ",\n",
                      format_text(entry, "%j:{\"name\":%j}", 2, format_arg_string(shared_string(row)),
                                  format_arg_string(domains.get(row, col().name))));
    body.append('}');
}

void json_load_mohs(const json_caller& caller, const json_value& request, shared_string& body)
{
    const int32_t filter = boolean_member(request, "domain") ? caller.domain : 0;
    if (!system_admin(caller) && filter == 0)
        return;
    table& mohs = tables::mohs;
    body = "{";
    bool first = true;
    shared_string entry;
    for (int32_t row = mohs.first(); row > 0; row = mohs.next(row)) {
        const int32_t domain = mohs.get(row, col().domain).to_int();
        if (filter != 0 && domain != filter)
            continue;
        append_member(body, first, ",\n",
                      format_text(entry, "%j:{\"domain\":%j,\"name\":%j,\"type\":%j,\"file\":%j}", 5,
                                  format_arg_string(shared_string(row)), format_arg_int(domain),
                                  format_arg_string(mohs.get(row, col().name)),
                                  format_arg_string(mohs.get(row, col().type)),
                                  format_arg_string(mohs.get(row, col().file))));
    }
    body.append('}');
}

} // namespace pbx
