// Floods of new INVITEs that never authenticate (python3 on loopback
// addresses of their own, tests/app/peers/invite_flood.py) against the
// running exchange, while a registered phone (baresip) calls another: the
// strangers are counted per address and answered 503 where they are
// refused, never in the window of the registered phones, and a challenged
// INVITE holds no media socket, so the call connects and the exchange's
// open files stay where they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace exchange_flood_test_cpp {

namespace {

// Occurrences of the text in the output.
int count_of(const std::string& output, const std::string& text)
{
    int n = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
        ++n;
    return n;
}

class exchange_flood : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = "/tmp/pbx_exchange_flood_XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name;
        ASSERT_TRUE(exchange_calls::make_tone_wav(dir_ + "/caller.wav", 1000, 2));
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir_);
        if (data_.media_begin != 0)
            net_test::release_udp_range(data_.media_begin, data_.media_end - data_.media_begin + 1);
    }

    // The data directory with the rate limit of new calls; blacklisting is
    // out of reach, so that the flood is met by the admission of calls
    // alone.
    void make_data(const std::string& max_udp_invite, const std::string& blacklist_attempts = "100000")
    {
        data_ = exchange::make_data(dir_, 0, false, {},
                                    {{"max_udp_invite", max_udp_invite}, {"blacklist_attempts", blacklist_attempts}});
        ASSERT_FALSE(data_.root.empty());
    }

    // The flood from the sources (see invite_flood.py) in the background.
    std::unique_ptr<peer::process> flood(const std::string& sources, int rate, int count)
    {
        return std::make_unique<peer::process>("exec python3 " PBX_SOURCE_DIR "/tests/app/peers/invite_flood.py " +
                                               std::to_string(data_.sip_udp) + " " + sources + " " +
                                               std::to_string(rate) + " " + std::to_string(count));
    }

    // 40 dials 41 a second into the flood; true when both see the call
    // established (the n-th call of the pair) and it ended.
    bool call_during(peer::process& flooding, exchange_calls::phone& caller, exchange_calls::phone& callee, int n)
    {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_FALSE(flooding.wait(0)) << "the flood ended before the call: " << flooding.output();
        caller.dial("41");
        bool up = false;
        for (int waited = 0; waited < 15000 && !up; waited += 50) {
            up = count_of(caller.output(), "Call established") >= n && count_of(callee.output(), "Call established") >= n;
            if (!up)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (int waited = 0; waited < 15000 && count_of(caller.output(), " terminated (duration: ") < n; waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(up) << "call " << n << " did not come up\ncaller:\n"
                        << caller.output() << "\ncallee:\n"
                        << callee.output() << "\n---\n"
                        << exchange::read_file(data_.root + "/telmond.log");
        return up;
    }

    exchange_calls::phone_options phone_of(const std::string& number, const std::string& source)
    {
        exchange_calls::phone_options o = exchange_calls::options(number, source);
        o.seconds = 60;
        return o;
    }

    std::string dir_;
    exchange::data data_;
};

} // namespace

// 30 INVITEs a second from one address, then from 240 addresses in turn,
// with a limit of 10 new calls a second: each time the registered phone's
// call connects; the one address is refused with 503 and named in the log.
TEST_F(exchange_flood, a_registered_phone_calls_through_a_flood_from_one_address_and_from_many)
{
    make_data("10");
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    exchange_calls::phone callee(dir_, data_, phone_of("41", ""));
    ASSERT_TRUE(callee.wait_registered()) << callee.output();
    exchange_calls::phone caller(dir_, data_, phone_of("40", dir_ + "/caller.wav"));
    ASSERT_TRUE(caller.wait_registered()) << caller.output();

    {
        const auto one = flood("127.0.0.2", 30, 120);
        EXPECT_TRUE(call_during(*one, caller, callee, 1));
        ASSERT_TRUE(one->wait(15000));
        EXPECT_NE(one->output().find("503 "), std::string::npos) << one->output();
        EXPECT_NE(one->output().find("401 "), std::string::npos) << one->output();
        const std::string log = exchange::read_file(data_.root + "/telmond.log");
        EXPECT_NE(log.find("DoS protection: Not accepting more calls from 127.0.0.2"), std::string::npos) << log;
        EXPECT_EQ(log.find("Temporarily Unavailable"), std::string::npos) << log;
    }
    {
        const auto many = flood("127.0.0.10-249", 30, 120);
        EXPECT_TRUE(call_during(*many, caller, callee, 2));
        ASSERT_TRUE(many->wait(15000));
        EXPECT_NE(many->output().find("401 "), std::string::npos) << many->output();
    }
    EXPECT_EQ(pbx.stop(), 0);
}

// Without a limit of new calls, 200 INVITEs a second with SDP from one
// address: the address holds a few ports that wait for their
// authentication and no media socket, the registered phone's call connects
// and the exchange's open files stay bounded.
TEST_F(exchange_flood, unauthenticated_invites_hold_no_media_sockets_and_leave_the_ports_to_real_calls)
{
    make_data("0");
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    exchange_calls::phone callee(dir_, data_, phone_of("41", ""));
    ASSERT_TRUE(callee.wait_registered()) << callee.output();
    exchange_calls::phone caller(dir_, data_, phone_of("40", dir_ + "/caller.wav"));
    ASSERT_TRUE(caller.wait_registered()) << caller.output();
    const int before = pbx.open_files();
    ASSERT_GT(before, 0);

    const auto flooding = flood("127.0.0.3", 200, 800);
    std::atomic<int> most{before};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            most = std::max(most.load(), pbx.open_files());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    EXPECT_TRUE(call_during(*flooding, caller, callee, 1));
    const bool ended = flooding->wait(20000);
    sampling = false;
    sampler.join();
    ASSERT_TRUE(ended);
    // The call's own media sockets and the phones' connections: far fewer
    // than one socket for each flooding INVITE.
    EXPECT_LT(most - before, 40) << "open files rose from " << before << " to " << most.load();
    EXPECT_NE(flooding->output().find("503 "), std::string::npos) << flooding->output();
    const std::string log = exchange::read_file(data_.root + "/telmond.log");
    EXPECT_NE(log.find("Calls waiting for authentication: Not accepting more calls from 127.0.0.3"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("No call ports"), std::string::npos) << log;
    EXPECT_EQ(pbx.stop(), 0);
}

// The provider calls from its own address but not from the port the trunk
// sends to: eight calls to numbers nobody has, where five requests of a
// stranger reach the blacklist. Each is answered; the address stays open.
TEST_F(exchange_flood, calls_from_another_port_of_the_trunks_address_never_block_it)
{
    make_data("10", "10");
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    peer::process calls("exec python3 " PBX_SOURCE_DIR "/tests/app/peers/invite_flood.py " +
                        std::to_string(data_.sip_udp) + " 127.0.0.1 4 8");
    ASSERT_TRUE(calls.wait(20000));
    EXPECT_EQ(calls.output(), "404 8\n") << calls.output() << "\n---\n"
                                          << exchange::read_file(data_.root + "/telmond.log");
    EXPECT_EQ(pbx.stop(), 0);
}

} // namespace exchange_flood_test_cpp
