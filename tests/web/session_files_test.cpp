// Logins, sessions and downloads from disk: what a typed login name
// resolves to, how a session is stored and expires, the session of an
// administrator login, and a file sent piece by piece with its header.
#include "web/forms/session_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/files.h"
#include "media/wav_files.h"
#include "net/access_list.h"
#include "web/forms/dictionary.h"
#include "web/forms/wire.h"
#include "web/http_response.h"
#include "web/web_session.h"
#include "support/run_peer.h"
#include "forms_fixture.h"

namespace session_files_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// Gives each test its own scratch directory and takes it away afterwards. The directory name is
// the same for all tests of one process, so whatever a test writes there has to be on the files
// list, or the next test finds it again.
class session_files_test : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        // The process id keeps two runs of the tests on one machine out of each other's directory.
        dir = "/tmp/U6_sf_" + std::to_string(getpid());
        ::mkdir(dir.c_str(), 0700);
    }
    void TearDown() override
    {
        // Files go first because rmdir removes only an empty directory. A file that a test has
        // already deleted is no problem: its unlink fails and the result is ignored.
        for (const std::string& f : files)
            ::unlink(f.c_str());
        ::rmdir(dir.c_str());
        forms_fixture::TearDown();
    }

    // A file of n bytes of a repeating pattern; gives its path.
    std::string make_file(const std::string& name, size_t n)
    {
        std::string content(n, '\0');
        // The pattern moves on by one letter every 251 bytes, so it doesn't line up with the
        // download pieces. Byte 0 is 'a' but byte 30000 is (210000 + 119) % 26 = 13, an 'n', so a
        // piece sent twice or started over shows up in the comparison.
        for (size_t i = 0; i < n; ++i)
            content[i] = char('a' + (i * 7 + i / 251) % 26);
        const std::string path = dir + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
        files.push_back(path);
        // Holds only the latest file's bytes; compare a download with it before making another
        // file.
        last_content = content;
        return path;
    }

    http_request& plain_connection()
    {
        // The tests below call the send functions directly and no request line is parsed, so the
        // HTTP version is filled in by hand.
        http_request& c = connection();
        c.version = shared_string("HTTP/1.1");
        return c;
    }

    std::string dir;
    std::vector<std::string> files;
    std::string last_content;
};

// The answer split at its blank line.
std::pair<std::string, std::string> split_answer(const std::string& answer)
{
    // Only the first blank line splits, so a body may hold blank lines of its own. The head keeps
    // its closing blank line, which lets a test compare it to the last byte: "A\r\n\r\nB" gives a
    // head of five characters and the body "B". With no blank line everything is head.
    const size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos)
        return {answer, std::string()};
    return {answer.substr(0, end + 4), answer.substr(end + 4)};
}

} // namespace

TEST_F(session_files_test, typed_login_names_resolve_to_account_addresses)
{
    // In other.test, a Swiss domain, "044 123 45 67" is the alias +41441234567.
    tables::domains.set(other_domain, "country_code", "41", true, false);
    const int32_t zurich = add_account(other_domain, "extensions", "+41441234567");
    // A decoy: 12345 exists in other.test, yet the typed 12345 must still end up in pbx.test, the
    // default domain passed below.
    add_account(other_domain, "extensions", "12345");
    ASSERT_GT(zurich, 0);
    struct case_ {
        const char* typed;
        const char* address;
    };
    // With country code 41 the leading 0 of 0441234567 gives way to +41, which makes +41441234567,
    // an extension of other.test. 0449999999 would become +41449999999, which no account has, so
    // it stays as typed and gets the default domain. A name with an @ is taken as it is, and an
    // empty one stays empty instead of turning into "@pbx.test".
    const case_ cases[] = {
        {"alice@somewhere.test", "alice@somewhere.test"},
        {"", ""},
        {"40", "40@pbx.test"},
        // Five characters never go through the number rules.
        {"12345", "12345@pbx.test"},
        {"0441234567", "+41441234567@other.test"},
        {"044 123 45 67", "+41441234567@other.test"},
        // Six characters that no domain turns into one of its numbers.
        {"0449999999", "0449999999@pbx.test"},
        {"fritz.box", "fritz.box@pbx.test"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.typed);
        EXPECT_EQ(str(resolve_login_name(text(k.typed), text("pbx.test"))), k.address);
    }
    // The logins reach the same function.
    EXPECT_EQ(web_dispatch.complete_login_address, &resolve_login_name);
}

TEST_F(session_files_test, a_created_session_expires_on_its_own_and_binds_the_request)
{
    // The prepared session below asks for "en", which is not in this list, so the stored copy must
    // end up with "de", the first entry.
    settings[setting_languages_web] = "de fr";
    // A timeout of 0 doesn't mean a session without end here: the stored copy is expected to run
    // for 3600 seconds.
    settings[setting_session_timeout] = "0";
    http_request& c = plain_connection();
    // An IPv6 client.
    c.socket.record->remote =
        address_port(shared_string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x07", 16), 50000);
    {
        web_session prepared;
        prepared.type = session_user;
        prepared.set("id", shared_string(bob));
        prepared.set("domain", shared_string(domain));
        prepared.set("lang", shared_string("en"));
        c.create_session(prepared, shared_string("abcdefghij0123456789"));
        // The template goes; the stored copy keeps its own expiry.
    }
    EXPECT_EQ(c.account, bob);
    EXPECT_EQ(c.domain, domain);
    // This reference is good only until the expiry is called below, because that erases the entry;
    // from then on the session is looked up by its id.
    web_session& stored = session_map.at(shared_string("abcdefghij0123456789"));
    EXPECT_EQ(str(stored.get("lang")), "de");
    // The 16 raw bytes 20 01 0d b8 ... 07 come out in the short IPv6 form, in brackets and without
    // the port 50000.
    EXPECT_EQ(str(stored.get("ipadr")), "[2001:db8::7]");
    ASSERT_TRUE(stored.expiry_timer.armed());
    EXPECT_EQ(stored.expiry_timer.remaining_seconds(), 3600);

    // When the expiry fires the session goes, and the log shows its id
    // shortened.
    callback_argument fire = stored.expiry_timer.argument;
    // The callback was copied out of the timer first. Clearing the timer leaves nothing armed for
    // a session about to disappear, and calling the copy by hand replaces an hour's wait.
    stored.expiry_timer.clear();
    fire.call();
    EXPECT_EQ(session_map.count(shared_string("abcdefghij0123456789")), 0u);
    // The whole log is compared, so the expiry may write this line and no other.
    EXPECT_EQ(env->log->lines(), std::vector<std::string>{"8 Remove http session abcd..."});
}

TEST_F(session_files_test, an_administrator_login_prepares_its_session)
{
    settings[setting_languages_web] = "de fr";
    settings[setting_language_web] = "";
    // Row 0 in the cases stands for the built-in administrator, this row for one stored in the
    // table, whose name then appears in the access list comment.
    const int32_t row = tables::admins.create(false);
    tables::admins.set(row, "name", "operator", true, false);
    struct case_ {
        int32_t admin_row;
        const char* timeout;
        const char* language;
        int32_t type;
        const char* comment;
        int duration;
        const char* lang;
    };
    // Language "fr" is in the list of web languages and is kept; "en" is not and an empty one says
    // nothing, so both fall back to "de", the first in the list.
    const case_ cases[] = {
        {0, "900", "fr", session_builtin_admin, "HTTP admin", 900, "fr"},
        {row, "900", "en", session_system_admin, "HTTP operator", 900, "de"},
        // As stored: 0 sets no removal timer.
        {0, "0", "", session_builtin_admin, "HTTP admin", 0, "de"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.comment + std::string(" ") + k.timeout);
        access_list_clear();
        settings[setting_session_timeout] = k.timeout;
        http_request& c = plain_connection();
        web_session s;
        s.set("reg_link", shared_string("reg_status.htm"));
        // The returned link is the session's own reg_link. The rest of the work is done on the
        // side: the call fills in the session's type, row and language and enters the client's
        // address in the access list.
        EXPECT_EQ(str(web_dispatch.admin_link(c, s, text(k.language), k.admin_row)), "reg_status.htm");
        EXPECT_EQ(s.type, k.type);
        EXPECT_EQ(s.admin_row, k.admin_row);
        EXPECT_EQ(str(s.get("lang")), k.lang);
        const std::string list = str(access_list_json());
        // Address and duration are searched for separately, so the test doesn't depend on the
        // fields that the list writes between them.
        EXPECT_NE(list.find("\"adr\":\"192.0.2.10\",\"port\":40000"), std::string::npos) << list;
        EXPECT_NE(list.find("\"type\":\"http\",\"duration\":" + std::to_string(k.duration) +
                            ",\"enabled\":true,\"comment\":\"" + k.comment + "\""),
                  std::string::npos)
            << list;
        delete_connection(c.id);
    }
}

TEST_F(session_files_test, administrator_rights_by_type_and_domain)
{
    struct case_ {
        int32_t type;
        const char* domain_variable;
        int32_t asked;
        bool domain_admin;
    };
    // The two system types may manage any domain asked for, a domain administrator only the one in
    // its session variable. Domain 0 is refused to it even when the variable is "0" or empty, so
    // an unset domain never matches an unset request. A plain user of domain 7 gets no rights over
    // it.
    const case_ cases[] = {
        {session_builtin_admin, "", 0, true},   {session_system_admin, "", 7, true},
        {session_domain_admin, "7", 7, true},   {session_domain_admin, "7", 8, false},
        {session_domain_admin, "0", 0, false},  {session_domain_admin, "", 0, false},
        {session_user, "7", 7, false},          {session_none, "7", 7, false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + " " + k.domain_variable + " " + std::to_string(k.asked));
        web_session s;
        s.type = k.type;
        s.set("domain", text(k.domain_variable));
        EXPECT_EQ(s.is_domain_admin(k.asked), k.domain_admin);
        EXPECT_EQ(web_dispatch.can_access_domain(s, k.asked), k.domain_admin);
        // This leans on the numeric order of the session types: those up to session_system_admin
        // count as system administrators. A new type has to be numbered with that in mind.
        EXPECT_EQ(is_system_admin_type(k.type), k.type <= session_system_admin);
    }
}

TEST_F(session_files_test, a_disk_file_is_announced_with_its_exact_header)
{
    http_request& c = plain_connection();
    c.set_cookies.push_back(shared_string("session=abc; Path=/"));
    const std::string path = make_file("capture.pcap", 1234);
    // The clock may move on a second while the header is built, so the time is taken before and
    // after, and either one is accepted in the Date line.
    const std::string before = str(http_date());
    ASSERT_TRUE(send_disk_file(c, text(path), text("application/vnd.tcpdump.pcap")));
    const std::string after = str(http_date());
    const auto [head, body] = split_answer(peer.read());
    // send_disk_file sends the header alone and leaves the file open; the content follows through
    // send_download_piece.
    EXPECT_TRUE(body.empty());
    const std::string expected_tail = "\r\nContent-Length: 1234\r\nServer: PBX/66.0 (Win32)\r\n"
                                      "Set-Cookie: session=abc; Path=/\r\n"
                                      "Content-Type: application/vnd.tcpdump.pcap\r\n\r\n";
    EXPECT_TRUE(head == "HTTP/1.1 200 Ok\r\nDate: " + before + expected_tail ||
                head == "HTTP/1.1 200 Ok\r\nDate: " + after + expected_tail)
        << head;
    EXPECT_TRUE(c.download_file.is_open());

    // A file of 4 GiB and more announces its whole size.
    http_request& huge = plain_connection();
    const std::string sparse = make_file("sparse.bin", 0);
    // 4294967297 is 2^32 + 1, so a size cut to 32 bits would be announced as 1. Truncate stretches
    // the empty file without writing data, and since no piece is requested, only the header is
    // sent.
    ASSERT_EQ(::truncate(sparse.c_str(), off_t(4294967297LL)), 0);
    ASSERT_TRUE(send_disk_file(huge, text(sparse), text("application/octet-stream")));
    EXPECT_NE(peer.read().find("\r\nContent-Length: 4294967297\r\n"), std::string::npos);
    delete_connection(huge.id);

    // A file that is not there: nothing is sent.
    http_request& d = plain_connection();
    // As nothing has gone out when this fails, the caller can still send an answer of its own.
    EXPECT_FALSE(send_disk_file(d, text(dir + "/missing.bin"), text("text/plain")));
    EXPECT_FALSE(d.download_file.is_open());
    EXPECT_EQ(peer.read(), "");
}

TEST_F(session_files_test, a_download_goes_out_in_pieces_until_its_end)
{
    struct case_ {
        size_t size;
        int pieces;
    };
    // A piece holds at most 30000 bytes: 30001 goes out as 30000 and 1, and 90000 as exactly
    // three, with no empty fourth. For an empty file the very first call reports the end.
    const case_ cases[] = {{0, 0}, {1, 1}, {29999, 1}, {30000, 1}, {30001, 2}, {90000, 3}};
    for (const case_& k : cases) {
        SCOPED_TRACE(k.size);
        http_request& c = plain_connection();
        const std::string path = make_file("piece" + std::to_string(k.size), k.size);
        ASSERT_TRUE(send_disk_file(c, text(path), text("application/octet-stream")));
        std::string received = split_answer(peer.read()).second;
        int pieces = 0;
        while (send_download_piece(c)) {
            ++pieces;
            // Stops a download that would never report its end; the largest case needs three
            // pieces.
            ASSERT_LE(pieces, 10);
            // The idle timer stands at 600 seconds after each piece, so the limit applies to the
            // wait between pieces and not to the whole download.
            EXPECT_EQ(c.idle_timer.remaining_seconds(), 600);
            received += peer.read();
        }
        EXPECT_EQ(pieces, k.pieces);
        EXPECT_FALSE(c.download_file.is_open());
        // Compared inside EXPECT_TRUE so that a failure prints the size and not up to 90000 bytes.
        EXPECT_TRUE(received == last_content) << received.size();
        // Nothing more once it ended.
        EXPECT_FALSE(send_download_piece(c));
        delete_connection(c.id);
    }
}

TEST_F(session_files_test, a_failing_or_vanishing_file_ends_the_download_cleanly)
{
    // A read error ends the download like its end.
    http_request& c = plain_connection();
    const std::string path = make_file("broken", 100);
    // The handle is opened for writing, which is how the test makes the read in the next call
    // fail.
    ASSERT_EQ(c.download_file.open_write(path.c_str()), 0);
    EXPECT_FALSE(send_download_piece(c));
    EXPECT_FALSE(c.download_file.is_open());
    EXPECT_EQ(peer.read(), "");

    // A file deleted in mid-download is still read to its end.
    http_request& d = plain_connection();
    // 45000 bytes make two pieces, so 15000 are still unread when the name is deleted. The open
    // descriptor keeps the data alive until it is closed.
    const std::string gone = make_file("gone", 45000);
    ASSERT_TRUE(send_disk_file(d, text(gone), text("application/octet-stream")));
    std::string received = split_answer(peer.read()).second;
    ASSERT_TRUE(send_download_piece(d));
    ::unlink(gone.c_str());
    while (send_download_piece(d))
        ;
    received += peer.read();
    EXPECT_EQ(received.size(), 45000u);

    // The connection's end closes an open download.
    http_request& e = plain_connection();
    ASSERT_TRUE(send_disk_file(e, text(make_file("open", 70000)), text("application/octet-stream")));
    // The number is noted now because e is gone after delete_connection. Nothing may open a file
    // between the delete and the fcntl check, as the system would hand out the same number again.
    const int fd = e.download_file.descriptor();
    ASSERT_GE(fd, 0);
    delete_connection(e.id);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

// The audio pages' answer announces the whole stream; the pieces now
// deliver it, the WAV header first.
TEST_F(session_files_test, a_streamed_wav_answer_delivers_the_whole_file)
{
    std::string pcm(20000, '\0');
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = char(i * 31);
    const std::string path = dir + "/voice.wav";
    // The header takes 44 bytes, which gives the 20044 bytes announced below for 20000 bytes of
    // sound.
    save_file(text(str(wav_header(1, int32_t(pcm.size()), false)) + pcm), text(path));
    files.push_back(path);

    http_request& c = plain_connection();
    c.audio_file = new wav_file;
    c.audio_file->open(text(path));
    ASSERT_TRUE(c.audio_file->is_open());
    c.send_wav();
    std::string answer = peer.read();
    // The connection drops its audio_file after the last chunk, which ends the loop; the limit of
    // 100 keeps a stream that never ends from hanging the test.
    for (int i = 0; i < 100 && c.audio_file; ++i) {
        c.send_file_chunk();
        answer += peer.read();
    }
    EXPECT_EQ(c.audio_file, nullptr);
    const auto [head, body] = split_answer(answer);
    EXPECT_NE(head.find("Content-Length: 20044\r\n"), std::string::npos) << head;
    ASSERT_EQ(body.size(), 20044u);
    EXPECT_EQ(body.substr(0, 4), "RIFF");
    EXPECT_TRUE(body.substr(44) == pcm);
}

// A large file of the TFTP folder, as curl fetches it through a small main
// loop: the whole file, with the header lines of a disk file.
TEST_F(session_files_test, real_peer_curl_downloads_a_large_file_whole)
{
    ::mkdir("tftp", 0700);
    // The extra 17 bytes keep the size off round block sizes, so the last read is a short one.
    std::string content(5 * 1000 * 1000 + 17, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char((i * 2654435761u) >> 13);
    ASSERT_TRUE(save_file(text(content), text("tftp/firmware.bin")));
    const std::string out = dir + "/fetched.bin";
    files.push_back(out);
    test_server server;
    // With exec the shell becomes curl, so wait() watches curl itself. "-D -" prints the header
    // lines and "-o" puts the body in a file, so the client's output is the head alone.
    peer::process client("exec curl -s -D - -o " + out + " 'http://127.0.0.1:" + std::to_string(server.port) +
                         "/tftp/firmware.bin'");
    // The server runs in this same process, so its loop has to turn while curl works; wait(0) only
    // asks whether curl has finished.
    EXPECT_TRUE(server.run_until([&] { return client.wait(0); }, 120000));
    const std::string head = client.output();
    ::unlink("tftp/firmware.bin");
    ::rmdir("tftp");
    EXPECT_EQ(head.rfind("HTTP/1.1 200 Ok\r\nDate: ", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nContent-Length: 5000017\r\nServer: PBX/66.0 (Win32)\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Connection"), std::string::npos) << head;
    EXPECT_EQ(head.find("Keep-Alive"), std::string::npos) << head;
    const peer::result sums = peer::run("(sha256sum " + out + " | cut -d' ' -f1)", "");
    const peer::result expected = peer::run("(sha256sum | cut -d' ' -f1)", content);
    ASSERT_TRUE(sums.ok);
    // 64 hex digits and a line feed. Without this check two empty outputs would compare as equal.
    EXPECT_EQ(sums.out.size(), 65u);
    EXPECT_TRUE(sums.out == expected.out);
}

TEST_F(session_files_test, the_if_modified_since_header_is_read_without_blanks)
{
    // The header name is matched in any case of letters. Blanks and tabs around the value go,
    // those inside it stay, and a missing header gives an empty string.
    EXPECT_EQ(str(if_modified_since(text("Host: x\r\nif-modified-since: \t Sat, 01 Aug 2020 10:00:00 GMT \r\n"))),
              "Sat, 01 Aug 2020 10:00:00 GMT");
    EXPECT_EQ(str(if_modified_since(text("Host: x\r\n"))), "");
}

} // namespace session_files_test_cpp
