#include "bus/dispatch.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "bus/catalogue.h"
#include "bus_fakes.h"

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

using ctrl_dispatch = fixture;

} // namespace

// The small control handlers the bus holds pass the fields to their hooks;
// absent fields arrive empty.
TEST_F(ctrl_dispatch, inline_handlers)
{
    namespace tc = to_control;
    struct case_ {
        const char* what;
        shared_string message;
        std::vector<std::string> calls;
    } cases[] = {
        {"30", msg(tc::file_written, {{73, "cdr:42"}, {53, "recordings/42.wav"}}),
         {"recording_received cdr:42 recordings/42.wav"}},
        {"35", msg(tc::message_answered, {{19, "3f2a@pbx"}}), {"instant_message_answered 3f2a@pbx"}},
        {"80", msg(tc::pnp_request, {{69, "[2001:db8::1]"}, {4, "0004f2a1b2c3"}, {160, "acme"}, {79, "D7"}}),
         {"pnp_detect_sip [2001:db8::1]|0004f2a1b2c3|acme|D7|"}},
    };
    for (const case_& c : cases) {
        calls.clear();
        pbx::ctrl_dispatch(c.message);
        EXPECT_EQ(calls, c.calls) << c.what;
    }
}

// The fields of a body, tag by tag, as one line.
std::string fields_of(const char* name, const shared_string& body, std::initializer_list<int> tags)
{
    std::string line = name;
    for (int wanted : tags) {
        shared_string value;
        tlv_each(body, [&](int tag, const shared_string& v) {
            if (tag == wanted)
                value = v;
        });
        line += " " + t(value);
    }
    return line;
}

// Unknown types are consumed and the rest of the entry is handled in order;
// 18 from the server half is a hangup.
TEST_F(ctrl_dispatch, unknown_types_are_skipped)
{
    bus_handlers.to_control[to_control::dtmf] = [](const shared_string& body) {
        record(fields_of("handle_dtmf", body, {19, 46}));
    };
    bus_handlers.to_control[to_control::hangup] = [](const shared_string& body) {
        record(fields_of("handle_hangup", body, {19, 107, 117}));
    };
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
