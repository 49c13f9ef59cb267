// Recordings, voicemail and images in the running exchange: telmond of this
// build on a data directory of the exchange fixture (domain "localhost",
// extensions 40 to 42, attendant 800). sox makes the WAV files, curl
// uploads and downloads them with byte ranges, cmp and dd compare the
// bytes, python3's hashlib signs a voicemail link, and sox reads back what
// was downloaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "db/schema.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"
#include "web_answers.h"

namespace records_program_test_cpp {

using exchange::read_file;
using rest_test::header_of;

// Drives stored sound and images through the exchange's web server and compares what comes back
// with what sox and the tests made. SetUp makes the tones and puts one voicemail into the data
// directory, which must happen before a test starts the exchange there. Each test then starts the
// exchange, takes the administrator's credentials from its output and uses as_admin for uploads
// and curl for requests without a login. A voicemail link works through the web password stored
// with extension 40, the same one signed_part signs with.
class records_program : public exchange::data_test {
protected:
    records_program() : data_test("rest_records") {}

    void SetUp() override
    {
        data_test::SetUp();
        // A failed ASSERT in the base's SetUp returns from that function alone. Without this check
        // the steps below would go on without a usable directory.
        if (HasFatalFailure())
            return;
        tone_ = dir_ + "/tone.wav";
        // 20 seconds of 8000 samples of 2 bytes are 320000 bytes, and with the 44-byte header the
        // file has 320044. The ranges in the first test depend on this size, so a change of length
        // or format here changes the numbers there.
        ASSERT_TRUE(peer::run("sox -n -r 8000 -c 1 -e signed -b 16 '" + tone_ + "' synth 20 sine 440", "").ok);
        ASSERT_TRUE(peer::run("sox -n -r 8000 -c 1 -e mu-law '" + dir_ + "/mulaw.wav' synth 2 sine 440", "").ok);
        // Differs from the tone in rate and channels, which makes it the upload that the
        // attendant's prompt must refuse.
        ASSERT_TRUE(peer::run("sox -n -r 16000 -c 2 -e signed -b 16 '" + dir_ + "/wide.wav' synth 2 sine 440", "").ok);
        // The row id is kept as text, ready to be put into links and into the signed string.
        message_ = add_voicemail(tone_);
        ASSERT_FALSE(message_.empty());
    }

    // A voicemail of extension 40 with a copy of the file, written into the
    // data directory before the exchange starts; the extension's web
    // password signs its links. Its row id, empty on failure.
    std::string add_voicemail(const std::string& source)
    {
        const std::string root = data_.root;
        const std::string password = web_pass_;
        // The lambda returns 1 when the account is missing or its password cannot be set, and the
        // method then gives an empty string. Callers check for that before building a link.
        if (!exchange::change_data(root, [&] {
                using namespace pbx;
                // Extension 40 of "localhost" is also the name written into signed_part's text.
                // The two must name the same account, or the signature will not match.
                const int32_t account = find_account(find_domain(shared_string("localhost")), shared_string("40"));
                if (account <= 0 ||
                    !set_account_setting(account, shared_string("web_pass"), shared_string(password.c_str())))
                    return 1;
                const int32_t row = tables::messages.create(false);
                // The row is created first because its number names the file: row 7 would give
                // recordings/msg7.wav. Two voicemails therefore do not share a file, which the
                // browser test needs when it adds a second one.
                const std::string file = "recordings/msg" + std::to_string(row) + ".wav";
                tables::messages.set(row, shared_string("user"), shared_string(account), false, false);
                tables::messages.set(row, shared_string("filename"), shared_string(file.c_str()), false, false);
                tables::messages.set(row, shared_string("new"), shared_string("true"), false, false);
                tables::messages.set(row, shared_string("type"), shared_string("vmail"), true, false);
                std::filesystem::create_directories("recordings");
                // The path is relative to the data root, like the one stored in the row.
                std::filesystem::copy_file(source, file);
                // The id leaves the lambda through this file, which the return below reads from
                // the data root. A second call overwrites it with the newer id.
                std::ofstream("message-id") << row;
                return 0;
            }))
            return std::string();
        return read_file(root + "/message-id");
    }

    // "<expiry>/<signature>" of a link to the message valid for the seconds,
    // signed by python3's hashlib.
    std::string signed_part(const std::string& message, int seconds)
    {
        return peer::run("python3 -c 'import hashlib,time\n"
                         "e=\"%d.%03d\" % (int(time.time())+" + std::to_string(seconds) + ", 0)\n"
                         "t=\"40@localhost:" + std::string(web_pass_) + ":" + message + ":\"+e\n"
                         "print(e+\"/\"+hashlib.sha256(t.encode()).hexdigest(), end=\"\")'",
                         "")
            .out;
    }

    // Call it after wait_listening, since the credentials come from the exchange's output. The
    // ASSERT leaves just this method, so callers check admin_ again.
    void start_admin(exchange::running& pbx)
    {
        admin_ = rest_test::initial_admin(pbx.output());
        ASSERT_FALSE(admin_.empty()) << pbx.output();
    }

    // Sends no credentials of its own, which is what the signed links and the public logo are
    // tested with.
    std::string curl(const std::string& arguments, const std::string& path)
    {
        return rest_test::curl_web(data_.http, arguments, path);
    }
    std::string as_admin(const std::string& arguments, const std::string& path)
    {
        return curl("-u '" + admin_ + "' " + arguments, path);
    }

    std::string tone_;
    std::string message_;
    std::string admin_;
    const char* web_pass_ = "vm-secret-1";
};

TEST_F(records_program, prompts_voicemail_and_images_through_curl_sox_and_python)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    start_admin(pbx);
    // Needed although start_admin asserts the same: a fatal failure in a helper returns to the
    // test, which would otherwise carry on without credentials.
    ASSERT_FALSE(admin_.empty());

    // ---- an attendant's prompt: upload, refusal, ranges ----
    const std::string wave = "/rest/attendant/800@localhost/wave/0";
    EXPECT_EQ(rest_test::body_of(as_admin("--data-binary @'" + tone_ + "' -X PUT", wave)), "true");
    std::string stored;
    // The request does not name the stored file, so it is found by its prefix "att". The voicemail
    // that SetUp placed in the same directory begins with "msg" and is passed over.
    for (const auto& entry : std::filesystem::directory_iterator(data_.root + "/recordings"))
        if (entry.path().filename().string().compare(0, 3, "att") == 0)
            stored = entry.path().string();
    ASSERT_FALSE(stored.empty());
    EXPECT_TRUE(peer::run("cmp '" + tone_ + "' '" + stored + "'", "").ok);
    // The refusal shows in the body, "false". The comparison after it proves that the earlier
    // prompt was left untouched and not replaced or cut.
    EXPECT_EQ(rest_test::body_of(as_admin("--data-binary @'" + dir_ + "/wide.wav' -X PUT", wave)), "false");
    EXPECT_TRUE(peer::run("cmp '" + tone_ + "' '" + stored + "'", "").ok);

    // An open range is answered with a first slice and not with the rest of the file: 122880
    // bytes, which is 120 * 1024, so the last index is 122879. The total after the slash tells the
    // client how much remains.
    const std::string first = as_admin("-r 0-", wave);
    EXPECT_EQ(rest_test::status_line(first), "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(header_of(first, "Content-Range"), "bytes 0-122879/320044");
    EXPECT_EQ(rest_test::body_of(first).size(), 122880u);

    // Both ends of a range count, so 100-199 is 100 bytes, which dd cuts from the original with
    // skip=100 and count=100.
    const std::string part = as_admin("-r 100-199", wave);
    EXPECT_EQ(header_of(part, "Content-Range"), "bytes 100-199/320044");
    EXPECT_EQ(rest_test::body_of(part), peer::run("dd if='" + tone_ + "' bs=1 skip=100 count=100 status=none", "").out);

    // The whole file, range after range as a player fetches it, is the
    // 8 kHz mono file that was uploaded.
    std::string whole;
    // Each request starts at the number of bytes received so far: 0, 122880 and 245760, the last
    // one bringing the remaining 74284.
    while (whole.size() < 320044) {
        const std::string piece = as_admin("-r " + std::to_string(whole.size()) + "-", wave);
        const std::string body = rest_test::body_of(piece);
        // Stops the test on an empty answer, which would otherwise leave the size unchanged and
        // the loop without an end.
        ASSERT_FALSE(body.empty()) << rest_test::status_line(piece);
        whole += body;
    }
    const std::string fetched = dir_ + "/fetched.wav";
    // The temporary stream is closed at the end of the statement, so sox and cmp see the complete
    // file.
    std::ofstream(fetched, std::ios::binary) << whole;
    EXPECT_EQ(peer::run("sox --i -r '" + fetched + "'", "").out, "8000\n");
    EXPECT_EQ(peer::run("sox --i -c '" + fetched + "'", "").out, "1\n");
    EXPECT_TRUE(peer::run("cmp '" + tone_ + "' '" + fetched + "'", "").ok);
    // The last byte has index 320043, so a start at 320044 is the first one that cannot be served.
    EXPECT_EQ(rest_test::status_line(as_admin("-r 320044-", wave)), "HTTP/1.1 416 Range Not Satisfiable");

    // ---- a voicemail through a signed link, without a login ----
    const std::string sign = signed_part(message_, 60);
    // Ten digits, a point and three decimals make 14 characters, then come the slash and 64 hex
    // digits. A failed python3 gives a shorter text and ends the test here.
    ASSERT_EQ(sign.size(), 14u + 1 + 64) << sign;
    const std::string link = "/rest/user/40@localhost/message/" + message_ + "/" + sign;
    // The link is accepted with ".wav" after the signature, which is also the form the browser
    // test uses.
    const std::string voicemail = curl("-r 0-", link + ".wav");
    EXPECT_EQ(rest_test::status_line(voicemail), "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(rest_test::body_of(voicemail), read_file(tone_).substr(0, 122880));
    std::string changed = link;
    // The last character of the link is a hex digit of the signature. A '0' becomes '1' and
    // anything else becomes '0', so the result differs from the original in every case.
    changed.back() = changed.back() == '0' ? '1' : '0';
    EXPECT_EQ(rest_test::status_line(curl("-r 0-", changed)), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(rest_test::status_line(curl("-r 0-", "/rest/user/40@localhost/message/" + message_)),
              "HTTP/1.1 403 Permission Denied");

    // ---- images: the exact 304, and no page from the exchange's origin ----
    const std::string image = "/rest/system/image?category=logo&resolution=64";
    // The type is given at upload only; the later request names just category and resolution.
    // Storing needs the administrator, while reading the logo works without a login.
    EXPECT_EQ(rest_test::body_of(as_admin("--data-binary 'PNGDATA' -X PUT", image + "&type=image/png")), "true");
    const std::string got = curl("", image);
    EXPECT_EQ(rest_test::body_of(got), "PNGDATA");
    const std::string modified = header_of(got, "Last-Modified");
    ASSERT_FALSE(modified.empty());
    // The whole answer is compared, headers included, so an added, missing or reordered header
    // fails here. The Date must repeat the Last-Modified value the client sent back.
    EXPECT_EQ(curl("-H 'If-Modified-Since: " + modified + "'", image),
              "HTTP/1.1 304 Not Modified\r\nDate: " + modified +
                  "\r\nContent-Length: 0\r\nServer: PBX/66.0 (Win32)\r\n\r\n");
    const std::string page = "/rest/system/image?category=page&resolution=1";
    EXPECT_EQ(rest_test::body_of(as_admin("--data-binary '<script>alert(1)</script>' -X PUT", page + "&type=text/html")),
              "true");
    // An uploaded page must not run as a page of the exchange. These headers make a browser
    // download it, keep to the declared type and apply a sandbox if it is shown after all.
    const std::string html = as_admin("", page);
    EXPECT_EQ(header_of(html, "Content-Disposition"), "attachment");
    EXPECT_EQ(header_of(html, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header_of(html, "Content-Security-Policy"), "sandbox");

    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// A page of the exchange (under "js/", which needs no login) in headless
// chromium: an <audio> element plays a
// voicemail through its signed link (the browser asks for "bytes=0-" and
// goes on range by range) to its end, and an <img> shows the logo stored
// as SVG.
TEST_F(records_program, chromium_plays_a_signed_voicemail_and_shows_the_logo)
{
    // At 1.5 seconds the element reaches its end soon; the file has 24000 bytes of audio and 44 of
    // header. This voicemail is added to the one from SetUp, and again before the exchange starts.
    const std::string shorter = dir_ + "/short.wav";
    ASSERT_TRUE(peer::run("sox -n -r 8000 -c 1 -e signed -b 16 '" + shorter + "' synth 1.5 sine 440", "").ok);
    const std::string message = add_voicemail(shorter);
    ASSERT_FALSE(message.empty());
    // The link is fixed in the page before the exchange and the browser are started. Its 600
    // seconds must outlast both start-ups and the browser run, which is cut off after 120.
    const std::string link = "/rest/user/40@localhost/message/" + message + "/" + signed_part(message, 600) + ".wav";
    // The page reports through its title, adding a word for each event. The load event waits for
    // the image, so the logo's width is known and comes first; playback begins after that, so
    // "ended" follows. A failing sound adds "error" with its code, or "play" with the exception's
    // name, and the title no longer matches. The empty data: icon spares a request for a favicon.
    const std::string page =
        "<!doctype html><html><head><title>waiting</title><link rel=\"icon\" href=\"data:,\"></head><body>"
        "<img id=\"logo\" src=\"/rest/system/image?category=logo&amp;resolution=svg\">"
        "<audio id=\"vm\" preload=\"auto\" src=\"" + link + "\"></audio><script>"
        "const a = document.getElementById('vm'), seen = [];"
        "const show = t => { seen.push(t); document.title = seen.join(' '); };"
        "a.addEventListener('ended', () => show('ended'));"
        "a.addEventListener('error', () => show('error' + (a.error ? a.error.code : '')));"
        "window.addEventListener('load', () => {"
        " show('logo' + document.getElementById('logo').naturalWidth);"
        " a.play().catch(e => show('play ' + e.name)); });"
        "</script></body></html>";
    ASSERT_TRUE(exchange::add_system_pages(data_.root, {{"js/voicemail-test.htm", page}}));

    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    start_admin(pbx);
    ASSERT_FALSE(admin_.empty());
    // The width of 64 is what the page reads as naturalWidth and reports as "logo64".
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"32\">"
                            "<rect width=\"64\" height=\"32\" fill=\"teal\"/></svg>";
    std::ofstream(dir_ + "/logo.svg") << svg;
    // The plus sign of image/svg+xml is written as %2B, because a bare plus in a query string is
    // commonly read as a space.
    EXPECT_EQ(rest_test::body_of(as_admin("--data-binary @'" + dir_ + "/logo.svg' -X PUT",
                                          "/rest/system/image?category=logo&resolution=svg&type=image/svg%2Bxml")),
              "true");

    char profile[] = "/tmp/pbx_chromium_XXXXXX";
    // mkdtemp replaces the X characters in place, so the name must be a writable array. The
    // browser gets a fresh profile, with no state from earlier runs.
    ASSERT_NE(mkdtemp(profile), nullptr);
    const std::string title = peer::run("timeout 120 python3 " PBX_SOURCE_DIR "/tests/rest/peers/chromium_title.py " +
                                            std::string(profile) + " http://127.0.0.1:" + std::to_string(data_.http) +
                                            "/js/voicemail-test.htm 60 logo64 ended",
                                        "")
                                  .out;
    // Removed before the title is checked, so the directory goes away whatever the outcome.
    peer::remove_dir(profile);
    EXPECT_EQ(title, "logo64 ended");

    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

} // namespace records_program_test_cpp
