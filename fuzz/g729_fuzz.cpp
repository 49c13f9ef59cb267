// G.729 frames a peer sends, decoded by two records that go in step: one
// gets each frame as sent, the other the same frame with its parity bit
// flipped; both must give the same samples, as the parity bit is never
// checked. The decoded samples are coded back by an encoder record, and
// every frame unpacks and packs back to itself.
//
// Input: the frames, 10 octets each; the octets past the last whole frame
// are ignored. Byte 0's low bit set starts all records afresh first. The
// records live across inputs, as they do across the packets of a call.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "media/g729/g729.h"

namespace g729_fuzz_cpp {

using namespace pbx;

namespace {

struct records {
    g729_state as_sent;
    g729_state flipped;
    g729_state encoder;
    records() { reset(); }
    void reset()
    {
        as_sent.init();
        flipped.init();
        encoder.init();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static records r;
    if (size > 0 && (data[0] & 1))
        r.reset();
    for (size_t f = 0; f + g729_frame_octets <= size; f += g729_frame_octets) {
        const uint8_t* frame = data + f;
        uint8_t other[g729_frame_octets];
        std::memcpy(other, frame, sizeof other);
        other[3] ^= 0x20;

        int16_t a[g729_frame_samples], b[g729_frame_samples];
        if (!r.as_sent.decode_frame(frame, a) || !r.flipped.decode_frame(other, b))
            __builtin_trap();
        if (std::memcmp(a, b, sizeof a) != 0)
            __builtin_trap();

        uint16_t parameters[g729_parameter_count];
        uint8_t again[g729_frame_octets];
        g729_unpack(frame, parameters);
        g729_pack(parameters, again);
        if (std::memcmp(again, frame, sizeof again) != 0)
            __builtin_trap();

        uint8_t coded[g729_frame_octets];
        if (!r.encoder.encode_frame(a, coded))
            __builtin_trap();
        g729_unpack(coded, parameters);
        if (parameters[3] != g729_pitch_parity(parameters[2]))
            __builtin_trap();
    }
    return 0;
}

} // namespace g729_fuzz_cpp
