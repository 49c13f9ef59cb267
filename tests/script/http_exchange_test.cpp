// The running program: a script of the system-wide "manifest.json" sends
// system.http requests to python3's http.server on loopback, the second
// from the callback of the first.
#include <gtest/gtest.h>

#include <string>

#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace http_exchange_test_cpp {

using namespace pbx;

namespace {

class http_exchange : public exchange::data_test {
protected:
    http_exchange() : data_test("pbx_script_http") {}
};

} // namespace

TEST_F(http_exchange, a_manifest_script_posts_and_its_callback_sends_the_status_on)
{
    peer::background server("exec python3 " PBX_SOURCE_DIR "/tests/script/http_script_peer.py");
    const std::string first = server.line();
    ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
    const std::string base = "http://127.0.0.1:" + first.substr(5);
    // The first request goes out while the program is still starting: on
    // busy cores the rest of its start-up can outlast the default time-outs
    // (10 s), so both requests wait up to a minute.
    const std::string waits = "connectTimeout: 60000, readTimeout: 60000";
    const std::string script =
        "system.http({url: '" + base + "/first', method: 'post', body: JSON.stringify({n: 1}), " + waits +
        ", header: [{name: 'Content-Type', value: 'application/json'}, {name: 'X-Step', value: 'one'}],"
        " callback: function(code, body) {"
        "   system.http({url: '" + base + "/second?status=' + code, method: 'put', body: body, " + waits + "}); }});";
    ASSERT_TRUE(exchange::add_system_pages(data_.root, {{"manifest.json", "{\"jhttp.js\": true}"},
                                                        {"jhttp.js", script}}));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    // The peer's lines block until the requests come (it ends after 120 s idle).
    const std::string one = server.line();
    const std::string two = server.line();
    EXPECT_NE(one.find("\"method\": \"POST\""), std::string::npos) << one;
    EXPECT_NE(one.find("\"path\": \"/first\""), std::string::npos) << one;
    EXPECT_NE(one.find("[\"Content-Type\", \"application/json\"]"), std::string::npos) << one;
    EXPECT_NE(one.find("[\"X-Step\", \"one\"]"), std::string::npos) << one;
    EXPECT_NE(one.find("\"body\": \"{\\\"n\\\":1}\""), std::string::npos) << one;
    EXPECT_NE(two.find("\"method\": \"PUT\""), std::string::npos) << two;
    EXPECT_NE(two.find("\"path\": \"/second?status=201\""), std::string::npos) << two;
    EXPECT_NE(two.find("\"body\": \"got {\\\"n\\\":1}\""), std::string::npos) << two;
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
    peer::run("python3 -c \"import urllib.request; urllib.request.urlopen('" + base + "/quit').read()\"", "");
}

} // namespace http_exchange_test_cpp
