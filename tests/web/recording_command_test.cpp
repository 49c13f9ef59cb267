/*
 * Runs the web recording commands "on", "mute", "unmute" and "abort" for one extension and checks
 * the messages they post to pbxsrv_queue, the leg columns they change and the lines they log. The
 * fixture builds a call of two legs and answers the connected-leg lookup from a static variable,
 * so a test can choose which leg counts as connected. A run gives back just the messages its own
 * command added, so commands can follow one another in a test.
 */
#include "support/seam_override.h"
#include "web/recording_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "call/leg_lists.h"
#include "call/neighbours.h"
#include "dispatch_fixture.h"

namespace recording_command_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// A call of alice (extension 40, connected leg) with bob's leg, and the
// bus messages posted to the server half while a command runs, as
// "type tag=value ...".
class recording_command : public dispatch_fixture {
protected:
    void SetUp() override
    {
        dispatch_fixture::SetUp();
        mine = add_leg("call-a", alice, "mute");
        other = add_leg("call-b", bob, "");
        connected = mine;
        // Any account but alice's gets 0, which the command takes as no connected leg. The lambda
        // captures nothing, so it can read static members alone; alice's number is copied to
        // alice_id for that reason.
        web_dispatch.connected_leg_of_extension = [](int32_t account) { return account == alice_id ? connected : 0; };
        alice_id = alice;
    }
    void TearDown() override
    {
        web_dispatch.connected_leg_of_extension = nullptr;
        dispatch_fixture::TearDown();
    }

    // Legs made here share the ref "7", so the two count as one call. Their id differs, and it is
    // the text that tag 19 shows in the posted messages.
    int32_t add_leg(const char* call_id, int32_t account, const char* rm)
    {
        const int32_t leg = tables::legs.create(false);
        tables::legs.set(leg, "ref", "7", false, false);
        tables::legs.set(leg, "id", call_id, false, false);
        tables::legs.set(leg, "ext", shared_string(account), false, false);
        tables::legs.set(leg, "rm", rm, false, false);
        return leg;
    }
    void set_recordings(int32_t leg, std::vector<const char*> files)
    {
        recording_list list;
        for (const char* f : files) {
            recording_entry e;
            e.kind = "tape";
            e.file = f;
            e.format = "linear";
            list.push_back(e);
        }
        tables::legs.set(leg, "reci", reci_list_format(list), false, false);
    }

    // Runs the command and gives the messages it posted to the server half.
    std::vector<std::string> run(const char* command)
    {
        // Earlier entries stay in the queue, so its length before the command marks where the new
        // ones begin.
        const size_t before = bus_queue_entries(pbxsrv_queue).size();
        web_recording_command(alice, shared_string(command));
        std::vector<std::string> out;
        const std::vector<shared_string> entries = bus_queue_entries(pbxsrv_queue);
        for (size_t i = before; i < entries.size(); ++i) {
            shared_string rest = entries[i];
            int type = 0;
            shared_string body;
            // One entry may hold several messages back to back; tlv_read takes them off the front
            // of rest, and each becomes a line of its own.
            while (tlv_read(rest, type, body)) {
                std::string line = std::to_string(type);
                tlv_each(body, [&](int tag, const shared_string& v) {
                    // Tags outside this list are dropped, so a test neither sees nor depends on
                    // them.
                    if (tag == 19 || tag == 64 || tag == 84 || tag == 85 || tag == 109)
                        line += " " + std::to_string(tag) + "=" + str(v);
                });
                out.push_back(line);
            }
        }
        return out;
    }
    std::string leg_text(int32_t leg, const char* column) { return str(tables::legs.get(leg, column)); }

    // SetUp sets both statics anew, so a value such as 999 does not reach the next test.
    static inline int32_t connected = 0;
    static inline int32_t alice_id = 0;
    int32_t mine = 0;
    int32_t other = 0;

private:
    test_support::seam_override<call_control_services> saved_control_{call_control};
    test_support::seam_override<call_object_services> saved_call_{call_neighbours};
};

} // namespace

TEST_F(recording_command, on_turns_the_connected_legs_recording_and_logs_it)
{
    test_support::log_capture log(log_category_app, 5);
    // The connected leg was muted: "on" unmutes every leg of the call.
    EXPECT_EQ(run("on"), (std::vector<std::string>{"68 19=call-a 84=false", "68 19=call-b 84=false"}));
    EXPECT_TRUE(log.has("5 Turn recording on, user " + str(account_name_addr(alice)))) << log.all();
}

TEST_F(recording_command, mute_and_unmute_act_on_every_leg_and_keep_rm_a_set)
{
    test_support::log_capture log(log_category_app, 5);
    // alice's leg already has rm "mute" and bob's is empty. Both must end as a single "mute": the
    // word is added where it is absent and not doubled where it is present.
    EXPECT_EQ(run("mute"), (std::vector<std::string>{"68 19=call-a 84=true", "68 19=call-b 84=true"}));
    EXPECT_EQ(leg_text(mine, "rm"), "mute");
    EXPECT_EQ(leg_text(other, "rm"), "mute");
    // The second of two equal lines is folded into the first by the log.
    EXPECT_EQ(log.count("5 User " + str(account_name(alice)) + " muted recording"), 1) << log.all();

    // Just the word "mute" may go: "adhoc mute" becomes "adhoc", while alice's "mute" becomes
    // empty.
    tables::legs.set(other, "rm", "adhoc mute", false, false);
    EXPECT_EQ(run("unmute"), (std::vector<std::string>{"68 19=call-a 84=false", "68 19=call-b 84=false"}));
    EXPECT_EQ(leg_text(mine, "rm"), "");
    EXPECT_EQ(leg_text(other, "rm"), "adhoc");
}

TEST_F(recording_command, abort_stops_deletes_and_empties_every_legs_recordings)
{
    // The files belong to bob's leg although alice gives the command, so the two deletions show
    // that abort looks beyond the connected leg.
    set_recordings(other, {"recordings/b1.wav", "recordings/b2.wav"});
    test_support::log_capture log(log_category_app, 5);
    const std::vector<std::string> posted = run("abort");
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].substr(0, 11), "73 19=call-");
    EXPECT_NE(posted[0].find("19=call-a 64=tape"), std::string::npos) << posted[0];
    EXPECT_EQ(posted[1], "12 85=recordings/b1.wav");
    EXPECT_EQ(posted[2], "12 85=recordings/b2.wav");
    EXPECT_EQ(leg_text(other, "reci"), "");
    EXPECT_TRUE(log.has("5 User " + str(account_name(alice)) + " aborted recording of recordings/b2.wav")) << log.all();

    // Without recordings nothing is posted, and every reci stays empty.
    EXPECT_TRUE(run("abort").empty());
}

TEST_F(recording_command, other_commands_and_calls_without_a_connected_leg_do_nothing)
{
    test_support::log_capture log(log_category_app, 9);
    // Command words are compared exactly: "ON" in capitals is as unknown as "pause".
    for (const char* command : {"pause", "", "ON"})
        EXPECT_TRUE(run(command).empty()) << command;
    connected = 0;
    EXPECT_TRUE(run("mute").empty());
    // A number can come back from the lookup without being one of the two legs made here; the
    // command must then stop just as it does for 0.
    connected = 999;
    EXPECT_TRUE(run("on").empty());
    EXPECT_TRUE(web_calls.empty());
    EXPECT_EQ(leg_text(mine, "rm"), "mute");
    EXPECT_TRUE(log.stored(log_category_app).empty()) << log.all();
}

} // namespace recording_command_test_cpp
