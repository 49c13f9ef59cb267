// DTLS datagrams as a peer (or anyone on the path) sends them: records of
// any epoch, handshake fragments of any offset, length and message_seq,
// Hello Verify Requests, Change Cipher Specs and alerts, to both roles.
#include <cstddef>
#include <cstdint>
#include <map>

#include "crypto/tls/tls_connection.h"

namespace dtls_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // Byte 0: role. Then datagrams, each behind a 2-byte length.
    tls_connection conn;
    conn.start_dtls((data[0] & 1) != 0);
    size_t pos = 1;
    while (pos + 2 <= size && !conn.failed) {
        const size_t n = std::min(size - pos - 2, size_t(data[pos]) << 8 | data[pos + 1]);
        shared_string datagram(reinterpret_cast<const char*>(data + pos + 2), int(n));
        pos += 2 + n;
        shared_string app;
        conn.decrypt_datagram(app, datagram);
        // No data before a completed handshake; the reassembly accounts for
        // every byte of its message.
        if (!app.empty() && !conn.handshake_complete)
            __builtin_trap();
        if (conn.reassembly_missing < 0 ||
            (!conn.reassembly.empty() && int(conn.reassembly_covered.size()) != conn.reassembly.length() - 12))
            __builtin_trap();
        std::map<int, shared_string> out;
        if (conn.flight_ready) {
            conn.flight_ready = 0;
            conn.dtls_retransmit(out);
        }
    }
    return 0;
}

} // namespace dtls_fuzz_cpp
