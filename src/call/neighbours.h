#pragma once
// Services that the call objects and legs take from subsystems built on top
// of them. Each has a documented default; the owner assigns its own at
// start-up and tests assign fakes.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

struct leg_event;
struct call_request;

// Name and value pairs of an action-URL request.
using action_url_fields = std::vector<std::pair<shared_string, shared_string>>;
// Names and values to put into a template.
using variable_list = std::vector<std::pair<shared_string, shared_string>>;

// The flag of hoot_request for a file the requester chose.
constexpr int32_t hoot_requester_file = 2;

struct call_object_services {
    // Scripting: emits a call event ("call-received", "call-hungup", ...)
    // to the scripts with the call object, the leg and the account.
    // Default: does nothing.
    void (*jsEmitCallEvent)(const char* event, int32_t call, int32_t leg, int32_t account);

    // Call detail records: writes the per-leg records of a leg that is
    // being removed ("cdre", "cdrt", "cdri", "recs"; write_cdr). Default:
    // does nothing.
    void (*write_cdr)(int32_t call, int32_t leg);
    // Outside-system links: sends the request an action URL with its options
    // describes, carrying the fields (action_url_send). The fields carry
    // texts that callers control (display names, user parts): the sender
    // encodes them for the URL or the body it builds. Default: does
    // nothing.
    void (*action_url_send)(int32_t domain, const shared_string& url, const action_url_fields& fields);
    // Provisioning: the time-zone name of an account, else of its domain
    // (get_account_timezone_in_domain). Default: the empty name (UTC).
    shared_string (*get_account_timezone_in_domain)(int32_t domain, int32_t account);

    // Paging (hoot_play_queued): starts the next queued page of a paging
    // group account that has no active call. Default: does nothing.
    void (*hoot_play_queued)(int32_t account, int32_t flag);
    // Paging (hoot_request): the paging group account plays the file to
    // its members (domain, the group's name as destination, flags: bit 0
    // urgent, bit 1 the requester chose the file, which must then be one it
    // may hear); true when the page was queued. Default: nothing is played
    // (false).
    bool (*hoot_request)(int32_t account, int32_t domain, const shared_string& destination,
                         const shared_string& file, int32_t flags);
    // Scripting (jsEmitCdr): the script event "cdr" with the domain and the
    // row of "cdr". Default: does nothing.
    void (*jsEmitCdr)(int32_t domain, int32_t cdr_row);


    // Auto attendants and hunt groups (ringing_code_for_leg): the
    // provisional code, 180 or 183, that ringing sends back to the leg (by
    // its trunk's or the system's setting). Default: 183 for a leg without
    // an extension, else 180.
    int32_t (*ringing_code_for_leg)(int32_t leg);
    // Auto attendants (adrbook_find_number): the "adrbook" row whose
    // "number", "mobile" or "fax" equals the number, the account's own
    // entries first (account 0: none), then the domain's; 0 when none.
    // Default: that lookup on the table, column by column.
    int32_t (*adrbook_find_number)(int32_t domain, int32_t account, const shared_string& number);
    // Auto attendants (attendant_release): detaches an auto attendant from
    // the call object. Default: clears the call object's "is", "if" and
    // "i1" to "i7" (the attendant's own dialog state is the attendant's).
    void (*attendant_release)(int32_t call, int32_t leg);
    // Pickup (directed_pickup): the leg of the call of the named extension
    // that the account picks up, joined with the given leg; 0 when the
    // pickup is not allowed or finds nothing. Default: 0.
    int32_t (*directed_pickup)(int32_t account, int32_t leg, const shared_string& extension, int32_t flag);
    // Scripting (jsTrunkNumber): when the trunk has a script ("code"), runs
    // its number function on the user parts of the request URI, To, From,
    // P-Asserted-Identity, P-Preferred-Identity and Remote-Party-ID and sets
    // did (called number) and ani (caller number) from its result.
    // Default: no script; did and ani stay as they are.
    void (*jsTrunkNumber)(int32_t trunk, const shared_string& request_user, const shared_string& to_user,
                          const shared_string& from_user, const shared_string& pai_user,
                          const shared_string& ppi_user, const shared_string& rpi_user, shared_string& did,
                          shared_string& ani);
    // Scripting (jsLookup): starts the caller-lookup script for the request
    // with the provider name, the called URI text and the From and To
    // display names and numbers; true when the script took the job. Its
    // answer rebuilds the request from the kept bus message, applies the
    // names and numbers it returned and calls route_call with its score and
    // melody. While the script has the job the kept message waits for that
    // answer; what happens when the script never answers belongs to the
    // scripting subsystem. Default: false (no script), so the call is
    // routed at once.
    bool (*jsLookup)(int32_t domain, const call_request& request, const shared_string& provider,
                     const shared_string& called_uri, const shared_string& from_display,
                     const shared_string& from_number, const shared_string& to_display,
                     const shared_string& to_number);


    // Park (park_call_in_orbit): parks the other leg of the call in the
    // extension's park orbit; leg is the leg that asked. Default: does
    // nothing.
    void (*park_call_in_orbit)(int32_t call, int32_t other, int32_t leg, int32_t extension, bool flag);
    // Feature codes (star_code_from_call): moves the leg to a new call
    // object and runs the domain's star code for its extension there.
    // Default: does nothing.
    void (*star_code_from_call)(int32_t domain, int32_t call, int32_t leg);
    // Feature codes (star_code::process): the star-code object of a call
    // owned as "starcode" processes the code (prompts, setting changes, the
    // answer to the caller); flag 1 for the cell-phone menu that a trunk
    // call from an extension's own cell phone gets. Default: does nothing
    // (the caller hears nothing more until the feature codes are built).
    void (*star_code_process)(int32_t call, const shared_string& code, int32_t flag);
    // CTI (csta_stop_event): reports the end of the call's play request, if
    // any. Default: does nothing.
    void (*csta_stop_event)(int32_t call);
    // Messaging (send_chat_message): stores and delivers a chat message from
    // the account to the destination number. Default: does nothing.
    void (*send_chat_message)(int32_t domain, int32_t account, const shared_string& destination,
                              const shared_string& content_type, const shared_string& body);
    // E-mail templates (substitute_variables): the text with every "{name}"
    // replaced by the value of that name in the list. Default: the text
    // unchanged.
    shared_string (*substitute_variables)(const shared_string& text, const variable_list& variables);
    // Park (find_parked_call): the call object parked in the named orbit of
    // the account's domain; with an empty orbit, the first call parked in
    // the account's orbits (its "orbits", else the domain's). 0 when none.
    // Default: 0.
    int32_t (*find_parked_call)(int32_t account, const shared_string& orbit);
    // Pickup (undirected_pickup): the ringing leg of the account's pickup
    // group that it may pick up, joined with the given leg; 0 when none.
    // Default: 0.
    int32_t (*undirected_pickup)(int32_t account, int32_t leg);
    // Auto attendants (attendant::call_extension,
    // attendant::call_extension_direct): an attendant object on the call
    // connects the caller to the extension of that number as an intercom
    // call, or calls that extension's cell phone for the caller. Defaults:
    // do nothing.
    void (*attendant_call_extension)(int32_t call, const shared_string& number);
    void (*attendant_call_extension_direct)(int32_t call, const shared_string& number);
    // Web administration (dict_get): the dictionary text of the entry of
    // the file for the language; empty when there is none. Default: empty,
    // so the phone dial plans are listed under their own names.
    shared_string (*dict_get)(const shared_string& file, const shared_string& entry, const shared_string& language);
    // Auto attendants (say_characters): the prompt list that spells the
    // text one character at a time, in the language's folder ("$a" for the
    // empty language). Default: "$a/bi_<digit>.wav" per digit and
    // "$a/bi_pound.wav", "bi_star", "bi_plus", "bi_minus", "bi_dot" for
    // "#", "*", "+", "-", "."; other characters are skipped.
    shared_string (*say_characters)(const shared_string& text, const shared_string& language);
    // Auto attendants (say_decimal): the prompt list that speaks a decimal
    // amount: the number before the point, the point and the number after
    // it. Default: "$a/bi_<integer part>.wav", and for a fraction
    // "$a/bi_dot.wav" and "$a/bi_<fraction part>.wav" (one file per part).
    shared_string (*say_decimal)(const shared_string& amount, const shared_string& language);
    // Auto attendants (find_cell_phone_owner): the extension of the domain
    // whose cell phone has this global number; 0 when none. Default: the
    // first "cells" row with that number whose owner is of the domain.
    int32_t (*find_cell_phone_owner)(int32_t domain, const shared_string& number);
};

extern call_object_services call_neighbours;

// What the CDR delivery to MongoDB takes from the outside-system links: the
// BSON element writers and the client connection to one database server,
// named by its "host:port" key. The delivery keeps the registry of keys
// with their request counters and builds each insert request (an OP_MSG
// wire message) itself; the connection queues and sends what it is given.
//
// Defaults: the writers give empty texts and the connection drops what it
// is given, so MongoDB delivery sends nothing until the links are built.
struct cdr_link_services {
    // One element each: string (0x02, the bytes unchanged), 32-bit integer
    // (0x10), UTC datetime in milliseconds (0x09), embedded document (0x03)
    // or array (0x04) around a run of elements; and a whole document around
    // a run of elements.
    shared_string (*bson_string)(const shared_string& name, const shared_string& value);
    shared_string (*bson_int32)(const shared_string& name, int32_t value);
    shared_string (*bson_datetime)(const shared_string& name, int64_t ms);
    shared_string (*bson_subdocument)(const shared_string& name, const shared_string& elements, bool is_array);
    shared_string (*bson_document)(const shared_string& elements);
    // Opens the TCP connection of the key to the address (4 or 16 bytes)
    // and port; true when requests were queued on it and the first of them
    // has been sent now.
    bool (*mongodb_connect)(const shared_string& key, const shared_string& address, int32_t port);
    // Queues a complete wire message on the key's connection, sending it
    // when the connection is idle.
    void (*mongodb_send_request)(const shared_string& key, const shared_string& message);
    // The local address of the key's connection as text (IPv6 in
    // brackets); empty when it has none.
    shared_string (*mongodb_address)(const shared_string& key);
};

extern cdr_link_services cdr_links;

// The applications that own calls (by the call object's `type`): what the
// call timers hand them at expiry, the agent-group queue step at the end of
// a tracked interaction, and the operations the leg responses and the
// hangup, end-of-playback and DTMF events call. Each application builds its
// view of the call object from the row (its state word is the column `is`,
// its slots `if` and `i1` to `i8`, its account `iu`), runs the operation and
// writes back what changed. `call` is the call object's row id, `leg` a leg's
// row id, `port` a leg's call port reference.
//
// Defaults: do nothing; operations with a result give false, 0 or the empty
// text. So a timer or an event of an application not built yet is dropped.
struct call_application_services {
    // Auto attendant (attendant::on_timeout).
    void (*attendant_on_timeout)(int32_t call, const shared_string& name, const shared_string& argument);
    // Hunt group: the next stage of a hunt that is not connected
    // (hunt::next_stage).
    void (*hunt_next_stage)(int32_t call);
    // Paging (hoot::on_timeout).
    void (*hoot_on_timeout)(int32_t call, int32_t leg, const shared_string& name, const shared_string& argument);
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

    // ---- auto attendant ----
    // Plays the prompts of the state word. Default (the stand-in below): for
    // "ringing" the state word becomes "ringing" and the caller's leg hears
    // "$t/ringback.wav" with the provisional code ringing_code_for_leg gives
    // it; other states play nothing.
    void (*attendant_play_state)(int32_t call, const shared_string& state);
    // A called leg answered; true when the caller is now connected to it.
    // A called leg failed with the code (contact: the response's Contact).
    // A party of the call hung up.
    // Defaults: the answer connects nothing (false); failures and hang-ups
    // do nothing.
    bool (*attendant_on_leg_answered)(int32_t call, const leg_event& event, bool internal);
    void (*attendant_on_response)(int32_t call, int32_t code, const leg_event& event, const shared_string& contact);
    void (*attendant_on_hangup)(int32_t call, int32_t leg, int32_t main_leg);
    void (*attendant_on_audio_end)(int32_t call);
    // The prompt list to play to a called leg while it waits.
    shared_string (*attendant_get_prompts)(int32_t call);
    // DTMF of the caller; DTMF of a called leg.
    void (*attendant_on_dtmf)(int32_t call, const shared_string& digits);
    void (*attendant_on_dtmf_digit)(int32_t call, const shared_string& port, const shared_string& digits);

    // ---- hunt group ----
    // A member answered; true when that connected the call.
    bool (*hunt_on_connected)(int32_t call, const leg_event& event, bool internal);
    void (*hunt_on_member_error)(int32_t call, int32_t code, const leg_event& event, const shared_string& contact);
    // The prompt list to play to a member whose prompt ended.
    shared_string (*hunt_on_audio_end)(int32_t call);
    void (*hunt_on_dtmf)(int32_t call, const shared_string& port, const shared_string& digits);

    // ---- agent group ----
    // Empties the cached agent groups of the domain.
    void (*acd_clear_domain_cache)(int32_t domain);
    void (*acd_on_response)(int32_t call, const leg_event& event, bool internal);
    // A leg failed with the code; the event names the leg by its port.
    void (*acd_on_leg_failed)(int32_t call, int32_t code, const leg_event& event, const shared_string& contact);
    void (*acd_on_hangup)(int32_t call, int32_t leg, int32_t main_leg);
    void (*acd_on_audio_end)(int32_t call);
    void (*acd_set_state)(int32_t call, const shared_string& state);
    void (*acd_connect_agent)(int32_t call, int32_t leg);
    void (*acd_on_dtmf)(int32_t call, const shared_string& digits, int32_t leg);
    void (*acd_on_menu_dtmf)(int32_t call, const shared_string& port, const shared_string& digits);
    void (*acd_change_caller_id)(int32_t call);

    // ---- paging ----
    void (*hoot_on_member_answer)(int32_t call, const leg_event& event);
    void (*hoot_on_member_ended)(int32_t call, int32_t code, const leg_event& event);
    void (*hoot_on_hangup)(int32_t call, int32_t leg, int32_t main_leg);
    void (*hoot_on_audio_end)(int32_t call);
    void (*hoot_on_member_audio_end)(int32_t call, int32_t leg);

    // ---- calls the system places ----
    void (*caller_on_response)(int32_t call, const leg_event& event);
    void (*caller_on_rejected)(int32_t call, int32_t code, const leg_event& event, int32_t flag);
    void (*caller_on_audio_end)(int32_t call);
    void (*caller_on_dtmf)(int32_t call, const shared_string& digits);

    // ---- IVR node (its events "H", "E" and digits go to ivr_node_on_event) ----
    void (*ivr_node_on_response)(int32_t call);
    void (*ivr_node_call_request)(int32_t call, int32_t code, int32_t flag);
    // Plays the node's current announcement; false when nothing was played.
    bool (*ivr_node_play)(int32_t call);
    // Makes the announcement the current one, then plays it.
    bool (*ivr_node_play_from)(int32_t call, const shared_string& announcement);

    // ---- alert ----
    bool (*alert_play)(int32_t call);
    bool (*alert_play_from)(int32_t call, const shared_string& announcement);
    // DTMF, or "E" when the announcement is over.
    void (*alert_on_dtmf)(int32_t call, const shared_string& digits);

    // ---- mailbox, conference, feature codes, service flag ----
    void (*mailbox_on_hangup)(int32_t call);
    void (*mailbox_on_audio_end)(int32_t call);
    void (*mailbox_on_dtmf)(int32_t call, const shared_string& digits);
    void (*conference_on_hangup)(int32_t call);
    void (*conference_on_audio_end)(int32_t call);
    void (*conference_on_dtmf)(int32_t call, const shared_string& digits);
    void (*star_code_on_hangup)(int32_t call, int32_t leg, int32_t main_leg);
    void (*star_code_on_audio_end)(int32_t call);
    void (*star_code_on_dtmf)(int32_t call, const shared_string& digits);
    void (*service_flag_on_audio_end)(int32_t call);
    void (*service_flag_on_dtmf)(int32_t call, const shared_string& digits);

    // ---- hold (the music on hold of a held party) ----
    // The music on hold that the held party of an agent-group, hunt-group or
    // auto-attendant call hears (acd::on_hold, hunt::on_hold,
    // attendant::on_hold): the source, the second source, the volume in
    // percent (the caller passes 100) and the "mohs" row id (0: none).
    // Defaults: leave the outputs as the caller set them (no music).
    void (*acd_on_hold)(int32_t call, int32_t domain, shared_string& source, shared_string& second,
                        int32_t& volume, int32_t& moh_row);
    void (*hunt_on_hold)(int32_t call, int32_t domain, shared_string& source, shared_string& second,
                         int32_t& volume, int32_t& moh_row);
    // The auto attendant's also gets the leg that holds (its extension's
    // own music plays).
    void (*attendant_on_hold)(int32_t call, int32_t leg, int32_t domain, shared_string& source,
                              shared_string& second, int32_t& volume, int32_t& moh_row);
    // Auto attendant: remembers the extension name that a blind transfer
    // came from, the destination of a later transfer back. Default: does
    // nothing.
    void (*attendant_set_transfer_back)(int32_t call, const shared_string& extension_name);

    // ---- dialling hands the call to its application ----
    // Each runs once dialling has made the application's account the call's
    // owner (set_call_owner); the application takes the call from there.
    // Auto attendant (attendant::start): with (extension, 0, alias) it rings
    // that extension for the caller; with (0, 1, 0) the auto attendant that
    // owns the call answers it. Default: ring_dialled_extension (the
    // extension's live contacts ring; an auto attendant does nothing).
    void (*attendant_start)(int32_t call, int32_t account, int32_t flag, int32_t alias);
    // Auto attendant (attendant_mailbox_prefix): the mailbox account that a
    // number beginning with the domain's "mb_prefix" names (the caller's own
    // for the bare prefix), with the text after a "*" of the rest in value;
    // 0 when the number names no mailbox. Default: 0.
    int32_t (*attendant_mailbox_prefix)(int32_t domain, const shared_string& number, shared_string& value,
                                        int32_t account);
    // Mailbox: the owning mailbox answers the call with the value of
    // attendant_mailbox_prefix (mailbox::answer), or takes a call sent to an
    // extension's fax number (mailbox::start).
    void (*mailbox_answer)(int32_t call, const shared_string& value);
    void (*mailbox_start)(int32_t call);
    // The call enters the hunt group (hunt::start with the text), conference
    // room, paging group, agent group, service flag or IVR node that owns it;
    // making the alert object on a call owned by an alert starts the alert.
    void (*hunt_start)(int32_t call, const shared_string& text);
    void (*conference_start)(int32_t call);
    void (*hoot_start)(int32_t call);
    void (*acd_start)(int32_t call);
    void (*service_flag_start)(int32_t call);
    void (*ivr_node_start)(int32_t call);
    void (*alert_start)(int32_t call);
};

extern call_application_services call_applications;

// What hold, transfer and call recording take from subsystems built beside
// or on top of the call objects. Defaults as documented; the owners assign
// their own at start-up and tests assign fakes.
struct call_control_services {
    // ---- park and permissions ----
    // check_permission: whether the account grants the other account the
    // permission ("pcall": transfer a call to it; "playrec": play its
    // recordings). Default: permission_before_permissions_exist.
    bool (*check_permission)(int32_t account, int32_t other, const shared_string& permission, int32_t flag);
    // park_call: parks the call of the account in the orbit; 0 when that
    // fails (orbit taken, no call). Default: 0.
    int32_t (*park_call)(int32_t domain, int32_t account, int32_t flag, const shared_string& orbit);

    // ---- mailbox ----
    // message_create: a new "messages" row of the account for the call, of
    // the type ("rec") with a file of that extension ("wav"); its `filename`
    // names the file to record. 0 when none was made. Default: 0.
    int32_t (*message_create)(int32_t call, int32_t account, const shared_string& type,
                              const shared_string& extension);

    // ---- web server ----
    // http_request::send_websocket to every open websocket connection of a
    // web client logged in as the account: one text frame. Default: does
    // nothing.
    void (*send_websocket_to_account)(int32_t account, const shared_string& payload);
    // Whether the connection reference ("tcp:" or "tls:" and a connection
    // id) names an open WebSocket connection of the web server; an account
    // used as an app calls only over one. Default: false (no connections).
    bool (*is_connection_of_kind6)(const shared_string& connection);
    // Click-to-dial (click_to_dial2: Call-ID, account, source, destination,
    // extra): starts the call that rings the account first, then dials the
    // destination. Default: no call is started.
    void (*click_to_dial2)(const shared_string& call_id, int32_t account, const shared_string& source,
                           const shared_string& destination, const shared_string& extra);

    // ---- provisioning ----
    // get_pbx_address: the host text (name or address) by which a phone at
    // the peer address reaches the system in the domain; the ringing of an
    // account puts it into the hosts of a ring melody's URL. Default: the
    // domain's name.
    shared_string (*get_pbx_address)(int32_t domain, const shared_string& peer);

    // ---- scripting ----
    // jsTrunkHeaders: the script of the trunk (trunks "code") makes the
    // request headers of the account's outbound call: it is given the call
    // object, the clip flag, the request target, the caller number and name
    // that the rule set chose and the called number, and leaves header names
    // (any letter case) with their values in headers. True when it made
    // them; false when the built-in headers are to be used. Default: false.
    bool (*jsTrunkHeaders)(int32_t trunk, int32_t account, int32_t call, bool clip, const shared_string& target,
                           const shared_string& caller_number, const shared_string& caller_name,
                           const shared_string& called_number, variable_list& headers);

    // ---- e-mail ----
    // send_domain_notification: mails the subject and body to the addresses
    // of the domain's "e911_emails". Default: does nothing (no mail).
    void (*send_domain_notification)(int32_t domain, const shared_string& subject, const shared_string& body);
    // jsBillAccount: the billing script hook with an id, the domain, the
    // action ("refill": the domain's credit fell below its "recharge") and
    // a JSON text. True when the script's bill function ran to its end (it
    // may answer the id later); false when there is no such function or it
    // failed. Default: does nothing, false.
    bool (*jsBillAccount)(int32_t id, int32_t domain, const shared_string& action, const shared_string& json);

    // ---- web clients and CRM links ----
    // The web server's connection list: one text frame to every WebSocket
    // connection whose logged-in user is the account and whose domain is
    // the domain. Default: does nothing (no connections).
    void (*send_websocket_to_account_in_domain)(int32_t account, int32_t domain, const shared_string& payload);
    // Mailbox (mailbox::announcement_state): the mailbox application of the
    // call, loaded from its row, acts when it is in one of its announcement
    // states and stores its state back. Default: does nothing.
    void (*mailbox_announcement_state)(int32_t call);
    // CRM links (crm_map_get): the validity marker of the link object that
    // the registry holds for the key "domain:account" (an empty link is
    // made when there is none). Default: 0, an empty link.
    int32_t (*crm_map_get)(const shared_string& key);
    // CRM links (crm::login): sets up a link object with the account's CRM
    // settings, logs in to the CRM of that type and reports the call
    // (number or subject, text, direction "Inbound" or "Outbound", duration
    // in milliseconds, client matter code, end flag). Call reports and the
    // web client's "add-to-crm" both log in through it. The link is a copy of the
    // registry's for the key when from_registry, else a new one. The
    // password never reaches a log. Default: does nothing.
    void (*crm_login)(const shared_string& key, bool from_registry, int32_t domain, int32_t account,
                      const shared_string& user, const shared_string& password, const shared_string& address,
                      const shared_string& number, const shared_string& text, const shared_string& direction,
                      const shared_string& duration, const shared_string& cmc, bool end,
                      const shared_string& crm_type);
    // Provisioning's ringtone list: the melody it names for internal calls,
    // which an outside call that rings a local extension takes when it has
    // none. Default: empty (no melody).
    shared_string (*internal_ringtone)();
};

extern call_control_services call_control;

// The permission check until accounts can grant permissions: transfers
// ("pcall") stay allowed, as no account restricts another yet; every other
// permission (playing another account's recordings among them) is refused,
// since nobody has granted it.
bool permission_before_permissions_exist(int32_t account, int32_t other, const shared_string& permission,
                                         int32_t flag);

} // namespace pbx
