// HDLC frame check sequence and repair. The repair uses the linearity of
// the CRC: flipping bit k of an n-octet frame changes the register left
// behind by a syndrome that depends only on k and n (the CRC, from a zero
// register, of a frame that is zero but for bit k). A frame whose residue
// differs from the good one by s is repaired by the single bit whose
// syndrome is s, or by the pair whose syndromes xor to s; the syndromes of
// all positions are worked out once per frame in O(8n) and the pairs are
// found through a sorted list instead of recomputing the CRC per candidate.
#include "media/hdlc.h"

#include <algorithm>
#include <array>
#include <vector>

namespace pbx {

namespace {

constexpr std::array<uint16_t, 256> make_fcs_table()
{
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t v = uint16_t(i);
        for (int b = 0; b < 8; ++b)
            v = (v & 1) ? uint16_t((v >> 1) ^ 0x8408) : uint16_t(v >> 1);
        t[i] = v;
    }
    return t;
}

constexpr std::array<uint16_t, 256> fcs_table = make_fcs_table();

uint16_t fcs_run(uint16_t crc, const uint8_t* p, int n)
{
    for (int i = 0; i < n; ++i)
        crc = uint16_t((crc >> 8) ^ fcs_table[(p[i] ^ crc) & 0xFF]);
    return crc;
}

// One zero octet through the register.
uint16_t fcs_zero_octet(uint16_t crc) { return uint16_t((crc >> 8) ^ fcs_table[crc & 0xFF]); }

void flip(shared_string& frame, int bit)
{
    const int octet = bit / 8;
    frame.set_at(octet, char(uint8_t(frame.at(octet)) ^ (1u << (bit % 8))));
}

} // namespace

void hdlc_append_fcs(shared_string& frame)
{
    const uint16_t crc = uint16_t(~fcs_run(0xFFFF, reinterpret_cast<const uint8_t*>(frame.data()), frame.length()));
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
}

uint16_t hdlc_check(const shared_string& frame)
{
    return fcs_run(0xFFFF, reinterpret_cast<const uint8_t*>(frame.data()), frame.length());
}

bool hdlc_repair(shared_string& frame)
{
    const int n = frame.length();
    const uint16_t syndrome = hdlc_check(frame) ^ hdlc_good_residue;
    if (syndrome == 0)
        return true;
    if (n <= 0)
        return false;
    // Syndromes by bit position; octet m's are its bits' table entries
    // carried through the n-1-m zero octets after it, so the frame is
    // walked from its end.
    const int bits = 8 * n;
    std::vector<uint16_t> by_bit(size_t(bits), 0);
    std::array<uint16_t, 8> carried{};
    for (int b = 0; b < 8; ++b)
        carried[b] = fcs_table[1u << b];
    for (int m = n - 1; m >= 0; --m) {
        for (int b = 0; b < 8; ++b) {
            by_bit[size_t(8 * m + b)] = carried[b];
            carried[b] = fcs_zero_octet(carried[b]);
        }
    }
    for (int k = 0; k < bits; ++k) {
        if (by_bit[size_t(k)] == syndrome) {
            flip(frame, k);
            return true;
        }
    }
    if (n > hdlc_double_repair_limit)
        return false;
    // Pairs: for the smallest i, the smallest j above it whose syndrome is
    // syndrome ^ by_bit[i] (a pair (i, j) with j < i was found as (j, i)).
    std::vector<uint32_t> sorted(static_cast<size_t>(bits));
    for (int k = 0; k < bits; ++k)
        sorted[size_t(k)] = (uint32_t(by_bit[size_t(k)]) << 16) | uint32_t(k);
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < bits; ++i) {
        const uint32_t want = uint32_t(syndrome ^ by_bit[size_t(i)]) << 16;
        const auto at = std::lower_bound(sorted.begin(), sorted.end(), want | uint32_t(i + 1));
        if (at != sorted.end() && (*at & 0xFFFF0000u) == want) {
            flip(frame, i);
            flip(frame, int(*at & 0xFFFF));
            return true;
        }
    }
    return false;
}

} // namespace pbx
