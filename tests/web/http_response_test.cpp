/*
 * Checks the answers of http_request byte for byte, from status line to body, as a peer_end
 * receives them. Most tests put a table of cases through check_answers, which gives each case its
 * own connection, and the fixture fixes the clock so that Date lines can be compared as constants.
 * Other tests look at the log lines, the body kept from REST answers, the cookies left waiting and
 * the Access-Control lines. The last two hand deflated bodies to Python's zlib and to curl, so
 * that the compression is judged by decoders other than the program's own.
 */
#include "web/http_response.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/deflate.h"
#include "core/zlib_peer.h"
#include "media/wav_files.h"
#include "support/run_peer.h"
#include "web/http_request.h"
#include "web_test_support.h"

namespace http_response_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// 2021-01-01 00:00:00 UTC, a Friday, for every Date line.
bool fixed_time(uint32_t, const char* zone, plat::broken_time& out)
{
    // Only GMT is answered; a Date line computed in another zone would fail here instead of
    // passing with a shifted time.
    if (std::string(zone) != "GMT")
        return false;
    // The closing 5 is the weekday, which the Date line shows as Fri.
    out = plat::broken_time{2021, 1, 1, 0, 0, 0, 0, 5};
    return true;
}
// Has to agree with fixed_time: changing the date there means changing this text, weekday
// included.
const std::string date = "Date: Fri, 01-Jan-2021 00:00:00 GMT\r\n";
const std::string server = "Server: PBX/66.0 (Win32)\r\n";

// The deflated form of a text as the answers send it.
std::string z(const std::string& s) { return str(deflate_compress_final(text(s))); }
// Counts the bytes of the body as sent, so a deflated case has to pass z(body) and not the
// original text.
std::string length(const std::string& s) { return "Content-Length: " + std::to_string(s.size()) + "\r\n"; }

// An audio file that streams 1000 bytes of PCM (nothing is read from it).
wav_file* audio_of_1000_bytes()
{
    // Static, so the pointer stays valid after the return; every call hands out the same object.
    // The expected Content-Length is 1044, the 1000 bytes of PCM plus 44 bytes of WAV header.
    static wav_file file;
    file.pcm_length = 1000;
    return &file;
}

class http_response_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs after env_ has been constructed, so this clock replaces whatever the environment
        // put there.
        web_neighbours.get_localtime3 = fixed_time;
    }
    environment env_;
};

// The action gets a connection that is already attached to a peer, and expected holds the complete
// answer, so the order of the header lines counts too.
struct case_ {
    const char* what;
    std::function<void(http_request&)> act;
    std::string expected;
};

// Runs each case on a fresh connection (HTTP/1.1, no Origin, deflate not
// accepted unless the case sets it) and compares every byte sent.
void check_answers(const std::vector<case_>& cases)
{
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        http_request& c = create_connection();
        peer_end peer;
        // Attached before the action runs, since the action sends at once and the bytes are read
        // from this end.
        peer.attach(c);
        c.version = "HTTP/1.1";
        k.act(c);
        EXPECT_EQ(peer.read(), k.expected);
        // Deleted by id at the end of each round, so cookies, accepted encodings and other
        // settings of one case can't reach the next.
        delete_connection(c.id);
    }
}

// 311 bytes: 9 before the digits, 300 digits and 2 after them. The REST and plain answers deflate
// it although it is shorter than the 1024 bytes up to which file contents stay uncompressed.
const std::string json = "{\"list\":[" + std::string(300, '1') + "]}";

} // namespace

using http_response_test = http_response_fixture;

TEST(http_response, http_date_joins_day_month_and_year_with_hyphens)
{
    struct date_case {
        uint64_t ms;
        const char* text;
    };
    // The inputs are milliseconds since 1970: 1609459200000 is 1609459200 seconds, the first
    // second of 2021. The others cover a day that needs a leading zero and the last second of a
    // leap day. No fixture is needed, as the time is passed in.
    const date_case cases[] = {
        {1609459200000ull, "Fri, 01-Jan-2021 00:00:00 GMT"},
        {784111777000ull, "Sun, 06-Nov-1994 08:49:37 GMT"},
        {951868799000ull, "Tue, 29-Feb-2000 23:59:59 GMT"},
    };
    for (const date_case& c : cases)
        EXPECT_EQ(str(http_date_at(time_ms(c.ms))), c.text);
}

TEST(http_response, compressible_types_are_eight_exact_texts)
{
    for (const char* t : {"text/plain", "text/xml", "text/html", "text/css", "application/javascript",
                          "application/json", "application/xml", "image/svg+xml"})
        EXPECT_TRUE(is_compressible_type(shared_string(t))) << t;
    // Each of these is refused for a small difference or for its kind: upper case, a parameter,
    // one trailing space, and the empty text as well.
    for (const char* t : {"", "text/HTML", "text/html; charset=utf-8", "application/json ", "image/png", "audio/wav"})
        EXPECT_FALSE(is_compressible_type(shared_string(t))) << t;
}

TEST_F(http_response_test, plain_and_rest_answers)
{
    // The common tail of an uncompressed REST answer; the Cache-Control line stands before it and
    // is written out in the case.
    const std::string plain_json = "Content-Type: application/json\r\n" + length(json) + "\r\n" + json;
    check_answers({
        {"empty type and body", [](http_request& c) { c.send_response(403, "Forbidden", "", ""); },
         "HTTP/1.1 403 Forbidden\r\nContent-Type: \r\nContent-Length: 0\r\n\r\n"},
        {"plain with cookies",
         [](http_request& c) {
             // Each cookie gets its own Set-Cookie line, in the order of the vector and after
             // Content-Length.
             c.set_cookies = {shared_string("a=1"), shared_string("b=2")};
             c.send_response(200, "Ok", "text/plain", "hi");
         },
         "HTTP/1.1 200 Ok\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nSet-Cookie: a=1\r\nSet-Cookie: "
         "b=2\r\n\r\nhi"},
        {"deflated",
         [](http_request& c) {
             // Content-Encoding comes before Content-Type, and the length is that of the deflated
             // bytes.
             c.accept_encoding = "deflate";
             c.send_response(200, "Ok", "application/json", text(json));
         },
         "HTTP/1.1 200 Ok\r\nContent-Encoding: deflate\r\nContent-Type: application/json\r\n" + length(z(json)) +
             "\r\n" + z(json)},
        {"HTTP/1.0 version word",
         [](http_request& c) {
             // The status line repeats the version held by the request, so a 1.0 client gets a 1.0
             // answer.
             c.version = "HTTP/1.0";
             c.send_response(404, "Not Found", "", "");
         },
         "HTTP/1.0 404 Not Found\r\nContent-Type: \r\nContent-Length: 0\r\n\r\n"},
        {"rest", [](http_request& c) { c.send_rest_response(200, "Ok", "application/json", text(json)); },
         "HTTP/1.1 200 Ok\r\nCache-Control: no-cache\r\n" + plain_json},
        {"rest deflated",
         [](http_request& c) {
             c.accept_encoding = "deflate";
             c.send_rest_response(200, "Ok", "application/json", text(json));
         },
         "HTTP/1.1 200 Ok\r\nCache-Control: no-cache\r\nContent-Encoding: deflate\r\nContent-Type: "
         "application/json\r\n" +
             length(z(json)) + "\r\n" + z(json)},
        {"rest with a charset is not compressed",
         [](http_request& c) {
             // With the charset the type is no longer one of the compressible texts, so the body
             // goes out plain although deflate is accepted.
             c.accept_encoding = "deflate";
             c.send_rest_response(200, "Ok", "application/json; charset=utf-8", "{}");
         },
         "HTTP/1.1 200 Ok\r\nCache-Control: no-cache\r\nContent-Type: application/json; "
         "charset=utf-8\r\nContent-Length: 2\r\n\r\n{}"},
        {"rest without content", [](http_request& c) { c.send_rest_response(204, "No Content", "", ""); },
         "HTTP/1.1 204 No Content\r\nCache-Control: no-cache\r\nContent-Type: \r\nContent-Length: 0\r\n\r\n"},
    });
}

TEST_F(http_response_test, rest_answers_are_logged_cut_and_kept)
{
    struct log_case {
        int size;
        std::string line_end;
    };
    // The log shows at most 4096 bytes of a body. 4095 bytes are closed by a bracket alone, while
    // exactly 4096 already get the dots, as do 10000, of which the first 4096 are shown.
    const log_case cases[] = {{0, ""}, {4095, ")"}, {4096, ") ..."}, {10000, ") ..."}};
    for (const log_case& k : cases) {
        SCOPED_TRACE(k.size);
        // A new log for every size, so that count sees the line of this round alone. Level 8 is
        // the lowest that still records these lines.
        env_.log.emplace(log_category_webserver, 8);
        http_request c;
        const std::string body(size_t(k.size), 'b');
        c.send_rest_response(200, "Ok", "application/json", text(body));
        // An empty body leaves out the brackets altogether instead of logging an empty pair.
        const std::string logged = k.size == 0 ? "8 REST: Return 200 Ok"
                                               : "8 REST: Return 200 Ok (" + body.substr(0, 4096) + k.line_end;
        EXPECT_EQ(env_.log->count(logged), 1);
    }
    // Below level 8 nothing is built or stored.
    env_.log.emplace(log_category_webserver, 7);
    http_request quiet;
    quiet.send_rest_response(200, "Ok", "", "");
    EXPECT_EQ(env_.log->count("8 REST: Return 200 Ok"), 0);

    http_request c;
    c.send_rest_response(200, "Ok", "application/json", "{\"a\":1}");
    EXPECT_EQ(str(c.last_rest_body), "{\"a\":1}");
    c.send_rest_response(404, "Not Found", "application/json", "{\"error\":1}");
    // An error answer leaves the kept body alone, so the one from the last 200 is still there.
    EXPECT_EQ(str(c.last_rest_body), "{\"a\":1}");
    c.send_rest_response(204, "No Content", "", "");
    // The 204 does replace it, here with nothing: the status decides whether a body is kept, not
    // whether it is empty.
    EXPECT_EQ(str(c.last_rest_body), "");
}

// The log shows an answer body with its secrets masked, and a body marked
// secret not at all; the mark holds for one answer. The client gets the
// body as it is.
TEST_F(http_response_test, rest_answer_logs_hide_secrets)
{
    const std::string secret = "{\"name\":\"a\",\"password\":\"hunter2\"}";
    // Eight stars stand for a value of seven letters, so the mask doesn't give away the length.
    // The name next to it stays readable.
    const std::string masked = "{\"name\":\"a\",\"password\":\"********\"}";
    struct log_case {
        const char* what;
        bool marked;
        std::string body;
        std::string logged;
    };
    // In the marked row the outer brackets belong to the log line and the inner ones to the
    // replacement text. A marked but empty body is logged like any empty one, without brackets.
    const log_case cases[] = {
        {"JSON secret", false, secret, "8 REST: Return 200 Ok (" + masked + ")"},
        {"marked secret", true, "{\"session\":\"abcdefghij0123456789\"}", "8 REST: Return 200 Ok ((redacted))"},
        {"marked, empty", true, "", "8 REST: Return 200 Ok"},
        {"plain", false, "{\"a\":1}", "8 REST: Return 200 Ok ({\"a\":1})"},
    };
    for (const log_case& k : cases) {
        SCOPED_TRACE(k.what);
        env_.log.emplace(log_category_webserver, 8);
        http_request& c = create_connection();
        peer_end peer;
        peer.attach(c);
        c.version = "HTTP/1.1";
        c.answer_body_secret = k.marked;
        c.send_rest_response(200, "Ok", "application/json", text(k.body));
        // Compares the whole list of lines, so a second line that showed the body unmasked would
        // fail the test too.
        EXPECT_EQ(env_.log->lines(), std::vector<std::string>{k.logged});
        const std::string sent = peer.read();
        // The body is the end of the answer, so its length from the back cuts it out; for the
        // empty body both sides are empty.
        EXPECT_EQ(sent.substr(sent.size() - k.body.size()), k.body);
        EXPECT_FALSE(c.answer_body_secret);

        // The next answer on the connection is logged as usual.
        env_.log->clear();
        // Sent on the same connection without setting the mark again. Were the mark still in
        // force, the line would show the replacement text instead of the masked JSON.
        c.send_rest_response(200, "Ok", "application/json", text(secret));
        EXPECT_EQ(env_.log->lines(), std::vector<std::string>{"8 REST: Return 200 Ok (" + masked + ")"});
        delete_connection(c.id);
    }
    // Not logging, the mark is cleared all the same.
    env_.log.emplace(log_category_webserver, 7);
    http_request quiet;
    quiet.answer_body_secret = true;
    quiet.send_rest_response(200, "Ok", "", text(secret));
    EXPECT_FALSE(quiet.answer_body_secret);
}

TEST_F(http_response_test, file_contents_heads_and_audio)
{
    // The two sizes on either side of the limit: 1024 bytes are sent as they are, 1025 are
    // deflated if the client accepts it.
    const std::string small(1024, 'a'), large = page_of(1025);
    // Expected from file contents and heads only; the WAV answers below go without these two
    // lines.
    const std::string keep_alive = "Connection: Keep-Alive\r\nKeep-Alive: timeout=15\r\n";
    const std::string wav_start = "HTTP/1.1 200 Ok\r\n" + date + server + "Cache-Control: no-cache\r\n";
    check_answers({
        {"1024 bytes stay uncompressed",
         [&](http_request& c) {
             c.accept_encoding = "deflate";
             c.send_file_content(text(small), "text/html", "");
         },
         "HTTP/1.1 200 Ok\r\n" + date + length(small) + server + keep_alive +
             "Cache-Control: no-cache\r\nContent-Type: text/html\r\n\r\n" + small},
        {"1025 bytes are deflated",
         [&](http_request& c) {
             c.accept_encoding = "deflate";
             c.send_file_content(text(large), "text/html", "");
         },
         "HTTP/1.1 200 Ok\r\n" + date + "Content-Encoding: deflate\r\n" + length(z(large)) + server + keep_alive +
             "Cache-Control: no-cache\r\nContent-Type: text/html\r\n\r\n" + z(large)},
        {"last modified, no type",
         [&](http_request& c) {
             // A modification date turns Cache-Control from no-cache to public. The empty type
             // leaves out the Content-Type line, where send_response would write it with no value.
             c.set_cookies = {shared_string("s=1")};
             c.send_file_content("x", "", "Thu, 01 Jan 2020 00:00:00 GMT");
         },
         "HTTP/1.1 200 Ok\r\n" + date + "Content-Length: 1\r\n" + server + "Set-Cookie: s=1\r\n" + keep_alive +
             "Last-Modified: Thu, 01 Jan 2020 00:00:00 GMT\r\nCache-Control: public\r\n\r\nx"},
        {"head of a large content",
         [&](http_request& c) {
             // A head names the encoding the content would have, but carries neither a
             // Content-Length nor a body.
             c.accept_encoding = "deflate";
             c.send_head(text(large), "text/html", "");
         },
         "HTTP/1.1 200 Ok\r\n" + date + "Content-Encoding: deflate\r\n" + server + keep_alive +
             "Cache-Control: no-cache\r\nContent-Type: text/html\r\n\r\n"},
        {"head with last modified",
         [&](http_request& c) { c.send_head(text(small), "text/css", "yesterday"); },
         "HTTP/1.1 200 Ok\r\n" + date + server + keep_alive +
             "Last-Modified: yesterday\r\nCache-Control: public\r\nContent-Type: text/css\r\n\r\n"},
        {"wav", [](http_request& c) { c.audio_file = audio_of_1000_bytes(); c.send_wav(); c.audio_file = nullptr; },
         wav_start + "Content-Type: audio/wav\r\nContent-Length: 1044\r\n\r\n"},
        {"wav attachment, unsafe name bytes removed",
         [](http_request& c) {
             c.audio_file = audio_of_1000_bytes();
             // Quote, CR, LF and backslash are dropped, which leaves recX: 1.wav. A line break
             // kept in the name would start a header line of its own, and a quote would end the
             // file name early.
             c.send_wav_attachment("rec\"\r\nX: 1\\.wav");
             // Taken off again before the connection is deleted, because the static file doesn't
             // belong to it.
             c.audio_file = nullptr;
         },
         wav_start + "Content-Disposition: attachment; filename=\"recX: 1.wav\"\r\nContent-Type: "
                     "audio/wav\r\nContent-Length: 1044\r\n\r\n"},
    });
}

TEST_F(http_response_test, downloads_send_their_pieces_in_order)
{
    const std::string second = page_of(3000);
    check_answers({
        {"html pieces",
         [](http_request& c) {
             // The pieces are joined in order, so Content-Length is 2 for a and b, and the vector
             // is empty afterwards; a later download would otherwise repeat them. Without a name
             // there is no Content-Disposition line.
             c.output_pieces = {shared_string("a"), shared_string("b")};
             c.send_download("text/html", "");
             EXPECT_TRUE(c.output_pieces.empty());
         },
         "HTTP/1.1 200 Ok\r\n" + date + "Content-Type: text/html\r\nCache-Control: no-cache\r\nCache-Control: "
                                       "no-store\r\n" +
             server + "Content-Length: 2\r\n\r\nab"},
        {"named and deflated",
         [&](http_request& c) {
             c.accept_encoding = "deflate";
             c.set_cookies = {shared_string("k=v")};
             // Both pieces go into a single deflate stream with one length, which is why the
             // expected body is z of the joined text and not two streams in a row.
             c.output_pieces = {shared_string("first,"), text(second)};
             // The quotes around the 1 are removed from the name, giving list 1.txt inside the
             // header's own quotes.
             c.send_download("text/plain", "list \"1\".txt");
         },
         "HTTP/1.1 200 Ok\r\n" + date + "Content-Type: text/plain\r\n" + server +
             "Set-Cookie: k=v\r\nContent-Encoding: deflate\r\nContent-Disposition: attachment; filename=\"list "
             "1.txt\"\r\n" +
             length(z("first," + second)) + "\r\n" + z("first," + second)},
        {"binary",
         [](http_request& c) {
             c.accept_encoding = "deflate";
             // The length is passed because these are bytes and not text. The type isn't
             // compressible, so they go out unchanged although deflate is accepted.
             c.output_pieces = {shared_string("\x01\x02", 2)};
             c.send_download("application/octet-stream", "b.bin");
         },
         "HTTP/1.1 200 Ok\r\n" + date + "Content-Type: application/octet-stream\r\n" + server +
             "Content-Disposition: attachment; filename=\"b.bin\"\r\nContent-Length: 2\r\n\r\n\x01\x02"},
    });
}

TEST_F(http_response_test, error_pages)
{
    // The second argument becomes the heading, and the empty third one still leaves its pair of b
    // tags in the page.
    const std::string page = "<html><head>\r\n<title>Error</title>\r\n</head><body>\r\n<h1>File x not "
                             "found.</h1>\r\n<b></b>\r\n<p>Please ask your system administrator to check the log "
                             "file.</p>\r\n</body></html>\r\n";
    check_answers({
        {"404",
         [](http_request& c) {
             c.set_cookies = {shared_string("s=2")};
             c.send_error_page("404 Not Found", "File x not found.", "");
         },
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\nCache-Control: "
         "no-store\r\nSet-Cookie: s=2\r\n" +
             length(page) + "\r\n" + page},
    });
    // The page is logged once, at level 9, with the status text but without the message.
    EXPECT_EQ(env_.log->count("9 Return error 404 Not Found"), 1);
}

TEST_F(http_response_test, redirects_are_held_and_carry_no_common_lines)
{
    http_request& c = create_connection();
    peer_end peer;
    peer.attach(c);
    c.version = "HTTP/1.1";
    // Origin and cookie are set before the redirect, yet the bytes expected below hold neither an
    // Access-Control nor a Set-Cookie line.
    c.origin = "http://pbx.test";
    c.host = "pbx.test";
    c.set_cookies = {shared_string("session=1")};
    c.redirect("/a?x=1&y=\"2\"");
    EXPECT_TRUE(c.output_held);
    EXPECT_EQ(c.slowdown_timer.remaining_seconds(), 1);
    // Nothing may arrive before the timer fires: the redirect is held for one second, and the next
    // line ends that hold by hand.
    EXPECT_EQ(peer.read_once(50), "");
    ctrl_timer_queue.next();
    // In the page the address is escaped for HTML, & as &amp; and the quotes as &quot;, while the
    // Location line carries it unchanged.
    const std::string body = "<html><head>\r\n<title>Redirect</title>\r\n</head><body>\r\nIf you don't get "
                             "redirected automatically, please click <a "
                             "href=\"/a?x=1&amp;y=&quot;2&quot;\">here</a>\r\n</body></html>\r\n";
    EXPECT_EQ(peer.read(), "HTTP/1.1 302 Moved Temporarily\r\nLocation: /a?x=1&y=\"2\"\r\nContent-Type: "
                           "text/html\r\nCache-Control: no-cache\r\nCache-Control: no-store\r\n" +
                               length(body) + "\r\n" + body);
    // The cookie waits for the next answer, and goes out once.
    c.send_response(200, "Ok", "", "");
    c.send_response(200, "Ok", "", "");
    const std::string next = peer.read();
    // First and last position are equal if the cookie appears once, but also if it is missing from
    // both answers; the check after this one rules that out.
    EXPECT_EQ(next.find("Set-Cookie: session=1\r\n"), next.rfind("Set-Cookie: session=1\r\n"));
    EXPECT_NE(next.find("Set-Cookie: session=1\r\n"), std::string::npos);

    // The login that renews the session id writes its cookie on the redirect.
    c.set_cookies = {shared_string("session=new")};
    // With true as second argument the waiting cookie goes out on the redirect itself, between
    // Cache-Control and Content-Length, and set_cookies is emptied.
    c.redirect("usr_index.htm", true);
    ctrl_timer_queue.next();
    const std::string renewed = peer.read();
    EXPECT_NE(renewed.find("Cache-Control: no-store\r\nSet-Cookie: session=new\r\nContent-Length: "), std::string::npos);
    EXPECT_EQ(renewed.find("Access-Control"), std::string::npos);
    EXPECT_TRUE(c.set_cookies.empty());
}

TEST_F(http_response_test, redirects_to_locations_with_control_bytes_are_refused)
{
    // A line break in the location could add header lines to the answer. The third text needs its
    // length of 4, since it would otherwise end at the zero byte; the last one holds DEL, a
    // control byte above the printable range.
    const std::vector<std::string> locations = {"/a\r\nSet-Cookie: x=1", "/a\nb", std::string("/a\0b", 4), "/a\x7f"};
    for (const std::string& location : locations) {
        http_request& c = create_connection();
        peer_end peer;
        peer.attach(c);
        c.version = "HTTP/1.1";
        c.redirect(text(location));
        // The refusal isn't held back as a redirect is, so the peer can read it without the timer
        // being fired.
        EXPECT_FALSE(c.output_held);
        const std::string answer = peer.read();
        // Searching backwards from position 0 finds the text only at the very start, so this tests
        // the beginning of the answer.
        EXPECT_EQ(answer.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << answer;
        EXPECT_EQ(answer.find("Location"), std::string::npos);
        delete_connection(c.id);
    }
    // One line for each of the four locations, all in the same log, as the fixture lives for the
    // whole test.
    EXPECT_EQ(env_.log->count("3 Redirect refused: the location holds control characters"), 4);
}

TEST_F(http_response_test, cors_lines_only_for_the_own_or_an_allowed_origin)
{
    struct cors_case {
        bool tls;
        const char* host_header;
        const char* origin;
        const char* allowed;
        bool lines;
    };
    const cors_case cases[] = {
        {false, "pbx.test", "http://pbx.test", "", true},
        {false, "pbx.test:8080", "http://pbx.test:8080", "", true},
        {false, "PBX.test", "http://pbx.TEST", "", true},
        {true, "pbx.test", "https://pbx.test", "", true},
        {true, "pbx.test", "http://pbx.test", "", false},
        {false, "pbx.test", "http://pbx.test:8080", "", false},
        {false, "pbx.test", "https://evil.test", "", false},
        {false, "pbx.test", "https://evil.test", "https://app.test https://evil.test", true},
        {false, "pbx.test", "https://app.test.evil", "https://app.test", false},
        {false, "", "http://", "", false},
        {false, "pbx.test", "", "", false},
    };
    for (const cors_case& k : cases) {
        SCOPED_TRACE(std::string(k.origin) + " on " + k.host_header);
        // Set anew in every round, also to the empty text, so an allowed origin from one row
        // doesn't carry over to the next.
        settings[setting_allowed_origins] = k.allowed;
        http_request c;
        c.tls = k.tls;
        c.headers = text(std::string("GET / HTTP/1.1\r\nHost: ") + k.host_header + "\r\n\r\n");
        c.origin = k.origin;
        const std::string lines = str(c.common_headers());
        if (k.lines)
            EXPECT_EQ(lines, std::string("Access-Control-Allow-Origin: ") + k.origin +
                                 "\r\nAccess-Control-Allow-Credentials: true\r\n");
        else
            EXPECT_EQ(lines, "");
    }
}

TEST_F(http_response_test, python_zlib_inflates_every_deflated_body)
{
    const std::string big = page_of(70000);
    const std::vector<std::function<void(http_request&)>> answers = {
        [&](http_request& c) { c.send_response(200, "Ok", "text/plain", text(big)); },
        [&](http_request& c) { c.send_rest_response(200, "Ok", "application/json", text(json)); },
        [&](http_request& c) { c.send_file_content(text(big), "text/css", ""); },
        [&](http_request& c) {
            // Cut after 100 bytes, so the stream is built from two pieces and still has to inflate
            // to the whole text.
            c.output_pieces = {text(big.substr(0, 100)), text(big.substr(100))};
            c.send_download("application/xml", "");
        },
        [&](http_request& c) { c.send_response(200, "Ok", "text/plain", ""); },
    };
    // In the order of the answers above, as the results are compared by position; a new answer
    // needs its original at the same place.
    const std::vector<std::string> originals = {big, json, big, big, ""};
    std::vector<std::string> bodies;
    for (const auto& answer : answers) {
        http_request& c = create_connection();
        peer_end peer;
        peer.attach(c);
        c.version = "HTTP/1.1";
        c.accept_encoding = "deflate";
        answer(c);
        const std::string sent = peer.read();
        const size_t end = sent.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        EXPECT_NE(sent.find("Content-Encoding: deflate\r\n"), std::string::npos);
        // Skips the four bytes of the blank line; what follows is the deflated body exactly as
        // sent.
        bodies.push_back(sent.substr(end + 4));
        EXPECT_NE(sent.find(length(bodies.back())), std::string::npos);
        delete_connection(c.id);
    }
    bool ok = false;
    // All bodies go to one Python run. zlib.decompress raises an error for a stream that is cut
    // short or has a wrong checksum, so this also tests the end of each stream.
    const std::vector<std::string> inflated =
        zlib_peer::run("for x in items:\n    out.append(zlib.decompress(x))\n", bodies, ok);
    // Stops here if the run failed, since the results would then say nothing about the single
    // bodies.
    ASSERT_TRUE(ok) << "python3 refused a body";
    EXPECT_EQ(inflated, originals);
}

TEST_F(http_response_test, curl_decodes_deflated_answers_and_downloads)
{
    test_server server;
    // Puts answer_rest in place of the program's REST handler, so the paths below are answered by
    // the test support code.
    test_support::seam_override rest(web_dispatch.rest_dispatch, answer_rest);
    struct curl_case {
        const char* path;
        std::string expected;
    };
    const curl_case cases[] = {
        {"/rest/big", page_of(5000)},
        {"/rest/json", "{\"page\":\"" + page_of(3000) + "\"}"},
        {"/rest/download", page_of(2000) + page_of(3000)},
        {"/rest/", page_of(200)},
    };
    for (const curl_case& k : cases) {
        SCOPED_TRACE(k.path);
        // With --compressed curl asks for an encoding and decodes the body itself, and -D - prints
        // the headers before it in the same output. The exec replaces the shell, so the process
        // waited for is curl.
        peer::process curl("exec curl -s --compressed -D - http://127.0.0.1:" + std::to_string(server.port) + k.path);
        // The server works while this call runs, and wait(0) only asks whether curl has ended.
        // Waiting for curl without running the server would leave its request unanswered.
        server.run_until([&] { return curl.wait(0); });
        EXPECT_TRUE(curl.exited_cleanly());
        const std::string out = curl.output();
        const size_t end = out.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << out;
        EXPECT_EQ(out.substr(end + 4), k.expected);
        // The first three have to arrive deflated and /rest/ plain; without this check an answer
        // that was never compressed would pass the comparison of the bodies.
        EXPECT_EQ(out.find("Content-Encoding: deflate") != std::string::npos, std::string(k.path) != "/rest/");
    }
}

} // namespace http_response_test_cpp
