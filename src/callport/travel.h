#pragma once
// Where a received SIP message goes. Every request that passes the receive
// filter reaches travel_forward: a request of a call port's dialog goes to
// that port, a new INVITE is admitted (rate window, CPU load, its own wait
// since it arrived, the wait of the calls before it, a free port) and gets
// a port of its own, REGISTER and SUBSCRIBE go to the registrar
// (or, for a phone asking for its profile, to plug-and-play), and what is
// left is answered at once or dropped. Every response reaches
// travel_backward: to the trunk registration that sent a REGISTER, to the
// control half for a sent MESSAGE, or to its call port, which it ends when
// the answer finishes the call.
//
// Server half, under srv_run_mutex, on the SIP timer thread (travel_backward
// also wherever the server half makes up an answer itself).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

class call_port;
class sip_message;

// The arrival times (performance-counter ticks) of the new INVITEs of the
// last second, in a ring of 256 stamps.
struct invite_rate_window {
    int64_t stamps[256] = {};
    int32_t read = 0;
    int32_t write = 0;

    // Drops the stamps of 1000 ms and older; refuses (false) when 254 or
    // more, or more than limit, are left; else stores now and admits.
    bool admit(int64_t now, int64_t frequency, int32_t limit);
    void clear() { read = write = 0; }
};

// The window of the new INVITEs of known sources: registered phones,
// trunks (by their address), transport-authenticated and looped requests.
extern invite_rate_window invite_window;

// New INVITEs of sources that are neither (strangers) are admitted per
// source address, so that a flood from one address, or from many, neither
// fills the window of the known sources nor takes the call ports their calls
// need: each address has a window of its own of one second with the limit
// of max_udp_invite, and the ports of strangers that wait for their
// authentication are bounded per address and in all. A port waits until its
// call is reported to the control half (authenticated, or a trunk's); the
// refused or challenged port goes when its wait ends.
struct stranger_admission {
    // Ports of strangers waiting for authentication, at most per address
    // and in all.
    static constexpr int32_t waiting_per_source = 8;
    static constexpr int32_t waiting_in_all = 256;
    // Source windows kept at most; the expired ones go first, and while
    // every kept one is live, a new address is refused.
    static constexpr size_t windows_kept = 4096;

    struct source_window {
        int64_t start = 0;
        int32_t count = 0;
    };
    struct waiting_port {
        int32_t index = -1;
        shared_string call_id;
        shared_string address;
    };
    // By the source's address bytes.
    std::map<shared_string, source_window> windows;
    std::vector<waiting_port> waiting;

    // The rate check of an INVITE from address at now: true when admitted
    // (and counted).
    bool admit_rate(const shared_string& address, int64_t now, int64_t frequency, int32_t limit);
    // The ports of the address that still wait, and of all strangers; the
    // ports that no longer wait are dropped from the list.
    int32_t waiting_of(const shared_string& address, int32_t& in_all);
    void note_waiting(int32_t index, const shared_string& call_id, const shared_string& address);
    void clear()
    {
        windows.clear();
        waiting.clear();
    }
};
extern stranger_admission stranger_calls;

// Overload control of new calls. A call is admitted while the exchange
// keeps up with the calls it has: fewer than `late_calls` of the calls that
// wait for its own answer (the control half's authentication or routing,
// with the bus between; a challenged call from its caller's retry on) have
// waited `late_ms` or longer, fewer than
// `window` wait in all, more than `port_reserve` ports stay free, and the
// table holds a second port for every call admitted and not yet ringing
// beside the new call's two (every call to a phone or a trunk takes a
// second port once it is routed: past capacity the calls in setup pile up,
// and a call routed with no port left for its leg would never be
// answered). A call past any of these is refused at
// once with 503 and Retry-After, before it takes a port or any work of the
// control half: past capacity the exchange keeps completing calls at its
// full rate, and no admitted call waits until its caller gives up, because
// neither the wait for the exchange nor the table can grow without bound.
// The wait, not the count, says when the exchange is behind, whatever the
// speed of the machine; a few calls whose routing waits on something
// outside (a lookup, a script) refuse nothing. The calls of known sources
// count apart: strangers, however many, never refuse theirs.
//
// Before any of these, a new INVITE that has itself waited `arrival_ms` or
// longer since it arrived (in the socket's buffer and the server half's
// queue) is refused while the queue stands: no datagram of the last
// `standing_ms` waited less. Past capacity the wait is there before it is
// anywhere else, and every message of the calls admitted waits as long in
// the same queue. Refusing there keeps that queue short, so that admitted
// calls get their answers quickly and give their ports back soon, instead
// of the table filling with calls whose messages wait in line. A burst
// that the exchange works off within `standing_ms` refuses nothing.
struct setup_admission {
    static constexpr int32_t arrival_ms = 200;
    static constexpr int32_t standing_ms = 100;
    static constexpr int32_t late_calls = 64;
    static constexpr int32_t late_ms = 250;
    static constexpr int32_t window = 512;
    static constexpr int32_t port_reserve = 64;

    struct waiting_port {
        int32_t index = -1;
        shared_string call_id;
        bool known = false;
        int64_t since = 0;
    };
    // The ports admitted that may still wait, in the order of their
    // admission; those that no longer do leave from the front, and from
    // the rest only when the list reaches the window, so that a call costs
    // no walk over the list while the exchange keeps up.
    std::deque<waiting_port> waiting;

    // The calls that still wait for the exchange (the list compacted):
    // those of known sources, or all.
    int32_t waiting_count(bool known_only = false);
    // True when a new call of a known source or a stranger may take a port
    // at now (performance-counter ticks of frequency a second).
    bool admit(bool known, int64_t now, int64_t frequency);
    // True when a new call fits the table of ports beside the calls
    // admitted before it: each call still set up (known or a stranger's,
    // its port alive, not yet ringing) takes a second port once it is
    // routed, and the new call two. The ports in use count as they stand,
    // the calls past their setup with both their legs among them. The list
    // is walked only when its length alone leaves no room.
    bool legs_fit(int32_t in_use, int32_t table_size);
    // When a received datagram last waited less than arrival_ms (ticks):
    // from the first one noted on; 0 before it.
    int64_t last_short_wait = 0;
    // A datagram that arrived at arrived (ticks; 0: made here or its
    // arrival not known) is taken from the queue at now.
    void note_wait(int64_t arrived, int64_t now, int64_t frequency);
    // True when a new INVITE that arrived at arrived has waited too long by
    // now, behind a queue that stands.
    bool arrived_too_long_ago(int64_t arrived, int64_t now, int64_t frequency) const;
    void note(int32_t index, const shared_string& call_id, bool known, int64_t now);
    void clear()
    {
        waiting.clear();
        last_short_wait = 0;
    }
};
extern setup_admission call_setups;
// Whether the port's call waits for the exchange: for the control half's
// answer to its authentication or for its routing.
bool awaits_exchange(const call_port& port);
// The Retry-After of every refused new call: the calls that the exchange
// has finish in well under it.
constexpr int32_t refused_call_retry_seconds = 1;

// The clock of the rate window (ticks_now); tests replace it.
extern int64_t (*invite_window_clock)();

void travel_forward(sip_message& request);
void travel_backward(sip_message& response);

// The To tag of a request the server answers itself: the first 10 hex
// digits of MD5 of the request URI, a blank and the Call-ID, so that the
// same request always gets the same tag.
void assign_to_tag(sip_message& request);
// The To tag of a REGISTER that came without one: the same digits of MD5 of
// the request URI, the Call-ID and the CSeq number, blank-separated, so that
// a copy of the request gets the tag of the first.
shared_string register_to_tag(const sip_message& request);

// True when a new call (from, to texts) must be refused because the media
// thread's load is above "performance_limit" (1..99 percent); the refusal
// is logged and mailed.
bool admit_call_by_cpu(const shared_string& from, const shared_string& to);

// The port's call ended: its quality report, message 18 with the reason
// (unless the BYE handler already sent it), and the port is freed.
void end_call_port(call_port& port, const shared_string& reason);

// The ICE user fragment and password of the message's SDP (and the local
// ones its headers name) into the port.
void take_ice_credentials(call_port& port, sip_message& message);

} // namespace pbx
