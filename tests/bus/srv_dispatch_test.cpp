#include "bus/dispatch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bus/catalogue.h"
#include "bus_fakes.h"
#include "core/logging.h"
#include "core/memory_pool.h"
#include "support/log_capture.h"
#include "support/mutex_trace.h"

#include <optional>

namespace srv_dispatch_test_cpp {

using namespace pbx;
using namespace bus_test;

namespace {

using field_list = std::initializer_list<std::pair<int, std::string>>;

shared_string msg(int type, field_list fields)
{
    tlv_builder b;
    for (const auto& [tag, value] : fields)
        b.add(tag, s(value));
    return b.message(type);
}

class srv_dispatch : public fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        log_.emplace(log_category_sip);
        log_->also(log_category_general);
        log_->also(log_category_trunk);
        ports_in_use = {5, 17};
        call_id_map = {{"a84b4c76e66710@pc33.example.com", 5}, {"5x", 17}, {"gone@example.com", 9}};
        mix_groups = {3};
    }
    void TearDown() override
    {
        log_.reset();
        fixture::TearDown();
    }
    // Every category's lines, as "<level> <text>".
    std::vector<std::string> logged() const { return log_->lines(test_support::log_capture::every_category); }
    bool logged(const std::string& line) const { return log_->has(line, test_support::log_capture::every_category); }

    std::optional<test_support::log_capture> log_;
};

} // namespace

TEST_F(srv_dispatch, lookup_index_resolves_numbers_and_call_ids)
{
    struct case_ {
        const char* reference;
        int expected;
        const char* logged; // candidate in the log line, null for none
    } cases[] = {
        {"17", 17, nullptr},
        {" 5 ", 5, nullptr},
        {"\t5", 5, nullptr},
        {"7", -1, "7"},       // a free port
        {"1024", -1, "1024"}, // beyond the table
        {"-1", -1, "-1"},
        {"", -1, "-1"},
        {"a84b4c76e66710@pc33.example.com", 5, nullptr},
        {"5x", 17, nullptr},                 // not a number: only the Call-ID map
        {"unknown@example.com", -1, "-1"},   // a Call-ID nobody has
        {"gone@example.com", -1, "9"},       // mapped to a port no longer in use
        {"a84b4c76e66710@pc33.example.co", -1, "-1"}, // exact keys only
    };
    for (const case_& c : cases) {
        clear_log();
        global_log.last_text = shared_string();
        EXPECT_EQ(lookup_index(shared_string(c.reference)), c.expected) << c.reference;
        std::vector<std::string> expected_log;
        if (c.logged)
            expected_log.push_back(std::string("7 lookup_index error: Call port index is ") + c.logged);
        EXPECT_EQ(logged(), expected_log) << c.reference;
    }
    // A port that is in use again resolves again.
    ports_in_use.insert(7);
    EXPECT_EQ(lookup_index(shared_string("7")), 7);
}

// Unknown types are consumed silently and the rest of the entry still runs;
// 18 means nothing to the server half.
TEST_F(srv_dispatch, unknown_types_are_skipped)
{
    clear_log();
    bus_handlers.to_server[to_server::reregister_trunk] = [](const shared_string& body) {
        record("reregister " + t(tlv_read_fields(body, 85).v[0]));
    };
    shared_string entry;
    for (int type : {1, 3, 99, 18, 255})
        entry.append(msg(type, {{19, "5"}, {85, "12"}}));
    entry.append(msg(to_server::reregister_trunk, {{85, "12"}}));
    // Family handlers not assigned yet are skipped the same way.
    entry.append(msg(to_server::receive_packet, {{73, "INVITE"}}));
    entry.append(msg(to_server::reregister_trunk, {{85, "14"}}));
    pbxsrv_dispatch(entry);
    EXPECT_EQ(calls, (std::vector<std::string>{"reregister 12", "reregister 14"}));
    EXPECT_TRUE(logged().empty());

    // A family handler, once assigned, gets the body.
    bus_handlers.to_server[to_server::receive_packet] = [](const shared_string& body) { record("receive " + t(body)); };
    pbxsrv_dispatch(msg(to_server::receive_packet, {{73, "OPTIONS"}}));
    EXPECT_EQ(calls.back(), "receive " + t(tlv_encode(73, s("OPTIONS"))));
}

// Every server command asserts the server mutex under its own name.
TEST_F(srv_dispatch, commands_assert_the_server_mutex)
{
    const std::string report = test_support::server_mutex_report([] {
        shared_string entry;
        for (int type : {48, 58})
            entry.append(msg(type, {{19, "5"}}));
        pbxsrv_dispatch(entry);
        lookup_index(s("5"));
    });
    for (const char* line :
         {"Must own: lookup_index 1", "Must own: soap_reset 4", "Must own: soap_setting 0"})
        EXPECT_NE(report.find(line), std::string::npos) << line;
}

} // namespace srv_dispatch_test_cpp
