#include "rest/resources/domain_list_resource.h"

#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/domain_export.h"
#include "accounts/domain_import.h"
#include "accounts/domains.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/resultset.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

constexpr const char* dml_unsupported = "REST: Unsupported call for domain admins";

bool dml_accessible(http_request& c, int32_t domain)
{
    return tables::domains.get(domain, "visible").not_equals("false") || is_main_admin(c, false);
}

void dml_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, "Ok", "application/json", body);
}

void dml_list(http_request& c)
{
    const table& domains = tables::domains;
    shared_string out("{");
    bool first = true;
    for (int32_t domain = domains.first(); domain > 0; domain = domains.next(domain)) {
        if (!dml_accessible(c, domain))
            continue;
        string_vector aliases;
        const resultset rows = tables::domain_alias.list("domain", shared_string(domain));
        for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
            shared_string alias;
            aliases.push_back(format_text(alias, "%j", 1, format_arg_string(tables::domain_alias.get(*it, "name"))));
        }
        shared_string entry;
        json_members(entry)
            .text("name", domains.get(domain, "name"))
            .raw("alias", json_array_of(aliases))
            .text("country", domains.get(domain, "country_code"))
            .text("area", domains.get(domain, "area_code"))
            .close();
        shared_string member;
        format_text(member, "%s%j:%s", 3, format_arg_text(first ? "" : ","), format_arg_string(shared_string(domain)),
                    format_arg_string(entry));
        out.append(member);
        first = false;
    }
    out.append("}");
    dml_answer(c, out);
}

// The domain of a path name for the archive: the alias, else "localhost".
int32_t dml_archive_domain(http_request& c, const shared_string& name)
{
    const int32_t domain = find_domain(name);
    return domain > 0 && tables::domains.exists(domain) && dml_accessible(c, domain) ? domain : 0;
}

void dml_delete(http_request& c, const shared_string& names)
{
    for (const shared_string& name : split(names, ',')) {
        if (name.empty())
            continue;
        const int32_t alias = tables::domain_alias.find("name", name.to_lower());
        if (alias <= 0)
            continue;
        const int32_t domain = tables::domain_alias.get(alias, "domain").to_int();
        if (domain <= 0 || !tables::domains.exists(domain) || !dml_accessible(c, domain))
            continue;
        delete_domain(domain);
    }
    dml_answer(c, "true");
}

} // namespace

void rest_system_domains(http_request& c, const shared_string& method, const shared_string& body,
                         const shared_string& name)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET") && name.empty()) {
        dml_list(c);
    } else if (method.equals("GET")) {
        const int32_t domain = dml_archive_domain(c, name);
        if (domain <= 0) {
            send_unsupported_call(c, dml_unsupported);
            return;
        }
        std::vector<shared_string> pieces;
        export_domain_xml(domain, pieces);
        c.output_pieces.assign(pieces.begin(), pieces.end());
        shared_string file_name;
        c.send_download("application/x-tar", format_text(file_name, "%s.tar", 1, format_arg_string(name)));
    } else if (method.equals("PUT") && !name.empty()) {
        const int32_t domain = dml_archive_domain(c, name);
        if (domain <= 0) {
            send_unsupported_call(c, dml_unsupported);
            return;
        }
        import_domain_xml(domain, body);
        dml_answer(c, "true");
    } else if (method.equals("DELETE") && !name.empty()) {
        dml_delete(c, name);
    } else if (method.equals("POST")) {
        const json_value request(body);
        if (request.type != json_array) {
            send_refusal(c, 400, "Bad Request", "not_a_list",
                         shared_string("The body must be a JSON list of the new domain's names"));
            return;
        }
        string_vector names;
        for (const json_value& element : request.array)
            if (element.type == json_string)
                names.push_back(element.string);
        shared_string out;
        dml_answer(c, format_text(out, "%j", 1, format_arg_string(create_domain(names))));
    } else {
        send_unsupported_call(c, dml_unsupported);
    }
}

} // namespace pbx
