#include "bus/dispatch.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "bus/catalogue.h"
#include "bus_fakes.h"
#include "db/schema.h"

namespace ctrl_dispatch_test_cpp {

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

class ctrl_dispatch : public fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        table& legs = tables::legs;
        legs.clear();
        for (const char* column : {"ref", "id", "cid"})
            legs.add_column(shared_string(column), true, false);
        leg(s("17"), s("4"), s("a84b4c76e66710@pc33.example.com"));
        leg(s("18"), s("0"), s("b@pbx"));
        leg(shared_string(), s("6"), s("c1d2e3f4@pbx"));
    }
    void TearDown() override
    {
        tables::legs.clear();
        fixture::TearDown();
    }
    static void leg(const shared_string& id, const shared_string& ref, const shared_string& cid)
    {
        table& legs = tables::legs;
        const int32_t row = legs.create(false);
        legs.set(row, shared_string("id"), id, false, false);
        legs.set(row, shared_string("ref"), ref, false, false);
        legs.set(row, shared_string("cid"), cid, false, false);
    }
    static std::vector<std::string> leg_ids()
    {
        std::vector<std::string> out;
        for (int32_t row = tables::legs.first(); row != 0; row = tables::legs.next(row))
            out.push_back(t(tables::legs.get(row, shared_string("id"))));
        return out;
    }
};

} // namespace

// The small control handlers pass the fields to the call objects, routing
// and messaging; absent fields arrive empty.
TEST_F(ctrl_dispatch, inline_handlers)
{
    namespace tc = to_control;
    struct case_ {
        const char* what;
        shared_string message;
        std::vector<std::string> calls;
    } cases[] = {
        {"15", msg(tc::dtmf, {{19, "17"}, {46, "5"}}), {"handle_dtmf 17 5"}},
        {"17", msg(tc::play_end, {{53, "audio_en/ring.wav audio_en/busy.wav"}, {19, "17"}}),
         {"handle_eof 17 audio_en/ring.wav audio_en/busy.wav"}},
        {"18", msg(tc::hangup, {{19, "17"}, {107, "bye"}, {117, "VQSessionReport: CallTerm"}}),
         {"handle_hangup 17 bye VQSessionReport: CallTerm"}},
        {"18 without report", msg(tc::hangup, {{19, "17"}, {107, "cancel"}}), {"handle_hangup 17 cancel "}},
        {"19", msg(tc::hold, {{19, "17"}, {135, "sendonly"}}), {"handle_hold 17 sendonly"}},
        {"30", msg(tc::file_written, {{73, "cdr:42"}, {53, "recordings/42.wav"}}),
         {"recording_received cdr:42 recordings/42.wav"}},
        {"35", msg(tc::message_answered, {{19, "3f2a@pbx"}}), {"instant_message_answered 3f2a@pbx"}},
        {"41", msg(tc::registration_gone, {{19, "reg-1@10.0.0.9"}}), {"remove_registration_by_callid reg-1@10.0.0.9"}},
        {"49", msg(tc::set_codec, {{27, "pcma/8000"}, {19, "17"}, {27, "g722/8000"}}),
         {"handle_set_codec 17 g722/8000"}},
        {"14", msg(tc::client_matter_code, {{19, "17"}, {25, "1234"}}), {"set_client_matter_code 4 1234"}},
        {"14 leg without call", msg(tc::client_matter_code, {{19, "18"}, {25, "1234"}}), {}},
        {"14 unknown leg", msg(tc::client_matter_code, {{19, "99"}, {25, "1234"}}), {}},
        {"14 no port", msg(tc::client_matter_code, {{25, "1234"}}), {}},
        {"80", msg(tc::pnp_request, {{69, "[2001:db8::1]"}, {4, "0004f2a1b2c3"}, {160, "acme"}, {79, "D7"}}),
         {"pnp_detect_sip [2001:db8::1]|0004f2a1b2c3|acme|D7|"}},
    };
    for (const case_& c : cases) {
        calls.clear();
        pbx::ctrl_dispatch(c.message);
        EXPECT_EQ(calls, c.calls) << c.what;
    }
}

// Message 81 gives the leg with that Call-ID its call port number.
TEST_F(ctrl_dispatch, allocated_port_reaches_the_leg)
{
    pbx::ctrl_dispatch(msg(to_control::dialog_allocated, {{87, "c1d2e3f4@pbx"}, {86, "23"}}));
    EXPECT_EQ(leg_ids(), (std::vector<std::string>{"17", "18", "23"}));
    for (const char* cid : {"nobody@pbx", ""}) {
        pbx::ctrl_dispatch(msg(to_control::dialog_allocated, {{87, cid}, {86, "24"}}));
        EXPECT_EQ(leg_ids(), (std::vector<std::string>{"17", "18", "23"})) << cid;
    }
}

// Messages 31 and 32 each get a fresh call request, released afterwards.
TEST_F(ctrl_dispatch, new_calls_get_a_fresh_request_each)
{
    const shared_string first = msg(to_control::authenticate, {{57, "<sip:100@pbx>"}});
    const shared_string second = msg(to_control::incoming_call, {{57, "<sip:200@pbx>"}});
    pbx::ctrl_dispatch(shared_string::concat(first, second));
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "parse 1 " + t(tlv_encode(57, s("<sip:100@pbx>"))));
    EXPECT_EQ(calls[1], "authenticate_call 1");
    EXPECT_EQ(calls[2], "parse 2 " + t(tlv_encode(57, s("<sip:200@pbx>"))));
    EXPECT_EQ(calls[3], "incoming_call 2");
    EXPECT_EQ(requests_alive, 0);

    // Without call objects both are dropped.
    calls.clear();
    bus_neighbours.new_call_request = [] { return static_cast<call_request*>(nullptr); };
    pbx::ctrl_dispatch(shared_string::concat(first, second));
    EXPECT_TRUE(calls.empty());
}

// Unknown types are consumed and the rest of the entry is handled in order;
// 18 from the server half is a hangup.
TEST_F(ctrl_dispatch, unknown_types_are_skipped)
{
    shared_string entry;
    entry.append(msg(to_control::dtmf, {{19, "17"}, {46, "1"}}));
    entry.append(msg(2, {{19, "17"}, {46, "x"}}));
    entry.append(msg(99, {{19, "17"}}));
    entry.append(msg(to_control::packet_send, {{73, "unassigned family handler"}}));
    entry.append(msg(to_control::dtmf, {{19, "17"}, {46, "2"}}));
    entry.append(msg(18, {{19, "17"}, {107, "bye"}}));
    pbx::ctrl_dispatch(entry);
    EXPECT_EQ(calls, (std::vector<std::string>{"handle_dtmf 17 1", "handle_dtmf 17 2", "handle_hangup 17 bye "}));

    bus_handlers.to_control[to_control::packet_send] = [](const shared_string& body) { record("send " + t(body)); };
    pbx::ctrl_dispatch(msg(to_control::packet_send, {{66, "udp:0"}}));
    EXPECT_EQ(calls.back(), "send " + t(tlv_encode(66, s("udp:0"))));
}

} // namespace ctrl_dispatch_test_cpp
