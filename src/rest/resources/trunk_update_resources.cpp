#include "rest/resources/trunk_update_resources.h"

#include "core/format_text.h"
#include "core/json_value.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/resources/neighbours.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

void tsw_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, "Ok", "application/json", body);
}

shared_string tsw_trunk_list()
{
    const table& trunks = tables::trunks;
    shared_string out("{");
    bool first = true;
    for (int32_t row = trunks.first(); row > 0; row = trunks.next(row)) {
        shared_string entry;
        json_members(entry)
            .text("name", trunks.get(row, "name"))
            .text("type", trunks.get(row, "type"))
            .number("domain", trunks.get(row, "domain").to_int())
            .boolean("disabled", trunks.get(row, "dis").to_lower().equals("true"))
            .boolean("global", trunks.get(row, "global").to_lower().equals("true"))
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

// The progress as this resource shows it: counts as numbers, the three
// flags as booleans whether the update process writes them as booleans or
// as 0 and 1.
shared_string tsw_progress()
{
    const json_value status(rest_resources_hooks.swupdate_status_json ? rest_resources_hooks.swupdate_status_json()
                                                                      : shared_string());
    const auto number = [&](const char* name) {
        const auto it = status.object.find(std::string_view(name));
        return it == status.object.end() || it->second.type != json_number ? int64_t(0) : int64_t(it->second.number);
    };
    const auto flag = [&](const char* name) {
        const auto it = status.object.find(std::string_view(name));
        if (it == status.object.end())
            return false;
        return it->second.type == json_boolean ? it->second.boolean != 0
                                               : it->second.type == json_number && it->second.number != 0;
    };
    shared_string out;
    json_members(out)
        .number("total", number("total"))
        .number("done", number("done"))
        .boolean("initiated", flag("initiated"))
        .boolean("finished", flag("finished"))
        .boolean("success", flag("success"))
        .close();
    return out;
}

} // namespace

void rest_system_trunks(http_request& c, const shared_string& method)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call for system admins");
        return;
    }
    tsw_answer(c, tsw_trunk_list());
}

void rest_system_swupdate(http_request& c, const shared_string& method, const shared_string& body)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        tsw_answer(c, tsw_progress());
    } else if (method.equals("POST") || method.equals("PUT")) {
        const shared_string url = json_value(body).get_string("url");
        if (rest_resources_hooks.swupdate_start)
            rest_resources_hooks.swupdate_start(url);
        tsw_answer(c, "true");
    } else {
        send_unsupported_call(c, "REST: Unsupported call for software update");
    }
}

} // namespace pbx
