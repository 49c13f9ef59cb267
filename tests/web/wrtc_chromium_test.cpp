// Headless chromium as the browser phone: a page with a login cookie opens
// the WebSocket, registers, asks for the call list, and places a call with
// the offer of RTCPeerConnection.createOffer(). The REGISTER and the INVITE
// reach the server half's queue, the INVITE carrying the offer unchanged.
#include <gtest/gtest.h>

#include <filesystem>

#include "bus/dispatch.h"
#include "bus/catalogue.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/sip_packets.h"
#include "bus/tlv.h"
#include "core/json_value.h"
#include "dispatch_fixture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace wrtc_chromium_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

const char* const phone_page = R"HTML(<html><body><script>
document.cookie = 'session=phonesession; path=/';
const ws = new WebSocket('ws://' + location.host + '/websocket?domain=pbx.test&user=40');
let offered = false;
ws.onopen = async () => {
  ws.send(JSON.stringify({action: 'sip-register'}));
  ws.send(JSON.stringify({action: 'get-calls'}));
  const pc = new RTCPeerConnection();
  pc.addTransceiver('audio');
  const offer = await pc.createOffer();
  ws.send(JSON.stringify({action: 'offer-copy', sdp: offer.sdp}));
  ws.send(JSON.stringify({action: 'sdp-packet', callid: 'chrome1', to: '41', sdp: {sdp: offer.sdp}}));
  offered = true;
};
ws.onmessage = (e) => {
  if (JSON.parse(e.data).action === 'call-state')
    setTimeout(() => ws.send(JSON.stringify({action: 'result', calls: true, offered: offered})), 500);
};
</script></body></html>)HTML";

// The last message of the action the page sent, as the command processor
// logged it on taking it; empty while there is none.
std::string sent_by_page(const std::string& action)
{
    std::string out;
    log_lock.lock("test", 1);
    for (const log_message& m : global_log.messages)
        if (m.category == log_category_webserver && str(m.text).rfind("Received websocket ", 0) == 0 &&
            str(json_value(m.extra).get_string("action")) == action)
            out = str(m.extra);
    log_lock.unlock("test", 2);
    return out;
}

// The SIP texts in the server half's queue (message 38), taken out of it.
std::vector<std::string> posted_texts()
{
    std::vector<std::string> out;
    for (const shared_string& entry : bus_queue_entries(pbxsrv_queue)) {
        shared_string rest = entry;
        int type = 0;
        shared_string body;
        while (tlv_read(rest, type, body))
            if (type == to_server::receive_packet)
                tlv_each(body, [&](int tag, const shared_string& v) {
                    if (tag == tag_packet_text)
                        out.push_back(str(v));
                });
    }
    test_support::seam_override<std::array<bus_handler, 256>> none(bus_handlers.to_server, {});
    pbxsrv_soap();
    return out;
}

using wrtc_chromium = dispatch_fixture;

TEST_F(wrtc_chromium, real_peer_chromium_registers_lists_calls_and_offers)
{
    posted_texts();
    store_page("welcome.htm", phone_page);
    session("phonesession", session_user, alice);
    char dir[] = "/tmp/pbx_chromium_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    test_server server(false);
    peer::process browser(std::string("HOME=") + dir + " exec chromium --headless --no-sandbox --disable-gpu" +
                          " --user-data-dir=" + dir + "/profile http://127.0.0.1:" + std::to_string(server.port) +
                          "/");
    std::string result;
    EXPECT_TRUE(server.run_until([&] { return !(result = sent_by_page("result")).empty(); }, 90000))
        << browser.output();
    EXPECT_EQ(result, R"({"action":"result","calls":true,"offered":true})");
    // The page's copy of the offer it sent.
    const std::string offer_copy = str(json_value(text(sent_by_page("offer-copy"))).get_string("sdp"));
    peer::remove_dir(dir);

    const std::vector<std::string> texts = posted_texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind("REGISTER sip:pbx.test SIP/2.0\r\n", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1].rfind("INVITE sip:41@pbx.test SIP/2.0\r\n", 0), 0u) << texts[1];
    ASSERT_FALSE(offer_copy.empty());
    EXPECT_EQ(offer_copy.rfind("v=0\r\n", 0), 0u);
    EXPECT_EQ(texts[1].substr(texts[1].find("\r\n\r\n") + 4), offer_copy);
    EXPECT_NE(texts[1].find("Content-Length: " + std::to_string(offer_copy.size()) + "\r\n"), std::string::npos);
}

} // namespace

} // namespace wrtc_chromium_test_cpp
