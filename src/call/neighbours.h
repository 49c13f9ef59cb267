#pragma once
// Services that the call objects and legs take from subsystems built on top
// of them. Each has a documented default; the owner assigns its own at
// start-up and tests assign fakes.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// Name and value pairs of an action-URL request.
using action_url_fields = std::vector<std::pair<shared_string, shared_string>>;

struct call_object_services {
    // Registrations: recomputes the busy-lamp (dialog) state of an account
    // and notifies its subscribers and web clients when it changed.
    // Default: does nothing.
    void (*calculate_dialog_state)(int32_t account);
    // Web clients: pushes the domain's agent-group call list to the
    // domain's web clients and notification URL. Default: does nothing.
    void (*send_acd_user_state)(int32_t domain);
    // Scripting: emits a call event ("call-received", "call-hungup", ...)
    // to the scripts with the call object, the leg and the account.
    // Default: does nothing.
    void (*jsEmitCallEvent)(const char* event, int32_t call, int32_t leg, int32_t account);
    // Operations: resource_usage::set_max of the gauges "calls_global" and
    // "legs_global" at a performance-counter time, with the numbers of call
    // objects and legs. Default: does nothing.
    void (*set_call_gauges)(int64_t ticks, int32_t calls, int32_t legs);
    // Operations: usage_set_domain_calls, the calls and legs gauges of one
    // domain at a performance-counter time. Default: does nothing.
    void (*usage_set_domain_calls)(int64_t ticks, int32_t domain, int32_t calls, int32_t legs);

    // Control/server bus: bus message 63 for a leg (post_dialog_state): the
    // server half answers with the status code on the leg's call port and
    // plays the audio file; before it posts, the leg row takes the code,
    // the answer time and the leg state the code calls for. Default: does
    // nothing (no server half to tell).
    void (*post_dialog_state)(int32_t leg, const shared_string& port, const shared_string& audio_file, bool loop,
                              bool report_end, bool caching, const shared_string& mix_group, int32_t code,
                              const shared_string& reason, bool moderator);
    // Call detail records: writes the CDR of a finished call object and
    // removes the call object row (write_call_cdr). Default: does nothing,
    // so the row stays.
    void (*write_call_cdr)(int32_t call);
    // Call detail records: writes the per-leg records of a leg that is
    // being removed ("cdre", "cdrt", "cdri", "recs"; write_cdr). Default:
    // does nothing.
    void (*write_cdr)(int32_t call, int32_t leg);
    // Operations: count the legs of an extension, of a trunk, and store the
    // count in its gauge (usage_count_extension_legs,
    // usage_count_trunk_legs). Defaults: do nothing.
    void (*usage_count_extension_legs)(int32_t account);
    void (*usage_count_trunk_legs)(int32_t trunk);
    // Routing: reports a call's state change to the CRM links
    // (notify_call_state): domain, From, To, call type, serving account,
    // duration text, client matter code, end flag and state text.
    // Default: does nothing.
    void (*notify_call_state)(int32_t domain, const shared_string& from, const shared_string& to,
                              const shared_string& type, int32_t account, const shared_string& duration,
                              const shared_string& cmc, bool end, const shared_string& state);
    // Outside-system links: sends the request an action URL with its options
    // describes, carrying the fields (action_url_send). Default: does
    // nothing.
    void (*action_url_send)(int32_t domain, const shared_string& url, const action_url_fields& fields);
    // Provisioning: the time-zone name of an account, else of its domain
    // (get_account_timezone_in_domain). Default: the empty name (UTC).
    shared_string (*get_account_timezone_in_domain)(int32_t domain, int32_t account);
    // Call recording: gives the call a client matter code, writing it into
    // the call object and the names of its running recordings
    // (set_client_matter_code). Default: does nothing.
    void (*set_client_matter_code)(int32_t call, const shared_string& code);
    // Charging: the tick of a "tocrg" timer, charge_tick with no connect
    // charge and first false, on the leg with its call port reference and
    // the debit flag the timer carried. Default: does nothing (no tick is
    // charged and none is armed again).
    void (*charge_tick)(int32_t call, int32_t leg, const shared_string& port, bool debit);
};

extern call_object_services call_neighbours;

// The applications that own calls (by the call object's `type`): what the
// call timers hand them at expiry, and the agent-group queue step at the end
// of a tracked interaction. Each application builds its view of the call
// object from the row, runs the operation and writes back what changed.
// Defaults: do nothing (0 for acd_select_next_call), so a timer of an
// application not built yet is dropped after its log line.
struct call_application_services {
    // Auto attendant (attendant::on_timeout).
    void (*attendant_on_timeout)(int32_t call, const shared_string& name, const shared_string& argument);
    // Hunt group: the next stage of a hunt that is not connected
    // (hunt::next_stage).
    void (*hunt_next_stage)(int32_t call);
    // Paging (hoot::on_timeout).
    void (*hoot_on_timeout)(int32_t call, int32_t leg, const shared_string& name, const shared_string& argument);
    // Outbound trunk call (extcall::on_timeout).
    void (*extcall_on_timeout)(int32_t call, const shared_string& name, const shared_string& argument, int32_t leg);
    // Conference (conference::on_timeout).
    void (*conference_on_timeout)(int32_t call);
    // Agent group (acd::on_timeout).
    void (*acd_on_timeout)(int32_t call, const shared_string& name, const shared_string& argument);
    // Mailbox (mailbox::on_timeout).
    void (*mailbox_on_timeout)(int32_t call, const shared_string& name);
    // Calls the system places (caller::on_timeout).
    void (*caller_on_timeout)(int32_t call, int32_t leg);
    // IVR node: the event text of an "ivrto" timer (ivr_node::on_event).
    void (*ivr_node_on_event)(int32_t call, const shared_string& event);
    // Park orbit (orbit::on_timeout).
    void (*orbit_on_timeout)(int32_t call, const shared_string& name);
    // Agent group: the next waiting call of the group account, 0 when none
    // (acd_select_next_call); and moving a call to its next stage
    // (acd::next_stage).
    int32_t (*acd_select_next_call)(int32_t group, int32_t call);
    void (*acd_next_stage)(int32_t call);
};

extern call_application_services call_applications;

} // namespace pbx
