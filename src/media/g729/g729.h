#pragma once
// G.729 Annex A: 10 ms frames of 80 samples coded into 10 octets. The
// transcoder holds one state for each direction and codes frame by frame.
//
// The coder itself is not built in yet: init does nothing and both frame
// operations answer false, so the transcoder produces no samples and no
// octets for G.729. The coder that comes fills this record and these
// bodies; the transcoder's use of them stays as it is.
#include <cstdint>

namespace pbx {

struct g729_state {
    // Back to the coder's initial values.
    void init();
    // 80 samples -> 10 octets; false when nothing was coded.
    bool encode_frame(const int16_t* samples, uint8_t* octets);
    // 10 octets -> 80 samples; false when nothing was decoded.
    bool decode_frame(const uint8_t* octets, int16_t* samples);
};

} // namespace pbx
