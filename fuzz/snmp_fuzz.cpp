// SNMP requests from a trusted sender: the datagram through the request
// reader and the answer builder, with the SNMP log on at its highest level.
// Checks that an answer is one complete sequence whose length fits its
// bytes exactly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/snmp.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "db/schema.h"

namespace snmp_fuzz_cpp {

using namespace pbx;

namespace {

shared_string settings(int index)
{
    if (index == setting_ip_snmp_community)
        return shared_string("telmon");
    return shared_string();
}

bool prepare()
{
    ctrl_read_registry = settings;
    logging_on = true;
    global_log.levels[log_category_snmp] = 9;
    log_set_length(16);
    tables::trunks.set(7, shared_string("type"), shared_string("register"), false, false);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = prepare();
    (void)ready;
    std::string response;
    if (!snmp_build_response(shared_string(reinterpret_cast<const char*>(data), int(size)), response))
        return 0;
    if (response.size() < 2 || response[0] != 0x30)
        __builtin_trap();
    std::size_t length = static_cast<unsigned char>(response[1]);
    std::size_t at = 2;
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | static_cast<unsigned char>(response[at++]);
    }
    if (at + length != response.size())
        __builtin_trap();
    return 0;
}

} // namespace snmp_fuzz_cpp
