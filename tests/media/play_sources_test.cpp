#include "media/play_sources.h"

#include <gtest/gtest.h>

#include <gsm.h>

#include <string>
#include <vector>

#include "core/logging.h"
#include "media/dtmf_tones.h"
#include "media/g711.h"
#include "media/media_cmds.h"
#include "media_files_support.h"
#include "media_support.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace play_sources_test_cpp {

using namespace pbx;
using namespace media_files_test;

namespace {

shared_string str(const std::string& s) { return shared_string(s.data(), int(s.size())); }

std::string ramp_pcm(int samples, int start = 0)
{
    std::vector<int16_t> s(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i)
        s[size_t(i)] = int16_t(start + i);
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

std::string gsm_blocks(int blocks)
{
    gsm_state* g = gsm_create_wav49();
    const std::vector<int16_t> tone = media_test::tone(440, 8000, blocks * 320);
    std::string out;
    char block[65];
    for (int b = 0; b < blocks; ++b) {
        gsm_encode_block(g, tone.data() + b * 320, block);
        out.append(block, 65);
    }
    gsm_destroy(g);
    return out;
}

std::string linear_frame(int16_t value) { return std::string(reinterpret_cast<const char*>(std::vector<int16_t>(80, value).data()), 160); }

class play_sources : public fixture {
protected:
    // Frames of a source until its end (at most limit).
    static std::vector<std::string> frames_of(read_file& f, int limit = 100000)
    {
        std::vector<std::string> out;
        for (int i = 0; i < limit; ++i) {
            const shared_string frame = f.next_frame();
            if (frame.empty())
                break;
            out.push_back(text_of(frame));
        }
        return out;
    }
    // Plays a file from the cache (its bytes put there as the worker would).
    void play(read_file& f, const std::string& n, const std::string& content)
    {
        write_whole(path(n), content);
        f.open_source(name(n), false);
        work_off();
    }
    // Writes frames into a recording and finishes it through the worker.
    void record(write_file& w, const std::vector<std::string>& frames)
    {
        for (const std::string& frame : frames)
            w.write_delayed(str(frame));
        w.close_recording();
        work_off();
    }
};

TEST_F(play_sources, pseudo_files_play_silence_and_tones_without_the_worker)
{
    struct case_ {
        const char* name;
        int frames;
        int row;  // -1: silence
    } cases[] = {
        {"space10", 100, -1}, {"space1", 10, -1},      {"dtmf:5:200", 20, 5}, {"dtmf:#", 100, 11},
        {"dtmf:*:50", 5, 10}, {"dtmf:A", 100, 0},      {"dtmf:7:-5", 0, 7},   {"dtmf:12:20", 2, -1},
    };
    for (const case_& c : cases) {
        read_file f;
        f.open_source(c.name, false);
        const std::vector<std::string> frames = frames_of(f);
        ASSERT_EQ(int(frames.size()), c.frames) << c.name;
        dtmf_generator expected;
        for (const std::string& frame : frames)
            EXPECT_EQ(frame, c.row < 0 ? std::string(160, '\0') : text_of(expected.generate(c.row))) << c.name;
        EXPECT_TRUE(f.next_frame().empty()) << c.name;
        f.close_source();
    }
    EXPECT_TRUE(media_requests.empty());

    // Huge values stay positive.
    read_file big;
    big.open_source("space99999999999999999", false);
    EXPECT_EQ(big.data_length, INT32_MAX);
    big.open_source("dtmf:1:3000000000", false);
    EXPECT_EQ(big.data_length, INT32_MAX);

    // "space0", "space" and "spacex" are files.
    for (const char* file : {"space0", "space", "space5x"}) {
        read_file f;
        f.open_source(file, true);
        ASSERT_EQ(media_requests.size(), 1u) << file;
        EXPECT_EQ(text_of(media_requests.front().file_name), file);
        EXPECT_TRUE(media_requests.front().finish);
        EXPECT_EQ(f.next_frame().length(), 160);  // loading
        media_requests.clear();
        f.name.clear();
    }

    test_support::log_capture log(log_category_media, 9);
    read_file none;
    none.open_source("", false);
    EXPECT_FALSE(none.is_open());
    EXPECT_TRUE(log.has("1 Media: Trying to open file without filename"));
}

TEST_F(play_sources, files_play_from_the_cache_frame_by_frame)
{
    const std::string gsm = gsm_blocks(10);
    std::string ulaw(810, '\0');
    for (size_t i = 0; i < ulaw.size(); ++i)
        ulaw[i] = char(i);
    struct case_ {
        const char* what;
        std::string file;
        int frames;
    } cases[] = {
        {"gsm 650 bytes", wav_of(49, gsm), 40},
        {"gsm ignores the data size", text_of(wav_header(49, 65, false)) + gsm, 40},
        {"ulaw 810 bytes", wav_of(7, ulaw), 10},
        {"pcm", wav_of(1, ramp_pcm(800 + 79)), 10},
        {"unknown format plays as pcm", riff(fmt_chunk(6, 1, 8000) + data_chunk(ramp_pcm(160))), 2},
        {"pseudo-file tag plays as pcm", riff(fmt_chunk(255, 1, 8000) + data_chunk(ramp_pcm(160))), 2},
        {"data beyond the file", riff(fmt_chunk(7, 1, 8000) + "data" + le32(0x7fffffff) + ulaw), 10},
        {"fmt too short", riff("fmt " + le32(16) + "\x07"), 0},
        {"no riff", "garbage", 0},
        {"empty", "", 0},
    };
    for (const case_& c : cases) {
        media_files_reset();
        read_file f;
        play(f, "f.wav", c.file);
        const std::vector<std::string> frames = frames_of(f);
        EXPECT_EQ(int(frames.size()), c.frames) << c.what;
        for (const std::string& frame : frames)
            EXPECT_EQ(frame.size(), 160u) << c.what;
        f.close_source();
    }

    // The µ-law frames are the expansion of the bytes; the PCM frames the
    // bytes themselves.
    read_file u;
    play(u, "u.wav", wav_of(7, ulaw));
    std::vector<int16_t> expanded(80);
    ulaw_expand(reinterpret_cast<const uint8_t*>(ulaw.data()) + 80, 80, expanded.data());
    u.next_frame();
    EXPECT_EQ(media_test::samples_of(u.next_frame()), expanded);
    read_file p;
    play(p, "p.wav", wav_of(1, ramp_pcm(320)));
    EXPECT_EQ(text_of(p.next_frame()), ramp_pcm(80));
    EXPECT_EQ(text_of(p.next_frame()), ramp_pcm(80, 80));
}

TEST_F(play_sources, a_file_still_loading_plays_silence_and_closing_releases_its_entry)
{
    write_whole(path("l.wav"), wav_of(1, ramp_pcm(160, 1)));
    read_file f;
    f.open_source(name("l.wav"), false);
    EXPECT_EQ(text_of(f.next_frame()), std::string(160, '\0'));
    EXPECT_EQ(text_of(f.next_frame()), std::string(160, '\0'));
    work_off();
    EXPECT_EQ(text_of(f.next_frame()), ramp_pcm(80, 1));
    EXPECT_EQ(wav_cache.at(name("l.wav")).usage, 1);
    f.close_source();
    work_off();
    EXPECT_EQ(wav_cache.at(name("l.wav")).usage, 0);
    EXPECT_TRUE(f.name.empty());
    EXPECT_EQ(f.position, 0);
}

TEST_F(play_sources, backwards_play_pauses_at_the_start_and_skip_moves_by_whole_units)
{
    read_file f;
    play(f, "b.wav", wav_of(1, ramp_pcm(800)));  // 10 frames
    for (int i = 0; i < 5; ++i)
        f.next_frame();
    f.step = -1;
    std::vector<int> firsts;
    for (int i = 0; i < 8; ++i)
        firsts.push_back(media_test::samples_of(f.next_frame()).at(0));
    EXPECT_EQ(firsts, (std::vector<int>{400, 320, 240, 160, 80, 0, 0, 0}));
    EXPECT_EQ(f.step, 0);
    EXPECT_EQ(f.position, 0);

    struct case_ {
        int format;
        std::string data;
        int skip_ms;
        int position;
    } cases[] = {
        {49, gsm_blocks(10), 35, 0},      {49, gsm_blocks(10), 80, 130},       {7, std::string(8000, 'u'), 25, 160},
        {1, ramp_pcm(16000), 1000, 16000}, {1, ramp_pcm(4000), 1000, 8000 - 160},  // up to the end     {1, ramp_pcm(4000), -50, 0},
    };
    for (const case_& c : cases) {
        media_files_reset();
        read_file s;
        play(s, "s.wav", wav_of(c.format, c.data));
        s.next_frame();  // loads
        const int before = s.position;
        s.skip(c.skip_ms);
        EXPECT_EQ(s.position - before, c.position) << c.format << " " << c.skip_ms;
    }
    read_file empty;
    empty.skip(1000);
    EXPECT_EQ(empty.position, 0);
}

TEST_F(play_sources, odd_headers_are_logged_and_played_all_the_same)
{
    test_support::log_capture log(log_category_media, 9);
    read_file f;
    play(f, "o.wav", riff(fmt_chunk(1, 2, 16000) + data_chunk(ramp_pcm(160))));
    EXPECT_EQ(frames_of(f).size(), 2u);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "2 Media: File " + path("o.wav") + " has 2 channels (should be 1)",
                               "2 Media: File " + path("o.wav") + " has a sampling rate of 16000 (should be 8000)",
                           }));
}

TEST_F(play_sources, sox_files_play_frame_correct)
{
    for (const char* encoding : {"-e signed -b 16", "-e u-law", "-e gsm-full-rate"}) {
        ASSERT_TRUE(peer::run(std::string("sox -D -V1 -n -r 8000 -c 1 ") + encoding + " " + path("sox.wav") +
                                  " synth 0.48 sine 300:1200 gain -3",
                              "")
                        .ok)
            << encoding;
        const peer::result raw = peer::run("sox -D -V1 " + path("sox.wav") + " -t raw -e signed -b 16 -L -", "");
        ASSERT_TRUE(raw.ok) << encoding;
        ASSERT_EQ(raw.out.size(), 7680u) << encoding;
        media_files_reset();
        read_file f;
        f.open_source(name("sox.wav"), false);
        work_off();
        std::string played;
        for (const std::string& frame : frames_of(f))
            played += frame;
        EXPECT_EQ(played, raw.out) << encoding;
    }
}

TEST_F(play_sources, recordings_keep_what_their_format_and_limits_allow)
{
    const std::string frame = linear_frame(1000);
    struct case_ {
        const char* what;
        int format;
        int frame_limit;
        bool delayed;
        int frames_fed;
        int data_bytes;
        int frames_written;
    } cases[] = {
        {"ulaw limit 2 s", 7, 200, false, 300, 16000, 200},
        {"gsm 1 s", 49, 0, false, 100, 1625, 100},
        {"gsm pending at close is lost", 49, 0, false, 102, 1625, 100},
        {"pcm", 1, 0, false, 10, 1600, 10},
        {"delayed: 2 dropped, 12 still queued", 7, 0, true, 100, 86 * 80, 86},
        {"closed right away", 7, 0, true, 0, 0, 0},
    };
    for (const case_& c : cases) {
        write_file w;
        w.file_name = name("rec.wav");
        w.format = c.format;
        w.frame_limit = c.frame_limit;
        w.delayed = c.delayed;
        for (int i = 0; i < c.frames_fed; ++i)
            w.write_delayed(str(frame));
        EXPECT_EQ(w.data_bytes, c.data_bytes) << c.what;
        EXPECT_EQ(w.frames_written, c.frames_written) << c.what;
        w.close_recording();
        EXPECT_TRUE(w.file_name.empty());
        work_off();
        const std::string got = read_whole(path("rec.wav"));
        const size_t header = c.format == 49 ? 60 : 44;
        ASSERT_EQ(got.size(), header + size_t(c.data_bytes) + size_t(c.data_bytes & 1)) << c.what;
        EXPECT_EQ(got.substr(0, header), text_of(wav_header(c.format, c.data_bytes, (c.data_bytes & 1) != 0)));
    }
    // Disabled or nameless recordings take nothing.
    write_file off;
    off.format = 7;
    off.write_delayed(str(frame));
    off.file_name = "x";
    off.enabled = 0;
    off.write_delayed(str(frame));
    EXPECT_EQ(off.received_bytes, 0);
    off.reset();
}

TEST_F(play_sources, long_recordings_go_in_chunks_and_move_to_their_final_name)
{
    write_file w;
    w.file_name = name("tmp/rec.wav");
    w.final_name = name("final/rec.wav");
    w.format = 1;
    w.delayed = false;
    std::string all;
    for (int i = 0; i < 1000; ++i) {
        const std::string frame = ramp_pcm(80, i);
        all += frame;
        w.write_delayed(str(frame));
        if (i == 700) {
            EXPECT_TRUE(media_requests.empty());
        }
    }
    ASSERT_EQ(media_requests.size(), 1u);  // one chunk of just over 124 KiB
    EXPECT_TRUE(media_requests.front().create);
    EXPECT_GT(media_requests.front().data.length(), 126976);
    EXPECT_FALSE(w.create);
    written().clear();
    w.close_recording();
    EXPECT_EQ(media_requests.size(), 3u);  // the rest, then the rename
    // final/ does not exist: the rename fails and the recording stays.
    work_off();
    EXPECT_EQ(read_whole(path("tmp/rec.wav")).substr(44), all);
    EXPECT_EQ(written(), std::vector<std::string>{" " + path("tmp/rec.wav")});

    std::filesystem::create_directories(path("final"));
    write_file again;
    again.file_name = name("tmp/rec.wav");
    again.final_name = name("final/rec.wav");
    again.format = 7;
    again.delayed = false;
    record(again, {linear_frame(5), linear_frame(6)});
    EXPECT_EQ(read_whole(path("tmp/rec.wav")), "<missing>");
    EXPECT_EQ(read_whole(path("final/rec.wav")).size(), 44u + 160u);
}

TEST_F(play_sources, sox_reads_our_recordings)
{
    const std::vector<int16_t> tone = media_test::tone(440, 8000, 8000);
    struct case_ {
        int format;
        const char* encoding;
    } cases[] = {{1, "Signed Integer PCM"}, {7, "u-law"}, {49, "GSM"}};
    for (const case_& c : cases) {
        write_file w;
        w.file_name = name("ours.wav");
        w.format = c.format;
        w.delayed = false;
        std::vector<std::string> frames;
        for (int i = 0; i < 101; ++i)  // an odd frame more: the µ-law file gets its pad byte
            frames.push_back(i < 100 ? std::string(reinterpret_cast<const char*>(tone.data() + i * 80), 160)
                                     : std::string(c.format == 7 ? 2 : 0, '\1'));
        record(w, frames);
        const peer::result info = peer::run("sox --i " + path("ours.wav"), "");
        ASSERT_TRUE(info.ok) << c.format;
        const size_t encoding = info.out.find("Sample Encoding: ");
        ASSERT_NE(encoding, std::string::npos) << info.out;
        EXPECT_NE(info.out.find(c.encoding, encoding), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Channels       : 1"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Sample Rate    : 8000"), std::string::npos) << info.out;
        const std::string duration = c.format == 7 ? "00:00:01.00 = 8001 samples" : "00:00:01.00 = 8000 samples";
        EXPECT_NE(info.out.find("Duration       : " + duration), std::string::npos) << info.out;
        const peer::result stat = peer::run("sox " + path("ours.wav") + " -n stat 2>&1", "");
        EXPECT_TRUE(stat.ok) << stat.out;
        EXPECT_NE(stat.out.find("Samples read:"), std::string::npos) << stat.out;
        const peer::result raw = peer::run("sox -D -V1 " + path("ours.wav") + " -t raw -e signed -b 16 -L -", "");
        ASSERT_TRUE(raw.ok);
        // sox hears the tone we recorded.
        const std::vector<int16_t> heard = media_test::samples_of(raw.out);
        ASSERT_GE(heard.size(), 8000u);
        EXPECT_GT(media_test::amplitude_at(heard, 440, 800, 7200), 6000) << c.format;
    }
}

TEST_F(play_sources, sources_recordings_and_the_bus_flush_reach_the_worker)
{
    read_file f;
    f.read_open("space1", false);
    int frames = 0;
    while (!f.read_frame().empty())
        ++frames;
    EXPECT_EQ(frames, 10);
    f.read_open(name("n.wav"), false);
    EXPECT_EQ(media_requests.size(), 1u);
    f.read_close();
    EXPECT_EQ(media_requests.size(), 2u);
    media_requests.clear();

    write_file w;
    w.file_name = name("w.wav");
    w.format = 7;
    w.delayed = false;
    w.write_frame(str(linear_frame(7)));
    EXPECT_EQ(w.data_bytes, 80);
    w.close();
    EXPECT_EQ(media_requests.size(), 1u);
    media_requests.clear();

    // The bus's forget command (message 2) reaches the worker.
    test_support::seam_override<bus_handler_table> saved_handlers(bus_handlers);
    register_audio_flush();
    tlv_builder flush;
    flush.add(53, "x");
    pbxsrv_dispatch(flush.message(to_server::audio_flush));
    ASSERT_EQ(media_requests.size(), 1u);
    EXPECT_EQ(media_requests.front().type, media_request_forget);
    EXPECT_EQ(text_of(media_requests.front().file_name), "x");
    media_requests.clear();
}

} // namespace

} // namespace play_sources_test_cpp
