#pragma once
// Services the SIP-side registrar takes from subsystems that are built later
// or in parallel. Each has a documented default; the owner assigns its own
// where the process starts and tests assign fakes.
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

class sip_message;

// A WebSocket client of the web server as the presence pushes see it.
struct web_client {
    // The connection id.
    int32_t id = 0;
    // The domain and account the connection is logged in to (0: none).
    int32_t domain = 0;
    int32_t account = 0;
    // The account id in the "id" variable of the connection's session; 0
    // without a session.
    int32_t viewer = 0;
    // What the client subscribed to ("calls", "accounts", ...).
    shared_string subscription;
};

struct presence_services {
    // ---- phone provisioning (it wires it) ----

    // The current UTC time as an RFC 1123 date: "Sun, 06 Nov 1994 08:49:37
    // GMT". Default: that text made from the system clock.
    shared_string (*format_rfc1123_date)();

    // ---- call routing ----

    // Whether a connection text "tcp:" or "tls:" followed by a connection id
    // names an open WebSocket connection. Default: false, so the account use
    // "app" registers nothing until routing answers.
    bool (*is_connection_of_kind6)(const shared_string& connection);

    // ---- web administration pages ----

    // Opens plug-and-play provisioning for the account for that many
    // minutes, with a fresh web session. Default: nothing.
    void (*set_pnp_open)(int32_t account, int32_t minutes);

    // ---- phone provisioning ----

    // Whether plug-and-play detection currently knows a phone with this MAC
    // address (6 bytes). Default: false, no phone is detected.
    bool (*is_detected_phone)(const shared_string& mac);

    // ---- the web server's connections ----

    // The open WebSocket connections, in id order. Default: none, nobody is
    // connected.
    std::vector<web_client> (*web_clients)();
    // Sends the text as one WebSocket text message on the connection with
    // that id; a connection that is gone is skipped. Sending may end the
    // connection. Default: nothing is sent.
    void (*send_to_web_client)(int32_t id, const shared_string& text);
    // The account logged in on the web connection with that id (of any
    // kind); 0 when it has none or is gone. Default: 0, no connection.
    int32_t (*web_connection_account)(int32_t id);
};

extern presence_services presence_neighbours;

} // namespace pbx
