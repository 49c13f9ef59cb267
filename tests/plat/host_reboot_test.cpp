// The Linux layer of the host restart: who may restart the host, and the
// shutdown program's words and results. A script in a temporary folder
// stands in for /sbin/shutdown (the layer's test hook) and writes down
// what it was given, so the machine is never restarted.
#include "plat/host_reboot.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "support/seam_override.h"

namespace host_reboot_test_cpp {

using namespace pbx;

namespace {

unsigned euid_root() { return 0; }
unsigned euid_user() { return 1000; }

class host_reboot : public testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/pbx_reboot_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        program_ = dir_ + "/shutdown";
        status_ = dir_ + "/status";
        plat::host_reboot = {program_.c_str(), status_.c_str(), euid_user};
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The stand-in: writes each of its words on a line, then runs the tail.
    void program(const std::string& tail)
    {
        std::ofstream(program_) << "#!/bin/sh\nfor w in \"$@\"; do printf '%s\\n' \"$w\"; done > '" << dir_
                                << "/words'\n"
                                << tail << "\n";
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    }
    std::string words() const
    {
        std::ifstream in(dir_ + "/words");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir_, program_, status_;
    test_support::seam_override<plat::host_reboot_hooks> saved_{plat::host_reboot};
};

} // namespace

// Root may, and so may a process whose effective set holds CAP_SYS_BOOT;
// no other bit, no other set and no readable status counts.
TEST_F(host_reboot, the_right_is_root_or_cap_sys_boot_in_the_effective_set)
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
            std::ofstream(status_) << c.status;
        plat::host_reboot.effective_uid = c.euid;
        EXPECT_EQ(plat::may_reboot_host(), c.may) << (c.status ? c.status : "no status");
    }
}

// The program gets "-r", "+1" and the message as three words (no shell
// splits the message); its exit status, the signal that ended it or the
// error of its start comes back.
TEST_F(host_reboot, the_shutdown_program_gets_its_words_and_its_result_comes_back)
{
    const char* message = "PBX service is configured to reboot this system in 60 seconds; $(touch x) *";
    struct case_ {
        const char* tail;
        int result;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"kill -TERM $$", 128 + SIGTERM},
    };
    for (const case_& c : cases) {
        program(c.tail);
        EXPECT_EQ(plat::request_host_reboot(message), c.result) << c.tail;
        EXPECT_EQ(words(), std::string("-r\n+1\n") + message + "\n") << c.tail;
    }
    EXPECT_FALSE(std::filesystem::exists("x"));
    const std::string missing = dir_ + "/no-such-program";
    plat::host_reboot.shutdown_program = missing.c_str();
    EXPECT_EQ(plat::request_host_reboot(message), ENOENT);
}

} // namespace host_reboot_test_cpp
