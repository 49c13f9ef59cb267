// The host restart and the two media-engine clean-ups of the system
// administrator's pages. The Linux layer's test hooks stand in for the
// process's rights and for /sbin/shutdown (/bin/true and /bin/false here),
// so the machine is never restarted.
#include "web/forms/host_maintenance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bus/catalogue.h"
#include "core/logging.h"
#include "plat/host_reboot.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "support/server_queue.h"

namespace host_maintenance_test_cpp {

using namespace pbx;

namespace {

unsigned euid_user() { return 1000; }

class host_maintenance : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/pbx_host_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        status_ = dir_ + "/status";
        plat::host_reboot = {"/bin/true", status_.c_str(), euid_user};
        test_support::drain_server_queue<test_support::bus_message>();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void capabilities(const char* mask) { std::ofstream(status_) << "CapEff:\t" << mask << "\n"; }

    std::string dir_, status_;
    test_support::seam_override<plat::host_reboot_hooks> saved_{plat::host_reboot};
};

} // namespace

// Without the right nothing runs and nothing is logged (a program that
// fails would be logged); with it only a failure is logged, with the
// program's status or the error of its start.
TEST_F(host_maintenance, reboot_host_logs_only_a_refused_restart)
{
    test_support::log_capture log(log_category_general, 9);
    capabilities("0000000000000000");
    plat::host_reboot.shutdown_program = "/bin/false";
    reboot_host();
    EXPECT_TRUE(log.lines().empty()) << log.all();

    capabilities("0000000000400000");
    plat::host_reboot.shutdown_program = "/bin/true";
    reboot_host();
    EXPECT_TRUE(log.lines().empty()) << log.all();

    plat::host_reboot.shutdown_program = "/bin/false";
    reboot_host();
    const std::string missing = dir_ + "/no-such-program";
    plat::host_reboot.shutdown_program = missing.c_str();
    reboot_host();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"0 Reboot failed with error code 1",
                                                     "0 Reboot failed with error code 2"}));
}

// Port 17 goes to the server half as message 11 with the one field 66
// "17"; a negative port is only logged. An empty cache entry is only
// logged; a named one is message 12.
TEST_F(host_maintenance, call_port_and_cache_entry_reach_the_server_half)
{
    using test_support::bus_message;
    test_support::log_capture log(log_category_general, 0);
    clear_call_port_from_web(17);
    std::vector<bus_message> posted = test_support::drain_server_queue<bus_message>();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].type, to_server::delete_callport);
    EXPECT_EQ(posted[0].fields, (std::vector<std::pair<int, std::string>>{{66, "17"}}));

    clear_call_port_from_web(-1);
    clear_wav_cache_entry(shared_string());
    EXPECT_TRUE(test_support::drain_server_queue<bus_message>().empty());

    clear_wav_cache_entry(shared_string("audio_moh/jazz.wav"));
    posted = test_support::drain_server_queue<bus_message>();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].type, to_server::delete_file);
    ASSERT_FALSE(posted[0].fields.empty());
    EXPECT_EQ(posted[0].fields.front().second, "audio_moh/jazz.wav");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"0 Web interface triggered clearing of call port 17",
                                                     "0 Web interface triggered clearing of call port -1",
                                                     "0 Clearing  from the wav cache",
                                                     "0 Clearing audio_moh/jazz.wav from the wav cache"}));
}

} // namespace host_maintenance_test_cpp
