#include "callport/rtp_ports.h"

#include <algorithm>

#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "callport/neighbours.h"
#include "callport/port_table.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "media/codec_registry.h"
#include "callport/port_links.h"
#include "net/address.h"
#include "net/ip_utils.h"

namespace pbx {

shared_string media_bind4('\0', 4);
shared_string media_bind6('\0', 16);
std::vector<udp_socket> multicast_sockets4;
std::vector<udp_socket> multicast_sockets6;

namespace {

constexpr int allocation_tries = 10;
// Media sockets get a receive buffer of about 256 KB, so that a burst
// arriving while the RTP loop works does not overflow the kernel queue.
constexpr int media_receive_buffer_bytes = 256 * 1024;

// The address of a bind setting, or the any-address of its family when the
// setting is empty or gives no address of that length.
shared_string bind_address(int setting, int length)
{
    const shared_string text = srv_read_registry(setting).trim_set(" \t\r\n");
    shared_string address = text.empty() ? shared_string() : ip_text_to_bytes(text);
    if (address.length() != length)
        address = shared_string('\0', length);
    return address;
}

// A usable destination: a port and an address other than 0.0.0.0.
bool usable(const address_port& a)
{
    return a.port != 0 && !a.address.empty() && !a.address.equals("\0\0\0\0", 4);
}

// The connected companion of an RTP socket follows its destination:
// connected again to a new one, or opened beside the socket. Without it (the
// platform refused) RTP leaves through the RTP socket itself.
void connect_peer_socket(udp_socket& peer, udp_socket& owner, const address_port& to, const shared_string& tos)
{
    if (!owner.is_open()) {
        peer.close();
        return;
    }
    if (peer.is_open() && peer.connect(to))
        return;
    if (peer.open_connected_beside(owner, to)) {
        peer.set_tos(tos);
        peer.set_receive_buffer(media_receive_buffer_bytes);
    }
}

void rtp_ports_log_general(const call_port& port, int level, const shared_string& text)
{
    if (log_enabled(log_category_general, level))
        log_add_message_global(port.domain_id, text, shared_string(), log_category_general, level);
    if (port.domain_id > 0 && log_domain_enabled(port.domain_id, log_category_general, level))
        log_add_message_domain(port.domain_id, text, shared_string(), log_category_general, level);
}

bool general_on(const call_port& port, int level)
{
    return log_enabled(log_category_general, level) ||
           (port.domain_id > 0 && log_domain_enabled(port.domain_id, log_category_general, level));
}

} // namespace

namespace {

// The range low..high of media ports, with the settings and the built-in
// range in place of what is missing or reversed.
void rtp_port_range(int32_t& low, int32_t& high)
{
    if (low == 0)
        low = srv_read_registry(setting_port_begin).to_int();
    if (high == 0)
        high = srv_read_registry(setting_port_end).to_int();
    if (low == 0)
        low = 0xC000;
    if (high == 0)
        high = 0xE000;
    if (low >= high) {
        low = 0xC000;
        high = 0xE000;
    }
}

} // namespace

int32_t random_rtp_port(int32_t low, int32_t high)
{
    rtp_port_range(low, high);
    const int32_t r = random_int() & 0xFFFF;
    return int32_t((int64_t(low) + r % (int64_t(high) - low)) & ~int64_t(1));
}

int32_t next_rtp_port(int32_t port, int32_t low, int32_t high)
{
    rtp_port_range(low, high);
    const int32_t next = port + 2;
    return next < high ? next : (low & ~1);
}

namespace {

// By pair (port / 2), the call port that took the pair last. The entry is
// stale once that port no longer has the pair open (the call ended, the
// slot went to another call, its sockets were closed): such a pair counts
// as free again, so no path that gives up a pair needs to tell this table.
std::vector<int16_t> pair_holders;

bool held_by_a_call_port(int32_t p)
{
    const size_t pair = size_t(p) / 2;
    if (pair >= pair_holders.size() || pair_holders[pair] < 0)
        return false;
    const int32_t holder = pair_holders[pair];
    const call_port* port = port_at(holder);
    return port && port->port_index == holder && port->rtp_port == p &&
           (port->rtp_socket4.is_open() || port->rtcp_socket4.is_open() || port->rtp_socket6.is_open() ||
            port->rtcp_socket6.is_open());
}

void note_pair_holder(int32_t p, int32_t holder)
{
    if (pair_holders.empty())
        pair_holders.assign(32768, int16_t(-1));
    pair_holders[size_t(p) / 2] = int16_t(holder);
}

} // namespace

int32_t rtp_pair_count(int32_t low, int32_t high)
{
    rtp_port_range(low, high);
    return (high - (low & ~1) + 1) / 2;
}

void call_port::allocate_ports()
{
    srv_run_mutex.must_own("call_port::allocate_ports", 0);
    if (rtp_port != 0)
        return;
    media_bind4 = bind_address(setting_port_bind4, 4);
    media_bind6 = bind_address(setting_port_bind6, 16);
    const bool v4 = ipv4_enabled.load();
    const bool v6 = ipv6_enabled.load();
    // From a random pair on through the range, once around at most. The
    // pairs other call ports hold are passed over without a bind: with
    // most of the range in calls the search still reaches a free pair.
    // A pair held by something else (another program, a relay or fax
    // socket) costs a bind and is no fault: the next pair is tried without
    // a word, the search ends after a few of them, and the pairs passed over
    // are told once, when the port has its pair.
    const int32_t pairs = rtp_pair_count(rtp_port_begin, rtp_port_end);
    int32_t p = random_rtp_port(rtp_port_begin, rtp_port_end);
    int32_t collisions = 0;
    for (int32_t passed = 0; passed < pairs && collisions < allocation_tries;
         ++passed, p = next_rtp_port(p, rtp_port_begin, rtp_port_end)) {
        if (held_by_a_call_port(p))
            continue;
        bool opened = true;
        if (v4)
            opened = rtp_socket4.open(p, media_bind4, false) && rtcp_socket4.open(p + 1, media_bind4, false);
        if (opened && v6)
            opened = rtp_socket6.open(p, media_bind6, false) && rtcp_socket6.open(p + 1, media_bind6, false);
        if (!opened) {
            ++collisions;
            continue;
        }
        for (udp_socket* s : {&rtp_socket4, &rtcp_socket4, &rtp_socket6, &rtcp_socket6})
            if (s->is_open()) {
                s->set_tos(tos);
                s->set_receive_buffer(media_receive_buffer_bytes);
            }
        if (passed > 0 && log_on(6)) {
            shared_string text;
            log(6, format_text(text, "Port %d: %d media port pairs were in use before ports %d and %d", 4,
                               format_arg_int(port_index), format_arg_int(passed), format_arg_int(p),
                               format_arg_int(p + 1)));
        }
        if (log_on(7)) {
            shared_string text;
            log(7, format_text(text, "Port %d: Allocated ports %d and %d", 3, format_arg_int(port_index),
                               format_arg_int(p), format_arg_int(p + 1)));
        }
        rtp_port = p;
        note_pair_holder(p, port_index);
        return;
    }
    close_media_sockets();
    if (log_on(1)) {
        shared_string text;
        log(1, format_text(text, "Port %d: Could not allocate sockets!", 1, format_arg_int(port_index)));
    }
}

bool call_port::update_rtp_destination()
{
    address_port candidate;
    if (symmetric_rtp && usable(rtp_source))
        candidate = rtp_source;
    else if (usable(sdp_address))
        candidate = sdp_address;
    else
        return false;
    if (candidate == rtp_destination)
        return true;

    if (multicast) {
        send_ipv4 = false;
        send_ipv6 = false;
        close_media_sockets();
    } else {
        const bool v6 = candidate.address.length() == 16;
        const shared_string local = utils::get_ip_adr(candidate.address);
        rtp_local = address_port(local, (v6 ? rtp_socket6 : rtp_socket4).bound.port);
        rtcp_local = address_port(local, (v6 ? rtcp_socket6 : rtcp_socket4).bound.port);
        send_ipv4 = !v6;
        send_ipv6 = v6;
        if (v6) {
            rtp_socket6.destination = candidate;
            rtp_peer_socket4.close();
            rtp_socket4.close();
            rtcp_socket4.close();
        } else {
            rtp_socket4.destination = candidate;
            rtp_peer_socket6.close();
            rtp_socket6.close();
            rtcp_socket6.close();
        }
        // An open connected socket follows at once (what the old
        // destination sends goes to the RTP socket from now on); a new one
        // waits for the first packet toward the destination.
        udp_socket& peer = v6 ? rtp_peer_socket6 : rtp_peer_socket4;
        rtp_peer_tried = peer.is_open();
        if (peer.is_open())
            connect_peer_socket(peer, v6 ? rtp_socket6 : rtp_socket4, candidate, tos);
    }
    rtp_destination = candidate;
    if (log_on(6)) {
        shared_string text;
        if (send_codec < 0)
            format_text(text, "Port %d: Sending RTP to %s, codec not set yet", 2, format_arg_int(port_index),
                        format_arg_string(ip_port_to_string(candidate)));
        else
            format_text(text, "Port %d: Sending RTP to %s, codec %s", 3, format_arg_int(port_index),
                        format_arg_string(ip_port_to_string(candidate)),
                        format_arg_string(codec_name(send_codec)));
        log(6, text);
    }
    return true;
}

void call_port::set_rtp_dest(const std::set<int32_t>& targets)
{
    srv_run_mutex.must_own("call_port::set_rtp_dest", 0);
    for (int32_t t : targets) {
        if (!is_port_index(t)) {
            if (general_on(*this, 1)) {
                shared_string text;
                rtp_ports_log_general(*this, 1,
                                      format_text(text, "Attempt to send to port %d failed", 1, format_arg_int(t)));
            }
            return;
        }
    }
    for (int32_t t : media_targets)
        if (!targets.count(t))
            if (call_port* target = port_at(t))
                target->release_source_slot(port_index, slot_kind_talk);
    for (int32_t t : targets)
        if (!media_targets.count(t))
            if (call_port* target = port_at(t))
                take_source_slot(*target, port_index, slot_kind_talk);
    media_targets = targets;
}

void call_port::close_media_sockets()
{
    for (udp_socket* s :
         {&rtp_peer_socket4, &rtp_socket4, &rtcp_socket4, &rtp_peer_socket6, &rtp_socket6, &rtcp_socket6})
        s->close();
    rtp_peer_tried = false;
}

udp_socket& call_port::open_peer_socket(udp_socket& peer, udp_socket& owner)
{
    if (rtp_peer_tried || multicast || !owner.is_open() || !usable(owner.destination) ||
        !(owner.destination == rtp_destination))
        return owner;
    rtp_peer_tried = true;
    connect_peer_socket(peer, owner, owner.destination, tos);
    return peer.is_open() ? peer : owner;
}

void call_port::set_local_media_address(const shared_string& remote)
{
    const bool v6 = remote.length() == 16;
    const shared_string local = utils::get_ip_adr(remote);
    rtp_local = address_port(local, (v6 ? rtp_socket6 : rtp_socket4).bound.port);
    rtcp_local = address_port(local, (v6 ? rtcp_socket6 : rtcp_socket4).bound.port);
}

void setup_multicast_ports()
{
    srv_run_mutex.must_own("setup_multicast_ports", 0);
    multicast_sockets4.clear();
    multicast_sockets6.clear();
    const shared_string addresses = srv_read_registry(setting_mcast_addresses).trim_set(" \t\r\n");
    if (addresses.empty()) {
        if (ipv4_enabled.load()) {
            multicast_sockets4.emplace_back();
            multicast_sockets4.back().open(0, ipv4_any_address(), true);
        }
        if (ipv6_enabled.load()) {
            multicast_sockets6.emplace_back();
            multicast_sockets6.back().open(0, ipv6_unspecified_address(), true);
        }
    } else {
        for (const shared_string& word : split_list(addresses, ' ')) {
            const shared_string address = ip_text_to_bytes(word);
            std::vector<udp_socket>& list = address.length() == 16 ? multicast_sockets6 : multicast_sockets4;
            list.emplace_back();
            udp_socket& s = list.back();
            // Bound to an address, the datagrams leave through its interface.
            if (s.open(0, address, true) && !is_unspecified_address(address))
                s.set_multicast_interface(address);
        }
    }
    const shared_string ttl_text = srv_read_registry(setting_mcast_ttl).trim_set(" \t\r\n");
    const int32_t ttl = ttl_text.to_int();
    if (!ttl_text.empty() && ttl > 0) {
        // One byte on the wire: larger values are the largest hop count.
        const int hops = std::min(ttl, 255);
        for (udp_socket& s : multicast_sockets4)
            s.set_multicast_ttl(hops);
        for (udp_socket& s : multicast_sockets6)
            s.set_multicast_ttl(hops);
    }
}

} // namespace pbx
