#pragma once
// The form actions that act for the session's account or inside the
// session's domain: scheduled conferences, instant messages to colleagues,
// the account's registrations and welcome e-mail, a phone's configuration
// re-read, trunk re-registration, the CDR report mail, dial plans, calls,
// recordings, agent-group outbound numbers, the agent group an agent
// watches and the account's location. Each answers nothing and refuses
// silently (log lines aside) unless said otherwise; the dispatcher serves
// the page afterwards. Main thread, under "ctrl_run_mutex".
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// Sends the message to every enabled extension of the domain (ascending
// id, the sender left out) whose name matches one of the blank-separated
// dial patterns, at most once each; gives the number sent.
int32_t send_im_to_extensions(int32_t from_account, int32_t domain, const shared_string& destinations,
                              const shared_string& message);

// Links the account to the location (a "locations" row id as text): only a
// location of the account's own domain; 0 or an empty text change nothing.
// True when the account's "location" was set (and the scripts told).
bool assign_account_location(int32_t account, int32_t domain, const shared_string& location);

// The actions of the dispatcher's words.
void addconf_action(http_request& request);
void delete_conf_action(http_request& request);
bool sched_conf_action(http_request& request);
bool load_conf_action(http_request& request);
void sendim_action(http_request& request);
void clearreg_action(http_request& request);
void welcome_action(http_request& request);
void checksync_action(http_request& request);
void trunkreg_action(http_request& request);
void send_cdr_action(http_request& request);
void adddialplan_action(http_request& request);
void dialplandel_action(http_request& request);
void dialentrydel_action(http_request& request);
void sq_action(http_request& request);
void msgdel_action(http_request& request);
void delete_call_action(http_request& request);
void delete_recording_action(http_request& request);
void addob_action(http_request& request);
void setloc_action(http_request& request);

// Assigns the actions above to their words in web_forms.
void wire_personal_forms();

} // namespace pbx
