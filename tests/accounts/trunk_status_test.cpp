/*
 * Posts trunk status reports and checks what they leave behind in four places: the trunk's row,
 * the trunk log, the administrator's mail and, for an unknown trunk, nothing at all. The fixture
 * wires the handlers, replaces the mail function with one that appends a line to notices, and
 * creates one trunk. A report is posted and then served by telmond_soap before anything is
 * compared. Notices and the stored status outlive a single report, so both have to be reset before
 * a new expectation is set up.
 */
#include "accounts/trunk_status.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "accounts/wire.h"
#include "bus/dispatch.h"
#include "bus/queues.h"
#include "bus/trunk_msgs.h"
#include "core/logging.h"
#include "core/text_of.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/schema_root.h"
#include "net/neighbours.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace trunk_status_test_cpp {

using namespace pbx;

namespace {

std::string t(const shared_string& v) { return text_of(v); }
std::string txt(const shared_string& v) { return text_of(v); }
shared_string s(const std::string& text) { return shared_string(text.data(), int(text.size())); }

// The mail lambda captures nothing and reaches this list by name, so it cannot be a fixture
// member. It outlives each test, which is why SetUp empties it.
std::vector<std::string> notices;

// The trunk row "Carrier" of the system, message 78 served through the
// handler that wire_accounts registered, the administrator's mail noted.
class trunk_status : public db_test::schema_root {
protected:
    void SetUp() override
    {
        schema_root::SetUp();
        wire_accounts();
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
    static std::string column(int32_t id, const char* name) { return t(tables::trunks.get(id, shared_string(name))); }
    void report(const std::string& status, const std::string& detail, const std::string& metrics,
                const std::set<shared_string>& addresses = {})
    {
        post_trunk_status(shared_string(id_), s(status), s(detail), s(metrics), addresses);
        // Posting alone changes no row here: the checks that follow a report rely on this call
        // having run the handler.
        telmond_soap();
    }
    int32_t id_ = 0;

private:
    // Members are constructed before SetUp runs and destroyed after TearDown, so these overrides
    // bracket the handler registration and the replaced mail function.
    test_support::seam_override<bus_handler_table> saved_handlers_{bus_handlers};
    test_support::seam_override<database_neighbours> saved_db_{db_neighbours};
    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
};

} // namespace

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
        // The previous round left "Registered" in the row. Emptying it makes the same report a
        // change again, which the log line and the status mail need.
        tables::trunks.set(id_, shared_string("status"), shared_string(), false, false);
        notices.clear();
        test_support::log_capture log(log_category_trunk, 9);
        report("Registered", "3600 s", "rtt=20ms", {s("192.0.2.1"), s("192.0.2.2")});
        EXPECT_EQ(column(id_, "status"), "Registered");
        EXPECT_EQ(column(id_, "minor"), "3600 s");
        EXPECT_EQ(column(id_, "staadr"), "192.0.2.1 192.0.2.2");
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"2 Trunk status " + change}));
        std::vector<std::string> expected;
        // The expected body goes through wrap_text as well, so the wording is pinned but not the
        // places where it is folded. With "all" the status mail must come before the metrics mail,
        // as the lists are compared in order.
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
    // Empty text is treated differently per field: the status keeps "Registered", while the detail
    // "3600 s" is overwritten with nothing. Because send_email is "all", the silence comes from
    // the report and not from the setting.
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

} // namespace trunk_status_test_cpp
