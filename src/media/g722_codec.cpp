#include "media/g722_codec.h"

#include <initializer_list>

namespace pbx {

namespace {

// Filter coefficients times 2^13: the even taps h0, h2, ..., h22; the odd
// taps are the same values in reverse order (h1 = h22, h3 = h20, ...).
constexpr int32_t qmf_coefficients[12] = {3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11};

// Low band: quantiser decision levels, codes for negative and positive
// differences by interval, inverse quantiser outputs for 4 and 6 bits,
// log scale-factor multipliers and their index by 4-bit code.
constexpr int32_t q6[32] = {0,    35,   72,   110,  150,  190,  233,  276,  323,  370,  422,
                            473,  530,  587,  650,  714,  786,  858,  940,  1023, 1121, 1219,
                            1339, 1458, 1612, 1765, 1980, 2195, 2557, 2919, 0,    0};
constexpr int32_t iln[32] = {0,  63, 62, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                             18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  0};
constexpr int32_t ilp[32] = {0,  61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                             46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 0};
constexpr int32_t qm4[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                             20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
constexpr int32_t qm6[64] = {-136,  -136,  -136,  -136,  -24808, -21904, -19008, -16704, -14984, -13512, -12280,
                             -11192, -10232, -9360, -8576, -7856,  -7192,  -6576,  -6000,  -5456,  -4944,  -4464,
                             -4008, -3576, -3168, -2776, -2400,  -2032,  -1688,  -1360,  -1040,  -728,   24808,
                             21904, 19008, 16704, 14984, 13512,  12280,  11192,  10232,  9360,   8576,   7856,
                             7192,  6576,  6000,  5456,  4944,   4464,   4008,   3576,   3168,   2776,   2400,
                             2032,  1688,  1360,  1040,  728,    432,    136,    -432,   -136};
constexpr int32_t wl[8] = {-60, -30, 58, 172, 334, 538, 1198, 3042};
constexpr int32_t rl42[16] = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
// Scale factors by the fractional part of the log scale factor.
constexpr int32_t ilb[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                             2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                             3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};
// High band: inverse quantiser outputs, log scale-factor multipliers, their
// index by code, and the codes for negative and positive differences.
constexpr int32_t qm2[4] = {-7408, -1616, 7408, 1616};
constexpr int32_t wh[3] = {0, -214, 798};
constexpr int32_t rh2[4] = {2, 1, 2, 1};
constexpr int32_t ihn[3] = {0, 1, 0};
constexpr int32_t ihp[3] = {0, 3, 2};

int32_t saturate(int32_t v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }
int32_t limit15(int32_t v) { return v > 16383 ? 16383 : v < -16384 ? -16384 : v; }

// Scale factor from the log scale factor; shift is 8 for the low band, 10
// for the high band.
int32_t scale_factor(int32_t nb, int shift)
{
    const int32_t fraction = (nb >> 6) & 31;
    const int32_t exponent = shift - (nb >> 11);
    const int32_t wd = exponent < 0 ? ilb[fraction] << -exponent : ilb[fraction] >> exponent;
    return wd << 2;
}

int32_t log_scale_factor(int32_t nb, int32_t multiplier, int32_t top)
{
    int32_t v = ((nb * 127) >> 7) + multiplier;
    return v < 0 ? 0 : v > top ? top : v;
}

// Reconstruction, predictor adaptation and the next estimate of one band,
// from the quantised difference d.
void adapt(g722_band& band, int32_t d)
{
    g722_predictor& p = band.predictor;
    p.d[0] = d;
    p.r[0] = saturate(band.s + d);
    p.p[0] = saturate(band.sz + d);

    // Second pole coefficient.
    const int32_t sg0 = p.p[0] >> 15;
    const int32_t sg1 = p.p[1] >> 15;
    const int32_t sg2 = p.p[2] >> 15;
    int32_t wd1 = saturate(p.a[1] << 2);
    int32_t wd2 = sg0 == sg1 ? -wd1 : wd1;
    if (wd2 > 32767)
        wd2 = 32767;
    int32_t wd3 = (sg0 == sg2 ? 128 : -128) + (wd2 >> 7) + ((p.a[2] * 32512) >> 15);
    const int32_t ap2 = wd3 > 12288 ? 12288 : wd3 < -12288 ? -12288 : wd3;

    // First pole coefficient.
    wd1 = sg0 == sg1 ? 192 : -192;
    wd2 = (p.a[1] * 32640) >> 15;
    int32_t ap1 = saturate(wd1 + wd2);
    wd3 = saturate(15360 - ap2);
    if (ap1 > wd3)
        ap1 = wd3;
    else if (ap1 < -wd3)
        ap1 = -wd3;

    // Zero coefficients, the delays and the zero section in one pass from
    // the oldest entry: each coefficient moves by the sign agreement of its
    // difference with d, then the differences move one place.
    const int32_t step = d == 0 ? 0 : 128;
    const int32_t sgd = d >> 15;
    int32_t sz = 0;
    for (int i = 6; i > 0; --i) {
        const int32_t v = (p.d[i] >> 15) == sgd ? step : -step;
        p.b[i] = saturate(v + ((p.b[i] * 32640) >> 15));
        p.d[i] = p.d[i - 1];
        sz += (p.b[i] * saturate(p.d[i] + p.d[i])) >> 15;
    }
    p.r[2] = p.r[1];
    p.r[1] = p.r[0];
    p.p[2] = p.p[1];
    p.p[1] = p.p[0];
    p.a[2] = ap2;
    p.a[1] = ap1;

    // Pole section and the signal estimate.
    const int32_t sp = saturate(((p.a[1] * saturate(p.r[1] + p.r[1])) >> 15) +
                                ((p.a[2] * saturate(p.r[2] + p.r[2])) >> 15));
    band.sz = saturate(sz);
    band.s = saturate(sp + band.sz);
}

// The low band after its 4-bit code ril: scale factor and predictor.
void adapt_low(g722_band& lo, int32_t ril)
{
    const int32_t dlow = (lo.det * qm4[ril]) >> 15;
    lo.nb = log_scale_factor(lo.nb, wl[rl42[ril]], 18432);
    lo.det = scale_factor(lo.nb, 8);
    adapt(lo, dlow);
}

// The high band after its 2-bit code ihigh, whose difference is dhigh.
void adapt_high(g722_band& hi, int32_t ihigh, int32_t dhigh)
{
    hi.nb = log_scale_factor(hi.nb, wh[rh2[ihigh]], 22528);
    hi.det = scale_factor(hi.nb, 10);
    adapt(hi, dhigh);
}

void init_band(g722_band& band, int32_t det)
{
    band = g722_band{};
    band.det = det;
}

} // namespace

void g722_codec::init()
{
    for (g722_half* h : {&decoder, &encoder}) {
        *h = g722_half{};
        init_band(h->low, 32);
        init_band(h->high, 8);
    }
}

uint8_t g722_codec::encode_bands(int32_t xl, int32_t xh)
{
    // Low band: 6-bit quantisation of the difference to the estimate.
    g722_band& lo = encoder.low;
    const int32_t el = saturate(xl - lo.s);
    int32_t wd = el >= 0 ? el : -(el + 1);
    // The first interval i (1..30) whose upper level lies above wd; the
    // levels grow with i, so a binary search finds it.
    int i = 1;
    for (int step = 16; step > 0; step >>= 1)
        if (i + step <= 30 && wd >= (q6[i + step - 1] * lo.det) >> 12)
            i += step;
    const int32_t ilow = el < 0 ? iln[i] : ilp[i];
    // The predictor runs on the 4-bit code.
    const int32_t ril = ilow >> 2;
    adapt_low(lo, ril);

    // High band: 2-bit quantisation.
    g722_band& hi = encoder.high;
    const int32_t eh = saturate(xh - hi.s);
    wd = eh >= 0 ? eh : -(eh + 1);
    const int mih = wd >= (564 * hi.det) >> 12 ? 2 : 1;
    const int32_t ihigh = eh < 0 ? ihn[mih] : ihp[mih];
    const int32_t dhigh = (hi.det * qm2[ihigh]) >> 15;
    adapt_high(hi, ihigh, dhigh);

    return uint8_t((ihigh << 6) | ilow);
}

void g722_codec::decode_bands(int32_t low, int32_t high, int32_t& rl, int32_t& rh)
{
    low &= 0x3F;
    high &= 0x03;

    // Low band: the output from all 6 bits, the predictor from 4.
    g722_band& lo = decoder.low;
    rl = limit15(lo.s + ((lo.det * qm6[low]) >> 15));
    const int32_t ril = low >> 2;
    adapt_low(lo, ril);

    g722_band& hi = decoder.high;
    const int32_t dhigh = (hi.det * qm2[high]) >> 15;
    rh = limit15(hi.s + dhigh);
    adapt_high(hi, high, dhigh);
}

uint8_t g722_codec::encode(int32_t x0, int32_t x1)
{
    int32_t* x = encoder.qmf;
    for (int i = 0; i < 22; ++i)
        x[i] = x[i + 2];
    x[22] = x0;
    x[23] = x1;
    // x[23 - 2i] meets the even tap h(2i), x[22 - 2i] the odd tap h(2i+1).
    // With 16-bit samples the sub-band signals come out at half their
    // scale, as the reference coder has them.
    int32_t even = 0;
    int32_t odd = 0;
    for (int i = 0; i < 12; ++i) {
        even += x[2 * i + 1] * qmf_coefficients[11 - i];
        odd += x[2 * i] * qmf_coefficients[i];
    }
    return encode_bands((even + odd) >> 14, (even - odd) >> 14);
}

void g722_codec::receive_filter(int32_t rl, int32_t rh, int32_t& y0, int32_t& y1)
{
    int32_t* x = decoder.qmf;
    for (int i = 0; i < 22; ++i)
        x[i] = x[i + 2];
    x[22] = rl + rh;
    x[23] = rl - rh;
    int32_t a = 0;
    int32_t b = 0;
    for (int i = 0; i < 12; ++i) {
        a += x[2 * i + 1] * qmf_coefficients[11 - i];
        b += x[2 * i] * qmf_coefficients[i];
    }
    y0 = saturate(a >> 11);
    y1 = saturate(b >> 11);
}

int32_t g722_codec::decode(int32_t low, int32_t high)
{
    int32_t rl = 0;
    int32_t rh = 0;
    decode_bands(low, high, rl, rh);
    int32_t y0 = 0;
    int32_t y1 = 0;
    receive_filter(rl, rh, y0, y1);
    return (y0 + y1) / 2;
}

} // namespace pbx
