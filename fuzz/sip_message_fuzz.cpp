// Received SIP text through the parser, the writer and the assembly: every
// field is read, lazily and after a full fill, and must agree; the message
// written and assembled parses back to the same keys. The raw input also
// goes through the assembly as a packet, the placeholder expansion and the
// multipart splitter.
#include <cstddef>
#include <cstdint>

#include "core/mime.h"
#include "net/address.h"
#include "sip/packet_assembly.h"
#include "sip/packet_log.h"
#include "sip/sip_message.h"

namespace sip_message_fuzz_cpp {

using namespace pbx;

namespace {

void touch(const sip_message& m)
{
    (void)m.request_uri().host();
    (void)m.from().uri().user();
    (void)m.to().tag();
    for (const name_addr& c : m.contact())
        (void)c.uri().parameters();
    for (const name_addr& r : m.route())
        (void)r.display_name();
    (void)m.via();
    (void)m.get_headers("Supported", "k", true);
    for (const sip_body_part& part : m.body())
        for (const sdp_session& s : part.sdp)
            (void)s.audio_direction();
}

shared_string without_trailing_tabs(const shared_string& s)
{
    int n = s.length();
    while (n > 0 && (s.at(n - 1) == '\t' || s.at(n - 1) == ' '))
        --n;
    return s.left(n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const shared_string text(reinterpret_cast<const char*>(data), static_cast<int>(size));

    // Lazily: the keys first, as the transaction layer reads them.
    sip_message lazy = sip_message::from_text(text);
    const shared_string call_id = lazy.call_id();
    const uint32_t cseq = lazy.cseq();
    const shared_string cseq_method = lazy.cseq_method();
    const shared_string header = lazy.get_header("X-Test", "");
    // A copy filled in another order answers the same.
    sip_message eager = lazy;
    touch(eager);
    if (!eager.call_id().equals(call_id) || eager.cseq() != cseq || !eager.cseq_method().equals(cseq_method) ||
        !eager.get_header("x-test", "").equals(header))
        __builtin_trap();
    touch(lazy);

    // Written and assembled, it reads back with the same keys (when its
    // start line has a method, and a request URI in a request, and no
    // received text looks like a placeholder, which the assembly expands).
    // A CSeq method that a folded line ended in tabs loses them: the
    // written line's value is trimmed when read.
    const address_port local(shared_string("\xc0\x00\x02\x01", 4), 5060);
    shared_string method;
    const shared_string packet = lazy.write("udp");
    const shared_string wire = assemble_sip_packet(packet, local, "10000", "udp", method);
    if (!method.equals(cseq_method))
        __builtin_trap();
    const sip_message back = sip_message::from_text(wire);
    const bool well_formed = !lazy.method.empty() &&
                             (!lazy.is_request || !lazy.request_uri().to_string().empty()) &&
                             text.find("{x-pre-") < 0;
    if (well_formed && (!back.method.equals(lazy.method) || back.is_request != lazy.is_request || back.status != lazy.status ||
        !back.call_id().equals(call_id) || back.cseq() != cseq || !back.cseq_method().equals(without_trailing_tabs(cseq_method))))
        __builtin_trap();
    touch(back);

    // The raw bytes as a packet, as a text with placeholders, as a body.
    shared_string ignored;
    (void)assemble_sip_packet(text, local, shared_string(), "tls", ignored);
    (void)insert_replacement(text, local, "4000", "tcp");
    (void)mask_srtp_keys(text);
    (void)sip_log_filter::parse(text);
    const int cut = size > 0 ? data[0] % 16 : 0;
    (void)mime_split_parts(text, text.left(cut));
    return 0;
}

} // namespace sip_message_fuzz_cpp
