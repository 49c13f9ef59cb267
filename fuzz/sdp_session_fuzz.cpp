// Received SDP bodies through the parser and the writer.
#include "sip/sdp_session.h"

#include <cstddef>
#include <cstdint>

namespace sdp_session_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const shared_string text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    sdp_session s = sdp_session::from_text(text);
    (void)s.audio_direction();
    (void)s.get_attribute("group");
    for (const sdp_media& m : s.media) {
        (void)m.get_attribute("rtpmap");
        (void)m.crypto_attributes();
    }
    // What is written reads back with as many sections.
    for (bool keep : {true, false}) {
        const sdp_session again = sdp_session::from_text(s.write(keep));
        if (again.media.size() != s.media.size())
            __builtin_trap();
    }
    s.set_audio_direction("recvonly");
    return 0;
}

} // namespace sdp_session_fuzz_cpp
