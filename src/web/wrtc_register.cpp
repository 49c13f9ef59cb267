/*
 * Registers a browser phone by writing a REGISTER text for its WebSocket connection and posting it
 * to the SIP side, and takes that registration back. The connection keeps the two values that tie
 * both steps together: the line token in the Contact and the registration's Call-ID, by which the
 * removal finds its row. A push token is also stored in fcmregs, and a connection of the mobile
 * app then receives a call held for its account.
 */
#include "web/wrtc_register.h"

#include <string>

#include "accounts/account_accessors.h"
#include "bus/sip_packets.h"
#include "sip/sip_send.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "presence/reg_control.h"
#include "sip/name_addr.h"
#include "sip/sip_sockets.h"
#include "web/http_request.h"
#include "web/neighbours.h"
#include "web/server_log.h"
#include "web/wrtc_call.h"

namespace pbx {

namespace {

std::string as_std(const shared_string& v) { return std::string(v.data(), size_t(v.length())); }
shared_string as_shared(const std::string& v) { return shared_string(v.data(), int(v.size())); }

shared_string user_agent_of(const http_request& c)
{
    return c.headers.get_parameter(shared_string("User-Agent"), ':', shared_string(" \t\r\n"));
}

// Hands the first call held for the woken app of this account over to the
// connection.
void hand_over_app_call(http_request& c)
{
    // Entries without a leg are passed over, and the loop ends at the first one whose leg belongs
    // to the account. The entry itself stays in fcm_calls.
    for (auto& [id, call] : fcm_calls) {
        const int32_t leg = tables::legs.find(shared_string("cid"), call.call_id);
        if (leg <= 0)
            continue;
        if (server_log_on(log_category_sip, c.domain, 5)) {
            const std::string line = "Checking " + std::to_string(leg) + " " + as_std(call.call_id) + " " +
                                     as_std(tables::legs.get(leg, "from")) + " " +
                                     as_std(tables::legs.get(leg, "to"));
            server_log(log_category_sip, c.domain, 5, as_shared(line));
        }
        // A leg without an extension may read as 0, so account 0 must not match.
        if (tables::legs.get(leg, "ext").to_int() != c.account || c.account == 0)
            continue;
        // Emptying the packet keeps a later registration from sending it a second time. The socket
        // update and the confirmation below go out even when it was already empty.
        if (!call.packet.empty()) {
            send_sip_ws(c, call.domain, call.port, call.packet, call.media_port);
            call.packet.clear();
        }
        post_update_socket(shared_string(id), wrtc_connection_name(c));
        const std::string frame = "{\"action\":\"fcm-confirm\",\"id\":\"" + std::to_string(id) +
                                  "\",\"confirm\":\"true\"}";
        c.send_websocket(1, as_shared(frame));
        return;
    }
}

} // namespace

// The version is part of the compared word, so the same app with another number after the slash is
// not recognised.
bool is_mobile_app(const shared_string& user_agent) { return user_agent.field(0, ' ').equals("ZantroPhone/13"); }

// Account, push token and addresses are joined into the header lines unescaped, so a separator or
// line break in the token would change the message.
void webrtc_register(http_request& c, const shared_string& push_token, const shared_string& device)
{
    const shared_string name_addr_text = account_name_addr(c.account);
    const shared_string ip = wrtc_remote_ip(c);
    const int32_t port = c.socket.record ? c.socket.record->remote.port : 0;
    const shared_string branch = random_token(10);
    // A fresh token for each registration; it goes into the Contact as "line=" and is used again
    // for the browser's BYE and INFO.
    c.wrtc_line = random_token(8);
    const std::string suffix = push_token.empty() ? std::string() : ";fcmtoken=" + as_std(push_token);
    // Example: account 42 without a push token gets "wrtc-42". With one, the token itself is the
    // Call-ID, and remove_token relies on that to find the row.
    c.wrtc_reg_callid = push_token.empty() ? as_shared("wrtc-" + std::to_string(c.account)) : push_token;
    const shared_string tag = random_token(6);
    const shared_string ua = user_agent_of(c);

    std::string t;
    t += "REGISTER sip:" + as_std(tables::domains.get(c.domain, "name")) + " SIP/2.0\r\n";
    t += "Via: SIP/2.0/TLS " + as_std(ip) + ":" + std::to_string(port) + ";branch=z9hG4bK-" +
         as_std(branch) + ";rport;WRTC\r\n";
    t += "From: " + as_std(name_addr_text) + ";tag=" + as_std(tag) + "\r\n";
    t += "To: " + as_std(name_addr_text) + "\r\n";
    t += "Call-ID: " + as_std(c.wrtc_reg_callid) + "\r\n";
    t += "CSeq: 1 REGISTER\r\n";
    t += "Max-Forwards: 70\r\n";
    t += "Contact: <sip:" + as_std(account_name(c.account)) + "@" + as_std(ip) + ":" +
         std::to_string(port) + ";transport=tls;line=" + as_std(c.wrtc_line) + ";wrtc=true>" + suffix + "\r\n";
    t += "User-Agent: " + as_std(ua) + "\r\n";
    t += "Expires: 3600\r\n";
    t += "Content-Length: 0\r\n\r\n";
    wrtc_post_text(c, as_shared(t));

    if (!push_token.empty()) {
        table& regs = tables::fcmregs;
        // Searching by device first lets a renewed token replace the old one in the same row
        // instead of adding a second row.
        int32_t row = device.empty() ? regs.find(shared_string("token"), push_token)
                                     : regs.find(shared_string("device"), device);
        if (row <= 0) {
            row = regs.create(false);
            regs.set(row, shared_string("device"), device, false, false);
        }
        regs.set(row, shared_string("ua"), ua, false, false);
        regs.set(row, shared_string("token"), push_token, false, false);
        regs.set(row, shared_string("ts"), time_ms::now().to_text(), false, false);
        regs.set(row, shared_string("user"), shared_string(c.account), true, false);
    }

    if (is_mobile_app(ua))
        hand_over_app_call(c);
}

// Has to run before a new webrtc_register, which overwrites the Call-ID that the search here
// needs.
void drop_webrtc_registrations(http_request& c)
{
    if (c.kind == connection_websocket && !c.wrtc_reg_callid.empty()) {
        const int32_t row = tables::registrations.find(shared_string("callid"), c.wrtc_reg_callid);
        if (row > 0) {
            const name_addr contact = name_addr::from_text(tables::registrations.get(row, "contact"));
            // A registration under this Call-ID whose contact lacks the mark is not the browser's
            // and stays.
            if (contact.uri().get_parameter("wrtc").equals("true"))
                remove_registration_by_callid(c.wrtc_reg_callid);
        }
    }
    if (c.kind == connection_csta && !c.session_id.empty() && web_neighbours.csta_remove_session)
        web_neighbours.csta_remove_session(c.session_id);
    // Cleared even when nothing was removed, so the connection no longer refers to a registration.
    c.wrtc_line.clear();
    c.wrtc_reg_callid.clear();
}

} // namespace pbx
