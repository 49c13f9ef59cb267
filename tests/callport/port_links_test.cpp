#include "callport/port_links.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "media/play_sources.h"
#include "rtp_support.h"

namespace port_links_test_cpp {

using namespace pbx;
using namespace rtp_test;

namespace {

class port_links : public rtp_fixture {
protected:
    // The recordings finished so far: the files of the last chunks queued
    // for the worker.
    static std::vector<std::string> closed_files()
    {
        std::vector<std::string> out;
        for (const media_request& r : media_requests)
            if (r.type == media_request_write && r.finish)
                out.push_back(text_of(r.file_name));
        return out;
    }

    // Whether the port chose its media handling again in change(): it is
    // put in pass-through, which it cannot have, and a new choice ends it.
    template <class F>
    static bool chooses_mode(call_port& port, F change)
    {
        port.rtp_pass_through = true;
        change();
        const bool chose = !port.rtp_pass_through;
        port.rtp_pass_through = false;
        return chose;
    }

    // The stamps of a slot's entries, oldest first, taken out.
    static std::vector<int32_t> drain(source_slot& slot)
    {
        std::vector<int32_t> out;
        while (slot.read_position != slot.write_position) {
            out.push_back(slot.frame_stamps[slot.read_position]);
            slot.read_position = (slot.read_position + 1) % frame_ring_size;
        }
        return out;
    }
};

TEST_F(port_links, frames_come_out_in_timestamp_order)
{
    struct case_ {
        std::vector<uint32_t> queued;
        std::vector<uint32_t> out;
    } cases[] = {
        {{160, 320, 240}, {160, 240, 320}},
        {{160, 240, 320}, {160, 240, 320}},
        {{480, 400, 320, 240}, {240, 320, 400, 480}},
        // Across the wrap of the 32-bit timestamp.
        {{0xFFFFFF60u, 0x20, 0xFFFFFFB0u}, {0xFFFFFF60u, 0xFFFFFFB0u, 0x20}},
    };
    call_port& a = open_port("a");
    call_port& b = open_port("b");
    a.add_media_target(b.port_index);
    source_slot& slot = b.source_slots[0];
    for (int round = 0; round < 3; ++round) {  // the ring's positions wander
        for (const case_& c : cases) {
            for (uint32_t stamp : c.queued)
                b.queue_source_frame(a.port_index, codec_pcmu, stamp, shared_string('\xFF', 80));
            std::vector<int32_t> expected(c.out.begin(), c.out.end());
            EXPECT_EQ(drain(slot), expected);
        }
    }
    // An equal stamp comes out before the entry queued first.
    b.queue_source_frame(a.port_index, codec_pcmu, 160, "first");
    b.queue_source_frame(a.port_index, codec_pcmu, 160, "second");
    b.queue_source_frame(a.port_index, codec_pcma, 80, "early");
    ASSERT_EQ(queued_entries(slot), 3);
    std::vector<std::string> order;
    std::vector<int32_t> codecs;
    while (slot.read_position != slot.write_position) {
        order.push_back(text_of(slot.frames[slot.read_position]));
        codecs.push_back(slot.frame_codecs[slot.read_position]);
        slot.read_position = (slot.read_position + 1) % frame_ring_size;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"early", "second", "first"}));
    EXPECT_EQ(codecs, (std::vector<int32_t>{codec_pcma, codec_pcmu, codec_pcmu}));

    // Another holder's frames go nowhere in b.
    b.queue_source_frame(b.port_index, codec_pcmu, 160, "stranger");
    EXPECT_EQ(queued_entries(slot), 0);
    EXPECT_EQ(queued_entries(b.source_slots[1]), 0);
}

TEST_F(port_links, a_full_slot_drops_the_new_frame)
{
    call_port& a = open_port("a");
    call_port& b = open_port("b");
    a.add_media_target(b.port_index);
    for (uint32_t i = 0; i < 15; ++i)
        b.queue_source_frame(a.port_index, codec_pcmu, 80 * i, "x");
    EXPECT_EQ(queued_entries(b.source_slots[0]), 15);
    b.queue_source_frame(a.port_index, codec_pcmu, 0, "dropped");  // would be the oldest
    EXPECT_EQ(queued_entries(b.source_slots[0]), 15);
    EXPECT_EQ(b.source_slots[0].frame_stamps[b.source_slots[0].read_position], 0);
    EXPECT_EQ(text_of(b.source_slots[0].frames[b.source_slots[0].read_position]), "x");

    // Listening frames: the same bound, and 80 samples apart whenever they
    // arrive.
    call_port& l = open_port("listener");
    a.add_listen_target(l.port_index);
    for (int i = 0; i < 20; ++i)
        a.feed_listeners(linear_frame(int16_t(i)));
    source_slot& heard = l.source_slots[0];
    EXPECT_EQ(heard.kind, slot_kind_listen);
    ASSERT_EQ(queued_entries(heard), 15);
    const std::vector<int32_t> stamps = drain(heard);
    for (size_t i = 1; i < stamps.size(); ++i)
        EXPECT_EQ(stamps[i] - stamps[i - 1], 80);
    EXPECT_EQ(heard.frame_codecs[0], codec_linear);
}

TEST_F(port_links, links_take_free_slots_and_give_them_back)
{
    call_port& a = open_port("a");
    call_port& b = open_port("b");
    call_port& c = open_port("c");
    call_port& l1 = open_port("l1");
    call_port& l2 = open_port("l2");

    a.add_media_target(c.port_index);
    a.add_media_target(c.port_index);  // once only
    b.add_media_target(c.port_index);
    a.add_media_target(1024);
    a.add_media_target(-1);
    EXPECT_EQ(a.media_targets, (std::set<int32_t>{c.port_index}));
    EXPECT_EQ(c.source_slots[1].holder, b.port_index);

    // c's slots are taken: as a listener of l1 it joins l1's listeners
    // without a slot and hears nothing.
    EXPECT_TRUE(chooses_mode(l1, [&] { l1.add_listen_target(c.port_index); }));
    EXPECT_EQ(l1.listen_targets, (std::set<int32_t>{c.port_index}));
    l1.feed_listeners(linear_frame(7));
    EXPECT_EQ(queued_entries(c.source_slots[0]) + queued_entries(c.source_slots[1]), 0);

    // a listens to two ports: each feeds a slot of its own.
    l1.add_listen_target(a.port_index);
    l2.add_listen_target(a.port_index);
    EXPECT_EQ(a.source_slots[0].holder, l1.port_index);
    EXPECT_EQ(a.source_slots[1].holder, l2.port_index);
    l1.remove_listen_target(a.port_index);
    EXPECT_TRUE(a.source_slots[0].is_free());
    EXPECT_EQ(l1.listen_targets, (std::set<int32_t>{c.port_index}));
    // Not a listener any more: nothing changes, nothing is chosen.
    EXPECT_FALSE(chooses_mode(l1, [&] { l1.remove_listen_target(a.port_index); }));

    // Resetting empties the talk slot only.
    c.queue_source_frame(a.port_index, codec_pcmu, 80, "x");
    c.queue_source_frame(a.port_index, codec_pcmu, 160, "y");
    c.reset_source_slot(a.port_index);
    EXPECT_EQ(queued_entries(c.source_slots[0]), 0);
    EXPECT_EQ(c.source_slots[0].holder, a.port_index);
}

TEST_F(port_links, received_frames_come_back_in_order)
{
    call_port& a = open_port("a");
    EXPECT_TRUE(a.pop_rx_frame().empty());
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 10; ++i) {
            frame_ring& r = a.rx_frame_ring;
            r.frames[r.write_position] = linear_frame(int16_t(i));
            r.write_position = (r.write_position + 1) % frame_ring_size;
        }
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(samples_of(a.pop_rx_frame())[0], i);
        EXPECT_TRUE(a.pop_rx_frame().empty());
    }
}

TEST_F(port_links, a_play_list_opens_its_first_name_once)
{
    call_port& a = open_port("a");
    EXPECT_TRUE(chooses_mode(a, [&] { a.set_play_files("a.wav b.wav", true); }));
    EXPECT_EQ(opened_files(), (std::vector<std::string>{"a.wav"}));
    EXPECT_EQ(text_of(a.play_file.name), "a.wav");
    EXPECT_EQ(a.play_list.size(), 1u);
    EXPECT_TRUE(a.play_open_flag);
    EXPECT_FALSE(a.play_end_pending);
    // The same text: nothing restarts, nothing is chosen.
    EXPECT_FALSE(chooses_mode(a, [&] { a.set_play_files("a.wav b.wav", true); }));
    EXPECT_EQ(opened_files().size(), 1u);

    // A file that is not there opens all the same and ends at its first
    // frame, once the worker found nothing.
    const std::string missing = media_path("missing.wav");
    EXPECT_TRUE(chooses_mode(a, [&] { a.set_play_files(str(missing), false); }));
    EXPECT_EQ(text_of(a.play_file.name), missing);
    EXPECT_FALSE(a.play_end_pending);
    EXPECT_EQ(text_of(a.play_files), missing);
    work_off_media();
    EXPECT_TRUE(a.play_file.read_frame().empty());

    EXPECT_TRUE(chooses_mode(a, [&] { a.set_play_files("", false); }));
    EXPECT_TRUE(a.play_list.empty());
}

TEST_F(port_links, recordings_are_set_up_and_stopped_by_key)
{
    call_port& a = open_port("a");
    char existing[] = "/tmp/pbx_rec_XXXXXX";
    const int fd = mkstemp(existing);
    ASSERT_GE(fd, 0);
    ::close(fd);

    struct case_ {
        const char* key;
        std::string file;
        bool gsm;
        int32_t seconds;
        bool append;
        int32_t format, limit;
        bool create;
    } cases[] = {
        {"tape", "/tmp/pbx-no-such-recording.wav", false, 60, true, 7, 6000, true},
        {"tape", existing, true, 0, true, 49, 0, false},
        {"record", existing, false, 1, false, 7, 100, true},
    };
    for (const case_& c : cases) {
        a.set_recording(c.key, str(c.file), c.gsm, c.seconds, c.append);
        const write_file& w = a.recordings.at(c.key).file;
        EXPECT_EQ(text_of(w.file_name), c.file);
        EXPECT_EQ(w.format, c.format);
        EXPECT_EQ(w.frame_limit, c.limit);
        EXPECT_EQ(w.create, c.create) << c.file;
    }
    // Setting "tape" again closed its first file.
    EXPECT_EQ(closed_files(), (std::vector<std::string>{"/tmp/pbx-no-such-recording.wav"}));
    a.set_recording("tape", "", false, 0, false);
    EXPECT_EQ(a.recordings.count("tape"), 0u);
    EXPECT_EQ(closed_files().size(), 2u);
    // Stopping what does not record changes nothing but chooses the mode.
    EXPECT_TRUE(chooses_mode(a, [&] { a.set_recording("nothing", "", false, 0, false); }));
    EXPECT_EQ(a.recordings.size(), 1u);
    unlink(existing);
}

} // namespace

} // namespace port_links_test_cpp
