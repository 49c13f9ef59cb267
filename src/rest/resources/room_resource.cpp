#include "rest/resources/room_resource.h"

#include "accounts/account_accessors.h"
#include "accounts/account_deletion.h"
#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "accounts/bulk_actions.h"
#include "call/dialplan/decimal_amount.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/rest_common.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace pbx {

namespace {

shared_string room_failed(const char* reason)
{
    shared_string out;
    return format_text(out, "{\"status\":\"failed\",\"errors\":[{\"reason\":%j}]}", 1, format_arg_string(shared_string(reason)));
}

void room_error(shared_string& errors, const char* reason)
{
    if (!errors.empty())
        errors.append(",");
    shared_string entry;
    errors.append(format_text(entry, "{\"reason\":%j}", 1, format_arg_string(shared_string(reason))));
}

void room_dialplan(int32_t account, const web_session& session, const shared_string& value, shared_string& errors)
{
    const int32_t domain = account_domain(account);
    const int32_t plan = tables::dial_plan.find2("name", value, "domain", shared_string(domain));
    if (plan <= 0) {
        shared_string line;
        format_text(line, "Command checkin: Dial plan %s not found in domain %s", 2, format_arg_string(value),
                    format_arg_string(tables::domains.get(domain, "name")));
        log_global_text(log_category_soap, 4, "%s", line);
        room_error(errors, "Requested dial plan not found.");
        return;
    }
    add_audit_log(account, session, "Setting dialplan from ActionURL");
    tables::users.set(account, "dial_plan", shared_string(plan), true, true);
}

// The credit grows by the value, both brought to the larger number of
// digits after the point (2.25 and 10.5 give 12.75). A stored credit that
// cannot be read is left as it is, never replaced by the value alone, and
// so is one that the value would carry past what an amount holds; both are
// reported, and only a credit written is audited.
void room_credit(int32_t account, const web_session& session, const shared_string& value, shared_string& errors)
{
    const shared_string stored = tables::users.get(account, "credit");
    decimal_amount have, add;
    const char* problem = nullptr;
    if (!decimal_amount::parse(stored, have))
        problem = "Stored credit cannot be read.";
    else if (!decimal_amount::parse(value, add) || !decimal_amount_align(have, add) ||
             __builtin_add_overflow(have.mantissa, add.mantissa, &have.mantissa))
        problem = "Credit cannot be added.";
    if (problem) {
        shared_string line;
        format_text(line, "Command checkin: Credit %s not added to %s of %s", 3, format_arg_string(value),
                    format_arg_string(stored), format_arg_string(account_name(account)));
        log_global_text(log_category_soap, 4, "%s", line);
        room_error(errors, problem);
        return;
    }
    add_audit_log(account, session, "Add credit from ActionURL");
    tables::users.set(account, "credit", have.to_string(), true, true);
}

void room_set(int32_t account, const web_session& session, const shared_string& audit, const char* setting,
              const shared_string& value)
{
    add_audit_log(account, session, audit);
    set_account_setting(account, shared_string(setting), value);
}

} // namespace

void apply_actionurl_answer(int32_t account, const web_session& session, const json_value& answer,
                            shared_string& errors)
{
    for (const json_value& parameter : answer.get_array("parameters").array) {
        const shared_string name = parameter.get_string("name");
        const shared_string value = parameter.get_string("value");
        if (name.empty() || value.empty())
            continue;
        if (name.equals("name")) {
            add_audit_log(account, session, "Setting name from ActionURL");
            const string_vector fields = split(value, ',');
            set_account_setting(account, shared_string("display_name"), fields[0]);
            set_account_setting(account, shared_string("first_name"),
                                fields.size() > 1 ? fields[1] : shared_string());
        } else if (name.equals("email")) {
            room_set(account, session, "Setting email from ActionURL", "email_address", value);
        } else if (name.equals("dialplan")) {
            room_dialplan(account, session, value, errors);
        } else if (name.equals("credit")) {
            room_credit(account, session, value, errors);
        } else if (view_of(name).substr(0, 10) == "check-sync") {
            log_global_text(log_category_general, 1, "%s", shared_string("Anybody still set check-sync here?"));
        }
    }
}

void rest_domain_room(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                      const shared_string& room, const shared_string& command)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        c.send_rest_response(200, "Ok", "application/json", "{}");
        return;
    }
    if (!method.equals("POST") && !method.equals("PUT")) {
        send_unsupported_call(c, "REST: Unsupported call for domain admins", domain);
        return;
    }
    const json_value request(body);
    const int32_t account = find_account(domain, room);
    shared_string answer;
    shared_string errors;
    const web_session& session = c.get_session();
    if (account <= 0) {
        answer = room_failed("User not found.");
    } else if (!tables::users.get(account, "type").equals("extensions")) {
        answer = room_failed("User is not extension.");
    } else if (command.equals("checkin")) {
        apply_actionurl_answer(account, session, request, errors);
        resync_accounts(account);
    } else if (command.equals("checkout")) {
        reset_extension(account, session, true);
        apply_actionurl_answer(account, session, request, errors);
        resync_accounts(account);
    } else if (command.equals("setdnd")) {
        room_set(account, session, "Set DND to true", "dnd", "true");
    } else if (command.equals("cleardnd")) {
        room_set(account, session, "Set DND to false", "dnd", "false");
    } else if (command.equals("setwakeup")) {
        const auto time = request.object.find(std::string_view("wakeuptime"));
        if (request.type != json_object || time == request.object.end() || time->second.type != json_string) {
            answer = room_failed("Could not find wakeuptime.");
        } else {
            shared_string audit;
            room_set(account, session,
                     format_text(audit, "Set wakeup time to %s", 1, format_arg_string(time->second.string)), "wakeup",
                     time->second.string);
        }
    } else if (command.equals("clearwakeup")) {
        room_set(account, session, "Clear wakeup time", "wakeup", shared_string());
    } else {
        answer = room_failed("Command not found.");
    }
    if (answer.empty()) {
        if (errors.empty())
            answer = "{\"status\":\"ok\"}";
        else
            format_text(answer, "{\"status\":\"failed\",\"errors\":[%s]}", 1, format_arg_string(errors));
    }
    c.send_rest_response(200, "Ok", "application/json", answer);
}

} // namespace pbx
