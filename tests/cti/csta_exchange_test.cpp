// The CSTA server of the running exchange against a python3 CSTA client on
// loopback, over the HTTP port (plain TCP) and the HTTPS port (TLS).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <chrono>
#include <thread>

#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace csta_exchange_test_cpp {

class csta_exchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = "/tmp/csta_exchange_XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name;
        data_ = exchange::make_data(dir_, 0, false, {{"csta_username", "cti"}, {"csta_password", password_}});
        ASSERT_FALSE(data_.root.empty());
    }
    void TearDown() override
    {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    std::string dir_;
    const std::string password_ = exchange::random_password();
    exchange::data data_;
};

TEST_F(csta_exchange, python_client_over_tcp_and_tls)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string client = std::string(PBX_SOURCE_DIR) + "/tests/cti/csta_peer.py";
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        const int port = tls ? data_.https : data_.http;
        const peer::result r = peer::run("timeout 60 python3 '" + client + "' " + std::to_string(port) +
                                             (tls ? " tls" : " plain") + " cti " + password_ + " localhost 2>&1",
                                         "");
        EXPECT_TRUE(r.ok) << r.out;
        for (const char* root : {"StartApplicationSessionPosResponse", "GetSwitchingFunctionCapsResponse",
                                  "GetCSTAFeaturesResponse", "MonitorStartResponse",
                                  "StopApplicationSessionPosResponse"})
            EXPECT_NE(r.out.find(root), std::string::npos) << root << "\n" << r.out;
    }
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// Two baresip phones call each other while a python3 CSTA client logged in
// as the domain monitors both, holds the call once it is established, and
// sets do not disturb and forwarding on a third extension; every payload
// passes xmllint.
TEST_F(csta_exchange, python_client_watches_a_call_of_baresip_phones)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    ASSERT_TRUE(exchange_calls::make_tone_wav(dir_ + "/tone.wav", 500, 5));
    exchange_calls::phone_options callee_options = exchange_calls::options("41", dir_ + "/tone.wav");
    exchange_calls::phone_options caller_options = exchange_calls::options("40", dir_ + "/tone.wav");
    callee_options.seconds = caller_options.seconds = 90;
    exchange_calls::phone callee(dir_, data_, callee_options);
    exchange_calls::phone caller(dir_, data_, caller_options);
    ASSERT_TRUE(callee.wait_registered() && caller.wait_registered()) << caller.output() << callee.output();

    const std::string client = std::string(PBX_SOURCE_DIR) + "/tests/cti/csta_call_peer.py";
    peer::process csta("timeout 90 python3 '" + client + "' " + std::to_string(data_.http) + " cti " + password_ +
                       " localhost 40 41 42");
    bool ready = false;
    for (int waited = 0; waited < 30000 && !ready; waited += 50) {
        ready = csta.output().find("ready\n") != std::string::npos;
        if (!ready && csta.wait(50))
            break;
    }
    ASSERT_TRUE(ready) << csta.output();
    caller.dial("41");
    EXPECT_TRUE(caller.wait_call_ended(30000)) << caller.output();
    EXPECT_TRUE(csta.wait(60000)) << csta.output();
    EXPECT_TRUE(csta.exited_cleanly()) << csta.output();
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

} // namespace csta_exchange_test_cpp
