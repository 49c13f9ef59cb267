#include "apps/ivr/ivr_node.h"

#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/number_forms.h"
#include "apps/neighbours.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/dialplan/failover.h"
#include "call/dialplan/outbound.h"
#include "call/hangup.h"
#include "call/incall_ctrl.h"
#include "call/leg_usage.h"
#include "call/recording.h"
#include "call/routing/dial.h"
#include "call/tracking_state.h"
#include "core/logging.h"
#include "core/regex.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/dialog_state.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

const shared_string busy_here("Busy Here");
const shared_string timer_name("ivrto");

template <class... Args>
void node_log(int32_t account, int level, const char* format, const Args&... args)
{
    log_call_line(account == 0 ? 0 : account_domain(account), log_category_app, level, format, args...);
}

// The number of a From or To value: the user part of its URI, the number of
// a "tel" URI.
shared_string node_number_of(const shared_string& address)
{
    return name_addr::from_text(address).uri().number();
}

// The first non-empty result of the blank-separated rules on the subject.
shared_string first_result(const shared_string& subject, const shared_string& rules)
{
    static const regex_replacement_map no_replacements;
    for (int i = 0;; ++i) {
        const shared_string rule = rules.field(i, ' ');
        if (rule.empty())
            return shared_string();
        shared_string result = regex_substitute(subject, rule, no_replacements);
        if (!result.empty())
            return result;
    }
}

bool is_key(const shared_string& event)
{
    const char c = event.at(0);
    return (c >= '0' && c <= '9') || c == '*' || c == '#';
}

} // namespace

shared_string ivr_node::setting(const char* column) const
{
    return settings_row == 0 ? shared_string() : tables::ivrnodes.get(settings_row, shared_string(column));
}

bool ivr_node::owns_call() const
{
    if (cobj == 0 || !tables::cobjs.exists(cobj))
        return false;
    return tables::cobjs.get(cobj, shared_string("type")).equals(call_type_ivrnode) &&
           tables::cobjs.get(cobj, shared_string("iu")).to_int() == account;
}

void ivr_node::start()
{
    set_call_object_state(cobj, shared_string());
    disconnect_other_legs(cobj, leg, 486, busy_here);
    clear_call_timers(cobj, false);

    const shared_string language = setting("language");
    if (!language.empty()) {
        node_log(account, 7, "IVR Node: Set language to %s", language);
        tables::cobjs.set(cobj, shared_string("lang"), language, true, false);
    }
    input = shared_string();

    const shared_string match_from = setting("match_from");
    if (!match_from.empty() &&
        initial_match(node_number_of(tables::cobjs.get(cobj, shared_string("from"))), match_from))
        return;
    const shared_string match_to = setting("match_to");
    if (!match_to.empty() && initial_match(node_number_of(tables::cobjs.get(cobj, shared_string("to"))), match_to))
        return;

    const int32_t domain = account == 0 ? 0 : account_domain(account);
    if (account != 0 && get_account_or_domain_flag(account, shared_string("rec"), domain, shared_string("rec_acd")))
        start_leg_recording(cobj, leg, account, shared_string("i"), 0, false);
    if (setting("csta").equals("true")) {
        node_log(account, 7, "IVR Node: CSTA mode");
        set_call_object_state(cobj, shared_string(tracking_ringing));
        set_call_state(cobj, call_state_alerting);
    } else {
        answer();
    }
    start_timeout();
}

void ivr_node::answer()
{
    set_call_object_state(cobj, shared_string(tracking_talking));
    set_call_state(cobj, call_state_connected);
    state = shared_string("announcement");
    prompt_list = setting("wavfile");
    play();
}

bool ivr_node::initial_match(const shared_string& subject, const shared_string& rules)
{
    const shared_string result = first_result(subject, rules);
    if (result.empty())
        return false;
    node_log(account, 7, "IVR Node: Go to %s because of initial match", result);
    if (!setting("soap_uri").empty()) {
        answer();
        run_actions(result, true);
    } else {
        run_actions(result, false);
    }
    return true;
}

bool ivr_node::play()
{
    shared_string entry;
    if (!prompt_list.empty()) {
        entry = prompt_list.field(0, ' ');
        const int at = prompt_list.find(entry);
        prompt_list = prompt_list.substr_from(at + entry.length()).trim_set(shared_string(" \t\r\n"));
    }
    const bool taken = !entry.empty();
    post_dialog_state(leg, call_id, entry, false, true, false, shared_string(), 200, shared_string("Ok"), false);
    return taken;
}

void ivr_node::start_timeout()
{
    const shared_string seconds = setting("timeout");
    if (!seconds.empty())
        set_call_timer(cobj, int64_t(seconds.to_int()) * 1000, timer_name, shared_string("T"));
}

void ivr_node::on_response() { answer(); }

void ivr_node::on_event(const shared_string& event)
{
    if (event.length() != 1) {
        node_log(account, 0, "IVR Node: Received unknown DTMF %s", event);
        return;
    }
    node_log(account, 6, "IVR Node: Received DTMF %s", event);
    tables::cobjs.set(cobj, shared_string("loop"), shared_string("0"), true, false);
    if (input.empty() && setting("mute").not_equals("false"))
        post_dialog_state(leg, call_id, shared_string(), false, false, false, shared_string(), 200,
                          shared_string("Ok"), false);
    input.append(event);

    const shared_string result = first_result(input, setting("match"));
    if (!result.empty()) {
        run_actions(result.equals("-") ? shared_string() : result, true);
        return;
    }
    if (!event.equals("E") && !event.equals("T"))
        start_timeout();
    if (is_key(event))
        apps_neighbours.csta_dtmf_detected_event(account, cobj, event);
}

// ---- the entries of the call handling ----

void ivr_node_start_call(int32_t call)
{
    ivr_node node(call);
    node.start();
}

void ivr_node_event(int32_t call, const shared_string& event)
{
    ivr_node node(call);
    node.on_event(event);
}

void ivr_node_response(int32_t call)
{
    ivr_node node(call);
    node.on_response();
}

bool ivr_node_play_next(int32_t call)
{
    ivr_node node(call);
    return node.play();
}

bool ivr_node_play_announcement(int32_t call, const shared_string& announcement)
{
    ivr_node node(call);
    node.prompt_list = announcement;
    return node.play();
}

void ivr_node_call_request(int32_t call, int32_t code, int32_t)
{
    ivr_node node(call);
    const int32_t failed = node.leg;
    if (failed == 0 || !tables::legs.exists(failed) || tables::legs.get(failed, shared_string("id")).not_equals(node.call_id))
        return;
    const int32_t trunk = tables::legs.get(failed, shared_string("trunk")).to_int();
    if (trunk == 0)
        return;
    const shared_string number = tables::legs.get(failed, shared_string("number"));
    if (!trunk_failover_check(trunk, code, number))
        return;
    const int32_t preference = tables::legs.get(failed, shared_string("prio")).to_int();
    const shared_string party = tables::legs.get(failed, shared_string("party"));
    const shared_string ext = tables::legs.get(failed, shared_string("ext"));
    const bool cell_leg = !tables::legs.get(failed, shared_string("cell_leg")).empty();
    int32_t next = 0;
    if (start_outbound_call(next, node.cobj, failed, node.account, number, preference, cell_leg) != outbound_started)
        return;
    const int32_t extension = ext.to_int();
    if (is_extension(extension)) {
        tables::legs.set(next, shared_string("ext"), ext, false, false);
        usage_count_extension_legs(extension);
        tables::legs.set(next, shared_string("party"), party, true, false);
        calculate_dialog_state(extension);
    } else {
        tables::legs.set(next, shared_string("party"), party, true, false);
    }
}

shared_string ivr_node_recording_name(int32_t account, const shared_string& field)
{
    if (!field.equals("wavfile"))
        return shared_string();
    shared_string name("recordings/ivr");
    name.append(shared_string(account));
    name.append(".wav");
    return name;
}

bool click_to_node(const shared_string& call_id, int32_t node, const shared_string& destination,
                   const shared_string& caller_number)
{
    const int32_t domain = account_domain(node);
    node_log(node, 7, "IVR node: Click to node %s", destination);
    const std::string_view dest = view_of(destination);
    if (dest.empty() || dest.find_first_of("\r\n<>") != std::string_view::npos) {
        node_log(node, 3, "IVR node: Refused destination %s", destination);
        return false;
    }

    const int32_t called = find_account(domain, destination);
    const shared_string to = called != 0 ? account_name_addr(called) : angle_address(domain, destination);
    shared_string from;
    if (caller_number.empty()) {
        from = account_name_addr(node);
    } else {
        name_addr value = name_addr::from_uri(sip_uri::from_parts(
            shared_string("sip"), to_global_number(domain, 0, caller_number), domain_name(domain)));
        value.set_display_name(account_display_name(node));
        from = value.text();
    }

    const int32_t call = tables::cobjs.create(false);
    tables::cobjs.set(call, shared_string("id"), call_id, false, false);
    tables::cobjs.set(call, shared_string("domain"), shared_string(domain), false, false);
    tables::cobjs.set(call, shared_string("lang"), domain_audio_language(domain), false, false);
    tables::cobjs.set(call, shared_string("ofrom"), from, false, false);
    tables::cobjs.set(call, shared_string("from"), from, false, false);
    tables::cobjs.set(call, shared_string("oto"), to, false, false);
    tables::cobjs.set(call, shared_string("to"), to, false, false);
    tables::cobjs.set(call, shared_string("dialplan"), shared_string(get_dial_plan(node)), true, false);
    set_call_owner(call, node, shared_string(call_type_ivrnode), 0);
    set_call_state(call, call_state_idle);

    int32_t leg = 0;
    const int result = start_outbound_call(leg, call, 0, node, destination, outbound_first_preference, false);
    if (result == outbound_dialled)
        return true; // handed to the dialling of a local account, which owns the call now
    if (result != outbound_started) {
        node_log(node, 7, "IVR node: Number not found %s", destination);
        hangup_call(call, 486, busy_here, false);
        return false;
    }
    set_call_object_state(call, shared_string(tracking_ringing));
    tables::cobjs.set(call, shared_string("leg"), shared_string(leg), true, false);
    tables::legs.set(leg, shared_string("ref"), shared_string(call), true, false);
    return true;
}

} // namespace pbx
