#include "presence/registration_history.h"

#include "core/exact_blocks.h"

#include <gtest/gtest.h>

#include "accounts/account_settings.h"
#include "core/logging.h"
#include "core/memory_pool.h"
#include "net/neighbours.h"
#include "control_fixture.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace registration_history_test_cpp {

using namespace pbx;
using namespace presence_test;

namespace {

using registration_status = control_fixture;

TEST_F(registration_status, texts_are_logged_or_mailed_as_the_extension_asks)
{
    test_support::log_capture log(log_category_register, 9);
    test_support::seam_override<network_neighbours> saved(net_neighbours);
    net_neighbours.notify_admin = [](int domain, int setting, const shared_string& subject, const shared_string& body,
                                     const shared_string&) {
        record("admin " + std::to_string(domain) + " " + std::to_string(setting) + " " + str(subject) + " | " +
               str(body));
    };
    struct case_ {
        const char* how;
        std::string logged;
        std::vector<std::string> sent;
    };
    const std::vector<case_> cases = {
        {"3", "3 phone moved", {}},
        {"7", "7 phone moved", {}},
        {"email_admin", "", {"admin " + id(domain_) + " 45 Registration status changed for 12@example.com | phone moved"}},
        {"email_user", "", {"status_email " + id(a12_)}},
        {"email_both",
         "",
         {"admin " + id(domain_) + " 45 Registration status changed for 12@example.com | phone moved",
          "status_email " + id(a12_)}},
        {"", "", {}},
    };
    for (const case_& c : cases) {
        set_account_setting(a12_, "log_register", c.how);
        log.clear();
        calls.clear();
        registration_status_mail(a12_, "phone moved");
        EXPECT_EQ(log.lines(), c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged})
            << c.how;
        EXPECT_EQ(calls, c.sent) << c.how;
    }
    // Other accounts are not reported.
    const int32_t hunt = add_account(domain_, "hunts", "hg");
    calls.clear();
    registration_status_mail(hunt, "phone moved");
    EXPECT_TRUE(calls.empty());
}

TEST_F(registration_status, the_history_keeps_sixty_one_changes)
{
    for (int i = 0; i < 62; ++i)
        registration_history_add(a12_, uint64_t(i) * 1000, i % 2 == 0, "ua", "udp:1.2.3.4:5060", "<sip:12@1.2.3.4>",
                                 i % 2);
    ASSERT_EQ(registration_history[a12_].size(), 61u);
    EXPECT_EQ(registration_history[a12_].front().time, 1000u);
    EXPECT_EQ(registration_history[a12_].back().time, 61000u);
}

TEST_F(registration_status, an_entry_keeps_its_texts_and_not_the_message_they_came_from)
{
    // The texts come as views into a request's message, a large pinned
    // buffer; each entry keeps a copy of its own in one block.
    registration_history.clear();
    const uint64_t before = pool_classes[4].blocks_created.load() - memory_pool::free_blocks(4);
    // Entries (with their list nodes) take 108-byte blocks: none of the
    // 236-byte class.
    const uint64_t entries_before = pool_classes[2].blocks_created.load() - memory_pool::free_blocks(2);
    const size_t exact_before = exact_bytes_in_use();
    for (int i = 0; i < 40; ++i) {
        shared_string message(("phone/1.0|udp:192.0.2.7:5060|<sip:12-" + std::to_string(i) + "@192.0.2.7>|" +
                               std::string(700, 'x'))
                                  .c_str());
        message.pin();
        registration_history_add(a12_, uint64_t(i) * 1000, true, message.field(0, '|'), message.field(1, '|'),
                                 message.field(2, '|'), i);
    }
    // No 1 KB block per entry stays behind.
    EXPECT_LT(pool_classes[4].blocks_created.load() - memory_pool::free_blocks(4), before + 5);
    EXPECT_LT(pool_classes[2].blocks_created.load() - memory_pool::free_blocks(2), entries_before + 5);
    static_assert(sizeof(registration_history_entry) <= 24);
    // An entry, its link and its 47 or 48 bytes of text behind a byte of
    // length each in one piece of 80 bytes, where offsets took 96, a list
    // node and a piece of text 64 and 48, and pool blocks 144 and 80.
    EXPECT_EQ(exact_bytes_in_use() - exact_before, 40u * 80);
    const registration_history_entry& last = registration_history[a12_].back();
    EXPECT_EQ(str(last.user_agent()), "phone/1.0");
    EXPECT_EQ(str(last.adr()), "udp:192.0.2.7:5060");
    EXPECT_EQ(str(last.contact()), "<sip:12-39@192.0.2.7>");
    EXPECT_EQ(last.registrations, 39);

    // Texts of every length come back whole, empty ones and those whose
    // length takes more than one byte among them.
    for (const size_t n : {size_t(0), size_t(127), size_t(128), size_t(300), size_t(70000)}) {
        const std::string ua(n, 'u'), adr(n / 2, 'a'), contact(n + 1, 'c');
        registration_history_add(a12_, 5, false, ss(ua), ss(adr), ss(contact), 0);
        const registration_history_entry& e = registration_history[a12_].back();
        EXPECT_EQ(str(e.user_agent()), ua) << n;
        EXPECT_EQ(str(e.adr()), adr) << n;
        EXPECT_EQ(str(e.contact()), contact) << n;
    }
    registration_history.clear();
    EXPECT_EQ(exact_bytes_in_use(), exact_before) << "each entry gave back the piece it took";
}

TEST_F(registration_status, statistics_count_the_registered_time)
{
    const uint64_t now = 1'700'000'000'000;
    auto at = [&](int64_t seconds_ago, int32_t live) {
        registration_history_add(a12_, now - uint64_t(seconds_ago) * 1000, live > 0, "ua", "udp:1.2.3.4:5060",
                                 "<sip:12@1.2.3.4>", live);
    };
    shared_string out;
    registration_statistics_json(out, a12_, 0, 0, "summary", now);
    EXPECT_EQ(str(out), "{\"registered\":true,\"total\":0,\"percent\":0}") << "no duration: no division";

    at(3600, 1);
    registration_statistics_json(out, a12_, 3600, 0, "summary", now);
    EXPECT_EQ(str(out), "{\"registered\":true,\"total\":3600,\"percent\":100}");

    // Lost for ten seconds: a gap of 30 hides it, none shows it.
    at(1000, 0);
    at(990, 1);
    registration_statistics_json(out, a12_, 3600, 30, "summary", now);
    EXPECT_EQ(str(out), "{\"registered\":true,\"total\":3600,\"percent\":100}");
    registration_statistics_json(out, a12_, 3600, 0, "summary", now);
    EXPECT_EQ(str(out), "{\"registered\":false,\"total\":3590,\"percent\":99}");
    registration_statistics_json(out, a12_, 0, 0, "summary", now);
    EXPECT_EQ(str(out), "{\"registered\":false,\"total\":3590,\"percent\":99}");

    // The list of the last 1000 seconds.
    registration_statistics_json(out, a12_, 1000, 0, "list", now);
    EXPECT_EQ(str(out), "[{\"time\":1699999000,\"registered\":false,\"ua\":\"ua\",\"adr\":\"udp:1.2.3.4:5060\","
                        "\"contact\":\"<sip:12@1.2.3.4>\",\"registrations\":0},"
                        "{\"time\":1699999010,\"registered\":true,\"ua\":\"ua\",\"adr\":\"udp:1.2.3.4:5060\","
                        "\"contact\":\"<sip:12@1.2.3.4>\",\"registrations\":1}]");
}

} // namespace

} // namespace registration_history_test_cpp
