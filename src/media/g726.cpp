/*
 * Codes or decodes one ADPCM sample per call by adjusting a predictor and a scale factor. Both
 * directions form the signal estimate and scale factor from the stored state alone, then obtain
 * the code, by quantising in the encoder or by masking the input in the decoder. From there they
 * share one path: the code gives the quantised difference, which drives each state update. Two
 * ends that start alike and see the same codes in the same order therefore stay in step, while a
 * lost code lets them drift apart.
 */
#include "media/g726.h"

#include <bit>
#include <cstdlib>

namespace pbx {

namespace {

// Per code size: the quantiser's decision levels (log domain), and by code
// the inverse quantiser's log value, the scale-factor multiplier and the
// speed-control value.
struct rate_tables {
    // Must rise, since find_level stops at the first larger entry.
    const int16_t* decision;
    int decisions;
    // The by-code tables have 2^size entries and mirror about the middle, because a negative
    // difference gets the complement of the positive code: in the 4-bit set codes 3 and 12 both
    // read 213.
    const int16_t* dqln;
    const int32_t* wi;
    const int16_t* fi;
};

constexpr int16_t decision_16[] = {261};
constexpr int16_t dqln_16[] = {116, 365, 365, 116};
constexpr int32_t wi_16[] = {-704, 14048, 14048, -704};
constexpr int16_t fi_16[] = {0, 0xE00, 0xE00, 0};

constexpr int16_t decision_24[] = {8, 218, 331};
// An entry of -2048 stays negative after y >> 2 (at most 1280) is added, so its code means a zero
// difference. The 2-bit set has none.
constexpr int16_t dqln_24[] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
constexpr int32_t wi_24[] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
constexpr int16_t fi_24[] = {0, 0x200, 0x400, 0xE00, 0xE00, 0x400, 0x200, 0};

constexpr int16_t decision_32[] = {-124, 80, 178, 246, 300, 349, 400};
constexpr int16_t dqln_32[] = {-2048, 4, 135, 213, 273, 323, 373, 425, 425, 373, 323, 273, 213, 135, 4, -2048};
constexpr int32_t wi_32[] = {-384, 576, 1312, 2048, 3584, 6336, 11360, 35904,
                             35904, 11360, 6336, 3584, 2048, 1312, 576, -384};
constexpr int16_t fi_32[] = {0, 0, 0, 0x200, 0x200, 0x200, 0x600, 0xE00, 0xE00, 0x600, 0x200, 0x200, 0x200, 0, 0, 0};

constexpr int16_t decision_40[] = {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553};
constexpr int16_t dqln_40[] = {-2048, -66, 28,  104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566,
                               566,   539, 514, 488, 459, 429, 395, 358, 318, 274, 224, 169, 104, 28,  -66, -2048};
constexpr int32_t wi_40[] = {448,   448,   768,   1248,  1280,  1312,  1856,  3200,  4512,  5728,  7008,
                             8960,  11456, 14080, 16928, 22272, 22272, 16928, 14080, 11456, 8960,  7008,
                             5728,  4512,  3200,  1856,  1312,  1280,  1248,  768,   448,   448};
constexpr int16_t fi_40[] = {0,     0,     0,     0,     0,     0x200, 0x200, 0x200, 0x200, 0x200, 0x400,
                             0x600, 0x800, 0xA00, 0xC00, 0xC00, 0xC00, 0xC00, 0xA00, 0x800, 0x600, 0x400,
                             0x200, 0x200, 0x200, 0x200, 0x200, 0,     0,     0,     0,     0};

constexpr rate_tables rates[4] = {
    {decision_16, 1, dqln_16, wi_16, fi_16},
    {decision_24, 3, dqln_24, wi_24, fi_24},
    {decision_32, 7, dqln_32, wi_32, fi_32},
    {decision_40, 15, dqln_40, wi_40, fi_40},
};

// Index of the first entry above value; n when none.
int find_level(int value, const int16_t* table, int n)
{
    int i = 0;
    while (i < n && value >= table[i])
        ++i;
    return i;
}

// Position above the highest set bit of a non-negative value below 2^15
// (0 for 0): the exponent of the standard's floating form.
int exponent_of(int value)
{
    const int e = int(std::bit_width(unsigned(value)));
    return e < 15 ? e : 15;
}

int16_t wrap16(int value) { return int16_t(uint16_t(uint32_t(value))); }

// A coefficient (14 bits after the caller's >> 2) times a value in the
// standard's floating form (sign below zero, 4-bit exponent, 6-bit
// mantissa).
int float_multiply(int an, int srn)
{
    // Reduces an to a 6-bit mantissa and exponent before multiplying. The result is about an *
    // value / 2048: an = 100 (mantissa 50, exponent 1) times the floating form of 1000 (702) gives
    // 196 >> 2 = 49.
    const int anmag = an > 0 ? an : ((-an) & 0x1FFF);
    const int anexp = exponent_of(anmag) - 6;
    const int anmant = anmag == 0 ? 32 : anexp >= 0 ? anmag >> anexp : anmag << -anexp;
    const int wanexp = anexp + ((srn >> 6) & 0xF) - 13;
    const int wanmant = (anmant * (srn & 0x3F) + 0x30) >> 4;
    const int product = wanexp >= 0 ? (wanmant << wanexp) & 0x7FFF : wanmant >> -wanexp;
    return (an ^ srn) < 0 ? -product : product;
}

// The floating form of a magnitude with its sign; the sign of a zero
// magnitude is kept (negative zero is 32 - 0x400).
int to_float(int magnitude, bool negative)
{
    int f = 0x20;
    if (magnitude != 0) {
        const int e = exponent_of(magnitude);
        f = (e << 6) + ((magnitude << 6) >> e);
    }
    // Subtracting 0x400 leaves the low ten bits alone, so float_multiply reads exponent and
    // mantissa the same way for both signs.
    return negative ? f - 0x400 : f;
}

} // namespace

void g726_state::init()
{
    code_size = 4;
    // 34816 is 64 * 544, so the locked and unlocked scale factors start equal.
    yl = 34816;
    yu = 544;
    dms = dml = ap = td = 0;
    for (int i = 0; i < 2; ++i) {
        a[i] = 0;
        pk[i] = 0;
        sr[i] = 32;
    }
    for (int i = 0; i < 6; ++i) {
        b[i] = 0;
        dq[i] = 32;
    }
}

int32_t g726_state::code(int32_t value, bool encode)
{
    const int size = code_size < 2 ? 2 : code_size > 5 ? 5 : code_size;
    const rate_tables& t = rates[size - 2];
    const int sign_bit = 1 << (size - 1);

    // Prediction.
    int sum = 0;
    for (int i = 0; i < 6; ++i)
        sum += float_multiply(b[i] >> 2, dq[i]);
    // The sums carry twice the signal's scale, hence the halving into sez and se.
    const int sezi = wrap16(sum);
    const int sei = wrap16(sezi + float_multiply(a[1] >> 2, sr[1]) + float_multiply(a[0] >> 2, sr[0]));
    const int sez = sezi >> 1;
    const int se = sei >> 1;

    // Scale factor: unlocked, locked, or mixed by the speed control.
    int y;
    if (ap >= 256) {
        y = yu;
    } else {
        y = yl >> 6;
        const int dif = yu - y;
        const int al = ap >> 2;
        if (dif > 0)
            y += (dif * al) >> 6;
        else if (dif < 0)
            y += (dif * al + 0x3F) >> 6;
    }

    int i;
    if (encode) {
        const int d = (int16_t(value) >> 2) - se;
        const int dqm = std::abs(d);
        // Base-2 logarithm in 1/128 steps with a linear fraction: dqm = 20 gives e = 4 and dl =
        // 512 + 32 = 544. Subtracting y >> 2 then divides by the step size; with y = 544 that
        // leaves 408, level 7 of the 4-bit set.
        const int e = exponent_of(dqm >> 1);
        const int dl = (e << 7) + (((dqm << 7) >> e) & 0x7F);
        const int level = find_level(dl - (y >> 2), t.decision, t.decisions);
        if (d < 0)
            i = (t.decisions << 1) + 1 - level;
        else if (level == 0 && size != 2)
            i = (t.decisions << 1) + 1;  // the all-zero code word is never sent
        else
            i = level;
    } else {
        i = value & ((1 << size) - 1);
    }

    // Inverse quantisation: magnitude and sign of the quantised difference.
    const bool dqs = (i & sign_bit) != 0;
    // Undoes the logarithm: code 7 with y = 544 gives 425 + 136 = 561, so dex = 4 and dqmag = (177
    // << 7) >> 10 = 22.
    const int dql = t.dqln[i] + (y >> 2);
    int dqmag = 0;
    if (dql >= 0) {
        const int dex = (dql >> 7) & 15;
        dqmag = ((128 + (dql & 127)) << 7) >> (14 - dex);
    }
    const int dqv = dqs ? -dqmag : dqmag;
    const int srv = wrap16(se + dqv);
    const int dqsez = wrap16(dqv + sez);

    // Adaptation.
    const int pk0 = dqsez < 0 ? 1 : 0;
    const int ylint = yl >> 15;
    const int ylfrac = (yl >> 10) & 0x1F;
    // The locked scale factor as a linear magnitude. A transition is a difference above three
    // quarters of it while a tone is flagged: at yl = 34816, thr1 is 68 and dqthr 51.
    const int thr1 = (32 + ylfrac) << ylint;
    const int thr2 = ylint > 9 ? 31 << 10 : thr1;
    const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
    const bool tr = td != 0 && dqmag > dqthr;

    yu = y + ((t.wi[i] - y) >> 5);
    if (yu < 544)
        yu = 544;
    else if (yu > 5120)
        yu = 5120;
    // Settles near 64 * yu, so it needs the yu already limited above.
    yl += yu + ((-yl) >> 6);

    int a2p = 0;
    if (tr) {
        a[0] = a[1] = 0;
        for (int& c : b)
            c = 0;
    } else {
        const int pks1 = pk0 ^ pk[0];
        a2p = a[1] - (a[1] >> 7);
        if (dqsez != 0) {
            // Reads a[0] before its own leak and step below.
            const int fa1 = pks1 ? a[0] : -a[0];
            if (fa1 < -8191)
                a2p -= 0x100;
            else if (fa1 > 8191)
                a2p += 0xFF;
            else
                a2p += fa1 >> 5;
            if (pk0 ^ pk[1]) {
                if (a2p <= -12160)
                    a2p = -12288;
                else if (a2p >= 12416)
                    a2p = 12288;
                else
                    a2p -= 0x80;
            } else if (a2p <= -12416) {
                a2p = -12288;
            } else if (a2p >= 12160) {
                a2p = 12288;
            } else {
                a2p += 0x80;
            }
        }
        a[1] = a2p;

        a[0] -= a[0] >> 8;
        if (dqsez != 0)
            a[0] += pks1 == 0 ? 192 : -192;
        // The bound on a[0] depends on the new second coefficient, so a[1] has to be settled
        // first.
        const int a1ul = 15360 - a2p;
        if (a[0] < -a1ul)
            a[0] = -a1ul;
        else if (a[0] > a1ul)
            a[0] = a1ul;

        const int leak = size == 5 ? 9 : 8;
        for (int k = 0; k < 6; ++k) {
            b[k] -= b[k] >> leak;
            // Compares with the signs of the earlier differences, so dq may shift only after this
            // loop.
            if (dqmag != 0)
                b[k] += dqs == (dq[k] < 0) ? 128 : -128;
        }
    }

    for (int k = 5; k > 0; --k)
        dq[k] = dq[k - 1];
    dq[0] = to_float(dqmag, dqs);
    sr[1] = sr[0];
    // The mask turns the magnitude 32768 of srv = -32768 into 0, stored as negative zero.
    sr[0] = srv >= 0 ? to_float(srv, false) : to_float((-srv) & 0x7FFF, true);
    pk[1] = pk[0];
    pk[0] = pk0;

    if (tr)
        td = 0;
    else
        td = a2p < -11776 ? 1 : 0;

    const int fi = t.fi[i];
    dms += (fi - dms) >> 5;
    // dml averages fi at four times the scale of dms, hence dms << 2 in the comparison below.
    dml += ((fi << 2) - dml) >> 7;
    if (tr)
        ap = 256;
    else if (y < 1536 || td == 1 || std::abs((dms << 2) - dml) >= (dml >> 3))
        ap += (0x200 - ap) >> 4;
    else
        ap += (-ap) >> 4;

    if (encode)
        return i;
    // Only the output is limited; sr keeps the unlimited signal.
    const int out = srv > 8191 ? 8191 : srv < -8192 ? -8192 : srv;
    return out << 2;
}

} // namespace pbx
