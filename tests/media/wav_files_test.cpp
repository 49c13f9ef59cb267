/*
 * Checks the WAV code on files built byte by byte, on files written to a scratch directory and on
 * files made by the sox program. The first tests work in memory: acceptance of an upload,
 * reduction to 8000 Hz and decoding to PCM with a time limit. The later ones use the disk, where
 * appending writes a new file and streaming reads one in pieces until it closes itself. The
 * streamed samples are compared with the whole-file decoder, so the two have to stay in step.
 */
#include "media/wav_files.h"

#include <gtest/gtest.h>

#include <gsm.h>

#include <string>
#include <vector>

#include "core/logging.h"
#include "media/g711.h"
#include "media_files_support.h"
#include "media_support.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace wav_files_test_cpp {

using namespace pbx;
using namespace media_files_test;

namespace {

// The length is passed explicitly because WAV data contains zero bytes.
shared_string str(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// Copies the samples as they lie in memory, which matches the WAV byte order on a little-endian
// machine.
std::string pcm_samples(const std::vector<int16_t>& s)
{
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// sox making a file from a generated tone: "<options of the output> <file>".
bool sox_make(const std::string& output, const std::string& synth = "synth 1 sine 440")
{
    // -n means no input file, so the synth effect supplies the sound; -D turns dithering off, and
    // -V1 limits the messages to failures.
    return peer::run("sox -D -V1 -n " + output + " " + synth, "").ok;
}

class wav_files : public fixture {};

TEST_F(wav_files, acceptance_checks_of_uploaded_files)
{
    const std::string pcm = fmt_chunk(1, 1, 8000);
    // format_ok is the wider check, which also takes mu-law and GSM; header_ok takes PCM only.
    // Only the low 16 bits of the rate count, so 73536 passes as 8000. A bad fmt chunk matters
    // only if the walk reaches it: a RIFF size of 4 covers just "WAVE", and 14 ends right after
    // the two data bytes. A chunk size of 0xfffffff0 is negative as a signed number and ends the
    // walk too.
    struct case_ {
        const char* what;
        std::string file;
        bool format_ok;
        bool header_ok;
    } cases[] = {
        {"pcm", riff(pcm + data_chunk("abcd")), true, true},
        {"ulaw", riff(fmt_chunk(7, 1, 8000, 8) + data_chunk("ab")), true, false},
        {"gsm", riff(fmt_chunk(49, 1, 8000, 0) + data_chunk("")), true, false},
        {"16 kHz", riff(fmt_chunk(1, 1, 16000)), false, false},
        {"stereo", riff(fmt_chunk(1, 2, 8000)), false, false},
        {"a-law", riff(fmt_chunk(6, 1, 8000, 8)), false, false},
        {"rate low 16 bits", riff(fmt_chunk(1, 1, 8000 + 65536)), true, true},
        {"no fmt", riff(data_chunk("xyz")), true, true},
        {"riff size 4", riff(fmt_chunk(6, 2, 1), 4), true, true},
        {"second fmt bad", riff(pcm + fmt_chunk(1, 1, 11025)), false, false},
        {"not riff", "RIFX" + riff(pcm).substr(4), false, false},
        {"too short", "RIFF", false, false},
        {"fmt without data", riff("fmt " + le32(0)), false, false},
        {"fmt too short for the rate", riff("fmt " + le32(4) + le16(1) + le16(1)), false, false},
        {"fmt cut off by the file's end", riff(pcm).substr(0, 25), false, false},
        {"fmt beyond the riff size", riff(data_chunk("ab") + fmt_chunk(6, 1, 8000), 14), true, true},
        {"data size beyond the file", riff("data" + le32(0x7ffffff0) + "ab" + fmt_chunk(6, 1, 1)), true, true},
        {"negative size ends the walk", riff("junk" + le32(0xfffffff0) + fmt_chunk(6, 1, 1)), true, true},
        {"riff size beyond the file", riff(pcm, 0xfffffff0), true, true},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(check_wav_format(str(c.file)), c.format_ok) << c.what;
        EXPECT_EQ(check_wav_header(str(c.file)), c.header_ok) << c.what;
    }
}

TEST_F(wav_files, higher_rates_are_averaged_down_to_8000)
{
    // The group size is the rate divided by 8000, rounded down: 2 at 16000, 5 at 44100 and 0 at
    // 4000, which gives nothing. Averages round toward zero, so -5 and -6 give -5, and an
    // incomplete last group is dropped. The lowest result is -32767, even for two samples of
    // -32768.
    struct case_ {
        int rate;
        std::vector<int16_t> in;
        std::vector<int16_t> out;
        bool empty;
    } cases[] = {
        {16000, {10, 20, -5, -6, 7}, {15, -5}, false},  // the lone last sample is dropped
        {44100, {1, 2, 3, 4, 5, 100, 100, 100, 100, 100, 9}, {3, 100}, false},
        {16000, {-32768, -32768, 32767, 32767}, {-32767, 32767}, false},
        {8000, {1, 2, 3}, {1, 2, 3}, false},
        {4000, {1, 2}, {}, true},
    };
    for (const case_& c : cases) {
        const std::string file = riff(fmt_chunk(1, 1, c.rate) + data_chunk(pcm_samples(c.in)));
        const std::string out = text_of(wav_downsample(str(file)));
        if (c.empty) {
            EXPECT_TRUE(out.empty()) << c.rate;
            continue;
        }
        EXPECT_EQ(out, wav_of(1, pcm_samples(c.out))) << c.rate;
    }
    // Not mono PCM, or no RIFF: nothing.
    EXPECT_TRUE(wav_downsample(str(riff(fmt_chunk(1, 2, 16000) + data_chunk("abcd")))).empty());
    // Mu-law is not converted, even at a rate that would be reduced for PCM.
    EXPECT_TRUE(wav_downsample(str(riff(fmt_chunk(7, 1, 16000) + data_chunk("abcd")))).empty());
    EXPECT_TRUE(wav_downsample(str("RIFF")).empty());
    // A RIFF size of 4 ends the walk at once: a file without samples.
    EXPECT_EQ(text_of(wav_downsample(str(riff(fmt_chunk(1, 1, 16000), 4)))), "");
}

TEST_F(wav_files, decoding_to_pcm_stops_at_60_seconds)
{
    // Sixty seconds are 60 * 8000 * 2 = 960000 bytes of PCM. A mu-law byte becomes 2 bytes, so
    // 480000 of them fit exactly and are not truncated. A GSM block of 65 bytes becomes 640, so
    // 1501 blocks are one too many, and the 3 bytes after ten whole blocks are ignored.
    struct case_ {
        int format;
        int data_bytes;
        int out_bytes;
        bool truncated;
    } cases[] = {
        {7, 800000, 960000, true}, {7, 240000, 480000, false}, {7, 480000, 960000, false},
        {49, 65 * 1501, 960000, true}, {49, 65 * 10 + 3, 6400, false},
        {1, 960001, 960000, true}, {1, 1001, 1001, false},
    };
    for (const case_& c : cases) {
        std::string data(size_t(c.data_bytes), '\x55');
        // Starts as the opposite of the expected value, so the check fails if the decoder leaves
        // the flag untouched.
        bool truncated = !c.truncated;
        const shared_string out = wav_decode_to_pcm(str(wav_of(c.format, data)), truncated);
        EXPECT_EQ(out.length(), c.out_bytes) << c.format << " " << c.data_bytes;
        EXPECT_EQ(truncated, c.truncated) << c.format << " " << c.data_bytes;
    }
    bool truncated = true;
    // The length 3 is needed because the second byte is zero. The bytes are the two loudest mu-law
    // values and silence.
    const std::vector<int16_t> expanded = media_test::samples_of(wav_decode_to_pcm(str(wav_of(7, std::string("\x80\x00\xff", 3))), truncated));
    EXPECT_EQ(expanded, (std::vector<int16_t>{32124, -32124, 0}));
    EXPECT_FALSE(truncated);
    EXPECT_TRUE(wav_decode_to_pcm(str("not a wav file"), truncated).empty());
}

TEST_F(wav_files, appending_joins_files_of_one_codec)
{
    test_support::log_capture log(log_category_media, 9);
    write_whole(path("a.wav"), wav_of(7, std::string(8000, 'a')));
    write_whole(path("b.wav"), wav_of(7, std::string(8000, 'b')));
    write_whole(path("g.wav"), wav_of(49, std::string(650, 'g')));
    wav_append(name("ab.wav"), name("a.wav"), name("b.wav"));
    const std::string ab = read_whole(path("ab.wav"));
    ASSERT_EQ(ab.size(), 44u + 16000u);
    EXPECT_EQ(le_at(ab, 20, 2), 7u);
    // The RIFF size leaves out its own 8-byte header: 44 + 16000 - 8 = 16036.
    EXPECT_EQ(le_at(ab, 4), 16036u);
    EXPECT_EQ(le_at(ab, 40), 16000u);
    EXPECT_EQ(ab.substr(44), std::string(8000, 'a') + std::string(8000, 'b'));

    wav_append(name("ag.wav"), name("a.wav"), name("g.wav"));
    // A refused append must not leave an output file behind.
    EXPECT_EQ(read_whole(path("ag.wav")), "<missing>");
    EXPECT_TRUE(log.has("3 Media: Cannot append " + path("a.wav") + " to " + path("g.wav") + ": Different codec"))
        << log.all();

    wav_append(name("gg.wav"), name("g.wav"), name("g.wav"));
    const std::string gg = read_whole(path("gg.wav"));
    EXPECT_EQ(gg.substr(0, 60), text_of(wav_header(49, 1300, false)));
    // The GSM header is 60 bytes long and holds the sample count at offset 48: 1300 bytes are 20
    // blocks of 320 samples.
    EXPECT_EQ(le_at(gg, 48), 6400u);
}

TEST_F(wav_files, streaming_gives_a_pcm_header_then_blocks_and_closes_after_the_last)
{
    // A second of GSM: 25 blocks.
    std::string blocks;
    {
        // The wav49 form packs 320 samples into 65 bytes, so 25 blocks hold 8000 samples.
        gsm_state* g = gsm_create_wav49();
        const std::vector<int16_t> tone = media_test::tone(440, 8000, 8000);
        char block[65];
        for (int b = 0; b < 25; ++b) {
            gsm_encode_block(g, tone.data() + b * 320, block);
            blocks.append(block, 65);
        }
        gsm_destroy(g);
    }
    // The LIST chunk after the data must not be decoded as sound.
    write_whole(path("g.wav"), wav_of(49, blocks) + "LIST" + le32(4) + "INFO");
    wav_file f;
    f.open(name("g.wav"));
    ASSERT_TRUE(f.is_open());
    EXPECT_EQ(f.pcm_length, 16000);
    const std::string first = text_of(f.read_pcm());
    // A read takes 12 GSM blocks, 12 * 640 = 7680 bytes, and only the first one carries the
    // header. The 16000 bytes therefore come as 7680, 7680 and 640.
    ASSERT_EQ(first.size(), 44u + 7680u);
    EXPECT_EQ(first.substr(0, 44), text_of(wav_header(1, 16000, false)));
    EXPECT_EQ(f.read_pcm().length(), 7680);
    EXPECT_TRUE(f.is_open());
    EXPECT_EQ(f.read_pcm().length(), 640);
    EXPECT_FALSE(f.is_open());
    EXPECT_TRUE(f.read_pcm().empty());
    // The stream is what the whole-file decoder gives.
    bool truncated = false;
    wav_file again;
    again.open(name("g.wav"));
    std::string all;
    while (again.is_open())
        all += text_of(again.read_pcm());
    // The GSM decoder carries state from block to block, so the streams agree only if that state
    // survives between reads. The whole-file decoder returns bare samples, hence the cut of 44
    // bytes.
    EXPECT_EQ(all.substr(44), text_of(wav_decode_to_pcm(str(read_whole(path("g.wav"))), truncated)));

    struct case_ {
        int format;
        int data_bytes;
        // A read gives up to 8192 bytes of PCM plus the header on the first. 5000 mu-law bytes
        // make 10000, so 8192 and 1808. A-law opens, but its first read is empty and closes the
        // file.
        std::vector<int> reads;  // lengths of the reads until closed
    } cases[] = {
        {7, 5000, {44 + 8192, 1808}},
        {1, 9000, {44 + 8192, 808}},
        {1, 8193, {44 + 8192}},  // one byte left: closed
        {6, 100, {0}},
    };
    for (const case_& c : cases) {
        const std::string data(size_t(c.data_bytes), '\x01');
        write_whole(path("s.wav"), c.format == 6 ? riff(fmt_chunk(6, 1, 8000, 8) + data_chunk(data)) : wav_of(c.format, data));
        wav_file s;
        s.open(name("s.wav"));
        std::vector<int> reads;
        // The limit of 10 keeps a file that never closes from hanging the test.
        while (s.is_open() && reads.size() < 10)
            reads.push_back(s.read_pcm().length());
        EXPECT_EQ(reads, c.reads) << c.format;
    }
    // Not a WAV file, a missing one, and a data chunk longer than the file.
    write_whole(path("x.wav"), "RIFF0000WAVX");
    wav_file x;
    x.open(name("x.wav"));
    EXPECT_FALSE(x.is_open());
    x.open(name("missing.wav"));
    EXPECT_FALSE(x.is_open());
    write_whole(path("cut.wav"), riff(fmt_chunk(1, 1, 8000) + "data" + le32(100000) + std::string(10, 'c')));
    x.open(name("cut.wav"));
    ASSERT_TRUE(x.is_open());
    // The length comes from the 10 bytes present, not from the 100000 the chunk claims.
    EXPECT_EQ(x.pcm_length, 10);
    EXPECT_EQ(text_of(x.read_pcm()).substr(44), std::string(10, 'c'));
    EXPECT_FALSE(x.is_open());
    EXPECT_EQ(text_of(x.read(1)), "");
}

TEST_F(wav_files, sox_makes_inputs_that_the_checks_judge)
{
    struct case_ {
        std::string options;
        bool format_ok;
        bool header_ok;
        // One second of sound: 16000 Hz halves to 8000 samples, while 44100 Hz in groups of five
        // leaves 8820.
        int downsample_bytes;  // -1: empty
    } cases[] = {
        {"-r 8000 -c 1 -e signed -b 16", true, true, 44 + 16000},
        {"-r 8000 -c 1 -e u-law", true, false, -1},
        {"-r 8000 -c 1 -e gsm-full-rate", true, false, -1},
        {"-r 16000 -c 1 -e signed -b 16", false, false, 44 + 16000},
        {"-r 44100 -c 1 -e signed -b 16", false, false, 44 + 8820 * 2},
        {"-r 8000 -c 2 -e signed -b 16", false, false, -1},
        {"-r 8000 -c 1 -e a-law", false, false, -1},
    };
    for (const case_& c : cases) {
        ASSERT_TRUE(sox_make(c.options + " " + path("in.wav"))) << c.options;
        const shared_string file = str(read_whole(path("in.wav")));
        EXPECT_EQ(check_wav_format(file), c.format_ok) << c.options;
        EXPECT_EQ(check_wav_header(file), c.header_ok) << c.options;
        const shared_string down = wav_downsample(file);
        EXPECT_EQ(down.length(), c.downsample_bytes < 0 ? 0 : c.downsample_bytes) << c.options;
        if (!down.empty()) {
            // Whatever the input rate was, the result has to pass the stricter check.
            EXPECT_TRUE(check_wav_header(down));
        }
    }
}

} // namespace

} // namespace wav_files_test_cpp
