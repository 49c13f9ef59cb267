// The access list and the failure accounting driven by outside input:
// source addresses and ports, comments and packet texts as they arrive,
// and the key texts of expiring timers. The JSON form of the list must stay
// one array whatever the comments hold, and the failure records within
// their cap.
#include <cstddef>
#include <cstdint>

#include "core/settings_reader.h"
#include "core/timeout.h"
#include "net/access_list.h"
#include "net/neighbours.h"

namespace access_list_fuzz_cpp {

using namespace pbx;

namespace {

shared_string setting(int index)
{
    switch (index) {
    case setting_blacklist_attempts:
        return shared_string("2");
    case setting_blacklist_period:
        return shared_string("1000");
    case setting_blacklist_expires:
        return shared_string("0");
    default:
        return shared_string();
    }
}

// Reads the packet as the SIP core would hand it back: the first word and
// the rest as user and host (any bytes).
bool read_packet(const shared_string& packet, sip_packet_summary& out)
{
    out.first_word = packet.field(0, ' ');
    out.from_scheme = packet.field(1, ' ');
    out.from_user = packet.field(2, ' ');
    out.from_host = packet.rest(3, ' ');
    return !packet.empty();
}

struct reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte() { return n ? (--n, *p++) : 0; }
    shared_string bytes(size_t count)
    {
        count = count < n ? count : n;
        shared_string s(reinterpret_cast<const char*>(p), int(count));
        p += count;
        n -= count;
        return s;
    }
    address_port address()
    {
        const bool v6 = byte() & 1;
        shared_string a = bytes(v6 ? 16 : 4);
        const int port = byte() << 8 | byte();
        return address_port(a, port);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ctrl_read_registry = setting;
    net_neighbours.read_sip_packet = read_packet;
    failure_record_cap = 64;
    access_list_clear();
    failure_records_clear();
    reader in{data, size};
    int64_t now = 0;
    while (in.n) {
        const uint8_t op = in.byte();
        const address_port source = in.address();
        const int type = in.byte() % 6;
        switch (op % 7) {
        case 0:
            access_list_add_manual(source, in.byte() % 160, op & 8, int(op));
            break;
        case 1:
            access_list_add_temporary(source, in.byte() % 160, op & 8, type, 0, in.bytes(in.byte() % 32));
            break;
        case 2:
            access_list_check(source, type);
            break;
        case 3:
            access_list_remove(address_bits(source), type % 4);
            break;
        case 4:
            access_list_report_failure(now += 100, source, int(int8_t(in.byte())) * 8, type,
                                       shared_string(op & 8 ? "SIP" : "accept"), in.bytes(in.byte()));
            break;
        case 5:
            access_list_expire(in.bytes(in.byte() % 24), type);
            break;
        default: {
            const shared_string json = access_list_json();
            if (json.at(0) != '[' || json.at(json.length() - 1) != ']')
                __builtin_trap();
            break;
        }
        }
        if (failure_record_count() > failure_record_cap || failure_log_count() > 4 * failure_record_cap)
            __builtin_trap();
    }
    access_list_clear();
    return 0;
}

} // namespace access_list_fuzz_cpp
