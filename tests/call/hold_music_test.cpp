#include "call/dialplan/hold_music.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call/call_events.h"
#include "call/hold_transfer.h"
#include "call/neighbours.h"
#include "call/wiring.h"
#include "db/moh_mask.h"
#include "db/schema.h"
#include "bus_message.h"
#include "routing_fixture.h"
#include "support/seam_override.h"

namespace hold_music_test_cpp {

using namespace pbx;
using call_test::ss;
using call_test::str;

namespace {

std::string num(int32_t n) { return std::to_string(n); }

// What get_hold_music gave.
struct music {
    std::string source;
    std::string seek;
    int32_t volume = 100;
    int32_t row = 0;
};

// Domain A with extensions 201 (owner of the trunk call) and 202 (on the
// holding leg), and music rows: A's own, one of domain B, one every domain
// may use, and a row id that names no row.
class hold_music : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        routing_fixture::SetUp();
        a_ = domain("a.example.com");
        b_ = domain("b.example.com");
        owner_ = extension(a_, "201");
        holder_ = extension(a_, "202");
        own_ = add_row(tables::mohs, {{"type", "file"}, {"file", "jazz.wav"}, {"seek", "12"}, {"volume", "80"},
                                      {"domain", num(a_)}});
        foreign_ = add_row(tables::mohs, {{"type", "file"}, {"file", "b.wav"}, {"volume", "70"},
                                          {"domain", num(b_)}});
        shared_ = add_row(tables::mohs, {{"type", "rtp"}, {"file", "239.1.1.1:5004"}, {"seek", "3"}});
        call_ = call_object(a_, {{"type", "extcall"}, {"iu", num(owner_)}});
        holding_ = leg(call_, {{"id", "7"}, {"ext", num(holder_)}});
    }

    void TearDown() override
    {
        tables::mohs.clear();
        routing_fixture::TearDown();
    }

    static void choose(int32_t account, int32_t row)
    {
        tables::extensions.set(tables::users.get(account, "id").to_int(), "moh",
                               row == 0 ? shared_string() : shared_string(row), false, false);
    }

    music ask(int32_t leg, int32_t domain) const
    {
        shared_string source, seek;
        music out;
        get_hold_music(leg, domain, source, seek, out.volume, out.row);
        out.source = str(source);
        out.seek = str(seek);
        return out;
    }

    // What the domain alone gives.
    static music of_domain(int32_t domain)
    {
        shared_string source, seek;
        music out;
        domain_moh_source(domain, source, seek, out.volume, out.row);
        out.source = str(source);
        out.seek = str(seek);
        return out;
    }

    int32_t a_ = 0, b_ = 0, owner_ = 0, holder_ = 0;
    int32_t own_ = 0, foreign_ = 0, shared_ = 0;
    int32_t call_ = 0, holding_ = 0;
};

} // namespace

TEST_F(hold_music, the_owner_first_then_the_holding_extension_then_the_domain)
{
    const int32_t missing = 999;
    struct case_ {
        const char* what;
        int32_t owner_row;
        int32_t holder_row;
        // The row expected; 0: the domain's choice.
        int32_t expected;
    };
    const case_ cases[] = {
        {"owner's own row", own_, shared_, own_},
        {"owner's row usable everywhere", shared_, own_, shared_},
        {"owner's row of another domain: the holder's", foreign_, own_, own_},
        {"owner without music: the holder's", 0, shared_, shared_},
        {"owner's row gone: the holder's", missing, own_, own_},
        {"both of another domain: the domain's", foreign_, foreign_, 0},
        {"neither chose: the domain's", 0, 0, 0},
    };
    for (const case_& c : cases) {
        choose(owner_, c.owner_row);
        choose(holder_, c.holder_row);
        const music got = ask(holding_, a_);
        if (c.expected == 0) {
            const music want = of_domain(a_);
            EXPECT_EQ(got.source, want.source) << c.what;
            EXPECT_EQ(got.row, want.row) << c.what;
            EXPECT_EQ(got.volume, want.volume) << c.what;
        } else {
            EXPECT_EQ(got.row, c.expected) << c.what;
        }
    }
}

TEST_F(hold_music, a_chosen_row_gives_its_source_seek_and_volume)
{
    choose(owner_, own_);
    music got = ask(holding_, a_);
    EXPECT_EQ(got.source, "file:jazz.wav");
    EXPECT_EQ(got.seek, "12");
    EXPECT_EQ(got.volume, 80);
    EXPECT_EQ(got.row, own_);

    // An empty volume keeps what the caller put there.
    choose(owner_, shared_);
    got = ask(holding_, a_);
    EXPECT_EQ(got.source, "rtp:239.1.1.1:5004");
    EXPECT_EQ(got.seek, "3");
    EXPECT_EQ(got.volume, 100);
    EXPECT_EQ(got.row, shared_);
}

TEST_F(hold_music, an_owner_that_is_no_extension_leaves_the_choice_to_the_holder)
{
    // The owner's type row would name A's music, but a hunt group is no
    // extension.
    const int32_t group = add_account(a_, "hunts", "500", {{"moh", num(own_)}});
    tables::cobjs.set(call_, "iu", shared_string(group), false, false);
    choose(holder_, shared_);
    EXPECT_EQ(ask(holding_, a_).row, shared_);
    choose(holder_, 0);
    EXPECT_EQ(ask(holding_, a_).row, of_domain(a_).row);
}

TEST_F(hold_music, with_no_usable_row_the_answer_is_exactly_the_domains)
{
    // Domain B names its own music in its "moh"; a call in B whose
    // extensions chose A's music hears B's.
    const int32_t b_music = add_row(tables::mohs, {{"type", "file"}, {"file", "bee.wav"}, {"seek", "5"},
                                                   {"volume", "40"}, {"domain", num(b_)}});
    tables::domains.set(b_, "moh", shared_string(b_music), false, false);
    choose(owner_, own_);
    choose(holder_, own_);
    const music got = ask(holding_, b_);
    EXPECT_EQ(got.source, "file:bee.wav");
    EXPECT_EQ(got.seek, "5");
    EXPECT_EQ(got.volume, 40);
    EXPECT_EQ(got.row, b_music);
}

TEST_F(hold_music, the_hold_of_a_trunk_call_plays_the_holding_extensions_music)
{
    test_support::seam_override<call_application_services> saved_apps(call_applications);
    wire_call();

    // The extension on port 7 holds the trunk party on port 8; the call is
    // owned by a calling card (no music of its own).
    const int32_t card = add_account(a_, "callingcards", "800");
    tables::cobjs.set(call_, "iu", shared_string(card), false, false);
    tables::cobjs.set(call_, "is", "connected", false, false);
    tables::cobjs.set(call_, "leg", shared_string(holding_), false, false);
    tables::legs.set(holding_, "state", "connected", false, false);
    const int32_t trunk_leg = leg(call_, {{"id", "8"}, {"state", "connected"}, {"trunk", "1"}});
    choose(holder_, own_);
    call_test::drain_audio_posts();

    handle_hold(ss("7"), ss("sendonly"));
    // The trunk party's port plays the extension's own file from its seek
    // point at the extension's volume.
    const std::vector<std::string> sent = call_test::drain_audio_posts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "moh 8 source=audio_moh/jazz.wav seek=12 " + std::to_string(80 * 65536 / 100) + " 4");
    EXPECT_EQ(column(tables::legs, trunk_leg, "moh"), num(own_));
}

} // namespace hold_music_test_cpp
