#include "rest/system/admin_tools.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_accessors.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/json_value.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "mail/reports/admin_notice.h"
#include "mail/reports/reports.h"
#include "mail/smtp/smtp_client.h"
#include "net/access_list.h"
#include "net/address.h"
#include "prov/delivery/phone_records.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/file_paths.h"
#include "rest/form_fields.h"
#include "rest/neighbours.h"
#include "rest/rest_common.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace pbx {

namespace {

constexpr int tools_email_list_performance = 253;

void tools_answer_true(http_request& c)
{
    answer_json(c, shared_string("true"));
}

shared_string tools_col(const char* name)
{
    return shared_string(name);
}

// A prefix length given as decimal digits, or as a JSON number that is a
// whole number; -1 for anything else.
int tools_prefix_length(const json_value& body)
{
    auto it = body.type == json_object ? body.object.find(std::string_view("netmask")) : body.object.end();
    if (it == body.object.end())
        return -1;
    const json_value& v = it->second;
    if (v.type == json_number) {
        if (v.number < 0 || v.number > 128 || v.number != double(int(v.number)))
            return -1;
        return int(v.number);
    }
    if (v.type != json_string || v.string.empty() || v.string.length() > 3)
        return -1;
    for (int i = 0; i < v.string.length(); ++i)
        if (v.string.at(i) < '0' || v.string.at(i) > '9')
            return -1;
    return v.string.to_int();
}

// The key of an address and port cut to mask bits (48 and 144 keep the
// port).
access_key tools_key(const shared_string& bytes, int32_t port, int mask)
{
    access_key key = address_bits(address_port(bytes, port));
    if (mask != 48 && mask != 144)
        key = address_prefix(key, mask);
    return key;
}

void tools_access_delete(const shared_string& query)
{
    shared_string id, adr, port, mask, type;
    get_form_fields5(query, "id", id, "adr", adr, "port", port, "mask", mask, "type", type);
    if (id.empty()) {
        int list = 0;
        if (type.equals("udp"))
            list = access_udp;
        else if (type.equals("tcp"))
            list = access_tcp;
        else if (type.equals("http"))
            list = access_http;
        int max_bits = 0;
        const shared_string bytes = whole_ip_address_bytes(adr, max_bits);
        if (list == 0 || bytes.empty())
            return;
        access_list_remove(tools_key(bytes, port.to_int(), mask.to_int()), list);
        return;
    }
    table& t = tables::accesslist;
    const int32_t row = id.to_int();
    if (row <= 0 || !t.exists(row))
        return;
    const shared_string stored = t.get(row, tools_col("adr"));
    int max_bits = 0;
    const shared_string bytes = whole_ip_address_bytes(get_host_part(stored), max_bits);
    if (!bytes.empty())
        access_list_remove(tools_key(bytes, get_port_part(stored).to_int(), t.get(row, tools_col("mask")).to_int()),
                           0);
    t.remove(row);
}

void tools_access_store(const shared_string& body)
{
    const json_value posted(body);
    int max_bits = 0;
    const shared_string bytes = whole_ip_address_bytes(posted.get_string("ip"), max_bits);
    const int bits = tools_prefix_length(posted);
    if (bytes.empty() || bits < 0 || bits > max_bits)
        return;
    const bool allow = posted.get_string("type").equals("true");
    const shared_string adr = ip_to_string(bytes, true);
    const shared_string mask(bits);
    table& t = tables::accesslist;
    int32_t row = t.find2(tools_col("adr"), adr, tools_col("mask"), mask);
    if (row <= 0) {
        row = t.create(false);
        if (row <= 0)
            return;
        t.set(row, tools_col("adr"), adr, false, false);
        t.set(row, tools_col("mask"), mask, false, false);
    }
    access_list_add_manual(address_port(bytes, 0), bits, allow, row);
    t.set(row, tools_col("comment"), posted.get_string("comment"), false, false);
    t.set(row, tools_col("type"), shared_string(allow ? "true" : "false"), true, false);
}

// The dispatch the three sync resources share once the caller passed.
template <class Run>
void tools_syncrpc(http_request& c, const shared_string& method, Run run)
{
    if (!method.equals("POST")) {
        send_unsupported_call(c, "REST: Unsupported call");
        return;
    }
    run();
    tools_answer_true(c);
}

void tools_forbidden(http_request& c)
{
    send_permission_denied(c);
}

} // namespace

// ---- numbers ----

void rest_system_numbers(http_request& c, const shared_string& method)
{
    if (!is_system_admin(c)) {
        tools_forbidden(c);
        return;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
        return;
    }
    table& aliases = tables::user_alias;
    shared_string out("[");
    bool first = true;
    for (int32_t row = aliases.first(); row > 0; row = aliases.next(row)) {
        const shared_string name = aliases.get(row, tools_col("name"));
        if (!(name.left(1).equals("+") || name.length() >= 6))
            continue;
        const int32_t domain = aliases.get(row, tools_col("domain")).to_int();
        const shared_string domain_text =
            domain > 0 && tables::domains.exists(domain) ? tables::domains.get(domain, tools_col("name"))
                                                         : shared_string();
        if (!first)
            out.append(',');
        first = false;
        json_members m(out);
        m.text("domain", domain_text);
        m.text("number", name);
        m.text("display", aliases.get(row, tools_col("display")));
        m.text("cnam", aliases.get(row, tools_col("text")));
        m.close();
    }
    out.append(']');
    answer_json(c, out);
}

// ---- access list ----

void rest_system_access(http_request& c, const shared_string& method, const shared_string& body,
                        const shared_string& query)
{
    if (!is_system_admin(c)) {
        tools_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        answer_json(c, access_list_json());
    } else if (method.equals("DELETE")) {
        tools_access_delete(query);
        tools_answer_true(c);
    } else if (method.equals("POST") || method.equals("PUT")) {
        tools_access_store(body);
        tools_answer_true(c);
    } else {
        send_unsupported_call(c, "REST: Unsupported call");
    }
}

// ---- redirect-service sync ----

void rest_system_syncrpc(http_request& c, const shared_string& method)
{
    if (!is_system_admin(c)) {
        tools_forbidden(c);
        return;
    }
    tools_syncrpc(c, method, [] { rps_sync_system(); });
}

void rest_domain_syncrpc(http_request& c, int32_t domain, const shared_string& method)
{
    if (!is_domain_admin(c, domain)) {
        tools_forbidden(c);
        return;
    }
    tools_syncrpc(c, method, [domain] { rps_sync_domain(domain); });
}

void rest_user_syncrpc(http_request& c, int32_t account, const shared_string& method)
{
    if (!is_user(c, account)) {
        tools_forbidden(c);
        return;
    }
    tools_syncrpc(c, method, [account] { rps_sync_user(account_domain(account), account); });
}

// ---- e-mail ----

void rest_system_testemail(http_request& c, const shared_string& method, const shared_string& body)
{
    if (!is_system_admin(c)) {
        tools_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        answer_json(c, smtp_clients_json());
        return;
    }
    if (!method.equals("POST")) {
        send_unsupported_call(c, "REST: Unsupported call");
        return;
    }
    const json_value posted(body);
    if (posted.get_string("type").equals("performance")) {
        if (rest_hooks.jsPerformanceEmail)
            rest_hooks.jsPerformanceEmail();
    } else {
        send_mail(ctrl_read_registry(tools_email_list_performance), posted.get_string("subject"),
                  posted.get_string("body"), shared_string());
    }
    tools_answer_true(c);
}

void rest_domain_email(http_request& c, int32_t domain, const shared_string& method, const shared_string& body)
{
    if (!is_domain_admin(c, domain)) {
        tools_forbidden(c);
        return;
    }
    if (!method.equals("POST")) {
        send_unsupported_call(c, "REST: Unsupported call");
        return;
    }
    const json_value posted(body);
    const shared_string to = posted.get_string("email_cdr");
    if (!to.empty())
        send_cdr_report(domain, to, 1, posted.get_string("cdr_as_att"));
    tools_answer_true(c);
}

// ---- text editor ----

shared_string textedit_listing(const shared_string& path)
{
    std::vector<directory_entry> entries;
    list_directory(entries, path);
    std::sort(entries.begin(), entries.end(), [](const directory_entry& a, const directory_entry& b) {
        return view_of(a.name) < view_of(b.name);
    });
    size_t width = 0;
    for (const directory_entry& e : entries)
        width = std::max(width, size_t(e.name.length()));
    std::string out;
    for (const directory_entry& e : entries) {
        if (!out.empty())
            out += '\n';
        std::string name(view_of(e.name));
        name.resize(width, ' ');
        out += e.is_directory ? 'D' : ' ';
        out += ' ';
        out += name;
        char size[16];
        std::snprintf(size, sizeof size, " %7d", int32_t(e.size));
        out += size;
    }
    return shared_string(out.data(), int(out.size()));
}

void rest_system_textedit(http_request& c, const shared_string& method, const shared_string& body,
                          const shared_string& query)
{
    if (!is_main_admin(c, true)) {
        tools_forbidden(c);
        return;
    }
    const bool get = method.equals("GET");
    if (!get && !method.equals("POST")) {
        send_unsupported_call(c, "REST: Unsupported call");
        return;
    }
    shared_string name;
    get_form_field(query, "path", name);
    const shared_string path = usable_data_path(name);
    if (path.empty()) {
        tools_forbidden(c);
        return;
    }
    if (get) {
        const shared_string content = is_directory(path) ? textedit_listing(path) : load_file(path, true);
        c.send_rest_response(200, shared_string("Ok"), shared_string("text/plain"), content);
        return;
    }
    if (body.empty())
        remove_file(path);
    else
        save_file(body, path);
    tools_answer_true(c);
}

// ---- translation edit mode ----

void rest_system_langedit(http_request& c, const shared_string& method, const shared_string& body)
{
    if (!is_system_admin(c)) {
        tools_forbidden(c);
        return;
    }
    web_session& session = c.get_session();
    if (method.equals("GET")) {
        answer_json(c, shared_string(session.get("editmode").equals("true") ? "true" : "false"));
        return;
    }
    if (!method.equals("POST") && !method.equals("PUT")) {
        send_unsupported_call(c, "REST: Unsupported call");
        return;
    }
    const json_value posted(body);
    const bool on = posted.get_string("editmode").equals("true");
    session.set("editmode", shared_string(on ? "true" : "false"));
    if (on) {
        if (rest_hooks.dict_fetch_latest)
            rest_hooks.dict_fetch_latest();
        const shared_string language = session.get("lang");
        if (!language.equals("en") && rest_hooks.dict_export_missing)
            rest_hooks.dict_export_missing(language);
    }
    tools_answer_true(c);
}

} // namespace pbx
