// Datagrams that any sender may send to an RTP music-on-hold port, taken by
// moh_rtp::on_rtp and heard by a listener.
//
// Input: byte 0 picks the stream's codec, bytes 1-2 the arrival in
// milliseconds after the previous datagram, the rest is the datagram. The
// receiver lives across inputs, as it does across the packets of a stream.
#include <cstddef>
#include <cstdint>

#include "media/codec_registry.h"
#include "media/music_on_hold.h"

namespace moh_rtp_fuzz_cpp {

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
    static moh_rtp receiver;
    static int64_t now = 1'000'000'000;
    static uint32_t cursor = 0;
    if (size < 3)
        return 0;
    const int32_t codecs[] = {codec_pcmu, codec_pcma, codec_l16l, codec_l16b};
    receiver.codec = codecs[data[0] % 4];
    now += int64_t(data[1] << 8 | data[2]) * 1'000'000;
    receiver.on_rtp(reinterpret_cast<const char*>(data + 3), int32_t(size - 3), now);
    receiver.get_samples(cursor, (data[0] & 0x80) != 0);
    return 0;
}

} // namespace moh_rtp_fuzz_cpp
