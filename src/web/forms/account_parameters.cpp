/*
 * Stores static registrations and decides, column by column, whether a value from the account page
 * is written here, dropped, or left to the caller. A registration passes the domain, account and
 * usage checks into one new row, after which the gauges are recounted from the table. Column
 * changes go through change_account_parameter, whose helpers compare, audit and write; its result
 * tells the caller who finishes the job, not whether the value was accepted. Column names come
 * from a shared cache without a lock of its own, so the code relies on ctrl_run_mutex.
 */
#include "web/forms/account_parameters.h"

#include <map>
#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/account_creation.h"
#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "call/dialplan/rule_sets.h"
#include "core/format_text.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/reg_control.h"
#include "web/forms/form_dispatch.h"
#include "web/http_request.h"
#include "web/server_log.h"
#include "web/web_session.h"

namespace pbx {

namespace {

const shared_string& acparm_name(const char* text)
{
    // The keys are views of the caller's characters, not copies, so the text must outlive the map,
    // as a string literal does. A std::map never moves its nodes, which keeps returned references
    // valid while later names are added.
    static std::map<std::string_view, shared_string> made;
    auto it = made.find(text);
    if (it == made.end())
        it = made.emplace(text, shared_string(text)).first;
    return it->second;
}

// The registration gauges of the system, the domain and the account after
// a change of "registrations".
void acparm_refresh_gauges(int32_t domain, int32_t account)
{
    const table& regs = tables::registrations;
    const shared_string& event = acparm_name("event");
    const shared_string empty;
    const int64_t now = ticks_now();
    usage_set_global_gauge("registrations_global", regs.count(event, empty), now);
    usage_set_global_gauge("subscriptions_global", regs.size(), now);
    const shared_string d(domain);
    usage_set_domain_registrations(now, domain, regs.count(acparm_name("domain"), d),
                                   regs.count2(acparm_name("domain"), d, event, empty));
    const shared_string a(account);
    usage_set_user_registrations(now, account, regs.count(acparm_name("fuser"), a),
                                 regs.count2(acparm_name("fuser"), a, event, empty));
}

void acparm_log_refusal(int32_t domain, const shared_string& line)
{
    webserver_log(domain, 1, line);
}

// Whether the text is a whole number (an optional sign and digits).
bool acparm_whole_number(const shared_string& text)
{
    int k = 0;
    if (k < text.length() && (text.at(k) == '-' || text.at(k) == '+'))
        ++k;
    // Reached with nothing after the optional sign: both "" and "+" are no number, while "-5" goes
    // on to the digit loop.
    if (k == text.length())
        return false;
    for (; k < text.length(); ++k)
        if (text.at(k) < '0' || text.at(k) > '9')
            return false;
    return true;
}

bool acparm_max_regs_allowed(const web_session& session, int32_t account, const shared_string& value)
{
    const int32_t wanted = value.to_int();
    const int32_t system_limit = ctrl_read_registry(setting_max_regs).to_int();
    switch (session.type) {
    case session_builtin_admin:
    case session_system_admin:
        return true;
    case session_domain_admin:
        return system_limit >= wanted;
    case session_user: {
        const shared_string own = tables::domains.get(account_domain(account), acparm_name("max_regs"));
        // A domain's own limit counts only when it is a whole number; "" falls back to the system
        // limit, but "0" does not. With a domain limit of "5", a user may ask for 5 and is refused
        // 6.
        const int32_t limit = acparm_whole_number(own) ? own.to_int() : system_limit;
        return limit >= wanted;
    }
    default:
        return false;
    }
}

// The audited write of an extension column; row is the row compared.
void acparm_set_extension_column(web_session& session, int32_t account, int32_t row, const shared_string& column,
                                 const shared_string& value)
{
    // Only the audit line depends on a difference; set_account_setting below runs even for an
    // equal value.
    if (!tables::extensions.get(row, column).equals(value)) {
        static const shared_string mask("**********");
        // has_column comes first so that is_encrypted is asked only about columns the table has.
        // Without the mask the audit line would show the value of an encrypted column in clear.
        const bool secret = tables::extensions.has_column(column) && tables::extensions.is_encrypted(column);
        shared_string line;
        format_text(line, "Change parameter %s to \"%s\"", 2, format_arg_string(column),
                    format_arg_string(secret ? mask : value));
        add_audit_log(account, session, line);
    }
    set_account_setting(account, column, value);
}

void acparm_set_epid(int32_t account, const shared_string& value)
{
    const shared_string& epid = acparm_name("epid");
    if (value.equals("*")) {
        tables::users.set(account, epid, generate_epid(), true, true);
        return;
    }
    // Sending back the id the account already holds is accepted, since the holder found is the
    // account itself. An id held by another account is dropped with no message.
    const int32_t holder = tables::users.find(epid, value);
    if (holder == 0 || holder == account)
        tables::users.set(account, epid, value, true, true);
}

} // namespace

void add_registration_form(web_session& session, const shared_string& contact, const shared_string& event)
{
    const int32_t domain = session.get("domain").to_int();
    if (!tables::domains.exists(domain)) {
        shared_string line;
        acparm_log_refusal(domain, format_text(line, "Add Registration: Domain %d does not exist", 1,
                                               format_arg_int(domain)));
        return;
    }
    const int32_t account = session.get("id").to_int();
    if (tables::users.get(account, acparm_name("domain")).to_int() != domain || !tables::users.exists(account)) {
        shared_string line;
        acparm_log_refusal(domain, format_text(line, "Add Registration: User %d is not in domain %d", 2,
                                               format_arg_int(account), format_arg_int(domain)));
        return;
    }
    const shared_string use = get_account_setting(account, acparm_name("euse"));
    if (use.equals("noreg") || use.equals("mailbox") || use.equals("app"))
        return;

    table& regs = tables::registrations;
    const shared_string name = account_name(account);
    const shared_string id(account);
    const int32_t row = regs.create(false);
    regs.set(row, acparm_name("domain"), shared_string(domain), false, false);
    regs.set(row, acparm_name("from"), name, false, false);
    regs.set(row, acparm_name("to"), name, false, false);
    regs.set(row, acparm_name("fuser"), id, false, false);
    regs.set(row, acparm_name("tuser"), id, false, false);
    regs.set(row, acparm_name("contact"), contact, false, false);
    // An empty event is what makes the gauges count the row as a registration; "dialog" adds it
    // only to the plain row counts.
    regs.set(row, acparm_name("event"), event.to_lower(), false, false);
    regs.write_row(row, true);
    acparm_refresh_gauges(domain, account);
}

void add_registration_action(http_request& request)
{
    const shared_string contact = form_value(request.vars, "contact");
    if (contact.empty())
        return;
    const shared_string scheme = contact.field(0, ':').to_lower();
    const bool web = contact.find(":") >= 0 && (scheme.equals("http") || scheme.equals("https"));
    add_registration_form(request.get_session(), contact, shared_string(web ? "dialog" : ""));
}

bool change_account_parameter(web_session& session, const shared_string& table, int32_t account, int32_t row,
                              const shared_string& column, const shared_string& value)
{
    if (table.equals("extensions")) {
        if (column.equals("max_regs")) {
            if (!acparm_max_regs_allowed(session, account, value))
                return true;
            acparm_set_extension_column(session, account, row, column, value);
            return true;
        }
        // The comparison for the audit uses the row the account itself names in "users", not the
        // row from the form.
        const int32_t own_row = tables::users.get(account, acparm_name("id")).to_int();
        acparm_set_extension_column(session, account, own_row, column, value);
        return true;
    }
    if (!table.equals("users"))
        return false;
    if (column.equals("epid")) {
        acparm_set_epid(account, value);
        return true;
    }
    if (column.equals("ani")) {
        // In this branch false hands the write to the caller and true drops the value. A domain
        // administrator is stopped only by the exact text "false"; an empty setting lets the
        // caller write.
        if (session.type == session_builtin_admin || session.type == session_system_admin)
            return false;
        if (session.type == session_domain_admin)
            return ctrl_read_registry(setting_ani_dom_admin).equals("false");
        return true;
    }
    return false;
}

} // namespace pbx
