// The server commands of the media and recording messages on the real port
// table, with recorders behind the hooks of the units built elsewhere.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/media_cmds.h"
#include "bus/media_cmds_neighbours.h"
#include "bus/neighbours.h"
#include "bus/tlv.h"
#include "callport/media_cmds.h"
#include "callport/siprec.h"
#include "callport/sipp_wire.h"
#include "callport/travel_fixture.h"
#include "core/logging.h"
#include "media/media_cmds.h"
#include "media/media_files.h"
#include "media/play_sources.h"
#include "media/wav_files.h"
#include "net/udp_socket.h"
#include "sip/packet_assembly.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace media_cmds_server_test_cpp {

using namespace pbx;
using callport_test::posted_message;
using callport_test::ss;
using callport_test::str;
using callport_test::tlog;
using callport_test::sipp_wire;
using callport_test::travel_fixture;

namespace {

using field_list = std::vector<std::pair<int, std::string>>;

// The hook lambdas capture nothing, so they reach the running test's record through this pointer.
// It is set from SetUp to TearDown and null at other times.
std::vector<std::string>* hooks = nullptr;
void note(const std::string& line)
{
    // A hook that fires while no record is set is dropped without a trace.
    if (hooks)
        hooks->push_back(line);
}


// Fixture for running server commands against the port table. SetUp puts recorders behind the
// neighbour hooks, command() sends a message through the dispatcher, and a test then compares
// calls_, the ports, media_requests or the posted messages with what it expects.
class media_cmds_server : public travel_fixture {
protected:
    std::vector<std::string> calls_;

    void SetUp() override
    {
        // The base fixture comes first; the hooks and command handlers below are laid over what it
        // sets up.
        travel_fixture::SetUp();
        hooks = &calls_;
        media_cmd_neighbours.moh_source_open = [](int32_t port, const shared_string& source,
                                                  const shared_string& seek) {
            note("moh_open " + std::to_string(port) + " " + str(source) + " " + str(seek));
        };
        media_cmd_neighbours.moh_source_close = [](int32_t port) { note("moh_close " + std::to_string(port)); };
        media_cmd_neighbours.start_fax = [](call_port& port, const shared_string& file, bool t38) {
            note("fax " + std::to_string(port.port_index) + " " + str(file) + (t38 ? " t38" : " audio"));
        };
        // The result is true for group 3 and false for any other, yet the line is noted either
        // way, so a test sees the call whatever the answer.
        media_cmd_neighbours.play_conference_announcement = [](int32_t group, const shared_string& list) {
            note("announce " + std::to_string(group) + " " + str(list));
            return group == 3;
        };
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/media_cmds_server_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        media_files_reset();
        register_media_commands();
        register_delete_file();
    }

    void TearDown() override
    {
        // These records are reached by port number and not through the fixture, so each slot is
        // cleared to keep one test's entries from reaching the next.
        for (int i = 0; i < port_table_size; ++i)
            siprec_record(i)->clear();
        // Done before the base TearDown, so a hook called while the ports are taken down adds
        // nothing to calls_.
        hooks = nullptr;
        travel_fixture::TearDown();
        // The ports closed their play files as they went.
        media_files_reset();
        std::filesystem::remove_all(dir_);
    }

    // An audio file of the test's directory: a WAV header and no audio.
    std::string empty_audio_file(const std::string& name) const
    {
        const std::string path = dir_ + "/" + name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before its path is returned.
        std::ofstream(path, std::ios::binary) << text_of(wav_header(1, 0, false));
        return path;
    }
    // The files the media file worker was asked to open, "cached" when
    // they stay in the cache for an hour.
    static std::vector<std::string> opened_files()
    {
        // Requests of other types are skipped, while order and repeats are kept: two ports opening
        // the same file give two entries.
        std::vector<std::string> out;
        for (const media_request& r : media_requests)
            if (r.type == media_request_open)
                out.push_back(str(r.file_name) + (r.finish ? " cached" : ""));
        return out;
    }
    // Works off the media requests with the worker's file operations done
    // in this thread.
    static void work_off_media()
    {
        // The preparation runs ahead of the loop and again after each round, so every
        // media_file_work call follows one. The loop ends at the first call that returns false.
        fd_audio_prepare();
        while (media_file_work())
            fd_audio_prepare();
    }

    // Runs one message of the control half through the server dispatcher.
    static void command(int type, const field_list& fields)
    {
        // Fields go out in list order and a tag may occur more than once; play_lists names several
        // ports by repeating tag 19.
        tlv_builder b;
        for (const auto& [tag, value] : fields)
            b.add(tag, ss(value));
        pbxsrv_dispatch(b.message(type));
    }

    // The caller's display name holds "<", "&" and ">" on purpose, so that the metadata test can
    // check how they are escaped in the XML.
    call_port& recorded_call()
    {
        call_port& port = incoming_port(invite_text("rec-me@example.net"));
        port.remote_party.set_display_name("Bob <B&B>");
        return port;
    }

    // Field 19 takes this slot number as text; the remote recording test passes the Call-ID in the
    // same field instead.
    static std::string index_text(const call_port& p) { return std::to_string(p.port_index); }

    std::string dir_;

private:
    // As members, both overrides are constructed before SetUp runs, so they are given the tables
    // before any hook or handler is changed.
    test_support::seam_override<media_command_services> saved_cmd_{media_cmd_neighbours};
    test_support::seam_override<std::array<bus_handler, 256>> saved_srv_{bus_handlers.to_server};
};

} // namespace

// Message 73 with a local file: an empty name stops only that recorder;
// "sipx:" is a file name like any other.
TEST_F(media_cmds_server, local_recordings_start_and_stop_by_name)
{
    call_port& port = recorded_call();
    const std::string ref = index_text(port);
    command(to_server::set_recording, {{19, ref}, {64, "tape"}, {108, "TRUE"}, {109, "tape.wav"}, {48, "60"},
                                       {9, "false"}});
    // The name starts with "sip" but with neither "sip:" nor "sips:", the prefixes that lead to a
    // remote recording, so it has to end up as a local file.
    command(to_server::set_recording, {{19, ref}, {64, "record"}, {108, "false"}, {109, "sipx:rec.wav"}});
    ASSERT_EQ(port.recordings.size(), 2u);
    // The reference is good only while the recorder exists. The empty name further down removes
    // "tape", so later checks look the entry up again.
    const write_file& tape = port.recordings.at("tape").file;
    EXPECT_EQ(str(tape.file_name), "tape.wav");
    // This message carried field 9 as "false"; the one for "record" left the field out and is
    // expected to get 7 instead.
    EXPECT_EQ(tape.format, 49);
    // Field 48 is in seconds and the limit in frames, at 100 frames a second: 60 * 100 = 6000.
    EXPECT_EQ(tape.frame_limit, 6000);
    EXPECT_EQ(port.recordings.at("record").file.format, 7);
    EXPECT_EQ(str(port.recordings.at("record").file.file_name), "sipx:rec.wav");

    // Message 5 names the final file of an existing recorder only.
    command(to_server::change_record_filename, {{19, ref}, {64, "tape"}, {109, "final/tape.wav"}});
    command(to_server::change_record_filename, {{19, ref}, {64, "nothing"}, {109, "x.wav"}});
    EXPECT_EQ(str(port.recordings.at("tape").file.final_name), "final/tape.wav");
    // count() is used because it neither adds the missing entry nor throws. The message must not
    // create a recorder as a side effect.
    EXPECT_EQ(port.recordings.count("nothing"), 0u);

    command(to_server::set_recording, {{19, ref}, {64, "tape"}, {109, ""}});
    EXPECT_EQ(port.recordings.count("tape"), 0u);
    EXPECT_EQ(port.recordings.count("record"), 1u);

    // Mute of the recording, any letter case.
    command(to_server::set_mute_recording, {{19, ref}, {84, "True"}});
    EXPECT_TRUE(port.mute_recording);
    // Prompts of message 73 play on the port and its listeners.
    call_port& listener = outgoing_port();
    port.add_listen_target(listener.port_index);
    // One message does two things: the empty field 109 ends the last recorder, and field 99 starts
    // the prompt. Stopping the recorder must not keep the prompt from playing.
    command(to_server::set_recording, {{19, ref}, {64, "record"}, {109, ""}, {99, "audio_en/bi_rec.wav"}});
    EXPECT_EQ(str(port.play_files), "audio_en/bi_rec.wav");
    EXPECT_EQ(str(listener.play_files), "audio_en/bi_rec.wav");
    EXPECT_TRUE(port.recordings.empty());
}

TEST_F(media_cmds_server, recording_on_a_free_port_or_without_a_free_port)
{
    test_support::log_capture log(log_category_general, 8);
    // The "5" is a slot without a call, so the command ends with a log line at level 8.
    command(to_server::set_recording, {{19, "5"}, {64, "tape"}, {109, "x.wav"}});
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"8 Call port is empty for call_id 5"}));
    log.clear();

    call_port& port = recorded_call();
    // Every other slot is taken.
    for (int i = 0; i < port_table_size; ++i)
        if (i != port.port_index)
            port_callid_map.insert("busy@pbx", i);
    // The "sip:" target needs a port of its own for the new dialog, and the loop above has left
    // none.
    command(to_server::set_recording, {{19, index_text(port)}, {64, "tape"}, {109, "sip:srs@127.0.0.1:5090"}});
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // With position 0, rfind tests for a prefix. The rest of the line is left out of the
    // comparison and only printed on failure.
    EXPECT_EQ(lines[0].rfind("5 Cannot allocate Call-ID ", 0), 0u) << lines[0];
    // The failed attempt must leave the recorded call as it was: no listener that points at a slot
    // which was never set up, and no local recorder in its place.
    EXPECT_TRUE(port.listen_targets.empty());
    EXPECT_TRUE(port.recordings.empty());
    // The made-up entries name slots that have no call behind them, so they are taken out before
    // TearDown.
    port_callid_map.clear();
}

// A SIP recording target: a new dialog from the recorded call's To to its
// From, routed to the recording server, whose INVITE carries the metadata
// of the recorded port and its listeners; the recording port listens.
TEST_F(media_cmds_server, remote_recording_opens_a_dialog_with_metadata)
{
    call_port& port = recorded_call();
    call_port& listener = outgoing_port();
    listener.remote_party.set_display_name("Carol");
    port.add_listen_target(listener.port_index);
    // Discards what setting up the two calls has posted, so that the single message expected below
    // is the recording INVITE.
    take_posted();

    command(to_server::set_recording,
            {{19, str(port.call_id)}, {64, "tape"}, {109, "sip:srs@127.0.0.1:5090"}, {48, "120"}});
    // The recording port's number is not known in advance. It is found by elimination, as the
    // mapped slot that belongs to neither of the two calls.
    int32_t index = -1;
    for (const auto& [call_id, slot] : port_callid_map)
        if (slot != port.port_index && slot != listener.port_index)
            index = slot;
    // Has to stop the test here, since -1 would index outside the port table in the next line.
    ASSERT_GE(index, 0);
    const call_port& rec = port_table[size_t(index)];
    EXPECT_TRUE(port.listen_targets.count(index));
    EXPECT_EQ(str(rec.local_party.uri().to_string()), "sip:201@pbx.example");
    EXPECT_EQ(str(rec.remote_party.uri().to_string()), "sip:300@example.net");
    EXPECT_EQ(str(rec.remote_party.display_name()), "Bob <B&B>");
    // In SIP the remote tag of a new dialog comes with the other side's answer, and nothing has
    // answered yet.
    EXPECT_TRUE(rec.remote_party.tag().empty());
    const shared_string tag = rec.local_party.tag();
    // The value cannot be predicted, so only its form is checked: a decimal number of one to ten
    // digits.
    EXPECT_TRUE(tag.is_number() && tag.length() >= 1 && tag.length() <= 10) << str(tag);
    EXPECT_TRUE(rec.dialog_taken);
    EXPECT_EQ(rec.mix_group, 0);
    EXPECT_FALSE(rec.play_loop || rec.play_report_end);
    // Field 48 limits a remote recording by the port's duration timer, in seconds, where a local
    // one counts frames.
    EXPECT_EQ(rec.max_duration_timer.remaining_seconds(), 120);

    const std::vector<posted_message> invites = sent();
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(invites[0].start_line(), "INVITE sip:srs@127.0.0.1:5090 SIP/2.0");
    const std::string packet = invites[0].get(73);
    EXPECT_NE(packet.find("application/rs-metadata+xml"), std::string::npos);
    EXPECT_NE(packet.find("application/sdp"), std::string::npos);
    // Each participant is identified by the Call-ID of its leg; "call-1@pbx" is the listener's.
    const size_t first = packet.find("participant_id=\"" + str(port.call_id) + "\"");
    const size_t second = packet.find("participant_id=\"call-1@pbx\"");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    // Which call got the lower slot is not assumed: the order in the text is compared with the
    // order of the slots.
    EXPECT_EQ(first < second, port.port_index < listener.port_index) << "ascending port numbers";
    // Left unescaped, the name "Bob <B&B>" would make the metadata malformed XML.
    EXPECT_NE(packet.find("<name>Bob &lt;B&amp;B&gt;</name>"), std::string::npos);
    EXPECT_NE(packet.find("session_id=\"" + str(rec.call_id) + "\""), std::string::npos);

    // "sips:" records remotely as well.
    command(to_server::set_recording, {{19, index_text(port)}, {64, "tape"}, {109, "sips:srs@127.0.0.1:5091"}});
    // The three are the listener, the first recording port and the new one. Using the name "tape"
    // again does not replace the earlier remote recording.
    EXPECT_EQ(port.listen_targets.size(), 3u);
}

// Message 72: the list, its flags and speed; the same list again does not
// restart it, an empty one stops it.
TEST_F(media_cmds_server, play_lists)
{
    call_port& a = recorded_call();
    call_port& b = outgoing_port();
    // Two files without audio, in the cache before they play.
    const std::string first = empty_audio_file("a.wav");
    const std::string files = first + " " + empty_audio_file("b.wav");
    read_file cached_a, cached_b;
    cached_a.read_open(ss(first), false);
    cached_b.read_open(ss(dir_ + "/b.wav"), false);
    work_off_media();
    // Drops the requests made while filling the cache, so that opened_files() shows only those
    // caused by the command.
    media_requests.clear();
    // Field 19 occurs three times. The "999" is no call and must be passed over without keeping
    // the two real ports from playing.
    const field_list list = {{19, index_text(a)}, {19, index_text(b)}, {19, "999"}, {100, "TRUE"}, {16, "true"},
                             {99, files}, {98, "true"}};
    command(to_server::set_playfile, list);
    // One request for each port, both for the first file; the second file is not asked for yet.
    EXPECT_EQ(opened_files(), (std::vector<std::string>{first + " cached", first + " cached"}));
    EXPECT_TRUE(a.play_loop && a.play_report_end);
    EXPECT_EQ(str(b.play_files), files);

    media_requests.clear();
    // A value the command would not leave behind by itself: finding 0 afterwards proves that field
    // 133 was applied although the list was not started again.
    a.play_file.step = b.play_file.step = 5;
    field_list again = list;
    again.push_back({133, "0"});
    command(to_server::set_playfile, again);
    EXPECT_TRUE(opened_files().empty());
    EXPECT_EQ(a.play_file.step, 0);
    EXPECT_EQ(b.play_file.step, 0);

    // Each end of the list reports it (message 17) and, looping, starts it
    // again from its first file.
    a.play_file.step = 1;
    take_posted();
    a.play_started = true;
    // A file without audio ends within one tick, so four ticks play a, b, a, b: two passes through
    // the list and two reports.
    for (int tick = 0; tick < 4; ++tick)
        a.mix_audio(codec_pcmu);
    int ends = 0;
    for (const posted_message& m : take_posted())
        if (m.type == to_control::play_end) {
            ++ends;
            EXPECT_EQ(m.get(19), index_text(a));
            // The report carries the whole list as it was sent, not the name of the file that
            // ended.
            EXPECT_EQ(m.get(53), files);
        }
    EXPECT_EQ(ends, 2) << "two files per pass, one report per pass";
    EXPECT_EQ(str(a.play_files), files);

    command(to_server::set_playfile, {{19, index_text(a)}, {99, ""}, {98, "false"}});
    EXPECT_TRUE(a.play_files.empty());
    EXPECT_FALSE(a.play_file.is_open());
    EXPECT_FALSE(a.play_report_end);
}

// Message 67: the source opens once, an empty one closes it and silences
// the music; gains and steps as sent.
TEST_F(media_cmds_server, music_on_hold_source_and_gain)
{
    call_port& port = recorded_call();
    const std::string ref = index_text(port);
    // Setting up the call may already have gone through a hook, so the record starts empty here.
    calls_.clear();
    command(to_server::set_mohfile, {{19, ref}, {82, "audio_moh/jazz.wav"}, {81, "32768"}, {80, "4"}, {165, "r"}});
    command(to_server::set_mohfile, {{19, ref}, {82, "audio_moh/jazz.wav"}, {83, "100"}});
    // The second message names the source already playing, so it opens nothing, even though it
    // lacks field 165.
    EXPECT_EQ(calls_, (std::vector<std::string>{"moh_open " + ref + " audio_moh/jazz.wav r"}));
    // The 100 comes from the second message. Target and step were not in it and keep the values of
    // the first.
    EXPECT_EQ(port.moh_gain, 100);
    EXPECT_EQ(port.moh_gain_target, 32768);
    EXPECT_EQ(port.moh_gain_step, 4);
    // A field 83 that is no number counts as unity.
    command(to_server::set_mohfile, {{19, ref}, {83, ""}});
    EXPECT_EQ(port.moh_gain, 65536);

    command(to_server::set_mohfile, {{19, ref}, {82, ""}, {80, "-128"}});
    EXPECT_EQ(calls_.back(), "moh_close " + ref);
    EXPECT_TRUE(port.moh.source.empty());
    // Closing the source takes the gain from 65536 to 0, while the step sent in the same message
    // is still stored.
    EXPECT_EQ(port.moh_gain, 0);
    EXPECT_EQ(port.moh_gain_step, -128);
}

// The music is added at the gain, which ramps to its target and stops
// there; sums are clipped to -32767..32767.
TEST_F(media_cmds_server, music_gain_ramp_and_clipping)
{
    call_port& port = recorded_call();
    // 160 bytes are 80 samples of 16 bits, low byte first: 30000 is 0x7530 and is stored as 0x30,
    // 0x75.
    shared_string music(char(0), 160);
    for (int i = 0; i < 80; ++i) {
        const int16_t v = i % 2 ? -30000 : 30000;
        music.set_at(2 * i, char(v & 0xff));
        music.set_at(2 * i + 1, char((v >> 8) & 0xff));
    }
    int16_t acc[80];
    // Same signs as the music, so at unity gain the sums are 60000 and -60000, beyond the range on
    // both sides.
    for (int i = 0; i < 80; ++i)
        acc[i] = int16_t(i % 2 ? -30000 : 30000);
    port.moh_gain = 65536;
    port.moh_gain_step = 0;
    port.mix_moh(acc, music);
    EXPECT_EQ(acc[0], 32767);
    EXPECT_EQ(acc[1], -32767);

    // From 0 to 20000 in steps of 1000 takes 20 steps, so the gain has to move many times within
    // one call of 80 samples. On reaching the target the step becomes 0, which ends the ramp.
    port.moh_gain = 0;
    port.moh_gain_step = 1000;
    port.moh_gain_target = 20000;
    std::fill(acc, acc + 80, int16_t(0));
    port.mix_moh(acc, music);
    EXPECT_EQ(port.moh_gain, 20000);
    EXPECT_EQ(port.moh_gain_step, 0);

    port.moh_gain = 0;
    port.moh_gain_step = 0;
    std::fill(acc, acc + 80, int16_t(5));
    port.mix_moh(acc, music);
    EXPECT_EQ(acc[0], 5) << "gain 0 without a step adds nothing";
}

TEST_F(media_cmds_server, conference_announcements_go_to_their_group)
{
    calls_.clear();
    // The two spaces before c.wav must survive: the list is handed on as text and not split and
    // joined again.
    command(to_server::conference_announcement, {{30, "3"}, {85, "a.wav b.wav  c.wav"}});
    // Without field 30 there is no group to play to, and the hook is not called.
    command(to_server::conference_announcement, {{85, "x.wav"}});
    command(to_server::conference_announcement, {{30, "4"}, {85, "y.wav"}});
    EXPECT_EQ(calls_, (std::vector<std::string>{"announce 3 a.wav b.wav  c.wav", "announce 4 y.wav"}));
}

TEST_F(media_cmds_server, fax_flag_and_file_deletion)
{
    call_port& port = recorded_call();
    const std::string ref = index_text(port);
    calls_.clear();
    // Only the exact text "false" selects audio. "FALSE" and a missing field both give T.38, and a
    // port that does not exist starts nothing.
    command(to_server::start_t38, {{19, ref}, {109, "f1.pdf"}, {52, "false"}});
    command(to_server::start_t38, {{19, ref}, {109, "f2.pdf"}, {52, "FALSE"}});
    command(to_server::start_t38, {{19, ref}, {109, "f3.pdf"}});
    command(to_server::start_t38, {{19, "999"}, {109, "f4.pdf"}});
    EXPECT_EQ(calls_, (std::vector<std::string>{"fax " + ref + " f1.pdf audio", "fax " + ref + " f2.pdf t38",
                                                "fax " + ref + " f3.pdf t38"}));

    test_support::log_capture log(log_category_app, 4);
    // Names that are empty, absolute or climb with ".." must leave no request, even when they
    // begin in an ordinary directory like "audio_en/../../x.wav".
    struct case_ {
        const char* name;
        const char* keep;
        bool queued;
        bool cache_only;
    } cases[] = {
        {"audio_en/x.wav", "true", true, true},
        {"recordings/r.wav", "True", true, false},
        {"../x.wav", "false", false, false},
        {"/etc/passwd", "false", false, false},
        {"audio_en/../../x.wav", "true", false, false},
        {"", "false", false, false},
    };
    for (const case_& c : cases) {
        media_requests.clear();
        command(to_server::delete_file, {{85, c.name}, {16, c.keep}});
        // Has to be fatal, because back() on an empty list below would be undefined.
        ASSERT_EQ(media_requests.size(), c.queued ? 1u : 0u) << c.name;
        if (c.queued) {
            EXPECT_EQ(media_requests.back().type, media_request_delete);
            EXPECT_EQ(str(media_requests.back().file_name), c.name);
            EXPECT_EQ(media_requests.back().cache_only, c.cache_only) << c.name;
        }
    }
    // One line for each of the four refused names; the two queued deletions log nothing at this
    // level.
    EXPECT_EQ(log.lines().size(), 4u);
}

// The server half's reports reach the control half's handlers.
TEST_F(media_cmds_server, play_end_and_file_written_reach_the_control_half)
{
    test_support::log_capture log(log_category_media, 8);
    take_posted();
    post_play_end(7, ss("a.wav b.wav"));
    post_file_written(ss(""), ss("recordings/r.wav"));
    const std::vector<posted_message> posted = take_posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].type, to_control::play_end);
    EXPECT_EQ(posted[0].get(19), "7");
    EXPECT_EQ(posted[0].get(53), "a.wav b.wav");
    EXPECT_EQ(posted[1].type, to_control::file_written);
    // The empty owner is still sent as a field of its own, so the receiver can tell it from a
    // missing one.
    EXPECT_EQ(posted[1].tags(), (std::vector<int>{73, 53}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"8 Media: File recordings/r.wav has been written"}));

    // Static, so that the lambdas below can use it without a capture. It therefore outlives the
    // test and is cleared first for repeated runs.
    static std::vector<std::string> reached;
    reached.clear();
    bus_handlers.to_control[to_control::play_end] = [](const shared_string& body) {
        shared_string leg, list;
        tlv_each(body, [&](int tag, const shared_string& v) {
            if (tag == 19)
                leg = v;
            else if (tag == 53)
                list = v;
        });
        reached.push_back("eof " + str(leg) + " " + str(list));
    };
    // Only the play_end handler is replaced. The file_written message goes through the handler
    // already in the table, which is expected to end in this hook.
    bus_neighbours.recording_received = [](const shared_string& owner, const shared_string& file) {
        reached.push_back("written [" + str(owner) + "] " + str(file));
    };
    // Builds each message again from its posted fields, in their order, so the control half gets
    // what the server half sent.
    for (const posted_message& m : posted) {
        tlv_builder b;
        for (const auto& [tag, value] : m.fields)
            b.add(tag, ss(value));
        ctrl_dispatch(b.message(m.type));
    }
    EXPECT_EQ(reached, (std::vector<std::string>{"eof 7 a.wav b.wav", "written [] recordings/r.wav"}));
}

namespace {

// The INVITE as sipp logged it (its message trace): from the request line
// to the trace's next separator line.
std::string traced_invite(const std::string& trace)
{
    // Until the request has been logged the result is empty, which the polling loop in the test
    // takes as "not yet".
    const size_t start = trace.find("INVITE sip:");
    if (start == std::string::npos)
        return "";
    // Ten dashes at the start of a line are asked for because the boundary lines of the multipart
    // body begin with two dashes themselves.
    size_t end = trace.find("\n----------", start);
    if (end == std::string::npos)
        end = trace.size();
    return trace.substr(start, end - start);
}

// python3 reads the INVITE's body as a MIME message and prints the content
// types of its parts, the metadata's root element and the participants'
// addresses.
const char* const check_body = R"(
import sys, email, xml.etree.ElementTree as ET
raw = sys.stdin.buffer.read().replace(b"\r\n", b"\n")
head, _, body = raw.partition(b"\n\n")
ctype = [l for l in head.split(b"\n") if l.lower().startswith(b"content-type:")][0]
msg = email.message_from_bytes(ctype + b"\n\n" + body)
print("multipart" if msg.is_multipart() else "single")
for part in msg.walk():
    if part.is_multipart():
        continue
    print(part.get_content_type())
    if part.get_content_type() == "application/rs-metadata+xml":
        root = ET.fromstring(part.get_payload(decode=True))
        print(root.tag)
        ns = "{urn:ietf:params:xml:ns:recording:1}"
        for n in root.iter(ns + "nameID"):
            print("aor " + n.get("aor"))
)";

} // namespace

// sipp as the session recording server takes the recording INVITE; its
// message trace holds a multipart body with the SDP and the metadata.
TEST_F(media_cmds_server, sipp_uas_receives_the_recording_invite_with_metadata)
{
    char dir_template[] = "/tmp/pbx_siprec_XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const int sipp_port = net_test::free_port(SOCK_DGRAM);
    // "-m 1" lets sipp finish after one call, and the timeout ends it if no call arrives.
    peer::process sipp("sipp -sn uas -t u1 -i 127.0.0.1 -p " + std::to_string(sipp_port) +
                       " -m 1 -timeout 15s -nostdin -trace_msg -message_file " + dir + "/trace.log");
    // A datagram sent before sipp has bound its port would be lost, so the test waits for that
    // first.
    ASSERT_TRUE(net_test::wait_udp_bound(sipp_port)) << "sipp did not start";

    call_port& port = recorded_call();
    call_port& listener = outgoing_port();
    listener.remote_party = name_addr::from_text("\"Carol\" <sip:400@example.net>");
    port.add_listen_target(listener.port_index);
    take_posted();
    sipp_wire net;
    command(to_server::set_recording, {{19, index_text(port)}, {64, "tape"},
                                       {109, "sip:srs@127.0.0.1:" + std::to_string(sipp_port)}});
    const std::vector<posted_message> invite = sent();
    ASSERT_EQ(invite.size(), 1u);
    net.relay(invite);
    bool answered = false;
    // sipp's built-in uas scenario sends a provisional answer before the 200, so a few responses
    // are read until the final one shows up.
    for (int i = 0; i < 5 && !answered; ++i) {
        sip_message r;
        ASSERT_TRUE(net.receive(r)) << "no answer from sipp";
        answered = r.status == 200;
    }
    EXPECT_TRUE(answered);

    std::string trace;
    // sipp writes its trace in its own time and a read may catch half a message. The closing tag
    // shows that the metadata is complete; the wait is at most 100 * 20 ms, about two seconds.
    for (int i = 0; i < 100 && traced_invite(trace).find("</recording>") == std::string::npos; ++i) {
        usleep(20000);
        std::ifstream in(dir + "/trace.log", std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        trace = all.str();
    }
    // The script is passed between single quotes, so check_body must not contain one.
    const peer::result checked = peer::run("python3 -c '" + std::string(check_body) + "'", traced_invite(trace));
    ASSERT_TRUE(checked.ok) << checked.out << trace;
    // The order matters: the SDP part comes before the metadata, and the recorded caller before
    // the listener. ElementTree prints a namespace in braces before the element's name.
    const std::string expected = "multipart\napplication/sdp\napplication/rs-metadata+xml\n"
                                 "{urn:ietf:params:xml:ns:recording:1}recording\n"
                                 "aor sip:300@example.net\naor sip:400@example.net\n";
    EXPECT_EQ(checked.out, expected);
    // rmdir removes only an empty directory, so the trace has to go first.
    std::remove((dir + "/trace.log").c_str());
    rmdir(dir.c_str());
}

} // namespace media_cmds_server_test_cpp
