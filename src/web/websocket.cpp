// WebSocket frames: decoding of the client's frames with unmasking,
// joining of fragments and permessage-deflate, the answers to pings, the
// frames the system sends, the keep-alive timers and the traffic log.
#include "web/websocket.h"

#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/inflate.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "crypto/hash.h"
#include "sip/packet_log.h"
#include "web/connection_table.h"
#include "web/http_request.h"
#include "web/neighbours.h"
#include "web/server_log.h"
#include "web/ws_commands.h"

namespace pbx {

// Turns the bytes a client sends into whole messages for process_websocket_command, and payloads
// into frames for the client. handle_websocket_input takes one complete frame at a time off the
// connection's input, unmasks it, gathers fragments in ws_fragments and inflates the joined
// message; an incomplete frame waits in the input for more bytes. The limit of
// websocket_message_limit applies to the frame, the joined message and the inflated message, and
// exceeding it ends the connection through drop_oversized. Two timers per connection send a ping
// and delete a connection that stays silent.
int32_t websocket_ping_ms = 10000;
int32_t websocket_close_ms = 15000;

namespace {

// The input limit of a connection (2^20).
constexpr int64_t input_limit = 1048576;
// Compressed bytes handed to the inflater at a time: one piece inflates to
// at most about a thousand times its size (4 MiB), so the limit is checked
// before the output can grow far beyond it.
constexpr int inflate_piece = 4096;

// Multiplied in 64 bits and divided last; dividing first would turn 1500 ms into one second.
int64_t ticks_of_ms(int32_t ms) { return int64_t(ms) * counter_frequency / 1000; }

// The message ends the connection: logged, and the connection deleted (an
// object outside the table only drops its input).
void drop_oversized(http_request& c, int64_t limit)
{
    if (webserver_log_on(c.domain, 3)) {
        shared_string text;
        webserver_log(c.domain, 3,
                      format_text(text, "Websocket %d: message longer than %u bytes dropped, connection closed", 2,
                                  format_arg_int(c.id), format_arg_uint64(uint64_t(limit))));
    }
    // An object outside the table lives on, so its input must go, or the next call would meet the
    // same frame again.
    c.input.clear();
    c.ws_fragments.clear();
    c.ws_fragments_opcode = 0;
    // The pointer is compared as well, since the id may lead to another object. After this call c
    // may be gone, so callers return at once without touching it.
    if (find_connection(c.id) == &c)
        delete_connection(c.id);
}

// Inflates one compressed message in pieces. False when the output grew
// beyond limit.
bool inflate_message(inflate_state& state, const shared_string& payload, int64_t limit, shared_string& out)
{
    // With permessage-deflate the sender leaves off the last four bytes of each message's closing
    // empty block. The inflater must therefore be told that a new block starts here instead of
    // waiting for them.
    state.expect_block_header();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(payload.data());
    const size_t n = size_t(payload.length());
    std::vector<shared_string> pieces;
    int64_t total = 0;
    for (size_t at = 0; at < n; at += inflate_piece) {
        // A payload of 10000 bytes goes in as 4096, 4096 and 1808.
        const size_t take = n - at < size_t(inflate_piece) ? n - at : size_t(inflate_piece);
        shared_string piece = state.run(p + at, take);
        total += piece.length();
        // Stopping here leaves the inflater in the middle of a message, so the state cannot serve
        // another one; the caller closes the connection.
        if (total > limit)
            return false;
        if (!piece.empty())
            pieces.push_back(piece);
    }
    if (pieces.size() == 1) {
        out = pieces.front();
        return true;
    }
    out.clear();
    if (total > 0) {
        // Grown once to the full size, so each piece is copied only once. The total fits an int
        // because the limit comes from one.
        char* w = out.extend(int(total));
        for (const shared_string& piece : pieces) {
            std::memcpy(w, piece.data(), size_t(piece.length()));
            w += piece.length();
        }
    }
    return true;
}

} // namespace

shared_string websocket_accept_key(const shared_string& key)
{
    static const shared_string blanks(" \t\r\n");
    // The blanks have to go before hashing: the client computes the same value from its bare key
    // and fails the handshake when the answer differs.
    shared_string text = key.trim_set(blanks);
    text.append("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return base64_encode(sha1(text), 0);
}

void send_websocket_ping(int32_t id)
{
    // Looked up by id because the connection may have ended before the timer fired. The timer is
    // not armed again here; the client's pong does that.
    if (http_request* c = find_connection(id))
        c->send_websocket(websocket_ping, shared_string());
}

void websocket_rearm_timers(http_request& c)
{
    // With the defaults a ping goes out after 10 seconds and the deletion follows at 15, which
    // leaves the client 5 seconds to answer. The ping time must stay below the close time. In
    // handle_websocket_input only ping and pong frames start the timers again, not messages.
    c.ws_timer.callback(ctrl_timer_queue, ticks_of_ms(websocket_ping_ms), callback_argument(send_websocket_ping, c.id));
    c.idle_timer.callback(ctrl_timer_queue, ticks_of_ms(websocket_close_ms), callback_argument(delete_connection, c.id));
}

int64_t websocket_message_limit()
{
    // The setting can raise the limit but not lower it: 500000 still gives 1048576, 2000000 gives
    // 2000000.
    const int64_t configured = ctrl_read_registry(setting_max_tcp_length).to_int();
    return configured > input_limit ? configured : input_limit;
}

void websocket_unmask(const uint8_t* in, uint8_t* out, size_t n, const uint8_t key[4])
{
    // The key is copied in memory order and the words are written back the same way, so the result
    // does not depend on the machine's byte order. memcpy also permits unaligned buffers.
    uint32_t k32;
    std::memcpy(&k32, key, 4);
    const uint64_t k64 = uint64_t(k32) | uint64_t(k32) << 32;
    size_t i = 0;
    // Eight bytes at a time; the key repeats every four, so every word
    // starts at key offset 0.
    for (; i + 32 <= n; i += 32) {
        uint64_t w[4];
        std::memcpy(w, in + i, 32);
        w[0] ^= k64;
        w[1] ^= k64;
        w[2] ^= k64;
        w[3] ^= k64;
        std::memcpy(out + i, w, 32);
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, in + i, 8);
        w ^= k64;
        std::memcpy(out + i, &w, 8);
    }
    // i is a multiple of 8 here, so i & 3 starts at key byte 0. Of 45 bytes, 32 go in the first
    // loop, 8 in the second and 5 here.
    for (; i < n; ++i)
        out[i] = uint8_t(in[i] ^ key[i & 3]);
}

int websocket_frame_header(int opcode, uint64_t length, uint8_t* out)
{
    // The top bit marks a final frame: a message is sent whole, never in fragments. The mask bit
    // of the second byte stays clear, as a server must send it. A text of 5 bytes starts with 0x81
    // 0x05.
    out[0] = uint8_t(0x80 | (opcode & 0x0f));
    if (length < 126) {
        out[1] = uint8_t(length);
        return 2;
    }
    if (length <= 65535) {
        out[1] = 126;
        store_be16(out + 2, uint32_t(length));
        return 4;
    }
    out[1] = 127;
    // Only the low 32 bits of the length are written, so it must stay below 4294967296;
    // send_websocket passes the length of a string, which is an int.
    out[2] = out[3] = out[4] = out[5] = 0;
    store_be32(out + 6, uint32_t(length));
    return 10;
}

void log_websocket_message(const http_request& c, const char* text, int opcode, const shared_string& message,
                           bool sent)
{
    const address_port remote = c.socket.remote_address();
    // For a watched address every received message counts, but of the sent ones only text, which
    // keeps pings and pongs out of the packet log. Being watched logs globally whatever the
    // webserver level is.
    const bool watched = (!sent || opcode == websocket_text) && in_sip_watchlist(remote);
    const bool global = watched || log_enabled(log_category_webserver, 9);
    const bool domain_log = c.domain > 0 && log_domain_enabled(c.domain, log_category_webserver, 9);
    if (!global && !domain_log)
        return;
    shared_string line;
    format_text(line, text, 1, format_arg_int(c.id));
    shared_string extra = message;
    // While the hook is not wired, every sent message is logged in hexadecimal. Received ones are
    // passed on as they are.
    if (sent && !(web_dispatch.is_printable_text && web_dispatch.is_printable_text(message)))
        extra = hex_encode(message, false);
    // The global line goes in without the domain, so that the logging
    // core's repeat check does not swallow the domain's own line.
    if (watched)
        log_add_message_global(0, line, extra, log_category_packets, 5);
    else if (global)
        log_add_message_global(0, line, extra, log_category_webserver, 9);
    if (domain_log)
        log_add_message_domain(c.domain, line, extra, log_category_webserver, 9);
}

void http_request::send_websocket(int opcode, const shared_string& payload)
{
    log_websocket_message(*this, "Send websocket %d", opcode, payload, true);
    // Ten bytes is the longest header that websocket_frame_header writes.
    uint8_t header[10];
    const int header_length = websocket_frame_header(opcode, uint64_t(payload.length()), header);
    shared_string frame;
    char* w = frame.extend(header_length + payload.length());
    std::memcpy(w, header, size_t(header_length));
    if (!payload.empty())
        std::memcpy(w + header_length, payload.data(), size_t(payload.length()));
    send(frame);
}

void http_request::handle_websocket_input()
{
    touch_session(session_id);
    // Kept in locals because the command at the end of the loop can delete this object, after
    // which id may no longer be read.
    const int32_t own_id = id;
    const bool in_table = find_connection(own_id) == this;
    const int64_t limit = websocket_message_limit();

    while (input.length() >= 2) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(input.data());
        const int64_t available = input.length();
        const int opcode = p[0] & 0x0f;
        const bool fin = (p[0] & 0x80) != 0;
        const bool compressed = (p[0] & 0x40) != 0;
        const bool masked = (p[1] & 0x80) != 0;
        uint64_t length = p[1] & 0x7f;
        int64_t header = 2;
        if (length == 126) {
            // Leaving the loop here takes nothing off the input, so the next call reads the same
            // header again with more bytes behind it.
            if (available < 4)
                break;
            length = uint64_t(p[2]) << 8 | p[3];
            header = 4;
        } else if (length == 127) {
            if (available < 10)
                break;
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = length << 8 | p[i];
            header = 10;
        }
        // Such a frame could never complete: the connection ends now.
        if (length > uint64_t(limit)) {
            drop_oversized(*this, limit);
            return;
        }
        const int64_t key_at = header;
        if (masked)
            header += 4;
        if (available < header + int64_t(length))
            break;

        shared_string payload;
        if (masked) {
            char* w = payload.extend(int(length));
            websocket_unmask(p + header, reinterpret_cast<uint8_t*>(w), size_t(length), p + key_at);
        } else {
            payload = input.substr(int(header), int(length));
        }
        // p points into the storage of input, so payload and key have to be read before this line.
        input = input.substr_from(int(header + int64_t(length)));

        bool message_compressed = compressed;
        // Control frames may arrive between the fragments of a message, so they are answered
        // without touching ws_fragments.
        if (opcode == websocket_ping || opcode == websocket_pong) {
            websocket_rearm_timers(*this);
            if (opcode == websocket_ping)
                send_websocket(websocket_pong, payload);
            continue;
        }
        if (opcode == websocket_continuation) {
            // A continuation without a message in progress is dropped.
            if (ws_fragments_opcode == 0)
                continue;
            // Tested before appending, so many small fragments together cannot pass the limit that
            // a single frame has.
            if (int64_t(ws_fragments.length()) + int64_t(length) > limit) {
                drop_oversized(*this, limit);
                return;
            }
            ws_fragments.append(payload);
            if (!fin)
                continue;
            payload = ws_fragments;
            // Only the first frame of a message carries the compression bit, so the value kept
            // from it counts, not that of this last fragment.
            message_compressed = ws_fragments_compressed;
            ws_fragments.clear();
            ws_fragments_opcode = 0;
        } else if (opcode == websocket_text || opcode == websocket_binary) {
            // A new message ends one left unfinished.
            ws_fragments.clear();
            ws_fragments_opcode = 0;
            if (!fin) {
                ws_fragments = payload;
                ws_fragments_opcode = opcode;
                ws_fragments_compressed = compressed;
                continue;
            }
        } else {
            // Close frames and unknown opcodes are dropped.
            continue;
        }

        if (message_compressed && ws_inflate) {
            shared_string plain;
            if (!inflate_message(*ws_inflate, payload, limit, plain)) {
                drop_oversized(*this, limit);
                return;
            }
            payload = plain;
        }
        process_websocket_command(*this, payload);
        // Once the command has deleted the connection, even the loop condition would read freed
        // memory. An object that was never in the table is left out of the test, since the lookup
        // would fail for it after each message.
        if (in_table && find_connection(own_id) != this)
            return;
    }
}

} // namespace pbx
