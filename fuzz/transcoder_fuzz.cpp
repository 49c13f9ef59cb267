// Payloads a peer sends, decoded by the transcoder for every codec, and the
// encoding names a peer offers, registered in the codec registry.
//
// Input: byte 0 picks the codec, byte 1 the mode (bit 0: take everything;
// bit 1: encode the samples back; bit 2: register the rest as an encoding
// name), the rest is the payload. The transcoders live across inputs, as
// they do across the packets of a call.
#include <cstddef>
#include <cstdint>

#include "media/codec_registry.h"
#include "media/transcoder.h"

namespace transcoder_fuzz_cpp {

using namespace pbx;

namespace {

struct setup {
    setup()
    {
        reset_codec_registry();
        init_codec_ids();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static setup once;
    static transcoder receive;
    static transcoder send;
    if (size < 2)
        return 0;
    const int32_t codecs[] = {codec_linear, codec_telephone_event, codec_pcmu, codec_pcma, codec_gsm,
                              codec_g726_32, codec_g722, codec_g729, codec_opus, codec_cn,
                              codec_l16, codec_l16l, codec_l16b, 13, codec_unregistered};
    const int32_t codec = codecs[data[0] % (sizeof codecs / sizeof codecs[0])];
    const int mode = data[1];
    const shared_string payload(reinterpret_cast<const char*>(data + 2), int(size - 2));

    const shared_string samples = receive.decode(codec, payload, (mode & 1) != 0);
    // At most two samples per byte, or the GSM samples of one packet (an
    // empty one hands out what the last one left), or one Opus packet, or
    // 80 samples per whole G.729 frame.
    const int n = payload.length();
    int limit = codec == codec_linear ? n : 2 * 960 + 4 * n;
    if (codec == codec_gsm)
        limit = n == 0 ? 1 << 30 : (n / 32 + 1) * 320;
    if (codec == codec_g729) {
        limit = n / 10 * 160;
        if (samples.length() != limit)
            __builtin_trap();
    }
    if (samples.length() > limit || (samples.length() % 2 != 0 && codec != codec_linear))
        __builtin_trap();

    if (mode & 2) {
        const shared_string back = send.encode(codec, samples);
        if (back.length() > 2 * samples.length() + 512)
            __builtin_trap();
        if (send.opus->pending.size() >= 160 || send.gsm_input.size() >= 160)
            __builtin_trap();
    }
    if (mode & 4) {
        const int32_t id = codec_id(payload);
        if (id <= 0 || id > codec_unregistered || codec_registry_size() > codec_well_known_count + codec_extra_names)
            __builtin_trap();
        if (codec_id("PCMU/8000") != codec_pcmu)
            __builtin_trap();
    }
    if (mode & 8)
        receive.reset();
    if (mode & 16)
        send.reset_codec(codec);
    return 0;
}

} // namespace transcoder_fuzz_cpp
