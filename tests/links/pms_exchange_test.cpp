// The running exchange's hotel link: telmond on a data directory whose
// domain has its PMS address at a python PMS on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/domains.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace pms_exchange_test_cpp {

using namespace pbx;

namespace {

std::string hex_of(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

int occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Waits (at most seconds) until the PMS's output holds what.
bool wait_for(peer::process& pms, const std::string& what, int count, int seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (occurrences(pms.output(), what) >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The PMS takes the link start, checks a guest into room 40, closes the
// connection and waits for the link to come back with a new link start.
TEST(pms_exchange, the_running_exchange_keeps_its_hotel_link)
{
    std::string dir = "/tmp/pbx_pms_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string check_in = "\x02" "GI|RN40|GNName|GFGuest|\x03";
    peer::process pms("exec python3 " PBX_SOURCE_DIR "/tests/links/pms_peer.py 127.0.0.1 gcpabx expect=1 send=" +
                      hex_of(check_in) + " close expect=2");
    ASSERT_TRUE(wait_for(pms, "port ", 1, 10)) << pms.output();
    const std::string started = pms.output();
    const std::string port = started.substr(5, started.find('\n') - 5);
    const exchange::data d =
        exchange::make_data(dir, 0, false, {{"uhll_adr", "127.0.0.1:" + port}, {"uhll_type", "gcpabx"}});
    ASSERT_FALSE(d.root.empty());
    {
        exchange::running pbx(d);
        ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
        EXPECT_TRUE(wait_for(pms, "record LS|DA", 1, 30)) << pms.output();

        // The check-in reaches the extension's stored row.
        bool checked_in = false;
        for (int i = 0; i < 100 && !checked_in; ++i) {
            checked_in = exchange::change_data(d.root, [] {
                const int32_t account = find_account(find_domain(shared_string("localhost")), shared_string("40"));
                return get_account_setting(account, shared_string("checked_in")) == "true" ? 0 : 1;
            });
            if (!checked_in)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(checked_in);

        // Closed by the PMS, the link is back within a minute and starts anew.
        EXPECT_TRUE(wait_for(pms, "accepted", 2, 90)) << pms.output();
        EXPECT_TRUE(wait_for(pms, "record LS|DA", 2, 10)) << pms.output();
        EXPECT_TRUE(pms.wait(10000));
        EXPECT_TRUE(pms.exited_cleanly()) << pms.output();
        EXPECT_EQ(pbx.stop(), 0);
    }
    std::filesystem::remove_all(dir);
}

} // namespace

} // namespace pms_exchange_test_cpp
