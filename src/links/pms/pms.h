#pragma once
// The links of hotel domains to their property-management system (PMS).
// The exchange is the TCP client; the PMS is the server. A link speaks UHLL
// (uhll.h) unless its domain's "uhll_type" is exactly "gcpabx", which
// selects the record protocol (pms_records.h). Over the link the PMS checks
// guests in and out and sets room features (pms_rooms.h); the exchange
// posts call charges and reports room status and do-not-disturb changes.
//
// One record per linked domain, in a registry keyed by domain id. The main
// loop watches each link's socket (links_neighbours.pms_watch) and hands
// its input to pms_receive and the peer's close to pms_closed. Every frame
// sent re-arms a 60-second timer on ctrl_timer_queue that closes and
// reopens the link.
//
// Log lines go to category BILL, for the global log and the link's domain.
// Control half, under ctrl_run_mutex; no lock of its own.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/shared_string.h"
#include "core/timeout.h"
#include "plat/clock.h"

namespace pbx {

class tcp_connection;

struct pms_connection {
    pms_connection() = default;
    pms_connection(const pms_connection&) = delete;
    pms_connection& operator=(const pms_connection&) = delete;
    ~pms_connection() { reconnect_timer.clear(); }

    // The connection the main loop watches (links_neighbours.pms_watch);
    // connected while its handle is not -1.
    tcp_connection* connection = nullptr;
    int32_t domain = 0;
    // "uhll_adr": host (an address literal) and port.
    shared_string address;
    // Bytes received and not yet taken as frames.
    std::string receive_buffer;
    // "uhll_dmm" and "uhll_type" as of the last pms_connect.
    shared_string dmm;
    shared_string protocol;
    timeout reconnect_timer;

    bool connected() const;
    // The record protocol: "uhll_type" exactly "gcpabx".
    bool record_protocol() const { return protocol == "gcpabx"; }
};

// Domain id -> its link.
std::map<int32_t, pms_connection>& pms_registry();
// The domain's link; null when it has none.
pms_connection* pms_find(int32_t domain);

// Connects every domain whose "uhll_adr" is not empty (at start).
void pms_connect_all();
// Creates or refreshes the domain's link and connects it anew. Domain 0:
// nothing.
void pms_connect(int32_t domain, const shared_string& address, const shared_string& dmm,
                 const shared_string& protocol);
// Closes the domain's link and removes it; nothing when it has none.
void pms_disconnect(int32_t domain);

// Bytes read from the link's socket (in a usage scope "UHLL").
void pms_receive(pms_connection& link, const shared_string& data);
// The peer closed the connection: closed here, reconnected 60 s later.
void pms_closed(pms_connection& link);
// The timer's callback: connects the domain's link anew when it still has one.
void pms_reconnect_timer(int32_t domain);

// The receive buffer holds at most this many bytes without a complete
// frame; beyond it the bytes in front of the last STX are dropped.
constexpr std::size_t pms_receive_limit = 65536;
// Takes the first complete frame off the front of buffer: the text between
// the last STX before the first ETX that follows an STX, and that ETX. The
// bytes in front go with it, and after the ETX the UHLL check byte, or on a
// record link a byte that is not STX. False, buffer unchanged, when there is
// no complete frame.
bool pms_next_frame(std::string& buffer, bool record_protocol, std::string& message);
// Over pms_receive_limit bytes: drops everything in front of the last STX
// (all of it without one) and gives the number of bytes dropped; else 0.
std::size_t pms_limit_buffer(std::string& buffer);
// Appends data to the receive buffer and hands each complete frame to the
// link's protocol.
void pms_parse(pms_connection& link, const shared_string& data);

// The common steps of sending a frame: connect (when there is no socket) or
// re-arm the reconnect timer, log message, write framed.
void pms_send_frame(pms_connection& link, const std::string& message, const std::string& framed);

// The date and time texts of a link for a local time: "gcpabx" YYMMDD and
// HHMMSS; UHLL month/day/year and hour:minute:second without leading zeros.
void pms_record_time(const pms_connection& link, const plat::broken_time& local, std::string& date,
                     std::string& time);
// The current local time of the link's domain.
plat::broken_time pms_local_now(int32_t domain);

// Posts the charge of a finished call of a room (number in global form as
// the call's record holds it, charge as text, room: the extension's name,
// start: local time in the domain's zone, duration in seconds). Nothing when
// "uhll_call_charge" is exactly "false".
void pms_post_call(pms_connection& link, const shared_string& number, const shared_string& charge,
                   const shared_string& room, const plat::broken_time& start, int32_t duration);
// Reports the room status entered on a room's phone (status: decimal text).
// Nothing when "uhll_maid_code" is exactly "false".
void pms_room_status(pms_connection& link, const shared_string& room, const shared_string& status);
// Reports a do-not-disturb change made on a room's phone (state "1" on, "0"
// off). Nothing when "uhll_dnd" is exactly "false".
void pms_dnd_status(pms_connection& link, const shared_string& room, const shared_string& state);

// A line of category BILL for the global log and the domain's log.
void pms_log(int32_t domain, int level, const std::string& text);

// Outbound values without the bytes that would end a frame or a field
// early: STX and ETX, and '|' when bar is set.
std::string pms_clean_value(std::string_view value, bool bar);

} // namespace pbx
