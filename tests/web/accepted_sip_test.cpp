#include "web/accepted_sip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/tlv.h"
#include "core/encoding.h"
#include "core/settings_reader.h"
#include "net/access_list.h"
#include "net/address.h"
#include "net/tcp_socket.h"
#include "sip/neighbours.h"
#include "support/seam_override.h"
#include "web/connection_table.h"
#include "web/http_request.h"

namespace accepted_sip_test_cpp {

using namespace pbx;

namespace {

std::string str(const shared_string& s) { return std::string(s.data(), s.length()); }

// What reached the browser gateway, as "ws <connection id>".
std::vector<std::string> gateway;

void record_gateway(stream_connection& c, const shared_string&) { gateway.push_back("ws " + std::to_string(c.id)); }

shared_string max_call_duration(int index) { return shared_string(index == 202 ? "7200" : ""); }

class accepted_sip : public testing::Test {
protected:
    void SetUp() override
    {
        gateway.clear();
        access_list_clear();
    }
    void TearDown() override
    {
        for (int id : connections_)
            delete_connection(id);
        access_list_clear();
    }
    // An accepted connection of that kind from remote, with a socket record
    // but no handle; what it sends is kept.
    int accepted(int kind, const char* remote, int port)
    {
        http_request& c = create_connection();
        c.kind = kind;
        c.socket.close();
        c.socket.record = new tcp_socket;
        c.socket.record->references = 1;
        c.socket.record->remote = address_port(ip_text_to_bytes(shared_string(remote)), port);
        c.socket.record->local = address_port(ip_text_to_bytes(shared_string("127.0.0.1")), 5062);
        c.output_held = true;
        connections_.push_back(c.id);
        return c.id;
    }
    // Everything connection id queued for its peer.
    static std::string output_of(int id)
    {
        http_request* c = find_connection(id);
        std::string out = str(c->socket.record->output_buffer);
        for (const shared_string& s : c->socket.record->output_queue)
            out += str(s);
        return out;
    }

    std::vector<int> connections_;

private:
    test_support::seam_override<void (*)(stream_connection&, const shared_string&)> request_{
        sip_neighbours.wrtc_send_request, record_gateway};
    test_support::seam_override<void (*)(stream_connection&, const shared_string&)> response_{
        sip_neighbours.wrtc_send_response, record_gateway};
    test_support::seam_override<settings_reader> reader_{ctrl_read_registry, max_call_duration};
};

} // namespace

// Each kind of accepted connection takes the packet its own way, and with
// the access flag its remote address is admitted for TCP whether or not the
// kind sends anything.
TEST_F(accepted_sip, the_connection_kind_picks_the_sender_and_the_peer_is_admitted)
{
    // A bus-encoded packet: its start line only.
    const shared_string packet = tlv_encode(54, shared_string("OPTIONS sip:b@127.0.0.1 SIP/2.0"));
    const int ws = accepted(connection_websocket, "198.51.100.4", 40000);
    const int stream = accepted(connection_sip, "198.51.100.5", 40001);
    const int web = accepted(connection_http, "198.51.100.6", 40002);
    struct case_ {
        const char* name;
        int id;
        bool stream_only;
        bool admit;
        std::vector<std::string> gateway; // sends through the browser gateway
        bool raw;                         // the packet went out as it is
        const char* admitted;             // the address admitted, empty: none
    };
    const case_ cases[] = {
        {"websocket", ws, false, true, {"ws " + std::to_string(ws)}, false, "198.51.100.4"},
        {"websocket, stream only", ws, true, true, {}, true, "198.51.100.4"},
        {"sip stream", stream, false, true, {}, true, "198.51.100.5"},
        {"sip stream without the access flag", stream, false, false, {}, true, ""},
        {"web connection", web, false, true, {}, false, "198.51.100.6"},
        {"web connection, stream only", web, true, false, {}, true, ""},
        {"gone connection", 99999, false, true, {}, false, ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        gateway.clear();
        access_list_clear();
        for (int id : connections_) {
            http_request* conn = find_connection(id);
            conn->socket.record->output_buffer = shared_string();
            conn->socket.record->output_queue.clear();
        }

        send_sip_on_accepted(c.id, c.stream_only, c.admit, 2, 7, packet, shared_string());

        EXPECT_EQ(gateway, c.gateway);
        const std::string out = find_connection(c.id) ? output_of(c.id) : "";
        EXPECT_EQ(out.rfind("OPTIONS sip:b@127.0.0.1 SIP/2.0", 0) == 0, c.raw) << out;
        const std::string json = str(access_list_json());
        if (*c.admitted) {
            EXPECT_NE(json.find(std::string("\"adr\":\"") + c.admitted + "\""), std::string::npos) << json;
            EXPECT_NE(json.find("\"type\":\"tcp\""), std::string::npos) << json;
        } else {
            EXPECT_EQ(json.find("\"adr\""), std::string::npos) << json;
        }
    }
}

} // namespace accepted_sip_test_cpp
