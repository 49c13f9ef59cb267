// Inflate of outside data: zlib streams in 300-byte pieces, and raw deflate
// messages sharing one window (WebSocket), split where the input says. The
// same bytes also go through the compressor, whose output must inflate back
// to them.
#include "core/deflate.h"
#include "core/inflate.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace inflate_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    shared_string input(reinterpret_cast<const char*>(data), int(size));

    std::vector<shared_string> pieces;
    inflate_stream(input, pieces);

    if (size > 0) {
        // Raw messages: the first byte sets the message length.
        size_t step = size_t(data[0]) + 1;
        inflate_state state;
        for (size_t pos = 1; pos < size; pos += step) {
            state.expect_block_header();
            state.run(data + pos, size - pos < step ? size - pos : step);
        }
    }

    // Both forms of the compressor's output give the bytes back; only the
    // complete form is a complete stream.
    for (bool final : {false, true}) {
        shared_string packed = final ? deflate_compress_final(input) : deflate_compress(input);
        std::vector<shared_string> back;
        bool complete = inflate_stream(packed, back);
        if (complete != final)
            abort();
        size_t at = 0;
        for (const shared_string& p : back) {
            size_t n = size_t(p.length());
            if (at + n > size || std::memcmp(p.data(), data + at, n) != 0)
                abort();
            at += n;
        }
        if (at != size)
            abort();
    }
    return 0;
}

} // namespace inflate_fuzz_cpp
