/*
 * Sends instant messages and administrator notices through the wired bus and checks both the
 * queued fields and what the control half makes of them. Posting puts a message on out_queue,
 * where a test can inspect it; telmond_soap() then delivers it. Notices end in a fake notify_admin
 * that writes them to a shared list, cleared in SetUp.
 */
#include "bus/notice_msgs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/tlv.h"
#include "bus/wire_bus.h"
#include "bus_fakes.h"
#include "db/schema.h"
#include "db/schema_root.h"

namespace notice_msgs_test_cpp {

using namespace pbx;
using namespace bus_test;

namespace {

// ---- the control half, with accounts and registrations ----

std::vector<std::string> notices;

class notice_accounts : public db_test::schema_root {
protected:
    void SetUp() override
    {
        schema_root::SetUp();
        scope_.emplace();
        wire_bus();
        notices.clear();
        // Set after wire_bus, so that nothing wired there can replace the fake. An entry reads
        // "domain setting subject|body|extra".
        net_neighbours.notify_admin = [](int domain, int setting, const shared_string& subject,
                                         const shared_string& body, const shared_string& extra) {
            notices.push_back(std::to_string(domain) + " " + std::to_string(setting) + " " + t(subject) + "|" +
                              t(body) + "|" + t(extra));
        };
    }
    void TearDown() override
    {
        // Handling a message on one half may post to the other, so both are run until both queues
        // are empty, while the wiring still stands.
        while (bus_queue_size(out_queue) > 0 || bus_queue_size(pbxsrv_queue) > 0) {
            telmond_soap();
            pbxsrv_soap();
        }
        scope_.reset();
        schema_root::TearDown();
    }

private:
    // Optional so that the wiring can start after the base SetUp and end before the base TearDown.
    std::optional<wired_scope> scope_;
};

// Message 34 carries every field to the control half, the transport's
// authentication only when there is one; the accounts deliver it.
TEST_F(notice_accounts, instant_messages_carry_their_fields)
{
    for (const bool authenticated : {false, true}) {
        post_instant_message(s("<sip:41@pbx.example>;tag=a"), s("<sip:42@pbx.example>"), s("text/plain"), s("hi"),
                             s("subj"), s("reg-alice"), authenticated);
        const std::vector<decoded> q = queued(out_queue);
        ASSERT_EQ(q.size(), 1u);
        const std::vector<int> tags = authenticated ? std::vector<int>{57, 144, 149, 15, 140, 64, 13}
                                                    : std::vector<int>{57, 144, 149, 15, 140, 64};
        EXPECT_EQ(q[0].tags(), tags);
        // The body is rebuilt from the decoded fields in their queued order, so the reader is
        // tested on what the builder really sent.
        tlv_builder b;
        for (int tag : q[0].tags())
            b.add(tag, s(q[0].get(tag).c_str()));
        const instant_message_fields f = read_instant_message(b.body());
        EXPECT_EQ(t(f.from), "<sip:41@pbx.example>;tag=a");
        EXPECT_EQ(t(f.to), "<sip:42@pbx.example>");
        EXPECT_EQ(t(f.content_type), "text/plain");
        EXPECT_EQ(t(f.body), "hi");
        EXPECT_EQ(t(f.subject), "subj");
        EXPECT_EQ(t(f.registration), "reg-alice");
        EXPECT_EQ(f.authenticated, authenticated);
        // Delivers the message, so that the second round again finds exactly one entry in the
        // queue.
        telmond_soap();
    }
}

TEST_F(notice_accounts, administrator_notices_are_sent_and_counted)
{
    // The counters outlive a single test, so only their growth is compared.
    const uint32_t calls_before = call_timeout_notices, rtp_before = rtp_timeout_notices;
    post_admin_email(3, s("email_call_timeout"), s("Call timeout"), s("body"), s("att"));
    // Setting names match without regard to case: this one still maps to setting 51.
    post_admin_email(0, s("EMAIL_RTP_TIMEOUT"), s("RTP timeout"), s("b"), shared_string());
    // An empty subject or an unknown setting name yields no notice, and the empty subject is not
    // counted either: the RTP counter grows by 1, not 2.
    post_admin_email(0, s("email_rtp_timeout"), shared_string(), s("no subject"), shared_string());
    post_admin_email(0, s("no_such_setting"), s("x"), s("y"), shared_string());
    EXPECT_EQ(queued(out_queue)[0].tags(), (std::vector<int>{149, 43, 140, 15, 12}));
    telmond_soap();
    EXPECT_EQ(notices, (std::vector<std::string>{"3 52 Call timeout|body|att", "0 51 RTP timeout|b|"}));
    EXPECT_EQ(call_timeout_notices - calls_before, 1u);
    EXPECT_EQ(rtp_timeout_notices - rtp_before, 1u);

    // Counted even when no notice goes out (no mailer, or its rate limit).
    net_neighbours.notify_admin = nullptr;
    post_admin_email(0, s("email_call_timeout"), s("Call timeout"), s("body"), shared_string());
    telmond_soap();
    EXPECT_EQ(call_timeout_notices - calls_before, 2u);
}

} // namespace

} // namespace notice_msgs_test_cpp
