/*
 * Opens, reads, writes and configures non-blocking UDP sockets, one datagram at a time or in
 * batches. Reads end in receive_at or receive_some, which turn the kernel's address into a
 * udp_sender, work out an arrival time and let read_failed decide whether the caller reads on.
 * Writes leave through send, or queue in a udp_send_batch that a udp_batch_scope installs for its
 * thread; send and close flush that batch first, which keeps datagrams in order and queued handles
 * valid. The fields is_ipv6, stamps_ and peer_ describe the current handle, and later calls pick
 * their system call by them.
 */
#include "net/udp_socket.h"

#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/format_text.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "net/ip_utils.h"
#include "net/neighbours.h"
#include "plat/net_info.h"

namespace pbx {

udp_socket broadcast_socket;

namespace {

// Doubles as the source of serial numbers: open takes the value after its own increment, so the
// first opening gets 1 and 0 stays free for a socket never opened.
std::atomic<uint64_t> handle_changes{0};

// Points into a udp_batch_scope on this thread's stack and owns nothing. Null means that nothing
// is being collected, so there is nothing to flush.
thread_local udp_send_batch* current_batch = nullptr;

// What the batch holds goes out before anything else of this thread
// touches a socket.
void flush_current_batch()
{
    if (current_batch && !current_batch->empty())
        current_batch->flush();
}

// Counts one change of the socket's handle and tells the call ports of it;
// returns the count before it.
uint64_t note_handle_change(const udp_socket& socket)
{
    // Relaxed order is enough for a bare counter: fetch_add still gives each caller a different
    // value, but the count publishes no other data to the thread that reads it.
    const uint64_t before = handle_changes.fetch_add(1, std::memory_order_relaxed);
    // The hook is optional. It runs synchronously on the thread that changed the handle, before
    // the caller goes on.
    if (net_neighbours.udp_socket_changed)
        net_neighbours.udp_socket_changed(socket);
    return before;
}

void udp_socket_log_general(int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), log_category_general, level);
}

// Builds the string only when the level is enabled. Callers that format a line make the same
// log_enabled test themselves, so a disabled level costs no formatting.
void udp_socket_log_text(int level, const char* text)
{
    if (log_enabled(log_category_general, level))
        udp_socket_log_general(level, shared_string(text));
}

// A destination as the platform takes it: an IPv6 socket address for 16
// address bytes, else an IPv4 one.
union platform_address {
    sockaddr_in v4;
    sockaddr_in6 v6;

    // Fills the address for destination; returns its length.
    socklen_t set(const address_port& destination)
    {
        if (destination.address.length() == 16) {
            make_sockaddr(destination, v6);
            return sizeof v6;
        }
        make_sockaddr(destination, v4);
        return sizeof v4;
    }
    // Every member of a union starts at the union's own address, so this one cast serves both
    // families; the length returned by set tells the kernel which one is meant.
    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(this); }
};

void log_illegal_port() { udp_socket_log_text(0, "UDP: Illegal port number"); }

void udp_socket_close_handle(int& handle)
{
    if (handle >= 0)
        ::close(handle);
    // The reset to -1 makes a second call harmless. Without it a later close could hit a
    // descriptor number that the process has since reused.
    handle = -1;
}

// The kernel's receive stamp of a message read with its control data;
// false when it has none.
bool stamp_of(msghdr& message, timespec& stamp)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            // Copied instead of read through a cast pointer, because CMSG_DATA does not promise an
            // address aligned for a timespec.
            memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            return true;
        }
    return false;
}

// When a datagram stamped at stamp by the wall clock arrived, in ticks, for
// a read at now (ticks) and wall. A wall clock set back meanwhile gives no
// waiting time; one set on is taken at its word for at most a minute.
int64_t arrival_of(const timespec& stamp, const timespec& wall, int64_t now)
{
    // The nanosecond difference may be negative and the sum still comes out right. Stamp 10.999 s
    // and wall 11.001 s give 1,000,000,000 + (1,000,000 - 999,000,000) = 2,000,000 ns, so the
    // result is now less a five-hundredth of counter_frequency.
    const int64_t waited_ns =
        (int64_t(wall.tv_sec) - int64_t(stamp.tv_sec)) * 1'000'000'000 + (wall.tv_nsec - stamp.tv_nsec);
    // The product needs 128 bits: nearly 60,000,000,000 ns times a counter of 1,000,000,000 ticks
    // a second is about 6e19, beyond the 9.2e18 an int64_t can hold.
    if (waited_ns > 0 && waited_ns < 60'000'000'000)
        return now - int64_t(__int128(waited_ns) * counter_frequency / 1'000'000'000);
    return now;
}

// Receives from the kernel, retrying interruptions. Returns the byte count
// or -1 with errno set. With stamps asked for, arrived is the kernel's
// arrival time of the datagram on the tick counter (now when the kernel
// gave none).
ssize_t receive_from(int handle, char* buffer, sockaddr_storage& from, socklen_t& from_length, bool stamps,
                     int64_t* arrived)
{
    // Placeholder
    ssize_t n;
    if (!stamps || !arrived) {
        do {
            // The kernel overwrites the length with the size of the address it wrote, so the full
            // capacity is set again before each try.
            from_length = sizeof from;
            n = recvfrom(handle, buffer, udp_socket::max_datagram, 0, reinterpret_cast<sockaddr*>(&from),
                         &from_length);
        } while (n < 0 && errno == EINTR);
        if (arrived)
            *arrived = ticks_now();
        return n;
    }
    // Room for one timespec message, the only control data read here. The alignment is that of
    // cmsghdr because the CMSG macros walk the buffer as such headers.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    iovec part{buffer, std::size_t(udp_socket::max_datagram)};
    msghdr message{};
    do {
        // recvmsg uses these fields for input and output, so each retry fills them in afresh.
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        message.msg_flags = 0;
        n = recvmsg(handle, &message, 0);
    } while (n < 0 && errno == EINTR);
    from_length = message.msg_namelen;
    // The tick counter and, just below, the wall clock are read close together: arrival_of
    // measures the wait on the wall clock and subtracts it from this tick value, so time between
    // the two readings would count as waiting.
    const int64_t now = ticks_now();
    *arrived = now;
    if (n < 0)
        return n;
    timespec stamp, wall;
    if (stamp_of(message, stamp)) {
        clock_gettime(CLOCK_REALTIME, &wall);
        *arrived = arrival_of(stamp, wall, now);
    }
    return n;
}

} // namespace

// The members start from their defaults, with handle -1, so the assignment's close() finds nothing
// to release.
udp_socket::udp_socket(udp_socket&& other) noexcept
{
    *this = std::move(other);
}

udp_socket& udp_socket::operator=(udp_socket&& other) noexcept
{
    if (this == &other)
        return *this;
    // Comes before other's handle is taken. Besides releasing this socket's own handle it flushes
    // the thread's current batch, whose entries point at sockets and read the handle only when
    // sent; an entry for other would otherwise go out on handle -1.
    close();
    // Both ends changed: this socket takes the handle, the other loses it.
    const bool moved = other.handle >= 0;
    is_ipv6 = other.is_ipv6;
    handle = other.handle;
    serial = other.serial;
    destination = std::move(other.destination);
    bound = std::move(other.bound);
    source_cache = std::move(other.source_cache);
    peer_ = std::move(other.peer_);
    // The kernel option behind this flag belongs to the descriptor, so the flag travels with it.
    stamps_ = other.stamps_;
    // Cleared before other.close(), which then resets the remaining fields without closing the
    // descriptor that this socket now owns, and without counting a change of its own.
    other.handle = -1;
    other.close();
    if (moved) {
        // The changes are announced only after both objects are complete, so the hook sees the new
        // owner open and the source closed.
        note_handle_change(*this);
        note_handle_change(other);
    }
    return *this;
}

uint64_t udp_socket_changes() { return handle_changes.load(std::memory_order_relaxed); }

void udp_socket::close()
{
    // Queued datagrams may belong to this socket, so they have to leave while the handle is still
    // open.
    flush_current_batch();
    const bool was_open = handle >= 0;
    udp_socket_close_handle(handle);
    // Only a real closing counts, so closing an already closed socket does not make polling loops
    // collect their sockets again. The hook runs with handle already -1 but with bound and
    // destination still in place.
    if (was_open)
        note_handle_change(*this);
    destination = address_port();
    bound = address_port();
    source_cache.clear();
    is_ipv6 = false;
    error_reads_ = 0;
    stamps_ = false;
    peer_ = address_port();
}

// Goes through close() first, so an open socket is replaced and its batch, peer and cache state
// end with it. Sixteen address bytes select IPv6; on the IPv4 path a length other than 4 binds to
// every address.
bool udp_socket::open(int port, const shared_string& address, bool report_errors)
{
    if (port < 0 || port > 65535) {
        log_illegal_port();
        return false;
    }
    close();
    shared_string text = address.empty() ? shared_string() : ip_to_string(address, true);
    is_ipv6 = address.length() == 16;
    const char* family = is_ipv6 ? "UDP (IPv6)" : "UDP (IPv4)";
    // A failed socket() call is logged whatever report_errors says; a failed bind only when it is
    // set. Without it the success line also drops from level 7 to 9.
    const int success_level = report_errors ? 7 : 9;

    handle = socket(is_ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (handle >= 0)
        serial = note_handle_change(*this) + 1;
    if (handle < 0) {
        if (log_enabled(log_category_general, 0)) {
            shared_string line;
            udp_socket_log_general(0, format_text(line, "%s: Could not open socket", 1, format_arg_text(family)));
        }
        is_ipv6 = false;
        return false;
    }
    // No SO_REUSEADDR or SO_REUSEPORT: a bound UDP port stays exclusive.
    // IPv6 sockets carry IPv6 only, so that the IPv4 socket of the same port
    // can exist beside them.
    int bind_result;
    if (is_ipv6) {
        int one = 1;
        // Has to precede bind, since that is when the kernel checks the port for conflicts with
        // the IPv4 side.
        setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 a;
        make_sockaddr(address_port(address, port), a);
        bind_result = bind(handle, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a;
        make_sockaddr(address_port(address.length() == 4 ? address : shared_string(), port), a);
        bind_result = bind(handle, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    if (bind_result != 0) {
        if (report_errors && log_enabled(log_category_general, 0)) {
            shared_string line;
            if (address.empty())
                format_text(line, "%s: bind() to port %d failed", 2, format_arg_text(family), format_arg_int(port));
            else
                format_text(line, "%s: bind() to port %s:%d failed", 3, format_arg_text(family),
                            format_arg_string(text), format_arg_int(port));
            udp_socket_log_general(0, line);
        }
        close();
        return false;
    }
    bound = address_port(address, port);
    if (port == 0) {
        if (log_enabled(log_category_general, success_level)) {
            shared_string line;
            udp_socket_log_general(success_level, format_text(line, "%s: Opening socket on %s", 2,
                                                              format_arg_text(family), format_arg_string(text)));
        }
        // With port 0 the number exists only after bind, so it is read back. For example, a socket
        // given port 40000 gets bound.port 40000, and local_address_for then hands out that port
        // instead of 0.
        sockaddr_storage local;
        socklen_t length = sizeof local;
        if (getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) != 0)
            return false;
        bound.port = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                                       : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    } else if (log_enabled(log_category_general, success_level)) {
        shared_string line;
        udp_socket_log_general(success_level,
                               format_text(line, "%s: Opening socket on %s:%d", 3, format_arg_text(family),
                                           format_arg_string(text), format_arg_int(port)));
    }
    return true;
}

address_port udp_sender::to_address_port() const
{
    // An address that take_sender did not accept has length 0 and becomes a default address_port
    // here, though the datagram itself was still delivered.
    if (length == 0)
        return address_port();
    return address_port(shared_string(address, length), port);
}

// Compares raw bytes without building a string, so a receive loop can test for a known peer
// cheaply. The length check also keeps an IPv4 address from matching the first four bytes of an
// IPv6 one.
bool udp_sender::is(const address_port& other) const
{
    if (other.port != port || other.address.length() != length)
        return false;
    for (int32_t i = 0; i < length; ++i)
        if (other.address.at(i) != address[i])
            return false;
    return true;
}

bool udp_socket::receive(char* buffer, int& n, udp_sender& sender, bool report_icmp)
{
    return receive_at(buffer, n, sender, report_icmp, nullptr);
}

bool udp_socket::receive(char* buffer, int& n, udp_sender& sender, bool report_icmp, int64_t& arrived)
{
    return receive_at(buffer, n, sender, report_icmp, &arrived);
}

void udp_socket::take_sender(const void* address, unsigned length, udp_sender& sender)
{
    const auto& from = *static_cast<const sockaddr_storage*>(address);
    // Both the length and the family must fit the socket before the bytes are read as that
    // structure. A mismatch leaves an empty sender and does not turn the read into a failure.
    if (is_ipv6 && length == sizeof(sockaddr_in6) && from.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(from);
        memcpy(sender.address, &a.sin6_addr, 16);
        sender.length = 16;
        sender.port = ntohs(a.sin6_port);
    } else if (!is_ipv6 && length == sizeof(sockaddr_in) && from.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(from);
        memcpy(sender.address, &a.sin_addr, 4);
        sender.length = 4;
        sender.port = ntohs(a.sin_port);
    } else {
        if (log_enabled(log_category_general, 0)) {
            shared_string line;
            udp_socket_log_general(0, format_text(line, "UDP: from size = %d", 1, format_arg_int(int(length))));
        }
        sender.length = 0;
        sender.port = 0;
    }
}

bool udp_socket::read_failed(int error, bool report_icmp)
{
    // An empty queue is the normal end of a read loop: it is not logged and does not count as an
    // error.
    if (error == EAGAIN || error == EWOULDBLOCK)
        return false;
    const address_port none;
    if (error == ECONNREFUSED) {
        // The kernel's report of an ICMP error for an earlier send.
        if (report_icmp && log_enabled(log_category_general, 8)) {
            shared_string line;
            udp_socket_log_general(8, format_text(line, "UDP: recvfrom %s receives ICMP message", 1,
                                       format_arg_string(ip_port_to_string(none))));
        }
        return is_ipv6;
    }
    if (log_enabled(log_category_general, 5)) {
        const char* name = strerrorname_np(error);
        shared_string line;
        if (name)
            format_text(line, "UDP: recvfrom %s returns %s", 2, format_arg_string(ip_port_to_string(none)),
                        format_arg_text(name));
        else
            format_text(line, "UDP: recvfrom %s returns unknown return code", 1,
                        format_arg_string(ip_port_to_string(none)));
        udp_socket_log_general(5, line);
    }
    // A persistent error (closed descriptor, network down) must not keep a
    // read-until-false loop spinning.
    if (++error_reads_ >= error_read_limit) {
        error_reads_ = 0;
        return false;
    }
    return true;
}

bool udp_socket::receive_at(char* buffer, int& n, udp_sender& sender, bool report_icmp, int64_t* arrived)
{
    sockaddr_storage from;
    socklen_t from_length;
    // The buffer of 65536 bytes exceeds what the 16-bit UDP length field can express, so a
    // datagram is not cut short.
    const ssize_t got = receive_from(handle, buffer, from, from_length, stamps_, arrived);
    if (got >= 0) {
        error_reads_ = 0;
        n = int(got);
        take_sender(&from, from_length, sender);
        return true;
    }
    // Saved at once, before later calls can overwrite errno. The outputs are then emptied so that
    // a caller who reads on after an error does not handle the previous datagram again.
    const int error = errno;
    n = 0;
    sender.length = 0;
    sender.port = 0;
    return read_failed(error, report_icmp);
}

int udp_socket::receive_some(char* buffers, int count, datagram* got, bool report_icmp, bool& more)
{
    constexpr int most = 64;
    // A count above 64 is cut to 64, and more is judged against the cut value: asked for 100 with
    // 64 read, the result is 64 with more true. The caller's buffers and got must hold as many
    // entries as it asked for, up to 64.
    count = std::clamp(count, 1, most);
    // The message headers point into these slots, so they stay in a fixed array for the whole
    // call.
    struct slot {
        sockaddr_storage from;
        iovec part;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    };
    slot slots[most];
    mmsghdr messages[most];
    for (int i = 0; i < count; ++i) {
        slots[i].part = iovec{buffers + std::size_t(i) * max_datagram, std::size_t(max_datagram)};
        messages[i] = mmsghdr{};
        msghdr& m = messages[i].msg_hdr;
        m.msg_name = &slots[i].from;
        m.msg_namelen = sizeof slots[i].from;
        m.msg_iov = &slots[i].part;
        m.msg_iovlen = 1;
        // Without stamps the zeroed header offers no control buffer, and the kernel returns no
        // control data.
        if (stamps_) {
            m.msg_control = slots[i].control;
            m.msg_controllen = sizeof slots[i].control;
        }
    }
    int n;
    do
        n = recvmmsg(handle, messages, unsigned(count), 0, nullptr);
    while (n < 0 && errno == EINTR);
    // One tick reading serves the whole batch; it is the arrival time of each datagram that
    // carries no kernel stamp.
    const int64_t now = ticks_now();
    if (n < 0) {
        more = read_failed(errno, report_icmp);
        return 0;
    }
    error_reads_ = 0;
    timespec wall{};
    bool have_wall = false;
    for (int i = 0; i < n; ++i) {
        msghdr& m = messages[i].msg_hdr;
        datagram& d = got[i];
        d.length = int(messages[i].msg_len);
        take_sender(&slots[i].from, m.msg_namelen, d.from);
        d.arrived = now;
        if (!stamps_)
            continue;
        timespec stamp;
        if (!stamp_of(m, stamp))
            continue;
        // The wall clock is read at most once per batch, and only when a stamp turns up, so all
        // stamps are measured against the same moment.
        if (!have_wall) {
            clock_gettime(CLOCK_REALTIME, &wall);
            have_wall = true;
        }
        d.arrived = arrival_of(stamp, wall, now);
    }
    more = n == count;
    return n;
}

bool udp_socket::receive(shared_string& data, address_port& sender, char* buffer, int, bool report_icmp)
{
    int n = 0;
    udp_sender from;
    const bool more = receive_at(buffer, n, from, report_icmp, nullptr);
    // After an error n is 0, so data becomes empty and sender a default address; the return value
    // alone says whether to read on.
    data = shared_string(buffer, n);
    sender = from.to_address_port();
    return more;
}

bool udp_socket::receive(shared_string& data, address_port& sender, char* buffer, bool report_icmp,
                         int64_t& arrived)
{
    int n = 0;
    udp_sender from;
    const bool more = receive_at(buffer, n, from, report_icmp, &arrived);
    data = shared_string(buffer, n);
    sender = from.to_address_port();
    return more;
}

bool udp_socket::receive(shared_string& data, address_port& sender)
{
    // One 64 KiB buffer per thread keeps it off the stack and lets threads receive at the same
    // time without a lock.
    static thread_local char buffer[max_datagram];
    return receive(data, sender, buffer, max_datagram, true);
}

bool udp_socket::connect(const address_port& to)
{
    if (handle < 0 || to.port <= 0 || to.port > 65535)
        return false;
    if (to.address.length() != (is_ipv6 ? 16 : 4))
        return false;
    platform_address a;
    const socklen_t length = a.set(to);
    if (::connect(handle, a.address(), length) != 0)
        return false;
    // Set only after the kernel agreed. While destination equals peer_, send uses the call without
    // an address; giving destination another value switches it back to sendto.
    destination = to;
    peer_ = to;
    return true;
}

bool udp_socket::open_connected_beside(udp_socket& owner, const address_port& to)
{
    close();
    if (!owner.is_open() || to.address.length() != (owner.is_ipv6 ? 16 : 4))
        return false;
    // Asks the kernel for owner's address instead of using owner.bound, so the new socket binds to
    // exactly what the kernel holds, in a form that bind takes directly.
    sockaddr_storage local;
    socklen_t local_length = sizeof local;
    if (getsockname(owner.handle, reinterpret_cast<sockaddr*>(&local), &local_length) != 0)
        return false;
    handle = socket(owner.is_ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (handle < 0)
        return false;
    serial = note_handle_change(*this) + 1;
    is_ipv6 = owner.is_ipv6;
    int one = 1;
    int zero = 0;
    if (is_ipv6)
        setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    // Two sockets share a port only while both allow it (and only for the
    // same user): the owner allows it just for this bind, and neither
    // allows it afterwards, so that no third socket can join the port.
    const bool shared = setsockopt(owner.handle, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) == 0 &&
                        setsockopt(handle, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) == 0 &&
                        bind(handle, reinterpret_cast<const sockaddr*>(&local), local_length) == 0;
    // Runs whether or not the chain above succeeded, because owner may already have the option
    // when a later step fails.
    setsockopt(owner.handle, SOL_SOCKET, SO_REUSEPORT, &zero, sizeof zero);
    setsockopt(handle, SOL_SOCKET, SO_REUSEPORT, &zero, sizeof zero);
    if (!shared || !connect(to)) {
        close();
        return false;
    }
    // Copied from owner, so both sockets present the same local address and port. Options such as
    // arrival stamps or the receive buffer size are not carried over and must be set on this
    // socket.
    bound = owner.bound;
    return true;
}

bool udp_socket::send(const char* bytes, int length)
{
    flush_current_batch();
    if (destination.port == 0 || length < 0)
        return false;
    ssize_t n;
    if (peer_.port != 0 && destination == peer_) {
        // A connected socket hands the next send the report of an ICMP
        // error that an earlier datagram caused, instead of sending: the
        // report is dropped and the datagram goes out, as from a socket
        // that is not connected.
        int reported = 0;
        // Interruptions are retried without limit, a reported error once. If the first try gives
        // ECONNREFUSED, reported goes from 0 to 1 and the datagram is tried again; a second report
        // finds 1, ends the loop and makes the result false.
        do
            n = ::send(handle, bytes, size_t(length), MSG_NOSIGNAL);
        while (n < 0 && (errno == EINTR || ((errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) &&
                                            reported++ == 0)));
    } else {
        platform_address to;
        const socklen_t to_length = to.set(destination);
        do
            n = sendto(handle, bytes, size_t(length), MSG_NOSIGNAL, to.address(), to_length);
        while (n < 0 && errno == EINTR);
    }
    // An empty datagram is valid in UDP: length 0 with n 0 returns true.
    return n == length;
}

void udp_send_batch::add(udp_socket& socket, const address_port& destination, const shared_string& bytes)
{
    socket.destination = destination;
    // These cases go straight to send, which first flushes the thread's current batch, so
    // datagrams queued there earlier still leave before this one.
    if (destination.port == 0 || (socket.peer_.port != 0 && destination == socket.peer_)) {
        socket.send(bytes.data(), bytes.length());
        return;
    }
    entry& e = entries_.emplace_back();
    // Only the pointer is kept, so the socket must stay at this address until the batch is sent.
    // Closing or destroying it flushes the thread's current batch first.
    e.socket = &socket;
    e.bytes = bytes;
    platform_address to;
    e.to_length = to.set(destination);
    static_assert(sizeof e.to >= sizeof to);
    memcpy(e.to, &to, e.to_length);
    // The sixteenth entry triggers the sending, so entries_ never exceeds limit and the fixed
    // arrays in send_all are large enough.
    if (entries_.size() >= limit)
        send_all();
}

void udp_send_batch::send_all()
{
    const std::size_t n = entries_.size();
    mmsghdr messages[limit];
    iovec parts[limit];
    for (std::size_t i = 0; i < n; ++i) {
        entry& e = entries_[i];
        // The cast only satisfies iovec, which has no const form; sendmmsg reads the bytes. They
        // stay alive because the entries are cleared only after the last call.
        parts[i] = iovec{const_cast<char*>(e.bytes.data()), std::size_t(e.bytes.length())};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = e.to;
        messages[i].msg_hdr.msg_namelen = e.to_length;
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    std::size_t at = 0;
    while (at < n) {
        // One run: the entries of one socket in a row, one call.
        const int handle = entries_[at].socket->handle;
        // Only neighbours are grouped, which keeps the order of adding across sockets: entries for
        // sockets A, A, B, A make three calls, not two.
        std::size_t end = at + 1;
        while (end < n && entries_[end].socket == entries_[at].socket)
            ++end;
        while (at < end) {
            // Returns how many datagrams went out before a refusal. If the fourth of five is
            // refused, the first call gives 3, the next gives -1 and skips that one, and the third
            // sends the last.
            const int r = sendmmsg(handle, messages + at, unsigned(end - at), MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR)
                continue;
            // The datagram the platform refused is dropped, as a sendto of
            // its own would have dropped it; the rest go on.
            at += r > 0 ? std::size_t(r) : 1;
        }
    }
    entries_.clear();
}

udp_send_batch* udp_send_batch::current() { return current_batch; }

udp_batch_scope::udp_batch_scope() : outer_(current_batch)
{
    // What an outer pass queued goes out before what this one queues.
    flush_current_batch();
    current_batch = &batch_;
}

udp_batch_scope::~udp_batch_scope()
{
    // The outer batch is current again before this one is sent. The explicit flush works on batch_
    // directly, so it also covers a scope whose batch expect_more had taken out of use.
    current_batch = outer_;
    batch_.flush();
}

// With datagrams already queued the batch stays current even when no more is expected; otherwise a
// later send would not know of them and would overtake them.
void udp_batch_scope::expect_more(bool more) { current_batch = more || !batch_.empty() ? &batch_ : nullptr; }

address_port udp_socket::local_address_for(const shared_string& destination_address)
{
    if (!is_unspecified_address(bound.address) || bound.address.empty())
        return bound;
    auto cached = source_cache.find(destination_address);
    if (cached != source_cache.end())
        return cached->second;
    // Emptying before the insert keeps the map within address_cache_limit. Losing entries costs
    // only new lookups.
    if (source_cache.size() >= address_cache_limit)
        source_cache.clear();
    address_port local(utils::get_ip_adr(destination_address), bound.port);
    source_cache.emplace(destination_address, local);
    return local;
}

int parse_tos(const shared_string& text)
{
    const int n = text.length();
    // Setting bit 0x20 turns ASCII capitals into small letters, so "EF" and "ef" match alike.
    auto lower = [&](int i) { return char(text.at(i) | 0x20); };
    int value = 0;
    bool digits = n > 0;
    for (int i = 0; i < n && digits; ++i)
        digits = text.at(i) >= '0' && text.at(i) <= '9';
    if (digits) {
        // Stops once the value passes 224, so a long number cannot overflow: "99999999999" ends at
        // 999 and is cut to 224 below.
        for (int i = 0; i < n && value <= 224; ++i)
            value = value * 10 + (text.at(i) - '0');
    } else if (n == 3 && lower(0) == 'c' && lower(1) == 's') {
        // The class goes into the top three bits: CS5 gives 5 * 32 = 160.
        value = (text.at(2) - '0') * 32;
    } else if (n == 4 && lower(0) == 'a' && lower(1) == 'f') {
        // Class and drop precedence combine as in AF31: (1 + 4 * 3) * 8 = 104.
        value = ((text.at(3) - '0') + 4 * (text.at(2) - '0')) * 8;
    } else if (n == 2 && lower(0) == 'e' && lower(1) == 'f') {
        value = 184;
    }
    // Also catches names with characters out of range: "CS9" gives 288 and becomes 224. Text that
    // matches no form stays 0.
    return value < 0 ? 0 : value > 224 ? 224 : value;
}

void udp_socket::set_tos(const shared_string& text)
{
    int32_t tos = parse_tos(text);
    const int result = is_ipv6 ? setsockopt(handle, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos)
                               : setsockopt(handle, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
    if (result != 0 && log_enabled(log_category_general, 1)) {
        shared_string line;
        udp_socket_log_general(1, format_text(line, "UDP: TOS could not be set, code %d", 1, format_arg_int(errno)));
    }
}

bool udp_socket::set_receive_buffer(int bytes)
{
    // Linux caps the request at a system limit without failing, so true does not prove that the
    // full size was granted.
    return handle >= 0 && setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool udp_socket::stamp_arrivals()
{
    const int on = 1;
    // The flag follows the outcome, so after a refusal the reads use the plain path and report the
    // time of the read.
    stamps_ = handle >= 0 && setsockopt(handle, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
    return stamps_;
}

bool udp_socket::set_multicast_ttl(int ttl)
{
    if (handle < 0 || ttl < 0 || ttl > 255)
        return false;
    if (is_ipv6)
        return setsockopt(handle, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &ttl, sizeof ttl) == 0;
    // The IPv4 option is passed as a single byte, the IPv6 one as an int. The range check above
    // makes the narrowing lossless.
    const unsigned char byte = static_cast<unsigned char>(ttl);
    return setsockopt(handle, IPPROTO_IP, IP_MULTICAST_TTL, &byte, sizeof byte) == 0;
}

bool udp_socket::set_multicast_interface(const shared_string& local_address)
{
    if (handle < 0)
        return false;
    if (!is_ipv6) {
        if (local_address.length() != 4)
            return false;
        in_addr a;
        memcpy(&a, local_address.data(), 4);
        return setsockopt(handle, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) == 0;
    }
    if (local_address.length() != 16)
        return false;
    // The IPv6 option takes an interface index, not an address, so the interface is searched for
    // by its address; the first match in the list is used.
    std::vector<plat::interface_address> addresses;
    if (plat::list_interface_addresses(addresses) != 0)
        return false;
    for (const plat::interface_address& a : addresses) {
        if (a.length == 16 && memcmp(a.address, local_address.data(), 16) == 0) {
            const unsigned index = a.index;
            return setsockopt(handle, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) == 0;
        }
    }
    return false;
}

int udp_socket::join_multicast(const shared_string& group, const shared_string& interface_address)
{
    ip_mreq request;
    memset(&request, 0, sizeof request);
    unsigned char g[4] = {}, i[4] = {};
    for (int k = 0; k < 4; ++k) {
        g[k] = static_cast<unsigned char>(group.at(k));
        i[k] = static_cast<unsigned char>(interface_address.at(k));
    }
    memcpy(&request.imr_multiaddr, g, 4);
    memcpy(&request.imr_interface, i, 4);
    // IPv4 only, as ip_mreq holds four-byte addresses. The membership belongs to this handle and
    // ends when it closes.
    int result = setsockopt(handle, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
    // A host or namespace without multicast is a matter of the set-up, not a
    // fault: the phones' plug-and-play requests to the group just do not
    // arrive.
    int level = result == 0 ? 8 : 5;
    if (log_enabled(log_category_general, level)) {
        shared_string line;
        format_text(line, result == 0 ? "Joined multicast group %s" : "Could not join multicast group %s", 1,
                    format_arg_string(ip_to_string(group, true)));
        udp_socket_log_general(level, line);
    }
    return result;
}

bool udp_open_broadcast(int port)
{
    if (port < 0 || port > 65535) {
        log_illegal_port();
        return false;
    }
    // Also resets is_ipv6 to false, which the new IPv4 handle relies on when take_sender checks
    // the sender's family.
    broadcast_socket.close();
    int handle = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (handle < 0) {
        udp_socket_log_text(0, "UDP (IPv4): Could not open broadcast socket");
        return false;
    }
    int one = 1;
    // Without this option the kernel refuses to send to a broadcast address.
    setsockopt(handle, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in a;
    make_sockaddr(address_port(shared_string(), port), a);
    if (bind(handle, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        if (log_enabled(log_category_general, 0)) {
            shared_string line;
            udp_socket_log_general(
                0, format_text(line, "UDP (IPv4): bind() to broadcast port %d failed", 1, format_arg_int(port)));
        }
        udp_socket_close_handle(handle);
        return false;
    }
    // The handle is stored only after bind succeeded, so after a failure broadcast_socket stays
    // closed and the local descriptor has been released.
    broadcast_socket.handle = handle;
    broadcast_socket.bound = address_port(ipv4_any_address(), port);
    if (log_enabled(log_category_general, 7)) {
        shared_string line;
        udp_socket_log_general(
            7, format_text(line, "UDP (IPv4): Opening broadcast socket on %d", 1, format_arg_int(port)));
    }
    return true;
}

} // namespace pbx
