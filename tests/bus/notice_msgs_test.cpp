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
#include "support/log_capture.h"

namespace notice_msgs_test_cpp {

using namespace pbx;
using namespace bus_test;

namespace {

std::vector<std::string> known_bindings;
bool bound(const shared_string& key)
{
    for (const std::string& k : known_bindings)
        if (k == t(key))
            return true;
    return false;
}

class notice_msgs : public fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        scope_.emplace();
        wire_bus();
        known_bindings = {"reg-a", "reg-b"};
        bus_neighbours.registration_send_request = [](const shared_string& key, const registration_send& r) {
            if (!bound(key))
                return false;
            std::string line = "request " + t(key) + " " + t(r.method) + "|" + t(r.from) + "|" + t(r.to) + "|" +
                               t(r.call_id) + "|" + t(r.content_type) + "|" + t(r.body);
            for (const auto& [name, value] : r.headers)
                line += "|" + t(name) + ": " + t(value);
            record(line);
            return true;
        };
        bus_neighbours.registration_send_notify = [](const shared_string& key, const shared_string& e,
                                                     const shared_string& ct, const shared_string& b) {
            if (!bound(key))
                return false;
            record("notify " + t(key) + " " + t(e) + "|" + t(ct) + "|" + t(b));
            return true;
        };
        bus_neighbours.send_notify_talk = [](int32_t port, const shared_string& e) {
            record("talk " + std::to_string(port) + " " + t(e));
        };
    }
    void TearDown() override
    {
        scope_.reset();
        fixture::TearDown();
    }

private:
    std::optional<wired_scope> scope_;
};

TEST_F(notice_msgs, messages_go_once_to_each_known_binding)
{
    test_support::log_capture log(log_category_general, 9);
    post_send_message({s("reg-a"), s("reg-gone"), s("reg-b")}, s("<sip:41@pbx>"), s("<sip:42@pbx>"), s("m-1@pbx"),
                      s("text/plain"), s("hello"), {{s("Subject"), s("hi")}, {s("X-Priority"), s("1")}});
    const std::vector<decoded> q = queued(pbxsrv_queue);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].tags(), (std::vector<int>{64, 64, 64, 19, 57, 144, 75, 149, 15, 89, 89}));
    EXPECT_EQ(q[0].get(75), "MESSAGE");

    // The same key twice, and a header name twice: one request, the last value.
    tlv_builder twice;
    twice.add(64, s("reg-a"));
    twice.add(64, s("reg-a"));
    twice.add(75, s("MESSAGE"));
    for (const char* value : {"first", "last"}) {
        tlv_builder header;
        header.add(85, s("X-A"));
        header.add(159, s(value));
        twice.add(89, header.body());
    }
    pbxsrv_post(twice.message(to_server::send_message));

    pbxsrv_soap();
    const std::string sent = "MESSAGE|<sip:41@pbx>|<sip:42@pbx>|m-1@pbx|text/plain|hello|Subject: hi|X-Priority: 1";
    EXPECT_EQ(calls, (std::vector<std::string>{"request reg-a " + sent, "request reg-b " + sent,
                                               "request reg-a MESSAGE|||||" "|X-A: last"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"8 Send Message: Did not find call-id reg-gone"}));
}

TEST_F(notice_msgs, notifies_reach_registrations_and_call_dialogs)
{
    test_support::log_capture log(log_category_general, 9);
    ports_in_use = {9};
    post_send_notify(s("reg-b"), s("message-summary"), s("application/simple-message-summary"),
                     s("Messages-Waiting: yes"));
    post_send_notify(s("reg-x"), s("message-summary"), s("t"), s("b"));
    post_send_notify_talk(s("9"), s("talk"));
    post_send_notify_talk(s("10"), s("hold"));
    EXPECT_EQ(queued(pbxsrv_queue)[0].tags(), (std::vector<int>{19, 49, 149, 15}));
    EXPECT_EQ(queued(pbxsrv_queue)[2].tags(), (std::vector<int>{19, 49}));
    pbxsrv_soap();
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "notify reg-b message-summary|application/simple-message-summary|Messages-Waiting: yes",
                         "talk 9 talk"}));
    EXPECT_TRUE(log.has("8 Did not find call-id reg-x")) << log.all();
    EXPECT_TRUE(log.has("8 Notify talk: Did not find call-id 10")) << log.all();
}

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
        net_neighbours.notify_admin = [](int domain, int setting, const shared_string& subject,
                                         const shared_string& body, const shared_string& extra) {
            notices.push_back(std::to_string(domain) + " " + std::to_string(setting) + " " + t(subject) + "|" +
                              t(body) + "|" + t(extra));
        };
    }
    void TearDown() override
    {
        while (bus_queue_size(out_queue) > 0 || bus_queue_size(pbxsrv_queue) > 0) {
            telmond_soap();
            pbxsrv_soap();
        }
        scope_.reset();
        schema_root::TearDown();
    }

private:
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
        telmond_soap();
    }
}

TEST_F(notice_accounts, administrator_notices_are_sent_and_counted)
{
    const uint32_t calls_before = call_timeout_notices, rtp_before = rtp_timeout_notices;
    post_admin_email(3, s("email_call_timeout"), s("Call timeout"), s("body"), s("att"));
    post_admin_email(0, s("EMAIL_RTP_TIMEOUT"), s("RTP timeout"), s("b"), shared_string());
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
