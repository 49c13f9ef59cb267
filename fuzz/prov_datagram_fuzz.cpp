// The provisioning's parsers of outside input: DHCP datagrams overheard by
// the monitor, datagrams on a TFTP transfer's port (a read and a write
// transfer whose sockets are closed, so nothing is sent), and the texts a
// request brings (User-Agent MACs, file names, header blocks). The first
// byte picks the parser; the rest is the input.
//
// Never a crash or a read past the input; a found MAC is 12 upper-case
// hexadecimal digits; a name the guard accepts holds no ".." and does not
// begin with '.', '/' or '\'; an upload never grows past its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_tables.h"
#include "prov/delivery/phone_detection.h"
#include "prov/delivery/pnp_delivery.h"
#include "prov/delivery/tftp_server.h"

namespace prov_datagram_fuzz_cpp {

using namespace pbx;

namespace {

void prov_fuzz_set_up() { fuzz_tables::define_catalogue_columns(); }

bool prov_fuzz_mac_ok(const shared_string& mac)
{
    if (mac.empty())
        return true;
    if (mac.length() != 12)
        return false;
    for (int i = 0; i < 12; ++i) {
        const char c = mac.at(i);
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

void prov_fuzz_texts(const shared_string& text)
{
    for (char separator : {'\0', ':', '-'})
        if (!prov_fuzz_mac_ok(extract_mac_address(text, separator)))
            abort();
    if (!prov_fuzz_mac_ok(pnp_mac_from_text(text)))
        abort();
    if (is_safe_file_name(text)) {
        const shared_string t = text.trim_set(" \t\r\n");
        if (t.find("..") >= 0 || t.at(0) == '.' || t.at(0) == '/' || t.at(0) == '\\')
            abort();
    }
    pnp_mask_header(text);
    text_before_nul(text);
}

void prov_fuzz_transfer(const shared_string& input)
{
    // Datagrams separated by NUL NUL, each sent by the transfer's peer.
    tftp_session read, write;
    read.peer = write.peer = address_port(shared_string("\x7f\0\0\x01", 4), 1000);
    read.content = shared_string(std::string(1500, 'x').c_str());
    read.last_packet = shared_string("\0\3\0\1", 4);
    shared_string rest = input;
    while (!rest.empty()) {
        const int cut = rest.find(shared_string("\0\0", 2));
        const shared_string packet = cut < 0 ? rest : rest.left(cut);
        rest = cut < 0 ? shared_string() : rest.substr_from(cut + 2);
        tftp_session_receive(read, packet, read.peer);
        tftp_session_receive(write, packet, write.peer);
        if (write.received.length() > tftp_upload_limit)
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (prov_fuzz_set_up(), true);
    (void)ready;
    if (size == 0)
        return 0;
    // The input in a buffer of its own exact size.
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const shared_string input(bytes.data(), int(bytes.size()));
    switch (data[0] % 3) {
    case 0:
        pnp_detect_dhcp(input);
        if (detected_phones.size() > detected_phone_limit)
            abort();
        break;
    case 1: prov_fuzz_transfer(input); break;
    default: prov_fuzz_texts(input); break;
    }
    return 0;
}

} // namespace prov_datagram_fuzz_cpp
