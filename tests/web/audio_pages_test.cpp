// The audio and download pages of a session: who may have which file, the
// ranged answer, marking a message read, the fall-back to the ordinary
// session pages, and the system administrator's archives and certificates;
// curl, tar, soxi and openssl against the served answers.
#include "support/seam_override.h"
#include "web/audio_pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "accounts/account_list.h"
#include "call/neighbours.h"
#include "dispatch_fixture.h"
#include "media/wav_files.h"
#include "support/run_peer.h"

namespace audio_pages_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// 800 samples of two bytes, a tenth of a second at 8 kHz. The sizes checked in the tests are
// derived from it.
const int pcm_bytes = 1600;
constexpr int setting_max_tar = 177;

// A 16-bit mono 8 kHz PCM file of pcm_bytes of audio.
std::string wav_bytes()
{
    // Writes the lowest n bytes of v, lowest first, as WAV files need them: le(8000, 4) gives 40
    // 1F 00 00 in hex.
    auto le = [](uint32_t v, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out.push_back(char(v >> (8 * i)));
        return out;
    };
    // The header is 44 bytes. The first size leaves out the 8 bytes before its end, so it is 36 +
    // 1600 = 1636, and the byte rate is 8000 samples of 2 bytes, 16000.
    std::string out = "RIFF" + le(36 + pcm_bytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) +
                      le(16000, 4) + le(2, 2) + le(16, 2) + "data" + le(pcm_bytes, 4);
    // A ramp from -8000 to 7600 in steps of 400, repeated every 40 samples. Negative samples are
    // widened with their sign, and le keeps the low two bytes, which are the right 16-bit pattern.
    for (int i = 0; i < pcm_bytes / 2; ++i)
        out += le(uint32_t(int16_t((i % 40) * 400 - 8000)), 2);
    return out;
}

// An answer without a line end comes back whole, so an empty answer gives an empty status and no
// error.
std::string status_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Puts stubs under the page handlers that write what they are asked to web_calls, and fills two
// domains with accounts and sessions of each rank. A test sends a request with ask() and then
// judges the answer together with the calls it caused.
class audio_pages : public dispatch_fixture {
protected:
    void SetUp() override
    {
        dispatch_fixture::SetUp();
        // Only logs the call id and leaves the message row as it is, so a message can be asked for
        // repeatedly and is reported as read each time.
        web_dispatch.messages_mark_read_by_call = [](const shared_string& id, int32_t) { call("read " + str(id)); };
        // The result tells the page whether the request has been answered. Without a Range header
        // it is false and the page sends the whole file itself; with one, the stub sends a short
        // 206 answer that cannot be mistaken for the file.
        web_dispatch.send_audio_range = [](http_request& c, const shared_string& file) {
            if (c.headers.get_parameter(shared_string("Range"), ':', shared_string(" \t\r\n")).empty())
                return false;
            call("range " + str(file));
            c.send_response(206, shared_string("Partial Content"), shared_string("audio/wav"), shared_string("part"));
            return true;
        };
        // Only the kind personal1 has a file. The empty text for every other kind stands for a
        // greeting that was never recorded.
        web_dispatch.greeting_file = [](int32_t, const shared_string& kind) {
            return kind.equals("personal1") ? text(wav) : shared_string();
        };
        // Grants a single thing, playrec of the permitted account over the group. The values it
        // compares are static members because a lambda without captures cannot reach the fixture
        // object.
        call_control.check_permission = [](int32_t account, int32_t other, const shared_string& word, int32_t) {
            return word.equals("playrec") && account == permitted_ && other == group_;
        };

        // mkdtemp writes the final name over the X characters, so it needs an array that can be
        // changed and not a string literal.
        char dir[] = "/tmp/pbx_audio_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        wav = dir_ + "/a.wav";
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before any page opens it.
        std::ofstream(wav, std::ios::binary) << wav_bytes();

        other_domain = add_domain("other.test");
        carol = add_account(domain, "extensions", "42", {});
        group_ = add_account(domain, "acds", "50", {});
        // Carol is no owner of any recording and no administrator, so what she may play comes from
        // the stub's permission alone.
        permitted_ = carol;
        stranger = add_account(other_domain, "extensions", "40", {});
        // The page that a request which plays nothing falls back to.
        store_page("audio.wav", "serve audio.wav for every domain");

        // These identifiers must match the constants below the class. A mistyped one would not
        // name the prepared session, and the request would run without its rights.
        session("sysadmin000000000001", session_builtin_admin);
        session("domadmin000000000001", session_domain_admin);
        // Has the same rank as the session above it, but in the other domain, so a difference
        // between the two answers comes from the domain alone.
        session("othadmin000000000001", session_domain_admin).set("domain", shared_string(other_domain));
        session("alicesess00000000001", session_user, alice);
        session("bobsess0000000000001", session_user, bob);
        session("carolsess00000000001", session_user, carol);
        session("strangersess00000001", session_user, stranger);
        // A session that exists but is not logged in.
        session("nobody00000000000001", session_none);
    }
    void TearDown() override
    {
        // Takes the audio file and anything a test has fetched into the directory with it.
        std::filesystem::remove_all(dir_);
        dispatch_fixture::TearDown();
    }

    // A row of the table with the columns.
    template <class Table>
    static int32_t add_row(Table& rows, const std::vector<std::pair<const char*, std::string>>& columns)
    {
        const int32_t row = rows.create(false);
        for (const auto& [column, value] : columns) {
            // The set of an indexed table takes one argument less than that of the other tables.
            // The choice has to be made at compile time, as the wrong call would not compile for
            // the given table.
            if constexpr (std::is_same_v<Table, indexed_table>)
                rows.set(row, shared_string(column), text(value), false);
            else
                rows.set(row, shared_string(column), text(value), true, false);
        }
        return row;
    }

    // Sends one GET on a connection of its own with the session's cookie. Extra headers must each
    // end with a line end, because the blank line that closes the head follows them directly.
    std::string ask(const char* session_id, const std::string& target, const std::string& headers = "")
    {
        // After a call, web_calls holds only what this request caused, so tests can compare the
        // whole list.
        web_calls.clear();
        http_request& c = connection();
        const std::string answer = exchange(c, "GET " + target + " HTTP/1.1\r\nHost: pbx.test\r\nCookie: session=" +
                                                   session_id + "\r\n" + headers + "\r\n");
        delete_connection(c.id);
        return answer;
    }

    // The ordinary session pages took the request: the page's form handling
    // (a GET with parameters) served the stored page, or the login of a
    // not-logged-in session showed its form.
    static bool fell_back(const std::string& page, const char* session_id, const std::string& answer)
    {
        // The kind of session decides what the fall-back looks like, so the expected line is
        // chosen from the session and not by the test.
        const bool logged_in = find_or_create_session(shared_string(session_id)).type != session_none;
        // Without a login the login form shows the welcome page.
        const std::string expected = logged_in ? "serve " + page + " for " : "serve welcome.htm for the domain";
        // Exactly one line may be seen. A refused request that had also marked a message as read
        // or started a range would show a second line and fail.
        const std::vector<std::string> seen = calls_and_page(answer);
        return seen.size() == 1 && seen[0].rfind(expected, 0) == 0;
    }

    // Static because the stubs set in SetUp have no captures. They are assigned afresh for each
    // test.
    static inline int32_t permitted_ = 0;
    static inline int32_t group_ = 0;
    std::string dir_;
    static inline std::string wav;
    int32_t other_domain = 0;
    int32_t carol = 0;
    int32_t stranger = 0;

private:
    // Both are built with the fixture, before SetUp replaces any service, so they hold the
    // services as they were. The tests may then exchange single functions without undoing it
    // themselves.
    test_support::seam_override<call_control_services> saved_control_{call_control};
    test_support::seam_override<web_server_neighbours> saved_web_{web_neighbours};
};

// The cookie values of the sessions made in SetUp, character for character.
const char* const sysadmin = "sysadmin000000000001";
const char* const domadmin = "domadmin000000000001";
const char* const othadmin = "othadmin000000000001";
const char* const alice_s = "alicesess00000000001";
const char* const bob_s = "bobsess0000000000001";
const char* const carol_s = "carolsess00000000001";
const char* const stranger_s = "strangersess00000001";
const char* const nobody = "nobody00000000000001";

} // namespace

// Every combination of caller and file goes to the same page, audio.wav; only type and id differ.
// A refusal is no error status, the request just falls through to the stored page.
TEST_F(audio_pages, each_type_plays_only_for_those_allowed)
{
    const std::string d = std::to_string(domain), od = std::to_string(other_domain);
    const std::string a = std::to_string(alice), b = std::to_string(bob), g = std::to_string(group_);
    // Marked as not new, so this table is about the right to hear the message and not about its
    // first reading.
    const std::string voicemail = std::to_string(
        add_row(tables::messages, {{"user", a}, {"filename", wav}, {"new", "false"}, {"callid", "c1"}}));
    const std::string own_rec = std::to_string(add_row(tables::recs, {{"e", a}, {"a", ""}, {"d", d}, {"f", wav}}));
    // Bob's number and the group's stand in the same row, so the recording can be reached in two
    // ways: by Bob as his own and by Carol through the permission over the group.
    const std::string group_rec =
        std::to_string(add_row(tables::recs, {{"e", b}, {"a", g}, {"d", d}, {"f", wav}}));
    const std::string moh = std::to_string(add_row(tables::mohs, {{"file", wav}, {"domain", d}}));
    const std::string audio = std::to_string(add_row(tables::audiofiles, {{"name", wav}, {"domain", d}}));
    // The same sound file as the row before, but in the other domain. Access must follow the row
    // and not the file it points to.
    const std::string other_audio = std::to_string(add_row(tables::audiofiles, {{"name", wav}, {"domain", od}}));
    // A spoken name is asked for by the row number of the alias, not by the account number.
    const int32_t alias = tables::users.get(alice, "alias").to_int();
    tables::user_alias.set(alias, "wav", text(wav), false, false);
    const std::string name = std::to_string(alias);

    // A voicemail plays for its owner alone, and even the system administrator is turned away.
    // Recordings also play for the administrator of their own domain, music and audio files for
    // administrators but not for Alice. An id with a letter behind the number, an unknown id and
    // an unknown type play nothing, whatever the caller's rank.
    struct case_ {
        const char* session;
        std::string query;
        bool plays;
    } cases[] = {
        {alice_s, "type=voicemail&id=" + voicemail, true},
        {bob_s, "type=voicemail&id=" + voicemail, false},
        {sysadmin, "type=voicemail&id=" + voicemail, false},
        {alice_s, "type=recording&id=" + own_rec, true},
        {bob_s, "type=recording&id=" + own_rec, false},
        {domadmin, "type=recording&id=" + own_rec, true},
        {othadmin, "type=recording&id=" + own_rec, false},
        {sysadmin, "type=recording&id=" + own_rec, true},
        {nobody, "type=recording&id=" + own_rec, false},
        {bob_s, "type=recording&id=" + group_rec, true},
        {carol_s, "type=recording&id=" + group_rec, true},   // "playrec" over the group
        {alice_s, "type=recording&id=" + group_rec, false},
        {stranger_s, "type=recording&id=" + group_rec, false},
        {domadmin, "type=moh&id=" + moh, true},
        {othadmin, "type=moh&id=" + moh, false},
        {alice_s, "type=moh&id=" + moh, false},
        {sysadmin, "type=audio&id=" + audio, true},
        {othadmin, "type=audio&id=" + audio, false},
        {othadmin, "type=audio&id=" + other_audio, true},
        {domadmin, "type=name&id=" + name, true},
        {othadmin, "type=name&id=" + name, false},
        {sysadmin, "type=recording&id=999", false},
        {sysadmin, "type=recording&id=" + own_rec + "x", false},
        {sysadmin, "type=other&id=" + own_rec, false},
    };
    for (const case_& k : cases) {
        // Names the caller and query in a failure message, as all cases share the same checks.
        SCOPED_TRACE(std::string(k.session) + " " + k.query);
        const std::string answer = ask(k.session, "/audio.wav?" + k.query);
        if (k.plays) {
            EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok");
            EXPECT_NE(answer.find("Content-Type: audio/wav\r\n"), std::string::npos) << answer;
            // 1600 bytes of audio and 44 of header, so 1644: the whole file is announced and not
            // just its sound data.
            EXPECT_NE(answer.find("Content-Length: " + std::to_string(pcm_bytes + 44) + "\r\n"), std::string::npos)
                << answer;
        } else {
            EXPECT_TRUE(fell_back("audio.wav", k.session, answer)) << answer;
        }
    }
}

// Before accounts can grant permissions, nobody holds "playrec" over
// another account: its recordings stay its own and its group's members'.
TEST_F(audio_pages, without_granted_permissions_no_one_plays_another_accounts_recordings)
{
    // Takes the place of the stub from SetUp, which would have let Carol in.
    call_control.check_permission = permission_before_permissions_exist;
    const std::string d = std::to_string(domain);
    const std::string group_rec = std::to_string(
        add_row(tables::recs, {{"e", std::to_string(bob)}, {"a", std::to_string(group_)}, {"d", d}, {"f", wav}}));
    // The same kind of request that plays for Carol in the test above; only the permission
    // function is different.
    const std::string refused = ask(carol_s, "/audio.wav?type=recording&id=" + group_rec);
    EXPECT_TRUE(fell_back("audio.wav", carol_s, refused)) << refused;
    // Bob needs no permission for his own recording, so the replaced function does not take it
    // from him.
    const std::string own = ask(bob_s, "/audio.wav?type=recording&id=" + group_rec);
    EXPECT_NE(own.find("Content-Type: audio/wav\r\n"), std::string::npos) << own;
    // Transfers stay possible.
    EXPECT_TRUE(permission_before_permissions_exist(carol, group_, shared_string("pcall"), 1));
}

TEST_F(audio_pages, ranges_reading_and_message_pages)
{
    const std::string a = std::to_string(alice);
    const std::string fresh = std::to_string(
        add_row(tables::messages, {{"user", a}, {"filename", wav}, {"new", "true"}, {"callid", "call-1"}}));
    // A message whose file was never written. Its row and owner are in order, so a refusal can
    // only come from opening the file.
    const std::string gone = std::to_string(
        add_row(tables::messages, {{"user", a}, {"filename", dir_ + "/none.wav"}, {"new", "true"}, {"callid", "c2"}}));

    // A byte range goes to the ranged answer; the message is read either way.
    std::string answer = ask(alice_s, "/audio.wav?type=voicemail&id=" + fresh, "Range: bytes=0-999\r\n");
    EXPECT_EQ(status_of(answer), "HTTP/1.1 206 Partial Content");
    // The order counts: the message is marked as read first and the range sent after it. The stub
    // has sent the whole answer, so nothing more may follow.
    EXPECT_EQ(web_calls, (std::vector<std::string>{"read call-1", "range " + wav}));

    answer = ask(alice_s, "/message.wav?msg=" + fresh);
    EXPECT_NE(answer.find("Content-Type: audio/wav\r\n"), std::string::npos) << answer;
    // No range line this time, since the request had no Range header and the stub passed it on.
    EXPECT_EQ(web_calls, std::vector<std::string>{"read call-1"});

    // Another account's message, and a file that cannot be opened, fall back.
    for (const auto& [session_id, msg] : {std::pair{bob_s, fresh}, std::pair{alice_s, gone}}) {
        // fell_back accepts one single line, so this also shows that neither request marked a
        // message as read.
        const std::string answer = ask(session_id, "/message.wav?msg=" + msg);
        EXPECT_TRUE(fell_back("message.wav", session_id, answer)) << answer;
    }
}

TEST_F(audio_pages, playback_and_playrec)
{
    const std::string d = std::to_string(domain), od = std::to_string(other_domain);
    const std::string b = std::to_string(bob), g = std::to_string(group_);
    const std::string rec = std::to_string(add_row(tables::recs, {{"e", b}, {"a", g}, {"d", d}, {"f", wav}}));
    const std::string audio = std::to_string(add_row(tables::audiofiles, {{"name", wav}, {"domain", d}}));
    // Exists and has a readable file, so the refusal below can only be due to its domain.
    const std::string other_audio = std::to_string(add_row(tables::audiofiles, {{"name", wav}, {"domain", od}}));
    // With this value a domain administrator, whose session has no account, may not use
    // playrec.wav. The second half of the test turns it round.
    settings[setting_ac_dom_admin] = "false";
    // Makes the domain log take the play messages, which the last check reads back.
    log_domain(5);
    // Playback takes a kind of greeting or audiofile_ with a row number; playrec takes the bare
    // row number of a recording. Bob plays it as his own, Carol by her permission, and Alice has
    // neither.
    struct case_ {
        const char* session;
        std::string target;
        bool plays;
    } cases[] = {
        {alice_s, "/playback.wav?file=personal1", true},
        {alice_s, "/playback.wav?file=personal2", false},
        // A name that fails the file-name check never reaches the builders.
        {alice_s, "/playback.wav?file=../personal1", false},
        {domadmin, "/playback.wav?file=audiofile_" + audio, true},
        {domadmin, "/playback.wav?file=audiofile_" + other_audio, false},
        {domadmin, "/playback.wav?file=audiofile_x", false},
        {bob_s, "/playrec.wav?file=" + rec, true},
        {carol_s, "/playrec.wav?file=" + rec, true},
        {alice_s, "/playrec.wav?file=" + rec, false},
        {domadmin, "/playrec.wav?file=" + rec, false},   // no account, ac_dom_admin "false"
        {sysadmin, "/playrec.wav?file=" + rec, true},
        {nobody, "/playrec.wav?file=" + rec, false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.session) + " " + k.target);
        const std::string answer = ask(k.session, k.target);
        // One comparison serves both outcomes: the audio type must be present exactly when the
        // case says that it plays.
        EXPECT_EQ(answer.find("Content-Type: audio/wav\r\n") != std::string::npos, k.plays) << answer;
    }
    // No new login is made, so the setting is looked up at the request and not fixed when the
    // session began.
    settings[setting_ac_dom_admin] = "true";
    EXPECT_NE(ask(domadmin, "/playrec.wav?file=" + rec).find("Content-Type: audio/wav\r\n"), std::string::npos);
    // The setting opens only recordings of the administrator's own domain.
    EXPECT_EQ(ask(othadmin, "/playrec.wav?file=" + rec).find("Content-Type: audio/wav\r\n"), std::string::npos);
    EXPECT_NE(domain_lines().back().find("Play request received for " + wav), std::string::npos);
}

TEST_F(audio_pages, real_peers_get_archives_and_certificates_only_as_system_administrator)
{
    // A real certificate made on the spot. The private key goes to /dev/null, as only the public
    // part is stored and served.
    const peer::result pem = peer::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                                       "-subj /CN=pbx.test -days 1 -keyout /dev/null 2>/dev/null", "");
    ASSERT_TRUE(pem.ok);
    const peer::result der = peer::run("openssl x509 -outform DER", pem.out);
    ASSERT_TRUE(der.ok);
    const int32_t certificate = tables::certificates.create(false);
    // Stored as PEM text, while the page has to give DER. The openssl conversion above is the
    // independent result it is compared with.
    tables::certificates.set(certificate, "public", text(pem.out), false, false);
    const std::string cert = "/certificate.cert?id=" + std::to_string(certificate);

    const std::string answer = ask(sysadmin, cert);
    EXPECT_NE(answer.find("Content-Type: application/x-x509-ca-cert\r\n"), std::string::npos) << answer;
    // Compared byte for byte; DER is binary, so one changed or missing byte would make the
    // certificate useless.
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), der.out);

    test_server server;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port);
    // curl writes the headers to the same output ahead of the body, so one text can be checked for
    // the type and then cut at the blank line.
    auto fetch = [&](const char* session_id, const std::string& target) {
        peer::process client("exec curl -s -D - -b session=" + std::string(session_id) + " '" + base + target +
                             "'");
        // Server and test share this thread: the server's loop has to run while curl waits, or
        // neither would get any further.
        EXPECT_TRUE(server.run_until([&] { return client.wait(0); }, 20000));
        return client.output();
    };
    // The domain may be given by its row number or by its name, and PBX.test shows that capital
    // letters in the name make no difference.
    for (const std::string& target : {std::string("/pbx.tar"), "/domain.tar?domain=" + std::to_string(domain),
                                     std::string("/domain.tar?domain=PBX.test")}) {
        SCOPED_TRACE(target);
        const std::string out = fetch(sysadmin, target);
        EXPECT_NE(out.find("Content-Type: application/x-tar\r\n"), std::string::npos) << out.substr(0, 400);
        // The real tar reads the body from its input. A cut or damaged archive makes it fail, and
        // an empty listing would mean an archive without files.
        const peer::result listing = peer::run("tar -tf -", out.substr(out.find("\r\n\r\n") + 4));
        EXPECT_TRUE(listing.ok) << listing.out;
        EXPECT_FALSE(listing.out.empty());
    }
    // Being administrator of the very domain asked for is not enough for its archive.
    for (const char* session_id : {domadmin, alice_s}) {
        for (const std::string& target : {cert, std::string("/pbx.tar"), std::string("/domain.tar?domain=pbx.test")}) {
            SCOPED_TRACE(std::string(session_id) + " " + target);
            const std::string out = fetch(session_id, target);
            // Both the archive and the certificate type begin with this text, so one search covers
            // all three targets.
            EXPECT_EQ(out.find("application/x-"), std::string::npos) << out.substr(0, 400);
        }
    }
    // Even with full rights, an unknown domain name gives no archive, not an empty one.
    EXPECT_EQ(fetch(sysadmin, "/domain.tar?domain=none.test").find("application/x-tar"), std::string::npos);

    // An archive that does not fit into max_tar is refused, never sent short.
    settings[setting_max_tar] = "1";
    // With the limit at 1 the archive is sure to be too big.
    const std::string refused = ask(sysadmin, "/pbx.tar");
    // The status line is the first thing sent, so the size must have been found too big before any
    // part of an archive went out.
    EXPECT_EQ(status_of(refused), "HTTP/1.1 500 Internal Server Error") << refused;
    EXPECT_EQ(refused.find("application/x-tar"), std::string::npos);
}

TEST_F(audio_pages, real_peer_soxi_reads_the_streamed_wav)
{
    // The file streaming of the connection, as the main loop runs it.
    web_neighbours.send_file_chunk = [](http_request& c) {
        // Reads the next piece, or nothing when the connection has no file; an empty text is not
        // sent.
        const shared_string piece = c.audio_file ? c.audio_file->read_pcm() : shared_string();
        if (!piece.empty())
            c.send(piece);
        // Checked after sending, because the file may close itself while giving its last piece.
        // Deleting it here and clearing the pointer ends the streaming, and later calls for this
        // connection then do nothing.
        if (c.audio_file && !c.audio_file->is_open()) {
            delete c.audio_file;
            c.audio_file = nullptr;
        }
    };
    // Owned by Alice, whose session curl uses, so access is no question here and only the transfer
    // is tested.
    const std::string rec = std::to_string(
        add_row(tables::recs, {{"e", std::to_string(alice)}, {"d", std::to_string(domain)}, {"f", wav}}));
    const std::string out = dir_ + "/fetched.wav";
    test_server server;
    // With -f curl fails on an error status and does not save the error page as if it were sound.
    peer::process client("exec curl -s -f -o " + out + " -b session=" + alice_s + " 'http://127.0.0.1:" +
                         std::to_string(server.port) + "/audio.wav?type=recording&id=" + rec + "'");
    ASSERT_TRUE(server.run_until([&] { return client.wait(0); }, 20000));
    // 1644 bytes, header included: no piece was lost or sent twice.
    EXPECT_EQ(std::filesystem::file_size(out), uintmax_t(pcm_bytes + 44));
    const peer::result info = peer::run("soxi -s " + out, "");
    // 1600 bytes at two bytes a sample are 800 samples, as soxi works them out from the header it
    // received.
    EXPECT_EQ(info.out, std::to_string(pcm_bytes / 2) + "\n");
    const peer::result rate = peer::run("soxi -r " + out + " && soxi -c " + out + " && soxi -b " + out, "");
    // Rate, channels and bits, one line each, must match the header that wav_bytes() wrote.
    EXPECT_EQ(rate.out, "8000\n1\n16\n");
}

} // namespace audio_pages_test_cpp
