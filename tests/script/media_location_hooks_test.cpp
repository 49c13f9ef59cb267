// Transcription, speech, the start-up script and the emergency-location
// hooks: what the scripts get, and what their answers reach (the voicemail
// continuation, the speech files and the held bus message, eani.js).
#include "script/hooks/location_hooks.h"
#include "script/hooks/media_hooks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bus/media_cmds.h"
#include "bus/tlv.h"
#include "core/files.h"
#include "core/settings_reader.h"
#include "accounts/account_settings.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "media/wav_files.h"
#include "net/webclient_connection.h"
#include "script/neighbours.h"
#include "script_fixture.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "support/server_queue.h"

namespace media_location_hooks_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

// Holds the settings a test wants seen, by index. An index that is not in the map reads as an
// empty string, so a test only needs to set what it depends on.
std::map<int, std::string> media_settings;

shared_string media_setting(int index)
{
    auto it = media_settings.find(index);
    return it == media_settings.end() ? shared_string() : ss(it->second);
}

// A mono 16-bit PCM WAV file at the rate with the samples.
std::string pcm_wav(int rate, const std::vector<int16_t>& samples)
{
    // WAV numbers are stored with the low byte first: 16000 is 0x3E80 and becomes the bytes 80 3E
    // 00 00.
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    std::string data;
    for (int16_t s : samples)
        data += u16(uint16_t(s));
    // In order: format 1 (PCM), one channel, sample rate, bytes per second, bytes per sample frame
    // and bits per sample. That makes 16 bytes, and the bytes per second are twice the rate
    // because each sample takes two.
    std::string fmt = u16(1) + u16(1) + u32(rate) + u32(rate * 2) + u16(2) + u16(16);
    // The RIFF size counts from "WAVE" on. With eight samples, that is 4 + 8 + 16 + 8 + 16 = 52
    // bytes, and the file is 60 bytes long. Two-byte samples keep the data length even, so no
    // padding byte is needed.
    std::string body = "WAVE" + std::string("fmt ") + u32(uint32_t(fmt.size())) + fmt + "data" +
                       u32(uint32_t(data.size())) + data;
    return "RIFF" + u32(uint32_t(body.size())) + body;
}

// One bus element of type 7 holding text.
std::string bus_element(const std::string& text)
{
    char header[4];
    tlv_put_header(header, 7, int(text.size()));
    return std::string(header, 4) + text;
}

// system.transcribe and system.speech both come from transcribe.js, so each test writes that file
// with just the function it needs, and TearDown removes both functions whichever one was defined.
class media_hooks : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        // The tests count the messages in the queue, so anything left there by an earlier test has
        // to go first.
        test_support::drain_server_queue<test_support::bus_message>();
    }
    void TearDown() override
    {
        eval("delete system.transcribe; delete system.speech; delete system.pbxInit;");
        loaded_script_texts[engine()].erase(ss("transcribe.js"));
        loaded_script_texts[engine()].erase(ss("pbxinit.js"));
        script_fixture::TearDown();
    }
    test_support::seam_override<script_services> saved_{script_neighbours};
};

TEST_F(media_hooks, transcription_gets_the_audio_and_its_answer_continues_the_message)
{
    // The script answers twice from inside the call, first with a string and then with a number.
    // This shows that an answer without text does not overwrite the one before.
    put_file("transcribe.js",
             "var transcribe_seen;"
             "system.transcribe = function (id, audio, cut, lang, cc, answer) {"
             "  transcribe_seen = [id, audio instanceof Uint8Array, audio.length, cut, lang, cc, answer.length].join('|');"
             "  answer(id, 'hello there'); answer(id, 5); };");
    // The answer is stored by message number, so a real row has to exist before the call.
    const int32_t message = tables::messages.create(false);
    ASSERT_GT(message, 0);
    // The audio is only handed through and need not be a valid WAV file. Its eight bytes show up
    // as the length 8 in the script's record.
    systemTranscribe(message, ss("RIFF1234"), true, ss("de"), ss("49"));
    EXPECT_EQ(eval("transcribe_seen"), std::to_string(message) + "|true|8|true|de|49|2");
    // The text is stored with the message; the second answer has none and
    // leaves it.
    EXPECT_EQ(str(tables::messages.get(message, "text")), "hello there");
}

TEST_F(media_hooks, speech_files_are_converted_and_only_requested_names_written)
{
    // One file at 16000 Hz, which has to be converted, and one at 8000 Hz, which has to be written
    // unchanged.
    const std::string wide = pcm_wav(16000, {100, 300, -100, -300, 1000, 1000, 0, 0});
    const std::string narrow = pcm_wav(8000, {1, 2, 3, 4});
    put_file("transcribe.js",
             "var speech_seen, speech_answer_fn, speech_msg;"
             "system.speech = function (names, msg, answer) {"
             "  speech_seen = [JSON.stringify(names), msg instanceof Uint8Array, answer.length].join('|');"
             "  speech_answer_fn = answer; speech_msg = msg; };");
    const std::string message = bus_element("play");
    jsSpeech({ss("audio_en/a.wav"), ss("audio_en/b.wav")}, ss(message));
    EXPECT_EQ(eval("speech_seen"), "[\"audio_en/a.wav\",\"audio_en/b.wav\"]|true|2");
    // The speech function has returned but not answered, so the message is still held. It may only
    // leave once the files it plays have been written.
    EXPECT_TRUE(test_support::drain_server_queue<test_support::bus_message>().empty());

    std::filesystem::create_directories("audio_en");
    // The answer is called through the Duktape API because the file contents are binary:
    // duk_push_lstring takes a length and so keeps the zero bytes. The function goes on the stack
    // first, then its two arguments, the array and the message.
    duk_context* ctx = engine();
    duk_get_global_string(ctx, "speech_answer_fn");
    duk_push_array(ctx);
    // Only the first two names were requested. The third would climb out of the directory, and the
    // fourth lies in the right directory but was not asked for.
    const std::pair<const char*, std::string> files[] = {
        {"audio_en/a.wav", wide}, {"audio_en/b.wav", narrow}, {"../x.wav", narrow}, {"audio_en/c.wav", narrow}};
    int i = 0;
    // Each duk_put_prop call pops the value it stores, and -2 names the container below that
    // value. After each round the array is on top again, ready for the next object.
    for (const auto& [name, content] : files) {
        duk_push_object(ctx);
        duk_push_string(ctx, name);
        duk_put_prop_string(ctx, -2, "name");
        duk_push_lstring(ctx, content.data(), content.size());
        duk_put_prop_string(ctx, -2, "content");
        duk_put_prop_index(ctx, -2, i++);
    }
    duk_push_int(ctx, 4);  // not an object: skipped
    duk_put_prop_index(ctx, -2, i++);
    duk_get_global_string(ctx, "speech_msg");
    // The call replaces the function and both arguments by a single result or error, so one pop
    // afterwards empties what was pushed.
    ASSERT_EQ(duk_pcall(ctx, 2), DUK_EXEC_SUCCESS) << duk_safe_to_string(ctx, -1);
    duk_pop(ctx);

    const std::string a = str(load_file(ss("audio_en/a.wav")));
    EXPECT_EQ(a, str(wav_downsample(ss(wide))));
    // Without this check, a wav_downsample that returned its input unchanged would satisfy the
    // comparison above.
    EXPECT_NE(a, wide);
    EXPECT_EQ(str(load_file(ss("audio_en/b.wav"))), narrow);
    EXPECT_FALSE(std::filesystem::exists("../x.wav"));
    EXPECT_FALSE(std::filesystem::exists("audio_en/c.wav"));
    // The one answer releases the held message exactly once, and its type is the 7 that
    // bus_element wrote into the header.
    const auto posted = test_support::drain_server_queue<test_support::bus_message>();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].type, 7);
}

TEST_F(media_hooks, a_message_that_is_no_buffer_or_no_bus_element_posts_nothing)
{
    test_support::log_capture log(log_category_script, 9);
    put_file("transcribe.js", "var speech_answer_fn2;"
                              "system.speech = function (names, msg, answer) { speech_answer_fn2 = answer; };");
    jsSpeech({ss("audio_en/q.wav")}, ss(bus_element("m")));
    // A string is refused with an exception the script can catch, even though the list of files is
    // empty.
    EXPECT_EQ(eval("try { speech_answer_fn2([], 'text'); 'no error' } catch (e) { e.name }"), "TypeError");
    // These five bytes are a buffer, so the script sees no exception, but they do not form a bus
    // element and nothing is posted. Both answers together leave exactly one log line.
    EXPECT_EQ(eval("speech_answer_fn2([], new Uint8Array([7, 0, 0, 9, 1])); 'ok'"), "ok");
    EXPECT_TRUE(test_support::drain_server_queue<test_support::bus_message>().empty());
    EXPECT_EQ(log.lines().size(), 1u) << log.all();
}

TEST_F(media_hooks, without_a_speech_function_the_message_leaves_at_once)
{
    // The empty script defines nothing, so it depends on system.speech having been removed by the
    // TearDown before it. The second script defines the function but throws. In both cases nobody
    // will ever answer, so holding the message would lose it.
    for (const char* script : {"", "system.speech = function () { throw new Error('no voice'); };"}) {
        put_file("transcribe.js", script);
        jsSpeech({ss("audio_en/none.wav")}, ss(bus_element("now")));
        const auto posted = test_support::drain_server_queue<test_support::bus_message>();
        EXPECT_EQ(posted.size(), 1u) << script;
        eval("delete system.speech;");
    }
    EXPECT_FALSE(std::filesystem::exists("audio_en/none.wav"));
}

TEST_F(media_hooks, start_up_script_runs_pbx_init_once_per_call)
{
    // Loading the file sets the counter to 0 and the function raises it, so a value of 1 means one
    // run after the load. The returned string has no effect.
    put_file("pbxinit.js", "var init_runs = 0; system.pbxInit = function () { init_runs++; return 'ignored'; };");
    jsPbxInit();
    EXPECT_EQ(eval("init_runs"), "1");
}

// Both script functions append to the same eani_calls list, so the order of calls shows across the
// two kinds: EANI calls as "domain/account/number", location calls as JSON.
class location_hooks : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        media_settings.clear();
        // The hooks call the scripts only while this setting is not empty, so it has to be set
        // before any test makes a call.
        media_settings[setting_location_provider] = "provider";
        ctrl_read_registry = media_setting;
        put_file("eani.js", "var eani_calls = [];"
                            "system.eani = function (d, a, n) { eani_calls.push([d, a, n].join('/')); };"
                            "system.location = function (o) { eani_calls.push(JSON.stringify(o)); };");
        domain_ = add_domain("e.example");
    }
    void TearDown() override
    {
        eval("delete system.eani; delete system.location;");
        loaded_script_texts[engine()].erase(ss("eani.js"));
        script_fixture::TearDown();
    }
    static std::string calls() { return eval("eani_calls.join(' ')"); }

    test_support::seam_override<settings_reader> reader_{ctrl_read_registry};
    int32_t domain_ = 0;
};

TEST_F(location_hooks, eani_passes_the_last_number_normalised_and_yields_to_an_eani_setting)
{
    const int32_t ext = add_account(domain_, "extensions", "50");
    // Of several numbers separated by spaces the last one counts, here 333; the doubled space does
    // not yield an empty number.
    jsEaniChange(domain_, ext, ss("111 222  333"), true);
    // Account 0 means the domain itself, which leaves the account part empty and gives the two
    // slashes in the expected text.
    jsEaniChange(domain_, 0, ss("444"), false);
    // From here on the account has its own eani setting, so the next change is not passed on. The
    // one after it, with an empty number, adds no call either.
    set_account_setting(ext, ss("eani"), ss("999"));
    jsEaniChange(domain_, ext, ss("555"), false);
    jsEaniChange(domain_, ext, ss(""), true);
    // The fixture's normalisation writes "n<domain>:<number>".
    const std::string d = accounts_test::id(domain_);
    EXPECT_EQ(calls(), "e.example/50/n" + d + ":333 e.example//n" + d + ":444");

    // With no provider set, all three entry points stay silent and the list must be the same as
    // before.
    media_settings[setting_location_provider] = "";
    jsEaniChange(domain_, ext, ss("1"), true);
    jsLocationChange(domain_, ss("revoke"), ext);
    jsSyncEani();
    EXPECT_EQ(calls(), "e.example/50/n" + d + ":333 e.example//n" + d + ":444");
}

TEST_F(location_hooks, sync_raises_the_web_request_limit_before_any_call)
{
    test_support::log_capture log(log_category_script, 1);
    media_settings[setting_max_web_requests] = "5";
    add_domain("e2.example");
    const int32_t d3 = add_domain("e3.example");
    // Of the three domains only this one has a number, so the other two cause no domain call.
    tables::domains.set(d3, "e911_ani", "911", false, false);
    for (int i = 0; i < 10; ++i) {
        const int32_t ext = add_account(domain_, "extensions", std::to_string(60 + i));
        if (i == 0)
            tables::users.set(ext, "ani", "7000", false, false);
    }
    // The hunt group is there to be left out: the new limit of 13 matches three domains plus ten
    // extensions, and counting it would give 14.
    add_account(domain_, "hunts", "90");
    put_file("eani.js", "var eani_calls = [];"
                        "system.eani = function (d, a, n) { eani_calls.push([d, a, n].join('/')); };");
    jsSyncEani();
    EXPECT_TRUE(log.has("1 Sync EANI: Increasing the number of web requests from 5 to 13")) << log.all();
    // The raised limit is written to the settings store, while the map behind the reader still
    // says 5.
    EXPECT_EQ(str(settings_store_read(setting_max_web_requests)), "13");
    // The domain's call comes before the extension's, although the extension belongs to the domain
    // created first. Extensions without a number cause no call.
    EXPECT_EQ(calls(), "e3.example//n" + accounts_test::id(d3) + ":911 e.example/60/n" + accounts_test::id(domain_) +
                           ":7000");
}

TEST_F(location_hooks, location_changes_carry_their_members)
{
    const int32_t loc = tables::locations.create(false);
    tables::locations.set(loc, "domain", ss(accounts_test::id(domain_)), false, false);
    tables::locations.set(loc, "name", "HQ", false, false);
    // Neither account gets a location of its own, so both fall back on this default. That is why
    // "add" lists both as affected and "assign" reports this row as the location.
    tables::domains.set(domain_, "default_location", ss(accounts_test::id(loc)), false, false);
    const int32_t a = add_account(domain_, "extensions", "71");
    const int32_t b = add_account(domain_, "extensions", "72");
    // What the last argument means depends on the operation: an account for "revoke" and "assign",
    // a location for "add". For an operation that is not known, such as "other", the 3 is dropped
    // and only the operation and the domain are passed on.
    jsLocationChange(domain_, ss("revoke"), a);
    jsLocationChange(domain_, ss("add"), loc);
    jsLocationChange(domain_, ss("assign"), b);
    jsLocationChange(domain_, ss("other"), 3);
    const std::string d = accounts_test::id(domain_), l = accounts_test::id(loc);
    EXPECT_EQ(calls(), "{\"operation\":\"revoke\",\"domain\":" + d + ",\"id\":" + accounts_test::id(a) + "} "
                       "{\"operation\":\"add\",\"domain\":" + d + ",\"id\":" + l + ",\"affected\":[" +
                           accounts_test::id(a) + "," + accounts_test::id(b) + "]} "
                       "{\"operation\":\"assign\",\"domain\":" + d + ",\"id\":" + accounts_test::id(b) +
                           ",\"location\":" + l + "} "
                       "{\"operation\":\"other\",\"domain\":" + d + "}");
}

} // namespace

} // namespace media_location_hooks_test_cpp
