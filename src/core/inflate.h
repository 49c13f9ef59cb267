#pragma once
// Decompression of zlib streams and raw deflate data (all three block types).
//
// The input is outside data (WebSocket messages, PNG files, the packed data
// file): the decoder never reads or writes outside its window and tables, and
// a distance reaching behind the bytes produced so far is an error. After an
// error the state stays failed and decodes nothing more until it is put back
// to expecting a block header.
#include "core/shared_string.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pbx {

struct inflate_table; // a Huffman decoding table (inflate.cpp)

class inflate_state {
public:
    // A state that expects the two-byte zlib header.
    inflate_state();
    ~inflate_state();
    inflate_state(const inflate_state&) = delete;
    inflate_state& operator=(const inflate_state&) = delete;

    // Decodes one piece of input and returns the bytes it gave. The whole
    // piece is used up; bits and state that it leaves unfinished carry over
    // to the next piece. On an error the result is empty (what the piece had
    // decoded is dropped), the rest of the piece is not decoded and the error
    // is logged (category GENERAL, level 5).
    shared_string run(const shared_string& piece);
    shared_string run(const uint8_t* bytes, size_t n);

    // Raw deflate data, one message after the other (WebSocket
    // permessage-deflate): the next bits are a block header, the bit buffer
    // is emptied, and the 32 KB window of earlier data is kept.
    void expect_block_header();

    bool failed() const { return mode_ == mode::failed; }
    // The stream is complete: its final block has ended, and for a zlib
    // stream all four bytes of the Adler-32 behind it have come and matched
    // the data. A zlib stream that stops at its final block, or inside the
    // Adler-32, is cut short: what it gave may be right, but nothing
    // vouches for it (a stored block short of its bytes takes the trailer
    // for data and ends exactly there).
    bool finished() const { return mode_ == mode::done; }

private:
    enum class mode : uint8_t {
        header,        // the two zlib header bytes
        block_header,  // BFINAL and BTYPE
        stored_length, // LEN and NLEN of a stored block
        stored_copy,   // the bytes of a stored block
        dynamic_counts,
        dynamic_code_lengths,
        dynamic_lengths,
        codes,         // literals and lengths
        distance,      // the distance of a pending length
        trailer,       // the Adler-32 behind the final block of a zlib stream
        done,          // a final block has ended; the rest is ignored
        failed,
    };
    enum class status : uint8_t { ok, more, error };

    status serve();
    status decode_codes();
    status decode_codes_fast(const inflate_table& literals, const inflate_table& distances);
    status read_dynamic_lengths();
    status finish_block();
    // Refills from the piece when fewer bits are at hand; false only when
    // the piece is used up before there are enough.
    bool need(int bits)
    {
        if (bit_count_ < bits)
            fill();
        return bit_count_ >= bits;
    }
    status fail(const char* why);
    uint32_t take(int bits);
    void fill();
    void put_byte(uint8_t b);
    void reserve_output(size_t more);

    // Input of the piece in hand.
    const uint8_t* in_ = nullptr;
    const uint8_t* in_end_ = nullptr;

    uint64_t bits_ = 0; // bits not yet used; above bit_count_ all zero
    int bit_count_ = 0;
    mode mode_ = mode::header;
    bool final_block_ = false;
    // A zlib stream (not raw deflate data): its Adler-32 is checked.
    bool zlib_ = true;
    uint32_t adler_ = 1;       // of the output of the pieces before this one
    uint32_t trailer_ = 0;     // the Adler-32 bytes read so far
    int trailer_read_ = 0;
    const char* error_ = ""; // what failed, for the log line

    int hlit_ = 0, hdist_ = 0, hclen_ = 0, lengths_read_ = 0;
    uint8_t lengths_[19 + 320] = {};
    int pending_length_ = 0;
    uint32_t stored_left_ = 0;

    std::unique_ptr<inflate_table> literal_table_, distance_table_, length_code_table_;
    const inflate_table* literals_ = nullptr; // fixed or dynamic, for the block in hand
    const inflate_table* distances_ = nullptr;

    std::unique_ptr<uint8_t[]> window_; // 32 KB ring, zeroed at construction
    uint32_t window_pos_ = 0;
    uint64_t produced_ = 0; // bytes written to the window since construction

    std::unique_ptr<uint8_t[]> out_; // output of the piece in hand
    size_t out_length_ = 0;
    size_t out_capacity_ = 0;
};

// Decompresses a zlib stream: the stream is run through one inflate_state in
// pieces of 300 bytes (the last one shorter) and the output of each piece is
// appended to out as one text; callers join them. On an error the failing
// piece gives an empty text and the rest of the stream is not decoded.
//
// True when the stream is complete: its final block has ended without an
// error and its Adler-32 has come whole and matched the data. A stream that
// stops before that (cut short anywhere, its trailer missing or in part, or
// ended by a sync flush as deflate_compress writes it) gives everything it
// holds and false.
bool inflate_stream(const shared_string& stream, std::vector<shared_string>& out);

} // namespace pbx
