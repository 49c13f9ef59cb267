// Feature events for desk phones: the ring count, the single-part NOTIFY of
// one changed feature to every subscription, the four-part body of a new
// subscription (python3's e-mail package splits it, xml.etree reads each
// CSTA document), the DND flag and accounts that get nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "apps/messaging/feature_events.h"
#include "bus/catalogue.h"
#include "bus/notice_msgs.h"
#include "core/json_value.h"
#include "messaging_fixture.h"

namespace feature_events_test_cpp {

using namespace messaging_test;

struct sent_notify {
    std::string call_id, event, content_type, body;
};

class feature_events : public messaging_fixture {
protected:
    void SetUp() override
    {
        messaging_fixture::SetUp();
        drain();
    }
    int32_t subscription(int32_t account, const std::string& call_id)
    {
        return add(pbx::tables::registrations, {{"tuser", num(account)},
                                                {"event", "as-feature-event"},
                                                {"contact", "sip:40@192.0.2.1:5060"},
                                                {"callid", call_id}});
    }
    static std::vector<sent_notify> notifies()
    {
        using namespace pbx::notice_fields;
        std::vector<sent_notify> out;
        for (const auto& m : drain())
            if (m.type == pbx::to_server::send_notify)
                out.push_back({m.get(call_id), m.get(event), m.get(content_type), m.get(body)});
        std::sort(out.begin(), out.end(), [](const sent_notify& a, const sent_notify& b) { return a.call_id < b.call_id; });
        return out;
    }
    static pbx::json_value parse(const sent_notify& n)
    {
        const peer::result r = peer::run(
            "timeout 60 python3 " PBX_SOURCE_DIR "/tests/apps/peers/feature_event_parse.py", n.content_type + "\n" + n.body);
        EXPECT_TRUE(r.ok) << r.out;
        return pbx::json_value(text(r.out));
    }
};

const std::string csta_type = "application/x-as-feature-event+xml";
const std::string csta_ns = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";

TEST_F(feature_events, the_ring_count_follows_the_no_answer_timeout)
{
    struct case_ {
        const char* extension;
        const char* domain;
        const char* ring_count;
    } cases[] = {{"20", "", "4"}, {"28", "", "6"}, {"", "", "0"}, {"", "20", "4"}, {"3", "40", "1"}, {"2", "", "0"}};
    const int32_t a = extension("40");
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + "/" + c.domain);
        field(a, "cfn_timeout", c.extension);
        pbx::tables::domains.set(d_, "cfn_timeout", text(c.domain), false, false);
        const std::string part = s_of(pbx::csta_feature_part(a, 3));
        EXPECT_NE(part.find("<ringCount>" + std::string(c.ring_count) + "</ringCount>\r\n</ForwardingEvent>\r\n"),
                  std::string::npos)
            << part;
    }
}

TEST_F(feature_events, one_changed_feature_goes_as_one_document_to_every_subscription)
{
    const int32_t a = extension("40", {{"cfb", "sip:<busy>@x.org"}});
    subscription(a, "sub-1");
    subscription(a, "sub-2");
    pbx::csta_feature_event(a, false, false, true, false, 0);
    const std::vector<sent_notify> sent = notifies();
    ASSERT_EQ(sent.size(), 2u);
    for (const sent_notify& n : sent) {
        EXPECT_EQ(n.event, "as-feature-event");
        EXPECT_EQ(n.content_type, csta_type);
        EXPECT_EQ(n.body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ForwardingEvent xmlns=\"" + csta_ns +
                              "\">\r\n<device>" + s_of(pbx::account_address(a)) +
                              "</device>\r\n<forwardingType>forwardBusy</forwardingType>\r\n<forwardStatus>true"
                              "</forwardStatus>\r\n<forwardTo>sip:&lt;busy&gt;@x.org</forwardTo>\r\n"
                              "</ForwardingEvent>\r\n");
    }
    // Nothing flagged, or not an extension: nothing is sent.
    pbx::csta_feature_event(a, false, false, false, false, 0);
    const int32_t hunt = account(d_, "hunts", "70");
    subscription(hunt, "sub-3");
    pbx::csta_feature_event(hunt, true, true, true, true, 0);
    EXPECT_TRUE(notifies().empty());
}

TEST_F(feature_events, a_new_subscription_gets_all_four_parts_in_order)
{
    struct case_ {
        const char* dnd;
        const char* reported;
    } cases[] = {{"true", "true"}, {"false", "false"}, {"yes", "false"}, {"", "false"}};
    const int32_t a = extension("40", {{"cfa", ""}, {"cfn", "0301234"}, {"cfn_timeout", "28"}});
    const int32_t only = subscription(a, "sub-1");
    subscription(a, "sub-2");
    for (const case_& c : cases) {
        SCOPED_TRACE(c.dnd);
        field(a, "dnd", c.dnd);
        pbx::csta_feature_event(a, true, true, true, true, only);
        const std::vector<sent_notify> sent = notifies();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].call_id, "sub-1");
        EXPECT_EQ(sent[0].content_type.rfind("multipart/mixed;boundary=\"b-", 0), 0u) << sent[0].content_type;
        EXPECT_EQ(sent[0].body.rfind("This is a multi-part message in MIME format.\r\n\r\n--b-", 0), 0u);
        const pbx::json_value parsed = parse(sent[0]);
        EXPECT_EQ(parsed.get_object("defects").number, 0);
        const std::vector<pbx::json_value>& parts = parsed.get_array("parts").array;
        ASSERT_EQ(parts.size(), 4u);
        const char* roots[] = {"DoNotDisturbEvent", "ForwardingEvent", "ForwardingEvent", "ForwardingEvent"};
        const char* types[] = {"", "forwardImmediate", "forwardBusy", "forwardNoAns"};
        const char* status[] = {"", "false", "false", "true"};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(s_of(parts[i].get_string("type")), csta_type);
            EXPECT_EQ(s_of(parts[i].get_string("root")), roots[i]);
            EXPECT_EQ(s_of(parts[i].get_string("ns")), csta_ns);
            const pbx::json_value& children = parts[i].get_object("children");
            EXPECT_EQ(s_of(children.get_string("device")), s_of(pbx::account_address(a)));
            if (i == 0) {
                EXPECT_EQ(s_of(children.get_string("doNotDisturbOn")), c.reported);
            } else {
                EXPECT_EQ(s_of(children.get_string("forwardingType")), types[i]);
                EXPECT_EQ(s_of(children.get_string("forwardStatus")), status[i]);
            }
        }
        EXPECT_EQ(s_of(parts[3].get_object("children").get_string("forwardTo")), "0301234");
        EXPECT_EQ(s_of(parts[3].get_object("children").get_string("ringCount")), "6");
    }
}

} // namespace feature_events_test_cpp
