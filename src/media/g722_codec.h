#pragma once
// G.722 at 64 kbit/s (6-bit low band, 2-bit high band): the 24-tap
// transmit and receive quadrature mirror filters, the adaptive quantisers,
// inverse quantisers, scale-factor adaptation and pole-zero predictors of
// both sub-bands, with the standard's tables.
//
// One octet carries one 125 µs period, two 16 kHz samples: the high-band
// code in bits 7-6, the low-band code in bits 5-0. Samples are 16-bit
// linear PCM, the scale of the standard's reference coder and of every
// peer that codes 16-bit audio: the transmit filter gives the sub-band
// signals as its tap sums >> 14, the receive filter each output sample as
// its tap sum >> 11 (limited to 16 bits). The transcoder bridges this to
// 8 kHz audio.
#include <cstdint>

namespace pbx {

// The adaptive predictor of one sub-band: two pole coefficients with the
// partial reconstructions whose signs drive them, six zero coefficients
// with the last quantised differences, and the last reconstructed signals.
// Index 0 is the newest entry.
struct g722_predictor {
    int32_t a[3] = {};  // pole coefficients a1, a2 (index 1, 2)
    int32_t p[3] = {};  // partially reconstructed signals
    int32_t b[7] = {};  // zero coefficients b1..b6 (index 1..6)
    int32_t d[7] = {};  // quantised differences
    int32_t r[3] = {};  // reconstructed signals
};

struct g722_band {
    int32_t det = 0;  // scale factor
    int32_t nb = 0;   // logarithmic scale factor
    int32_t s = 0;    // signal estimate
    int32_t sz = 0;   // partial estimate of the zero section
    g722_predictor predictor;
};

// One direction: the 24-sample filter history and the two sub-bands.
struct g722_half {
    int32_t qmf[24] = {};  // oldest first
    g722_band low;
    g722_band high;
};

struct g722_codec {
    g722_half decoder;
    g722_half encoder;

    g722_codec() { init(); }

    // The reset state of both halves: low-band scale factor 32, high-band 8,
    // everything else 0.
    void init();

    // x0, x1: two consecutive 16 kHz samples, x0 the older.
    uint8_t encode(int32_t x0, int32_t x1);
    // One octet's codes -> the average of its two 16 kHz output samples,
    // truncated toward zero.
    int32_t decode(int32_t low, int32_t high);

    // The sub-band coder without the filters: low- and high-band inputs to
    // an octet, and an octet's codes to the reconstructed low- and
    // high-band signals.
    uint8_t encode_bands(int32_t xl, int32_t xh);
    void decode_bands(int32_t low, int32_t high, int32_t& rl, int32_t& rh);
    // The receive filter: the two 16 kHz samples y0 (older) and y1.
    void receive_filter(int32_t rl, int32_t rh, int32_t& y0, int32_t& y1);
};

} // namespace pbx
