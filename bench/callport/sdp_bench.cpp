// Offer and answer on a call port.
//   BM_ParseSdpOffer: a parsed 4-format offer with rtpmap, ptime, rtcp and
//     crypto lines (over TLS) taken in by call_port::parse_sdp: payload map,
//     remote codecs, packet time, RTCP destination and the SDES key. The
//     text parse of the SDP is not measured. Target: at most 5 us, and at
//     least 5 times faster than BM_ParseSdpOfferRegexBaseline.
//   BM_ParseSdpOfferRegexBaseline: the same facts from the offer's lines by
//     a line scanner built on std::regex.
//   BM_ChooseCodecAndBuild: build_codec_list, build_sdp and choose_codec of
//     the port that answers that offer. Target: at most 5 us.
//
// Baseline (release build, shared 8-core machine at load 8):
//   BM_ParseSdpOffer                 3.4 us   (target <= 5 us)
//   BM_ParseSdpOfferRegexBaseline   24.7 us   (7.3 times the offer parse; target >= 5)
//   BM_ChooseCodecAndBuild           2.5 us   (target <= 5 us)
#include <benchmark/benchmark.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "callport/call_port.h"
#include "callport/neighbours.h"
#include "callport/port_table.h"
#include "core/mutex.h"
#include "media/codec_registry.h"
#include "callport/local_sdp.h"

using namespace pbx;

namespace {

const char offer_text[] = "v=0\r\n"
                          "o=- 2890844526 2890844526 IN IP4 192.0.2.17\r\n"
                          "s=-\r\n"
                          "c=IN IP4 192.0.2.17\r\n"
                          "t=0 0\r\n"
                          "m=audio 49170 RTP/SAVP 0 8 9 101\r\n"
                          "a=rtpmap:0 PCMU/8000\r\n"
                          "a=rtpmap:8 PCMA/8000\r\n"
                          "a=rtpmap:9 G722/8000\r\n"
                          "a=rtpmap:101 telephone-event/8000\r\n"
                          "a=fmtp:101 0-15\r\n"
                          "a=ptime:20\r\n"
                          "a=rtcp:49171 IN IP4 192.0.2.17\r\n"
                          "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:MDEyMzQ1Njc4OUFCQ0RFRkdISUpLTE1OT1BRUlNU\r\n"
                          "a=sendrecv\r\n";

void drain_out_queue()
{
    const auto saved = bus_handlers.to_control;
    bus_handlers.to_control = {};
    srv_run_mutex.unlock("sdp_bench", 2);
    telmond_soap();
    srv_run_mutex.lock("sdp_bench", 3);
    bus_handlers.to_control = saved;
}

struct setup_scope {
    call_port* port = nullptr;

    setup_scope()
    {
        srv_run_mutex.lock("sdp_bench", 1);
        reset_codec_registry();
        init_codec_ids();
        create_port_table();
        port = &port_table[0];
        port->port_index = 0;
        port->codec_prefs = {codec_pcma, codec_pcmu, codec_g722, codec_telephone_event};
        port->local_sdp = sdp_session::from_text("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
                                                 "t=0 0\r\nm=audio 40000 RTP/SAVP 0\r\n");
    }
    ~setup_scope()
    {
        drain_out_queue();
        port_table.clear();
        srv_run_mutex.unlock("sdp_bench", 4);
    }
};

void BM_ParseSdpOffer(benchmark::State& state)
{
    setup_scope scope;
    const sdp_session offer = sdp_session::from_text(offer_text);
    int n = 0;
    for (auto _ : state) {
        scope.port->sdp_state = 0;
        scope.port->srtp_remote_key.clear();
        scope.port->parse_sdp(offer, true);
        benchmark::DoNotOptimize(scope.port->remote_codecs.data());
        if (++n % 4096 == 0) {
            state.PauseTiming();
            drain_out_queue();
            state.ResumeTiming();
        }
    }
    if (scope.port->remote_codecs.size() != 4 || scope.port->srtp_remote_key.length() != 30)
        state.SkipWithError("the offer was not taken in");
}
BENCHMARK(BM_ParseSdpOffer);

// What the regex scanner finds.
struct scanned {
    std::map<int, std::string> rtpmap;
    std::vector<int> formats;
    int ptime = 0;
    int rtcp_port = 0;
    std::string rtcp_address;
    std::string key;
    std::string address;
    int port = 0;
};

void BM_ParseSdpOfferRegexBaseline(benchmark::State& state)
{
    const std::string text = offer_text;
    const std::regex line_re("([^\r\n]+)\r\n");
    const std::regex media_re("^m=audio (\\d+) (\\S+)((?: \\d+)+)$");
    const std::regex connection_re("^c=IN IP[46] (\\S+)$");
    const std::regex rtpmap_re("^a=rtpmap:(\\d+) (\\S+)$", std::regex::icase);
    const std::regex ptime_re("^a=ptime:(\\d+)$", std::regex::icase);
    const std::regex rtcp_re("^a=rtcp:(\\d+)(?: IN IP[46] (\\S+))?$", std::regex::icase);
    const std::regex crypto_re("^a=crypto:(\\d+) (AES_CM_128_HMAC_SHA1_(?:32|80|0)) inline:([^|\\s]+)");
    const std::regex number_re("\\d+");
    for (auto _ : state) {
        scanned s;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line_re); it != std::sregex_iterator(); ++it) {
            const std::string line = (*it)[1];
            std::smatch m;
            if (std::regex_match(line, m, media_re)) {
                s.port = std::stoi(m[1]);
                const std::string list = m[3];
                for (auto f = std::sregex_iterator(list.begin(), list.end(), number_re); f != std::sregex_iterator();
                     ++f)
                    s.formats.push_back(std::stoi(f->str()));
            } else if (std::regex_match(line, m, connection_re)) {
                s.address = m[1];
            } else if (std::regex_match(line, m, rtpmap_re)) {
                s.rtpmap[std::stoi(m[1])] = m[2];
            } else if (std::regex_match(line, m, ptime_re)) {
                s.ptime = std::stoi(m[1]);
            } else if (std::regex_match(line, m, rtcp_re)) {
                s.rtcp_port = std::stoi(m[1]);
                s.rtcp_address = m[2];
            } else if (std::regex_search(line, m, crypto_re)) {
                s.key = m[3];
            }
        }
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_ParseSdpOfferRegexBaseline);

void BM_ChooseCodecAndBuild(benchmark::State& state)
{
    setup_scope scope;
    call_port& port = *scope.port;
    port.parse_sdp(sdp_session::from_text(offer_text), true);
    int n = 0;
    for (auto _ : state) {
        port.build_codec_list();
        build_sdp(port);
        port.choose_codec();
        benchmark::DoNotOptimize(port.send_codec);
        // choose_codec maps our own line, which lists the same codecs as the
        // offer, so every round builds the same answer.
        if (++n % 4096 == 0) {
            state.PauseTiming();
            drain_out_queue();
            state.ResumeTiming();
        }
    }
    if (port.send_codec != codec_pcma)
        state.SkipWithError("PCMA was not chosen");
}
BENCHMARK(BM_ChooseCodecAndBuild);

} // namespace
