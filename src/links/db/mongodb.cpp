#include "links/db/mongodb.h"

#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "links/db/bson.h"
#include "links/neighbours.h"
#include "net/address.h"
#include "net/tcp_socket.h"

namespace pbx {

std::map<shared_string, mongodb_connection> mongodb_connections;

namespace {

constexpr uint64_t mongodb_reconnect_ms = 10000;
constexpr int32_t mongodb_op_msg = 2013;
// OP_MSG flag bits: a CRC-32C behind the sections, and more messages to
// come without a request. Any other bit of the low 16 must be understood,
// so a message with one is not read.
constexpr uint32_t mongodb_checksum_present = 1, mongodb_more_to_come = 2;
constexpr uint32_t mongodb_required_bits = 0xFFFF;

void mongodb_log(int level, const shared_string& text, const shared_string& extra = shared_string())
{
    log_add_message_global(0, text, extra, log_category_general, level);
}

void mongodb_log_int(int level, const char* format, int32_t value)
{
    if (!log_enabled(log_category_general, level))
        return;
    shared_string line;
    mongodb_log(level, format_text(line, format, 1, format_arg_int(value)));
}

bool mongodb_has_socket(const mongodb_connection& c) { return c.connection && c.connection->handle() >= 0; }

void mongodb_write(mongodb_connection& c, const shared_string& message)
{
    if (log_enabled(log_category_general, 9))
        mongodb_log(9, shared_string("MongoDB: Sending request"), hex_encode(message.left(128), false));
    c.connection->send(message);
}

// Writes the requests not yet written on this socket, oldest first.
void mongodb_write_unwritten(mongodb_connection& c)
{
    while (c.written < c.pending.size() && mongodb_has_socket(c)) {
        mongodb_write(c, c.pending[c.written]);
        ++c.written;
    }
}

void mongodb_open(const shared_string& key, mongodb_connection& c)
{
    if (!c.connection)
        c.connection = &links_neighbours.database_watch(database_link_kind::mongodb, key, mongodb_receive,
                                                        mongodb_closed);
    c.last_connect_ms = time_ms::now().value;
    c.receive_buffer = shared_string();
    c.written = 0;
    c.connection->connect(address_port(c.address, c.port));
}

void mongodb_reset(mongodb_connection& c)
{
    if (c.connection)
        c.connection->close();
    c.receive_buffer = shared_string();
    c.written = 0;
}

void mongodb_answered(mongodb_connection& c, const shared_string& reply)
{
    const int32_t answered = bson_read_le32(reply, 8);
    mongodb_log_int(9, "MongoDB: Result for ID %d", answered);
    while (!c.pending.empty()) {
        const shared_string message = c.pending.front();
        c.pending.pop_front();
        if (c.written > 0)
            --c.written;
        const int32_t id = message.length() >= 8 ? bson_read_le32(message, 4) : 0;
        mongodb_log_int(9, "MongoDB: Request ID %d", id);
        if (id != answered)
            continue;
        shared_string body;
        if (mongodb_message_body(reply, body) && bson_reply_ok(body))
            mongodb_log_int(7, "MongoDB: Inserted ID %d", id);
        else
            mongodb_log_int(2, "MongoDB: Insert failed for ID %d", id);
        if (c.written < c.pending.size() && mongodb_has_socket(c)) {
            if (log_enabled(log_category_general, 8))
                mongodb_log(8, shared_string("MongoDB: Send next request"));
            mongodb_write_unwritten(c);
        }
        break;
    }
}

} // namespace

bool mongodb_message_body(const shared_string& message, shared_string& body)
{
    body = shared_string();
    const int length = message.length();
    if (length < 21 || bson_read_le32(message, 0) != length)
        return false;
    const uint32_t flags = uint32_t(bson_read_le32(message, 16));
    if ((flags & mongodb_required_bits & ~(mongodb_checksum_present | mongodb_more_to_come)) != 0)
        return false;
    // The CRC-32C is not checked: TCP has carried the bytes whole.
    const int end = (flags & mongodb_checksum_present) ? length - 4 : length;
    int body_at = 0, body_size = 0;
    int at = 20;
    while (at < end) {
        const char kind = message.at(at++);
        const int32_t size = bson_read_le32(message, at);
        if (kind == 0) {
            // The body: one BSON document, at least its length and the
            // closing zero.
            if (body_at > 0 || size < 5 || size > end - at)
                return false;
            body_at = at;
            body_size = size;
        } else if (kind == 1) {
            // A document sequence: its size counts itself, a name and the
            // documents.
            if (size < 5 || size > end - at)
                return false;
        } else {
            return false;
        }
        at += size;
    }
    if (body_at == 0)
        return false;
    body = message.substr(body_at, body_size);
    return true;
}

bool mongodb_connect(const shared_string& key, const shared_string& address, int32_t port)
{
    mongodb_connection& c = mongodb_connections[key];
    c.address = address;
    c.port = port;
    mongodb_open(key, c);
    if (c.pending.empty() || !mongodb_has_socket(c))
        return false;
    mongodb_write_unwritten(c);
    return true;
}

void mongodb_send_request(const shared_string& key, const shared_string& message)
{
    mongodb_connection& c = mongodb_connections[key];
    if (c.pending.size() >= mongodb_max_pending) {
        mongodb_log_int(4, "MongoDB: %d pending requests, dropping latest", int32_t(c.pending.size()));
        return;
    }
    c.pending.push_back(message);
    if (!mongodb_has_socket(c) && !c.address.empty() &&
        (c.last_connect_ms == 0 || time_ms::now().value - c.last_connect_ms >= mongodb_reconnect_ms))
        mongodb_open(key, c);
    if (mongodb_has_socket(c) && !c.connection->wants_write())
        mongodb_write_unwritten(c);
    else
        mongodb_log_int(9, "MongoDB: %d pending requests", int32_t(c.pending.size()));
}

shared_string mongodb_address(const shared_string& key)
{
    auto it = mongodb_connections.find(key);
    if (it == mongodb_connections.end() || !mongodb_has_socket(it->second))
        return shared_string();
    return ip_to_string(it->second.connection->local_address().address, true);
}

void mongodb_receive(const shared_string& key, const shared_string& data)
{
    auto it = mongodb_connections.find(key);
    if (it == mongodb_connections.end())
        return;
    mongodb_connection& c = it->second;
    c.receive_buffer.append(data);
    while (c.receive_buffer.length() >= 16) {
        const int32_t length = bson_read_le32(c.receive_buffer, 0);
        if (length < 16 || length > mongodb_max_message) {
            mongodb_log_int(2, "MongoDB: Bad message length %d, resetting the connection", length);
            mongodb_reset(c);
            return;
        }
        if (c.receive_buffer.length() < length)
            return;
        const shared_string message = c.receive_buffer.left(length);
        c.receive_buffer = c.receive_buffer.substr_from(length);
        if (bson_read_le32(message, 12) == mongodb_op_msg)
            mongodb_answered(c, message);
    }
}

void mongodb_closed(const shared_string& key)
{
    auto it = mongodb_connections.find(key);
    if (it == mongodb_connections.end())
        return;
    it->second.receive_buffer = shared_string();
    it->second.written = 0;
}

} // namespace pbx
