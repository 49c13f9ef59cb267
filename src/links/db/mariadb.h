#pragma once
// The MariaDB and MySQL client of the scripts: one connection per address,
// database, user and password, which logs in with mysql_native_password,
// runs the statements queued on it one at a time as COM_QUERY commands and
// hands each statement's outcome (status, columns, rows) to its callback,
// exactly once and in queue order. The main loop serves the socket.
//
// Only mysql_native_password logins work: a server that asks for another
// method (caching_sha2_password, the default of recent MySQL servers)
// fails the queued statements. The client speaks plain TCP, without TLS or
// compression.
//
// When the server closes the connection, the queued statements end with
// status 2013 and the entry goes, so that the next statement connects
// anew; a connect that fails at once (no socket to wait on) ends them the
// same way with status 2003. A connection left without statements for 10
// seconds is closed.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "core/shared_string.h"
#include "core/timeout.h"

namespace pbx {

class tcp_connection;

struct mariadb_column {
    shared_string name;
    shared_string table;
    int type = 0; // the protocol's column type byte
};
using mariadb_row = std::vector<shared_string>;

// A statement's outcome: status 0 for success, else the server's error
// code (or one of the client codes below). Columns and rows are lent for
// the call.
using mariadb_answer = void (*)(void* context, int32_t number, int32_t status,
                                const std::vector<mariadb_column>& columns, const std::vector<mariadb_row>& rows);

// Statuses of failures the client finds itself.
constexpr int32_t mariadb_cannot_connect = 2003;
constexpr int32_t mariadb_lost_connection = 2013;
constexpr int32_t mariadb_malformed_packet = 2027;
constexpr int32_t mariadb_auth_not_supported = 2059;
// The most columns a result may have (the server's own limit).
constexpr int32_t mariadb_max_columns = 4096;

struct mariadb_query_entry {
    shared_string sql;
    void* context = nullptr;
    int32_t number = 0;
    mariadb_answer callback = nullptr;
    bool sent = false;
};

class mariadb_connection {
public:
    // The socket the main loop watches for this key.
    tcp_connection* connection = nullptr;
    // 0 awaiting the greeting, 1 login sent, 3 ready, 4 command sent,
    // 5 reading column definitions, 6 reading rows.
    int state = 0;
    int sequence_id = 0;
    shared_string receive_buffer;
    shared_string scramble;
    shared_string auth_plugin_name;
    uint32_t server_capabilities = 0;
    int column_index = 0;
    std::vector<mariadb_column> columns;
    std::vector<mariadb_row> rows;
    shared_string key;
    shared_string user;
    shared_string password;
    shared_string database;
    std::deque<mariadb_query_entry> queries;
    timeout idle_timer;
    // Set while a callback runs: the send that follows it sends the next
    // statement, so that one statement only is in flight.
    bool in_callback = false;

    void query(void* context, const shared_string& sql, int32_t number, mariadb_answer callback);
    void receive(const shared_string& data);
    void handshake(const shared_string& payload);
    void read_result(const shared_string& payload);
    void read_error(const shared_string& payload);
    void send_query();
    void finish_query(int32_t status);
    void write_packet(const shared_string& payload);
};

// The connections by "address database user password".
extern std::map<shared_string, std::unique_ptr<mariadb_connection>> mariadb_connections;

// Queues the statement on the connection of address ("host", "host:port";
// the host an IP address; port 3306 by default), database, user and
// password, made and connected on first use; callback gets the outcome
// (before the call returns when the connect failed at once).
void mariadb_query(const shared_string& address, const shared_string& database, const shared_string& user,
                   const shared_string& password, void* context, const shared_string& sql, int32_t number,
                   mariadb_answer callback);

// The bytes of one read of the key's socket, and the server's close (the
// main loop has closed the socket and logged it).
void mariadb_receive(const shared_string& key, const shared_string& data);
void mariadb_closed(const shared_string& key);

// The mysql_native_password token of the password for the first 20 bytes
// of the scramble; empty for an empty password.
shared_string mariadb_native_token(const shared_string& password, const shared_string& scramble);

} // namespace pbx
