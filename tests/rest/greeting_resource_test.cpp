// A user's greetings through the router: which exist, uploads made by sox
// with the list of personal greetings, removal, downloads whole and by
// byte range, and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records_fixture.h"
#include "rest/wire.h"
#include "support/sox_waves.h"

namespace greeting_resource_test_cpp {

using namespace pbx;
using namespace rest_test;

// Sends greeting requests through the router and compares the answers with the files in the data
// directory, the flushed paths and the account's personal_greetings setting. SetUp wires the REST
// API and has sox make one wave, tone, which the cases store directly or upload. Paths are written
// with a # that file() replaces by alice's account number. An upload is thus seen in three places
// that must agree: the stored file, its flushed path and the list of numbers.
class greeting_resource : public records_fixture {
protected:
    void SetUp() override
    {
        records_fixture::SetUp();
        wire_rest();
        tone = test_support::sox_wav("-r 8000 -c 1 -e signed -b 16");
        // A fatal failure here keeps the test body from running. An empty tone would mislead it,
        // since an empty upload means removal.
        ASSERT_FALSE(tone.empty()) << "sox";
    }
    std::string file(const char* pattern) const
    {
        // With account 7, "recordings/name#.wav" becomes "recordings/name7.wav". The pattern needs
        // a #: without one, find gives npos and replace throws.
        std::string out = pattern;
        out.replace(out.find('#'), 1, std::to_string(alice));
        return out;
    }
    answer post(const std::string& item, const std::string& body)
    {
        return call(user_of(alice), "POST", "/rest/user/self/greetings/" + item, body);
    }
    std::string recorded() const { return ext(alice, "personal_greetings"); }
    std::string tone;
};

TEST_F(greeting_resource, the_overview_says_which_recordings_exist)
{
    write_data_file(file("recordings/name#.wav"), tone);
    const char* const expected = R"({"name":true,"personal1":false,"personal2":false,"personal3":false,)"
                                 R"("personal4":false,"personal5":false,"ringback":false})";
    // An item that is no recording, such as "welcome", is answered with the same overview.
    for (const char* path : {"/rest/user/self/greetings", "/rest/user/self/greetings/welcome"}) {
        const answer a = call(user_of(alice), "GET", path);
        EXPECT_EQ(a.status, 200) << path;
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        EXPECT_EQ(a.body, expected) << path;
    }
    write_data_file(file("recordings/personal#-4.wav"), tone);
    write_data_file(file("recordings/ringback#.wav"), tone);
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/user/40@pbx.test/greetings").body,
              R"({"name":true,"personal1":false,"personal2":false,"personal3":false,)"
              R"("personal4":true,"personal5":false,"ringback":true})");
}

TEST_F(greeting_resource, uploads_keep_the_list_of_personal_greetings)
{
    // The list starts with a gap, so adding 3 shows that numbers are kept in order: "1 5" becomes
    // "1 3 5". Later uploads to the same slot must not add a second 3.
    set_ext(alice, "personal_greetings", "1 5");
    write_data_file(file("recordings/personal#-1.wav"), tone);
    for (const test_support::upload_wav& k : test_support::upload_wavs) {
        SCOPED_TRACE(k.options);
        const std::string wav = test_support::sox_wav(k.options);
        const answer a = post("personal3", wav);
        if (k.accepted) {
            EXPECT_EQ(a.status, 200);
            EXPECT_EQ(a.body, "true");
            EXPECT_EQ(read_data_file(file("recordings/personal#-3.wav")), wav);
            // Each accepted round expects one path however many came before, so the check relies
            // on flushed() handing over only what is new since its last call.
            EXPECT_EQ(flushed(), std::vector<std::string>{file("recordings/personal#-3.wav")});
            EXPECT_EQ(recorded(), "1 3 5");
        } else {
            // A body that cannot be played changes nothing.
            EXPECT_EQ(a.status, 404);
            EXPECT_TRUE(flushed().empty());
            // This already counts the 3, so an accepted wave has to come before the first refused
            // one in upload_wavs.
            EXPECT_EQ(recorded(), "1 3 5");
        }
    }
    // The last accepted wave is kept for comparison: a bad body must neither create personal2 nor
    // overwrite personal3.
    const std::string stored = read_data_file(file("recordings/personal#-3.wav"));
    for (const std::string& bad : {std::string("not audio"), std::string("RIFF")}) {
        EXPECT_EQ(post("personal2", bad).status, 404);
        EXPECT_FALSE(data_file_exists(file("recordings/personal#-2.wav")));
        EXPECT_EQ(post("personal3", bad).status, 404);
        EXPECT_EQ(read_data_file(file("recordings/personal#-3.wav")), stored);
    }
    EXPECT_EQ(recorded(), "1 3 5");

    // An empty body removes the recording and its number.
    EXPECT_EQ(post("personal1", "").body, "true");
    EXPECT_FALSE(data_file_exists(file("recordings/personal#-1.wav")));
    EXPECT_EQ(recorded(), "3 5");
    // A removal flushes the path of the removed file, just as an upload does.
    EXPECT_EQ(flushed(), std::vector<std::string>{file("recordings/personal#-1.wav")});
    // The spoken name and the ring-back have no number.
    EXPECT_EQ(post("name", tone).body, "true");
    EXPECT_EQ(post("ringback", tone).body, "true");
    EXPECT_EQ(read_data_file(file("recordings/ringback#.wav")), tone);
    EXPECT_EQ(recorded(), "3 5");
    // Another item changes nothing.
    flushed();
    // The personal greetings end at 5. A sixth is still answered "true", but no path is flushed.
    EXPECT_EQ(post("personal6", tone).body, "true");
    EXPECT_TRUE(flushed().empty());
}

TEST_F(greeting_resource, a_recording_is_sent_whole_or_by_byte_range)
{
    write_data_file(file("recordings/name#.wav"), tone);
    const answer whole = call(user_of(alice), "GET", "/rest/user/self/greetings/name");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Type"), "audio/wav");
    // Both ends of a byte range are inclusive, so 0-1023 asks for 1024 bytes.
    const answer part =
        call_with(user_of(alice), "GET", "/rest/user/self/greetings/name", "Range: bytes=0-1023\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, tone.substr(0, 1024));
    // A recording that is not there is not found.
    env->log->clear();
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/user/self/greetings/personal2").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call")) << env->log->all();
}

TEST_F(greeting_resource, other_methods_and_other_users_are_refused)
{
    for (const char* method : {"PUT", "DELETE"}) {
        env->log->clear();
        EXPECT_EQ(call(user_of(alice), method, "/rest/user/self/greetings/name", tone).status, 404) << method;
        EXPECT_TRUE(env->log->has("4 REST: Unsupported call")) << env->log->all();
    }
    // No case step stored the name before, so a file here could only come from the refused PUT.
    EXPECT_FALSE(data_file_exists(file("recordings/name#.wav")));
    // Carol has to name the account 40, as "self" would lead to her own greetings.
    const answer refused = call(user_of(carol), "POST", "/rest/user/40@pbx.test/greetings/name", tone);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.header("Cache-Control"), "");
    EXPECT_FALSE(data_file_exists(file("recordings/name#.wav")));
}

} // namespace greeting_resource_test_cpp
