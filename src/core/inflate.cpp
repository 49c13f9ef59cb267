// The decompressor: a resumable state machine over the bits of the stream,
// with table-driven Huffman decoding.
#include "core/inflate.h"

#include "core/deflate.h"

#include "core/deflate_tables.h"
#include "core/logging.h"
#include "core/string_bytes.h"

#include <algorithm>
#include <cstring>

namespace pbx {

// A decoding table: the next root_bits bits index the root; codes longer than
// that continue in a sub-table. An entry is kind (bits 24-25), length (bits
// 16-23) and value (bits 0-15): a symbol with the full length of its code, a
// link with the offset and the number of index bits of its sub-table, or
// nothing (the bits form no code).
struct inflate_table {
    std::vector<uint32_t> entries;
    int root_bits = 1;
};

namespace {

constexpr uint32_t kind_none = 0, kind_symbol = 1, kind_link = 2;
constexpr int max_root_bits = 9;

uint32_t make_entry(uint32_t kind, uint32_t length, uint32_t value) { return kind << 24 | length << 16 | value; }

uint32_t reverse_bits(uint32_t code, int bits)
{
    uint32_t r = 0;
    for (int i = 0; i < bits; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

// How a code may leave bit patterns unused.
enum class code_set : uint8_t {
    complete,        // every pattern is a code (the code-length code)
    single_allowed,  // complete, or one code of one bit, or no code at all
};

// Builds the table of canonical Huffman codes for n code lengths (0..15).
// An over-subscribed set of lengths is refused, and so is an incomplete one
// that the format does not allow.
bool inflate_build_table(const uint8_t* lengths, int n, inflate_table& t, code_set rule)
{
    int count[16] = {};
    for (int i = 0; i < n; ++i)
        ++count[lengths[i]];
    count[0] = 0;
    int left = 1, longest = 0;
    for (int len = 1; len < 16; ++len) {
        left = (left << 1) - count[len];
        if (left < 0)
            return false;
        if (count[len] > 0)
            longest = len;
    }
    if (left > 0 && (rule == code_set::complete || longest > 1))
        return false;
    int root = std::min(std::max(longest, 1), max_root_bits);
    t.root_bits = root;
    t.entries.assign(size_t(1) << root, make_entry(kind_none, 0, 0));
    if (longest == 0)
        return true;

    uint32_t next_code[16] = {};
    uint32_t code = 0;
    for (int len = 1; len < 16; ++len) {
        code = (code + uint32_t(count[len - 1])) << 1;
        next_code[len] = code;
    }
    uint32_t codes[320];
    for (int s = 0; s < n; ++s)
        if (lengths[s] > 0)
            codes[s] = reverse_bits(next_code[lengths[s]]++, lengths[s]);

    // Sub-tables: one per root pattern that begins longer codes, as wide as
    // the longest of them needs.
    uint32_t root_mask = (1u << root) - 1;
    uint8_t sub_bits[1 << max_root_bits] = {};
    for (int s = 0; s < n; ++s)
        if (lengths[s] > root) {
            uint8_t& b = sub_bits[codes[s] & root_mask];
            b = std::max<uint8_t>(b, uint8_t(lengths[s] - root));
        }
    for (uint32_t p = 0; p <= root_mask; ++p)
        if (sub_bits[p] > 0) {
            t.entries[p] = make_entry(kind_link, sub_bits[p], uint32_t(t.entries.size()));
            t.entries.resize(t.entries.size() + (size_t(1) << sub_bits[p]), make_entry(kind_none, 0, 0));
        }

    for (int s = 0; s < n; ++s) {
        int len = lengths[s];
        if (len == 0)
            continue;
        uint32_t e = make_entry(kind_symbol, uint32_t(len), uint32_t(s));
        if (len <= root) {
            for (uint32_t j = codes[s]; j <= root_mask; j += 1u << len)
                t.entries[j] = e;
        } else {
            uint32_t link = t.entries[codes[s] & root_mask];
            uint32_t offset = link & 0xFFFF, width = (link >> 16) & 0xFF;
            for (uint32_t j = codes[s] >> root; j < (1u << width); j += 1u << (len - root))
                t.entries[offset + j] = e;
        }
    }
    return true;
}

struct fixed_tables {
    inflate_table literals, distances;

    fixed_tables()
    {
        uint8_t lengths[288];
        for (int s = 0; s < 288; ++s)
            lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        inflate_build_table(lengths, 288, literals, code_set::complete);
        std::fill(lengths, lengths + 32, uint8_t(5));
        inflate_build_table(lengths, 32, distances, code_set::complete);
    }
};

const fixed_tables& fixed()
{
    static const fixed_tables tables;
    return tables;
}

// Finds the symbol at the front of the bits without removing it. "more" when
// the bits at hand are too few to decide, "error" when they form no code.
inline int inflate_decode_symbol(const inflate_table& t, uint64_t bits, int count, int& length)
{
    uint32_t e = t.entries[bits & ((1u << t.root_bits) - 1)];
    uint32_t kind = e >> 24;
    int needed = t.root_bits;
    if (kind == kind_link) {
        uint32_t width = (e >> 16) & 0xFF;
        needed += int(width);
        e = t.entries[(e & 0xFFFF) + ((bits >> t.root_bits) & ((1u << width) - 1))];
        kind = e >> 24;
    }
    if (kind == kind_symbol) {
        length = int((e >> 16) & 0xFF);
        return length <= count ? int(e & 0xFFFF) : -1;
    }
    return count >= needed ? -2 : -1;
}

constexpr int symbol_more = -1, symbol_error = -2;

// Adds whole bytes from eight readable ones until the bits number 56 to 63;
// what does not fit is cut off again, so the bits above count stay zero.
inline void inflate_refill(uint64_t& bits, int& count, const uint8_t*& in)
{
    uint64_t v;
    std::memcpy(&v, in, 8);
    int bytes = (63 - count) >> 3;
    bits |= v << count;
    count += 8 * bytes;
    bits &= (uint64_t(1) << count) - 1;
    in += bytes;
}

// Order of the code-length code lengths in a dynamic block header.
constexpr uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

} // namespace

inflate_state::inflate_state()
    : literal_table_(new inflate_table), distance_table_(new inflate_table), length_code_table_(new inflate_table),
      window_(new uint8_t[deflate_tables::window_size]())
{
}

inflate_state::~inflate_state() = default;

void inflate_state::expect_block_header()
{
    mode_ = mode::block_header;
    zlib_ = false;
    bits_ = 0;
    bit_count_ = 0;
    final_block_ = false;
    pending_length_ = 0;
    stored_left_ = 0;
}

inflate_state::status inflate_state::fail(const char* why)
{
    error_ = why;
    return status::error;
}

void inflate_state::fill()
{
    if (bit_count_ <= 56 && in_end_ - in_ >= 8) {
        inflate_refill(bits_, bit_count_, in_);
        return;
    }
    while (bit_count_ <= 56 && in_ < in_end_) {
        bits_ |= uint64_t(*in_++) << bit_count_;
        bit_count_ += 8;
    }
}

uint32_t inflate_state::take(int bits)
{
    uint32_t v = uint32_t(bits_ & ((uint64_t(1) << bits) - 1));
    bits_ >>= bits;
    bit_count_ -= bits;
    return v;
}

void inflate_state::reserve_output(size_t more)
{
    if (out_length_ + more <= out_capacity_)
        return;
    size_t capacity = std::max({out_capacity_ * 2, out_length_ + more, size_t(1024)});
    std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
    if (out_length_ > 0)
        std::memcpy(grown.get(), out_.get(), out_length_);
    out_ = std::move(grown);
    out_capacity_ = capacity;
}

void inflate_state::put_byte(uint8_t b)
{
    out_[out_length_++] = b;
    window_[window_pos_++ & deflate_tables::window_mask] = b;
    ++produced_;
}

shared_string inflate_state::run(const shared_string& piece)
{
    int n = piece.length();
    if (n <= 0)
        return run(nullptr, 0);
    return run(reinterpret_cast<const uint8_t*>(string_bytes::of(piece)), size_t(n));
}

shared_string inflate_state::run(const uint8_t* bytes, size_t n)
{
    out_length_ = 0;
    if (mode_ == mode::failed)
        return shared_string();
    in_ = bytes;
    in_end_ = bytes + n;
    status s = serve();
    in_ = in_end_ = nullptr;
    if (s == status::error) {
        mode_ = mode::failed;
        out_length_ = 0;
        if (log_enabled(log_category_general, 5)) {
            shared_string line("Inflate: ");
            line.append(error_);
            log_add_message_global(0, line, shared_string(), log_category_general, 5);
        }
        return shared_string();
    }
    if (out_length_ == 0)
        return shared_string();
    if (zlib_)
        adler_ = adler32(adler_, out_.get(), out_length_);
    return shared_string(reinterpret_cast<const char*>(out_.get()), int(out_length_));
}

inflate_state::status inflate_state::finish_block()
{
    mode_ = !final_block_ ? mode::block_header : zlib_ ? mode::trailer : mode::done;
    return status::ok;
}

// Serves states until the input of the piece runs out ("more") or an error.
inflate_state::status inflate_state::serve()
{
    for (;;) {
        fill();
        switch (mode_) {
        case mode::header: {
            if (!need(16))
                return status::more;
            uint32_t cmf = take(8), flg = take(8);
            if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0 || (cmf * 256 + flg) % 31 != 0)
                return fail("bad zlib header");
            mode_ = mode::block_header;
            break;
        }
        case mode::block_header: {
            if (!need(3))
                return status::more;
            uint32_t header = take(3);
            final_block_ = (header & 1) != 0;
            switch (header >> 1) {
            case 0:
                take(bit_count_ & 7); // to the byte boundary
                mode_ = mode::stored_length;
                break;
            case 1:
                literals_ = &fixed().literals;
                distances_ = &fixed().distances;
                mode_ = mode::codes;
                break;
            case 2:
                mode_ = mode::dynamic_counts;
                break;
            default:
                return fail("reserved block type");
            }
            break;
        }
        case mode::stored_length: {
            if (!need(32))
                return status::more;
            uint32_t len = take(16), nlen = take(16);
            if (len != (~nlen & 0xFFFF))
                return fail("stored block length and its complement differ");
            stored_left_ = len;
            if (len == 0)
                finish_block();
            else
                mode_ = mode::stored_copy;
            break;
        }
        case mode::stored_copy: {
            reserve_output(stored_left_);
            while (stored_left_ > 0 && bit_count_ >= 8) {
                put_byte(uint8_t(take(8)));
                --stored_left_;
            }
            size_t n = std::min<size_t>(stored_left_, size_t(in_end_ - in_));
            for (size_t i = 0; i < n; ++i)
                put_byte(in_[i]);
            in_ += n;
            stored_left_ -= uint32_t(n);
            if (stored_left_ > 0)
                return status::more;
            finish_block();
            break;
        }
        case mode::dynamic_counts:
            if (!need(14))
                return status::more;
            hlit_ = int(take(5)) + 257;
            hdist_ = int(take(5)) + 1;
            hclen_ = int(take(4)) + 4;
            if (hlit_ > 286 || hdist_ > 30)
                return fail("too many length or distance codes");
            std::fill(lengths_, lengths_ + 19, uint8_t(0));
            lengths_read_ = 0;
            mode_ = mode::dynamic_code_lengths;
            break;
        case mode::dynamic_code_lengths:
            while (lengths_read_ < hclen_) {
                if (!need(3))
                    return status::more;
                lengths_[code_length_order[lengths_read_++]] = uint8_t(take(3));
            }
            if (!inflate_build_table(lengths_, 19, *length_code_table_, code_set::complete))
                return fail("bad code-length code");
            lengths_read_ = 0;
            mode_ = mode::dynamic_lengths;
            break;
        case mode::dynamic_lengths: {
            status s = read_dynamic_lengths();
            if (s != status::ok)
                return s;
            break;
        }
        case mode::codes:
        case mode::distance: {
            status s = decode_codes();
            if (s != status::ok)
                return s;
            break;
        }
        case mode::trailer: {
            if (trailer_read_ == 0)
                take(bit_count_ & 7); // to the byte boundary
            while (trailer_read_ < 4) {
                if (!need(8))
                    return status::more;
                trailer_ = trailer_ << 8 | take(8);
                ++trailer_read_;
            }
            if (adler32(adler_, out_.get(), out_length_) != trailer_)
                return fail("Adler-32 does not match the data");
            mode_ = mode::done;
            break;
        }
        case mode::done:
            // The stream is complete; what follows is ignored.
            bits_ = 0;
            bit_count_ = 0;
            in_ = in_end_;
            return status::ok;
        case mode::failed:
            return status::error;
        }
    }
}

// The literal/length and distance code lengths of a dynamic block, then its
// two tables.
inflate_state::status inflate_state::read_dynamic_lengths()
{
    uint8_t* lengths = lengths_ + 19;
    int total = hlit_ + hdist_;
    const inflate_table& t = *length_code_table_;
    while (lengths_read_ < total) {
        fill();
        int len = 0;
        int symbol = inflate_decode_symbol(t, bits_, bit_count_, len);
        if (symbol == symbol_more)
            return status::more;
        if (symbol == symbol_error)
            return fail("bits that form no code");
        if (symbol < 16) {
            take(len);
            lengths[lengths_read_++] = uint8_t(symbol);
            continue;
        }
        if (symbol == 16 && lengths_read_ == 0)
            return fail("repeat of no previous length");
        // 16: the previous length 3-6 times;
        // 17: zero 3-10 times; 18: zero 11-138 times.
        int extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
        if (!need(len + extra))
            return status::more;
        take(len);
        int repeat = int(take(extra)) + (symbol == 18 ? 11 : 3);
        uint8_t value = symbol == 16 && lengths_read_ > 0 ? lengths[lengths_read_ - 1] : 0;
        if (repeat > total - lengths_read_)
            return fail("code length repeat past the last length");
        std::fill(lengths + lengths_read_, lengths + lengths_read_ + repeat, value);
        lengths_read_ += repeat;
    }
    if (lengths[256] == 0)
        return fail("no end-of-block code");
    if (!inflate_build_table(lengths, hlit_, *literal_table_, code_set::single_allowed) ||
        !inflate_build_table(lengths + hlit_, hdist_, *distance_table_, code_set::single_allowed))
        return fail("bad literal/length or distance code");
    literals_ = literal_table_.get();
    distances_ = distance_table_.get();
    mode_ = mode::codes;
    return status::ok;
}

// Literals, lengths and distances up to the end of the block ("ok"), or
// until the piece runs out.
inflate_state::status inflate_state::decode_codes()
{
    const inflate_table& lit = *literals_;
    const inflate_table& dist = *distances_;
    if (mode_ == mode::codes) {
        status s = decode_codes_fast(lit, dist);
        if (s != status::more)
            return s;
    }
    for (;;) {
        fill();
        reserve_output(258);
        int len = 0;
        if (mode_ == mode::codes) {
            int symbol = inflate_decode_symbol(lit, bits_, bit_count_, len);
            if (symbol < 0)
                return symbol == symbol_more ? status::more : fail("bits that form no code");
            if (symbol < 256) {
                take(len);
                put_byte(uint8_t(symbol));
                continue;
            }
            if (symbol == 256) {
                take(len);
                return finish_block();
            }
            if (symbol > 285)
                return fail("literal/length symbol 286 or 287");
            int index = symbol - 257;
            int extra = deflate_tables::length_extra[index];
            if (!need(len + extra))
                return status::more;
            take(len);
            pending_length_ = deflate_tables::length_base[index] + int(take(extra));
            mode_ = mode::distance;
            fill();
        }
        int symbol = inflate_decode_symbol(dist, bits_, bit_count_, len);
        if (symbol < 0)
            return symbol == symbol_more ? status::more : fail("bits that form no code");
        if (symbol >= 30)
            return fail("distance symbol 30 or 31");
        int extra = deflate_tables::distance_extra[symbol];
        if (!need(len + extra))
            return status::more;
        take(len);
        uint32_t distance = deflate_tables::distance_base[symbol] + take(extra);
        if (distance > produced_) // behind the first byte of the stream
            return fail("distance behind the start of the data");
        for (int i = 0; i < pending_length_; ++i) {
            uint8_t b = window_[(window_pos_ - distance) & deflate_tables::window_mask];
            window_[window_pos_++ & deflate_tables::window_mask] = b;
            out_[out_length_++] = b;
        }
        produced_ += uint64_t(pending_length_);
        mode_ = mode::codes;
    }
}

// The same as decode_codes while the piece has 8 bytes to spare: every refill leaves at least 56 bits, more
// than a literal/length code, its extra bits, a distance code and its extra
// bits need together. Works on local copies of the state. "more" when the
// slow path has to go on.
inflate_state::status inflate_state::decode_codes_fast(const inflate_table& lit, const inflate_table& dist)
{
    uint64_t bits = bits_;
    int count = bit_count_;
    const uint8_t* in = in_;
    uint8_t* out = out_.get();
    size_t length = out_length_;
    uint8_t* window = window_.get();
    uint32_t pos = window_pos_;
    uint64_t produced = produced_;
    status result = status::more;
    while (in_end_ - in >= 8) {
        if (out_capacity_ - length < 258) {
            out_length_ = length;
            reserve_output(258);
            out = out_.get();
        }
        if (count <= 56)
            inflate_refill(bits, count, in);
        int len = 0;
        int symbol = inflate_decode_symbol(lit, bits, count, len); // never "more" here
        if (symbol < 0) {
            result = fail("bits that form no code");
            break;
        }
        bits >>= len;
        count -= len;
        if (symbol < 256) {
            out[length++] = uint8_t(symbol);
            window[pos++ & deflate_tables::window_mask] = uint8_t(symbol);
            ++produced;
            continue;
        }
        if (symbol == 256) {
            result = status::ok;
            break;
        }
        if (symbol > 285) {
            result = fail("literal/length symbol 286 or 287");
            break;
        }
        int index = symbol - 257;
        int extra = deflate_tables::length_extra[index];
        int match = deflate_tables::length_base[index] + int(bits & ((uint64_t(1) << extra) - 1));
        bits >>= extra;
        count -= extra;
        int d = inflate_decode_symbol(dist, bits, count, len);
        if (d < 0 || d >= 30) {
            result = fail(d < 0 ? "bits that form no code" : "distance symbol 30 or 31");
            break;
        }
        bits >>= len;
        count -= len;
        extra = deflate_tables::distance_extra[d];
        uint32_t distance = deflate_tables::distance_base[d] + uint32_t(bits & ((uint64_t(1) << extra) - 1));
        bits >>= extra;
        count -= extra;
        if (distance > produced) {
            result = fail("distance behind the start of the data");
            break;
        }
        for (int i = 0; i < match; ++i) {
            uint8_t b = window[(pos - distance) & deflate_tables::window_mask];
            window[pos++ & deflate_tables::window_mask] = b;
            out[length++] = b;
        }
        produced += uint64_t(match);
    }
    bits_ = bits;
    bit_count_ = count;
    in_ = in;
    out_length_ = length;
    window_pos_ = pos;
    produced_ = produced;
    if (result == status::ok)
        return finish_block();
    return result;
}

bool inflate_stream(const shared_string& stream, std::vector<shared_string>& out)
{
    constexpr int piece_size = 300;
    int n = stream.length();
    if (n <= 0)
        return false;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(string_bytes::of(stream));
    inflate_state state;
    for (int pos = 0; pos < n; pos += piece_size) {
        size_t size = size_t(std::min(piece_size, n - pos));
        out.push_back(state.run(bytes + pos, size));
        if (state.failed())
            return false;
    }
    return state.finished();
}

} // namespace pbx
