// The database clients' reading of what a server sends. The first byte
// picks the client (even: MariaDB, odd: MongoDB) and the second the size of
// each read (1..256); the rest is the server's byte stream.
//
// Checked: never a crash; each queued MariaDB statement's callback runs at
// most once and in queue order, with columns and rows within bounds; the
// MongoDB queue never grows from answers and its written count stays within
// the queue; the body read from an OP_MSG answer lies within it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "links/db/mariadb.h"
#include "links/db/mongodb.h"

namespace database_answer_fuzz_cpp {

using namespace pbx;

namespace {

int32_t database_fuzz_last = 0;

void database_fuzz_answer(void*, int32_t number, int32_t, const std::vector<mariadb_column>& columns,
                          const std::vector<mariadb_row>& rows)
{
    if (number <= database_fuzz_last || columns.size() > size_t(mariadb_max_columns))
        std::abort();
    for (const mariadb_row& row : rows)
        if (row.size() != columns.size())
            std::abort();
    database_fuzz_last = number;
}

void database_fuzz_mariadb(const shared_string& key, const uint8_t* data, size_t size, size_t piece)
{
    mariadb_connections.clear();
    auto entry = std::make_unique<mariadb_connection>();
    entry->key = key;
    entry->user = shared_string("u");
    entry->password = shared_string("pw");
    entry->database = shared_string("pbx");
    mariadb_connection& c = *entry;
    mariadb_connections[key] = std::move(entry);
    database_fuzz_last = 0;
    for (int32_t n = 1; n <= 3; ++n)
        c.query(nullptr, shared_string("SELECT 1"), n, database_fuzz_answer);
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        mariadb_receive(key, shared_string(reinterpret_cast<const char*>(data + at), int(n)));
    }
    mariadb_closed(key);
    if (database_fuzz_last != 3 || !mariadb_connections.empty())
        std::abort();
}

void database_fuzz_mongodb(const shared_string& key, const uint8_t* data, size_t size, size_t piece)
{
    mongodb_connections.clear();
    for (int32_t id = 1; id <= 5; ++id) {
        shared_string message;
        for (int32_t v : {16, id, 0, 2013})
            for (int i = 0; i < 4; ++i)
                message.append(char((uint32_t(v) >> (8 * i)) & 0xFF));
        mongodb_send_request(key, message);
    }
    // The whole input as one answer: a body read is a whole document
    // inside it.
    const shared_string whole(reinterpret_cast<const char*>(data), int(size));
    shared_string body;
    if (mongodb_message_body(whole, body) && (body.length() < 5 || body.length() > int(size) - 21))
        std::abort();
    const mongodb_connection& c = mongodb_connections[key];
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        const size_t before = c.pending.size();
        mongodb_receive(key, shared_string(reinterpret_cast<const char*>(data + at), int(n)));
        if (c.pending.size() > before || c.written > c.pending.size())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t piece = size_t(data[1]) + 1;
    const shared_string key("127.0.0.1:1");
    if (data[0] % 2 == 0)
        database_fuzz_mariadb(key, data + 2, size - 2, piece);
    else
        database_fuzz_mongodb(key, data + 2, size - 2, piece);
    return 0;
}

} // namespace database_answer_fuzz_cpp
