#include "callport/rtp_loop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/server_loops.h"
#include "bus/wrtc_dtls_msgs.h"
#include "callport/call_port.h"
#include "callport/port_table.h"
#include "core/byte_order.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/mutex.h"
#include "core/program.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "media/media_files.h"
#include "media/music_on_hold.h"
#include "callport/rtp_ports.h"
#include "callport/rtp_receive.h"
#include "plat/thread.h"
#include "sip/stun_message.h"

namespace pbx {

namespace {

constexpr const char* label = "run_pbxsrv_rtp";

int default_poll(plat::event_set& set, int ms, int64_t us) { return us >= 0 ? set.wait_us(us) : set.wait(ms); }
bool default_semaphore_wait(plat::semaphore& semaphore, int32_t ms) { return semaphore.wait(ms); }

// The sender of the last valid Binding Request per port and family, with
// the Call-ID it was seen in, so that a reused slot starts afresh.
struct validated_sender {
    shared_string call_id;
    address_port sender;
};
validated_sender validated[port_table_size][2];

void add_socket(std::vector<rtp_loop_socket>& out, udp_socket& socket, rtp_socket_kind kind, int32_t port,
                int32_t key = 0, moh_rtp* moh = nullptr)
{
    if (!socket.is_open() || int32_t(out.size()) >= rtp_loop_socket_limit)
        return;
    rtp_loop_socket entry;
    entry.socket = &socket;
    entry.kind = kind;
    entry.port = port;
    entry.key = key;
    entry.moh = moh;
    entry.fd = socket.handle;
    entry.serial = socket.serial;
    out.push_back(entry);
}

void log_general_error(int level, const shared_string& text)
{
    if (log_enabled(log_category_general, level))
        log_add_message_global(0, text, shared_string(), log_category_general, level);
}

// The 8 bytes of XOR-MAPPED-ADDRESS's value (IPv4) or 20 (IPv6).
shared_string xor_mapped_value(bool ipv6, const address_port& sender, const shared_string& transaction_id)
{
    const int n = ipv6 ? 16 : 4;
    char mask[16];
    const uint32_t cookie = stun_magic_cookie;
    store_be32(mask, cookie);
    for (int i = 0; i < 12; ++i)
        mask[4 + i] = i < transaction_id.length() ? transaction_id.at(i) : '\0';
    char value[20] = {};
    value[1] = char(ipv6 ? 2 : 1);
    const int32_t port = (sender.port & 0xFFFF) ^ 0x2112;
    value[2] = char(port >> 8);
    value[3] = char(port);
    const bool family_matches = sender.address.length() == n;
    for (int i = 0; i < n; ++i)
        value[4 + i] = char((family_matches ? sender.address.at(i) : 0) ^ mask[i]);
    // An IPv4 sender that is not an IPv4 address maps to address 0, which
    // goes out as is.
    if (!ipv6 && !family_matches)
        std::memset(value + 4, 0, 4);
    return shared_string(value, 4 + n);
}

void send_and_capture(call_port& port, udp_socket& socket, const shared_string& bytes, const address_port& to,
                      int64_t ticks)
{
    socket.send(bytes.data(), bytes.length());
    port.pcap_rtp_packet(bytes, socket.bound, to, ticks);
}

void log_stun_failure(const call_port& port, const char* format)
{
    if (!port.log_on(9))
        return;
    shared_string line;
    port.log(9, format_text(line, format, 1, format_arg_int(port.port_index)));
}

int64_t ticks_of_ms(int64_t ms) { return ms * counter_frequency / 1000; }

template <typename T>
void grow_to(std::vector<T>& v, int fd)
{
    if (std::size_t(fd) >= v.size())
        v.resize(std::size_t(fd) + 1, T());
}

// The sockets that are no call port's: music-on-hold sources, then the
// paging multicast sockets.
void collect_other_sockets(std::vector<rtp_loop_socket>& out)
{
    for (auto& [udp_port, source] : moh_rtp_receivers) {
        if (!source)
            continue;
        add_socket(out, source->socket4, rtp_socket_kind::moh, -1, 0, source.get());
        add_socket(out, source->socket6, rtp_socket_kind::moh, -1, 0, source.get());
    }
    for (auto* list : {&multicast_sockets4, &multicast_sockets6})
        for (udp_socket& socket : *list)
            add_socket(out, socket, rtp_socket_kind::multicast, -1);
}

// udp_socket_changes beyond those port_changes noted: changes of sockets
// outside the port records. Read in this order, a change in between counts
// as another socket's (a whole collection too many, never one too few).
uint64_t other_socket_changes()
{
    const uint64_t noted = port_changes.sockets_noted();
    return udp_socket_changes() - noted;
}

const rtp_loop_socket* socket_at(const rtp_loop_state& state, const rtp_loop_place& place)
{
    if (place.port < -1)
        return nullptr;
    const std::vector<rtp_loop_socket>& list =
        place.port < 0 ? state.other_sockets : state.port_sockets[std::size_t(place.port)];
    return std::size_t(place.slot) < list.size() ? &list[std::size_t(place.slot)] : nullptr;
}

// Drops the collected sockets of one list: they leave the places and wait
// for update_watched in dropped.
void drop_list(rtp_loop_state& state, std::vector<rtp_loop_socket>& list)
{
    for (const rtp_loop_socket& entry : list) {
        state.places[std::size_t(entry.fd)] = rtp_loop_place();
        state.dropped.push_back(entry);
    }
    state.socket_count -= int32_t(list.size());
    list.clear();
}

// Takes the sockets collected into list (port: its owner, -1 the others),
// at most up to rtp_loop_socket_limit in all; false when some were left
// out.
bool take_list(rtp_loop_state& state, int32_t port, std::vector<rtp_loop_socket>& list)
{
    bool complete = true;
    const int32_t room = rtp_loop_socket_limit - state.socket_count;
    if (int32_t(list.size()) > room) {
        list.resize(std::size_t(std::max(room, 0)));
        complete = false;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        const rtp_loop_socket& entry = list[i];
        grow_to(state.places, entry.fd);
        grow_to(state.watched, entry.fd);
        // The first entry of a descriptor answers (one socket is never
        // listed twice).
        rtp_loop_place& place = state.places[std::size_t(entry.fd)];
        if (place.port < -1)
            place = rtp_loop_place{port, int32_t(i)};
        state.taken.push_back(entry);
    }
    state.socket_count += int32_t(list.size());
    return complete;
}

// Collects every socket again, in the Call-ID map's order.
void collect_all(rtp_loop_state& state)
{
    port_changes.take(state.changed_ports);
    state.other_changes_seen = other_socket_changes();
    state.collected_at = ticks_now();
    state.collected = true;
    state.capped = false;
    state.port_sockets.resize(std::size_t(port_table_size));
    for (std::vector<rtp_loop_socket>& list : state.port_sockets)
        if (!list.empty())
            drop_list(state, list);
    drop_list(state, state.other_sockets);
    bool complete = true;
    for (const auto& [call_id, index] : port_callid_map) {
        if (!is_port_index(index))
            continue;
        std::vector<rtp_loop_socket>& list = state.port_sockets[std::size_t(index)];
        // A port under two Call-IDs is collected once.
        if (!list.empty())
            continue;
        collect_port_sockets(index, list);
        complete = take_list(state, index, list) && complete;
    }
    collect_other_sockets(state.other_sockets);
    complete = take_list(state, -1, state.other_sockets) && complete;
    state.capped = !complete;
}

// Collects again the sockets of the ports in changed_ports.
void collect_changed(rtp_loop_state& state)
{
    for (const int32_t index : state.changed_ports)
        drop_list(state, state.port_sockets[std::size_t(index)]);
    for (const int32_t index : state.changed_ports) {
        std::vector<rtp_loop_socket>& list = state.port_sockets[std::size_t(index)];
        collect_port_sockets(index, list);
        if (!take_list(state, index, list))
            state.capped = true;
    }
}

// Brings the descriptor set up to the collection: sockets that are new, or
// whose descriptor number now belongs to another opening, are added; those
// no longer collected are removed. A closed socket has left the set by
// itself.
void update_watched(rtp_loop_state& state)
{
    for (const rtp_loop_socket& entry : state.dropped) {
        const int fd = entry.fd;
        if (state.watched[std::size_t(fd)] != entry.serial + 1)
            continue;
        const rtp_loop_socket* now = socket_at(state, state.places[std::size_t(fd)]);
        if (now != nullptr && now->serial == entry.serial)
            continue;
        // Still open under another use, or gone: either way not watched.
        state.set.remove(fd);
        state.watched[std::size_t(fd)] = 0;
    }
    state.dropped.clear();
    for (const rtp_loop_socket& entry : state.taken) {
        const int fd = entry.fd;
        uint64_t& watched = state.watched[std::size_t(fd)];
        if (watched == entry.serial + 1)
            continue;
        const uint64_t data = uint64_t(uint32_t(fd));
        bool ok = state.set.add(fd, true, false, data);
        if (!ok && errno == EEXIST)
            ok = state.set.modify(fd, true, false, data);
        // Not watched: tried again when its port changes or with the next
        // whole collection.
        watched = ok ? entry.serial + 1 : 0;
    }
    state.taken.clear();
}

bool whole_collection_due(const rtp_loop_state& state)
{
    return !state.collected || other_socket_changes() != state.other_changes_seen ||
           ticks_now() - state.collected_at >= ticks_of_ms(rtp_loop_refresh_ms);
}

// Collects what changed since the last collection: everything, or the ports
// that changed. At the cap any change collects everything, so that the
// sockets left out get the room that comes free in the loop's order.
void collect(rtp_loop_state& state)
{
    if (whole_collection_due(state)) {
        collect_all(state);
        return;
    }
    const bool all = port_changes.take(state.changed_ports);
    if (all || (state.capped && !state.changed_ports.empty()))
        collect_all(state);
    else
        collect_changed(state);
}

// Sockets before the others; a port's in the Call-ID map's order, then its
// own order.
bool read_before(const rtp_loop_place& a, const rtp_loop_place& b)
{
    if ((a.port < 0) != (b.port < 0))
        return a.port >= 0;
    if (a.port != b.port && a.port >= 0) {
        const call_port* x = port_at(a.port);
        const call_port* y = port_at(b.port);
        if (x != nullptr && y != nullptr && (x->call_id < y->call_id || y->call_id < x->call_id))
            return x->call_id < y->call_id;
        return a.port < b.port;
    }
    return a.slot < b.slot;
}

bool is_rtp(const rtp_loop_socket& entry)
{
    return entry.kind == rtp_socket_kind::rtp4 || entry.kind == rtp_socket_kind::rtp6;
}

// Reads one datagram of a ready socket and hands it on. False when the
// pass ends here ("dtlsstart" posted).
bool read_socket(rtp_loop_state& state, const rtp_loop_socket& entry, int64_t now)
{
    const bool rtp = is_rtp(entry);
    if (rtp)
        prefetch_relay_lines(entry.port);
    char* const buffer = state.buffer.data();
    int received = 0;
    udp_sender from;
    if (!entry.socket->receive(buffer, received, from, true))
        return true;
    // Plain RTP passed on as it came needs no string (a port that left the
    // Call-ID map since the collection reads nothing more).
    if (rtp) {
        call_port* port = port_at(entry.port);
        if (port == nullptr || !port_callid_map.lists_index(entry.port))
            return true;
        if (port->relay_plain_rtp(buffer, received, from, now))
            return true;
    }
    const shared_string data(buffer, received);
    const address_port sender = from.to_address_port();
    switch (entry.kind) {
    case rtp_socket_kind::multicast:
        return true;
    case rtp_socket_kind::moh:
        if (data.length() > 0)
            entry.moh->on_rtp(data.data(), data.length(), now);
        return true;
    default:
        break;
    }
    // A port that left the Call-ID map since the collection reads nothing
    // more.
    call_port* port = port_at(entry.port);
    if (port == nullptr || !port_callid_map.lists_index(entry.port))
        return true;
    switch (entry.kind) {
    case rtp_socket_kind::rtp4:
    case rtp_socket_kind::rtp6: {
        const bool ipv6 = entry.kind == rtp_socket_kind::rtp6;
        const int32_t n = data.length();
        const uint8_t first = n > 0 ? uint8_t(data.at(0)) : 0xFF;
        if (n > 7 && first <= 1) {
            if (rtp_stun_check(*port, *entry.socket, ipv6, data, sender, now))
                return false;
            // A port with ICE credentials has its checks answered here
            // alone: the receive path's plain STUN answer would answer the
            // checks that failed as well.
            if (!port->ice_local_pwd.empty())
                return true;
        }
        if (first >= 20 && first <= 23 && !rtp_dtls_sender_allowed(*port, ipv6, sender)) {
            if (port->log_on(9)) {
                shared_string line;
                port->log(9, format_text(line, "Port %d: DTLS from %s dropped, no ICE check came from there", 2,
                                         format_arg_int(port->port_index),
                                         format_arg_string(ip_port_to_string(sender))));
            }
            return true;
        }
        port->receive_rtp(data, sender, now);
        return true;
    }
    case rtp_socket_kind::rtcp4:
    case rtp_socket_kind::rtcp6:
        port->receive_rtcp(data, sender, now);
        return true;
    case rtp_socket_kind::pass_rtp:
    case rtp_socket_kind::pass_rtcp:
        relay_pass_through(*port, entry.key, entry.kind == rtp_socket_kind::pass_rtcp, data, sender, now);
        return true;
    case rtp_socket_kind::t38:
        if (data.length() > 0)
            rtp_loop_receive_t38(*port, data, sender, now);
        return true;
    default:
        return true;
    }
}

} // namespace

void rtp_loop_receive_t38(call_port& port, const shared_string& datagram, const address_port& sender, int64_t ticks)
{
    if (!port.receive_t38(datagram, sender, ticks))
        port.receive_rtp(datagram, sender, ticks);
}

rtp_loop_waits rtp_loop_hooks = {
    default_poll,
    default_semaphore_wait,
    ticks_now,
    performance_statistics,
};

rtp_loop_state::rtp_loop_state() : wakeup(0, INT32_MAX), buffer(size_t(rtp_loop_buffer_bytes)) {}

void collect_port_sockets(int32_t index, std::vector<rtp_loop_socket>& out)
{
    call_port* port = port_at(index);
    if (port == nullptr || !port_callid_map.lists_index(index))
        return;
    // What the destination sends arrives on the connected companion, read
    // as the RTP socket's.
    if (port->send_ipv4) {
        add_socket(out, port->rtp_socket4, rtp_socket_kind::rtp4, index);
        add_socket(out, port->rtp_peer_socket4, rtp_socket_kind::rtp4, index);
        add_socket(out, port->rtcp_socket4, rtp_socket_kind::rtcp4, index);
    }
    if (port->send_ipv6) {
        add_socket(out, port->rtp_socket6, rtp_socket_kind::rtp6, index);
        add_socket(out, port->rtp_peer_socket6, rtp_socket_kind::rtp6, index);
        add_socket(out, port->rtcp_socket6, rtp_socket_kind::rtcp6, index);
    }
    for (auto& [key, stream] : port->pt_destinations) {
        add_socket(out, stream.rtp_socket, rtp_socket_kind::pass_rtp, index, key);
        add_socket(out, stream.rtcp_socket, rtp_socket_kind::pass_rtcp, index, key);
    }
    add_socket(out, port->t38_socket4, rtp_socket_kind::t38, index);
    add_socket(out, port->t38_socket6, rtp_socket_kind::t38, index);
}

void collect_rtp_sockets(std::vector<rtp_loop_socket>& out)
{
    out.clear();
    for (const auto& [call_id, index] : port_callid_map)
        collect_port_sockets(index, out);
    collect_other_sockets(out);
}

void rtp_loop_pass(rtp_loop_state& state)
{
    out_flush();
    srv_run_mutex.must_own(label, 2);
    fd_audio_prepare();
    collect(state);
    update_watched(state);

    int64_t wait_start = 0;
    uint32_t id = 0;  // unused: due timers are found by their deadline
    int32_t delay = rtp_timer_queue.delay(wait_start, id);
    bool timer_may_run = true;
    if (delay < 0 || delay > rtp_loop_max_delay_ms) {
        delay = rtp_loop_idle_wait_ms;
        timer_may_run = false;
    }

    // Without a descriptor set (the process ran out of descriptors) the
    // loop waits for its timers alone rather than spin on failed waits.
    const bool have_sockets = state.socket_count > 0 && state.set.valid();
    int ready = 0;
    int wait_error = 0;
    if (have_sockets) {
        // A wait in whole milliseconds ends up to half a millisecond after
        // the media clock's deadline, or before it (and the loop then polls
        // until it has come): the wait for a timer ends at its deadline to
        // the microsecond.
        int64_t us = -1;
        if (delay > 0 && timer_may_run) {
            const int64_t left = rtp_timer_queue.earliest_deadline() - ticks_now();
            us = left <= 0 ? 0
                           : std::min((left * 1'000'000 + counter_frequency - 1) / counter_frequency,
                                      int64_t(rtp_loop_max_delay_ms) * 1000);
        }
        srv_run_mutex.unlock(label, delay > 0 ? 3 : 15);
        ready = rtp_loop_hooks.poll(state.set, delay, us);
        wait_error = ready < 0 ? errno : 0;
        // First in after the wait: the server half's timer thread and its
        // drain of the control half's posts hand the mutex over between two
        // jobs instead of keeping it through a burst of calls.
        srv_run_mutex.lock_first(label, delay > 0 ? 4 : 16);
    } else if (delay > 0) {
        // The coarse platform timer would make the media clock late: the
        // wait ends one timer period early, and the loop polls the rest.
        const int64_t us = int64_t(delay) * 1000 - timer_resolution_us;
        const int32_t ms = us < 1000 ? 0 : int32_t(us / 1000);
        rtp_timer_queue.register_wakeup(&state.wakeup);
        srv_run_mutex.unlock(label, 5);
        const bool woken = rtp_loop_hooks.semaphore_wait(state.wakeup, ms);
        srv_run_mutex.lock_first(label, 6);
        rtp_timer_queue.unregister_wakeup();
        if (woken) {
            const int64_t wait_end = rtp_loop_hooks.ticks();
            rtp_loop_hooks.statistics(state.work_start, wait_start, wait_end);
            state.work_start = wait_end;
            return;
        }
    }

    const int64_t wait_end = rtp_loop_hooks.ticks();
    rtp_loop_hooks.statistics(state.work_start, wait_start, wait_end);
    state.work_start = wait_end;

    if (ready < 0) {
        if (wait_error != EINTR && wait_error != EBADF) {
            shared_string line;
            log_general_error(4, format_text(line, "select returns error %d (rtp)", 1, format_arg_int(wait_error)));
        }
        return;
    }
    // Readable sockets after a real wait: no timer this pass. After a poll
    // (delay 0) the due timers run and the ready sockets are read as well.
    // Every timer whose time has come runs (up to rtp_loop_timers_per_pass):
    // with hundreds of ports on the 10 ms clock one timer per pass falls
    // behind. A wait that ended early (the semaphore's, one platform timer
    // period short) runs nothing before its time: the next pass polls the
    // rest. The timers due when this step begins run; one that re-arms
    // itself for "now" runs again in the next pass.
    if (!(ready > 0 && delay > 0) && timer_may_run) {
        const int64_t now = ticks_now();
        for (int32_t n = 0; n < rtp_loop_timers_per_pass; ++n)
            if (!rtp_timer_queue.next_if_due(now))
                break;
    }
    if (ready <= 0)
        return;

    srv_run_mutex.must_own(label, 7);
    // While the loop waited without the mutex, and in the timer that may
    // have run since, ports, streams and multicast sockets may have gone:
    // what changed is collected again and matched by descriptor. A
    // descriptor that now belongs to another opening than the one watched
    // is skipped (the next pass watches the new one).
    collect(state);
    state.ready.clear();
    for (std::size_t i = 0; i < state.set.ready_count(); ++i) {
        const plat::event_set::event& e = state.set.ready(i);
        if (!e.readable)
            continue;
        const int fd = int(uint32_t(e.data));
        if (std::size_t(fd) >= state.places.size())
            continue;
        const rtp_loop_place place = state.places[std::size_t(fd)];
        const rtp_loop_socket* entry = socket_at(state, place);
        if (entry == nullptr || state.watched[std::size_t(fd)] != entry->serial + 1)
            continue;
        state.ready.push_back(place);
    }
    update_watched(state);
    // In the loop's order.
    std::sort(state.ready.begin(), state.ready.end(), read_before);
    for (const rtp_loop_place& place : state.ready)
        if (!read_socket(state, *socket_at(state, place), wait_end))
            break;
}

void run_rtp_loop(const std::atomic<bool>* stop)
{
    rtp_loop_state state;
    srv_run_mutex.lock(label, 1);
    state.work_start = rtp_loop_hooks.ticks();
    while (stop == nullptr || !stop->load(std::memory_order_acquire))
        rtp_loop_pass(state);
    srv_run_mutex.unlock(label, 2);
}

void run_pbxsrv_rtp(const std::atomic<bool>* stop)
{
    // The media clock's waits end when asked, not up to the default 50 us
    // later.
    plat::set_timer_slack(1);
    run_rtp_loop(stop);
}

bool rtp_stun_check(call_port& port, udp_socket& socket, bool ipv6, const shared_string& datagram,
                    const address_port& sender, int64_t ticks)
{
    stun_message request = stun_message::from_bytes(datagram, true);
    const bool integrity_ok =
        (!port.ice_local_pwd.empty() && request.check_integrity(port.ice_local_pwd)) ||
        (!port.ice_remote_pwd.empty() && request.check_integrity(port.ice_remote_pwd));
    const bool fingerprint_ok = request.check_fingerprint();
    if (datagram.length() < 8 || uint8_t(datagram.at(4)) != 0x21 || uint8_t(datagram.at(5)) != 0x12 ||
        uint8_t(datagram.at(6)) != 0xA4 || uint8_t(datagram.at(7)) != 0x42) {
        log_stun_failure(port, "Port %d: STUN binding has wrong cookie");
        return false;
    }
    if (!fingerprint_ok) {
        log_stun_failure(port, "Port %d: STUN binding fingerprint failed");
        return false;
    }
    if (!integrity_ok) {
        log_stun_failure(port, "Port %d: STUN binding integrity check failed");
        return false;
    }

    if (request.type == stun_binding_request) {
        stun_message response(stun_binding_success, request.transaction_id, true);
        response.attribute_slots[stun_slot_username] = request.attribute_slots[stun_slot_username];
        response.attribute_slots[stun_slot_xor_mapped_address] =
            xor_mapped_value(ipv6, sender, request.transaction_id);
        response.attribute_slots[stun_slot_ice_controlled] = shared_string("12345678");
        response.integrity_key = port.ice_local_pwd;
        response.fingerprint_flag = shared_string("true");
        response.encode();

        socket.destination = sender;
        send_and_capture(port, socket, response.bytes, sender, ticks);
        validated[port.port_index][ipv6 ? 1 : 0] = validated_sender{port.call_id, sender};

        stun_message check(stun_binding_request, shared_string(), true);
        shared_string user(port.ice_remote_ufrag);
        user.append(":");
        user.append(port.ice_local_ufrag);
        check.attribute_slots[stun_slot_username] = user;
        if (!request.attribute_slots[stun_slot_ice_controlled].empty())
            check.attribute_slots[stun_slot_use_candidate] = shared_string("use-candidate");
        check.integrity_key = port.ice_remote_pwd;
        check.fingerprint_flag = shared_string("true");
        check.encode();
        send_and_capture(port, socket, check.bytes, sender, ticks);
        return false;
    }
    if (request.type == stun_binding_success && !port.dtls_started) {
        port.dtls_started = true;
        post_wrtc_dtls_packet(shared_string(), port.call_id, "dtlsstart");
        return true;
    }
    return false;
}

bool rtp_dtls_sender_allowed(const call_port& port, bool ipv6, const address_port& sender)
{
    if (!is_port_index(port.port_index))
        return false;
    const validated_sender& v = validated[port.port_index][ipv6 ? 1 : 0];
    return !v.sender.empty() && v.sender == sender && v.call_id.equals(port.call_id);
}

void rtp_loop_forget_senders()
{
    for (auto& pair : validated)
        for (validated_sender& v : pair)
            v = validated_sender();
}

void relay_pass_through(call_port& port, int32_t key, bool rtcp, const shared_string& datagram,
                        const address_port& sender, int64_t ticks)
{
    const int32_t length = datagram.length();
    if (length == 0)
        return;
    auto found = port.pt_destinations.find(key);
    if (found == port.pt_destinations.end())
        return;
    pt_destination& stream = found->second;
    port.rx_packets += 1;
    port.rx_octets += uint32_t(length);
    port.last_pt_rx_time = ticks;

    address_port& source = rtcp ? stream.rtcp_dest : stream.rtp_dest;
    int64_t& heard = rtcp ? stream.rtcp_last_heard : stream.last_heard;
    address_port& candidate = rtcp ? stream.rtcp_candidate : stream.rtp_candidate;
    int32_t& count = rtcp ? stream.rtcp_candidate_count : stream.rtp_candidate_count;
    if (sender == source) {
        // The source speaks: any take-over in progress starts again.
        count = 0;
        candidate = address_port();
        heard = ticks;
    } else {
        const bool silent = heard == 0 || ticks - heard > ticks_of_ms(pass_through_silence_ms);
        if (!silent) {
            count = 0;
            candidate = address_port();
        } else {
            if (candidate == sender) {
                ++count;
            } else {
                candidate = sender;
                count = 1;
            }
            // With no source at all the first sender is taken at once.
            if (source.empty() || count >= pass_through_takeover_count) {
                if (port.log_on(5)) {
                    port.log(5, shared_string(rtcp ? "Changing destination for RTCP passthrough"
                                                   : "Changing destination for RTP passthrough"));
                }
                if (rtcp)
                    stream.set_passthrough_rtcp_dest(port.port_index, sender, true);
                else
                    stream.set_passthrough_rtp_dest(port.port_index, sender, true);
                count = 0;
                candidate = address_port();
                heard = ticks;
            }
        }
    }
    udp_socket& own_socket = rtcp ? stream.rtcp_socket : stream.rtp_socket;
    port.pcap_rtp_packet(datagram, sender, own_socket.bound, ticks);

    for (int32_t index : port.listen_targets) {
        call_port* listener = port_at(index);
        if (listener == nullptr || !port_callid_map.lists_index(index))
            continue;
        listener->tx_packets += 1;
        listener->tx_octets += uint32_t(length > 12 ? length - 12 : 0);
        listener->last_tx_time = ticks;
        auto other = listener->pt_destinations.find(key);
        if (other == listener->pt_destinations.end())
            continue;
        pt_destination& target = other->second;
        const address_port& to = rtcp ? target.rtcp_dest : target.rtp_dest;
        if (to.empty())
            continue;
        udp_socket& out = rtcp ? target.rtcp_socket : target.rtp_socket;
        out.destination = to;
        out.send(datagram.data(), length);
        listener->pcap_rtp_packet(datagram, out.bound, to, ticks);
    }
}

} // namespace pbx
