// The compressor: LZ77 over a 32 KB window with hash chains and one step of
// lazy matching, written with the fixed Huffman codes of the deflate format.
#include "core/deflate.h"

#include "core/deflate_tables.h"
#include "core/string_bytes.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace pbx {

namespace {

constexpr int max_candidates = 32;

// Fixed literal/length codes, bit-reversed for least-significant-first
// output, with their lengths; and the reversed 5-bit distance codes.
struct fixed_codes {
    uint16_t code[288];
    uint8_t bits[288];
    uint8_t distance_code[30];
    // Length 3..258 -> index into length_base; distance-1 -> symbol, split in
    // two halves (distances up to 256, and (distance-1) >> 7 above that).
    uint8_t length_symbol[259];
    uint8_t distance_low[256];
    uint8_t distance_high[256];

    static uint16_t reverse(uint32_t code, int bits)
    {
        uint16_t r = 0;
        for (int i = 0; i < bits; ++i) {
            r = uint16_t((r << 1) | (code & 1));
            code >>= 1;
        }
        return r;
    }

    fixed_codes()
    {
        for (int s = 0; s < 288; ++s) {
            uint32_t c;
            int n;
            if (s < 144) {
                c = 0x30 + s;
                n = 8;
            } else if (s < 256) {
                c = 0x190 + (s - 144);
                n = 9;
            } else if (s < 280) {
                c = s - 256;
                n = 7;
            } else {
                c = 0xC0 + (s - 280);
                n = 8;
            }
            code[s] = reverse(c, n);
            bits[s] = uint8_t(n);
        }
        for (int d = 0; d < 30; ++d)
            distance_code[d] = uint8_t(reverse(d, 5));
        // The largest table entry whose base does not exceed the value: what a
        // binary search in the tables gives.
        for (int len = 0; len < 259; ++len) {
            int i = 0;
            while (i + 1 < 29 && deflate_tables::length_base[i + 1] <= len)
                ++i;
            length_symbol[len] = uint8_t(i);
        }
        auto distance_symbol = [](int d) {
            int i = 0;
            while (i + 1 < 30 && deflate_tables::distance_base[i + 1] <= d)
                ++i;
            return uint8_t(i);
        };
        for (int d = 1; d <= 256; ++d)
            distance_low[d - 1] = distance_symbol(d);
        for (int h = 2; h < 256; ++h)
            distance_high[h] = distance_symbol((h << 7) + 1);
        distance_high[0] = distance_high[1] = 0; // unused: those go to distance_low
    }

    int distance_index(int distance) const
    {
        return distance <= 256 ? distance_low[distance - 1] : distance_high[(distance - 1) >> 7];
    }
};

const fixed_codes& codes()
{
    static const fixed_codes table;
    return table;
}

// Output bits, least significant first, into a buffer the caller sized for the
// worst case.
struct bit_writer {
    uint8_t* out;
    size_t length = 0;
    uint64_t bits = 0;
    int count = 0;

    void put(uint32_t value, int n)
    {
        bits |= uint64_t(value) << count;
        count += n;
        if (count >= 32) {
            for (int i = 0; i < 4; ++i)
                out[length++] = uint8_t(bits >> (8 * i));
            bits >>= 32;
            count -= 32;
        }
    }

    // Zero bits up to the next byte boundary, then every whole byte out.
    void align()
    {
        count = (count + 7) & ~7;
        while (count > 0) {
            out[length++] = uint8_t(bits);
            bits >>= 8;
            count -= 8;
        }
        bits = 0;
        count = 0;
    }
};

size_t common_prefix(const uint8_t* a, const uint8_t* b, size_t limit)
{
    size_t i = 0;
    while (i + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y)
            return i + size_t(__builtin_ctzll(x ^ y) >> 3);
        i += 8;
    }
    while (i < limit && a[i] == b[i])
        ++i;
    return i;
}

// The compressor's state for one call: the hash chains over the window (the
// window itself is the data, which is all in memory) and the bit writer.
class deflate_block {
public:
    deflate_block(const uint8_t* data, size_t n, uint8_t* out)
        : data_(data), n_(n), chain_(new int32_t[deflate_tables::window_size])
    {
        writer_.out = out;
        // Enough chain heads for the data, at most one per window position.
        hash_bits_ = 8;
        while (hash_bits_ < 15 && (size_t(1) << hash_bits_) < n)
            ++hash_bits_;
        heads_.reset(new int32_t[size_t(1) << hash_bits_]);
        std::fill_n(heads_.get(), size_t(1) << hash_bits_, -1);
    }

    bit_writer& writer() { return writer_; }

    // One fixed block with all the data, closed by the end-of-block code.
    void run();

private:
    struct match {
        size_t length = 0;
        size_t distance = 0;
    };

    // The chains only narrow the search: candidates are the positions whose
    // next three bytes equal those at hand, so any hash of the three bytes
    // gives the same matches. More heads than a small prime's worth keep the
    // chains short.
    int hash_of(const uint8_t* p) const
    {
        uint32_t key = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        return int((key * 2654435761u) >> (32 - hash_bits_));
    }

    // Links position pos at the head of its hash chain. The last two bytes of
    // the data have no two followers and are never inserted. A position whose
    // ring slot is reused 32768 bytes later drops out of its chain: the walk
    // below stops at it.
    void deflate_hash_insert(size_t pos)
    {
        if (pos + 2 >= n_)
            return;
        int h = hash_of(data_ + pos);
        chain_[pos & deflate_tables::window_mask] = heads_[h];
        heads_[h] = int32_t(pos);
    }

    match find_match(size_t pos) const;
    void put_literal(uint8_t byte) { writer_.put(codes().code[byte], codes().bits[byte]); }
    void deflate_put_match(size_t length, size_t distance);

    const uint8_t* data_;
    size_t n_;
    std::unique_ptr<int32_t[]> chain_; // next older position of the same chain
    std::unique_ptr<int32_t[]> heads_; // newest position of each chain
    int hash_bits_;
    bit_writer writer_;
};

// Walks the chain of the next three bytes from the newest position; up to 32
// positions whose three bytes equal them are candidates. The match is the
// longest extension of any candidate (up to the end of the data), from the
// newest candidate that reaches that length.
deflate_block::match deflate_block::find_match(size_t pos) const
{
    match best;
    size_t limit = n_ - pos;
    const uint8_t* here = data_ + pos;
    int found = 0;
    for (int32_t q = heads_[hash_of(here)]; q >= 0 && pos - size_t(q) <= size_t(deflate_tables::window_size);
         q = chain_[q & deflate_tables::window_mask]) {
        const uint8_t* there = data_ + q;
        if (there[0] != here[0] || there[1] != here[1] || there[2] != here[2])
            continue;
        // Only a candidate that also matches the byte at the best length so
        // far can be longer; an equal length keeps the newer candidate.
        if (best.length == 0 || there[best.length] == here[best.length]) {
            size_t length = 3 + common_prefix(there + 3, here + 3, limit - 3);
            if (length > best.length) {
                best.length = length;
                best.distance = pos - size_t(q);
            }
        }
        if (++found == max_candidates || best.length == limit)
            break;
    }
    return best;
}

// A match longer than 258 is written as several pieces with one distance:
// 258 while at least 261 remain, length - 3 for 259 and 260 (so that no piece
// is shorter than 3), else the rest.
void deflate_block::deflate_put_match(size_t length, size_t distance)
{
    const fixed_codes& c = codes();
    int d = c.distance_index(int(distance));
    while (length > 0) {
        size_t piece = length >= 261 ? 258 : (length == 259 || length == 260) ? length - 3 : length;
        length -= piece;
        int l = c.length_symbol[piece];
        int symbol = 257 + l;
        writer_.put(c.code[symbol], c.bits[symbol]);
        if (deflate_tables::length_extra[l] > 0)
            writer_.put(uint32_t(piece - deflate_tables::length_base[l]), deflate_tables::length_extra[l]);
        writer_.put(c.distance_code[d], 5);
        if (deflate_tables::distance_extra[d] > 0)
            writer_.put(uint32_t(distance - deflate_tables::distance_base[d]), deflate_tables::distance_extra[d]);
    }
}

void deflate_block::run()
{
    size_t pos = 0;
    bool held = false;
    match held_match;
    size_t held_pos = 0;
    while (pos < n_) {
        match m;
        if (n_ - pos >= 3)
            m = find_match(pos);
        if (held) {
            if (m.length >= held_match.length + 2) {
                // The match one byte further on is better: the held position
                // becomes a literal and the new match is held instead.
                put_literal(data_[held_pos]);
                held_match = m;
                held_pos = pos;
                deflate_hash_insert(pos++);
                continue;
            }
            deflate_put_match(held_match.length, held_match.distance);
            held = false;
            size_t end = held_pos + held_match.length;
            while (pos < end)
                deflate_hash_insert(pos++);
            continue;
        }
        if (m.length > 0) {
            held = true;
            held_match = m;
            held_pos = pos;
        } else {
            put_literal(data_[pos]);
        }
        deflate_hash_insert(pos++);
    }
    if (held)
        deflate_put_match(held_match.length, held_match.distance);
    writer_.put(0, 7); // end of block
}

// Compresses n bytes into out: header, the fixed block, the sync flush.
size_t compress_into(const uint8_t* data, size_t n, uint8_t* out)
{
    deflate_block block(data, n, out);
    bit_writer& w = block.writer();
    w.put(0x9C78, 16); // zlib header: method 8, 32 KB window, default level
    w.put(2, 3);       // BFINAL 0, BTYPE 01 (fixed codes)
    block.run();
    w.put(0, 3); // empty stored block: BFINAL 0, BTYPE 00
    w.align();
    w.put(0xFFFF0000u, 32); // LEN 0, NLEN FFFF
    w.align();
    return w.length;
}

// The worst case: every byte a 9-bit literal, plus header and flush.
size_t worst_case(size_t n) { return n + n / 8 + 32; }

} // namespace

uint32_t adler32(uint32_t adler, const uint8_t* bytes, size_t n)
{
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (n > 0) {
        size_t chunk = n < 5552 ? n : 5552; // largest run without overflow
        n -= chunk;
        while (chunk-- > 0) {
            a += *bytes++;
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return (b << 16) | a;
}

shared_string deflate_compress(const shared_string& data)
{
    int n = data.length();
    if (n <= 0)
        return shared_string();
    std::unique_ptr<uint8_t[]> out(new uint8_t[worst_case(size_t(n))]);
    size_t length = compress_into(reinterpret_cast<const uint8_t*>(string_bytes::of(data)), size_t(n), out.get());
    return shared_string(reinterpret_cast<const char*>(out.get()), int(length));
}

shared_string deflate_compress_final(const shared_string& data)
{
    int n = data.length();
    const uint8_t* bytes = n > 0 ? reinterpret_cast<const uint8_t*>(string_bytes::of(data)) : nullptr;
    std::unique_ptr<uint8_t[]> out(new uint8_t[worst_case(size_t(n)) + 8]);
    size_t length = 0;
    if (n > 0) {
        length = compress_into(bytes, size_t(n), out.get());
    } else {
        out[length++] = 0x78;
        out[length++] = 0x9C;
    }
    out[length++] = 0x03; // BFINAL 1, BTYPE 01, end-of-block code
    out[length++] = 0x00;
    uint32_t sum = adler32(1, bytes, size_t(n));
    for (int shift = 24; shift >= 0; shift -= 8)
        out[length++] = uint8_t(sum >> shift);
    return shared_string(reinterpret_cast<const char*>(out.get()), int(length));
}

} // namespace pbx
