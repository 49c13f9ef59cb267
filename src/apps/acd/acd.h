#pragma once
// Agent groups (accounts of type "acds", settings in table "acds"): the
// services of the per-call object (class acd, apps/common/call_app.h) that
// every other agent-group operation uses, and the agents' side of a group:
// membership and logged-in state, availability for a waiting call, the
// choice of the agents to ring, and login and logout.
//
// Agent lists are the blank-separated texts of the columns `all_agents` and
// `pool1` ... `pool5`: a word names an extension of the group's domain, "*"
// stands for every extension of the domain, and any other word is a dial
// pattern matched against the extensions' primary names.
//
// Nothing is cached: every question reads the tables again, so a change by
// an administrator or a login counts from the next question on.
//
// Control half, under ctrl_run_mutex; nothing here takes a lock.
#include <cstdint>
#include <map>

#include "apps/common/call_app.h"
#include "call/leg_event.h"
#include "core/resultset.h"
#include "core/shared_string.h"
#include "core/string_lists.h"
#include "core/domain_log.h"
#include "core/time_ms.h"

namespace pbx {

struct acd_event_record; // apps/neighbours.h

// ---- the per-call object's services ----

// The four music settings of an agent-group call (acd::set_music).
enum class acd_music {
    queue,              // in the queue: volume * 65536 / 100, step +4
    under_entry,        // under the entry announcements: step -128
    under_announcement, // under a periodic announcement: step -4
    off,                // none: target 0, step -512
};

// The target gain of the music under announcements: volume * 8192 / 100
// with an empty `muting`, else muting * volume * 65536 / 10000 (`muting` is
// a percentage of the music volume); every division truncates.
int32_t acd_music_under_gain(int32_t volume, const shared_string& muting);
// The target gain of the queue music: volume * 65536 / 100.
int32_t acd_music_queue_gain(int32_t volume);

// Appends "<seconds>:<time>" to the group's `lastwait`, which keeps the four
// newest entries (oldest first).
void acd_store_last_wait(int32_t group, int32_t seconds, time_ms time);
// The average wait of the entries of `lastwait` less than two hours older
// than the reference, rounded to whole minutes; 0 when none is that recent.
int32_t acd_last_wait(int32_t group, time_ms reference);

// The group's row in "acds" (users `id`); 0 when the account has none.
int32_t acd_settings_row(int32_t group);

// The operations on a call object row, for the call handling: each builds
// the agent-group object of the call, runs one method and writes back.
void acd_set_state_of_call(int32_t call, const shared_string& state);
// The music the held party of an agent-group call hears: the group's own,
// else the domain's.
void acd_hold_music_of_call(int32_t call, int32_t domain, shared_string& source, shared_string& seek,
                            int32_t& volume, int32_t& moh_row);

// ---- membership and logged-in state ----

// The extensions the agent list names in the domain.
resultset acd_parse_agents(int32_t domain, const shared_string& list);
// The members of the group: the primary agents and every pool whose
// condition word is set, whether the condition holds now or not.
resultset acd_all_agents(int32_t domain, int32_t group);
// Whether the extension is a member of the group (as acd_all_agents).
bool acd_is_agent(int32_t extension, int32_t group);
// Whether the pool condition ("flag", "wait", "ringing", "calls") holds for
// the call (0: none; then "wait" and "ringing" hold) at the time given.
bool acd_pool_condition(int32_t domain, int32_t group, int32_t call, const shared_string& condition,
                        const shared_string& parameter);
bool acd_pool_condition_at(int32_t domain, int32_t group, int32_t call, const shared_string& condition,
                           const shared_string& parameter, time_ms now);
// Whether the extension is logged in to the group: a member whose
// `loggedout` does not name the group. For an account that is no group,
// whether it is logged in to any group of its domain.
bool acd_agent_logged_in(int32_t extension, int32_t account);
bool acd_agent_logged_in_any(int32_t extension);
// The extensions of the domain logged in to at least one of its groups:
// acd_agent_logged_in_any of every extension, in one pass over the groups.
resultset acd_logged_in_agents(int32_t domain);
// The groups of the extension's domain that it is logged in to.
resultset acd_agent_acds(int32_t extension);
// Whether the account may manage the group (0: none) by its `acd_manager`.
bool acd_is_manager(int32_t account, int32_t group);

// ---- availability ----

// Whether the agent may be offered the call (0: none) now; the first rule
// that rejects it logs its reason (APP, level 8) with the agent's word.
// wrap_up_seconds: the group's `recover_time`. group_row: the group's row
// in "acds".
bool acd_agent_available(int32_t call, int32_t group_row, const shared_string& word, int32_t extension,
                         int32_t wrap_up_seconds);
// The same at the counter reading now_ticks (ticks_now()).
bool acd_agent_available_at(int32_t call, int32_t group_row, const shared_string& word, int32_t extension,
                            int32_t wrap_up_seconds, int64_t now_ticks);
// The logged-in agents that may be offered the call now: the primary
// agents and the pools whose condition holds, each word expanded as in
// acd_parse_agents.
resultset acd_available_agents(int32_t call, int32_t group, int32_t domain);
// The display texts of the callers of the group's queued calls ("init",
// "waiting", "next"); empty when none is queued.
string_set acd_has_waiting_calls(int32_t group);
// Whether the group has a queued call.
bool acd_has_queued_call(int32_t group);

// ---- selection ----

// The number of agents rung at once: the number before the first "/" of
// `speed_limit`, at least 1.
int32_t acd_speed_limit(const shared_string& text);
// Of the candidates, at most speed_limit chosen by the group's `algorithm`
// ("idle", "list", else random).
resultset acd_order_agents(const acd& call, int32_t group_row, const resultset& candidates);
// Moves the agent to the end of the group's `usage`.
void acd_update_usage(int32_t group_row, int32_t agent);

// ---- login and logout ----

// True when the agent is logged in to the group afterwards.
bool acd_agent_login(int32_t agent, int32_t group);
// True when the request was carried out (a member that was logged out
// already counts as carried out).
bool acd_agent_logout(int32_t agent, int32_t group);
// Into every group of the agent's domain it is a member of and not logged
// in to; out of every group it is logged in to. True when every group
// asked took the login (let it go): a limit of groups or a group's minimum
// staffing makes it false.
bool acd_agent_login_all(int32_t agent);
bool acd_agent_logout_all(int32_t agent);
// Appends a "login" row (and with `login_cdr_record` "true" a CDR record)
// and removes the agent's rows older than the domain's `login_keep`.
void acd_log_login_event(int32_t agent, int32_t group, const shared_string& reason, bool logged_in);
void acd_log_login_event_at(int32_t agent, int32_t group, const shared_string& reason, bool logged_in,
                            time_ms now);
// Logs every logged-in member of the group out; their names joined by
// blanks (empty when none was).
shared_string acd_logout_group(int32_t group);

// ---- entry, queue, stages, ringing and the next call ----

// The announcement of `wavfile<suffix>` (suffix 0 ... 9) of the group row;
// empty when the column is empty or when `flag<suffix>` names a service
// flag of the domain that is on.
shared_string acd_flag_announcement(int32_t domain, int32_t group_row, int32_t suffix);
// The call's event for the group's event URL (state and reason).
void acd_report(const acd& call, const char* reason);
// The destination of the first pair of `flag` and `night` whose condition
// holds; empty when none. With stage_only only "#l" and "#r" are tested.
// Logs the condition's line.
shared_string acd_condition_destination(const acd& call, int32_t group_row, bool stage_only);
// Runs the stage of the group's next call (acd_select_next_call passing
// over the call given), when there is one.
void acd_serve_next(int32_t group, int32_t pass_over);
// The accounts' names in ascending id order, joined with ", ".
shared_string acd_agent_names(const resultset& agents);
// The queued call to offer to agents next (its "cobjs" row), passing over
// the call given; 0 for none.
int32_t acd_select_next_call(int32_t group, int32_t pass_over);
// The CSTA agent-state word of the agent ("dnd", "not registered",
// "agentWorkingAfterCall", "agentBusy", "agentReady"), and of the agent
// named in the domain for the group ("agentNull" for a name that is no
// member of it).
shared_string agent_csta_state_of(int32_t agent, int32_t wrap_up_seconds);
shared_string agent_csta_state_of_at(int32_t agent, int32_t wrap_up_seconds, int64_t now_ticks);
shared_string acd_agent_csta_state(int32_t domain, int32_t group, const shared_string& name);
// Answers one leg of the call (when not answered yet) and plays the list
// once, reporting the end of playing. Always true.
bool post_ok_for_leg(int32_t leg, const shared_string& list);

// The entries for the call handling: each builds the call's object, runs
// one method and writes back.
void acd_start_of_call(int32_t call);
void acd_timeout_of_call(int32_t call, const shared_string& name, const shared_string& argument);
void acd_audio_end_of_call(int32_t call);
void acd_next_stage_of_call(int32_t call);
void acd_response_of_call(int32_t call, const leg_event& event, bool internal);
void acd_leg_failed_of_call(int32_t call, int32_t code, const leg_event& event, const shared_string& contact);
void acd_connect_agent_of_call(int32_t call, int32_t leg);
void acd_change_caller_id_of_call(int32_t call);

// ---- keys, the end of legs and event reports ----

// The entries for the call handling: the caller's keys (leg: the leg that
// sent them), the keys of another leg of the call (by its Call-ID) and the
// end of a leg (main_leg: the call's primary leg).
void acd_dtmf_of_call(int32_t call, const shared_string& digits, int32_t leg);
void acd_menu_dtmf_of_call(int32_t call, const shared_string& leg_call_id, const shared_string& digits);
void acd_hangup_of_call(int32_t call, int32_t leg, int32_t main_leg);
// The answer of a key action's request and of an event report: only logs
// "ACD: Received http code %d" (WEBCLIENT, level 8).
void acd_web_reply(const shared_string& context, const shared_string& address, const shared_string& upload_file,
                   int status, const shared_string& body, const header_list& headers);

// The event record of the call (its "cobjs" row) for the group's event URL:
// state is the given text, else the call's `is`; the reason stays empty.
void acd_event_fields(acd_event_record& record, int32_t call, const shared_string& state);
// Posts the call's event to the group's event URL (`soap_welcome`): the
// scheme "json" or "jsons" sends JSON over http or https, "soap" or "soaps"
// SOAP, any other URL gets SOAP as it stands. Nothing for an empty URL;
// the answer is only logged and nothing is retried.
void acd_report_event(int32_t group, int32_t call, const shared_string& state, const shared_string& reason);

// ---- owned by other parts of the agent groups ----

// ---- outbound call lists (acd_outbound.cpp) ----

// The periodic check of every agent group (every 15 s): call-backs whose
// turn has come, then the system's list calls ("callup" "true": as many as
// keep `cumw` calls queued while `cuma` agents are available), or one
// available agent rung for the agents' list (`code_ob` and the group's
// name, by click-to-dial), who is then not rung again while marked in
// acd_pending_callup_agents.
void acd_check_calls();
// The next pending list entry of the group (no status, no call-back
// position) whose last attempt lies `cugap` seconds back; 0 for none.
int32_t acd_outbound_next_entry(int32_t group);
int32_t acd_outbound_next_entry_at(int32_t group, time_ms now);
// Dials the group's call-back entries whose place in the queue has been
// passed (or every one while no call has left the queue).
void acd_outbound_dial(int32_t group);
// The latest entry time among the group's calls past the queue; zero when
// there is none.
time_ms acd_latest_dequeued_entry(int32_t group);
// Runs acd::outbound_call on the agent-group object of the call (the
// agent's own call; restart: from the list's first entry).
void acd_outbound_call_of_call(int32_t call, int32_t group, int32_t agent, bool restart);

// Empties the domain's entry of the statistics cache (acd_stats.h).
void acd_clear_statistics(int32_t domain);
// The agents awaiting a call of an outbound call list (agent -> when it was
// marked); an agent connected to a call loses its mark.
extern std::map<int32_t, time_ms> acd_pending_callup_agents;

template <class Build>
void acd::log(int level, Build&& build) const
{
    log_global_and_domain(domain, log_category_app, level, [&] { return log_line(build()); });
}

} // namespace pbx
