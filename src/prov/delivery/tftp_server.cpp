#include "prov/delivery/tftp_server.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "net/address.h"
#include "prov/delivery/phone_detection.h"
#include "prov/delivery/pnp_delivery.h"
#include "prov/template/template_engine.h"

namespace pbx {

std::list<std::unique_ptr<tftp_session>> tftp_transfers;

namespace {

constexpr int setting_tftp_write_server = 101;
constexpr int tftp_op_read = 1;
constexpr int tftp_op_write = 2;
constexpr int tftp_op_data = 3;
constexpr int tftp_op_ack = 4;
constexpr int tftp_op_error = 5;

int32_t tftp_next_id = 0;

void tftp_log(int level, const char* format, const shared_string& a, const shared_string& extra = shared_string())
{
    if (!log_enabled(log_category_prov, level))
        return;
    shared_string line;
    format_text(line, format, 1, format_arg_string(a));
    log_add_message_global(0, line, extra, log_category_prov, level);
}

void tftp_log_port(const char* format, int port)
{
    if (!log_enabled(log_category_prov, 7))
        return;
    shared_string line;
    format_text(line, format, 1, format_arg_int(port));
    log_add_message_global(0, line, shared_string(), log_category_prov, 7);
}

shared_string tftp_u16(unsigned value)
{
    const char bytes[2] = {char((value >> 8) & 0xff), char(value & 0xff)};
    return shared_string(bytes, 2);
}

unsigned tftp_read_u16(const shared_string& packet, int at)
{
    return unsigned(static_cast<unsigned char>(packet.at(at))) << 8 | static_cast<unsigned char>(packet.at(at + 1));
}

void tftp_send_to(udp_socket& socket, const address_port& to, const shared_string& packet)
{
    if (!socket.is_open())
        return;
    const address_port saved = socket.destination;
    socket.destination = to;
    socket.send(packet.data(), packet.length());
    socket.destination = saved;
}

shared_string tftp_error_packet(unsigned code, const char* message)
{
    shared_string packet = tftp_u16(tftp_op_error);
    packet.append(tftp_u16(code));
    packet.append(message);
    packet.append('\0');
    return packet;
}

void tftp_session_datagram(udp_session& session, const shared_string& data, const address_port& sender)
{
    tftp_session_receive(*static_cast<tftp_session*>(session.owner), data, sender);
}

tftp_session* tftp_find(int32_t id)
{
    for (const auto& t : tftp_transfers)
        if (t->id == id)
            return t.get();
    return nullptr;
}

void tftp_remove(tftp_session& transfer)
{
    for (auto it = tftp_transfers.begin(); it != tftp_transfers.end(); ++it) {
        if (it->get() == &transfer) {
            tftp_transfers.erase(it);
            return;
        }
    }
}

// A new transfer in the list, its socket opened on port 0 of address and
// watched by the main loop, its close timer armed; none (logged) while
// tftp_max_transfers run.
tftp_session* tftp_start(const address_port& peer, const shared_string& local_address)
{
    if (tftp_transfers.size() >= tftp_max_transfers) {
        if (log_enabled(log_category_prov, 4)) {
            shared_string line;
            format_text(line, "TFTP: %d transfers running, dropping the request from %s", 2,
                        format_arg_int(int(tftp_transfers.size())), format_arg_string(ip_port_to_string(peer)));
            log_add_message_global(0, line, shared_string(), log_category_prov, 4);
        }
        return nullptr;
    }
    tftp_transfers.push_back(std::make_unique<tftp_session>());
    tftp_session& t = *tftp_transfers.back();
    t.id = ++tftp_next_id;
    t.peer = peer;
    t.session.owner = &t;
    t.session.receive = tftp_session_datagram;
    if (t.session.socket.open(0, local_address, true)) {
        t.session.socket.destination = peer;
        tftp_sessions.push_back(&t.session);
    }
    tftp_log_port("Open TFTP port %d", t.session.socket.bound.port);
    t.close_timer.callback(ctrl_timer_queue, ticks_from_seconds(tftp_close_seconds),
                           callback_argument(tftp_close_port, t.id));
    return &t;
}

// "tftp/<name>" as a regular file: the exact name, else a name of the
// folder's top level that differs only in letter case.
bool tftp_open_folder_file(const shared_string& name, plat::file& out)
{
    const shared_string path = shared_string::concat("tftp/", name);
    if (out.open_read_regular(std::string(path.data(), size_t(path.length())).c_str()) == 0)
        return true;
    if (name.find("/") >= 0)
        return false;
    std::vector<directory_entry> entries;
    list_directory(entries, shared_string("tftp"));
    for (const directory_entry& e : entries) {
        if (e.is_directory || !e.name.equals_nocase(name))
            continue;
        const shared_string other = shared_string::concat("tftp/", e.name);
        if (out.open_read_regular(std::string(other.data(), size_t(other.length())).c_str()) == 0)
            return true;
    }
    return false;
}

shared_string tftp_request_name(const shared_string& packet)
{
    return text_before_nul(packet.substr_from(2));
}

} // namespace

tftp_session::~tftp_session()
{
    close_timer.clear();
    retransmit_timer.clear();
    auto it = std::find(tftp_sessions.begin(), tftp_sessions.end(), &session);
    if (it != tftp_sessions.end())
        tftp_sessions.erase(it);
    file.close();
    session.socket.close();
}

void tftp_session::send_block()
{
    shared_string data;
    if (file_flag) {
        char buffer[tftp_block_size];
        std::size_t got = 0;
        if (file.read_at(file_offset, buffer, sizeof buffer, got) == 0) {
            data = shared_string(buffer, int(got));
            file_offset += got;
        }
    } else {
        data = content.left(tftp_block_size);
        content = content.substr_from(data.length());
    }
    last_block = data.length() < tftp_block_size;
    close_timer.callback(ctrl_timer_queue, ticks_from_seconds(tftp_close_seconds),
                         callback_argument(tftp_close_port, id));
    last_packet = tftp_u16(tftp_op_data);
    last_packet.append(tftp_u16(block));
    last_packet.append(data);
    transmissions = 0;
    tftp_retransmit_timeout(id);
}

void tftp_retransmit_timeout(int32_t id)
{
    tftp_session* t = tftp_find(id);
    if (!t)
        return;
    if (++t->transmissions > tftp_max_transmissions) {
        tftp_log(3, "TFTP: Retransmit timeout on %s", ip_port_to_string(t->peer));
        tftp_remove(*t);
        return;
    }
    if (!t->last_packet.empty())
        tftp_send_to(t->session.socket, t->peer, t->last_packet);
    t->retransmit_timer.callback(ctrl_timer_queue, ticks_from_seconds(1), callback_argument(tftp_retransmit_timeout, id));
}

void tftp_close_port(int32_t id)
{
    tftp_session* t = tftp_find(id);
    if (!t)
        return;
    tftp_log_port("Close TFTP port %d", t->session.socket.bound.port);
    tftp_remove(*t);
}

void tftp_send_ack(tftp_session& transfer, uint16_t block)
{
    shared_string packet = tftp_u16(tftp_op_ack);
    packet.append(tftp_u16(block));
    tftp_send_to(transfer.session.socket, transfer.peer, packet);
}

void tftp_transfers_clear()
{
    tftp_transfers.clear();
}

void tftp_receive(udp_socket& server, const shared_string& packet, const address_port& peer)
{
    if (packet.length() < 2 || packet.at(0) != 0)
        return;
    if (packet.at(1) == tftp_op_read)
        tftp_read_request(server, packet, peer);
    else if (packet.at(1) == tftp_op_write)
        tftp_write_request(server, packet, peer);
}

void tftp_read_request(udp_socket& server, const shared_string& packet, const address_port& peer)
{
    const shared_string name = tftp_request_name(packet).trim_char_left('/').trim_char_left('\\');
    for (const auto& t : tftp_transfers) {
        if (t->peer == peer && t->file_name.equals(name)) {
            tftp_log(7, "TFTP: Message repetition, dropping read request for %s", name);
            return;
        }
    }
    if (log_enabled(log_category_prov, 8)) {
        shared_string line;
        format_text(line, "TFTP: Request for %s from %s", 2, format_arg_string(name),
                    format_arg_string(ip_port_to_string(peer)));
        log_add_message_global(0, line, shared_string(), log_category_prov, 8);
    }
    const shared_string wildcard = shared_string('\0', peer.address.length() == 16 ? 16 : 4);
    plat::file opened;
    if (is_safe_file_name(name) && tftp_open_folder_file(name, opened)) {
        tftp_session* t = tftp_start(peer, wildcard);
        if (!t)
            return;
        t->file_name = name;
        t->file_flag = true;
        t->file = std::move(opened);
        t->send_block();
        tftp_log(8, "TFTP: %s found in the TFTP folder", name);
        return;
    }
    shared_string mac, response, encoding;
    pnp_detect_tftp(name, shared_string(), peer, mac, response, encoding);
    if (response.empty()) {
        tftp_send_to(server, peer, tftp_error_packet(1, "File Not Found"));
        return;
    }
    std::map<shared_string, shared_string> attributes;
    if (!mac.empty() && !mac.equals("000000000000")) {
        attributes[shared_string("mac")] = mac;
        const int32_t row = tables::macs.find("adr", mac);
        const shared_string rps = row > 0 ? tables::macs.get(row, "rps") : shared_string();
        if (!rps.empty())
            attributes[shared_string("rps")] = rps;
    }
    attributes[shared_string("ip")] = peer.address;
    std::vector<int32_t> accounts;
    pnp_secret_spans spans;
    const shared_string generated = get_pnp_parameter(0, response, name, encoding, accounts, attributes, 0, spans);
    if (log_enabled(log_category_prov, 8)) {
        // The text holds passwords: its length is logged, not the text.
        shared_string line, extra;
        format_text(line, "TFTP: Generated %s for %s", 2, format_arg_string(name), format_arg_string(mac));
        format_text(extra, "%d bytes", 1, format_arg_int(generated.length()));
        log_add_message_global(0, line, extra, log_category_prov, 8);
    }
    tftp_session* t = tftp_start(peer, wildcard);
    if (!t)
        return;
    t->file_name = name;
    t->content = generated;
    t->send_block();
}

void tftp_write_request(udp_socket& server, const shared_string& packet, const address_port& peer)
{
    tftp_session* t = tftp_start(peer, server.bound.address);
    if (!t)
        return;
    t->file_name = tftp_request_name(packet);
    tftp_send_ack(*t, 0);
}

void tftp_session_receive(tftp_session& transfer, const shared_string& packet, const address_port& sender)
{
    // Only the transfer's own peer is served; anyone else is told that the
    // port belongs to no transfer of theirs.
    if (!(sender == transfer.peer)) {
        tftp_send_to(transfer.session.socket, sender, tftp_error_packet(5, "Unknown transfer ID"));
        return;
    }
    if (packet.length() < 4 || packet.at(0) != 0)
        return;
    const unsigned number = tftp_read_u16(packet, 2);
    switch (packet.at(1)) {
    case tftp_op_ack:
        if (number != transfer.block)
            return;
        if (transfer.last_block) {
            tftp_log(8, "TFTP: Transfer finished successfully", shared_string());
            tftp_remove(transfer);
            return;
        }
        transfer.block = uint16_t(transfer.block + 1);
        transfer.send_block();
        return;
    case tftp_op_data: {
        const uint16_t block = uint16_t(number);
        if (block == transfer.expected_block && !transfer.upload_done) {
            transfer.expected_block = uint16_t(transfer.expected_block + 1);
            const shared_string data = packet.substr_from(4);
            if (!transfer.too_large && int64_t(transfer.received.length()) + data.length() > tftp_upload_limit) {
                transfer.too_large = true;
                transfer.received = shared_string();
                tftp_log(5, "TFTP: Upload %s too large", transfer.file_name);
            }
            if (!transfer.too_large)
                transfer.received.append(data);
            if (data.length() < tftp_block_size) {
                transfer.upload_done = true;
                if (!transfer.too_large) {
                    tftp_log(6, "TFTP: Receive %s:", transfer.file_name, transfer.received);
                    if (ctrl_read_registry(setting_tftp_write_server).equals("true") &&
                        is_safe_file_name(transfer.file_name))
                        save_file(transfer.received, shared_string::concat("tftp/", transfer.file_name));
                }
            }
        }
        tftp_send_ack(transfer, block);
        return;
    }
    case tftp_op_error: {
        const unsigned code = number;
        shared_string message = packet.substr_from(4);
        if (!message.empty() && message.at(message.length() - 1) == '\0')
            message = message.left(message.length() - 1);
        const int level = code > 0 ? 5 : 9;
        if (log_enabled(log_category_prov, level)) {
            shared_string line;
            format_text(line, "TFTP: Received error %d: %s", 2, format_arg_int(int32_t(code)),
                        format_arg_string(message));
            log_add_message_global(0, line, shared_string(), log_category_prov, level);
        }
        tftp_remove(transfer);
        return;
    }
    default: return;
    }
}

} // namespace pbx
