// The CDR writer's deliveries against real receivers on loopback: python's
// http.server (plain and TLS with a test CA) for the JSON and SOAP posts,
// a python TCP listener for the fixed-format line, and python's csv reader
// for the CDR file.
#include "links/cdr/cdr_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cdr_fixture.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "links/neighbours.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "net/client_loop.h"
#include "net/neighbours.h"
#include "net/test_certificates.h"
#include "support/free_ports.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace cdr_delivery_test_cpp {

using namespace pbx;
using namespace links_test;

namespace {

// Returns complete lines only. Text after the last newline is left out, so output that has half
// arrived is not taken for a delivery.
std::vector<std::string> output_lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t eol = text.find('\n'); eol != std::string::npos; eol = text.find('\n', from)) {
        out.push_back(text.substr(from, eol - from));
        from = eol + 1;
    }
    return out;
}

class cdr_delivery_peers : public cdr_fixture {
protected:
    void SetUp() override
    {
        cdr_fixture::SetUp();
        net_test::reset_clients();
        links_neighbours.soap_wrap_envelope = cdr_test_envelope;
    }
    void TearDown() override
    {
        net_test::reset_clients();
        cdr_fixture::TearDown();
    }
    // As a member it is constructed before SetUp and destroyed after TearDown, so it spans both
    // client resets.
    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
};

TEST_F(cdr_delivery_peers, real_peers_python_receive_json_soap_csv_and_the_fixed_line)
{
    const std::string dir = net_test::ip_tls_material();
    ASSERT_FALSE(dir.empty());
    // Must be in place before write_cdr, since the jsons and soaps targets present a certificate
    // from this test CA.
    net_test::trusted_test_ca trust(dir, "Address-Test-CA");
    test_support::log_capture log(log_category_webclient, 9);
    log.also(log_category_soap, 9);
    const int http = net_test::free_port(), https = net_test::free_port(), tcp = net_test::free_port();
    // exec replaces the shell with python, so no shell stays between the test and the receiver.
    peer::process receiver("exec python3 " PBX_SOURCE_DIR "/tests/links/cdr_receiver.py " + std::to_string(http) +
                           " " + std::to_string(https) + " " + std::to_string(tcp) + " " + dir + "/ip.pem " + dir +
                           "/ip.key 60");
    // Waits up to 500 * 10 ms, five seconds, because the receiver's ports must be open before the
    // record is sent.
    for (int i = 0; i < 500 && receiver.output().find("ready\n") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(receiver.output().find("ready\n"), std::string::npos) << receiver.output();

    const int32_t domain = add_domain("pbx.test");
    const int32_t trunk = tables::trunks.create(false);
    tables::trunks.set(trunk, "name", "Carrier", false, false);
    ctrl_write_setting(setting_cdr_format, "$o|$(sip_from)");
    const std::string h = "127.0.0.1:" + std::to_string(http), s = "127.0.0.1:" + std::to_string(https);
    // A blank separates targets. The domain names two and the global setting four more, and a
    // single write_cdr has to serve all six.
    tables::domains.set(domain, "cdr_adr", ss("json:" + h + "/cdr soap://" + h + "/soap"), false, false);
    ctrl_write_setting(setting_soap_cdr_adr, ss("jsons:" + s + "/cdrs soaps:" + s + "/soaps file:cdr.csv cdr:127.0.0.1:" +
                                                std::to_string(tcp)));

    const int32_t call = tables::cobjs.create(false);
    // The display name holds a semicolon and escaped quotes, to test the quoting in the CSV file
    // and the unchanged copy in the fixed line.
    const std::pair<const char*, const char*> call_values[] = {
        {"id", "call-7"}, {"from", "\"B; \\\"x\\\"\" <sip:+4930123@carrier.example>"}, {"to", "<sip:40@pbx.test>"}};
    for (const auto& [column, value] : call_values)
        tables::cobjs.set(call, column, value, false, false);
    tables::cobjs.set(call, "domain", shared_string(domain), false, false);
    const int32_t leg = tables::legs.create(false);
    tables::legs.set(leg, "trunk", shared_string(trunk), false, false);
    // Connected 60 s ago by the real clock (the TLS check needs that one).
    const uint64_t now_s = wall_clock() / 1000;
    // Started 70 seconds ago and connected 60 seconds ago, so the two times differ by ten seconds.
    tables::legs.set(leg, "start", shared_string(int64_t(now_s - 70)), false, false);
    tables::legs.set(leg, "connect", shared_string(int64_t(now_s - 60)), false, false);
    write_cdr(call, leg);

    // Reads the receiver's output afresh on each call. Sorting makes the comparison independent of
    // the order in which the deliveries arrive.
    const auto deliveries = [&] {
        std::vector<std::string> got;
        for (const std::string& l : output_lines(receiver.output()))
            if (l != "ready")
                got.push_back(l);
        std::sort(got.begin(), got.end());
        return got;
    };
    // Five and not six, because the file target never reaches the receiver; it is checked
    // separately below.
    net_test::run_until([&] { return deliveries().size() >= 5; }, 20000);
    // The fixed line is shown as a python bytes literal, which doubles each backslash of the
    // original text.
    EXPECT_EQ(deliveries(), (std::vector<std::string>{
                                "json /cdr application/json call-7 33",
                                "json /cdrs application/json call-7 33",
                                "line b'O|\"B; \\\\\"x\\\\\"\" <sip:+4930123@carrier.example>\\r\\n'",
                                "soap /soap Trunk-CDR text/xml {urn:telmond:cdr}CDR",
                                "soap /soaps Trunk-CDR text/xml {urn:telmond:cdr}CDR",
                            }))
        << receiver.output() << log.all();

    // cdr.csv is a relative name, so the reader has to run in the directory the writer used. The
    // empty newline argument leaves line ends to the csv module.
    const peer::result csv = peer::run(
        "python3 -c \"import csv,sys; rows=list(csv.reader(open('cdr.csv', newline=''), delimiter=',')); "
        "print(len(rows), [len(r) for r in rows], rows[1][0])\"",
        "");
    EXPECT_TRUE(csv.ok) << csv.out;
    // Both rows must split into 19 fields; a badly quoted display name would change the count in
    // the second one.
    EXPECT_EQ(csv.out, "2 [19, 19] pbx.test\n");
}

} // namespace

} // namespace cdr_delivery_test_cpp
