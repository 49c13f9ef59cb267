// Voicemail delivery: when a message is transcribed and how much of it,
// the fallback when no transcript comes, the MP3 service (python3's
// http.server), the mail's variables, subject sections, recipients and
// attachments (read by python3's e-mail package), the SMS with the link,
// the action URLs, the option for mailed messages, and one voicemail
// delivered to python3-aiosmtpd over SMTP.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_list.h"
#include "accounts/number_forms.h"
#include "apps/messaging/voicemail_mail.h"
#include "call/dialplan/languages.h"
#include "crypto/hash.h"
#include "web/text_encoding.h"
#include "core/encoding.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "db/settings_store.h"
#include "mail/smtp_relay.h"
#include "media/wav_files.h"
#include "messaging_fixture.h"
#include "net/client_loop.h"
#include "support/log_capture.h"

namespace voicemail_mail_test_cpp {

using namespace messaging_test;

// What the transcription fake was handed: message, PCM bytes, cut flag,
// language and country code.
struct transcribe_call {
    // Row id of the message whose audio was handed over, in the messages table.
    int32_t message;
    // Length of the decoded audio in bytes; the audio itself is not kept, so tests can check how
    // much was sent but not its content.
    int pcm_bytes;
    // True when only the beginning of a longer recording was handed over.
    bool cut;
    std::string language;
    std::string country;
};
// Filled by the hooks that SetUp() installs. Both vectors are globals, so SetUp() empties them, or
// one test would count the calls of the one before.
std::vector<transcribe_call> transcribed;
std::vector<std::string> action_urls;

// Gives the tests one mailbox owner, hooks that record what leaves the voicemail code, and message
// rows backed by real WAV files. No hook here answers a transcription request: a test that starts
// one must end it itself through voicemail_after_transcript() or voicemail_transcript_overdue().
class voicemail : public messaging_fixture {
protected:
    // The base SetUp() has to come first, since the rest writes to the domain row d_ and adds an
    // extension. The directory is needed because message() opens its files with std::ofstream,
    // which creates no directories.
    void SetUp() override
    {
        messaging_fixture::SetUp();
        net_test::reset_clients();
        std::filesystem::create_directories("recordings");
        transcribed.clear();
        action_urls.clear();
        pbx::messaging_neighbours.systemTranscribe = [](int32_t message, const shared_string& pcm, bool cut,
                                                        const shared_string& language,
                                                        const shared_string& country) {
            // Only records the request and returns, which leaves the message waiting for its
            // transcript. The strings are stored as std::string values, so they can be compared
            // after the call has ended.
            transcribed.push_back({message, pcm.length(), cut, s_of(language), s_of(country)});
        };
        // The message's variables as the action-URL sender gets them: its
        // file, the transcript, and the URL.
        pbx::call_neighbours.action_url_send = [](int32_t, const shared_string& url,
                                                  const pbx::action_url_fields& fields) {
            // A field that is not passed leaves its string empty. The entry built below then shows
            // two spaces in a row, as in "recordings/msg5.wav  u" for a message without a
            // transcript.
            std::string file, transcript;
            for (const auto& [name, value] : fields) {
                if (name.equals("filename"))
                    file = s_of(value);
                else if (name.equals("text"))
                    transcript = s_of(value);
            }
            action_urls.push_back(file + " " + transcript + " " + s_of(url));
        };
        // Adds to the event list seen, so a test can tell whether the mailbox count of an account
        // was refreshed, and for which account.
        pbx::accounts_neighbours.mwi_update = [](int32_t account) { seen.push_back("mwi_update " + num(account)); };
        pbx::mailbox_neighbours.web_base_url = [](int32_t) { return shared_string("https://pbx.a.example.com"); };
        // This value has to come back as the country code of the transcription request.
        pbx::tables::domains.set(d_, "country_code", shared_string("49"), false, false);
        // The owner starts with one mail address and no cell phone; tests that expect an SMS or
        // cell numbers add them with cell().
        owner_ = extension("40", {{"email_address", "ann@x.org"}});
    }
    void TearDown() override
    {
        // The tests keep the transcription key in setting 367, its default in 368 and the MP3
        // service URL in 384. They are emptied here so that a later test does not start
        // transcribing or converting because of an earlier one.
        for (const int setting : {367, 368, 384})
            pbx::ctrl_write_setting(setting, shared_string());
        net_test::reset_clients();
        messaging_fixture::TearDown();
    }

    // A message row of the owner with a WAV file of seconds of u-law
    // audio (the `duration` column may claim another length).
    int32_t message(int seconds, const std::map<std::string, std::string>& columns = {})
    {
        // The row is added first because its id becomes part of the file name. The duration column
        // starts out equal to the real length, but an entry in columns can replace it, so a row
        // can claim 600 seconds over 61 seconds of audio.
        const int32_t m = add(pbx::tables::messages, {{"user", num(owner_)},
                                                       {"from", "\"Bob\" <sip:+4930123@b.org>"},
                                                       {"to", "<sip:+4930999@a.example.com>"},
                                                       {"duration", std::to_string(seconds)},
                                                       {"type", "vmail"},
                                                       {"new", "true"},
                                                       {"callid", "c-1@b.org"}});
        const std::string file = "recordings/msg" + num(m) + ".wav";
        // Set before the caller's columns, so a caller may override the file name too. The audio
        // is still written to recordings/msg<id>.wav in that case, and the test must put a file
        // under the other name itself.
        pbx::tables::messages.set(m, "filename", text(file), false, false);
        set_columns(pbx::tables::messages, m, columns);
        // One byte per sample at 8000 samples a second: message(3) gets 24000 bytes of audio after
        // the header.
        std::string audio(size_t(seconds) * 8000, '\0');
        // Since 31 is odd, every run of 256 samples within a second holds each byte value once,
        // including zero and line-end bytes, so damage by text handling or encoding would show.
        // The second term shifts the pattern by one each second: byte 1 is 31, and byte 8000 is
        // 193 instead of 192.
        for (size_t i = 0; i < audio.size(); ++i)
            audio[i] = char(i * 31 + i / 8000);
        // The exact file content, header included, is kept per message so that attachments and
        // posted bodies can be compared with it later.
        wav_[m] = s_of(pbx::wav_header(7, int32_t(audio.size()), false)) + audio;
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the caller hands the message to the code under test.
        std::ofstream(file, std::ios::binary) << wav_[m];
        return m;
    }
    static std::string column(int32_t m, const char* name) { return get(pbx::tables::messages, m, name); }

    // Row id of the extension that owns the messages, set anew in SetUp().
    int32_t owner_ = 0;
    // Expected WAV bytes by message id, filled by message().
    std::map<int32_t, std::string> wav_;
};

// Runs one new message through voicemail_send_check() for each combination of the four settings. A
// message is either handed to transcription and held back, or mailed at once; the three checks at
// the end of the loop tie these outcomes together.
TEST_F(voicemail, transcription_follows_key_domain_default_and_account)
{
    struct decision {
        const char* key;
        const char* domain;
        const char* fallback;
        const char* account;
        bool transcribed;
    };
    // Without a key nothing is transcribed. With one, an account value of "false" wins over a
    // domain that says "true". A domain value other than "true" or "false" counts as unset and the
    // default decides, and an empty default means yes: "k", "other", "", "" is transcribed, while
    // "k", "other", "false", "" is not.
    const decision cases[] = {
        {"", "true", "", "", false},          {"k", "", "", "", true},
        {"k", "", "false", "", false},        {"k", "true", "false", "", true},
        {"k", "false", "", "", false},        {"k", "other", "", "", true},
        {"k", "other", "false", "", false},   {"k", "true", "", "false", false},
        {"k", "true", "", "true", true},
    };
    for (const decision& c : cases) {
        SCOPED_TRACE(std::string("key '") + c.key + "' domain '" + c.domain + "' default '" + c.fallback +
                     "' account '" + c.account + "'");
        // Both lists are emptied per case, because the sizes are compared with 0 and 1 and the end
        // of the previous case may have queued a mail.
        transcribed.clear();
        clear_mails();
        pbx::ctrl_write_setting(367, text(c.key));
        pbx::ctrl_write_setting(368, text(c.fallback));
        pbx::tables::domains.set(d_, "voice2text", text(c.domain), false, false);
        field(owner_, "voice2text", c.account);
        const int32_t m = message(2);
        pbx::voicemail_send_check(m);
        EXPECT_EQ(transcribed.size(), c.transcribed ? 1u : 0u);
        EXPECT_EQ(pbx::voicemail_transcript_pending(m), c.transcribed);
        EXPECT_EQ(mails().size(), c.transcribed ? 0u : 1u);
        // Ends the wait with an empty transcript, so no message of this case is still pending when
        // the next one changes the settings.
        if (c.transcribed)
            pbx::voicemail_after_transcript(m, shared_string());
    }
}

// 600 s are transcribed from their first 60 s, marked cut; 601 s are
// mailed at once with the log line.
TEST_F(voicemail, long_messages_are_cut_or_mailed_without_transcript)
{
    // Created before the messages are checked, so that the line about the skipped transcription is
    // caught.
    test_support::log_capture log(pbx::log_category_email, 8);
    pbx::ctrl_write_setting(367, shared_string("k"));
    // The duration column decides whether a message is too long, while the audio decides how much
    // is sent. Here 600 passes the limit, and the 61 seconds in the file are just enough to need
    // cutting to 60.
    const int32_t m600 = message(61, {{"duration", "600"}});
    pbx::voicemail_send_check(m600);
    ASSERT_EQ(transcribed.size(), 1u);
    EXPECT_EQ(transcribed[0].message, m600);
    EXPECT_EQ(transcribed[0].pcm_bytes, pbx::wav_decode_limit);
    EXPECT_TRUE(transcribed[0].cut);
    EXPECT_EQ(transcribed[0].country, "49");
    EXPECT_EQ(transcribed[0].language, s_of(pbx::get_account_web_language(owner_)));
    EXPECT_TRUE(mails().empty());

    // Only 3 seconds of audio, yet refused: the claimed 601 seconds count, not the size of the
    // file.
    const int32_t m601 = message(3, {{"duration", "601"}});
    pbx::voicemail_send_check(m601);
    // Still 1, from the first message. The one mail counted next belongs to this message, as the
    // first is still waiting for its transcript.
    EXPECT_EQ(transcribed.size(), 1u);
    EXPECT_EQ(mails().size(), 1u);
    EXPECT_TRUE(log.has("8 Voicemail message is too long for transcription: 601s")) << log.all();
    pbx::voicemail_after_transcript(m600, shared_string());
}

// The answer stores the text and mails it; without an answer the fallback
// mails once, and a late answer then only stores the text.
TEST_F(voicemail, transcripts_and_the_fallback_timer)
{
    // The page prints the transcript flag and the text side by side, so a single comparison shows
    // which of the two paths produced the mail.
    page("email_voicemail.htm", "<title>V</title>{ssi variable transscript}|{ssi variable text}");
    pbx::ctrl_write_setting(367, shared_string("k"));
    pbx::tables::users.set(owner_, "acturl_mailbox", shared_string("u"), false, false);
    // Taken as a baseline, since the queue may already hold other timers; the check below is for
    // exactly one more.
    const size_t timers = pbx::ctrl_timer_queue.size();
    const int32_t answered = message(2);
    pbx::voicemail_send_check(answered);
    EXPECT_EQ(pbx::ctrl_timer_queue.size(), timers + 1);
    pbx::voicemail_after_transcript(answered, shared_string("Call me <now>"));
    EXPECT_FALSE(pbx::voicemail_transcript_pending(answered));
    // The column and the action URL get the words as they were spoken, while the mail gets them
    // HTML-escaped: "<" becomes &#60; and ">" becomes &#62;.
    EXPECT_EQ(column(answered, "text"), "Call me <now>");
    ASSERT_EQ(mails().size(), 1u);
    EXPECT_EQ(html_of(mails()[0]), "<title>V</title>true|Call me &#60;now&#62;");
    ASSERT_EQ(action_urls.size(), 1u);
    EXPECT_EQ(action_urls.front(), column(answered, "filename") + " Call me <now> u");

    clear_mails();
    const int32_t silent = message(2);
    pbx::voicemail_send_check(silent);
    EXPECT_TRUE(mails().empty());
    // Called directly in place of waiting for the queued timer. It has to end the wait and mail
    // the message with the flag false and an empty text.
    pbx::voicemail_transcript_overdue(silent);
    EXPECT_FALSE(pbx::voicemail_transcript_pending(silent));
    ASSERT_EQ(mails().size(), 1u);
    EXPECT_EQ(html_of(mails()[0]), "<title>V</title>false|");
    // By now the message is no longer pending, so the late answer may fill the text column but
    // must not mail again. The second overdue call covers a timer that fires after everything is
    // settled; the mail count stays at 1 through both.
    pbx::voicemail_after_transcript(silent, shared_string("late words"));
    pbx::voicemail_transcript_overdue(silent);
    EXPECT_EQ(column(silent, "text"), "late words");
    EXPECT_EQ(mails().size(), 1u);
}

// python3's http.server as the MP3 service: the whole WAV is posted as
// audio/wav; a 2xx answer becomes the MP3 file that is attached, a 500
// leaves the WAV attached.
TEST_F(voicemail, the_mp3_service_answer_decides_the_attachment)
{
    test_support::log_capture log(pbx::log_category_app, 6);
    field(owner_, "email_vmail", "attach");
    struct mp3_case {
        int status;
        bool mp3;
    };
    for (const mp3_case c : {mp3_case{200, true}, mp3_case{500, false}}) {
        SCOPED_TRACE(c.status);
        clear_mails();
        // Declared inside the loop, so each status gets its own process and port, and the process
        // object is gone before the next round. Its first output line is "port <number>"; the five
        // characters before the number are cut off below.
        peer::background service("exec python3 " PBX_SOURCE_DIR "/tests/apps/peers/mp3_service.py " +
                                 std::to_string(c.status));
        const std::string first = service.line();
        ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
        // The {domain} part is filled in by the code under test: the service must report the path
        // /convert/a.example.com.
        pbx::ctrl_write_setting(384, text("http://127.0.0.1:" + first.substr(5) + "/convert/{domain}"));
        const int32_t m = message(3);
        pbx::voicemail_send_check(m);
        // The mail has to wait for the service, because the answer decides which file is attached.
        // It appears only once the web client has been run to the end.
        EXPECT_TRUE(mails().empty());
        EXPECT_TRUE(net_test::run_until_web_clients_idle(20000));
        const std::string& wav = wav_[m];
        // The second output line describes the request: method, path, content type, body length
        // and MD5 of the body. Length and hash together show that the complete WAV was posted,
        // header included.
        EXPECT_EQ(service.line(), "POST|/convert/a.example.com|audio/wav|" + std::to_string(wav.size()) + "|" +
                                      s_of(pbx::md5_hex(text(wav))));
        ASSERT_EQ(mails().size(), 1u);
        const pbx::json_value parsed = parse_mail(mails()[0]);
        const std::vector<pbx::json_value>& parts = parsed.get_array("parts").array;
        ASSERT_EQ(parts.size(), 2u);
        const std::string mp3_name = "recordings/msg" + num(m) + ".mp3";
        if (c.mp3) {
            // The fake reply contains the size of the body it received, so the stored file also
            // depends on the posted data.
            const std::string bytes = "ID3-fake-mp3-" + std::to_string(wav.size());
            EXPECT_EQ(column(m, "mp3"), mp3_name);
            EXPECT_EQ(file_text(mp3_name), bytes);
            EXPECT_TRUE(log.has("6 Wrote " + std::to_string(bytes.size()) + " bytes for to " + mp3_name)) << log.all();
            EXPECT_EQ(s_of(parts[1].get_string("type")), "audio/mp3");
            EXPECT_EQ(s_of(parts[1].get_string("filename")), "msg" + num(m) + ".mp3");
            EXPECT_EQ(s_of(parts[1].get_string("hex")), s_of(pbx::hex_encode(text(bytes), false)));
        } else {
            // After a failed conversion neither the column nor a file may remain. The file name
            // contains the id of this round's message, so the MP3 of the successful round is not
            // mistaken for it.
            EXPECT_EQ(column(m, "mp3"), "");
            EXPECT_FALSE(std::filesystem::exists(mp3_name));
            EXPECT_EQ(s_of(parts[1].get_string("type")), "audio/wav");
            EXPECT_EQ(s_of(parts[1].get_string("hex")), s_of(pbx::hex_encode(text(wav), false)));
        }
    }
    // A file name without "." gets the name "mp3".
    const int32_t bare = message(1, {{"filename", "plainname"}});
    // message() wrote the audio under recordings/ although the column says "plainname", so the
    // file is copied to where the column points.
    std::filesystem::copy_file("recordings/msg" + num(bare) + ".wav", "plainname");
    pbx::ctrl_write_setting(384, shared_string());
    // Hands over an answer without a service running: the message id arrives as text, and 201
    // shows that success is not limited to status 200.
    pbx::voicemail_mp3_answer(text(num(bare)), shared_string(), shared_string(), 201, shared_string("MP3"),
                              pbx::header_list());
    EXPECT_EQ(column(bare, "mp3"), "mp3");
    EXPECT_EQ(file_text("mp3"), "MP3");
}

// Renders every variable the template can name into one page and compares the whole text, so a
// value that lands under the wrong name, is missing or is not escaped fails the test.
TEST_F(voicemail, the_mail_variables)
{
    const char* const names[] = {"from", "ext", "cell", "to", "duration", "vmail_style", "vmail_option", "dest",
                                 "did", "cid", "narrow", "code_return", "code_dndd", "code_dnde", "code_vmd",
                                 "code_vme", "code_clrvm", "dom-adr", "dom-name", "user", "lang", "transscript",
                                 "text", "email_source", "domain"};
    std::string templ = "<title>V</title>";
    // Each name gives one line such as "ext={ssi variable ext}". The order of names must match the
    // order of the expected text below.
    for (const char* name : names)
        templ += std::string(name) + "={ssi variable " + name + "}\n";
    page("email_voicemail.htm", templ);
    // Each code is set to its own name with a star in front, so two codes that were swapped would
    // be noticed.
    for (const char* code : {"code_return", "code_dndd", "code_dnde", "code_vmd", "code_vme", "code_clrvm"})
        pbx::tables::domains.set(d_, code, text(std::string("*") + code), false, false);
    pbx::tables::domains.set(d_, "area_code", shared_string("212"), false, false);
    field(owner_, "vmail_option", "keep");
    field(owner_, "display_name", "Ann Lee");
    cell(owner_, "+15551234");
    // The third argument "false" keeps this number out of the list: the expected cell value has
    // only the other two, separated by a space.
    cell(owner_, "+15550001", "false");
    cell(owner_, "+15559876");
    // The caller's name contains markup to exercise the escaping. The number in the tel: address
    // becomes dest, and the user part of the To address becomes did.
    const int32_t m = message(4, {{"from", "\"Bob <b>\" <tel:+4930123>"}, {"to", "<sip:999@a.example.com>"}});
    pbx::voicemail_email(m);
    ASSERT_EQ(mails().size(), 1u);
    // Names and numbers are formatted with the same helpers the program offers, so this checks
    // which value goes where and that it is escaped, not the number format itself. The expected
    // text has no final newline, although the template ends with one.
    const std::string expected =
        "<title>V</title>from=" + s_of(pbx::html_escape(pbx::caller_display_text(text("\"Bob <b>\" <tel:+4930123>"), d_, shared_string()))) +
        "\next=40\ncell=" + s_of(pbx::global_to_local_number(d_, text("+15551234"))) + " " +
        s_of(pbx::global_to_local_number(d_, text("+15559876"))) + "\nto=" +
        s_of(pbx::html_escape(pbx::account_display_name(owner_))) +
        "\nduration=4\nvmail_style=\nvmail_option=keep\ndest=+4930123\ndid=999\ncid=c-1@b.org\nnarrow=true\n"
        "code_return=*code_return\ncode_dndd=*code_dndd\ncode_dnde=*code_dnde\ncode_vmd=*code_vmd\n"
        "code_vme=*code_vme\ncode_clrvm=*code_clrvm\ndom-adr=a.example.com\ndom-name=Company A\nuser=" +
        num(owner_) + "\nlang=" + s_of(pbx::get_account_web_language(owner_)) +
        "\ntransscript=false\ntext=\nemail_source=pbx@a.example.com\ndomain=a.example.com";
    EXPECT_EQ(html_of(mails()[0]), expected);
    EXPECT_EQ(html_of(mails()[0]).find("<b>"), std::string::npos);
}

// A template with both sections puts neither into the headers; a call
// recording takes the "Recording" one, goes to email_recadr and is always
// attached.
TEST_F(voicemail, subject_sections_and_recordings)
{
    page("email_voicemail.htm", "<title>Title</title>{ssi header Subject}Voice subject{ssi header}"
                                "{ssi header Recording}Recording subject{ssi header}body");
    const int32_t m = message(2);
    pbx::voicemail_email(m);
    // The two addresses are separated by "; ", and the space must not end up in the recipient.
    // With the voicemail queued first, that makes three mails: index 0 for the owner and 1 and 2
    // for the recording.
    field(owner_, "email_recadr", "rec@x.org; boss@x.org");
    const int32_t rec = message(2, {{"type", "rec"}});
    pbx::voicemail_email(rec);
    const std::vector<queued_mail> all = mails();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].count("Subject"), 1);
    EXPECT_EQ(all[0].header("Subject"), "Voice subject");
    EXPECT_EQ(all[0].count("Recording"), 0);
    EXPECT_EQ(all[0].header("Content-Type"), "text/html;charset=\"utf-8\"");
    const std::pair<int, const char*> recipients[] = {{1, "rec@x.org"}, {2, "boss@x.org"}};
    for (const auto& [i, to] : recipients) {
        EXPECT_EQ(all[i].to, to);
        EXPECT_EQ(all[i].header("Subject"), "Recording subject");
        EXPECT_EQ(all[i].count("Subject"), 1);
        EXPECT_EQ(all[i].count("Recording"), 0);
        // The owner has not asked for attachments, and the voicemail above was plain HTML; the
        // recording is multipart all the same.
        EXPECT_EQ(all[i].header("Content-Type").rfind("multipart/mixed;boundary=\"b-", 0), 0u);
    }

    // Without sections the title is the subject.
    page("email_voicemail.htm", "<title>Only title</title>body");
    clear_mails();
    pbx::voicemail_email(m);
    ASSERT_EQ(mails().size(), 1u);
    EXPECT_EQ(mails()[0].header("Subject"), "Only title");
}

// "attach" to two addresses: two mails, each its own boundary, that python
// reads as the HTML and the WAV attachment with its file name.
TEST_F(voicemail, attached_to_every_address)
{
    field(owner_, "email_vmail", "attach");
    // The display name must be dropped from the recipient, and the empty entry between the two
    // semicolons must not produce a mail.
    field(owner_, "email_address", "Ann <ann@x.org>;;b@y.org");
    const int32_t m = message(3);
    pbx::voicemail_email(m);
    const std::vector<queued_mail> all = mails();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].to, "ann@x.org");
    EXPECT_EQ(all[1].to, "b@y.org");
    // The boundary is part of this header, so different values mean that each mail got its own.
    EXPECT_NE(all[0].header("Content-Type"), all[1].header("Content-Type"));
    const std::string name = "msg" + num(m) + ".wav";
    for (const queued_mail& mail : all) {
        EXPECT_EQ(mail.body.rfind("This is a multi-part message in MIME format.\r\n\r\n--b-", 0), 0u);
        EXPECT_NE(mail.body.find("Content-Disposition: attachment;filename=\"" + name + "\"\r\n"), std::string::npos);
        EXPECT_NE(mail.body.find("Content-Type: audio/wav;name=\"" + name + "\"\r\n"), std::string::npos);
        const pbx::json_value parsed = parse_mail(mail);
        EXPECT_EQ(s_of(parsed.get_string("type")), "multipart/mixed");
        // The parser's count of format problems; zero means it needed no leniency to find the two
        // parts.
        EXPECT_EQ(parsed.get_object("defects").number, 0);
        const std::vector<pbx::json_value>& parts = parsed.get_array("parts").array;
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(s_of(parts[0].get_string("type")), "text/html");
        EXPECT_NE(s_of(parts[0].get_string("text")).find("<title>"), std::string::npos);
        EXPECT_EQ(s_of(parts[1].get_string("type")), "audio/wav");
        EXPECT_EQ(s_of(parts[1].get_string("filename")), name);
        EXPECT_EQ(s_of(parts[1].get_string("hex")), s_of(pbx::hex_encode(text(wav_[m]), false)));
    }
}

// "none" mails nothing but still sends the SMS with the link and calls
// both action URLs; the option applies only after a mail ("delete" only
// when one was queued).
TEST_F(voicemail, style_none_and_the_option_for_mailed_messages)
{
    pbx::tables::users.set(owner_, "acturl_mailbox", shared_string("{\"url\":\"https://user\"}"), false, false);
    pbx::tables::domains.set(d_, "acturl_mailbox", shared_string("{\"url\":\"https://dom\"}"), false, false);
    cell(owner_, "+15551234");
    field(owner_, "email_vmail", "none");
    field(owner_, "vmail_option", "delete");
    const int32_t m = message(2);
    pbx::voicemail_email(m);
    EXPECT_TRUE(mails().empty());
    ASSERT_EQ(sms_sent().size(), 1u);
    // Only the beginning is compared: sender, recipient, text and the start of the link. What
    // follows /rest/user/ is left open.
    EXPECT_EQ(sms_sent()[0].rfind("+15550000>+15551234:Voicemail from +4930123 https://pbx.a.example.com/rest/user/", 0),
              0u) << sms_sent()[0];
    // The owner's URL is called before the domain's. The two spaces are the empty transcript
    // between file name and URL, and the JSON settings are passed on as they are written.
    EXPECT_EQ(action_urls, (std::vector<std::string>{column(m, "filename") + "  {\"url\":\"https://user\"}",
                                                     column(m, "filename") + "  {\"url\":\"https://dom\"}"}));
    // With nothing mailed, "delete" must leave the message untouched.
    EXPECT_EQ(column(m, "urgent"), "");
    EXPECT_EQ(column(m, "new"), "true");

    struct option_case {
        const char* style;
        const char* address;
        const char* option;
        const char* urgent;
        const char* fresh;
        bool recount;
    };
    // "delete" marks the row through the urgent column and leaves new as it is. With "attach" and
    // no address, "delete" does nothing, so the message is not lost, but "read" still clears new.
    // Style "none" ignores the option. The mailbox count is refreshed exactly when the row was
    // changed.
    const option_case cases[] = {
        {"", "ann@x.org", "delete", "deleted", "true", true},
        {"attach", "ann@x.org", "delete", "deleted", "true", true},
        {"attach", "", "delete", "", "true", false},
        {"", "ann@x.org", "read", "", "false", true},
        {"attach", "", "read", "", "false", true},
        {"", "ann@x.org", "keep", "", "true", false},
        {"none", "ann@x.org", "read", "", "true", false},
    };
    for (const option_case& c : cases) {
        SCOPED_TRACE(std::string(c.style) + " to '" + c.address + "' " + c.option);
        seen.clear();
        field(owner_, "email_vmail", c.style);
        field(owner_, "email_address", c.address);
        field(owner_, "vmail_option", c.option);
        const int32_t x = message(1);
        pbx::voicemail_email(x);
        EXPECT_EQ(column(x, "urgent"), c.urgent);
        EXPECT_EQ(column(x, "new"), c.fresh);
        // Compares the whole event list, so a second refresh or one for another account would fail
        // as well.
        EXPECT_EQ(seen, c.recount ? std::vector<std::string>{"mwi_update " + num(owner_)} : std::vector<std::string>{});
    }
}

// A 10-second voicemail with "attach" reaches python3-aiosmtpd on loopback;
// its e-mail parser gets the WAV back byte for byte.
TEST_F(voicemail, an_attached_voicemail_reaches_an_smtp_server)
{
    mail_test::relay relay("--count 1 --idle 30");
    ASSERT_GT(relay.port(), 0) << relay.output();
    // Points the domain's outgoing mail at the relay started above; its port is known only now, so
    // this must come before the message is mailed.
    pbx::tables::domains.set(d_, "email_smtp", text(relay.server()), false, false);
    field(owner_, "email_vmail", "attach");
    const int32_t m = message(10);
    pbx::voicemail_email(m);
    // Delivery runs while this waits, until the relay reports a message or the limit is reached.
    // On failure the relay's own output is printed.
    ASSERT_TRUE(mail_test::serve_until([&] { return !relay.messages().empty(); }, 60)) << relay.output();
    const pbx::json_value msg = relay.messages()[0];
    const std::string raw = mail_test::raw_data(msg);
    queued_mail received;
    received.body = raw.substr(raw.find("\r\n\r\n") + 4);
    std::istringstream head(raw.substr(0, raw.find("\r\n\r\n")));
    // The complete message as received goes to the Python parser, headers included, since it needs
    // the boundary from Content-Type to split the parts.
    const peer::result r =
        peer::run("timeout 60 python3 " PBX_SOURCE_DIR "/tests/apps/peers/mail_parse.py", raw);
    ASSERT_TRUE(r.ok) << r.out;
    const pbx::json_value parsed(text(r.out));
    EXPECT_EQ(s_of(parsed.get_string("type")), "multipart/mixed");
    const std::vector<pbx::json_value>& parts = parsed.get_array("parts").array;
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(s_of(parts[1].get_string("filename")), "msg" + num(m) + ".wav");
    EXPECT_EQ(s_of(parts[1].get_string("hex")), s_of(pbx::hex_encode(text(wav_[m]), false)));
}

} // namespace voicemail_mail_test_cpp
