#include "rest/records/moh_resource.h"

#include <string>

#include "core/files.h"
#include "core/json_value.h"
#include "core/settings_reader.h"
#include "db/schema.h"
#include "rest/access.h"
#include "rest/file_paths.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/connection_table.h"
#include "web/http_request.h"

namespace pbx {

namespace {

// The columns of a source in the order of the list.
constexpr const char* moh_listed_columns[] = {
    "name", "file", "volume", "seek", "type", "domain", "act0", "act1", "act2", "act3", "act4", "act5", "act6",
    "act7", "act8", "act9", "acts", "actp", "key0", "key1", "key2", "key3", "key4", "key5", "key6", "key7",
    "key8", "key9", "keys", "keyp"};

void moh_ok(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), body);
}

bool moh_in_scope(int32_t domain, int32_t row)
{
    if (row <= 0 || !tables::mohs.exists(row))
        return false;
    return domain == 0 || tables::mohs.get(row, shared_string("domain")).to_int() == domain;
}

void moh_list(http_request& c, int32_t domain)
{
    table& m = tables::mohs;
    resultset rows;
    if (domain == 0) {
        rows = m.list_all();
    } else {
        rows = m.list(shared_string("domain"), shared_string(domain));
        rows.insert_all(m.list(shared_string("domain"), shared_string()));
    }
    shared_string out;
    json_members list(out);
    list.number("maxsize", ctrl_read_registry(setting_max_tcp_length).to_int());
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        shared_string item;
        json_members members(item);
        for (const char* column : moh_listed_columns)
            members.text(column, m.get(*it, shared_string(column)));
        members.close();
        const std::string name = std::to_string(*it);
        list.raw(name.c_str(), item);
    }
    list.close();
    moh_ok(c, out);
}

void moh_change(http_request& c, int32_t domain, const shared_string& body, const shared_string& query)
{
    table& m = tables::mohs;
    shared_string id;
    get_form_field(query, "id", id);
    const json_value request(body);
    int32_t row = 0;
    if (id.empty()) {
        row = m.create(false);
        if (domain != 0 && row > 0)
            m.set(row, shared_string("domain"), shared_string(domain), true, false);
    } else {
        row = id.to_int();
    }
    if (moh_in_scope(domain, row) && request.type == json_object) {
        for (const char* column : moh_listed_columns) {
            if (domain != 0 && shared_string(column).equals("domain"))
                continue;
            const auto member = request.object.find(shared_string(column));
            if (member != request.object.end() && member->second.type == json_string)
                m.set(row, shared_string(column), member->second.string, false, false);
        }
        m.write_row(row, true);
    }
    moh_ok(c, shared_string(row));
}

void moh_delete(http_request& c, int32_t domain, const shared_string& query)
{
    table& m = tables::mohs;
    shared_string id;
    get_form_field(query, "id", id);
    const int32_t row = id.to_int();
    if (!moh_in_scope(domain, row)) {
        moh_ok(c, shared_string("0"));
        return;
    }
    if (m.get(row, shared_string("type")).equals("file")) {
        const shared_string file = m.get(row, shared_string("file"));
        const shared_string name =
            file.field(1, '/').empty() ? shared_string::concat(shared_string("audio_moh/"), file) : file;
        const shared_string path = usable_audio_path(name);
        if (!path.empty() && !file.empty())
            remove_file(path);
    }
    m.remove(row);
    moh_ok(c, shared_string(row));
}

} // namespace

void rest_moh(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
              const shared_string& query)
{
    if (domain == 0 ? !is_system_admin(c) : !is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET"))
        moh_list(c, domain);
    else if (method.equals("POST"))
        moh_change(c, domain, body, query);
    else if (method.equals("DELETE"))
        moh_delete(c, domain, query);
    else
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
}

} // namespace pbx
