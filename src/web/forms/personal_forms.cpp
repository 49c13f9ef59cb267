#include "web/forms/personal_forms.h"

#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_list.h"
#include "accounts/account_settings.h"
#include "accounts/domains.h"
#include "accounts/neighbours.h"
#include "accounts/number_forms.h"
#include "bus/trunk_msgs.h"
#include "core/dial_pattern.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "presence/reg_control.h"
#include "web/forms/form_dispatch.h"
#include "web/forms/list_selection.h"
#include "web/forms/neighbours.h"
#include "web/forms/session_files.h"
#include "web/forms/web_hangup_uploads.h"
#include "web/http_request.h"
#include "web/server_log.h"
#include "web/text_encoding.h"
#include "web/web_session.h"

namespace pbx {

namespace {

shared_string pf_field(const http_request& request, const char* name)
{
    return form_value(request.vars, name);
}

// A row id from a form field: 0 for anything that is not a positive number.
int32_t pf_row(const http_request& request, const char* name)
{
    const int32_t id = pf_field(request, name).to_int();
    return id > 0 ? id : 0;
}

// The request's account is one of the request's domain.
bool pf_account_in_domain(const http_request& request)
{
    return request.account != 0 && account_domain(request.account) == request.domain && request.domain != 0;
}

void pf_log(int category, int domain, int level, const shared_string& text)
{
    if (server_log_on(category, domain, level))
        server_log(category, domain, level, text);
}

// The account is the moderator of the scheduled conference.
bool pf_moderates(int32_t account, int32_t schedule)
{
    return account != 0 && schedule != 0 && tables::schedules.exists(schedule) &&
           tables::schedules.get(schedule, shared_string("moderator")).to_int() == account;
}

void pf_not_moderator(int32_t account)
{
    pf_log(log_category_app, account_domain(account), 2,
           shared_string("Cannot delete conference because ID does not match moderator ID"));
}

// The account has a leg in the call object.
bool pf_leg_of_account(int32_t call, int32_t account)
{
    if (account == 0)
        return false;
    static const shared_string ref("ref"), ext("ext");
    for (int32_t leg : tables::legs.list(ref, shared_string(call)))
        if (tables::legs.get(leg, ext).to_int() == account)
            return true;
    return false;
}

} // namespace

// ---- conferences ----

void addconf_action(http_request& request)
{
    if (!web_forms.conference_create)
        return;
    static const char* const fields[] = {"room",    "date",     "start",    "end",     "name",         "emails",
                                         "numbers", "record",   "mod_enter", "mod_exit", "initiate_call"};
    std::vector<shared_string> values;
    values.push_back(shared_string(request.account));
    for (const char* f : fields)
        values.push_back(pf_field(request, f));
    web_forms.conference_create(values);
}

void delete_conf_action(http_request& request)
{
    if (request.account == 0)
        return;
    const int32_t schedule = pf_row(request, "delete_conf");
    if (!pf_moderates(request.account, schedule)) {
        pf_not_moderator(request.account);
        return;
    }
    if (accounts_neighbours.schedule_remove)
        accounts_neighbours.schedule_remove(schedule);
}

bool sched_conf_action(http_request& request)
{
    if (request.account == 0)
        return false;
    const int32_t schedule = pf_row(request, "sched_conf");
    if (!pf_moderates(request.account, schedule)) {
        pf_not_moderator(request.account);
        return false;
    }
    if (!web_forms.conference_invitation_ics)
        return false;
    request.send_file_content(web_forms.conference_invitation_ics(schedule),
                              shared_string("text/calendar;charset=\"utf-8\""), shared_string());
    return true;
}

bool load_conf_action(http_request& request)
{
    const int32_t schedule = pf_row(request, "load_conf");
    if (!pf_moderates(request.account, schedule) || !web_forms.conference_recording_name)
        return false;
    const shared_string file =
        web_forms.conference_recording_name(tables::schedules.get(schedule, shared_string("mpin")));
    return !file.empty() && send_disk_file(request, file, shared_string("audio/wav"));
}

// ---- instant messages ----

int32_t send_im_to_extensions(int32_t from_account, int32_t domain, const shared_string& destinations,
                              const shared_string& message)
{
    const string_vector patterns = split_words(destinations, ' ');
    if (patterns.empty())
        return 0;
    static const shared_string type_column("type"), extensions("extensions");
    int32_t sent = 0;
    for (int32_t extension : find_users(shared_string("domain"), shared_string(domain))) {
        if (extension == from_account || !tables::users.get(extension, type_column).equals(extensions))
            continue;
        const shared_string name = account_name(extension);
        for (const shared_string& pattern : patterns) {
            if (!dial_pattern_match(name, pattern))
                continue;
            // What counts is the registrations the message went to: an
            // extension without one got nothing.
            if (accounts_neighbours.send_instant_message)
                sent += accounts_neighbours.send_instant_message(from_account, extension, message,
                                                                 shared_string("text/plain"), shared_string());
            break;
        }
    }
    return sent;
}

void sendim_action(http_request& request)
{
    const int32_t sent = send_im_to_extensions(request.account, request.domain, pf_field(request, "im_dest"),
                                               pf_field(request, "im_msg"));
    request.get_session().set("im_delivered", shared_string(sent));
}

// ---- registrations, welcome e-mail, re-reads ----

void clearreg_action(http_request& request)
{
    if (pf_account_in_domain(request))
        remove_registrations_of_account(request.account);
}

void welcome_action(http_request& request)
{
    if (!pf_account_in_domain(request) || !web_forms.email_welcome)
        return;
    shared_string base;
    format_text(base, "%s://%s", 2, format_arg_text(request.tls ? "https" : "http"), format_arg_string(request.host));
    web_forms.email_welcome(request.account, base);
}

// Only a registration of the session's own account, or one of a domain the
// session administers, is asked to re-read its configuration.
void checksync_action(http_request& request)
{
    const int32_t registration = pf_row(request, "checksync");
    if (!pf_account_in_domain(request) || registration == 0 || !tables::registrations.exists(registration))
        return;
    table& regs = tables::registrations;
    const bool own = regs.get(registration, shared_string("tuser")).to_int() == request.account ||
                     regs.get(registration, shared_string("fuser")).to_int() == request.account;
    if (!own && !request.get_session().is_domain_admin(regs.get(registration, shared_string("domain")).to_int()))
        return;
    const shared_string event = accounts_neighbours.jsCheckSync
                                    ? accounts_neighbours.jsCheckSync(regs.get(registration, shared_string("user_agent")),
                                                                      false)
                                    : shared_string();
    if (accounts_neighbours.notify_registration)
        accounts_neighbours.notify_registration(request.domain, registration, event, shared_string(),
                                                shared_string());
}

void trunkreg_action(http_request& request)
{
    const int32_t trunk = pf_row(request, "trunkreg");
    if (trunk == 0 || !tables::trunks.exists(trunk) || !may_edit_trunks(request) ||
        tables::trunks.get(trunk, shared_string("domain")).to_int() != request.domain)
        return;
    shared_string text;
    pf_log(log_category_webserver, request.domain, 2,
           format_text(text, "Web interface triggered reregistration of trunk %d", 1, format_arg_int(trunk)));
    post_reregister_trunk(shared_string(trunk));
}

void send_cdr_action(http_request& request)
{
    if (request.domain == 0 || !web_forms.send_cdr_report)
        return;
    const shared_string address = tables::domains.get(request.domain, shared_string("email_cdr"));
    if (address.empty())
        return;
    web_forms.send_cdr_report(request.domain, address, 1, tables::domains.get(request.domain, shared_string("cdr_as_att")));
}

// ---- dial plans ----

void adddialplan_action(http_request& request)
{
    add_dial_plan(request.get_session(), pf_field(request, "name"));
}

void dialplandel_action(http_request& request)
{
    const int32_t plan = pf_row(request, "dialplandel");
    if (plan != 0 && tables::dial_plan.exists(plan) &&
        tables::dial_plan.get(plan, shared_string("domain")).to_int() == request.domain)
        delete_dial_plan(plan);
}

void dialentrydel_action(http_request& request)
{
    const int32_t entry = pf_row(request, "dialentrydel");
    if (entry == 0 || !tables::dial_plan_entry.exists(entry))
        return;
    const int32_t plan = tables::dial_plan_entry.get(entry, shared_string("id")).to_int();
    if (plan > 0 && tables::dial_plan.exists(plan) &&
        tables::dial_plan.get(plan, shared_string("domain")).to_int() == request.domain) {
        delete_dial_plan_entry(entry);
        return;
    }
    pf_log(log_category_webserver, request.domain, 5, shared_string("Wrong domain: Trying to delete the dialplan entry"));
}

// ---- agent groups, messages, calls, recordings ----

void sq_action(http_request& request)
{
    if (!request.has_session() || !is_extension(request.account))
        return;
    const shared_string wanted = pf_field(request, "sq");
    for (const shared_string& group : split_words(get_account_setting(request.account, shared_string("showacd")), ' ')) {
        if (!group.equals(wanted))
            continue;
        const int32_t queue = find_account(account_domain(request.account), wanted);
        if (queue > 0)
            request.get_session().set("queue", shared_string(queue));
        return;
    }
}

void msgdel_action(http_request& request)
{
    const int32_t message = pf_row(request, "msgdel");
    if (request.account == 0 || message == 0 || !tables::messages.exists(message) ||
        tables::messages.get(message, shared_string("user")).to_int() != request.account)
        return;
    if (accounts_neighbours.message_delete)
        accounts_neighbours.message_delete(message);
    if (accounts_neighbours.mwi_update)
        accounts_neighbours.mwi_update(request.account);
}

// A system administrator ends any call; in the call's own domain its
// administrators end any call of it, and a user a call with a leg of the
// user's account.
void delete_call_action(http_request& request)
{
    const int32_t call = pf_row(request, "delete_call");
    if (call == 0)
        return;
    const web_session& session = request.get_session();
    bool allowed = request.session_is_system_admin();
    if (!allowed && tables::cobjs.exists(call) &&
        tables::cobjs.get(call, shared_string("domain")).to_int() == request.domain && request.domain != 0)
        allowed = session.is_domain_admin(request.domain) || pf_leg_of_account(call, request.account);
    if (!allowed)
        return;
    shared_string text;
    pf_log(log_category_webserver, request.domain, 5,
           format_text(text, "Request to delete call from %s (%s)", 2, format_arg_string(session.get("login_name")),
                       format_arg_string(session.get("ip"))));
    hang_up_call_from_web(call);
}

void delete_recording_action(http_request& request)
{
    const web_session& session = request.get_session();
    shared_string text;
    pf_log(log_category_webserver, account_domain(request.account), 7,
           format_text(text, "%s@%s: initiated delete recordings for %s from the web interface", 3,
                       format_arg_text(web_session_type_name(session.type)), format_arg_string(session.get("ip")),
                       format_arg_string(account_address(request.account))));
    form_delete_recordings(request.vars, shared_string(request.domain), request.account,
                           session.is_domain_admin(request.domain));
}

// ---- outbound numbers and locations ----

// Only into an agent group of the session's domain.
void addob_action(http_request& request)
{
    if (!request.session_is_system_admin() && ctrl_read_registry(setting_ac_dom_admin).equals("false"))
        return;
    const shared_string user = pf_field(request, "user");
    const int32_t group = user.to_int();
    if (group <= 0 || !is_acd(group) || account_domain(group) != request.domain)
        return;
    indexed_table& outbounds = tables::outbounds;
    static const shared_string user_column("user"), number_column("number");
    const shared_string group_text(group);
    for (const shared_string& typed : split_words(pf_field(request, "number"), ' ')) {
        const shared_string number = to_global_number_for_domain(request.domain, typed);
        if (outbounds.find2(user_column, group_text, number_column, number) != 0) {
            shared_string text;
            pf_log(log_category_webserver, request.domain, 6,
                   format_text(text, "The number %s already exists under outbound table for %s", 2,
                               format_arg_string(number), format_arg_string(account_name_addr(group))));
            continue;
        }
        const int32_t row = outbounds.create(true);
        if (row == 0)
            return;
        outbounds.set(row, number_column, number, true);
        outbounds.set(row, user_column, group_text, true);
    }
}

bool assign_account_location(int32_t account, int32_t domain, const shared_string& location)
{
    if (account == 0) {
        pf_log(log_category_webserver, domain, 3, shared_string("locations: A user id must be set in the session"));
        return false;
    }
    const int32_t id = location.to_int();
    if (location.empty() || id == 0)
        return false;
    if (id < 0 || !tables::locations.exists(id) ||
        tables::locations.get(id, shared_string("domain")).to_int() != account_domain(account)) {
        shared_string text;
        pf_log(log_category_webserver, domain, 3,
               format_text(text, "locations: Location %s is not one of the account's domain", 1,
                           format_arg_string(location)));
        return false;
    }
    tables::users.set(account, shared_string("location"), shared_string(id), true, true);
    if (accounts_neighbours.jsLocationChange)
        accounts_neighbours.jsLocationChange(domain, shared_string("assign"), account);
    return true;
}

void setloc_action(http_request& request)
{
    const shared_string location = pf_field(request, "location");
    if (assign_account_location(request.account, request.domain, location))
        request.get_session().set("location", shared_string(location.to_int()));
}

void wire_personal_forms()
{
    web_forms.addconf = addconf_action;
    web_forms.delete_conf = delete_conf_action;
    web_forms.sched_conf = sched_conf_action;
    web_forms.load_conf = load_conf_action;
    web_forms.sendim = sendim_action;
    web_forms.clearreg = clearreg_action;
    web_forms.welcome = welcome_action;
    web_forms.checksync = checksync_action;
    web_forms.trunkreg = trunkreg_action;
    web_forms.send_cdr = send_cdr_action;
    web_forms.adddialplan = adddialplan_action;
    web_forms.dialplandel = dialplandel_action;
    web_forms.dialentrydel = dialentrydel_action;
    web_forms.sq = sq_action;
    web_forms.msgdel = msgdel_action;
    web_forms.delete_call = delete_call_action;
    web_forms.delete_recording = delete_recording_action;
    web_forms.addob = addob_action;
    web_forms.setloc = setloc_action;
}

} // namespace pbx
