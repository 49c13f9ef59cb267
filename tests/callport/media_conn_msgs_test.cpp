// The media connection commands on the real port table: who sends to whom,
// who listens, the codec preferences, and the media mode chosen after each.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/media_conn_msgs.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "callport/media_conn_msgs.h"
#include "callport/travel_fixture.h"
#include "media/codec_registry.h"
#include "support/seam_override.h"

namespace media_conn_msgs_test_cpp {

using namespace pbx;
using callport_test::ss;
using callport_test::travel_fixture;

namespace {

using field_list = std::vector<std::pair<int, std::string>>;

class media_conn_msgs : public travel_fixture {
protected:
    void SetUp() override
    {
        travel_fixture::SetUp();
        register_media_connections();
    }

    static void command(int type, const field_list& fields)
    {
        tlv_builder b;
        for (const auto& [tag, value] : fields)
            b.add(tag, ss(value));
        pbxsrv_dispatch(b.message(type));
    }

    call_port& port(const std::string& call_id)
    {
        return incoming_port(invite_text(call_id));
    }

    static std::string ref(const call_port& p) { return std::to_string(p.port_index); }

    static std::set<int32_t> slot_holders(const call_port& p, int32_t kind)
    {
        std::set<int32_t> out;
        for (const source_slot& slot : p.source_slots)
            if (!slot.is_free() && slot.kind == kind)
                out.insert(slot.holder);
        return out;
    }

private:
    test_support::seam_override<std::array<bus_handler, 256>> saved_srv_{bus_handlers.to_server};
};

} // namespace

// Message 10: every resolved port sends to every other; a lone port sends
// nowhere. Two ports that only relay each other go to pass-through.
TEST_F(media_conn_msgs, connect_calls_links_every_port_to_the_others)
{
    call_port& a = port("a@x");
    call_port& b = port("b@x");
    call_port& c = port("c@x");
    const int32_t ia = a.port_index, ib = b.port_index, ic = c.port_index;

    command(to_server::connect_calls, {{19, ref(a)}, {19, ref(b)}});
    EXPECT_EQ(a.media_targets, std::set<int32_t>{ib});
    EXPECT_EQ(b.media_targets, std::set<int32_t>{ia});
    EXPECT_EQ(slot_holders(b, slot_kind_talk), std::set<int32_t>{ia});
    EXPECT_TRUE(a.rtp_pass_through);
    EXPECT_TRUE(b.rtp_pass_through);

    // A Call-ID names a port as well as its number does.
    command(to_server::connect_calls, {{19, ref(a)}, {19, ref(b)}, {19, "c@x"}});
    EXPECT_EQ(a.media_targets, (std::set<int32_t>{ib, ic}));
    EXPECT_EQ(b.media_targets, (std::set<int32_t>{ia, ic}));
    EXPECT_EQ(c.media_targets, (std::set<int32_t>{ia, ib}));
    EXPECT_EQ(slot_holders(c, slot_kind_talk), (std::set<int32_t>{ia, ib}));
    EXPECT_FALSE(a.rtp_pass_through);

    // The other reference no longer resolves: the one port left sends nowhere
    // and its former targets' slots are free again.
    command(to_server::connect_calls, {{19, ref(a)}, {19, "gone@x"}});
    EXPECT_TRUE(a.media_targets.empty());
    EXPECT_TRUE(slot_holders(b, slot_kind_talk).count(ia) == 0);
    EXPECT_TRUE(slot_holders(c, slot_kind_talk).count(ia) == 0);
}

// Messages 6 and 7: one-way targets, removal with the slot released, and
// clearing every target.
TEST_F(media_conn_msgs, change_and_clear_media_targets)
{
    call_port& a = port("a@x");
    call_port& b = port("b@x");
    call_port& c = port("c@x");
    const int32_t ia = a.port_index, ib = b.port_index, ic = c.port_index;

    command(to_server::change_rtp_dest, {{19, ref(a)}, {2, ref(b)}});
    EXPECT_EQ(a.media_targets, std::set<int32_t>{ib});
    EXPECT_TRUE(b.media_targets.empty()); // one way only
    EXPECT_EQ(slot_holders(b, slot_kind_talk), std::set<int32_t>{ia});

    // Adding c and removing b in one message; an unknown reference is skipped.
    command(to_server::change_rtp_dest, {{19, ref(a)}, {2, ref(c)}, {2, "nobody@x"}, {139, ref(b)}});
    EXPECT_EQ(a.media_targets, std::set<int32_t>{ic});
    EXPECT_TRUE(slot_holders(b, slot_kind_talk).empty());
    EXPECT_EQ(slot_holders(c, slot_kind_talk), std::set<int32_t>{ia});
    // a relays its one target and holds none itself: no pass-through yet.
    EXPECT_FALSE(a.rtp_pass_through);

    command(to_server::clear_rtp_dest, {{19, ref(a)}});
    EXPECT_TRUE(a.media_targets.empty());
    EXPECT_TRUE(slot_holders(c, slot_kind_talk).empty());
    // Again on a port without targets: nothing changes.
    command(to_server::clear_rtp_dest, {{19, ref(a)}});
    EXPECT_TRUE(a.media_targets.empty());

    // The pass-through chosen for a linked pair ends when the links go.
    command(to_server::connect_calls, {{19, ref(a)}, {19, ref(b)}});
    ASSERT_TRUE(a.rtp_pass_through);
    command(to_server::clear_rtp_dest, {{19, ref(a)}});
    EXPECT_FALSE(a.rtp_pass_through);
}

// Message 66 names listeners by port number, never by Call-ID.
TEST_F(media_conn_msgs, listeners_are_added_and_removed_by_number)
{
    call_port& a = port("a@x");
    call_port& b = port("b@x");
    const int32_t ia = a.port_index, ib = b.port_index;

    command(to_server::set_listener, {{19, ref(a)}, {2, ref(b)}});
    EXPECT_EQ(a.listen_targets, std::set<int32_t>{ib});
    EXPECT_EQ(slot_holders(b, slot_kind_listen), std::set<int32_t>{ia});

    // A Call-ID is not a number; 5000 is outside the table.
    command(to_server::set_listener, {{19, ref(a)}, {139, "b@x"}, {139, "5000"}});
    EXPECT_EQ(a.listen_targets, std::set<int32_t>{ib});

    command(to_server::set_listener, {{19, "a@x"}, {139, ref(b)}});
    EXPECT_TRUE(a.listen_targets.empty());
    EXPECT_TRUE(slot_holders(b, slot_kind_listen).empty());
}

// The call logic's listener call goes out as message 66: a mode adds the
// listener, an empty mode removes it.
TEST_F(media_conn_msgs, call_logic_listener_mode_adds_and_removes)
{
    call_port& a = port("a@x");
    call_port& b = port("b@x");
    const int32_t ib = b.port_index;

    set_listener_by_mode(ss(ref(a)), ss("listen"), ss(ref(b)));
    pbxsrv_soap();
    EXPECT_EQ(a.listen_targets, std::set<int32_t>{ib});

    set_listener_by_mode(ss(ref(a)), ss(""), ss(ref(b)));
    pbxsrv_soap();
    EXPECT_TRUE(a.listen_targets.empty());
    EXPECT_TRUE(slot_holders(b, slot_kind_listen).empty());
}

// Message 61: an empty list is the server's default list as it stands; a
// named list is cut at the limit and ends in telephone-event.
TEST_F(media_conn_msgs, codec_preferences)
{
    call_port& a = port("a@x");
    command(to_server::set_codecs, {{19, ref(a)}, {28, "TRUE"}, {47, "false"}});
    EXPECT_EQ(a.codec_prefs, default_payload_map.codec_list);
    EXPECT_TRUE(a.codec_prefs_strict);
    EXPECT_EQ(std::string(a.dtmf_detect_mode.data(), size_t(a.dtmf_detect_mode.length())), "false");

    command(to_server::set_codecs, {{19, ref(a)}, {27, "pcmu pcma g722"}, {29, "2"}});
    ASSERT_EQ(a.codec_prefs.size(), 3u);
    EXPECT_EQ(a.codec_prefs.back(), codec_telephone_event);
    EXPECT_FALSE(a.codec_prefs_strict);

    // Without 29 every named codec is kept.
    command(to_server::set_codecs, {{19, ref(a)}, {27, "pcmu pcma g722"}});
    EXPECT_EQ(a.codec_prefs.size(), 4u);
}

} // namespace media_conn_msgs_test_cpp
