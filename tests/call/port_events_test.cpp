#include "call/port_events.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/tlv.h"
#include "call/neighbours.h"
#include "call/wiring.h"
#include "core/text_of.h"
#include "db/schema.h"
#include "support/dialog_states.h"
#include "support/number_rows.h"
#include "support/seam_override.h"

namespace port_events_test_cpp {

using namespace pbx;

namespace {

using field_list = std::initializer_list<std::pair<int, std::string>>;

std::string recorded_stat;
bool heard_the_end = false;
test_support::note_log answers;

shared_string msg(int type, field_list fields)
{
    tlv_builder b;
    for (const auto& [tag, value] : fields)
        b.add(tag, shared_string(value.data(), int(value.size())));
    return b.message(type);
}

std::string col(table& t, int32_t row, const char* column) { return text_of(t.get(row, shared_string(column))); }

// A mailbox call with its main leg on port 10 and a second leg on port 17,
// and a leg on port 18 without a call; the events come in through the
// handlers that wire_call registers.
class port_events : public call_test::number_rows {
protected:
    void SetUp() override
    {
        number_rows::SetUp();
        wire_call();
        call_neighbours.write_cdr = [](int32_t, int32_t leg) {
            recorded_stat = text_of(tables::legs.get(leg, "stat"));
        };
        call_applications.mailbox_on_audio_end = [](int32_t) { heard_the_end = true; };
        fresh();
    }

    void TearDown() override
    {
        test_support::note_log::keep_none();
        number_rows::TearDown();
    }


    // The rows as at the start, nothing heard yet.
    void fresh()
    {
        for (table* t : {&tables::legs, &tables::cobjs})
            while (const int32_t row = t->first())
                t->remove(row);
        recorded_stat.clear();
        heard_the_end = false;
        answers.keep_dialog_states([](const test_support::dialog_state& d) {
            return std::to_string(d.leg) + " " + d.port + " " + std::to_string(d.code) + " " + d.reason;
        });
        answers.clear();
        call_ = tables::cobjs.create(false);
        tables::cobjs.set(call_, "type", "mailbox", false, false);
        main_ = leg(call_, "10", "");
        other_ = leg(call_, "17", "a84b4c76e66710@pc33.example.com");
        leg(0, "18", "b@pbx");
        leg(call_, "", "c1d2e3f4@pbx");
        tables::cobjs.set(call_, "leg", shared_string(main_), false, false);
    }

    static int32_t leg(int32_t call, const char* port, const char* call_id)
    {
        const int32_t id = tables::legs.create(false);
        tables::legs.set(id, "ref", shared_string(call), false, false);
        tables::legs.set(id, "id", port, false, false);
        tables::legs.set(id, "cid", call_id, false, false);
        return id;
    }

    // What the events change: the second leg's last DTMF and codec, the main
    // leg's state, the call's client matter code, whether the mailbox heard
    // the end of its playback, the statistics of a removed leg and the
    // number of legs.
    std::string state() const
    {
        table& legs = tables::legs;
        const bool other = legs.exists(other_);
        return "last=" + (other ? col(legs, other_, "last") : "-") + " codec=" +
               (other ? col(legs, other_, "codec") : "-") + " main=" + col(legs, main_, "state") +
               " cmc=" + col(tables::cobjs, call_, "cmc") + " end=" + (heard_the_end ? "1" : "0") +
               " stat=" + recorded_stat + " legs=" + std::to_string(legs.size());
    }

    static std::vector<std::string> leg_ids()
    {
        std::vector<std::string> out;
        for (int32_t row = tables::legs.first(); row != 0; row = tables::legs.next(row))
            out.push_back(text_of(tables::legs.get(row, shared_string("id"))));
        return out;
    }

    int32_t call_ = 0;
    int32_t main_ = 0;
    int32_t other_ = 0;

private:
    test_support::seam_override<call_object_services> saved_calls_{call_neighbours};
    test_support::seam_override<call_application_services> saved_applications_{call_applications};
    test_support::seam_override<bus_handler_table> saved_handlers_{bus_handlers};
};

} // namespace

// The call port events pass their fields to the call objects; absent fields
// arrive empty, a repeated field counts with its last value.
TEST_F(port_events, events_reach_the_legs_and_the_calls)
{
    namespace tc = to_control;
    const std::string untouched = "last= codec= main= cmc= end=0 stat= legs=4";
    struct case_ {
        const char* what;
        shared_string message;
        std::string state;
    } cases[] = {
        {"15", msg(tc::dtmf, {{19, "17"}, {46, "5"}}), "last=5 codec= main= cmc= end=0 stat= legs=4"},
        {"17", msg(tc::play_end, {{53, "audio_en/ring.wav audio_en/busy.wav"}, {19, "10"}}),
         "last= codec= main= cmc= end=1 stat= legs=4"},
        {"18", msg(tc::hangup, {{19, "17"}, {107, "bye"}, {117, "VQSessionReport: CallTerm"}}),
         "last=- codec=- main= cmc= end=0 stat=VQSessionReport: CallTerm legs=3"},
        {"18 without report", msg(tc::hangup, {{19, "17"}, {107, "cancel"}}),
         "last=- codec=- main= cmc= end=0 stat= legs=3"},
        {"19", msg(tc::hold, {{19, "10"}, {135, "sendonly"}}), "last= codec= main=holding cmc= end=0 stat= legs=4"},
        {"49", msg(tc::set_codec, {{27, "pcma/8000"}, {19, "17"}, {27, "g722/8000"}}),
         "last= codec=g722/8000 main= cmc= end=0 stat= legs=4"},
        {"14", msg(tc::client_matter_code, {{19, "17"}, {25, "1234"}}),
         "last= codec= main= cmc=1234 end=0 stat= legs=4"},
        {"14 leg without call", msg(tc::client_matter_code, {{19, "18"}, {25, "1234"}}), untouched},
        {"14 unknown leg", msg(tc::client_matter_code, {{19, "99"}, {25, "1234"}}), untouched},
        {"14 no port", msg(tc::client_matter_code, {{25, "1234"}}), untouched},
    };
    for (const case_& c : cases) {
        fresh();
        ctrl_dispatch(c.message);
        EXPECT_EQ(state(), c.state) << c.what;
    }
}

// Message 81 gives the leg with that Call-ID its call port number.
TEST_F(port_events, allocated_port_reaches_the_leg)
{
    ctrl_dispatch(msg(to_control::dialog_allocated, {{87, "c1d2e3f4@pbx"}, {86, "23"}}));
    EXPECT_EQ(leg_ids(), (std::vector<std::string>{"10", "17", "18", "23"}));
    for (const char* cid : {"nobody@pbx", ""}) {
        ctrl_dispatch(msg(to_control::dialog_allocated, {{87, cid}, {86, "24"}}));
        EXPECT_EQ(leg_ids(), (std::vector<std::string>{"10", "17", "18", "23"})) << cid;
    }
}

// Messages 31 and 32 each reach routing with a record of their own: the
// second call of one entry sees nothing of the first. Neither caller is
// known: 31 is refused, 32 answered 404.
TEST_F(port_events, new_calls_get_a_fresh_request_each)
{
    const shared_string first = msg(to_control::incoming_call, {{19, "5"}, {57, "<sip:100@nowhere.invalid>"}});
    const shared_string second = msg(to_control::incoming_call, {{57, "<sip:200@nowhere.invalid>"}});
    ctrl_dispatch(shared_string::concat(first, second));
    EXPECT_EQ(answers, (std::vector<std::string>{"0 5 404 Not Found", "0  404 Not Found"}));
}

} // namespace port_events_test_cpp
