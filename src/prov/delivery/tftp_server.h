#pragma once
// The TFTP server for phones (RFC 1350): read requests are answered from
// the folder "tftp/" or with a template the model script chooses, expanded
// for the phone; write requests store uploads in "tftp/" when the system
// allows it. 512-byte blocks, one UDP socket per transfer, lock-step
// acknowledgements, no options. Runs on the main thread (datagrams) and on
// the control timer queue (timers), both under "ctrl_run_mutex".
#include <cstdint>
#include <list>
#include <memory>

#include "core/shared_string.h"
#include "core/timeout.h"
#include "net/udp_session.h"
#include "plat/file_system.h"

namespace pbx {

constexpr int tftp_block_size = 512;
// Sendings of one DATA packet before the transfer gives up.
constexpr int tftp_max_transmissions = 4;
// Seconds without a new block before a transfer is closed.
constexpr int tftp_close_seconds = 60;
// An upload stops being kept beyond this size.
constexpr int tftp_upload_limit = 16 * 1024 * 1024;
// Transfers running at once at most, each with a socket of its own: a
// request beyond them is dropped (the phone asks again) and logged, so
// that a flood of requests cannot use up the process's sockets.
constexpr size_t tftp_max_transfers = 256;

struct tftp_session {
    udp_session session;  // the transfer's socket, as the main loop serves it
    int32_t id = 0;       // names the transfer for its timers
    address_port peer;
    bool file_flag = false;
    plat::file file;
    uint64_t file_offset = 0;
    shared_string content;  // generated text not yet sent
    timeout close_timer;
    timeout retransmit_timer;
    shared_string last_packet;
    int32_t transmissions = 0;
    uint16_t block = 1;
    bool last_block = false;
    shared_string file_name;
    // Write transfers.
    shared_string received;
    bool upload_done = false;
    uint16_t expected_block = 1;
    bool too_large = false;

    ~tftp_session();
    void send_block();
};

// Every transfer, in creation order.
extern std::list<std::unique_ptr<tftp_session>> tftp_transfers;

// A datagram on a listening TFTP socket.
void tftp_receive(udp_socket& server, const shared_string& packet, const address_port& peer);
// A datagram on a transfer's socket, from sender.
void tftp_session_receive(tftp_session& transfer, const shared_string& packet, const address_port& sender);
void tftp_read_request(udp_socket& server, const shared_string& packet, const address_port& peer);
void tftp_write_request(udp_socket& server, const shared_string& packet, const address_port& peer);
void tftp_send_ack(tftp_session& transfer, uint16_t block);
// Timer callbacks by transfer id; nothing when the transfer is gone.
void tftp_retransmit_timeout(int32_t id);
void tftp_close_port(int32_t id);
// Ends every transfer (tests and shutdown).
void tftp_transfers_clear();

} // namespace pbx
