#include "call/wiring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/tlv.h"
#include "call/call_request.h"
#include "call/call_timers.h"
#include "call/cdr.h"
#include "call/cdr_delivery.h"
#include "call/co_lines.h"
#include "call/dialplan/number_display.h"
#include "call/hangup.h"
#include "call/leg_usage.h"
#include "call/neighbours.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "db/load.h"
#include "db/neighbours.h"
#include "db/settings_store.h"
#include "db/upgrade.h"
#include "net/neighbours.h"
#include "presence_watch.h"
#include "support/dialog_states.h"
#include "support/number_rows.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace wiring_test_cpp {

using namespace pbx;
using call_test::text;

namespace {

class wiring : public call_test::number_rows {
protected:
    void SetUp() override
    {
        number_rows::SetUp();
    }

    void TearDown() override
    {
        number_rows::TearDown();
    }

    test_support::seam_override<database_neighbours> saved_{db_neighbours};
    test_support::seam_override<call_object_services> saved_calls_{call_neighbours};
};

} // namespace

TEST_F(wiring, repair_pass_shows_alias_numbers_as_the_domain_writes_them)
{
    wire_call();
    EXPECT_EQ(db_neighbours.format_phone_number, &format_phone_number);

    const int32_t berlin = add_domain("49", "030");
    tables::domains.set(berlin, "name", "berlin.example", false, false);
    const int32_t extension = tables::extensions.create(false);
    const int32_t account = tables::users.create(false);
    tables::users.set(account, "type", "extensions", false, false);
    tables::users.set(account, "id", shared_string(extension), false, false);
    tables::users.set(account, "domain", shared_string(berlin), false, false);
    auto add_alias = [&](const char* name, const char* display) {
        const int32_t id = tables::user_alias.create(false);
        tables::user_alias.set(id, "name", name, false, false);
        tables::user_alias.set(id, "type", "did", false, false);
        tables::user_alias.set(id, "user", shared_string(account), false, false);
        tables::user_alias.set(id, "domain", shared_string(berlin), false, false);
        tables::user_alias.set(id, "display", display, false, false);
        return id;
    };
    const int32_t munich = add_alias("+49895550100", "");
    const int32_t local = add_alias("+49305550101", "");
    const int32_t named = add_alias("+49895550102", "Reception");
    tables::users.set(account, "alias", shared_string(munich), false, false);

    upgrade_database();

    EXPECT_EQ(text_of(tables::user_alias.get(munich, "display")), "089-5550100");
    EXPECT_EQ(text_of(tables::user_alias.get(local, "display")), "5550101");
    EXPECT_EQ(text_of(tables::user_alias.get(named, "display")), "Reception");
}

namespace {

using call_wiring = wiring;

} // namespace

// Messages 31 and 32 get records of the new call from here once wired; each
// is handed to routing fresh, with nothing of the message before it, and
// released afterwards (the leak check sees a record that is not).
TEST_F(call_wiring, new_calls_get_a_fresh_record)
{
    wire_call();
    test_support::take_dialog_states();
    tlv_builder first;
    first.add(19, "4");
    first.add(57, "<sip:999@elsewhere.invalid>");
    tlv_builder second;
    second.add(57, "<sip:998@elsewhere.invalid>");
    ctrl_dispatch(shared_string::concat(first.message(to_control::incoming_call),
                                        second.message(to_control::incoming_call)));
    std::vector<std::string> answers;
    for (const test_support::dialog_state& d : test_support::take_dialog_states())
        answers.push_back(std::to_string(d.leg) + " " + d.port + " " + std::to_string(d.code) + " " + d.reason);
    EXPECT_EQ(answers, (std::vector<std::string>{"0 4 404 Not Found", "0  404 Not Found"}));
}

namespace {

std::vector<int32_t> refreshed_accounts;

} // namespace

// A reload of the database drops the call objects of the earlier run: the
// call timers go, and the CO lines their legs held are freed. Freeing shows
// on the line's busy-lamp account, which only the call objects refresh (the
// sanity check of the load empties every line again afterwards).
TEST_F(wiring, database_load_frees_earlier_co_lines_and_every_call_timer)
{
    wire_call();
    EXPECT_EQ(db_neighbours.cancel_all_call_timers, &cancel_all_call_timers);
    EXPECT_EQ(db_neighbours.release_co_line, &release_co_line);
    // Logging stays as the test set it.
    db_neighbours.set_log_file = [](const shared_string&) {};
    db_neighbours.log_set_length = [](int) {};
    db_neighbours.log_set_level = [](int, const shared_string&) {};
    db_neighbours.set_console_echo = [](bool) {};
    db_neighbours.syslog_set_destination = [](const shared_string&) {};
    refreshed_accounts.clear();
    const call_test::presence_watch presence([](int32_t account) { refreshed_accounts.push_back(account); }, nullptr);

    // Legs kept in files, as a run that crashed leaves them.
    ctrl_write_setting(setting_write_legs_to_fs, shared_string("true"));
    ctrl_save_settings();
    define_tables();
    const auto saved_row = [](table& t, std::initializer_list<std::pair<const char*, shared_string>> values) {
        const int32_t id = t.create(true);
        for (const auto& [column, value] : values)
            t.set(id, column, value, true, false);
        return id;
    };
    const int32_t domain = saved_row(tables::domains, {{"name", "berlin.example"}});
    const int32_t trunk = saved_row(tables::trunks, {{"name", "carrier"}, {"domain", shared_string(domain)}});
    const int32_t leg = saved_row(tables::legs, {{"ref", "1"}});
    const auto line = [&](const char* user, int32_t held_by) {
        const int32_t id = saved_row(tables::colines, {{"trunk", shared_string(trunk)}, {"user", user},
                                                       {"leg", held_by ? shared_string(held_by) : shared_string()}});
        const int32_t account = saved_row(tables::users, {{"type", "colines"}, {"id", shared_string(id)},
                                                          {"domain", shared_string(domain)}});
        const int32_t alias = saved_row(tables::user_alias, {{"name", shared_string(id + 100)},
                                                             {"user", shared_string(account)},
                                                             {"domain", shared_string(domain)}});
        tables::users.set(account, "alias", shared_string(alias), true, false);
        return std::pair{id, account};
    };
    const auto [held, held_account] = line("5", leg);
    const auto [seized, seized_account] = line("6", 0);

    const std::size_t queued = ctrl_timer_queue.size();
    set_call_timer(1, 60000, "max_call_duration", "");
    set_leg_timer(1, leg, 1000, "tocrg", "true", true);
    ASSERT_EQ(call_timers.size(), 2u);

    load_database();

    EXPECT_EQ(call_timers.size(), 0u);
    EXPECT_EQ(ctrl_timer_queue.size(), queued);
    EXPECT_EQ(tables::legs.size(), 0);
    EXPECT_EQ(refreshed_accounts, std::vector<int32_t>{held_account});
    EXPECT_NE(held_account, seized_account);
    EXPECT_TRUE(tables::colines.exists(held));
    EXPECT_TRUE(tables::colines.exists(seized));
    EXPECT_EQ(text_of(tables::colines.get(held, "leg")), "");
}

// A removed leg leaves its trunk's leg counter at the legs the trunk still
// has, through the operations' own counter.
TEST_F(wiring, removing_a_leg_counts_the_legs_its_trunk_has_left)
{
    call_neighbours.write_cdr = [](int32_t, int32_t) {};
    reset_resource_usage();

    const int32_t trunk = tables::trunks.create(false);
    const int32_t call = tables::cobjs.create(false);
    const auto trunk_leg = [&] {
        const int32_t leg = tables::legs.create(false);
        tables::legs.set(leg, "ref", shared_string(call), false, false);
        tables::legs.set(leg, "trunk", shared_string(trunk), false, false);
        return leg;
    };
    const int32_t first = trunk_leg();
    trunk_leg();
    trunk_leg();

    remove_leg(call, first, shared_string());

    std::vector<int32_t> history;
    trunk_legs_usage(trunk).history(ticks_now(), history);
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back(), 2);
    reset_resource_usage();
}

namespace {

std::string recorded_stat;
bool mailbox_heard_the_end = false;

} // namespace

// The call ports' events reach the call objects through the bus: a leg's
// response (22), its DTMF (15), the end of its playback (17) and its hangup
// (18), which keeps the port's statistics and not the reason.
TEST_F(wiring, call_port_events_reach_the_calls)
{
    test_support::seam_override<message_bus_neighbours> saved_bus(bus_neighbours);
    test_support::seam_override<bus_handler_table> saved_handlers(bus_handlers);
    test_support::seam_override<call_application_services> saved_applications(call_applications);
    wire_call();
    call_neighbours.write_cdr = [](int32_t, int32_t leg) { recorded_stat = text_of(tables::legs.get(leg, "stat")); };
    call_applications.mailbox_on_audio_end = [](int32_t) { mailbox_heard_the_end = true; };
    mailbox_heard_the_end = false;
    recorded_stat.clear();

    const int32_t call = tables::cobjs.create(false);
    tables::cobjs.set(call, "type", "mailbox", false, false);
    const auto leg = [&](const char* port) {
        const int32_t id = tables::legs.create(false);
        tables::legs.set(id, "ref", shared_string(call), false, false);
        tables::legs.set(id, "id", port, false, false);
        return id;
    };
    const int32_t caller = leg("10");
    const int32_t called = leg("11");
    tables::cobjs.set(call, "leg", shared_string(caller), false, false);
    const auto send = [](int type, std::initializer_list<std::pair<int, const char*>> fields) {
        tlv_builder message;
        for (const auto& [tag, value] : fields)
            message.add(tag, value);
        ctrl_dispatch(message.message(type));
    };

    send(to_control::leg_response, {{19, "11"}, {26, "180"}, {51, "Ringing"}});
    EXPECT_EQ(text_of(tables::legs.get(called, "state")), "alerting");
    EXPECT_EQ(text_of(tables::legs.get(called, "code")), "180");

    send(to_control::dtmf, {{19, "11"}, {46, "7"}});
    EXPECT_EQ(text_of(tables::legs.get(called, "last")), "7");

    send(to_control::play_end, {{19, "10"}, {53, "greeting.wav"}});
    EXPECT_TRUE(mailbox_heard_the_end);

    // Codec, client matter code and REFER (which a mailbox call without a
    // peer answers with 404 through the bus, here to nowhere).
    send(to_control::set_codec, {{19, "11"}, {27, "PCMU"}});
    EXPECT_EQ(text_of(tables::legs.get(called, "codec")), "PCMU");
    send(to_control::client_matter_code, {{19, "11"}, {25, "M-7"}});
    EXPECT_EQ(text_of(tables::cobjs.get(call, "cmc")), "M-7");
    {
        test_support::log_capture log(log_category_sip, 1);
        send(to_control::refer, {{36, "3"}, {19, "99"}, {113, "sip:40@example.org"}});
        EXPECT_TRUE(log.has("1 Refer: Call 99 not found")) << log.all();
    }
    send(to_control::hold, {{19, "10"}, {135, "inactive"}});
    EXPECT_EQ(text_of(tables::legs.get(caller, "state")), "holding");
    EXPECT_FALSE(tables::cobjs.get(call, "hs").empty());

    send(to_control::hangup, {{19, "11"}, {107, "bye"}, {117, "jitter=4"}});
    EXPECT_FALSE(tables::legs.exists(called));
    EXPECT_EQ(recorded_stat, "jitter=4");
}

// A recording upload that a CDR server asked for reports through the call
// objects (the upload's context is the file name).
TEST_F(wiring, recording_uploads_are_the_call_objects)
{
    test_support::seam_override<network_neighbours> saved_net(net_neighbours);
    wire_call();
    EXPECT_EQ(net_neighbours.recording_upload_answer, &log_recording_upload);
    {
        test_support::log_capture log(log_category_webclient, 7);
        net_neighbours.recording_upload_answer(text("recordings/a.wav"), 201);
        EXPECT_TRUE(log.has("7 Uploading recording recordings/a.wav returned 201")) << log.all();
    }
}

} // namespace wiring_test_cpp
