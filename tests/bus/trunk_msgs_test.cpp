#include "bus/trunk_msgs.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/settings_copy.h"
#include "bus/wire_bus.h"
#include "bus_fakes.h"
#include "core/callback.h"
#include "core/text_utils.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_root.h"
#include "net/neighbours.h"
#include "support/log_capture.h"

namespace trunk_msgs_test_cpp {

using namespace pbx;
using namespace bus_test;

namespace {

std::string txt(const shared_string& v) { return text_of(v); }

// ---- the control half's status columns ----

std::vector<std::string> notices;

class trunk_status : public db_test::schema_root {
protected:
    void SetUp() override
    {
        schema_root::SetUp();
        scope_.emplace();
        wire_bus();
        notices.clear();
        net_neighbours.notify_admin = [](int domain, int setting, const shared_string& subject,
                                         const shared_string& body, const shared_string&) {
            notices.push_back(std::to_string(domain) + " " + std::to_string(setting) + " " + t(subject) + " | " +
                              t(body));
        };
        table& trunks = tables::trunks;
        id_ = trunks.create(false);
        trunks.set(id_, shared_string("name"), s("Carrier"), false, false);
        trunks.set(id_, shared_string("domain"), s("0"), false, false);
    }
    void TearDown() override
    {
        scope_.reset();
        schema_root::TearDown();
    }
    static std::string column(int32_t id, const char* name) { return t(tables::trunks.get(id, shared_string(name))); }
    void report(const std::string& status, const std::string& detail, const std::string& metrics,
                const std::set<shared_string>& addresses = {})
    {
        post_trunk_status(shared_string(id_), s(status), s(detail), s(metrics), addresses);
        telmond_soap();
    }
    int32_t id_ = 0;

private:
    std::optional<wired_scope> scope_;
};

TEST_F(trunk_status, reports_update_the_row_log_changes_and_mail_as_asked)
{
    const std::string id = std::to_string(id_);
    const std::string change = "Carrier (" + id + ") changed to \"Registered\" (3600 s)";
    struct case_ {
        const char* send_email;
        bool status_mail;
        bool metrics_mail;
    };
    const case_ cases[] = {{"true", true, false}, {"metrics", false, true}, {"all", true, true}, {"", false, false}};
    for (const case_& c : cases) {
        SCOPED_TRACE(c.send_email);
        tables::trunks.set(id_, shared_string("send_email"), s(c.send_email), false, false);
        tables::trunks.set(id_, shared_string("status"), shared_string(), false, false);
        notices.clear();
        test_support::log_capture log(log_category_trunk, 9);
        report("Registered", "3600 s", "rtt=20ms", {s("192.0.2.1"), s("192.0.2.2")});
        EXPECT_EQ(column(id_, "status"), "Registered");
        EXPECT_EQ(column(id_, "minor"), "3600 s");
        EXPECT_EQ(column(id_, "staadr"), "192.0.2.1 192.0.2.2");
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"2 Trunk status " + change}));
        std::vector<std::string> expected;
        if (c.status_mail)
            expected.push_back("0 43 Status change on trunk Carrier | " +
                               txt(wrap_text(s("Trunk " + change + ". This is a notification email. Do not reply."))));
        if (c.metrics_mail)
            expected.push_back("0 43 Registration Metrics for trunk Carrier | rtt=20ms");
        EXPECT_EQ(notices, expected);
    }

    // An empty status while one is stored: detail and addresses only, in
    // one row write, no line and no notice.
    tables::trunks.set(id_, shared_string("send_email"), s("all"), false, false);
    notices.clear();
    test_support::log_capture log(log_category_trunk, 9);
    report("", "", "", {s("192.0.2.9")});
    EXPECT_EQ(column(id_, "status"), "Registered");
    EXPECT_EQ(column(id_, "minor"), "");
    EXPECT_EQ(column(id_, "staadr"), "192.0.2.9");
    EXPECT_EQ(log.all(), "");
    EXPECT_TRUE(notices.empty());

    // A report for a row that does not exist is dropped.
    post_trunk_status(s("9999"), s("Failed"), shared_string(), shared_string(), {});
    telmond_soap();
    EXPECT_FALSE(tables::trunks.exists(9999));
    EXPECT_EQ(log.all(), "");
}

TEST_F(trunk_status, the_status_message_carries_only_what_is_there)
{
    post_trunk_status(s("5"), shared_string(), s("No refresh interval"), shared_string(), {s("a"), s("b")});
    const std::vector<decoded> q = queued(out_queue);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].type, to_control::trunk_status);
    EXPECT_EQ(q[0].tags(), (std::vector<int>{146, 77, 4, 4}));
    telmond_soap();
}

} // namespace

} // namespace trunk_msgs_test_cpp
