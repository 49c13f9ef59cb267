// Parsing a 12-line audio offer and writing it again.
//
// Baseline (release build, shared 8-core machine; target in brackets):
//   BM_SdpParseWrite     1140 ns   [at most 3 us]
#include "sip/sdp_session.h"

#include <benchmark/benchmark.h>

using namespace pbx;

namespace {

const char* const offer = "v=0\r\n"
                          "o=- 3377266234 1178489745 IN IP4 192.0.2.2\r\n"
                          "s=-\r\n"
                          "c=IN IP4 192.0.2.2\r\n"
                          "t=0 0\r\n"
                          "m=audio 10004 RTP/AVP 0 8 9 101\r\n"
                          "a=rtpmap:0 PCMU/8000\r\n"
                          "a=rtpmap:8 PCMA/8000\r\n"
                          "a=rtpmap:9 G722/8000\r\n"
                          "a=rtpmap:101 telephone-event/8000\r\n"
                          "a=fmtp:101 0-15\r\n"
                          "a=sendrecv\r\n";

void BM_SdpParseWrite(benchmark::State& state)
{
    const shared_string text(offer);
    for (auto _ : state) {
        const sdp_session s = sdp_session::from_text(text);
        shared_string written = s.write(true);
        benchmark::DoNotOptimize(written);
    }
}
BENCHMARK(BM_SdpParseWrite);

} // namespace
