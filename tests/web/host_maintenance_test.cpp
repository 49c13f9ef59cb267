// The host restart and the two media-engine clean-ups of the system
// administrator's pages. The shutdown program and the process status are
// the Linux layer's test hooks: a script in a temporary folder stands in
// for /sbin/shutdown and notes its words, so the machine is never
// restarted.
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

std::string hm_read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned euid_root() { return 0; }
unsigned euid_user() { return 1000; }

// A stand-in shutdown program that writes its words, one a line, to
// "words" and exits with the code in "exit_code" (0 without the file).
class host_maintenance : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/pbx_reboot_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        program_ = dir_ + "/shutdown";
        status_ = dir_ + "/status";
        std::ofstream(program_) << "#!/bin/sh\n"
                                   "for w in \"$0\" \"$@\"; do printf '%s\\n' \"$w\"; done > '"
                                << dir_ << "/words'\n"
                                   "exit $(cat '" << dir_ << "/exit_code' 2>/dev/null || echo 0)\n";
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
        plat::host_reboot = {program_.c_str(), status_.c_str(), euid_user};
        test_support::drain_server_queue<test_support::bus_message>();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void status(const std::string& text) { std::ofstream(status_) << text; }
    std::string words() const { return hm_read(dir_ + "/words"); }
    void exit_code(int code) { std::ofstream(dir_ + "/exit_code") << code << "\n"; }

    std::string dir_, program_, status_;
    test_support::seam_override<plat::host_reboot_hooks> saved_{plat::host_reboot};
};

} // namespace

// Root may, and so may a process whose effective set holds CAP_SYS_BOOT;
// no other bit, no other set and no readable status counts.
TEST_F(host_maintenance, the_right_to_restart_is_root_or_cap_sys_boot)
{
    struct case_ {
        unsigned (*euid)();
        const char* status; // nullptr: no status file
        bool may;
    } cases[] = {
        {euid_root, nullptr, true},
        {euid_user, nullptr, false},
        {euid_user, "Name:\ttelmond\nCapInh:\t0000000000000000\nCapEff:\t0000000000400000\n", true},
        {euid_user, "CapEff:\t000001ffffffffff\n", true},
        {euid_user, "CapEff:\t000001ffffbfffff\n", false},
        {euid_user, "CapPrm:\t0000000000400000\nCapEff:\t0000000000000000\n", false},
        {euid_user, "CapEff:\tnot hex\n", false},
    };
    for (const case_& c : cases) {
        std::filesystem::remove(status_);
        if (c.status)
            status(c.status);
        plat::host_reboot.effective_uid = c.euid;
        EXPECT_EQ(plat::may_reboot_host(), c.may) << (c.status ? c.status : "no status");
    }
}

// Without the right nothing runs and nothing is logged; with it the
// program gets exactly its four words, and only a failure is logged.
TEST_F(host_maintenance, reboot_host_runs_the_shutdown_program_only_with_the_right)
{
    test_support::log_capture log(log_category_general, 9);
    status("CapEff:\t0000000000000000\n");
    reboot_host();
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/words"));
    EXPECT_TRUE(log.lines().empty()) << log.all();

    status("CapEff:\t0000000000400000\n");
    reboot_host();
    EXPECT_EQ(words(), program_ + "\n-r\n+1\nPBX service is configured to reboot this system in 60 seconds\n");
    EXPECT_TRUE(log.lines().empty()) << log.all();

    exit_code(3);
    reboot_host();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"0 Reboot failed with error code 3"});

    // A program that cannot be started reports the error number.
    log.clear();
    const std::string missing = dir_ + "/no-such-program";
    plat::host_reboot.shutdown_program = missing.c_str();
    reboot_host();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"0 Reboot failed with error code 2"});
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
