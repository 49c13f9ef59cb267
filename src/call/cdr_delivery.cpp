#include "call/cdr_delivery.h"

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "accounts/account_accessors.h"
#include "call/call_log.h"
#include "call/cdr_mongodb.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_escape.h"
#include "crypto/hash.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/web_client.h"

namespace pbx {

namespace {

const shared_string cdr_delivery_col_i("i");
const shared_string cdr_delivery_col_cid("cid");
const shared_string col_c("c");
const shared_string cdr_delivery_col_f("f");

// Members of one JSON object, written without blanks.
class object_writer {
public:
    explicit object_writer(shared_string& out) : out_(out) { out_.append('{'); }
    void text(const char* key, const shared_string& value)
    {
        name(key);
        out_.append('"');
        out_.append(json_escape(value));
        out_.append('"');
    }
    void raw(const char* key, const shared_string& value)
    {
        name(key);
        out_.append(value);
    }
    void list(const char* key, const shared_string& elements)
    {
        name(key);
        out_.append('[');
        out_.append(elements);
        out_.append(']');
    }
    void end() { out_.append('}'); }

private:
    void name(const char* key)
    {
        if (!first_)
            out_.append(',');
        first_ = false;
        out_.append('"');
        out_.append(key);
        out_.append("\":");
    }
    shared_string& out_;
    bool first_ = true;
};

// The account's primary alias name and display name, from a column holding
// its id.
void account_members(object_writer& w, const char* key, const char* name_key, const shared_string& id)
{
    w.text(key, account_name(id.to_int()));
    w.text(name_key, account_display_name(id.to_int()));
}

// The rows of the table whose column holds the call id, as JSON objects
// separated by commas; fill writes the members of one row, reading its
// columns through v, and gets the row's id.
template <class Fill>
shared_string rows_as_objects(indexed_table& t, const shared_string& column, const shared_string& call_id, Fill fill)
{
    shared_string out;
    for (int32_t row : t.list(column, call_id)) {
        if (!out.empty())
            out.append(',');
        auto v = [&](const char* name) { return t.get(row, shared_string(name)); };
        object_writer w(out);
        fill(w, v, row);
        w.end();
    }
    return out;
}

shared_string extension_legs(const shared_string& call_id)
{
    return rows_as_objects(tables::cdre, cdr_delivery_col_cid, call_id, [&](object_writer& w, const auto& v, int32_t) {
        w.text("callid", v("i"));
        w.text("from", v("f"));
        w.text("to", v("t"));
        w.text("direction", v("o"));
        account_members(w, "extension", "extension-name", v("u"));
        w.text("redirect", v("r"));
        w.text("idle", v("idle"));
        w.text("start", v("s"));
        w.text("connect", v("c"));
        w.text("end", v("e"));
        w.text("ipadr", v("p"));
        w.text("quality", v("vq"));
        w.text("type", v("ct"));
        w.text("read", v("rd"));
        w.text("deleted", v("dl"));
        w.text("cmc", v("cmc"));
        w.list("dtmf", dtmf_history_json(v("dtmf")));
        w.text("codec", v("xc"));
    });
}

shared_string trunk_legs(const shared_string& call_id)
{
    return rows_as_objects(tables::cdrt, cdr_delivery_col_cid, call_id, [&](object_writer& w, const auto& v, int32_t) {
        w.text("direction", v("o"));
        w.text("from", v("f"));
        w.text("to", v("t"));
        w.text("remoteparty", v("r"));
        w.text("localparty", v("l"));
        const shared_string trunk = v("i");
        w.text("trunk", trunk);
        w.text("trunk-name", tables::trunks.get(trunk.to_int(), shared_string("name")));
        w.text("cost", v("u"));
        w.text("start", v("s"));
        w.text("connect", v("c"));
        w.text("end", v("e"));
        w.raw("code", shared_string(v("k").to_int()));
        w.text("ipadr", v("p"));
        w.text("quality", v("vq"));
        w.text("cmc", v("cmc"));
        w.list("dtmf", dtmf_history_json(v("dtmf")));
        account_members(w, "extension", "extension-name", v("x"));
        w.text("codec", v("tc"));
        w.text("mos", v("mos"));
    });
}

shared_string cdr_delivery_states(const shared_string& call_id)
{
    return rows_as_objects(tables::cdri, cdr_delivery_col_cid, call_id, [&](object_writer& w, const auto& v, int32_t) {
        w.text("type", v("y"));
        w.text("from", v("f"));
        w.text("to", v("t"));
        w.text("language", v("l"));
        w.text("start", v("s"));
        w.text("durationivr", v("di"));
        w.text("durationring", v("dr"));
        w.text("durationtalk", v("dt"));
        w.text("durationhold", v("dh"));
        w.text("durationidle", v("dl"));
        w.text("reason", v("r"));
        account_members(w, "account", "account-name", v("u"));
        account_members(w, "extension", "extension-name", v("e"));
    });
}

shared_string recordings(const shared_string& call_id)
{
    return rows_as_objects(tables::recs, col_c, call_id, [&](object_writer& w, const auto& v, int32_t row) {
        w.raw("id", shared_string(row));
        w.text("time", v("t"));
        w.text("file", v("f"));
        account_members(w, "account", "account-name", v("a"));
        account_members(w, "extension", "extension-name", v("e"));
    });
}

// Calls f(scheme, rest) for every blank-separated destination of the list.
template <class F>
void each_destination(const shared_string& list, F f)
{
    int at = 0;
    while (at < list.length()) {
        while (at < list.length() && list.at(at) == ' ')
            at++;
        int end = at;
        while (end < list.length() && list.at(end) != ' ')
            end++;
        if (end > at) {
            const shared_string word = list.substr(at, end - at);
            const int colon = word.find(":");
            const shared_string scheme = (colon < 0 ? word : word.left(colon)).to_lower();
            shared_string rest = colon < 0 ? shared_string() : word.substr_from(colon + 1);
            int slashes = 0;
            while (rest.at(slashes) == '/')
                slashes++;
            f(scheme, rest.substr_from(slashes));
        }
        at = end;
    }
}

void serve_list(int32_t domain, int32_t row, const shared_string& list, const shared_string& user,
                const shared_string& password)
{
    each_destination(list, [&](const shared_string& scheme, const shared_string& rest) {
        if (scheme.equals("webcdr") || scheme.equals("webcdrs")) {
            post_cdr_http(domain, row, scheme, rest, user, password);
        } else if (scheme.equals("mongodb")) {
            const mongodb_destination d = parse_mongodb_destination(rest, domain_name(domain));
            mongodb_insert_cdr(domain, row, d.host, d.port, d.database, d.collection);
        }
    });
}

// "scheme://address" of a URL's parts, in lower case.
shared_string origin_of(const shared_string& scheme, const shared_string& address)
{
    shared_string out = scheme.to_lower();
    out.append("://");
    out.append(address.to_lower());
    return out;
}

void log_refusal(const char* format, const shared_string& a, const shared_string& b)
{
    if (!log_enabled(log_category_webclient, 4))
        return;
    shared_string text;
    format_text(text, format, 2, format_arg_string(a), format_arg_string(b));
    log_add_message_global(0, text, shared_string(), log_category_webclient, 4);
}

// The stored names of the recordings of the CDR row's call.
std::set<std::string> recordings_of_row(int32_t row)
{
    std::set<std::string> out;
    indexed_table& cdr = tables::cdr;
    if (row <= 0 || !cdr.exists(row))
        return out;
    const shared_string call_id = cdr.get(row, cdr_delivery_col_i);
    if (call_id.empty())
        return out;
    for (int32_t rec : tables::recs.list(col_c, call_id)) {
        const shared_string f = tables::recs.get(rec, cdr_delivery_col_f);
        out.insert(std::string(f.data(), size_t(f.length())));
    }
    return out;
}

} // namespace

std::vector<dtmf_entry> dtmf_entries(const shared_string& history)
{
    std::vector<dtmf_entry> out;
    if (history.empty())
        return out;
    int at = 0;
    for (;;) {
        int end = at;
        while (end < history.length() && history.at(end) != ' ')
            end++;
        const shared_string entry = history.substr(at, end - at);
        const int colon = entry.find(":");
        shared_string date = colon < 0 ? shared_string() : entry.substr_from(colon + 1);
        const int second = date.find(":");
        if (second >= 0)
            date = date.left(second);
        out.push_back({colon < 0 ? entry : entry.left(colon), date});
        if (end >= history.length())
            break;
        at = end + 1;
    }
    return out;
}

shared_string dtmf_history_json(const shared_string& history)
{
    shared_string out;
    for (const dtmf_entry& e : dtmf_entries(history)) {
        if (!out.empty())
            out.append(',');
        out.append("{\"date\":\"");
        out.append(json_escape(e.date));
        out.append("\",\"dtmf\":\"");
        out.append(json_escape(e.digits));
        out.append("\"}");
    }
    return out;
}

shared_string installation_id()
{
    static const shared_string id = [] {
        shared_string text = load_file(shared_string("/etc/machine-id"), true).trim_set(shared_string(" \t\r\n"));
        std::error_code error;
        const std::string directory = std::filesystem::current_path(error).string();
        text.append("\n");
        text.append(shared_string(directory.data(), int(directory.size())));
        return md5_hex(text);
    }();
    return id;
}

shared_string basic_authorization(const shared_string& user, const shared_string& password)
{
    shared_string pair(user);
    pair.append(':');
    pair.append(password);
    shared_string out("Basic ");
    out.append(base64_encode(pair, 18));
    return out;
}

mongodb_destination parse_mongodb_destination(const shared_string& rest, const shared_string& domain_name)
{
    const shared_string text = rest.replace_all(shared_string("{domain}"), domain_name);
    shared_string parts[3];
    int at = 0;
    for (int i = 0; i < 3 && at <= text.length(); i++) {
        int end = at;
        while (end < text.length() && text.at(end) != '/')
            end++;
        parts[i] = text.substr(at, end - at);
        at = end + 1;
    }
    mongodb_destination d;
    const shared_string& host_port = parts[0];
    shared_string port;
    if (host_port.at(0) == '[') {
        const int close = host_port.find("]");
        d.host = close < 0 ? host_port.substr_from(1) : host_port.substr(1, close - 1);
        if (close >= 0 && host_port.at(close + 1) == ':')
            port = host_port.substr_from(close + 2);
    } else {
        const int colon = host_port.find(":");
        d.host = colon < 0 ? host_port : host_port.left(colon);
        if (colon >= 0)
            port = host_port.substr_from(colon + 1);
    }
    if (d.host.empty() || d.host.equals("localhost"))
        d.host = "127.0.0.1";
    d.port = port.to_int();
    if (d.port == 0)
        d.port = 27017;
    d.database = parts[1].empty() ? shared_string("pbx") : parts[1];
    d.collection = parts[2].empty() ? shared_string("cdr") : parts[2];
    return d;
}

void deliver_cdr(int32_t domain, int32_t row)
{
    const shared_string system_list = ctrl_read_registry(setting_soap_cdr_adr).trim_set(shared_string(" \t\r\n"));
    serve_list(domain, row, system_list, ctrl_read_registry(setting_soap_cdr_username),
               ctrl_read_registry(setting_soap_cdr_password));
    table& domains = tables::domains;
    if (domain > 0 && domains.exists(domain))
        serve_list(domain, row, domains.get(domain, shared_string("cdr_adr")),
                   domains.get(domain, shared_string("cdr_user")), domains.get(domain, shared_string("cdr_pass")));
}

shared_string cdr_json(int32_t domain, int32_t row)
{
    indexed_table& cdr = tables::cdr;
    auto v = [&](const char* column) { return cdr.get(row, shared_string(column)); };
    const shared_string call_id = v("i");
    shared_string out;
    object_writer w(out);
    w.text("version", shared_string("66.0"));
    w.text("system", installation_id());
    w.text("domain", domain_name(domain));
    w.text("callid", call_id);
    w.text("from", v("f"));
    w.text("to", v("t"));
    w.text("wuc", v("w"));
    w.text("rating", v("r"));
    w.text("start", v("t0"));
    w.text("connect", v("t1"));
    w.text("end", v("t2"));
    // A login CDR has no call id: it lists nothing.
    const bool call = !call_id.empty();
    w.list("recordings", call ? recordings(call_id) : shared_string());
    w.list("trunklegs", call ? trunk_legs(call_id) : shared_string());
    w.list("extensionlegs", call ? extension_legs(call_id) : shared_string());
    w.list("states", call ? cdr_delivery_states(call_id) : shared_string());
    w.end();
    return out;
}

void post_cdr_http(int32_t domain, int32_t row, const shared_string& scheme, const shared_string& rest,
                   const shared_string& user, const shared_string& password)
{
    const shared_string body = cdr_json(domain, row);
    shared_string url(scheme.equals("webcdrs") ? "https://" : "http://");
    url.append(rest);
    shared_string url_scheme, address, path;
    split_url(url, url_scheme, address, path);

    const bool global = log_enabled(log_category_soap, 9);
    const bool local = domain > 0 && log_domain_enabled(domain, log_category_soap, 9);
    if (global || local) {
        shared_string text;
        format_text(text, "SOAP: Store CDR in %s", 1, format_arg_string(url));
        if (global)
            log_add_message_global(0, text, body, log_category_soap, 9);
        if (local)
            log_add_message_domain(domain, text, body, log_category_soap, 9);
    }

    header_list headers(shared_string("Content-Type"), shared_string("application/json"));
    if (!user.empty()) {
        headers.add(shared_string("Authorization"), basic_authorization(user, password), 1);
        static bool warned = false;
        if (scheme.equals("webcdr") && !warned && log_enabled(log_category_webclient, 2)) {
            warned = true;
            shared_string text;
            format_text(text, "CDR credentials are sent without encryption to %s", 1, format_arg_string(address));
            log_add_message_global(0, text, shared_string(), log_category_webclient, 2);
        }
    }

    shared_string context;
    format_text(context, "{\"username\":%j,\"password\":%j,\"cobj\":%d,\"origin\":%j}", 4, format_arg_string(user),
                format_arg_string(password), format_arg_int(row),
                format_arg_string(origin_of(url_scheme, address)));
    webclient_request(domain, context, url_scheme, address, path, shared_string("POST"), body, headers,
                      upload_requested_recordings, 15000, 15000, 10, 1, 1);
}

void upload_requested_recordings(const shared_string& context, const shared_string&, const shared_string&,
                                 int status, const shared_string& body, const header_list&)
{
    if (status < 200 || status > 299)
        return;
    const json_value ctx(context);
    const json_value answer(body);
    if (ctx.type != json_object || answer.type != json_object)
        return;
    const json_value& uploads = answer.get_array("upload");
    if (uploads.type != json_array)
        return;
    const shared_string user = ctx.get_string("username");
    const shared_string password = ctx.get_string("password");
    const shared_string origin = ctx.get_string("origin");
    const auto row = ctx.object.find(shared_string("cobj"));
    const int32_t cdr_row = row == ctx.object.end() ? 0 : int32_t(row->second.number);
    const std::set<std::string> allowed = recordings_of_row(cdr_row);

    for (const json_value& item : uploads.array) {
        if (item.type != json_object)
            continue;
        const shared_string file = item.get_string("file");
        const shared_string url = item.get_string("url");
        if (allowed.count(std::string(file.data(), size_t(file.length()))) == 0) {
            log_refusal("Refusing to upload %s for %s: not a recording of the call", file, origin);
            continue;
        }
        shared_string scheme, address, path;
        split_url(url, scheme, address, path);
        const shared_string target = origin_of(scheme, address);
        if (origin.left(8).equals("https://") && target.left(8).not_equals("https://")) {
            log_refusal("Refusing to upload %s to %s: the CDR server was reached over HTTPS", file, url);
            continue;
        }
        header_list headers(shared_string("Content-Type"), shared_string("audio/wav"));
        if (!user.empty()) {
            if (target.equals(origin))
                headers.add(shared_string("Authorization"), basic_authorization(user, password), 1);
            else
                log_refusal("Uploading %s to %s without the CDR credentials: another server", file, url);
        }
        webclient_request_plain(file, scheme, address, path, headers, file);
    }
}

void log_recording_upload(const shared_string& file, int status)
{
    if (!log_enabled(log_category_webclient, 7))
        return;
    shared_string text;
    format_text(text, "Uploading recording %s returned %d", 2, format_arg_string(file), format_arg_int(status));
    log_add_message_global(0, text, shared_string(), log_category_webclient, 7);
}

} // namespace pbx
