#include "cti/csta/csta_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cti_fixture.h"
#include "presence/dialog_state.h"

namespace csta_events_test_cpp {

using namespace pbx;
using namespace cti_test;

struct entry_ {
    const char* cid;
    int32_t state;
    const char* dir = "recipient";
    bool rendering = true;
    bool resume = false;
};

dialog_list list_of(std::initializer_list<entry_> entries)
{
    dialog_list list;
    for (const entry_& e : entries) {
        dialog_list_entry d;
        d.cid = text(e.cid);
        d.id = text(e.cid);
        d.dir = text(e.dir);
        d.state = e.state;
        d.remote.identity = text("sip:42@dom.example");
        d.local.identity = text("sip:41@dom.example");
        d.rendering = e.rendering;
        d.resume = e.resume;
        list.entries.push_back(d);
    }
    return list;
}

class csta_events : public cti_fixture {
protected:
    void SetUp() override
    {
        cti_fixture::SetUp();
        c_ = &connect();
        login_domain(*c_);
        monitor_ = monitor(*c_, "41");
        ASSERT_GT(monitor_, 0);
    }

    // The root element names of the events the client received, monitor
    // ids replaced by "ID" in the texts.
    std::vector<std::string> events(int32_t connection = 0)
    {
        std::vector<std::string> names;
        last_.clear();
        for (const received& r : frames_of(read(connection ? connection : c_->id))) {
            EXPECT_EQ(r.invoke, "9999");
            const size_t start = r.xml.find("\r\n<") + 3;
            names.push_back(r.xml.substr(start, r.xml.find(' ', start) - start));
            std::string xml = r.xml;
            const std::string id = element(xml, "monitorCrossRefID");
            xml.replace(xml.find(">" + id + "<"), id.size() + 2, ">ID<");
            last_.push_back(xml);
        }
        return names;
    }
    using names = std::vector<std::string>;

    http_request* c_ = nullptr;
    int32_t monitor_ = 0;
    std::vector<std::string> last_;
};

TEST_F(csta_events, ring_answer_and_hang_up_match_golden_files)
{
    csta_notify_extension(ext41, list_of({{"call-a&1", dialog_early}}));
    EXPECT_EQ(events(), names{"DeliveredEvent"});
    EXPECT_EQ(last_[0], golden("delivered_event.xml"));
    csta_notify_extension(ext41, list_of({{"call-a&1", dialog_confirmed}}));
    EXPECT_EQ(events(), names{"EstablishedEvent"});
    EXPECT_EQ(last_[0], golden("established_event.xml"));
    csta_notify_extension(ext41, list_of({{"call-a&1", dialog_terminated}}));
    EXPECT_EQ(events(), names{"ConnectionClearedEvent"});
    EXPECT_EQ(last_[0], golden("connection_cleared_event.xml"));

    // The same call id starts over once cleared.
    csta_notify_extension(ext41, list_of({{"call-a&1", dialog_confirmed}}));
    EXPECT_EQ(events(), (names{"DeliveredEvent", "EstablishedEvent"}));
}

TEST_F(csta_events, extension_lists_give_each_event_once)
{
    struct step {
        dialog_list list;
        names expected;
    };
    const step steps[] = {
        // An outgoing call: Originated and Delivered, then only Originated.
        {list_of({{"out", dialog_trying, "initiator"}}), {"OriginatedEvent", "DeliveredEvent"}},
        {list_of({{"out", dialog_early, "initiator"}, {"in", dialog_early}}), {"OriginatedEvent", "DeliveredEvent"}},
        // A call first seen confirmed: Delivered directly before Established.
        {list_of({{"conf", dialog_confirmed}}), {"DeliveredEvent", "EstablishedEvent"}},
        // Hold, resume and a later plain confirmed entry.
        {list_of({{"conf", dialog_confirmed, "recipient", false}}), {"HeldEvent"}},
        {list_of({{"conf", dialog_confirmed, "recipient", true, true}}), {"RetrievedEvent"}},
        {list_of({{"conf", dialog_confirmed}}), {}},
        // An empty call id ends the walk.
        {list_of({{"first", dialog_early}, {"", dialog_early}, {"third", dialog_early}}), {"DeliveredEvent"}},
    };
    for (const step& s : steps) {
        csta_notify_extension(ext41, s.list);
        EXPECT_EQ(events(), s.expected) << s.list.entries[0].cid.length();
    }
    EXPECT_FALSE(csta_call_delivered(text("third")));
}

TEST_F(csta_events, ivr_nodes_skip_entries_not_rendering)
{
    const int32_t node_monitor = monitor(*c_, "50");
    ASSERT_GT(node_monitor, 0);
    csta_notify_ivr_node(ivr50, list_of({{"n1", dialog_early, "recipient", false}}));
    EXPECT_EQ(events(), names{});
    csta_notify_ivr_node(ivr50, list_of({{"", dialog_early}, {"n2", dialog_early, "initiator"}}));
    EXPECT_EQ(events(), (names{"DeliveredEvent", "OriginatedEvent", "DeliveredEvent"}));
    // No held events for a node.
    csta_notify_ivr_node(ivr50, list_of({{"n2", dialog_confirmed, "initiator", false}}));
    EXPECT_EQ(events(), names{"EstablishedEvent"});
}

TEST_F(csta_events, two_monitors_get_their_own_ids_and_devices)
{
    http_request& second = connect();
    login_domain(second);
    const int32_t other = monitor(second, "41@dom.example");
    ASSERT_GT(other, 0);
    csta_notify_extension(ext41, list_of({{"two", dialog_early}}));
    for (auto [connection, id] : {std::pair{c_->id, monitor_}, std::pair{second.id, other}}) {
        const std::vector<received> got = frames_of(read(connection));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(element(got[0].xml, "monitorCrossRefID"), std::to_string(id));
        EXPECT_NE(got[0].xml.find("<deviceID>41</deviceID>"), std::string::npos);
    }
}

TEST_F(csta_events, set_growth_is_logged_and_ended_calls_are_dropped)
{
    const int32_t call = add_call("live-call");
    add_leg(call, "live", ext41, "p1");
    csta_notify_extension(ext41, list_of({{"live", dialog_early}}));
    const resultset none;
    for (int i = 1; i < 1024; ++i)
        csta_delivered_event(none, text("a"), text("b"), text("gone-" + std::to_string(i)), text("ringing"));
    EXPECT_EQ(csta_delivered_count(), 1024);
    EXPECT_FALSE(env->log->has("3 1024 DeliveredEvent", log_category_csta));
    csta_delivered_event(none, text("a"), text("b"), text("gone-1024"), text("ringing"));
    EXPECT_TRUE(env->log->has("3 1025 DeliveredEvent", log_category_csta));
    // Calls without legs left; the live call and the newest id stay.
    EXPECT_TRUE(csta_call_delivered(text("live")));
    EXPECT_TRUE(csta_call_delivered(text("gone-1024")));
    EXPECT_FALSE(csta_call_delivered(text("gone-1")));
    EXPECT_EQ(csta_delivered_count(), 2);
    events();
    csta_notify_extension(ext41, list_of({{"live", dialog_early}}));
    EXPECT_EQ(events(), names{});
}

TEST_F(csta_events, wired_dialog_state_reaches_the_monitor)
{
    EXPECT_EQ(dialog_neighbours.csta_notify_extension, &csta_notify_extension);
    EXPECT_EQ(dialog_neighbours.csta_notify_ivr_node, &csta_notify_ivr_node);
    // A ringing leg of 41: the recalculated dialog state becomes an event.
    const int32_t call = add_call("wired-call");
    add_leg(call, "wired@host", ext41, "pw", "ringing");
    calculate_dialog_state(ext41);
    const names got = events();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "DeliveredEvent");
}

} // namespace csta_events_test_cpp
