// Received SIP text through the soundness check: it reads the start line
// and the head only, never past the text, and a message it passes has at
// most one Content-Length value and a CSeq the parser reads below 2^31. A
// refused requirement always names its unsupported option tags.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sip/message_soundness.h"
#include "sip/sip_message.h"

namespace message_soundness_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const shared_string text(reinterpret_cast<const char*>(data), int(size));
    // A datagram is checked for a short body besides; the status and the
    // Unsupported list of a fault are read from the same text.
    if (const char* fault = message_fault(text, true)) {
        const int status = fault_status(fault);
        if (status != 400 && status != 416 && status != 420 && status != 505)
            std::abort();
        if (status == 420 && unsupported_requirements(text).empty())
            std::abort();
    }
    const char* fault = message_fault(text);
    if (fault)
        return 0;
    const sip_message m = sip_message::from_text(text);
    if (m.is_request && m.cseq() >= (uint32_t(1) << 31))
        std::abort();
    return 0;
}

} // namespace message_soundness_fuzz_cpp
