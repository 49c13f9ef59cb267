#pragma once
// G.726 ADPCM with the standard's uniform PCM interface, for code sizes of
// 2, 3, 4 and 5 bits (16, 24, 32 and 40 kbit/s); the transcoder uses 4.
//
// One state codes one direction. Each step is the standard's: prediction
// (each coefficient times its stored difference in the standard's floating
// form), adaptive quantisation or inverse quantisation, reconstruction,
// then the update of predictor, scale factors, speed control and tone and
// transition detection.
#include <cstdint>

namespace pbx {

struct g726_state {
    int32_t code_size = 4;  // bits per code, 2..5
    int32_t a[2] = {};      // pole coefficients
    int32_t b[6] = {};      // zero coefficients
    int32_t ap = 0;         // speed control
    int32_t dms = 0;        // short-term average of the code magnitude
    int32_t dml = 0;        // long-term average
    int32_t pk[2] = {};     // signs of the two last partial reconstructions
    int32_t dq[6] = {};     // last quantised differences, floating form
    int32_t sr[2] = {};     // last reconstructed signals, floating form
    int32_t td = 0;         // tone detected
    int32_t yl = 0;         // locked scale factor
    int32_t yu = 0;         // unlocked scale factor

    g726_state() { init(); }

    // The reset state: code size 4, yl 34816, yu 544, dq and sr 32, the
    // rest 0.
    void init();

    // encode: value is a 16-bit sample; the coder works on value >> 2 and
    // returns the code (0 .. 2^code_size - 1).
    // decode: value is a code (its low code_size bits); returns the
    // reconstructed signal limited to -8192..8191 and shifted left by 2.
    int32_t code(int32_t value, bool encode);
};

} // namespace pbx
