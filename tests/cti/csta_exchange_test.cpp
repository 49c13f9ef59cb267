// The CSTA server of the running exchange against a python3 CSTA client on
// loopback, over the HTTP port (plain TCP) and the HTTPS port (TLS).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

} // namespace csta_exchange_test_cpp
