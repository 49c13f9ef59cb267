#include "rest/records/demo_import.h"

#include <initializer_list>
#include <string_view>

#include "core/json_value.h"
#include "core/time_ms.h"
#include "db/indexed_table.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "rest/access.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

using demo_columns = std::initializer_list<const char*>;

const demo_columns demo_call_columns = {"f", "t", "w", "r", "t0", "t1", "t2", "calledback"};
const demo_columns demo_ext_columns = {"i",  "f",  "t", "o",  "u",   "r",    "idle", "s", "sd", "c",
                                       "e",  "p",  "vq", "ct", "rd", "dl", "cmc",  "dtmf", "y", "xc"};
const demo_columns demo_ivr_columns = {"y", "u", "e", "f", "t", "l", "s", "di", "dr", "dt", "dh", "dl", "r", "ic"};
const demo_columns demo_trunk_columns = {"f", "t", "o", "r",  "l",   "i",    "u", "s", "c",  "e",
                                         "k", "p", "vq", "cmc", "dtmf", "y", "x", "tc", "mos"};
const demo_columns demo_rec_columns = {"t", "f", "a", "e", "s"};

// The member's text when the object holds it as a string.
const json_value* demo_string(const json_value& object, const char* name)
{
    if (object.type != json_object)
        return nullptr;
    const auto it = object.object.find(std::string_view(name));
    return it != object.object.end() && it->second.type == json_string ? &it->second : nullptr;
}

void demo_rows(indexed_table& rows, const json_value& body, const char* member, const demo_columns& columns,
               const char* call_column, const shared_string& call_id, const shared_string& domain)
{
    const auto list = body.object.find(std::string_view(member));
    if (list == body.object.end() || list->second.type != json_array)
        return;
    for (const json_value& element : list->second.array) {
        const int32_t row = rows.create(false);
        if (row <= 0)
            return;
        rows.set(row, shared_string("d"), domain, false);
        for (const char* column : columns)
            if (const json_value* value = demo_string(element, column))
                rows.set(row, shared_string(column), value->string, false);
        rows.set(row, shared_string(call_column), call_id, false);
        rows.write_row(row);
    }
}

} // namespace

void rest_domain_demo(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                      const shared_string& element)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    const json_value call(body);
    const json_value* call_id = demo_string(call, "i");
    if (!method.equals("POST") || !element.equals("cdr") || !call_id) {
        send_unsupported_call(c, "REST: Unsupported call");
        return;
    }
    const shared_string id = call_id->string;
    const shared_string domain_text(domain);
    indexed_table& cdr = tables::cdr;
    const int32_t row = cdr.create(false);
    if (row > 0) {
        cdr.set(row, shared_string("d"), domain_text, false);
        for (const char* column : demo_call_columns)
            if (const json_value* value = demo_string(call, column))
                cdr.set(row, shared_string(column), value->string, false);
        if (const json_value* start = demo_string(call, "t0")) {
            const int64_t seconds = time_ms::parse(start->string).seconds();
            const shared_string zone =
                db_neighbours.get_domain_timezone ? db_neighbours.get_domain_timezone(domain) : shared_string();
            if (db_neighbours.format_yyyymmdd)
                cdr.set(row, shared_string("y"), db_neighbours.format_yyyymmdd(seconds, zone), false);
        }
        cdr.set(row, shared_string("i"), id, false);
        cdr.write_row(row);
    }
    demo_rows(tables::cdre, call, "ext", demo_ext_columns, "cid", id, domain_text);
    demo_rows(tables::cdri, call, "ivr", demo_ivr_columns, "cid", id, domain_text);
    demo_rows(tables::cdrt, call, "trunk", demo_trunk_columns, "cid", id, domain_text);
    demo_rows(tables::recs, call, "recs", demo_rec_columns, "c", id, domain_text);
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), shared_string("true"));
}

} // namespace pbx
