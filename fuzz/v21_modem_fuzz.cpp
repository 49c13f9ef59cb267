// Random audio through the V.21 demodulator and HDLC receiver of the audio
// fax (the repair of each complete frame included), as a calling fax or
// line noise may send it: the frame being collected never passes the cap.
//
// Input: 16-bit samples, host order; a trailing odd octet is ignored. The
// modem lives across inputs, as it does across the frames of a call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/v21_modem.h"

namespace v21_modem_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static v21_modem modem;
    for (size_t at = 0; at + 1 < size; at += 2) {
        int16_t sample;
        std::memcpy(&sample, data + at, 2);
        modem.demodulate(sample);
        if (modem.rx_frame.length() > v21_frame_limit)
            std::abort();
        modem.rx_done.clear();
    }
    return 0;
}

} // namespace v21_modem_fuzz_cpp
