// The receive filter on the SIP timer thread.
//
// BM_ReceiveFilterRegister: a REGISTER from an unlisted source with a
// User-Agent through sip_receive_filter (access list, parse, call port
// look-up, trace, user-agent list with the default setting, repetition
// check, Via correction) into a travel_forward that only counts.
//
// BM_ViaReceived/0: the top Via of a REGISTER sent from the address it
// names, without rport (the load tests' phones): nothing to change.
// BM_ViaReceived/1: one with an empty rport from another address (a phone
// behind NAT): rport and received written in.
//
// Baseline (release build on the shared 8-core machine under load; CPU
// time, median of 3; target in brackets):
//   BM_ReceiveFilterRegister  3.15 us, 317k/s [at least 150k/s: met]
#include <benchmark/benchmark.h>

#include <string>

#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "core/mutex.h"
#include "net/address.h"
#include "sip/neighbours.h"
#include "sip/receive_filter.h"
#include "sip/sip_message.h"

using namespace pbx;

namespace {

int64_t forwarded = 0;

void count(sip_message&, const shared_string&) { ++forwarded; }

void BM_ReceiveFilterRegister(benchmark::State& state)
{
    const std::string text = "REGISTER sip:pbx.example SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-776asdhds;rport\r\n"
                             "Max-Forwards: 70\r\n"
                             "From: <sip:201@pbx.example>;tag=1928301774\r\n"
                             "To: <sip:201@pbx.example>\r\n"
                             "Call-ID: a84b4c76e66710@10.0.0.5\r\n"
                             "CSeq: 314159 REGISTER\r\n"
                             "Contact: <sip:201@10.0.0.5:5060>\r\n"
                             "User-Agent: Deskphone/4.2\r\n"
                             "Expires: 3600\r\n"
                             "Content-Length: 0\r\n\r\n";
    const shared_string packet(text.data(), int(text.size()));
    const shared_string connection("udp:0");
    const shared_string transport("udp");
    const address_port source(shared_string("\x0a\x00\x00\x05", 4), 40000);
    const address_port local(shared_string("\xc0\x00\x02\x01", 4), 5060);
    const sip_core_neighbours saved = sip_neighbours;
    sip_neighbours.travel_forward = count;
    srv_run_mutex.lock("BM_ReceiveFilterRegister", 1);
    tlv_builder b;
    b.add(85, shared_string("blacklist_user_agent"));
    b.add(159, shared_string("sipcli sipvicious sip-scan sipsak sundayddr friendly-scanner iWar CSipSimple SIVuS "
                             "Gulp sipv smap friendly-request VaxIPUserAgent VaxSIPUserAgent siparmyknife PortSIP "
                             "pplsip"));
    soap_setting(b.body());
    forwarded = 0;
    for (auto _ : state)
        sip_receive_filter(connection, packet, source, local, transport);
    srv_run_mutex.unlock("BM_ReceiveFilterRegister", 2);
    sip_neighbours = saved;
    if (forwarded != int64_t(state.iterations()))
        state.SkipWithError("not every REGISTER went on");
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ReceiveFilterRegister);

void BM_ViaReceived(benchmark::State& state)
{
    const bool behind_nat = state.range(0) != 0;
    const std::string via = behind_nat ? "SIP/2.0/UDP 192.168.1.20:5060;branch=z9hG4bK-776asdhds;rport"
                                       : "SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK-19771-1-0";
    const std::string text = "REGISTER sip:pbx.example SIP/2.0\r\nVia: " + via +
                             "\r\nCall-ID: a84b4c76e66710@10.0.0.5\r\nCSeq: 1 REGISTER\r\n\r\n";
    const shared_string packet(text.data(), int(text.size()));
    const address_port source(shared_string(behind_nat ? "\xc6\x33\x64\x07" : "\x7f\x00\x00\x01", 4),
                              behind_nat ? 40000 : 5061);
    sip_message request = sip_message::from_text(packet);
    request.via();
    const std::vector<shared_string> vias = request.via();
    for (auto _ : state) {
        request.via() = vias;
        apply_via_received(request, source);
        benchmark::DoNotOptimize(request.via().front().length());
    }
    if ((request.via().front().length() != int(via.size())) != behind_nat)
        state.SkipWithError("the Via was not corrected as it should be");
}
BENCHMARK(BM_ViaReceived)->Arg(0)->Arg(1);

} // namespace
