#include "rest/resources/billing_config_resource.h"

#include "call/dialplan/rates.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/resultset.h"
#include "db/schema.h"
#include "db/table.h"
#include "links/billing/usage_billing.h"
#include "rest/access.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

constexpr const char* bcf_unsupported = "REST: Unsupported call for domain billing";

void bcf_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, "Ok", "application/json", body);
}

shared_string bcf_list()
{
    const table& configs = tables::billcfg;
    const resultset rows = configs.list_all();
    shared_string out("[");
    bool first = true;
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        shared_string entry;
        format_text(entry, "%s{\"id\":%d,\"name\":%j}", 3, format_arg_text(first ? "" : ","), format_arg_int(*it),
                    format_arg_string(configs.get(*it, "name")));
        out.append(entry);
        first = false;
    }
    out.append("]");
    return out;
}

// The domain that the name is an alias of; 0 for none. Unlike find_domain
// there is no fall-back to "localhost": a mistyped name must not reach the
// invoice of another domain.
int32_t bcf_domain_by_alias(const shared_string& name)
{
    const int32_t alias = tables::domain_alias.find("name", name.to_lower());
    const int32_t domain = alias > 0 ? tables::domain_alias.get(alias, "domain").to_int() : 0;
    return domain > 0 && tables::domains.exists(domain) ? domain : 0;
}

// Stores the body's string members; answers the row id, 0 when the id
// names no row that may exist.
int32_t bcf_store(const shared_string& id, const shared_string& body)
{
    table& configs = tables::billcfg;
    const int32_t row = id.empty() ? configs.create(false) : id.to_int();
    if (row <= 0)
        return 0;
    const json_value v(body);
    bool rates = false;
    if (v.type == json_object) {
        for (const char* column : {"name", "data", "rates"}) {
            const auto it = v.object.find(std::string_view(column));
            if (it == v.object.end() || it->second.type != json_string)
                continue;
            configs.set(row, column, it->second.string, false, false);
            rates = rates || shared_string(column).equals("rates");
        }
    }
    if (rates)
        load_rates(row, configs.get(row, "rates"));
    configs.write_row(row, true);
    return row;
}

} // namespace

void rest_system_billing(http_request& c, const shared_string& method, const shared_string& body,
                         const shared_string& query)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    table& configs = tables::billcfg;
    shared_string id, test;
    get_form_fields2(query, "id", id, "test", test);
    if (method.equals("GET")) {
        if (id.empty()) {
            bcf_answer(c, bcf_list());
            return;
        }
        const int32_t row = id.to_int();
        const bool exists = row > 0 && configs.exists(row);
        const auto column = [&](const char* name) { return exists ? configs.get(row, name) : shared_string(); };
        shared_string out;
        json_members(out).text("name", column("name")).text("data", column("data")).text("rates", column("rates")).close();
        bcf_answer(c, out);
    } else if (method.equals("POST") && test.empty()) {
        const int32_t row = bcf_store(id, body);
        if (row <= 0) {
            send_unsupported_call(c, bcf_unsupported);
            return;
        }
        bcf_answer(c, shared_string(row));
    } else if (method.equals("POST")) {
        const int32_t domain = bcf_domain_by_alias(test);
        if (domain <= 0) {
            send_unsupported_call(c, bcf_unsupported);
            return;
        }
        billing_regenerate(domain);
        bcf_answer(c, "true");
    } else if (method.equals("DELETE")) {
        const int32_t row = id.to_int();
        if (row > 0 && configs.exists(row)) {
            rate_table_erase(row);
            configs.remove(row);
        }
        bcf_answer(c, "true");
    } else {
        send_unsupported_call(c, bcf_unsupported);
    }
}

} // namespace pbx
