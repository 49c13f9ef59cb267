/*
 * Checks how set_tls_parameters turns configuration texts into a connection's version limits, RC4
 * flag and key log file. The fixture points ctrl_read_registry at fake_settings, which answers
 * from the settings map and notes each index in reads, so a test fills the map before it makes the
 * call. The name table is also tested directly through tls_version_limits_of, and the last test
 * covers the mutex the caller has to hold.
 */
#include "crypto/tls/tls_parameters.h"

#include "core/mutex.h"
#include "core/run_mutexes.h"
#include "core/settings_reader.h"
#include "crypto/tls/neighbours.h"
#include "tls_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace tls_parameters_test_cpp {

using namespace pbx;
using namespace tls_test;

namespace {

std::map<int, std::string> settings;
std::vector<int> reads;

shared_string fake_settings(int index)
{
    // Noted before the lookup, so unset indexes appear in reads too.
    reads.push_back(index);
    auto it = settings.find(index);
    return it == settings.end() ? shared_string() : ss(it->second);
}

class tls_parameters : public ::testing::Test {
protected:
    tls_parameters()
    {
        // Both containers outlive a single test, so leftovers would change the next test's values
        // and read order.
        settings.clear();
        reads.clear();
        ctrl_read_registry = fake_settings;
    }
    ~tls_parameters() override { ctrl_read_registry = default_settings_reader; }
};

} // namespace

TEST_F(tls_parameters, settings_reach_the_connection)
{
    settings = {{31, "/var/log/keys.txt"}, {91, "true"},   {92, "tls12"}, {93, "tls12"},
                {94, "tls11"},             {95, "tls11"},  {96, "tls12"}, {97, "max"}};
    tls_connection conn;
    set_tls_parameters(conn);
    // The exact sequence is compared: a repeated or reordered read fails even if the limits come
    // out right.
    EXPECT_EQ(reads, (std::vector<int>{31, 91, 97, 96, 93, 92, 95, 94}));
    EXPECT_EQ(conn.client_min_version, tls_version_11);
    EXPECT_EQ(conn.client_max_version, tls_version_11);
    EXPECT_EQ(conn.server_min_version, tls_version_12);
    EXPECT_EQ(conn.server_max_version, tls_version_12);
    EXPECT_EQ(conn.dtls_min_version, dtls_version_12);
    EXPECT_EQ(conn.dtls_max_version, dtls_version_12);
    EXPECT_TRUE(conn.rc4_allowed);
    EXPECT_EQ(str(conn.key_log_file), "/var/log/keys.txt");
}

TEST_F(tls_parameters, defaults_and_unset_settings)
{
    // Unset settings read as empty texts: the defaults' meaning.
    tls_connection conn;
    set_tls_parameters(conn);
    EXPECT_EQ(conn.client_min_version, tls_version_10);
    EXPECT_EQ(conn.client_max_version, tls_version_12);
    EXPECT_EQ(conn.server_min_version, tls_version_10);
    EXPECT_EQ(conn.server_max_version, tls_version_12);
    EXPECT_EQ(conn.dtls_min_version, dtls_version_10);
    EXPECT_EQ(conn.dtls_max_version, dtls_version_12);
    EXPECT_FALSE(conn.rc4_allowed);
    EXPECT_TRUE(conn.key_log_file.empty());
}

TEST_F(tls_parameters, version_names_map_exactly)
{
    struct case_ {
        const char* name;
        int tls_min, tls_max, dtls_min, dtls_max;
    };
    // DTLS numbers fall as versions rise, so the full range runs from 65279 down to 65277. "tls13"
    // sets both TLS limits to 772 but leaves DTLS at its full range, while "max" stops at 771.
    // Names match whole and in lower case: "TLS12" and "tls12 " give the full range, like the
    // empty text.
    const case_ cases[] = {
        {"tls10", 769, 769, 65279, 65279}, {"tls11", 770, 770, 65278, 65278}, {"tls12", 771, 771, 65277, 65277},
        {"tls13", 772, 772, 65279, 65277}, {"max", 769, 771, 65279, 65277},   {"", 769, 771, 65279, 65277},
        {"TLS12", 769, 771, 65279, 65277}, {"tls12 ", 769, 771, 65279, 65277}, {"tsl11", 769, 771, 65279, 65277},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        tls_version_limits l = tls_version_limits_of(c.name);
        EXPECT_EQ(l.tls_min, c.tls_min);
        EXPECT_EQ(l.tls_max, c.tls_max);
        EXPECT_EQ(l.dtls_min, c.dtls_min);
        EXPECT_EQ(l.dtls_max, c.dtls_max);
    }
}

TEST_F(tls_parameters, only_true_in_lower_case_allows_rc4)
{
    struct case_ {
        const char* value;
        bool allowed;
    };
    const case_ cases[] = {{"true", true}, {"True", false}, {"TRUE", false}, {"1", false},
                           {"yes", false}, {"true ", false}, {"false", false}, {"", false}};
    for (const case_& c : cases) {
        settings[91] = c.value;
        // A new connection each round, so an earlier true cannot carry over.
        tls_connection conn;
        set_tls_parameters(conn);
        EXPECT_EQ(bool(conn.rc4_allowed), c.allowed) << c.value;
    }
}

// The caller must hold the control half's mutex; a traced mutex reports a
// caller that does not.
TEST_F(tls_parameters, asserts_the_control_mutex)
{
    crypto_test::scratch_dir dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    // mutex.txt is opened by relative name, so the working directory decides which report is seen.
    std::filesystem::current_path(dir.path);
    const bool was_single = single_thread_mode.load();
    single_thread_mode = false;
    mutex& control = ctrl_run_mutex;
    control.trace_level = 1;

    tls_connection conn;
    control.lock("test", 1);
    set_tls_parameters(conn);
    control.unlock("test", 2);
    EXPECT_FALSE(std::filesystem::exists("mutex.txt"));
    set_tls_parameters(conn);
    std::ifstream report("mutex.txt");
    std::string first_line;
    std::getline(report, first_line);
    // The 30 characters end at the first digit after the name; the rest of the line is not
    // compared.
    EXPECT_EQ(first_line.substr(0, 30), "Must own: set_tls_parameters 1");

    // These settings outlive the test. The checks above are EXPECTs, which let a failing test
    // still reach the restoring lines.
    control.trace_level = 0;
    single_thread_mode = was_single;
    std::filesystem::current_path(previous);
}

} // namespace tls_parameters_test_cpp
