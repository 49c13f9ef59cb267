// Ringing the agents chosen for a queued call, the agent's answer, the
// connection of agent and caller with its bookkeeping, failed agent legs
// and the group's caller-ID rule for calls it sends on.
#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "apps/acd/acd.h"
#include "apps/attendant/attendant.h"
#include "apps/common/ring_identity.h"
#include "apps/neighbours.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/charging.h"
#include "call/dialplan/failover.h"
#include "call/dialplan/outbound.h"
#include "call/hangup.h"
#include "call/incall_ctrl.h"
#include "call/leg_usage.h"
#include "call/recording.h"
#include "call/routing/call_variables.h"
#include "call/routing/dial.h"
#include "call/routing/ring.h"
#include "call/routing/screening.h"
#include "call/call_log.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/xml_element.h"
#include "db/schema.h"
#include "mail/smtp/send_email.h"
#include "mail/templates/template_expansion.h"
#include "presence/dialog_neighbours.h"
#include "presence/dialog_state.h"
#include "presence/live_contacts.h"
#include "web/forms/phone_number.h"

namespace pbx {

namespace {

shared_string acd_ring_column(int32_t row, const char* column)
{
    return row == 0 ? shared_string() : tables::acds.get(row, shared_string(column));
}

shared_string acd_ring_cobj(int32_t call, const char* column) { return tables::cobjs.get(call, shared_string(column)); }

// The display text of the dialled alias, else the group's `display`.
shared_string acd_ring_display(int32_t call, int32_t row)
{
    const int32_t alias = acd_ring_cobj(call, "il").to_int();
    const shared_string text = alias > 0 ? tables::user_alias.get(alias, shared_string("text")) : shared_string();
    return text.empty() ? acd_ring_column(row, "display") : text;
}

int32_t acd_ring_contact_count(const account_contacts& c)
{
    return c.registrations.size() + c.teams.size() + c.push_tokens.size();
}

// The text without CR and LF: a caller's display name must not start a
// header line of its own.
shared_string acd_ring_one_line(const shared_string& text)
{
    shared_string out;
    for (int i = 0; i < text.length(); ++i)
        if (text.data()[i] != '\r' && text.data()[i] != '\n')
            out.append(text.data()[i]);
    return out;
}

// The mail that tells the agent of the connected call (`ecf`, `ecc`).
void acd_ring_connect_mail(const acd& call, int32_t row, int32_t agent)
{
    if (!acd_ring_column(row, "ecf").equals("true"))
        return;
    const shared_string address = get_account_setting(agent, shared_string("email_address"));
    const shared_string content = acd_ring_column(row, "ecc");
    if (address.empty() || content.empty())
        return;
    const shared_string from = acd_ring_cobj(call.cobj, "from");
    const shared_string name = acd_ring_column(row, "display");
    template_variables variables;
    variables[shared_string("from")] = from;
    variables[shared_string("to")] = acd_ring_cobj(call.cobj, "to");
    variables[shared_string("cmc")] = acd_ring_cobj(call.cobj, "cmc");
    variables[shared_string("name")] = name;
    variables[shared_string("lang")] = accounts_neighbours.get_domain_web_language(call.domain);
    apps_neighbours.set_email_source(call.domain, variables);
    mail_header_list headers;
    const shared_string body =
        expand_template(content, call.domain, variables, shared_string("email_acd_connect.htm"), headers);
    shared_string subject;
    format_text(subject, "%s: %s", 2, format_arg_string(name), format_arg_string(from));
    shared_string content_type("text/plain");
    if (!xml_tag_content(shared_string("html"), body).empty()) {
        const shared_string title = xml_tag_content(shared_string("title"), body);
        if (!title.empty())
            subject = title;
        content_type = shared_string("text/html;charset=\"utf-8\"");
    }
    header_list_set(shared_string("Subject"), acd_ring_one_line(subject), headers, true);
    header_list_set(shared_string("Content-Type"), content_type, headers, true);
    header_list_set(shared_string("Content-Transfer-Encoding"), shared_string("base64"), headers, true);
    send_email_to_address(call.domain, address, base64_encode(body, 18), headers);
}

int32_t acd_ring_find_leg(const shared_string& call_id)
{
    return call_id.empty() ? 0 : tables::legs.find(shared_string("id"), call_id);
}

} // namespace

bool post_ok_for_leg(int32_t leg, const shared_string& list)
{
    post_dialog_state(leg, tables::legs.get(leg, shared_string("id")), list, false, true, false, shared_string(), 200,
                      shared_string("Ok"), false);
    return true;
}

int32_t acd::ring_agents(const resultset& agents)
{
    log(8, [&] {
        shared_string text;
        format_text(text, "Ringing %d agents", 1, format_arg_int(agents.size()));
        return text;
    });
    const int32_t row = acd_settings_row(account);
    const bool secure = tables::legs.get(leg, shared_string("sec")).equals("true");
    const shared_string melody = acd_ring_column(row, "melody");
    if (!melody.empty())
        tables::cobjs.set(cobj, shared_string("melody"), melody, false, false);
    const shared_string mode = acd_ring_column(row, "from_header");
    const bool no_cell_forking = acd_ring_column(row, "ncf").equals("true");
    const shared_string display = acd_ring_display(cobj, row);
    const shared_string clip = acd_ring_cobj(cobj, "clip");
    const bool keep_identity = !mode.empty() && !mode.equals("original") && !mode.equals("id");

    int32_t rung = 0;
    for (resultset::iterator it = agents.begin(); *it > 0; it.next()) {
        const int32_t agent = *it;
        const name_addr from = ring_display_name(domain, cobj, agent, display, mode);
        const name_addr to = apply_adrbook_name(domain, agent, name_addr::from_text(acd_ring_cobj(cobj, "to")));
        if (!extension_available(agent, true, false, true)) {
            log(8, [&] {
                shared_string text;
                format_text(text, "Agent %s can not have more calls", 1, format_arg_string(account_name(agent)));
                return text;
            });
            continue;
        }
        account_contacts contacts;
        get_account_contacts(contacts, agent);
        const bool in_hours = cell_phone_in_hours(agent);
        if (!in_hours) {
            log_call_line(domain, log_category_app, 8, "Extension %s is outside of working hours", account_name(agent));
            contacts.push_tokens = resultset();
            for (resultset::iterator app = contacts.app_registrations.begin(); *app > 0; app.next())
                contacts.registrations.erase(*app);
        }
        bool counted = false;
        const int32_t live = acd_ring_contact_count(contacts);
        if (live > 0) {
            counted = true;
            ring_extension(contacts, cobj, leg, from, to, shared_string(), agent, secure, keep_identity);
        }

        bool cell_wanted = false;
        if (no_cell_forking) {
            log(8, [] { return shared_string("Cell phone forking is turned off for this ACD"); });
        } else if (!cell_phone_allowed(agent, attendant_caller_number(cobj, domain))) {
            log(8, [] { return shared_string("Cell phone forking is turned off for this user"); });
        } else {
            const shared_string cell_acd = get_account_setting(agent, shared_string("cell_acd"));
            cell_wanted = cell_acd.equals("true") || (cell_acd.equals("unreg") && live == 0);
            if (cell_wanted && in_hours) {
                bool started = false;
                const resultset cells = tables::cells.list(shared_string("user"), shared_string(agent));
                for (resultset::iterator c = cells.begin(); *c > 0; c.next()) {
                    if (tables::cells.get(*c, shared_string("out")).equals("false"))
                        continue;
                    counted = true;
                    int32_t made = 0;
                    const int result = start_outbound_call(made, cobj, leg, account,
                                                           tables::cells.get(*c, shared_string("number")),
                                                           outbound_first_preference, true);
                    if (made > 0) {
                        tables::legs.set(made, shared_string("ext"), shared_string(agent), false, false);
                        tables::legs.write_row(made, true);
                        usage_count_extension_legs(agent);
                    }
                    started = started || result == 0 || result == 5;
                }
                if (started)
                    calculate_dialog_state(agent);
            }
        }
        if (!no_cell_forking && (!cell_wanted || !in_hours))
            log(8, [&] {
                shared_string text;
                format_text(text, "Do not include the cell phone for agent %s, regs %d", 2,
                            format_arg_string(account_name(agent)), format_arg_int(contacts.registrations.size()));
                return text;
            });
        account_contacts_release(contacts);
        if (counted)
            ++rung;
    }
    tables::cobjs.set(cobj, shared_string("clip"), clip, false, false);
    tables::cobjs.write_row(cobj, true);
    return rung;
}

bool acd::on_response(const shared_string& leg_call_id, bool confirmed)
{
    if (state.equals("connected")) {
        log(3, [] { return shared_string("Call already connected"); });
        return false;
    }
    acd_clear_statistics(domain);
    const int32_t agent_leg = acd_ring_find_leg(leg_call_id);
    if (agent_leg > 0 && !confirmed && tables::legs.get(agent_leg, shared_string("cell_leg")).equals("alerting")) {
        const int32_t agent = tables::legs.get(agent_leg, shared_string("ext")).to_int();
        if (agent > 0) {
            if (!get_account_setting(agent, shared_string("cell_conn")).empty()) {
                post_ok_for_leg(agent_leg, shared_string("$a/aa_connect_call.wav space50"));
                return false;
            }
            tables::legs.set(agent_leg, shared_string("cell_leg"), shared_string("connected"), false, false);
            tables::legs.write_row(agent_leg, true);
        }
    }
    clear_call_timers(cobj, false);

    if (state.equals("obs")) {
        set_state(shared_string("obc"));
        if (outbound_entry > 0 && tables::outbounds.exists(outbound_entry)) {
            tables::outbounds.set(outbound_entry, shared_string("time"), time_ms::now().to_text(), false);
            tables::outbounds.set(outbound_entry, shared_string("status"), shared_string("Ok"), false);
            tables::outbounds.write_row(outbound_entry);
        }
        connect_agent(agent_leg);
        return true;
    }

    const int32_t alias = acd_ring_cobj(cobj, "il").to_int();
    const shared_string wav = alias > 0 ? tables::user_alias.get(alias, shared_string("wav")) : shared_string();
    if (wav.empty()) {
        if (!acd_ring_column(acd_settings_row(account), "connect").equals("false"))
            call_variables(cobj, domain, account, tables::legs.get(agent_leg, shared_string("ext")).to_int());
        set_state(shared_string("connected"));
        connect_agent(agent_leg);
        return true;
    }
    disconnect_other_legs(cobj, agent_leg, 1487, shared_string("Call Completed Elsewhere"));
    post_ok_for_leg(agent_leg, wav);
    agent_prompt = true;
    return false;
}

void acd::connect_agent(int32_t agent_leg)
{
    const int32_t row = acd_settings_row(account);
    const shared_string contyp = acd_ring_column(row, "contyp");
    if (contyp.equals("pickup") || contyp.equals("ivr") || contyp.equals("always"))
        set_call_state(cobj, call_state_connected);
    if (outbound_entry > 0 && tables::outbounds.exists(outbound_entry)) {
        tables::outbounds.set(outbound_entry, shared_string("status"), shared_string("Ok"), false);
        tables::outbounds.write_row(outbound_entry);
    }
    slot_i3 = tables::legs.get(agent_leg, shared_string("ext"));
    const int32_t agent = slot_i3.is_number() ? slot_i3.to_int() : 0;
    if (agent > 0) {
        tables::cobjs.set(cobj, shared_string("ia"), slot_i3, false, false);
        tables::cobjs.write_row(cobj, true);
        acd_pending_callup_agents.erase(agent);
        log(8, [&] {
            shared_string text;
            format_text(text, "Connected agent %s", 1, format_arg_string(account_name(agent)));
            return text;
        });
        acd_update_usage(row, agent);
        acd_ring_connect_mail(*this, row, agent);
        acd_report(*this, "");
    }
    acd_serve_next(account, cobj);

    leg_event answered;
    answered.port = tables::legs.get(agent_leg, shared_string("id"));
    answered.code = 200;
    connect_answered_leg(cobj, leg, leg > 0 ? tables::legs.get(leg, shared_string("id")) : shared_string(), agent_leg,
                         answered);
    if (get_account_or_domain_flag(account, shared_string("rec"), domain, shared_string("rec_acd")))
        start_leg_recording(cobj, leg, account, shared_string("i"), acd_ring_cobj(cobj, "ia").to_int(), false);
    tables::cobjs.set(cobj, shared_string("is"), state, false, false);
    tables::cobjs.write_row(cobj, true);
    calculate_dialog_state(account);
}

void acd::change_caller_id()
{
    const int32_t row = acd_settings_row(account);
    if (!acd_ring_column(row, "change_callerid").equals("true"))
        return;
    const name_addr from =
        ring_display_name(domain, cobj, 0, acd_ring_display(cobj, row), acd_ring_column(row, "from_header"));
    tables::cobjs.set(cobj, shared_string("from"), from.to_string(), false, false);
    tables::cobjs.write_row(cobj, true);
}

void acd::on_leg_failed(int32_t code, const shared_string& leg_call_id, const shared_string& target)
{
    if (state.equals("obs")) {
        if (outbound_entry > 0 && tables::outbounds.exists(outbound_entry)) {
            tables::outbounds.set(outbound_entry, shared_string("time"), time_ms::now().to_text(), false);
            tables::outbounds.set(outbound_entry, shared_string("status"), shared_string("Error"), false);
            tables::outbounds.write_row(outbound_entry);
        }
        set_state(shared_string("obc"));
    }
    const int32_t failed = acd_ring_find_leg(leg_call_id);
    if (failed == 0)
        return;
    const int32_t trunk = tables::legs.get(failed, shared_string("trunk")).to_int();
    const shared_string number = tables::legs.get(failed, shared_string("number"));
    if (trunk > 0 && trunk_failover_check(trunk, code, number)) {
        int32_t made = 0;
        const bool cell = !tables::legs.get(failed, shared_string("cell_leg")).empty();
        start_outbound_call(made, cobj, leg, account, number, tables::legs.get(failed, shared_string("prio")).to_int(),
                            cell);
        if (made > 0) {
            tables::legs.set(made, shared_string("party"), tables::legs.get(failed, shared_string("party")), false,
                             false);
            const int32_t extension = tables::legs.get(failed, shared_string("ext")).to_int();
            if (extension > 0)
                tables::legs.set(made, shared_string("ext"), shared_string(extension), false, false);
            tables::legs.write_row(made, true);
            if (extension > 0) {
                usage_count_extension_legs(extension);
                calculate_dialog_state(extension);
            }
        }
        return;
    }
    if (code >= 300 && code <= 399 && !target.empty() &&
        acd_ring_column(acd_settings_row(account), "allow_redirect").equals("true")) {
        const shared_string destination = normalize_phone_number(domain, target);
        const int32_t call = cobj;
        cobj = 0;
        dial_number(account, get_dial_plan(account), call, destination);
        return;
    }
    agent_missed_call(failed, time_ms::now(), acd_ring_column(acd_settings_row(account), "missed_duration"));
}

// ---- entries for the call handling ----

void acd_response_of_call(int32_t call, const leg_event& event, bool internal)
{
    acd q(call, 0);
    q.on_response(event.port, internal);
}

void acd_leg_failed_of_call(int32_t call, int32_t code, const leg_event& event, const shared_string& contact)
{
    acd q(call, 0);
    q.on_leg_failed(code, event.port, contact);
}

void acd_connect_agent_of_call(int32_t call, int32_t leg)
{
    acd q(call, 0);
    q.connect_agent(leg);
}

} // namespace pbx
