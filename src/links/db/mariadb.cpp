#include "links/db/mariadb.h"

#include <algorithm>

#include "core/callback.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "crypto/hash.h"
#include "links/neighbours.h"
#include "net/address.h"
#include "net/tcp_socket.h"

namespace pbx {

std::map<shared_string, std::unique_ptr<mariadb_connection>> mariadb_connections;

namespace {

constexpr uint32_t mariadb_client_mask = 0x0108A301;
constexpr uint32_t mariadb_connect_with_db = 0x8;
constexpr uint32_t mariadb_protocol_41 = 0x200;
constexpr uint32_t mariadb_secure_connection = 0x8000;
constexpr uint32_t mariadb_plugin_auth = 0x80000;
constexpr uint32_t mariadb_deprecate_eof = 0x1000000;
constexpr int mariadb_idle_seconds = 10;

uint8_t mariadb_byte(const shared_string& s, int i) { return uint8_t(s.at(i)); }

void mariadb_log(int category, int level, const shared_string& text, const shared_string& extra = shared_string())
{
    log_add_message_global(0, text, extra, category, level);
}

void mariadb_put_le(shared_string& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

uint64_t mariadb_get_le(const shared_string& s, int at, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | mariadb_byte(s, at + i);
    return v;
}

// A length-encoded integer at pos, which moves past it; -1 when it runs
// past the end or is the NULL or EOF marker.
int64_t mariadb_lenenc_int(const shared_string& s, int& pos)
{
    const int first = mariadb_byte(s, pos);
    if (pos >= s.length())
        return -1;
    int width = 0;
    if (first < 0xFB) {
        ++pos;
        return first;
    }
    if (first == 0xFC)
        width = 2;
    else if (first == 0xFD)
        width = 3;
    else if (first == 0xFE)
        width = 8;
    else
        return -1;
    if (pos + 1 + width > s.length())
        return -1;
    const uint64_t v = mariadb_get_le(s, pos + 1, width);
    pos += 1 + width;
    return v > uint64_t(INT32_MAX) ? -1 : int64_t(v);
}

// A length-encoded string at pos, which moves past it. NULL (0xFB) reads as
// empty; a string running past the end reads as empty and moves nothing.
shared_string mariadb_lenenc_string(const shared_string& s, int& pos)
{
    if (mariadb_byte(s, pos) == 0xFB && pos < s.length()) {
        ++pos;
        return shared_string();
    }
    int at = pos;
    const int64_t n = mariadb_lenenc_int(s, at);
    if (n < 0 || at + n > s.length())
        return shared_string();
    pos = at + int(n);
    return s.substr(at, int(n));
}

// The text before the first zero byte from pos, which moves past the zero;
// without one, the rest, and pos moves to the end.
shared_string mariadb_cstring(const shared_string& s, int& pos)
{
    int end = pos;
    while (end < s.length() && s.at(end) != 0)
        ++end;
    const shared_string out = s.substr(pos, end - pos);
    pos = end < s.length() ? end + 1 : end;
    return out;
}

void mariadb_idle(const shared_string& key);

} // namespace

shared_string mariadb_native_token(const shared_string& password, const shared_string& scramble)
{
    if (password.empty())
        return shared_string();
    const shared_string stage1 = sha1(password);
    const shared_string stage2 = sha1(stage1);
    shared_string salted = scramble.left(20);
    salted.append(stage2);
    const shared_string mix = sha1(salted);
    shared_string token;
    for (int i = 0; i < 20; ++i)
        token.append(char(uint8_t(stage1.at(i)) ^ uint8_t(mix.at(i))));
    return token;
}

void mariadb_connection::query(void* context, const shared_string& sql, int32_t number, mariadb_answer callback)
{
    queries.push_back({sql, context, number, callback, false});
    idle_timer.clear();
    if (state == 3)
        send_query();
}

void mariadb_connection::receive(const shared_string& data)
{
    usage_scope scope("MariaDB");
    if (log_enabled(log_category_general, 9))
        mariadb_log(log_category_general, 9, shared_string("MariaDB Rx"), hex_encode(data, false));
    receive_buffer.append(data);
    const shared_string own_key = key;
    while (receive_buffer.length() >= 4) {
        const int n = int(mariadb_get_le(receive_buffer, 0, 3));
        if (receive_buffer.length() < 4 + n)
            return;
        sequence_id = mariadb_byte(receive_buffer, 3);
        const shared_string payload = receive_buffer.substr(4, n);
        receive_buffer = receive_buffer.substr_from(4 + n);
        if (state == 0)
            handshake(payload);
        else
            read_result(payload);
        // The statement may have ended the connection (its entry is gone).
        auto it = mariadb_connections.find(own_key);
        if (it == mariadb_connections.end() || it->second.get() != this)
            return;
    }
}

void mariadb_connection::handshake(const shared_string& payload)
{
    if (mariadb_byte(payload, 0) != 10) {
        if (log_enabled(log_category_webclient, 1)) {
            shared_string line;
            mariadb_log(log_category_webclient, 1,
                        format_text(line, "MariaDB: Protocol version %d not supported here", 1,
                                    format_arg_int(mariadb_byte(payload, 0))));
        }
        return;
    }
    int pos = 1;
    const shared_string version = mariadb_cstring(payload, pos);
    const int rest = payload.length() - pos;
    if (rest < 13 || payload.at(pos + 12) != 0)
        return;
    scramble = payload.substr(pos + 4, 8);
    server_capabilities = 0;
    int length = 0;
    if (rest >= 15)
        server_capabilities = uint32_t(mariadb_get_le(payload, pos + 13, 2));
    if (rest >= 20)
        server_capabilities |= uint32_t(mariadb_get_le(payload, pos + 18, 2)) << 16;
    if (rest >= 21)
        length = mariadb_byte(payload, pos + 20);
    pos += 31; // connection id 4, scramble 8, filler 1, caps 2, charset 1, status 2, caps 2, length 1, reserved 10
    if (server_capabilities & mariadb_secure_connection) {
        const int part2 = std::max(13, length - 8);
        shared_string more = payload.substr(pos, part2);
        pos += part2;
        // The last byte of the second part is a terminating zero.
        if (more.length() > 0 && more.at(more.length() - 1) == 0)
            more = more.left(more.length() - 1);
        scramble.append(more);
    }
    if ((server_capabilities & mariadb_secure_connection) && (server_capabilities & mariadb_plugin_auth))
        auth_plugin_name = mariadb_cstring(payload, pos);
    if (log_enabled(log_category_webclient, 1)) {
        shared_string line;
        mariadb_log(log_category_webclient, 1,
                    format_text(line, "MariaDB: Connecting server=%s cap=%x %s", 3, format_arg_string(version),
                                format_arg_unsigned(server_capabilities), format_arg_string(auth_plugin_name)));
    }
    if (!(server_capabilities & mariadb_protocol_41)) {
        mariadb_log(log_category_webclient, 1, shared_string("MariaDB: No support for client protocol 41"));
        return;
    }
    uint32_t flags = server_capabilities & mariadb_client_mask;
    if ((server_capabilities & mariadb_connect_with_db) && !database.empty())
        flags |= mariadb_connect_with_db;
    shared_string login;
    mariadb_put_le(login, flags, 4);
    mariadb_put_le(login, 0xFFFFFF, 4);
    login.append(char(33));
    for (int i = 0; i < 23; ++i)
        login.append('\0');
    login.append(user);
    login.append('\0');
    const shared_string token = mariadb_native_token(password, scramble);
    if (server_capabilities & mariadb_secure_connection) {
        login.append(char(token.length()));
        login.append(token);
    } else {
        login.append(token);
        login.append('\0');
    }
    if (flags & mariadb_connect_with_db) {
        login.append(database);
        login.append('\0');
    }
    if (server_capabilities & mariadb_plugin_auth) {
        login.append(auth_plugin_name);
        login.append('\0');
    }
    state = 1;
    write_packet(login);
}

void mariadb_connection::read_result(const shared_string& payload)
{
    if (payload.empty())
        return;
    const uint8_t b = mariadb_byte(payload, 0);
    switch (state) {
    case 1:
        if (b == 0xFF && payload.length() > 2) {
            read_error(payload);
        } else if (b == 0x00) {
            state = 3;
            send_query();
        } else if (b == 0xFE) {
            // The server asks for another authentication method: only the
            // native password is spoken, so the statements cannot run.
            int pos = 1;
            const shared_string method = mariadb_cstring(payload, pos);
            if (log_enabled(log_category_webclient, 1)) {
                shared_string line;
                mariadb_log(log_category_webclient, 1,
                            format_text(line, "MariaDB: Authentication method %s not supported", 1,
                                        format_arg_string(method)));
            }
            mariadb_closed(key);
        }
        return;
    case 4:
        if (b == 0x00) {
            columns.clear();
            finish_query(0);
            state = 3;
            send_query();
        } else if (b == 0xFF) {
            columns.clear();
            read_error(payload);
        } else {
            int pos = 0;
            const int64_t count = mariadb_lenenc_int(payload, pos);
            if (count < 1 || count > mariadb_max_columns) {
                if (log_enabled(log_category_webclient, 1)) {
                    shared_string line;
                    mariadb_log(log_category_webclient, 1,
                                format_text(line, "MariaDB: Bad column count %d", 1, format_arg_int(int32_t(count))));
                }
                columns.clear();
                finish_query(mariadb_malformed_packet);
                mariadb_closed(key);
                return;
            }
            columns.assign(size_t(count), mariadb_column());
            column_index = 0;
            state = 5;
        }
        return;
    case 5:
        if (b == 0xFF) {
            read_error(payload);
            return;
        }
        if (column_index < int(columns.size())) {
            int pos = 0;
            for (int i = 0; i < 2; ++i)
                mariadb_lenenc_string(payload, pos);
            const shared_string table = mariadb_lenenc_string(payload, pos);
            mariadb_lenenc_string(payload, pos);
            const shared_string name = mariadb_lenenc_string(payload, pos);
            mariadb_lenenc_string(payload, pos);
            const shared_string fixed = mariadb_lenenc_string(payload, pos);
            const int type = fixed.length() == 12 ? mariadb_byte(fixed, 6) : 0;
            if (log_enabled(log_category_webclient, 6)) {
                shared_string line;
                mariadb_log(log_category_webclient, 6,
                            format_text(line, "MariaDB: Column table=%s name=%s type=%d", 3, format_arg_string(table),
                                        format_arg_string(name), format_arg_int(type)));
            }
            mariadb_column& c = columns[size_t(column_index++)];
            c.name = name;
            c.table = table;
            c.type = type;
            if ((server_capabilities & mariadb_deprecate_eof) && column_index == int(columns.size()))
                state = 6;
        } else if (b == 0xFE) {
            state = 6;
        }
        return;
    case 6:
        if (b == 0xFF) {
            read_error(payload);
        } else if (b != 0xFE || payload.length() >= 0xFFFFFF) {
            mariadb_row row;
            row.reserve(columns.size());
            int pos = 0;
            for (size_t i = 0; i < columns.size(); ++i)
                row.push_back(mariadb_lenenc_string(payload, pos));
            rows.push_back(std::move(row));
        } else {
            if (log_enabled(log_category_webclient, 1)) {
                shared_string line;
                mariadb_log(log_category_webclient, 1,
                            format_text(line, "MariaDB: Query returned %d columns with %d rows", 2,
                                        format_arg_int(int32_t(columns.size())), format_arg_int(int32_t(rows.size()))));
            }
            finish_query(0);
            columns.clear();
            rows.clear();
            state = 3;
            send_query();
        }
        return;
    default:
        return;
    }
}

void mariadb_connection::read_error(const shared_string& payload)
{
    int32_t code = 0;
    if (payload.length() >= 3)
        code = int32_t(mariadb_get_le(payload, 1, 2));
    else if (payload.length() == 2)
        code = mariadb_byte(payload, 1);
    if (log_enabled(log_category_webclient, 1)) {
        shared_string line;
        if ((server_capabilities & mariadb_protocol_41) && payload.length() > 9)
            format_text(line, "MariaDB: Error %d (%s)", 2, format_arg_int(code),
                        format_arg_string(payload.substr_from(9)));
        else
            format_text(line, "MariaDB: Error %d", 1, format_arg_int(code));
        mariadb_log(log_category_webclient, 1, line);
    }
    state = 3;
    columns.clear();
    rows.clear();
    finish_query(code);
    send_query();
}

void mariadb_connection::send_query()
{
    if (in_callback || state != 3)
        return;
    for (mariadb_query_entry& q : queries) {
        if (q.sent)
            continue;
        q.sent = true;
        if (log_enabled(log_category_webclient, 8)) {
            shared_string line;
            mariadb_log(log_category_webclient, 8, format_text(line, "MariaDB: Query %s", 1, format_arg_string(q.sql)));
        }
        sequence_id = -1;
        shared_string payload;
        payload.append(char(0x03));
        payload.append(q.sql);
        write_packet(payload);
        state = 4;
        return;
    }
}

void mariadb_connection::finish_query(int32_t status)
{
    if (queries.empty())
        return;
    const mariadb_query_entry q = queries.front();
    queries.pop_front();
    if (queries.empty())
        idle_timer.callback(ctrl_timer_queue, ticks_from_seconds(mariadb_idle_seconds), callback_argument(mariadb_idle, key));
    if (!q.callback)
        return;
    const shared_string own_key = key;
    in_callback = true;
    q.callback(q.context, q.number, status, columns, rows);
    // The callback may have ended the connection.
    auto it = mariadb_connections.find(own_key);
    if (it != mariadb_connections.end() && it->second.get() == this)
        in_callback = false;
}

void mariadb_connection::write_packet(const shared_string& payload)
{
    ++sequence_id;
    shared_string packet;
    packet.reserve(payload.length() + 4);
    mariadb_put_le(packet, uint32_t(payload.length()), 3);
    packet.append(char(sequence_id & 0xFF));
    packet.append(payload);
    if (connection)
        connection->send(packet);
    if (log_enabled(log_category_general, 9)) {
        // The login's auth response is masked: with the scramble logged on
        // receipt it would allow an offline password guess.
        shared_string shown = hex_encode(packet, false);
        if (state == 1 && sequence_id > 0) {
            int pos = 4 + 32;
            mariadb_cstring(packet, pos);
            const int n = (server_capabilities & mariadb_secure_connection) ? mariadb_byte(packet, pos++) : 20;
            for (int i = 0; i < n && pos + i < packet.length(); ++i) {
                shown.set_at(2 * (pos + i), 'x');
                shown.set_at(2 * (pos + i) + 1, 'x');
            }
        }
        mariadb_log(log_category_general, 9, shared_string("MariaDB Tx"), shown);
    }
}

namespace {

void mariadb_idle(const shared_string& key)
{
    auto it = mariadb_connections.find(key);
    if (it == mariadb_connections.end() || !it->second->queries.empty())
        return;
    mariadb_connections.erase(it);
    links_neighbours.database_unwatch(database_link_kind::mariadb, key);
}

// Where the address points: the host an IP literal, port 3306 unless a
// valid one is given.
address_port mariadb_destination(const shared_string& address)
{
    const shared_string port_text = get_port_part(address);
    int32_t port = port_text.empty() ? 0 : port_text.to_int();
    if (port < 1 || port > 65535)
        port = 3306;
    return address_port(ip_text_to_bytes(get_host_part(address)), port);
}

// Takes the key's entry out of the registry and ends its statements with
// the status, in queue order. A callback that queues a statement makes a
// new connection.
void mariadb_end(const shared_string& key, int32_t status)
{
    auto it = mariadb_connections.find(key);
    if (it == mariadb_connections.end())
        return;
    std::unique_ptr<mariadb_connection> gone = std::move(it->second);
    mariadb_connections.erase(it);
    gone->idle_timer.clear();
    if (gone->connection)
        gone->connection->close();
    gone->columns.clear();
    gone->rows.clear();
    gone->in_callback = true;
    while (!gone->queries.empty()) {
        const mariadb_query_entry q = gone->queries.front();
        gone->queries.pop_front();
        if (q.callback)
            q.callback(q.context, q.number, status, gone->columns, gone->rows);
    }
}

} // namespace

void mariadb_query(const shared_string& address, const shared_string& database, const shared_string& user,
                   const shared_string& password, void* context, const shared_string& sql, int32_t number,
                   mariadb_answer callback)
{
    shared_string key;
    format_text(key, "%s %s %s %s", 4, format_arg_string(address), format_arg_string(database),
                format_arg_string(user), format_arg_string(password));
    std::unique_ptr<mariadb_connection>& entry = mariadb_connections[key];
    bool connect_failed = false;
    if (!entry) {
        entry = std::make_unique<mariadb_connection>();
        entry->key = key;
        entry->user = user;
        entry->password = password;
        entry->database = database;
        entry->connection =
            &links_neighbours.database_watch(database_link_kind::mariadb, key, mariadb_receive, mariadb_closed);
        entry->connection->connect(mariadb_destination(address));
        // No socket left to wait on (the connect has logged why): nothing
        // would ever answer the statement.
        connect_failed = entry->connection->handle() < 0;
    }
    entry->query(context, sql, number, callback);
    if (connect_failed)
        mariadb_end(key, mariadb_cannot_connect);
}

void mariadb_receive(const shared_string& key, const shared_string& data)
{
    auto it = mariadb_connections.find(key);
    if (it != mariadb_connections.end())
        it->second->receive(data);
}

void mariadb_closed(const shared_string& key) { mariadb_end(key, mariadb_lost_connection); }

} // namespace pbx
