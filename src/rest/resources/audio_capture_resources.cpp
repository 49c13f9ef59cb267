#include "rest/resources/audio_capture_resources.h"

#include "core/files.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/file_paths.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

void aud_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, "Ok", "application/json", body);
}

// The catalogue as a JSON object keyed by row id, ascending; with domain
// above 0 only the domain's rows and the system-wide ones.
shared_string aud_list(int32_t domain)
{
    const table& files = tables::audiofiles;
    const shared_string own(domain);
    shared_string out("{");
    bool first = true;
    for (int32_t row = files.first(); row > 0; row = files.next(row)) {
        const shared_string owner = files.get(row, "domain");
        if (domain > 0 && !owner.empty() && !owner.equals(own))
            continue;
        shared_string entry;
        json_members(entry)
            .text("file", files.get(row, "name"))
            .text("type", files.get(row, "atype"))
            .text("description", files.get(row, "desc"))
            .text("domain", owner)
            .close();
        shared_string member;
        format_text(member, "%s%j:%s", 3, format_arg_text(first ? "" : ","), format_arg_string(shared_string(row)),
                    format_arg_string(entry));
        out.append(member);
        first = false;
    }
    out.append("}");
    return out;
}

// Writes the body's string members into the row: "type" and "string" always,
// "domain" only for the system resource (domain 0); a domain's row always
// gets its domain. The row file is written once, at the end.
void aud_fill(int32_t row, const shared_string& body, int32_t domain)
{
    table& files = tables::audiofiles;
    const json_value v(body);
    if (v.type == json_object) {
        static const char* const members[][2] = {{"type", "atype"}, {"string", "desc"}, {"domain", "domain"}};
        for (const auto& [member, column] : members) {
            if (domain > 0 && shared_string(member).equals("domain"))
                continue;
            const auto it = v.object.find(std::string_view(member));
            if (it != v.object.end() && it->second.type == json_string)
                files.set(row, column, it->second.string, false, false);
        }
    }
    if (domain > 0)
        files.set(row, "domain", shared_string(domain), false, false);
    files.write_row(row, true);
}

// Deletes the row and the file it names; a name the audio folders do not
// admit leaves the disk alone.
void aud_remove(int32_t row)
{
    table& files = tables::audiofiles;
    const shared_string path = usable_audio_path(files.get(row, "name"));
    if (!path.empty())
        remove_file(path);
    files.remove(row);
}

} // namespace

void rest_system_audio(http_request& c, const shared_string& method, const shared_string& body,
                       const shared_string& id)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    table& files = tables::audiofiles;
    const int32_t row = id.to_int();
    if (method.equals("GET")) {
        aud_answer(c, aud_list(0));
    } else if (method.equals("DELETE")) {
        if (row > 0 && files.exists(row)) {
            aud_remove(row);
            aud_answer(c, shared_string(row));
        } else {
            aud_answer(c, "0");
        }
    } else if (method.equals("POST")) {
        const int32_t made = files.create(false);
        aud_fill(made, body, 0);
        aud_answer(c, shared_string(made));
    } else if (method.equals("PUT")) {
        if (row > 0 && files.exists(row))
            aud_fill(row, body, 0);
        aud_answer(c, shared_string(row));
    } else {
        send_unsupported_call(c, "REST: Unsupported call for system admins");
    }
}

void rest_domain_audio(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                       const shared_string& id)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    table& files = tables::audiofiles;
    const int32_t row = id.to_int();
    const bool own = row > 0 && files.exists(row) && files.get(row, "domain").to_int() == domain &&
                     !files.get(row, "domain").empty();
    if (method.equals("GET")) {
        aud_answer(c, aud_list(domain));
    } else if (method.equals("DELETE")) {
        if (own) {
            aud_remove(row);
            aud_answer(c, shared_string(row));
        } else {
            aud_answer(c, "0");
        }
    } else if (method.equals("POST") || method.equals("PUT")) {
        const int32_t written = method.equals("PUT") && own ? row : files.create(false);
        aud_fill(written, body, domain);
        aud_answer(c, shared_string(written));
    } else {
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
    }
}

void rest_system_pcap(http_request& c, const shared_string& method, const shared_string& query)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        shared_string id;
        get_form_field(query, "id", id);
        const int32_t row = id.to_int();
        indexed_table& cdr = tables::cdr;
        const shared_string path = row > 0 && cdr.exists(row) ? cdr.get(row, shared_string("p")) : shared_string();
        const shared_string content = path.empty() ? shared_string() : load_file(path, true);
        if (!content.empty()) {
            c.send_file_content(content, "application/vnd.tcpdump.pcap", shared_string());
            return;
        }
    }
    send_unsupported_call(c, "REST: Unsupported call for admins");
}

} // namespace pbx
