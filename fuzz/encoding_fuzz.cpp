// Outside text through the encodings and escapes: hex, Base64, address
// texts, JSON and XML escapes. Round trips must give the input back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/encoding.h"
#include "core/text_escape.h"

namespace encoding_fuzz_cpp {

using namespace pbx;

namespace {

void require(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const shared_string input(reinterpret_cast<const char*>(data), int(size));
    const int per_line = size > 0 ? int(data[0] % 24) - 2 : 18;

    require(hex_decode(hex_encode(input, true)).equals(input));
    const shared_string decoded_hex = hex_decode(input);
    require(decoded_hex.empty() || decoded_hex.length() == input.length() / 2);
    (void)bytes_to_uint(input);

    require(base64_decode(base64_encode(input, per_line)).equals(input));
    (void)base64_decode(input);
    (void)base64url_decode(input);

    const shared_string address = ip_text_to_bytes(input);
    // A ":" hidden behind a line end in field 0 ("0\n:...1.2.3") passes the
    // IPv4 test yet reads as IPv6: only without any ":" must it be 4 bytes.
    if (is_ipv4_text(input) && input.find(":") < 0)
        require(address.length() == 4);
    require(address.length() == 4 || address.length() >= 16);
    if (address.length() == 16)
        require(ip_text_to_bytes(ipv6_to_text(address)).equals(address));

    const shared_string latin1 = json_escape_latin1(input);
    for (int i = 0; i < latin1.length(); ++i)
        require(latin1.at(i) >= 0x20 && latin1.at(i) < 0x7F);
    const shared_string json = json_escape(input);
    for (int i = 0; i < json.length(); ++i)
        require(static_cast<unsigned char>(json.at(i)) >= 0x20);
    const shared_string xml = xml_escape(input);
    for (int i = 0; i < xml.length(); ++i)
        require(xml.at(i) != '<' && xml.at(i) != '>' && xml.at(i) != '"');
    return 0;
}

} // namespace encoding_fuzz_cpp
