#pragma once
// Packet capture of calls: the SIP messages and the RTP, RTCP, T.38 and
// DTLS packets of every port in a capture, wrapped in synthetic Ethernet,
// IP and UDP headers and written as a PCAP file by the media file worker.
// Ports join a capture by its id (the call object's id); the file is
// "<base>-<id as 4 hex digits>.pcap". Runs under srv_run_mutex.
#include <cstdint>
#include <map>
#include <set>

#include "core/shared_string.h"
#include "net/address.h"

namespace pbx {

// A SIP message held by a port until its capture starts.
struct pcap_held {
    shared_string packet;
    address_port source;
    address_port destination;
    int64_t ticks = 0;
};

struct pcap_writer {
    struct record {
        shared_string packet;
        address_port source;
        address_port destination;
    };
    // Wall-clock milliseconds and counter ticks of the first packet after a
    // reset; based is false until then.
    bool based = false;
    int64_t base_ms = 0;
    int64_t base_ticks = 0;
    shared_string file_name;
    // The next write starts the file with the global header.
    bool needs_header = false;
    // Packets by time in microseconds since 1970, each time used once.
    std::map<int64_t, record> pending;
    int32_t buffered = 0;

    // One packet seen at ticks (performance counter); packets with an empty
    // address are not kept. Flushes beyond 20000 buffered bytes.
    void add(const shared_string& packet, const address_port& source, const address_port& destination,
             int64_t ticks);
    void add_now(const shared_string& packet, const address_port& source, const address_port& destination);
    // Hands the pending packets to the media file worker; finish closes the
    // file. Nothing while the file name is empty.
    void flush(bool finish);
    // Back to the first packet of a new file.
    void reset_to(const shared_string& name);
};

struct pcap_capture {
    std::set<int32_t> members;
    pcap_writer writer;
};

extern std::map<int32_t, pcap_capture> pcap_captures;
// Wall-clock milliseconds and the counter of captures; tests replace them.
extern int64_t (*pcap_wall_clock)();
extern int64_t (*pcap_counter)();

// Sum of the bytes as big-endian 16-bit words (an odd last byte is the
// high byte of a word), without folding.
uint32_t ip_word_sum(const char* bytes, int32_t length);
// The 16-bit one's-complement checksum of a word sum (0 written as ffff).
uint16_t ip_checksum(uint32_t sum);
// The synthetic frame of a UDP payload between two endpoints: Ethernet,
// IPv4 (UDP checksum 0) or IPv6 (with its UDP checksum), UDP, payload.
// Empty when the addresses are neither 4 nor 16 bytes.
shared_string pcap_frame(const shared_string& payload, const address_port& source,
                         const address_port& destination);
// Appends the frame of a payload to out without an intermediate string;
// false (nothing appended) for unusable addresses.
bool append_pcap_frame(shared_string& out, const char* payload, int32_t length, const address_port& source,
                       const address_port& destination);

// The bus's capture of a SIP message of a port in use, and the start of a
// port's capture (nothing for a free slot).
void pcap_port_sip_packet(int32_t index, const shared_string& packet, const address_port& source,
                          const address_port& destination);
void start_port_pcap(int32_t index, int32_t call_row, const shared_string& path);

// Registers the capture messages' handlers with the dispatcher; called by
// the wire.
void register_capture_handlers();
// Message 0 (64 call port, 73 wire text, 134 source group, 45 destination
// group): the packet reaches the capture of its port; numbers outside
// 0..1023 are dropped.
void soap_capture_packet(const shared_string& body);
// Message 70 (19 call port reference, 96 call object row, 111 capture
// path): the port the reference names starts its capture.
void soap_set_pcap(const shared_string& body);

} // namespace pbx
