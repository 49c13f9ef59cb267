#include "media/g729/g729.h"

// The library's header declares C functions without saying so.
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <cstring>

namespace pbx {

g729_state* g729_current = nullptr;
int32_t g729_overflow = 0;

namespace {

// Widths of the 11 parameters, in bits, in the order they are sent.
constexpr int parameter_bits[g729_parameter_count] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};
constexpr int p1_index = 2;
constexpr int p0_index = 3;

void close_contexts(g729_state& s)
{
    if (s.encoder)
        closeBcg729EncoderChannel(s.encoder);
    if (s.decoder)
        closeBcg729DecoderChannel(s.decoder);
    s.encoder = nullptr;
    s.decoder = nullptr;
}

} // namespace

g729_state::~g729_state()
{
    close_contexts(*this);
    if (g729_current == this)
        g729_current = nullptr;
}

void g729_state::init()
{
    // A context made on first use is in the state it would have had if
    // made here, so idle records hold none.
    close_contexts(*this);
    std::memset(new_speech, 0, sizeof new_speech);
    std::memset(parameters, 0, sizeof parameters);
    g729_current = this;
}

bool g729_state::encode_frame(const int16_t* samples, uint8_t* octets)
{
    g729_current = this;
    std::memcpy(new_speech, samples, sizeof new_speech);
    if (!g729_encode_frame(*g729_current))
        return false;
    g729_pack(parameters, octets);
    return true;
}

bool g729_state::decode_frame(const uint8_t* octets, int16_t* samples)
{
    g729_current = this;
    g729_unpack(octets, parameters);
    return g729_decode_frame(*g729_current, samples);
}

bool g729_encode_frame(g729_state& s)
{
    g729_overflow = 0;
    if (!s.encoder)
        s.encoder = initBcg729EncoderChannel(0);
    if (!s.encoder)
        return false;
    uint8_t bits[g729_frame_octets];
    uint8_t length = 0;
    bcg729Encoder(s.encoder, s.new_speech, bits, &length);
    // With Annex B off every frame is a whole speech frame.
    if (length != g729_frame_octets)
        return false;
    g729_unpack(bits, s.parameters);
    return true;
}

bool g729_decode_frame(g729_state& s, int16_t* samples)
{
    g729_overflow = 0;
    if (!s.decoder)
        s.decoder = initBcg729DecoderChannel();
    if (!s.decoder)
        return false;
    // The library checks the parity bit and, on a mismatch, keeps the
    // previous pitch delay; the pitch delay is always taken from the frame
    // here, so the library is handed the frame with its parity made right.
    s.parameters[p0_index] = g729_pitch_parity(s.parameters[p1_index]);
    uint8_t bits[g729_frame_octets];
    g729_pack(s.parameters, bits);
    bcg729Decoder(s.decoder, bits, g729_frame_octets, 0, 0, 0, samples);
    return true;
}

void g729_pack(const uint16_t* parameters, uint8_t* octets)
{
    // Bits not yet written, the oldest most significant; fewer than 21.
    uint32_t pending = 0;
    int count = 0;
    int at = 0;
    for (int p = 0; p < g729_parameter_count; ++p) {
        const int width = parameter_bits[p];
        pending = (pending << width) | (parameters[p] & ((1u << width) - 1));
        count += width;
        while (count >= 8) {
            count -= 8;
            octets[at++] = uint8_t(pending >> count);
        }
    }
}

void g729_unpack(const uint8_t* octets, uint16_t* parameters)
{
    uint32_t pending = 0;
    int count = 0;
    int at = 0;
    for (int p = 0; p < g729_parameter_count; ++p) {
        const int width = parameter_bits[p];
        while (count < width) {
            pending = (pending << 8) | octets[at++];
            count += 8;
        }
        count -= width;
        parameters[p] = uint16_t((pending >> count) & ((1u << width) - 1));
    }
}

uint16_t g729_pitch_parity(uint16_t p1)
{
    uint16_t sum = 1;
    for (int b = 2; b <= 7; ++b)
        sum = uint16_t(sum + ((p1 >> b) & 1));
    return uint16_t(sum & 1);
}

} // namespace pbx
