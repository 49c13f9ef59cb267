// A received packet through the refusal of a busy server half: the head
// walk that tells a fresh REGISTER, and the 503 written from its lines.
// The bus-encoded 503 must assemble to the same text as the wire form, and
// that text must parse as a 503.
#include <cstddef>
#include <cstdint>

#include "net/address.h"
#include "sip/busy_refusal.h"
#include "sip/packet_assembly.h"
#include "sip/sip_message.h"

namespace busy_refusal_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)starts_registration(text);
    const shared_string tag("4711");
    const shared_string wire = busy_answer(text, tag, 17);
    const shared_string packet = busy_answer_packet(text, tag, 17);
    if (wire.empty() != packet.empty())
        __builtin_trap();
    if (wire.empty())
        return 0;
    const address_port local(shared_string("\xc0\x00\x02\x01", 4), 5060);
    shared_string method;
    if (!assemble_sip_packet(packet, local, shared_string(), "udp", method).equals(wire) || !method.equals("REGISTER"))
        __builtin_trap();
    const sip_message answer = sip_message::from_text(wire);
    if (answer.is_request || answer.status != 503)
        __builtin_trap();
    (void)answer.call_id();
    (void)answer.to().tag();
    return 0;
}

} // namespace busy_refusal_fuzz_cpp
