/*
 * Executes the JSON commands that browsers send on their WebSocket connections.
 * process_websocket_command parses a message, finds its "action" in one table, applies the
 * admission rule of that row and runs the handler with the connection and the parsed message.
 * Handlers for browser calls check the values that end up in SIP text, then work on the
 * connection's wrtc_calls record for the Call-ID and have the SIP message sent. Handlers for PBX
 * calls go through the call tables and test whether the account takes part. The senders at the end
 * push a text to the connections of one account.
 */
#include "web/ws_commands.h"

#include <string>
#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "bus/notice_msgs.h"
#include "bus/sip_packets.h"
#include "sip/sip_send.h"
#include "call/hangup.h"
#include "call/neighbours.h"
#include "call/recording.h"
#include "call/routing/attended_transfer.h"
#include "call/routing/ring.h"
#include "call/routing/web_calls.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/text_utils.h"
#include "core/timeout.h"
#include "db/schema.h"
#include "presence/call_list.h"
#include "sip/name_addr.h"
#include "sip/sip_sockets.h"
#include "sip/sip_uri.h"
#include "web/call_checks.h"
#include "web/connection_table.h"
#include "web/http_request.h"
#include "web/server_log.h"
#include "web/web_session.h"
#include "web/websocket.h"
#include "web/wrtc_call.h"
#include "web/wrtc_register.h"
#include "web/ws_neighbours.h"

namespace pbx {

namespace {

std::string std_str(const shared_string& v) { return std::string(view_of(v)); }
shared_string shared_str(const std::string& v) { return shared_string(v.data(), int(v.size())); }

// JSON string of a text (quotes included).
std::string quoted(const shared_string& v)
{
    // Frames built by joining strings pass their values through here, since an unescaped quote
    // would break the JSON.
    shared_string out;
    format_text(out, "%j", 1, format_arg_string(v));
    return std_str(out);
}

void log_web(const http_request& c, int level, const std::string& line)
{
    if (server_log_on(log_category_webserver, c.domain, level))
        server_log(log_category_webserver, c.domain, level, shared_str(line));
}

void log_sip(const http_request& c, int level, const std::string& line)
{
    if (server_log_on(log_category_sip, c.domain, level))
        server_log(log_category_sip, c.domain, level, shared_str(line));
}

// The SIP category in the global log only (the gateway's record lines).
void log_sip_global(int level, const std::string& line)
{
    if (log_enabled(log_category_sip, level))
        log_add_message_global(0, shared_str(line), shared_string(), log_category_sip, level);
}

// ---- checks of browser-supplied values ----

bool word_char(char ch)
{
    // These are the characters SIP allows in a "word", the building block of a Call-ID. Blanks,
    // line breaks, "@", ";" and "," are not among them.
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))
        return true;
    return std::string_view("-.!%*_+`'~()<>:\\\"/[]?{}").find(ch) != std::string_view::npos;
}

// ---- one message ----

struct command_context {
    // Both references point at objects of process_websocket_command and its caller, so a context
    // must not outlive the run of its handler.
    http_request& c;
    const json_value& message;
    shared_string get(const char* name) const { return message.get_string(name); }
    // The "sdp" (or "candidate") object's member of the same name.
    shared_string inner(const char* name) const { return message.get_object(name).get_string(name); }
};

// An account or domain number of 0 means not set.
bool is_bound(const http_request& c) { return c.account != 0 && c.domain != 0; }

shared_string domain_name_of(int32_t domain) { return tables::domains.get(domain, "name"); }

// The browser user's SIP user part: the user of the account's URI.
shared_string browser_user(const http_request& c)
{
    const name_addr n = name_addr::from_text(account_name_addr(c.account));
    return n.uri().number();
}

// Refuses a browser-phone action whose values would change the SIP text.
bool values_safe(const http_request& c, const char* action, const shared_string& call_id,
                 const shared_string& cseq = shared_string(), const shared_string& dtmf = shared_string())
{
    // An empty CSeq passes, since wrtc_valid_cseq accepts it, and empty digits skip their test,
    // since wrtc_valid_dtmf would refuse them. That is why the defaults work for commands without
    // these values. The Call-ID must not be empty.
    const bool ok = wrtc_valid_call_id(call_id) && wrtc_valid_cseq(cseq) && (dtmf.empty() || wrtc_valid_dtmf(dtmf));
    if (!ok)
        log_web(c, 4, std::string("WebRTC ") + action + ": refused unsafe values from connection " +
                          std::to_string(c.id));
    return ok;
}

// Never creates a record; null means the connection has no call of this Call-ID.
wrtc_call* ws_commands_lookup(http_request& c, const shared_string& call_id)
{
    auto it = c.wrtc_calls.find(call_id);
    return it == c.wrtc_calls.end() ? nullptr : &it->second;
}

// For commands that may be the first to mention a call. Check the Call-ID beforehand, because it
// becomes a key of the map. The reference is valid until erase() removes the record.
wrtc_call& find_or_insert(http_request& c, const shared_string& call_id, const char* action)
{
    auto [it, inserted] = c.wrtc_calls.try_emplace(call_id);
    if (!inserted)
        log_sip_global(1, std::string("New WebRTC ") + action + " " + std_str(call_id));
    return it->second;
}

// Resets the record before removing it. Pointers and references to it are dead afterwards, so send
// whatever needs the record first. An unknown Call-ID is ignored.
void erase(http_request& c, const shared_string& call_id, const char* action)
{
    auto it = c.wrtc_calls.find(call_id);
    if (it == c.wrtc_calls.end())
        return;
    log_sip_global(5, std::string("Erase WebRTC ") + action + " " + std_str(call_id));
    it->second.reset();
    c.wrtc_calls.erase(it);
}

// A record that only an answer would have given its parties.
bool has_parties(const http_request& c, const wrtc_call& call, const char* action)
{
    // Both parties are needed. A record made by "ice-candidate" alone has been given neither.
    if (!call.remote_party.empty() && !call.local_party.empty())
        return true;
    log_sip(c, 5,
            std::string("WebRTC ") + action + " " + std_str(call.call_id) + " has no parties, nothing sent");
    return false;
}

// ---- simple commands ----

void get_users(command_context& x)
{
    // The connection holds a single subscription text, so "get-users" and "get-calls" replace each
    // other.
    x.c.ws_subscription = shared_string("accounts");
    if (ws_neighbours.domain_state_json)
        x.c.send_websocket(websocket_text, ws_neighbours.domain_state_json(x.c.account));
}

void get_calls(command_context& x)
{
    x.c.ws_subscription = shared_string("calls");
    send_acd_user_state(x.c.domain);
}

void avoid_disconnect(command_context& x)
{
    // The cast makes the product 64 bits wide before the division: 2000 ms at 1,000,000 ticks a
    // second gives 2,000,000 ticks. The callback carries the connection's number, not a pointer
    // that could outlive the connection.
    x.c.ws_timer.callback(ctrl_timer_queue, int64_t(websocket_ping_ms) * counter_frequency / 1000,
                          callback_argument(send_websocket_ping, x.c.id));
}

void remove_registration(command_context& x) { drop_webrtc_registrations(x.c); }

// Works because webrtc_register uses the push token as the registration's Call-ID. It has to come
// before "remove-registration", which clears that Call-ID.
void remove_token(command_context& x)
{
    if (x.c.wrtc_reg_callid.empty())
        return;
    const int32_t row = tables::fcmregs.find(shared_string("token"), x.c.wrtc_reg_callid);
    if (row > 0)
        tables::fcmregs.remove(row);
}

void wskeepalive(command_context& x) { x.c.send_websocket(websocket_text, shared_string("{\"wskeepalive\":\"true\"}")); }

void add_to_crm(command_context& x)
{
    http_request& c = x.c;
    const int32_t call = x.get("id").to_int();
    if (!account_in_call(call, c.account, c.domain))
        return;
    must_own_ctrl_mutex("http_request::process_websocket_command");
    const shared_string subject = x.get("sub");
    const shared_string description = x.get("des");
    // The call counts as outbound when its "from" is exactly the account's own name-addr.
    const bool outbound = tables::cobjs.get(call, "from").equals(account_name_addr(c.account));
    const shared_string dt = tables::cobjs.get(call, "dt");
    const shared_string user = get_account_setting(c.account, shared_string("crm_username"));
    const shared_string password = get_account_setting(c.account, shared_string("crm_password"));
    const shared_string address = get_account_setting(c.account, shared_string("crm_address"));
    // The account's link in the registry logs in when it has been set up,
    // else a new one.
    const shared_string key = shared_str(std::to_string(c.domain) + ":" + std::to_string(c.account));
    // The key joins both numbers, for example "3:42" for account 42 of domain 3.
    const bool from_registry = call_control.crm_map_get(key) == crm_link_valid;
    call_control.crm_login(key, from_registry, c.domain, c.account, user, password, address, subject, description,
                           shared_string(outbound ? "Outbound" : "Inbound"), dt, shared_string(), false,
                           shared_string("sf"));
}

void chat(command_context& x)
{
    http_request& c = x.c;
    const shared_string src = x.get("src");
    // The sender must be the connection's own account.
    if (find_account(c.domain, src) != c.account) {
        log_web(c, 4, "Chat from connection " + std::to_string(c.id) + " names another sender, dropped");
        return;
    }
    // Looked up in the sender's domain, so a chat cannot reach an account of another one.
    const int32_t dest = find_account(c.domain, x.get("dest"));
    if (dest <= 0)
        return;
    // In the outgoing frame "dest" holds the sender, not the receiver.
    const std::string body = "{ \"action\": \"chat\", \"dest\":" + quoted(src) +
                             ", \"message\":" + quoted(x.get("message")) + " }";
    send_websocket_to_account(dest, shared_str(body));
}

// Rings the open connections of the called account; push messages go out only if it has none.
void video(command_context& x)
{
    http_request& c = x.c;
    const shared_string src = x.get("src");
    const int32_t source = find_account(c.domain, src);
    if (source != c.account) {
        log_web(c, 4, "Video from connection " + std::to_string(c.id) + " names another sender, dropped");
        return;
    }
    const int32_t dest = find_account(c.domain, x.get("dest"));
    if (dest <= 0)
        return;
    const shared_string room = x.get("room");
    const shared_string name =
        shared_str(std_str(get_account_setting(source, shared_string("first_name"))) + " " +
                       std_str(get_account_setting(source, shared_string("display_name"))));
    const std::string body = "{ \"action\": \"video\", \"name\": " + quoted(name) +
                             ", \"source\":" + quoted(src) + ", \"room\":" + quoted(room) + " }";
    // The numbers are collected first and each connection is looked up again before sending, so
    // the loop does not depend on connection_table staying unchanged during a send.
    std::vector<int32_t> ids;
    for (const auto& [id, other] : connection_table)
        if (other.kind == connection_websocket && other.account == dest)
            ids.push_back(id);
    for (int32_t id : ids)
        if (http_request* other = find_connection(id))
            other->send_websocket(websocket_text, shared_str(body));
    if (!ids.empty())
        return;
    // One wake-up for each registered device of the called account.
    const resultset rows = tables::fcmregs.list(shared_string("user"), shared_string(dest));
    for (int32_t row : rows)
        send_app_wakeup(c.domain, tables::fcmregs.get(row, "token"), shared_str(body), room, src, name);
}

// Answers a list of held calls named by the app. Each element is judged on its own, so one refused
// entry does not stop the others.
void fcm_reply(command_context& x)
{
    http_request& c = x.c;
    // "data" is fetched as text and parsed as JSON of its own; anything but an array is ignored.
    const json_value data(x.get("data"));
    if (data.type != json_array)
        return;
    const bool confirm = x.get("confirm").equals("true");
    const shared_string ua = c.headers.get_parameter(shared_string("User-Agent"), ':', shared_string(" \t\r\n"));
    for (const json_value& element : data.array) {
        const shared_string id_text = element.get_string("id");
        const int32_t id = id_text.to_int();
        auto it = fcm_calls.find(id);
        bool found = false;
        if (it != fcm_calls.end()) {
            // Only a call held for this connection's own account.
            const int32_t leg = tables::legs.find(shared_string("cid"), it->second.call_id);
            // A held call without a leg cannot be tied to an account and counts as not found.
            found = leg > 0 && tables::legs.get(leg, "ext").to_int() == c.account;
            if (!found)
                log_sip(c, 4, "FCM reply for call " + std::to_string(id) + " of another account refused");
        }
        if (found) {
            fcm_call& call = it->second;
            if (!call.packet.empty())
                send_sip_ws(c, call.domain, call.port, call.packet, call.media_port);
            // The mobile app's entry stays, so hand_over_app_call can still meet it when the app
            // registers.
            if (is_mobile_app(ua)) {
                log_sip(c, 5, "Keeping call " + std::to_string(id));
            } else {
                log_sip(c, 5, "Erasing call " + std::to_string(id) + " for UA " + std_str(ua));
                // Ends both it and call; the lines below use only id and found.
                fcm_calls.erase(it);
            }
            post_update_socket(shared_string(id), wrtc_connection_name(c));
        }
        // The confirmation also goes out for calls that were not found, with "false", so the app
        // learns the result for each id.
        if (confirm)
            c.send_websocket(websocket_text, shared_str("{\"action\":\"fcm-confirm\",\"id\":" + quoted(id_text) +
                                                 ",\"confirm\":" + (found ? "\"true\"" : "\"false\"") + "}"));
    }
}

// ---- call control ----

int32_t main_leg(int32_t call) { return tables::cobjs.get(call, "leg").to_int(); }
shared_string cid_of_leg(int32_t leg) { return tables::legs.get(leg, "cid"); }

// Example: the account text "Name <sip:42@domain>" is cut to "sip:42@domain", and field 1 between
// colons is "42@domain". A port after the domain falls away with the later fields. A text without
// "<" is used unchanged.
void make_call(command_context& x)
{
    const shared_string to = x.get("to");
    shared_string address = account_name_addr(x.c.account);
    const int open = address.find("<");
    if (open >= 0) {
        shared_string inner = address.substr_from(open + 1);
        const int close = inner.find(">");
        if (close >= 0)
            inner = inner.left(close);
        address = inner.field(1, ':');
    }
    web_make_call(address, to);
}

// "id" is a call number here; the transfer itself wants a Call-ID, taken from the call's main leg.
void blind_transfer(command_context& x)
{
    const int32_t call = x.get("id").to_int();
    if (!account_in_call(call, x.c.account, x.c.domain))
        return;
    web_blind_transfer(x.c.account, cid_of_leg(main_leg(call)), x.get("from"), x.get("to"));
}

// Here "id" is the Call-ID of a leg, and the leg's "ref" leads to the call whose membership is
// tested.
void blind_transfer2(command_context& x)
{
    const shared_string cid = x.get("id");
    const int32_t leg = cid.empty() ? 0 : tables::legs.find(shared_string("cid"), cid);
    if (leg <= 0 || !account_in_call(tables::legs.get(leg, "ref").to_int(), x.c.account, x.c.domain))
        return;
    web_blind_transfer(x.c.account, cid, x.get("from"), x.get("to"));
}

void hold_call(command_context& x)
{
    const int32_t call = x.get("id").to_int();
    if (!account_in_call(call, x.c.account, x.c.domain))
        return;
    web_call_hold(x.c.account, cid_of_leg(main_leg(call)));
}

// Serves both "att-transfer" and "att-transfer2". The ids are Call-IDs of two legs, and the
// account has to take part in both calls before they are joined.
void att_transfer(command_context& x)
{
    const shared_string id1 = x.get("id"), id2 = x.get("id2");
    const int32_t leg1 = id1.empty() ? 0 : tables::legs.find(shared_string("cid"), id1);
    const int32_t leg2 = id2.empty() ? 0 : tables::legs.find(shared_string("cid"), id2);
    if (leg1 <= 0 || leg2 <= 0)
        return;
    const int32_t call1 = tables::legs.get(leg1, "ref").to_int();
    const int32_t call2 = tables::legs.get(leg2, "ref").to_int();
    if (!account_in_call(call1, x.c.account, x.c.domain) || !account_in_call(call2, x.c.account, x.c.domain))
        return;
    attended_transfer(call1, leg1, call2, leg2, shared_string(), 0);
}

// The admission of "accept-call" and "clear-call": with administrator
// rights, or as the owner.
bool administers(const http_request& c, int32_t call)
{
    // A system administrator passes without a domain test; for others the administrator flag is
    // weighed together with the call's domain.
    return c.session_is_system_admin() || call_in_domain(c.session_is_admin(), call, c.domain);
}

void accept_call(command_context& x)
{
    http_request& c = x.c;
    const int32_t call = x.get("id").to_int();
    if (!administers(c, call) && !account_in_call(call, c.account, c.domain))
        return;
    const int32_t leg = main_leg(call);
    if (leg <= 0)
        return;
    // The request to talk goes to the leg opposite the main one; without a second leg there is
    // nobody to notify.
    const int32_t other = find_other_leg(tables::legs.get(leg, "ref").to_int(), leg);
    if (other <= 0)
        return;
    post_send_notify_talk(cid_of_leg(other), shared_string("talk"));
}

void clear_call(command_context& x)
{
    http_request& c = x.c;
    const int32_t call = x.get("id").to_int();
    const bool admin = administers(c, call);
    // A connection may have no session. Name and address then stay empty; they serve the log lines
    // only.
    web_session* session = c.has_session() ? &c.get_session() : nullptr;
    const shared_string login = session ? session->get("login_name") : shared_string();
    const shared_string ip = session ? session->get("ip") : shared_string();
    if (!admin && !account_in_call(call, c.account, c.domain)) {
        log_web(c, 4, "No permission to clear call from user " + std_str(login) + " (" + std_str(ip) + ")");
        return;
    }
    log_web(c, 6, "Request to delete call from " + std_str(login) + " (" + std_str(ip) + ")");
    if (ws_neighbours.hang_up_call_from_web)
        ws_neighbours.hang_up_call_from_web(call);
    if (x.get("connected").equals("false")) {
        const shared_string cid = cid_of_leg(main_leg(call));
        wrtc_call* record = ws_commands_lookup(c, cid);
        if (!record)
            return;
        if (has_parties(c, *record, "clear-call"))
            record->send_cancel(c);
        erase(c, cid, "clear-call");
    }
    // An administrator's request ends the call with 600, a participant's with 486. Someone who is
    // both is treated as administrator.
    if (admin)
        hangup_call(call, 600, shared_string("Administrative"), true);
    else
        hangup_call(call, 486, shared_string("Busy Here"), false);
}

void rec_call(command_context& x)
{
    http_request& c = x.c;
    const int32_t call = x.get("id").to_int();
    if (!account_in_call(call, c.account, c.domain))
        return;
    const shared_string mode = x.get("startstop");
    // Searches for the account's own leg within this call, so the command switches recording there
    // and not on the other party's leg.
    const int32_t leg = tables::legs.find2(shared_string("ref"), shared_string(call), shared_string("ext"),
                                           shared_string(c.account));
    if (leg <= 0 || !(mode.equals("on") || mode.equals("off")))
        return;
    change_leg_recording(tables::legs.get(leg, "id"), mode);
}

// ---- the browser phone ----

void sip_register(command_context& x)
{
    const shared_string token = x.get("fcmtoken"), device = x.get("device");
    // Empty values pass: both are optional. The check has to come first, since webrtc_register
    // writes the token into a SIP header unescaped.
    if (!wrtc_valid_token(token) || !wrtc_valid_token(device)) {
        log_web(x.c, 4, "WebRTC sip-register: refused unsafe push token or device from connection " +
                            std::to_string(x.c.id));
        return;
    }
    // The old registration goes first, while the connection still knows its Call-ID.
    drop_webrtc_registrations(x.c);
    webrtc_register(x.c, token, device);
}

// Starts a call from the browser: it fills the record, sends the INVITE and marks the record
// "seized". The answer finds the same record through the Call-ID in wrtc_send_response.
void sdp_packet(command_context& x)
{
    http_request& c = x.c;
    const shared_string call_id = x.get("callid"), to = x.get("to");
    if (!values_safe(c, "sdp-packet", call_id))
        return;
    if (!wrtc_valid_number(to)) {
        log_web(c, 4, "WebRTC sdp-packet: refused called number from connection " + std::to_string(c.id));
        return;
    }
    wrtc_call& call = find_or_insert(c, call_id, "sdp-packet");
    // A repeated message for a call in progress must not send a second INVITE.
    if (call.state.not_equals("idle"))
        return;
    const std::string domain = std_str(domain_name_of(c.domain));
    // Stored because the DTLS side later looks for the certificate's fingerprint in this text.
    call.sdp = x.inner("sdp");
    // Example: user 42 calling 100 gives "<sip:42@domain>;tag=..." as local and "<sip:100@domain>"
    // as remote party. The remote tag is not known until a response arrives.
    call.local_party = shared_str("<sip:" + std_str(browser_user(c)) + "@" + domain +
                                      ">;tag=" + std_str(random_token(6)));
    const shared_string uri = shared_str("sip:" + std_str(to) + "@" + domain);
    call.remote_party = shared_str("<" + std_str(uri) + ">");
    wrtc_send_invite(call, call.sdp, call.local_party, uri, call.remote_party, call_id, c, shared_string(),
                     shared_string(), shared_string(), shared_string());
    call.state = shared_string("seized");
}

void sip_ringing(command_context& x)
{
    const shared_string call_id = x.get("callid"), cseq = x.get("cseq");
    if (!values_safe(x.c, "sip-ringing", call_id, cseq))
        return;
    wrtc_call* call = ws_commands_lookup(x.c, call_id);
    if (!call)
        return;
    // Written into the record before sending, because send_ringing receives no sequence number of
    // its own.
    call->cseq = cseq.to_int();
    call->send_ringing(browser_user(x.c), x.c);
    call->state = shared_string("ringback");
}

void sdp_200ok(command_context& x)
{
    http_request& c = x.c;
    // The table admits this command without a test, so the check is made here, where a refusal can
    // be logged.
    if (!is_bound(c)) {
        log_sip(c, 5, "WebRTC 200 Ok has no domain/user");
        return;
    }
    const shared_string call_id = x.get("callid"), cseq = x.get("cseq");
    if (!values_safe(c, "sdp-200ok", call_id, cseq))
        return;
    wrtc_call* call = ws_commands_lookup(c, call_id);
    if (!call) {
        log_sip(c, 5, "WebRTC 200 Ok call-ID " + std_str(call_id) + " not found");
        return;
    }
    // A missing number must not overwrite the one that the record already holds.
    if (cseq.to_int() == 0)
        log_sip(c, 5, "WebRTC 200 Ok has no sequence number, keeping " + std::to_string(call->cseq));
    else
        call->cseq = cseq.to_int();
    // The handshake's fingerprint check reads this SDP, so for an incoming call it has to be
    // stored before the keys can be handed over.
    call->sdp = x.inner("sdp");
    call->send_ok(browser_user(c), call->sdp, c);
    call->state = shared_string("connected");
}

// "sip-busy", "cancel-response" and "bye-response": the answer, then the
// record ends.
void final_answer(command_context& x, const char* action, void (*send)(wrtc_call&, http_request&))
{
    const shared_string call_id = x.get("callid"), cseq = x.get("cseq");
    if (!values_safe(x.c, action, call_id, cseq))
        return;
    wrtc_call* call = ws_commands_lookup(x.c, call_id);
    if (!call)
        return;
    call->cseq = cseq.to_int();
    send(*call, x.c);
    erase(x.c, call_id, action);
}

void sip_busy(command_context& x)
{
    final_answer(x, "sip-busy", [](wrtc_call& call, http_request& c) { call.send_busy(c); });
}

void cancel_response(command_context& x)
{
    final_answer(x, "cancel-response", [](wrtc_call& call, http_request& c) { call.send_request_terminated(c); });
}

void bye_response(command_context& x) { final_answer(x, "bye-response", wrtc_send_bye_ok); }

void sip_ack(command_context& x)
{
    const shared_string call_id = x.get("callid");
    if (!values_safe(x.c, "sip-ack", call_id))
        return;
    // The record stays: an ACK confirms the call and does not end it.
    if (wrtc_call* call = ws_commands_lookup(x.c, call_id); call && has_parties(x.c, *call, "sip-ack"))
        wrtc_send_ack(*call, x.c);
}

void sip_bye(command_context& x)
{
    const shared_string call_id = x.get("callid");
    if (!values_safe(x.c, "sip-bye", call_id))
        return;
    wrtc_call* call = ws_commands_lookup(x.c, call_id);
    if (!call)
        return;
    if (has_parties(x.c, *call, "sip-bye"))
        wrtc_send_bye(*call, x.c.wrtc_line, x.c);
    // Runs even when no BYE could be sent, so a call that never got its parties does not linger in
    // the map.
    erase(x.c, call_id, "sip-bye");
}

void sip_info(command_context& x)
{
    const shared_string call_id = x.get("callid"), dtmf = x.get("dtmf");
    // values_safe lets empty digits pass, so the case of no digits is caught here first.
    if (dtmf.empty() || !values_safe(x.c, "sip-info", call_id, shared_string(), dtmf))
        return;
    if (wrtc_call* call = ws_commands_lookup(x.c, call_id); call && has_parties(x.c, *call, "sip-info"))
        wrtc_send_info(*call, x.c.wrtc_line, dtmf, x.c);
}

void ice_candidate(command_context& x)
{
    const shared_string call_id = x.get("callid");
    if (!values_safe(x.c, "ice-candidate", call_id))
        return;
    // The candidate itself is not read. The command just makes sure that a record exists, which a
    // following "sdp-packet" then fills.
    find_or_insert(x.c, call_id, "ice-candidate");
}

// Sends a new INVITE within an existing call with the wanted direction. An empty direction is
// allowed and handed on as such.
void wrtc_hold(command_context& x)
{
    const shared_string call_id = x.get("callid"), hold = x.get("holdcmd");
    if (!values_safe(x.c, "wrtc-hold", call_id))
        return;
    // The direction becomes an SDP line of its own.
    if (!(hold.empty() || hold.equals("sendonly") || hold.equals("sendrecv") || hold.equals("recvonly") ||
          hold.equals("inactive"))) {
        log_web(x.c, 4, "WebRTC wrtc-hold: refused direction from connection " + std::to_string(x.c.id));
        return;
    }
    wrtc_call* call = ws_commands_lookup(x.c, call_id);
    if (!call || !has_parties(x.c, *call, "wrtc-hold"))
        return;
    shared_string sdp = x.inner("sdp");
    // Without a new SDP from the browser, the last one stored for the call is sent again.
    if (sdp.empty())
        sdp = call->sdp;
    const shared_string uri = name_addr::from_text(call->remote_party).uri().to_string();
    // Copies, because the record itself is passed along to wrtc_send_invite and may change there
    // while the texts are in use.
    const shared_string from = call->local_party, to = call->remote_party;
    wrtc_send_invite(*call, sdp, from, uri, to, call_id, x.c, hold, shared_string(), shared_string(),
                     shared_string());
}

// ---- the visitor's click-to-call page ----

void web_sdp_packet(command_context& x)
{
    http_request& c = x.c;
    const shared_string call_id = x.get("callid");
    if (!values_safe(c, "web-sdp-packet", call_id))
        return;
    const int32_t trunk = x.get("trunk").to_int();
    const std::string domain = std_str(domain_name_of(x.get("domain").to_int()));
    wrtc_call& call = find_or_insert(c, call_id, "web-sdp-packet");
    call.sdp = x.inner("sdp");
    // The trunk's settings choose the destination, not the visitor. Missing values fall back: the
    // number to "webrtc", the name to the trunk's own name, the caller to "Internet Call".
    shared_string dest = tables::trunks.get(trunk, "wrtc_dest_number");
    if (dest.empty())
        dest = shared_string("webrtc");
    // The number comes from the trunk's settings, yet it is checked as well because it is placed
    // inside a SIP URI.
    if (!wrtc_valid_number(dest))
        return;
    shared_string dest_name = tables::trunks.get(trunk, "wrtc_dest_name");
    if (dest_name.empty())
        dest_name = tables::trunks.get(trunk, "name");
    shared_string caller = x.get("from");
    if (caller.empty())
        caller = shared_string("Internet Call");
    const std::string uri = "sip:" + std_str(dest) + "@" + domain;
    // The caller's name is free text from the page, so it is quoted before it enters the header.
    const std::string from =
        std_str(name_addr::quote_display_name(caller, true)) + " <sip:webrtc@" + domain + ">";
    const std::string to = std_str(name_addr::quote_display_name(dest_name, true)) + " <" + uri + ">";
    wrtc_send_invite(call, call.sdp, shared_str(from), shared_str(uri), shared_str(to), call_id, c,
                     shared_string(), x.get("line"), shared_string(), shared_string());
}

void web_endcall(command_context& x)
{
    const shared_string call_id = x.get("callid");
    if (!values_safe(x.c, "web-endcall", call_id))
        return;
    wrtc_call& call = find_or_insert(x.c, call_id, "web-endcall");
    // The "line" comes from the message here; a visitor's connection has no registration that
    // would have set wrtc_line.
    if (has_parties(x.c, call, "web-endcall"))
        wrtc_send_bye(call, x.get("line"), x.c);
    erase(x.c, call_id, "web-endcall");
}

void web_bye_response(command_context& x)
{
    const shared_string call_id = x.get("callid");
    if (!values_safe(x.c, "web-bye-response", call_id))
        return;
    wrtc_call* call = ws_commands_lookup(x.c, call_id);
    if (!call)
        return;
    // Unlike "bye-response", this reads no sequence number from the message, so the reply relies
    // on the one in the record.
    wrtc_send_bye_ok(*call, x.c);
    erase(x.c, call_id, "web-bye-response");
}

void web_info(command_context& x)
{
    const shared_string call_id = x.get("callid"), dtmf = x.get("dtmf");
    if (dtmf.empty() || !values_safe(x.c, "web-info", call_id, shared_string(), dtmf))
        return;
    wrtc_call& call = find_or_insert(x.c, call_id, "web-info");
    if (has_parties(x.c, call, "web-info"))
        wrtc_send_info(call, x.get("line"), dtmf, x.c);
}

// ---- the table ----

enum class admission {
    // No test before the handler. Commands on a PBX call, such as "hold-call", test the account's
    // part in the call themselves.
    always,
    // The connection's web session is logged in; an account number is not asked for.
    logged_in,
    // Account and domain are both set, as the browser phone needs for its SIP identity.
    bound,
    // For visitors: domain, trunk and line code in the message have to fit together.
    line_check,
    // An administrator's session is enough even if the connection is bound to no account.
    admin_or_bound, // "sip-busy"
};

struct command {
    const char* action;
    admission rule;
    // Called after the rule has passed, so a handler may rely on it: those marked bound can use
    // account and domain without testing them.
    void (*run)(command_context&);
};

// Searched from the top, and the first row with the action decides, so each name belongs here
// once. A new command needs a handler and the strictest rule it can live with.
const command commands[] = {
    {"get-users", admission::logged_in, get_users},
    {"get-calls", admission::logged_in, get_calls},
    {"avoid-disconnect", admission::always, avoid_disconnect},
    {"remove-registration", admission::always, remove_registration},
    {"remove-token", admission::always, remove_token},
    {"wskeepalive", admission::always, wskeepalive},
    {"add-to-crm", admission::always, add_to_crm},
    {"make-call", admission::always, make_call},
    {"blind-transfer", admission::always, blind_transfer},
    {"blind-transfer2", admission::always, blind_transfer2},
    {"hold-call", admission::always, hold_call},
    {"att-transfer", admission::always, att_transfer},
    {"att-transfer2", admission::always, att_transfer},
    {"accept-call", admission::always, accept_call},
    {"clear-call", admission::always, clear_call},
    {"sip-busy", admission::admin_or_bound, sip_busy},
    {"rec-call", admission::always, rec_call},
    {"sip-register", admission::bound, sip_register},
    {"sdp-packet", admission::bound, sdp_packet},
    {"sip-ringing", admission::bound, sip_ringing},
    {"sdp-200ok", admission::always, sdp_200ok},
    {"sip-ack", admission::bound, sip_ack},
    {"sip-bye", admission::bound, sip_bye},
    {"sip-info", admission::bound, sip_info},
    {"ice-candidate", admission::bound, ice_candidate},
    {"bye-response", admission::bound, bye_response},
    {"cancel-response", admission::bound, cancel_response},
    {"wrtc-hold", admission::bound, wrtc_hold},
    {"web-sdp-packet", admission::line_check, web_sdp_packet},
    {"web-endcall", admission::line_check, web_endcall},
    {"web-bye-response", admission::line_check, web_bye_response},
    {"web-info", admission::line_check, web_info},
    {"chat", admission::bound, chat},
    {"video", admission::bound, video},
    // Only a bound connection may claim calls held for a woken app.
    {"fcm-reply", admission::bound, fcm_reply},
};

bool admitted(const command_context& x, admission rule)
{
    const http_request& c = x.c;
    switch (rule) {
    case admission::always:
        return true;
    case admission::logged_in:
        return c.session_logged_in();
    case admission::bound:
        return is_bound(c);
    case admission::line_check:
        return wrtc_trunk_code_matches(x.get("domain"), x.get("trunk"), x.get("line"));
    case admission::admin_or_bound:
        return c.session_is_system_admin() || c.session_is_admin() || is_bound(c);
    }
    // Reached only by a value outside the enumeration, which is refused.
    return false;
}

// The third colon-separated field, up to "}", is exactly "null".
bool third_field_null(const shared_string& message)
{
    const std::string_view m = view_of(message);
    int field = 0;
    size_t at = 0;
    while (at < m.size()) {
        // Adjacent colons count as one separator, so empty pieces do not advance the count.
        while (at < m.size() && m[at] == ':')
            ++at;
        if (at >= m.size())
            break;
        size_t end = m.find(':', at);
        if (end == std::string_view::npos)
            end = m.size();
        if (field == 2) {
            std::string_view f = m.substr(at, end - at);
            f = f.substr(0, f.find_first_of("\r\n"));
            f = f.substr(0, f.find('}'));
            return f == "null";
        }
        ++field;
        at = end;
    }
    return false;
}

} // namespace

// Accepts a word, or two words joined by "@", of at most 128 characters in total.
bool wrtc_valid_call_id(const shared_string& value)
{
    const std::string_view v = view_of(value);
    if (v.empty() || v.size() > 128)
        return false;
    const size_t at = v.find('@');
    const std::string_view first = v.substr(0, at);
    // Without "@" a harmless "x" stands in for the second word, so the tests below need no extra
    // case. A trailing "@" leaves the second word empty and is refused; a further "@" falls into
    // the second word, where word_char refuses it.
    const std::string_view second = at == std::string_view::npos ? std::string_view("x") : v.substr(at + 1);
    if (first.empty() || second.empty())
        return false;
    for (std::string_view part : {first, second})
        for (char ch : part)
            if (!word_char(ch))
                return false;
    return true;
}

// The value is placed between "sip:" and "@", so "@", ":", ";" and blanks are excluded: each would
// end the user part early or start something new.
bool wrtc_valid_number(const shared_string& value)
{
    const std::string_view v = view_of(value);
    if (v.empty() || v.size() > 128)
        return false;
    for (char ch : v)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              std::string_view("-_.!~*'()+#").find(ch) != std::string_view::npos))
            return false;
    return true;
}

bool wrtc_valid_cseq(const shared_string& value)
{
    const std::string_view v = view_of(value);
    // Nine digits reach 999999999 at most, which fits a 32-bit integer; ten might not. An empty
    // value passes, as the number is optional.
    if (v.size() > 9)
        return false;
    for (char ch : v)
        if (ch < '0' || ch > '9')
            return false;
    return true;
}

// One to 32 telephone keys: digits, A to D in either case, "*" and "#".
bool wrtc_valid_dtmf(const shared_string& value)
{
    const std::string_view v = view_of(value);
    if (v.empty() || v.size() > 32)
        return false;
    for (char ch : v)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'D') || (ch >= 'a' && ch <= 'd') || ch == '*' ||
              ch == '#'))
            return false;
    return true;
}

bool wrtc_valid_token(const shared_string& value)
{
    // The cast matters where char is signed: bytes from 0x80 would be negative and fail the test
    // against the blank. The refused characters are those that would end the token's parameter in
    // the Contact header. An empty text passes and means that no token was given.
    for (char ch : view_of(value))
        if (uint8_t(ch) <= ' ' || ch == 0x7f || std::string_view(";,<>\"").find(ch) != std::string_view::npos)
            return false;
    return true;
}

// Logs the message first, so even one that is dropped afterwards leaves a trace.
void process_websocket_command(http_request& c, const shared_string& message)
{
    log_websocket_message(c, "Received websocket %d", websocket_text, message, false);
    if (third_field_null(message))
        return;
    const json_value parsed(message);
    const shared_string action = parsed.get_string("action");
    command_context x{c, parsed};
    for (const command& entry : commands) {
        if (!action.equals(entry.action))
            continue;
        // A known action ends the search whether or not it was admitted. A refused command gets no
        // answer and is not reported as unknown.
        if (admitted(x, entry.rule))
            entry.run(x);
        return;
    }
    log_web(c, 5, "Received unknown action " + std_str(action));
}

void send_websocket_to_account(int32_t account, const shared_string& payload)
{
    // Connections without a user carry account 0, so a lookup that failed with 0 would otherwise
    // reach all of them.
    if (account <= 0)
        return;
    for_each_websocket([&](http_request& c) {
        if (c.account == account)
            c.send_websocket(websocket_text, payload);
    });
}

// Differs from send_websocket_to_account in that the connection's own domain has to match as well.
void send_websocket_to_account_in_domain(int32_t account, int32_t domain, const shared_string& payload)
{
    if (account <= 0)
        return;
    for_each_websocket([&](http_request& c) {
        if (c.account == account && c.domain == domain)
            c.send_websocket(websocket_text, payload);
    });
}

} // namespace pbx
