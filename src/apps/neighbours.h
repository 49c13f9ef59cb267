#pragma once
// Services that the call applications take from subsystems built after
// them. Each member has a documented default (in neighbours.cpp); the owner
// assigns its own function in its wire function at start-up, tests assign
// fakes.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/shared_string.h"
#include "mail/templates/template_expansion.h"

namespace pbx {

// Names and values handed to an action URL ("{name}" placeholders).
using app_variables = std::vector<std::pair<shared_string, shared_string>>;
// The answer of an action URL request: the caller's context text, the HTTP
// status and the body.
using action_url_reply = void (*)(const shared_string& context, int status, const shared_string& body);

// One event report of an agent-group call (the group's event URL).
struct acd_event_record {
    shared_string callid;
    shared_string from;
    shared_string to;
    shared_string state;
    shared_string extension; // the connected agent's name
    int32_t duration = 0;    // whole seconds since the call's entry
    shared_string agent;     // the agent the stored row names
    shared_string reason;
};

struct app_neighbours {
    // SOAP (soap_ivr_input_event): the whole SOAP request an IVR node sends
    // to its web callback, the envelope with "sns:IVRInput" and its
    // children CallID, Output, From, To and IpAdr, each XML-escaped.
    // Default: leaves out empty (the request goes out without a body).
    void (*soap_ivr_input_event)(shared_string& out, const shared_string& call_id, const shared_string& output,
                                 const shared_string& from, const shared_string& to, const shared_string& address);
    // SOAP (soap_acd_welcome_event): the whole SOAP request of an agent
    // group's event report: "sns:ACDWelcome" with Queue (the group's name)
    // and Element (CallID, From, To, Duration, State, then Extension, Agent
    // and Reason when not empty), every text XML-escaped, wrapped by
    // soap_wrap_envelope. Default: writes exactly that.
    void (*soap_acd_welcome_event)(shared_string& out, const shared_string& group_name,
                                   const acd_event_record& record);
    // SOAP (soap_wrap_envelope): the body inside "env:Envelope" (declaring
    // "env" and "sns") and "env:Body", followed by CR LF. Default: writes
    // exactly that.
    shared_string (*soap_wrap_envelope)(const shared_string& body);
    // CSTA (csta_dtmf_detected_event): the DtmfDetected event of the key to
    // the account's monitors. Default: nothing is sent.
    void (*csta_dtmf_detected_event)(int32_t account, int32_t call, const shared_string& key);
    // Action URLs (action_url_open): sends the request that the settings
    // (a JSON object) describe with the variables filled in; the reply
    // gets the context, the status and the body. Default: nothing is sent
    // and no reply comes.
    void (*action_url_open)(int32_t domain, const shared_string& settings, const app_variables& variables,
                            action_url_reply reply, const shared_string& context);
    // Service flags (week_hours_match): whether the numeric local date text
    // ("%d %s %s %s:%s:%s %d") is closed: on a day of the holiday list, or
    // at a time in none of the ranges of its weekday (ranges of Sunday,
    // Monday, ..., Saturday); invert turns the answer round. Default: false
    // (never closed; inverted: true).
    bool (*week_hours_match)(const shared_string& local_date, const shared_string& holidays,
                             const shared_string (&days)[7], bool invert);
    // Paging (announce_call): announces the incoming call over the paging
    // account of the name. Default: does nothing.
    void (*announce_call)(int32_t call, const shared_string& paging_account);
    // Mailbox e-mail (email_blacklist_drop, email_blacklist_drop_domain):
    // tells the extension, or the domain's address, that a call of the
    // black-listed number was dropped. Defaults: no mail.
    void (*email_blacklist_drop)(int32_t extension, const shared_string& number);
    void (*email_blacklist_drop_domain)(const shared_string& number, int32_t domain);
    // Mailbox e-mail (email_missed_call): the account's missed-call mail
    // for the call object. Default: no mail.
    void (*email_missed_call)(int32_t account, int32_t call);
    // Ring tones (ring_tone_of_type): the melody the ring-tone configuration
    // gives calls of the type ("external": outside callers, "intercom").
    // Default: empty (no melody).
    shared_string (*ring_tone_of_type)(const shared_string& type);
    // System-made calls (camp_call_start): the call-back of a camp-on
    // request, a call of kind "camp" for the camped-on account with the
    // Call-ID, From and To. An outside requester (dial) is dialled at the
    // target number with 30 s of ringing and the call ends with 486 when
    // dialling fails; for an extension the camp call starts with the
    // requester's name as target. Default: no call is made.
    void (*camp_call_start)(int32_t account, const shared_string& call_id, const shared_string& from,
                            const shared_string& to, const shared_string& target, bool dial);
    // Provisioning (pnp_mwi_notify_match): whether the user agent matches one
    // of the domain's "mwi-notify" patterns, so that a registration that
    // never subscribed still gets the message-summary NOTIFY. Default: false.
    bool (*pnp_mwi_notify_match)(int32_t domain, const shared_string& user_agent);
    // Push notifications (push_voicemail): tells the app of the push token
    // of a new voicemail with the text, from the sender's name-addr.
    // Default: no push.
    void (*push_voicemail)(int32_t domain, const shared_string& token, const shared_string& text,
                           const shared_string& sender);
    // System-made calls (caller_start_mwi): a call of kind "mwi" from the
    // account (From) to the number (To, a URI at the domain) with the
    // Call-ID, hung up after the seconds; it announces the account's new
    // voicemail. Default: no call is made.
    void (*caller_start_mwi)(int32_t account, const shared_string& from, const shared_string& to,
                             const shared_string& call_id, const shared_string& number, int32_t hangup_seconds);
    // Mail templates (set_email_source): adds the sender variables of the
    // domain ("email_source", "domain") to a template mail's variables.
    // Default: adds nothing. Owner: the mail templates.
    void (*set_email_source)(int32_t domain, template_variables& variables);
    // System-made calls (caller_create with caller::start_wakeup,
    // start_callback, start_ccb or start_jc): the scheduled call of the kind
    // ("wakeup", "callback", "cell_callback", "conf_join") for the account,
    // from the first name-addr to the second, with the Call-ID; number and
    // extra as the scheduled entry holds them (extra: the call-back's value,
    // or the schedule row of a conference dial-out). Default: no call is
    // made. Owner: the calls the system places.
    void (*caller_start_scheduled)(const shared_string& kind, int32_t account, const shared_string& first,
                                   const shared_string& second, const shared_string& call_id,
                                   const shared_string& number, const shared_string& extra);
};

extern app_neighbours apps_neighbours;

} // namespace pbx
