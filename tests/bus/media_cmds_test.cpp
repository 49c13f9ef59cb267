/*
 * Checks how media commands (play, recording, hold music, fax, file deletion) are turned into bus
 * messages, against fake settings, small in-memory tables and a throwaway data directory. The
 * fixture replaces the settings reader, the call language lookup and the speech hook; tests that
 * post then decode the server queue with take(), which also empties it. Tag lists are compared as
 * ordered lists, so they pin the sequence and repetition of fields as well as their presence. The
 * last test runs the other way and dispatches a message to a control-side handler.
 */
#include "bus/media_cmds.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/media_cmds_neighbours.h"
#include "bus_fakes.h"
#include "call/neighbours.h"
#include "call/recording.h"
#include "core/files.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "db/schema.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace media_cmds_test_cpp {

using namespace pbx;
using namespace bus_test;

namespace {

// The settings the builders read.
std::map<int, std::string> settings;
// Stands in for ctrl_read_registry. An index no test has set gives a default-constructed
// shared_string, while one set to "" goes through s("").
shared_string read_setting(int index)
{
    auto it = settings.find(index);
    return it == settings.end() ? shared_string() : s(it->second);
}

// What the speech hook was handed.
struct speech_call {
    std::vector<std::string> missing;
    // Kept in its wire form, because the test hands it back to speech_answer unchanged to release
    // the held command.
    shared_string message;
};
std::vector<speech_call> speech_calls;

// One decoded message, with its fields in wire order and repeated tags kept; a play command for
// two ports carries tag 19 twice.
struct posted {
    int type = 0;
    std::vector<std::pair<int, std::string>> fields;
    // Gives the first field with the tag, so a repeated one shows only in tags(). The text
    // "<absent>" tells a field that was left out from one sent empty.
    std::string get(int tag) const
    {
        for (const auto& [t, v] : fields)
            if (t == tag)
                return v;
        return "<absent>";
    }
    std::vector<int> tags() const
    {
        std::vector<int> out;
        for (const auto& f : fields)
            out.push_back(f.first);
        return out;
    }
};

class media_cmds : public fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        settings.clear();
        speech_calls.clear();
        ctrl_read_registry = read_setting;
        // Call 4 speaks "de", call 6 returns a path in place of a language, and other calls,
        // including the value passed when there is no call, get "en".
        media_cmd_neighbours.get_call_language = [](int32_t call) {
            return call == 4 ? shared_string("de") : call == 6 ? shared_string("../../etc") : shared_string("en");
        };
        // Only records the request and never answers it, so a held play command stays held until
        // the test itself calls speech_answer.
        media_cmd_neighbours.jsSpeech = [](const std::vector<shared_string>& missing, const shared_string& message) {
            speech_call c;
            for (const shared_string& m : missing)
                c.missing.push_back(t(m));
            c.message = message;
            speech_calls.push_back(c);
        };
        // Prompts are offered to the hook once per process, so that memory is cleared here;
        // otherwise a name used by an earlier test would no longer count as new.
        reset_tested_audio_files();

        // Legs "17" (call 4, language de) and "18" (call 5, domain 2) and
        // "19" (call 6, whose language is no language).
        make_table(tables::legs, {"id", "ref"});
        make_table(tables::cobjs, {"domain"});
        make_table(tables::domains, {"lang_tones"});
        row(tables::legs, {{"id", "17"}, {"ref", "4"}});
        row(tables::legs, {{"id", "18"}, {"ref", "5"}});
        row(tables::legs, {{"id", "19"}, {"ref", "6"}});
        // A leg's ref names a call object by row id, so six rows are made to cover refs 4, 5 and
        // 6. This relies on a cleared table handing out ids from 1. Leg "18" goes to call object
        // 5, then to domain 2, whose lang_tones is "fr".
        for (int i = 1; i <= 6; ++i)
            row(tables::cobjs, {{"domain", i == 5 ? "2" : "1"}});
        row(tables::domains, {{"lang_tones", ""}});
        row(tables::domains, {{"lang_tones", "fr"}});

        // A data directory of its own.
        char pattern[] = "/tmp/media_cmds_XXXXXX";
        // mkdtemp fills in the six X characters in place, which is why the pattern is a writable
        // array and not a literal pointer.
        dir_ = mkdtemp(pattern);
        char here[PATH_MAX];
        old_dir_ = getcwd(here, sizeof here);
        // The working directory will be data, one level below dir_, so a file written to
        // "../x.wav" would land in dir_, where a test can look for it and TearDown removes it.
        std::filesystem::create_directories(dir_ + "/data/audio_de");
        std::filesystem::create_directories(dir_ + "/data/audio_en");
        // Resolved prompt names are relative, so they are found and saved under whatever directory
        // the process is in.
        EXPECT_EQ(chdir((dir_ + "/data").c_str()), 0);
    }

    void TearDown() override
    {
        // The old directory is restored first, so that the process is not left standing in a
        // directory that the next line deletes.
        EXPECT_EQ(chdir(old_dir_.c_str()), 0);
        std::filesystem::remove_all(dir_);
        tables::legs.clear();
        tables::cobjs.clear();
        tables::domains.clear();
        reset_tested_audio_files();
        fixture::TearDown();
    }

    static void make_table(table& tb, std::initializer_list<const char*> columns)
    {
        tb.clear();
        for (const char* c : columns)
            tb.add_column(shared_string(c), true, false);
    }
    static void row(table& tb, std::initializer_list<std::pair<const char*, const char*>> values)
    {
        const int32_t id = tb.create(false);
        for (const auto& [column, value] : values)
            tb.set(id, shared_string(column), shared_string(value), false, false);
    }

    // The messages posted to the server half, taken off the queue.
    static std::vector<posted> take()
    {
        std::vector<posted> out;
        for (const shared_string& entry : bus_queue_entries(pbxsrv_queue)) {
            shared_string rest = entry;
            int type = 0;
            shared_string body;
            // One queue entry can hold several messages back to back; tlv_read takes them off the
            // front of rest, a separate variable, until none is left.
            while (tlv_read(rest, type, body)) {
                posted p;
                p.type = type;
                tlv_each(body, [&](int tag, const shared_string& v) { p.fields.emplace_back(tag, t(v)); });
                out.push_back(p);
            }
        }
        // Emptied so that the next call returns only what was posted after this one.
        empty_queues();
        return out;
    }

    std::string dir_;
    std::string old_dir_;
    // Built with the fixture object, before SetUp installs the fakes, so saved() still gives the
    // original services. It is protected because tests fetch the original jsSpeech from it.
    test_support::seam_override<media_command_services> saved_media_{media_cmd_neighbours};

private:
    test_support::seam_override<settings_reader> saved_reader_{ctrl_read_registry};
    test_support::seam_override<call_object_services> saved_call_{call_neighbours};
};

} // namespace

// The folder mark picks the directory: $a the call's language, $t the tone language, $m the hold
// music folder. An unknown mark stays as written, and words are rejoined with single spaces, so
// "$x/file.wav  $" loses one of its two blanks.
TEST_F(media_cmds, resolve_audio_file_folders_and_languages)
{
    settings[187] = "";
    struct case_ {
        const char* port;
        const char* prompts;
        const char* resolved;
    } cases[] = {
        {"17", "$a/bi_thank_you.wav $m/mb_beep.wav", "audio_de/bi_thank_you.wav audio_moh/mb_beep.wav"},
        {"17", "$x/file.wav  $", "$x/file.wav $"},
        // Tones: no domain lang_tones, empty language_tones: "en".
        {"17", "$t/ringback.wav", "audio_en/ringback.wav"},
        {"18", "$t/ringback.wav $a/x.wav", "audio_fr/ringback.wav audio_en/x.wav"},
        // No call: the language of no call.
        {"", "$a/x.wav", "audio_en/x.wav"},
        {"99", "space50 dtmf:5", "space50 dtmf:5"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(t(resolve_audio_file(s(c.port), s(c.prompts))), c.resolved) << c.prompts;

    // Port 17 belongs to domain 1, whose lang_tones is empty, so the setting decides and $t
    // becomes audio_it even though the call itself speaks "de".
    settings[187] = "it";
    EXPECT_EQ(t(resolve_audio_file(s("17"), s("$t/busy.wav"))), "audio_it/busy.wav");
}

// Languages and words that would leave the data directory.
TEST_F(media_cmds, resolved_names_stay_inside_the_data_directory)
{
    test_support::log_capture log(log_category_app, 4);
    // Port 17's domain names no tone language, so the $t case below really reaches this value.
    settings[187] = "../..";
    struct case_ {
        const char* port;
        const char* prompts;
        const char* resolved;
    } cases[] = {
        // A language that is no language: the default one.
        {"19", "$a/x.wav", "audio_en/x.wav"},
        {"17", "$t/x.wav", "audio_en/x.wav"},
        // Words with ".." or a leading "/" are dropped.
        {"17", "$a/../../../etc/passwd ok.wav", "ok.wav"},
        {"17", "/etc/passwd $m/../../x.wav a/../b.wav", ""},
        {"17", "$a/../audio_en/x.wav", ""},
    };
    // The word "$a/../audio_en/x.wav" would end up inside the data directory once normalised, yet
    // it is dropped as well: a ".." is refused wherever it would lead. When no word survives, the
    // result is empty.
    for (const case_& c : cases)
        EXPECT_EQ(t(resolve_audio_file(s(c.port), s(c.prompts))), c.resolved) << c.prompts;
    EXPECT_FALSE(log.lines().empty());
}

// A missing language prompt holds the play command for the speech hook,
// once per process run; the hook's answer writes only what was asked for
// and posts the held message once.
TEST_F(media_cmds, missing_prompt_goes_to_the_speech_hook_once)
{
    test_support::log_capture log(log_category_app, 4);
    ASSERT_TRUE(save_file(s("RIFF"), s("audio_de/present.wav")));

    // Of four words only one is offered. present.wav exists, while $m/beep.wav and the bare
    // nothing.wav lie outside the language folders and are not offered although neither file
    // exists.
    post_play_file(s("17"), s("$a/missing.wav $a/present.wav $m/beep.wav nothing.wav"), false, -1);
    ASSERT_EQ(speech_calls.size(), 1u);
    EXPECT_EQ(speech_calls[0].missing, (std::vector<std::string>{"audio_de/missing.wav"}));
    EXPECT_TRUE(take().empty()) << "the message waits for the hook";

    // The name has been offered already, so this command is not held; it leaves at once with the
    // path of a file that still does not exist.
    post_play_file(s("17"), s("$a/missing.wav"), false, -1);
    EXPECT_EQ(speech_calls.size(), 1u) << "offered once only";
    std::vector<posted> now = take();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].get(99), "audio_de/missing.wav");

    // Of the four answers, one climbs out of the directory, one is a proper language path nobody
    // asked for, one is absolute, and only the last matches the missing list.
    speech_answer({s("audio_de/missing.wav")}, speech_calls[0].message,
                  {{s("../x.wav"), s("evil")},
                   {s("audio_en/other.wav"), s("other")},
                   {s("/tmp/abs.wav"), s("abs")},
                   {s("audio_de/missing.wav"), s("RIFFspoken")}});
    EXPECT_EQ(t(load_file(s("audio_de/missing.wav"))), "RIFFspoken");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/x.wav"));
    EXPECT_FALSE(std::filesystem::exists("audio_en/other.wav"));
    EXPECT_FALSE(log.lines().empty());
    const std::vector<posted> held = take();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].type, to_server::set_playfile);
    // The held text keeps all four words in their order, not just the one that was missing.
    EXPECT_EQ(held[0].get(99), "audio_de/missing.wav audio_de/present.wav audio_moh/beep.wav nothing.wav");

    // Without a hook of its own the message leaves at once.
    media_cmd_neighbours.jsSpeech = saved_media_.saved().jsSpeech;
    post_play_file(s("17"), s("$a/another.wav"), false, -1);
    EXPECT_EQ(take().size(), 1u);
}

TEST_F(media_cmds, play_and_recording_fields)
{
    test_support::log_capture log(log_category_app, 8);
    // Missing prompts are produced at once.
    media_cmd_neighbours.jsSpeech = saved_media_.saved().jsSpeech;
    post_play_file(s("17"), s("$a/a.wav"), true, 3);
    post_play_files({s("17"), s("18")}, s("$a/a.wav"));
    // With "0" field 48 is left out of p[2]; with "" the next call falls back to 3600 in p[3].
    settings[203] = "0";
    post_set_recording(s("17"), s("tape"), s("rec.wav"), true, false, shared_string());
    settings[203] = "";
    post_set_recording(s("17"), s("tape"), s("rec.wav"), false, true, s("$a/bi_recording.wav"));
    // Setting 203 is still "" here, so the lack of field 48 in p[4] comes from the empty file name
    // alone.
    post_set_recording(s("17"), s("tape"), shared_string(), false, false, shared_string());
    post_record_filename(s("17"), s("final.wav"));
    post_start_t38(s("17"), s("fax.pdf"), false, false);
    post_delete_file(s("audio_en/x.wav"), true);
    const std::vector<posted> p = take();
    // The builders post one message per call in calling order, so p[0] is the single-port play and
    // p[7] the deletion.
    ASSERT_EQ(p.size(), 8u);

    EXPECT_EQ(p[0].tags(), (std::vector<int>{19, 100, 16, 99, 133, 98}));
    EXPECT_EQ(p[0].get(16), "true");
    EXPECT_EQ(p[0].get(133), "3");
    EXPECT_EQ(p[1].tags(), (std::vector<int>{19, 19, 100, 16, 99, 98}));
    EXPECT_EQ(p[1].get(99), "audio_en/a.wav") << "a list of ports has no call";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"8 Play audio_de/a.wav, caching true",
                                                     "8 Play audio_en/a.wav, caching true"}));

    EXPECT_EQ(p[2].type, to_server::set_recording);
    EXPECT_EQ(p[2].tags(), (std::vector<int>{19, 64, 108, 109, 9})) << "no 48 with max_rec_duration 0";
    // The announcement prompt adds field 99 at the end, resolved in the language of port 17's
    // call.
    EXPECT_EQ(p[3].tags(), (std::vector<int>{19, 64, 108, 109, 48, 9, 99}));
    EXPECT_EQ(p[3].get(48), "3600");
    EXPECT_EQ(p[3].get(99), "audio_de/bi_recording.wav");
    EXPECT_EQ(p[4].tags(), (std::vector<int>{19, 64, 108, 109, 9})) << "no 48 without a file";
    // post_record_filename is given only a port and a name, yet its message also carries "tape" in
    // field 64.
    EXPECT_EQ(p[5].get(64), "tape");
    EXPECT_EQ(p[5].get(109), "final.wav");
    EXPECT_EQ(p[6].get(52), "false");
    EXPECT_EQ(p[7].tags(), (std::vector<int>{85, 16}));
}

// After "file:", a bare name goes to the hold music folder, while a name with a folder of its own
// keeps it. Sources without that prefix are sent as they stand, and an empty source still sends
// field 82.
TEST_F(media_cmds, music_on_hold_sources_and_gains)
{
    struct case_ {
        const char* source;
        const char* sent;
    } cases[] = {
        {"file:jazz.wav", "audio_moh/jazz.wav"},
        {"file:$m/jazz.wav", "audio_moh/jazz.wav"},
        {"custom/jazz.wav", "custom/jazz.wav"},
        {"file:custom/jazz.wav", "custom/jazz.wav"},
        {"wavein", "wavein"},
        {"rtp:5004:pcmu", "rtp:5004:pcmu"},
        {"", ""},
    };
    for (const case_& c : cases) {
        post_set_moh(s("17"), s(c.source), s("resume"), 1, -128);
        const std::vector<posted> p = take();
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].tags(), (std::vector<int>{19, 82, 81, 80, 165}));
        EXPECT_EQ(p[0].get(82), c.sent) << c.source;
        EXPECT_EQ(p[0].get(80), "-128");
        EXPECT_EQ(p[0].get(165), "resume");
    }
    EXPECT_EQ(moh_gain_of_percent(50), 32768);
    // 100 percent is 65536 and fractions are cut off: 33 * 65536 / 100 is 21626.88, which gives
    // 21626.
    EXPECT_EQ(moh_gain_of_percent(33), 21626);
    EXPECT_EQ(moh_gain_of_percent(100), 65536);
}

// Message 20 reaches the call recording with the header value; the leg
// recording looks for the port's leg (here there is none).
TEST_F(media_cmds, turn_recording_reaches_the_leg_recording)
{
    test_support::log_capture log(log_category_soap, 6);
    test_support::log_capture sip_log(log_category_sip, 1);
    // The handler has to be registered before ctrl_dispatch, which picks it by message type.
    register_bus_handler(bus_direction::to_control, to_control::turn_recording, on_turn_recording);
    tlv_builder b;
    b.add(19, s("12"));
    b.add(135, s("on"));
    ctrl_dispatch(b.message(to_control::turn_recording));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"6 Turn recording on"}));
    // The fixture's legs are 17, 18 and 19, so port 12 finds none; the line proves that field 19
    // got as far as the lookup.
    EXPECT_TRUE(sip_log.has("1 Record: Call 12 not found")) << sip_log.all();
}

} // namespace media_cmds_test_cpp
