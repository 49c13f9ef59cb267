// SIP over TCP as it arrives on an outbound client connection: the stream
// is split into messages whole and again in two pieces (the first byte
// gives the cut); both ways must post the same messages.
#include "net/client_connection.h"
#include "net/neighbours.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sip_stream_fuzz_cpp {

using namespace pbx;

namespace {

std::vector<std::string> posted;

void on_post(const shared_string&, const shared_string& packet, const address_port&, const address_port&,
             const shared_string&)
{
    posted.emplace_back(packet.data(), size_t(packet.length()));
}

std::vector<std::string> split(const shared_string& first, const shared_string& second)
{
    posted.clear();
    client_connection c;
    c.input = first;
    c.process_input();
    c.input.append(second);
    c.process_input();
    return posted;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    net_neighbours.post_incoming_packet = on_post;
    const shared_string stream(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    const int cut = stream.empty() ? 0 : data[0] % (stream.length() + 1);
    const std::vector<std::string> whole = split(stream, shared_string());
    const std::vector<std::string> pieces = split(stream.left(cut), stream.substr_from(cut));
    if (whole != pieces)
        __builtin_trap();
    size_t total = 0;
    for (const std::string& m : whole)
        total += m.size();
    if (total > size - 1)
        __builtin_trap();
    return 0;
}

} // namespace sip_stream_fuzz_cpp
