#pragma once
// The datagram socket of the whole system: SIP UDP ports, SNMP, TFTP and
// syslog reception, the DNS resolver, RTP and RTCP, the NTP responder, the
// syslog sender and the DHCP monitor's broadcast socket. Non-blocking,
// polled by the select loops of the threads; no thread of its own and no
// lock: each socket belongs to the one thread that polls it.
#include <cstdint>
#include <map>
#include <vector>

#include "core/shared_string.h"
#include "net/address.h"

namespace pbx {

// The sender of a received datagram as the platform gave it: address bytes
// (4 for IPv4, 16 for IPv6; length 0 when the platform gave an address of
// the other family) and port.
struct udp_sender {
    char address[16] = {};
    int32_t length = 0;
    int32_t port = 0;

    // The sender as the rest of the system keeps it; empty for length 0.
    address_port to_address_port() const;
    // Whether it is that address and port.
    bool is(const address_port& other) const;
};

class udp_socket {
public:
    // A receive buffer must hold this many bytes.
    static constexpr int max_datagram = 65536;
    // Receive errors in a row after which receive asks the caller to wait
    // for the next readiness.
    static constexpr int error_read_limit = 8;

    udp_socket() = default;
    ~udp_socket() { close(); }
    // One owner per platform handle: moves only. The move leaves the source
    // closed.
    udp_socket(udp_socket&& other) noexcept;
    udp_socket& operator=(udp_socket&& other) noexcept;
    udp_socket(const udp_socket&) = delete;
    udp_socket& operator=(const udp_socket&) = delete;

    // Binds to port (0: the platform chooses) on address (empty: every IPv4
    // address; 16 bytes: IPv6). A port outside 0..65535 leaves the socket
    // as it was.
    bool open(int port, const shared_string& address, bool report_errors);
    void close();
    bool is_open() const { return handle >= 0; }

    // Reads one datagram into buffer (max_datagram bytes). True when the
    // caller may read again, false when it should wait for readiness.
    bool receive(shared_string& data, address_port& sender, char* buffer, int size, bool report_icmp);
    // The same without building strings: the datagram's length goes to n
    // (0 after an error the caller may read past) and its sender to from.
    bool receive(char* buffer, int& n, udp_sender& from, bool report_icmp);
    // The same, with the datagram's arrival on the tick counter (ticks_now)
    // in arrived: the kernel's time of it on a socket that stamps its
    // arrivals (stamp_arrivals), else the time of the read.
    bool receive(char* buffer, int& n, udp_sender& from, bool report_icmp, int64_t& arrived);
    bool receive(shared_string& data, address_port& sender, char* buffer, bool report_icmp, int64_t& arrived);
    // Up to count datagrams with one call (recvmmsg): datagram i goes to
    // buffers + i * max_datagram, its length, sender and arrival (as the
    // receive above gives them) to got[i]. Returns how many were read.
    // more, as receive's result: whether the caller may read again; false
    // also when fewer than count were there, so that the caller waits for
    // readiness instead of asking once more for nothing. After an error
    // the caller may read past, 0 with more true.
    struct datagram {
        int length = 0;
        udp_sender from;
        int64_t arrived = 0;
    };
    int receive_some(char* buffers, int count, datagram* got, bool report_icmp, bool& more);
    // The same with a buffer of the socket's own, ICMP reports on.
    bool receive(shared_string& data, address_port& sender);
    // Connects the socket to to (connect(2)): from then on the kernel
    // delivers only datagrams from that address and port, and to becomes
    // the destination. The address family must be the socket's. False when
    // the socket is closed or the platform refuses. A connected socket may
    // be connected again to another peer.
    bool connect(const address_port& to);
    // Opens this socket on the address and port of owner (open, bound) and
    // connects it to to: from then on the kernel hands this socket the
    // datagrams that come from to, and owner those from anywhere else, and
    // a send toward to costs the platform no route lookup. The port stays
    // closed to every other socket, as owner's was. False, with this
    // socket closed, when the platform refuses.
    bool open_connected_beside(udp_socket& owner, const address_port& to);
    // Sends to destination; true when the platform took every byte. A
    // socket connected to destination sends without naming it.
    bool send(const char* bytes, int length);
    // The address this socket presents toward destination.
    address_port local_address_for(const shared_string& destination);
    // IP type of service from a DSCP name or number: IP_TOS on IPv4
    // sockets, the traffic class (IPV6_TCLASS) on IPv6 sockets.
    void set_tos(const shared_string& text);
    // The kernel's receive buffer for this socket (SO_RCVBUF), in bytes.
    // False when the socket is closed or the platform refuses.
    bool set_receive_buffer(int bytes);
    // The kernel notes when each datagram arrives (SO_TIMESTAMPNS), for
    // receive to hand on: how long it waited in the socket's buffer. Until
    // the socket closes; false when it is closed or the platform refuses.
    bool stamp_arrivals();
    // Time-to-live (IPv4) or hop limit (IPv6) of the multicast datagrams
    // this socket sends, 0..255. False when the platform refuses.
    bool set_multicast_ttl(int ttl);
    // Multicast datagrams leave through the interface that holds this
    // local address (4 bytes: IP_MULTICAST_IF; 16 bytes: the index of the
    // interface for IPV6_MULTICAST_IF). False when no interface holds it or
    // the platform refuses.
    bool set_multicast_interface(const shared_string& local_address);
    // Joins an IPv4 multicast group on an interface address (empty: any).
    // Returns 0 on success.
    int join_multicast(const shared_string& group, const shared_string& interface_address);

    bool is_ipv6 = false;
    int handle = -1;
    // Which opening of a socket this handle is, unique in the process (0:
    // never opened); it goes with the handle when the socket moves.
    uint64_t serial = 0;
    address_port destination;
    address_port bound;
    // Destination address bytes -> the address presented toward it; emptied
    // when it reaches address_cache_limit entries.
    std::map<shared_string, address_port> source_cache;

private:
    friend class udp_send_batch;
    bool receive_at(char* buffer, int& n, udp_sender& from, bool report_icmp, int64_t* arrived);
    // The sender of a received datagram from the platform's address, of
    // length bytes.
    void take_sender(const void* address, unsigned length, udp_sender& sender);
    // After a failed read with errno error: whether the caller may read
    // again (logged and counted as receive does).
    bool read_failed(int error, bool report_icmp);

    int error_reads_ = 0;
    bool stamps_ = false;
    // The peer of the last connect; empty while not connected.
    address_port peer_;
};

// The datagrams that one thread's pass hands to its sockets without
// waiting for the platform's answer, sent together: each run of datagrams
// of one socket leaves with one sendmmsg instead of a sendto each, in the
// order they were added. A datagram the platform refuses is dropped, as
// send drops it, and the rest of its run still goes out. A send of the
// same thread that does not go through the batch (udp_socket::send), and
// the closing or move of a socket, first sends what the batch holds, so
// that no datagram overtakes another. Not for datagrams whose sender needs
// to know whether the platform took them.
class udp_send_batch {
public:
    // Datagrams at most in one batch: the one that fills it sends them
    // all, so that the first of a long pass does not wait for its end.
    static constexpr std::size_t limit = 16;

    udp_send_batch() = default;
    udp_send_batch(const udp_send_batch&) = delete;
    udp_send_batch& operator=(const udp_send_batch&) = delete;
    // Sends what is left.
    ~udp_send_batch() { flush(); }

    // Queues bytes toward destination on socket, whose destination becomes
    // destination as with send. A socket connected to destination, or a
    // destination send would refuse, takes the ordinary send at once.
    void add(udp_socket& socket, const address_port& destination, const shared_string& bytes);
    // Sends every queued datagram.
    void flush()
    {
        if (!entries_.empty())
            send_all();
    }
    bool empty() const { return entries_.empty(); }

    // The batch of the calling thread's current pass (udp_batch_scope);
    // null outside one.
    static udp_send_batch* current();

private:
    struct entry {
        udp_socket* socket;
        // The destination as the platform takes it (an IPv4 or IPv6
        // socket address) and its length.
        alignas(8) unsigned char to[28];
        uint32_t to_length;
        shared_string bytes;
    };
    void send_all();
    std::vector<entry> entries_;
};

// A pass of the calling thread whose datagrams go through a batch: from
// here to the end of the scope, udp_send_batch::current() is this scope's
// batch, which is flushed when the scope ends. Scopes nest: an inner one
// sends its own at its end.
class udp_batch_scope {
public:
    udp_batch_scope();
    ~udp_batch_scope();
    udp_batch_scope(const udp_batch_scope&) = delete;
    udp_batch_scope& operator=(const udp_batch_scope&) = delete;
    void flush() { batch_.flush(); }
    // Whether more work of the pass follows what comes next. While none
    // follows and nothing is queued, datagrams go out at once, as outside
    // a scope: a batch of one would save no call.
    void expect_more(bool more);

private:
    udp_send_batch batch_;
    udp_send_batch* outer_;
};

// Openings, closings and moves of every socket's handle, counted for the
// whole process: a loop that keeps its watched sockets from round to round
// collects them again when the count has moved. Any thread.
uint64_t udp_socket_changes();

// TOS byte (0..224) of a DSCP class name (CS0..CS7, AF11..AF43, EF) or a
// decimal TOS number.
int parse_tos(const shared_string& text);

// The DHCP monitor's socket, opened by udp_open_broadcast.
extern udp_socket broadcast_socket;
bool udp_open_broadcast(int port);

} // namespace pbx
