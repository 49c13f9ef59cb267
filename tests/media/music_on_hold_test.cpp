// Music on hold: music files (synchronised, from the start, from where the
// port stopped, looping), RTP music streams (a python3 sender on loopback,
// its capture checked by tshark) and the sound-card input (ALSA, and raw
// PCM from sox through the test backend).
#include "media/music_on_hold.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/stat.h>

#include "core/logging.h"
#include "media/codec_registry.h"
#include "media/wav_files.h"
#include "media_files_support.h"
#include "media_support.h"
#include "net/ip_utils.h"
#include "plat/audio_input.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace music_on_hold_test_cpp {

using namespace pbx;
using namespace media_files_test;

namespace {

int64_t fake_ms = 0;
int64_t fake_counter() { return fake_ms * counter_frequency / 1000; }

shared_string str(const std::string& s) { return shared_string(s.data(), int(s.size())); }
std::string silence_frame() { return std::string(160, '\0'); }

// An RTP packet of the SSRC with a payload.
std::string rtp(uint32_t ssrc, const std::string& payload, uint8_t first = 0x80)
{
    std::string p = {char(first), 0, 0, 1, 0, 0, 0, 0};
    for (int i = 3; i >= 0; --i)
        p.push_back(char((ssrc >> (8 * i)) & 0xff));
    return p + payload;
}

// Big-endian linear samples from value on, one more each.
std::string l16b_ramp(int n, int value)
{
    std::string s;
    for (int i = 0; i < n; ++i) {
        const uint16_t v = uint16_t(value + i);
        s.push_back(char(v >> 8));
        s.push_back(char(v & 0xff));
    }
    return s;
}

class music_on_hold : public fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        init_codec_ids();
        moh_counter = fake_counter;
        fake_ms = 1'000'000;
        moh_positions.clear();
    }
    void TearDown() override
    {
        moh_counter = ticks_now;
        moh_positions.clear();
        moh_rtp_receivers.clear();
        fixture::TearDown();
    }

    // A sox file of noise (every frame differs) and its samples as sox
    // reads them back.
    std::string noise_file(const std::string& n, double seconds)
    {
        const std::string p = path(n);
        EXPECT_TRUE(peer::run("sox -D -V1 -R -n -r 8000 -c 1 -e signed -b 16 " + p + " synth " +
                                  std::to_string(seconds) + " whitenoise gain -6",
                              "")
                        .ok);
        const peer::result raw = peer::run("sox -D -V1 " + p + " -t raw -e signed -b 16 -L -", "");
        EXPECT_TRUE(raw.ok);
        return raw.out;
    }
    // The frame at ms of raw samples.
    static std::string at_ms(const std::string& raw, int64_t ms) { return raw.substr(size_t(ms / 10 * 160), 160); }
};

TEST_F(music_on_hold, a_file_plays_in_step_for_every_port_from_the_start_or_where_it_stopped)
{
    const std::string raw = noise_file("music.wav", 15);
    ASSERT_EQ(raw.size(), 240000u);
    const shared_string file = name("music.wav");

    // Two ports starting 3.5 s apart hear the same place at the same time.
    moh_file one, two;
    one.open(1, file, shared_string());
    work_off();
    const int64_t start = fake_ms;
    EXPECT_EQ(text_of(one.read()), at_ms(raw, start % 15000));
    for (int i = 0; i < 350; ++i) {
        fake_ms += 10;
        one.read();
    }
    fake_ms += 10;
    two.open(2, file, shared_string());
    work_off();
    const std::string heard_two = text_of(two.read());
    EXPECT_EQ(heard_two, text_of(one.read()));
    EXPECT_EQ(heard_two, at_ms(raw, fake_ms % 15000));

    // "begin" rewinds; reading moves on frame by frame.
    moh_file three;
    three.open(3, file, str("begin"));
    work_off();
    EXPECT_EQ(text_of(three.read()), at_ms(raw, 0));
    for (int i = 1; i < 1234; ++i)
        three.read();
    EXPECT_EQ(moh_positions.at(3), 12340);

    // "last" resumes there: on this source, and on the next one of the
    // same port index.
    three.open(3, file, str("last"));
    EXPECT_EQ(text_of(three.read()), at_ms(raw, 12340));
    moh_file next_call;
    next_call.open(3, file, str("last"));
    EXPECT_EQ(text_of(next_call.read()), at_ms(raw, 12350));
    // A port index without a saved position starts at the beginning.
    moh_file fresh;
    fresh.open(4, file, str("last"));
    EXPECT_EQ(text_of(fresh.read()), at_ms(raw, 0));

    // The copy of a source plays on from the same place and holds the
    // cache entry until it is closed too.
    moh_file copy(next_call);
    work_off();
    EXPECT_EQ(text_of(copy.read()), text_of(next_call.read()));
    const int usage = wav_cache.at(file).usage;
    copy.close();
    work_off();
    EXPECT_EQ(wav_cache.at(file).usage, usage - 1);
    for (moh_file* m : {&one, &two, &three, &next_call, &fresh})
        m->close();
}

TEST_F(music_on_hold, short_files_are_silent_and_files_loop)
{
    struct case_ {
        const char* what;
        int samples;
        const char* start;
        int frames_before_loop;
    } cases[] = {
        {"shorter than 10 ms, synchronised", 40, "", 0},
        {"three frames from the start", 240, "begin", 3},
        {"three frames and a half", 280, "begin", 3},
    };
    for (const case_& c : cases) {
        media_files_reset();
        std::string pcm;
        for (int i = 0; i < c.samples; ++i) {
            const int16_t v = int16_t(100 + i);
            pcm.append(reinterpret_cast<const char*>(&v), 2);
        }
        write_whole(path("short.wav"), wav_of(1, pcm));
        moh_file m;
        m.open(9, name("short.wav"), str(c.start));
        work_off();
        if (c.frames_before_loop == 0) {
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(text_of(m.read()), silence_frame()) << c.what;
        } else {
            for (int round = 0; round < 2; ++round)
                for (int i = 0; i < c.frames_before_loop; ++i)
                    EXPECT_EQ(text_of(m.read()), pcm.substr(size_t(i) * 160, 160)) << c.what << " " << i;
            EXPECT_EQ(moh_positions.at(9), 30) << c.what;
        }
        m.close();
        work_off();
    }
}

TEST_F(music_on_hold, an_rtp_stream_is_decoded_and_heard_552_samples_behind)
{
    struct case_ {
        const char* text;
        int32_t codec;
    } cases[] = {
        {"pcmu", codec_pcmu}, {"pcma", codec_pcma}, {"l16l", codec_l16l},
        {"l16b", codec_l16b}, {"opus", codec_l16b}, {"", codec_l16b},
    };
    for (const case_& c : cases)
        EXPECT_EQ(moh_codec_of(str(c.text)), c.codec) << c.text;

    moh_rtp r;
    r.codec = codec_l16b;
    r.on_rtp(rtp(7, l16b_ramp(1000, 1)).data(), int32_t(12 + 2000), fake_counter());
    EXPECT_EQ(r.write_count, 1000);
    uint32_t cursor = 0;
    std::vector<int16_t> got = media_test::samples_of(r.get_samples(cursor, true));
    EXPECT_EQ(got.front(), 1000 - 552 + 1);
    EXPECT_EQ(got.back(), 1000 - 552 + 80);
    // A stalled stream repeats its newest sample.
    for (int i = 0; i < 6; ++i)
        got = media_test::samples_of(r.get_samples(cursor, false));
    EXPECT_EQ(got.back(), 1000);
    got = media_test::samples_of(r.get_samples(cursor, false));
    EXPECT_EQ(got, std::vector<int16_t>(80, 1000));
    // A cursor far behind is brought to the oldest sample of the ring.
    cursor = uint16_t(r.write_count - 3000);
    r.get_samples(cursor, false);
    EXPECT_EQ(uint16_t(r.write_count - cursor), 1024 - 79);

    // A second sender is heard only once the first was silent for 100 ms.
    const int64_t t0 = fake_counter();
    struct sender_case {
        const char* what;
        int64_t after_ms;
        uint32_t ssrc;
        bool taken;
    } senders[] = {
        {"second sender at once", 20, 8, false},
        {"first sender goes on", 40, 7, true},
        {"second sender after 99 ms", 139, 8, false},
        {"second sender after 100 ms", 140, 8, true},
        {"first sender now ignored", 150, 7, false},
    };
    for (const sender_case& s : senders) {
        const uint16_t before = r.write_count;
        r.on_rtp(rtp(s.ssrc, l16b_ramp(80, 5)).data(), 12 + 160, t0 + s.after_ms * counter_frequency / 1000);
        EXPECT_EQ(r.write_count != before, s.taken) << s.what;
    }

    // Header lengths beyond the datagram leave no payload; bad versions and
    // short datagrams are ignored.
    struct bad_case {
        const char* what;
        std::string datagram;
    } bad[] = {
        {"fifteen CSRCs in 20 bytes", rtp(8, std::string(8, 'x'), 0x8f)},
        {"extension length beyond the end", rtp(8, std::string("\0\0\xff\xff", 4) + "xxxx", 0x90)},
        {"extension header cut", rtp(8, std::string("\0\0", 2), 0x90)},
        {"version 1", rtp(8, std::string(80, 'x'), 0x40)},
        {"short", std::string(11, '\x80')},
    };
    for (const bad_case& b : bad) {
        const uint16_t before = r.write_count;
        r.on_rtp(b.datagram.data(), int32_t(b.datagram.size()), t0 + counter_frequency);
        EXPECT_EQ(r.write_count, before) << b.what;
    }
}

TEST_F(music_on_hold, a_python_rtp_sender_plays_into_music_on_hold_real_peer)
{
    // 0.4 s of u-law noise from sox, as sox decodes it.
    const std::string ulaw = path("music.ul");
    ASSERT_TRUE(peer::run("sox -D -V1 -R -n -r 8000 -c 1 -t ul " + ulaw + " synth 0.4 whitenoise gain -6", "").ok);
    const peer::result decoded = peer::run("sox -D -V1 -t ul -r 8000 -c 1 " + ulaw + " -t raw -e signed -b 16 -L -", "");
    ASSERT_TRUE(decoded.ok);
    ASSERT_EQ(decoded.out.size(), 6400u);

    // The receiver of a free port, opened through the source text.
    moh_file m;
    int32_t port = 0;
    for (int32_t candidate = 31000 + int32_t(getpid() % 2000) * 2; candidate < 65000; candidate += 4099) {
        m.open(5, str("rtp:" + std::to_string(candidate) + ":pcmu"), shared_string());
        if (moh_rtp_receivers.at(candidate)->socket4.is_open()) {
            port = candidate;
            break;
        }
    }
    ASSERT_NE(port, 0);
    moh_rtp& r = *moh_rtp_receivers.at(port);
    EXPECT_EQ(r.codec, codec_pcmu);
    EXPECT_EQ(r.port, port);

    const std::string pcap = path("sent.pcap");
    peer::process sender("python3 " PBX_SOURCE_DIR "/tests/media/fixtures/moh_rtp_send.py " + ulaw + " " +
                         std::to_string(port) + " " + pcap);
    int packets = 0;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (packets < 20 && std::chrono::steady_clock::now() < guard) {
        pollfd p{r.socket4.handle, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        shared_string datagram;
        address_port from;
        if (r.socket4.receive(datagram, from)) {
            r.on_rtp(datagram);
            ++packets;
        }
    }
    ASSERT_EQ(packets, 20);
    EXPECT_EQ(r.write_count, 3200);
    EXPECT_EQ(text_of(r.ssrc), std::string("\x5e\xed\x12\x34", 4));
    // The listener starts 552 samples behind the newest.
    EXPECT_EQ(text_of(m.read()), decoded.out.substr(size_t(3200 - 552) * 2, 160));

    // tshark reads every packet of the capture as RTP of payload type 0.
    while (!std::filesystem::exists(pcap) && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string decode = "tshark -n -r " + pcap + " -d udp.port==" + std::to_string(port) + ",rtp";
    const peer::result pt0 = peer::run(decode + " -Y 'rtp.p_type == 0 && rtp.ssrc == 0x5eed1234' -T fields -e rtp.seq", "");
    ASSERT_TRUE(pt0.ok);
    EXPECT_EQ(std::count(pt0.out.begin(), pt0.out.end(), '\n'), 20) << pt0.out;
    const peer::result malformed = peer::run(decode + " -Y _ws.malformed", "");
    ASSERT_TRUE(malformed.ok);
    EXPECT_EQ(malformed.out, "");
    m.close();
}

class sound_card : public music_on_hold {
protected:
    void TearDown() override
    {
        reset_audio_input();
        plat::use_alsa_input();
        music_on_hold::TearDown();
    }
};

TEST_F(sound_card, a_device_that_cannot_open_is_logged_once_and_plays_silence)
{
    reset_audio_input();
    plat::open_audio_input = [](std::string& error) { return plat::open_alsa_input("pbx_no_such_pcm", error); };
    std::string alsa_error;
    ASSERT_EQ(plat::open_alsa_input("pbx_no_such_pcm", alsa_error), nullptr);
    ASSERT_FALSE(alsa_error.empty());

    test_support::log_capture log(log_category_media, 0);
    moh_file a, b;
    a.open(1, str("wavein"), shared_string());
    b.open(2, str("WaveIn"), shared_string());
    EXPECT_EQ(a.mode, moh_mode_sound_card);
    EXPECT_EQ(b.mode, moh_mode_sound_card);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"0 Media: Open audio input: " + alsa_error});
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(text_of(a.read()), silence_frame());
}

TEST_F(sound_card, the_capture_thread_fills_the_ring_from_sox_pcm)
{
    reset_audio_input();
    // Six buffers of noise in host byte order.
    const std::string raw_path = path("input.raw");
    ASSERT_TRUE(peer::run("sox -D -V1 -R -n -r 8000 -c 1 -e signed -b 16 -L -t raw " + raw_path +
                              " synth 1.92 whitenoise gain -6",
                          "")
                    .ok);
    const std::string raw = read_whole(raw_path);
    ASSERT_EQ(raw.size(), 6u * 5120);
    plat::use_raw_pcm_input(raw_path);
    start_audio_input();
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (buffers_done.load() < 6 && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(buffers_done.load(), 6u);

    // A listener starts four buffers behind the newest.
    moh_file m;
    m.open(1, str("wavein"), shared_string());
    EXPECT_EQ(m.cursor, 2u * 2560);
    std::string heard;
    for (int i = 0; i < 64; ++i)
        heard += text_of(m.read());
    EXPECT_EQ(heard, raw.substr(2 * 5120, 64 * 160));
}

TEST_F(sound_card, the_reader_keeps_between_one_and_seven_buffers_behind)
{
    reset_audio_input();
    plat::open_audio_input = [](std::string& error) {
        error = "none";
        return std::unique_ptr<plat::audio_input>();
    };
    struct case_ {
        const char* what;
        uint32_t lag;            // samples behind the device at the start
        int32_t step_per_16;     // cursor correction every 16 frames
    } cases[] = {
        {"far behind after a stall", 12 * 2560, 80},
        {"just inside", 4 * 2560, 0},
        {"too close", 1000, -80},
        {"ahead of the device counts as far behind", uint32_t(-800), 80},
    };
    for (const case_& c : cases) {
        buffers_done = 100;
        moh_file m;
        m.open(1, str("wavein"), shared_string());
        m.cursor = 100 * 2560 - c.lag;
        m.frame_count = 0;
        // The device runs at the reader's pace: one buffer per 32 frames.
        const uint32_t start = m.cursor;
        for (int i = 0; i < 16; ++i)
            m.read();
        EXPECT_EQ(int32_t(m.cursor - start), 16 * 80 + c.step_per_16) << c.what;
        // A reader less than a buffer behind overtakes a device that
        // delivers whole buffers: only the steps are checked for it.
        if (c.lag < 2560 || c.lag > 0x80000000u)
            continue;
        uint32_t device = 100 * 2560;
        for (int i = 16; i < 32 * 200; ++i) {
            if (i % 32 == 0)
                device += 2560;
            buffers_done = device / 2560;
            m.read();
        }
        const uint32_t lag = buffers_done.load() * 2560 - m.cursor;
        EXPECT_GE(lag, 2560u - 80 * 2) << c.what;
        EXPECT_LE(lag, 17920u + 2560) << c.what;
    }
}

} // namespace

namespace {

// The sound-card thread fills buffers while a port reads and corrects its
// lag, and an RTP stream is written on one thread while listeners read it
// on another (run under ThreadSanitizer by make test-tsan).
TEST_F(sound_card, threads_capture_and_rtp_streams_share_their_rings_with_readers)
{
    reset_audio_input();
    const std::string fifo = path("input.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    plat::use_raw_pcm_input(fifo);
    // The process runs threads from here on, as after start_threads: the
    // system's locks (audio_input_mutex) lock only outside single-thread
    // mode.
    const bool was_single = single_thread_mode.load();
    single_thread_mode = false;
    std::thread device([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const std::vector<int16_t> buffer(2560, 1234);
        for (int b = 0; b < 6 && fd >= 0; ++b) {
            ssize_t ignored = ::write(fd, buffer.data(), buffer.size() * 2);
            (void)ignored;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd >= 0)
            ::close(fd);
    });
    start_audio_input();

    moh_rtp r;
    r.codec = codec_l16b;
    std::thread stream([&] {
        for (int i = 0; i < 200; ++i) {
            const std::string packet = rtp(7, l16b_ramp(80, i));
            r.on_rtp(packet.data(), int32_t(packet.size()), fake_counter());
        }
    });

    moh_file m;
    m.open(1, str("wavein"), shared_string());
    uint32_t cursor = 0;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (buffers_done.load() < 6 && std::chrono::steady_clock::now() < guard) {
        // The last buffer of the ring, which six buffers never reach.
        m.cursor = 7 * 2560;
        m.frame_count = 0;
        EXPECT_EQ(text_of(m.read()), silence_frame());
        r.get_samples(cursor, false);
    }
    stream.join();
    device.join();
    EXPECT_EQ(buffers_done.load(), 6u);
    EXPECT_EQ(r.write_count, 200 * 80);
    // 552 behind 16000: packet 193, its ninth sample.
    EXPECT_EQ(media_test::samples_of(r.get_samples(cursor, true)).front(), 193 + 8);
    // The capture thread has ended with its input; once it is joined, the
    // fixture's locks pair up in single-thread mode again.
    reset_audio_input();
    single_thread_mode = was_single;
}

} // namespace

} // namespace music_on_hold_test_cpp
