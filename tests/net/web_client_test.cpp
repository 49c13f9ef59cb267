/*
 * Exercises the text side of the web client on literal strings: splitting URLs, parsing header
 * lists, building the request text and cutting responses out of a receive buffer. Most tests push
 * a table of rows through one call and print the row's input when a check fails. The request
 * builder fills two strings, one for the wire and one for the log, and the tests compare them
 * separately because only the log may hide things. The response parser takes what it has used off
 * the front of its buffer, so repeated calls walk through several responses. The last test works
 * on shared state instead, the connection table and the log, and therefore resets the clients and
 * clears the log between cases.
 */
#include "net/web_client.h"

#include <gtest/gtest.h>

#include <string>

#include "core/files.h"
#include "net/webclient_connection.h"
#include "net/client_loop.h"
#include "support/log_capture.h"

namespace web_client_test_cpp {

using namespace pbx;

namespace {

// Uses the stored length rather than looking for a terminator, so a NUL inside the text is kept.
std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

// The address must already carry its port, as split_url would deliver it. Body, headers, upload
// file and logging flags keep the defaults of web_request, and tests change them afterwards.
web_request request_of(const char* method, const char* address, const char* path, bool tls = false)
{
    web_request r;
    r.method = method;
    r.address = address;
    r.path = path;
    r.tls = tls ? 1 : 0;
    return r;
}

} // namespace

// A split address carries a port: 80 for http and 443 for https when the URL has none, or has a
// colon with nothing after it. The scheme is lowercased but the host keeps its case. In a
// bracketed IPv6 host the inner colons do not count as a port separator.
TEST(web_client, split_url_takes_scheme_address_and_path)
{
    struct case_ {
        const char* url;
        const char* scheme;
        const char* address;
        const char* path;
    } cases[] = {
        {"HTTPS://Host:8443/p?q", "https", "Host:8443", "/p?q"},
        {"http://h?x", "http", "h:80", "/?x"},
        {"http://h", "http", "h:80", "/"},
        {"https://h/a/b", "https", "h:443", "/a/b"},
        {"http://h:/x", "http", "h:80", "/x"},
        {"https://[2001:db8::1]/x", "https", "[2001:db8::1]:443", "/x"},
        {"http://[::1]:8080", "http", "[::1]:8080", "/"},
        {"ftp://h/file", "", "", ""},
        {"h/path", "", "", ""},
    };
    for (const case_& c : cases) {
        shared_string scheme, address, path;
        split_url(shared_string(c.url), scheme, address, path);
        EXPECT_EQ(str(address), c.address) << c.url;
        // An empty expected address marks a URL that is turned down. Scheme and path are not
        // compared then, so callers should test the address first.
        if (*c.address) {
            EXPECT_EQ(str(scheme), c.scheme) << c.url;
            EXPECT_EQ(str(path), c.path) << c.url;
        }
    }
}

TEST(web_client, header_list_parses_folds_and_finds_ignoring_case)
{
    // The status line and "no colon line" hold no colon and yield no element. The blank line in
    // the middle does not stop the parser either, since "Empty:" after it is still stored, which
    // makes three elements.
    header_list h(shared_string("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Long: first\r\n"
                                "  second part \r\n\tthird\r\n\r\nno colon line\r\nEmpty:\r\n"));
    ASSERT_EQ(h.elements.size(), 3u);
    EXPECT_EQ(str(h.find(shared_string("content-TYPE"))), "text/plain");
    // Each continuation line is trimmed and joined with one space: "first", "  second part " and
    // "\tthird" become "first second part third".
    EXPECT_EQ(str(h.find(shared_string("x-long"))), "first second part third");
    EXPECT_EQ(str(h.find(shared_string("empty"))), "");
    // A header with an empty value and a missing header look the same through find(). Only the
    // element count above proves that "Empty" was stored.
    EXPECT_EQ(str(h.find(shared_string("missing"))), "");
    EXPECT_EQ(str(h.to_text()), "Content-Type: text/plain\nX-Long: first second part third\nEmpty: \n");
}

TEST(web_client, request_text_host_line_and_content_length)
{
    // The port is left out of the Host line only when it is the default of the scheme in use: 443
    // disappears with tls set, but stays as "h:443" without it. Content-Length is written for an
    // empty body too.
    struct case_ {
        const char* method;
        const char* address;
        bool tls;
        const char* body;
        const char* expected;
    } cases[] = {
        {"GET", "h:80", false, "", "GET /p HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"},
        {"GET", "h:443", true, "", "GET /p HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"},
        {"GET", "h:443", false, "", "GET /p HTTP/1.1\r\nHost: h:443\r\nContent-Length: 0\r\n\r\n"},
        {"DELETE", "h:8080", false, "", "DELETE /p HTTP/1.1\r\nHost: h:8080\r\nContent-Length: 0\r\n\r\n"},
        {"POST", "[::1]:80", false, "abc", "POST /p HTTP/1.1\r\nHost: [::1]\r\nContent-Length: 3\r\n\r\nabc"},
    };
    for (const case_& c : cases) {
        web_request r = request_of(c.method, c.address, "/p", c.tls);
        r.body = c.body;
        shared_string wire, log;
        webclient_request_text(r, wire, log);
        EXPECT_EQ(str(wire), c.expected) << c.address;
        // With no credential header and a short body there is nothing to mask or cut, so both
        // texts must be identical.
        EXPECT_EQ(str(log), c.expected) << c.address;
    }
}

TEST(web_client, request_text_masks_secret_headers_in_the_log_only)
{
    web_request r = request_of("POST", "api.example:443", "/token", true);
    // The last argument of add() marks the value as secret. It changes the log text alone; the
    // wire text below still has every value in full.
    r.headers.add(shared_string("Authorization"), shared_string("Bearer abc.def"), 1);
    r.headers.add(shared_string("X-Api-Key"), shared_string("k123"), 1);
    r.headers.add(shared_string("authorization"), shared_string("opaque"), 1);
    r.headers.add(shared_string("Accept"), shared_string("*/*"), 0);
    r.body = "secret=1";
    // Keeps the body out of the log, while the logged Content-Length still gives its real size of
    // 8.
    r.log_body = 0;
    shared_string wire, log;
    webclient_request_text(r, wire, log);
    EXPECT_EQ(str(wire), "POST /token HTTP/1.1\r\nHost: api.example\r\nAuthorization: Bearer abc.def\r\n"
                         "X-Api-Key: k123\r\nauthorization: opaque\r\nAccept: */*\r\nContent-Length: 8\r\n\r\n"
                         "secret=1");
    // The first word of an Authorization value survives as the scheme: "Bearer abc.def" is logged
    // as "Bearer" and the mask. "opaque" has no second word, so all of it is masked. The mask is
    // 16 stars whatever the length, so "k123" does not give away that it has four characters.
    EXPECT_EQ(str(log), "POST /token HTTP/1.1\r\nHost: api.example\r\nAuthorization: Bearer ****************\r\n"
                        "X-Api-Key: ****************\r\nauthorization: ****************\r\nAccept: */*\r\n"
                        "Content-Length: 8\r\n\r\n");
}

TEST(web_client, request_text_masks_unmarked_credential_headers_in_the_log)
{
    // No header is marked secret here, so the masking must come from the header names. They are
    // matched ignoring case and as a whole: "Cookies-Seen" merely starts like "Cookie" and stays
    // readable.
    web_request r = request_of("GET", "api.example:80", "/me");
    r.headers.add(shared_string("Authorization"), shared_string("Basic dXNlcjpwdw=="), 0);
    r.headers.add(shared_string("PROXY-AUTHORIZATION"), shared_string("Basic cDpx"), 0);
    r.headers.add(shared_string("Cookie"), shared_string("sid=42"), 0);
    r.headers.add(shared_string("Cookies-Seen"), shared_string("2"), 0);
    shared_string wire, log;
    webclient_request_text(r, wire, log);
    EXPECT_NE(str(wire).find("Authorization: Basic dXNlcjpwdw==\r\n"), std::string::npos);
    EXPECT_NE(str(wire).find("Cookie: sid=42\r\n"), std::string::npos);
    EXPECT_EQ(str(log), "GET /me HTTP/1.1\r\nHost: api.example\r\nAuthorization: Basic ****************\r\n"
                        "PROXY-AUTHORIZATION: ****************\r\nCookie: ****************\r\n"
                        "Cookies-Seen: 2\r\nContent-Length: 0\r\n\r\n");
}

TEST(web_client, request_text_logs_at_most_8192_body_bytes_and_counts_the_upload_file)
{
    web_request r = request_of("POST", "h:80", "/");
    r.body = shared_string('x', 10000);
    shared_string wire, log;
    webclient_request_text(r, wire, log);
    // Both texts have the same head, so the difference in length is exactly the cut part of the
    // body, 10000 - 8192 = 1808 bytes.
    EXPECT_EQ(wire.length() - log.length(), 10000 - 8192);

    const shared_string path(PBX_BINARY_DIR "/web_client_upload.bin");
    // The file must exist before the text is built, because its size becomes the Content-Length.
    ASSERT_TRUE(save_file(shared_string('u', 1234), path));
    web_request u = request_of("POST", "h:80", "/up");
    u.upload_file = path;
    // The two strings still hold the previous request, so the exact comparison also shows that
    // they are replaced, not appended to. The file's bytes are absent: the text ends with the
    // blank line after the headers.
    webclient_request_text(u, wire, log);
    EXPECT_EQ(str(wire), "POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 1234\r\n\r\n");
}

TEST(web_client, parse_response_cases)
{
    // The result is 1 for a complete response, 0 when more data is needed and -1 for a response
    // that is refused. Body and rest are compared only for 1.
    struct case_ {
        const char* method;
        std::string buffer;
        bool closed;
        int result;
        const char* body;
        std::string rest;
    } cases[] = {
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1", false, 1, "hello", "HTTP/1.1"},
        {"GET", "HTTP/1.1 200 OK\r\nl: 5\r\n\r\nhel", false, 0, "", ""},
        {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n", false, 1, "", ""},
        {"GET", "HTTP/1.1 200 OK\r\n\r\nuntil close", false, 0, "", ""},
        {"GET", "HTTP/1.1 200 OK\r\n\r\nuntil close", true, 1, "until close", ""},
        {"GET", "HTTP/1.1 200 OK\r\nContent-", true, 1, "", ""},
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n", false, 0, "", ""},
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked; q\r\n\r\n5;ext\r\nhello\r\nA\r\n0123456789\r\n0\r\n\r\nX",
         false, 1, "hello0123456789", "X"},
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n\r\n", false, 1, "hello", ""},
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffff\r\nab", false, 0, "", ""},
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\nab", false, -1, "", ""},
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000005\r\nhello\r\n0\r\n\r\n", false, -1, "", ""},
    };
    // A HEAD answer is complete without its announced 50 bytes. A body with neither length nor
    // chunks is complete only once the peer has closed. For chunk sizes, 7fffffff is the largest
    // 32-bit signed value and just waits for data, while 80000000 is refused. 100000005 must be
    // refused too: cut to 32 bits it would be 5 and would match "hello".
    for (const case_& c : cases) {
        shared_string buffer(c.buffer.data(), int(c.buffer.size()));
        const shared_string before = buffer;
        shared_string head, body;
        const int result = webclient_parse_response(shared_string(c.method), buffer, c.closed, head, body);
        EXPECT_EQ(result, c.result) << c.buffer;
        if (result == 1) {
            EXPECT_EQ(str(body), c.body) << c.buffer;
            EXPECT_EQ(str(buffer), c.rest) << c.buffer;
            EXPECT_EQ(str(head.field(1, ' ')), "200") << c.buffer;
        } else {
            // An unfinished or refused response must leave the buffer as it was, because the
            // caller appends the next bytes and parses again from the start.
            EXPECT_TRUE(buffer.equals(before)) << c.buffer;
        }
    }
}

TEST(web_client, interim_and_bodiless_responses_are_the_head_alone)
{
    // Neither response has a length and the connection is still open. If they were treated as
    // running until the close, both calls would return 0. Instead each call removes one head, and
    // "next" remains for the following response.
    shared_string buffer("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\nnext");
    shared_string head, body;
    ASSERT_EQ(webclient_parse_response(shared_string("POST"), buffer, false, head, body), 1);
    EXPECT_EQ(str(head.field(1, ' ')), "100");
    ASSERT_EQ(webclient_parse_response(shared_string("POST"), buffer, false, head, body), 1);
    EXPECT_EQ(str(head.field(1, ' ')), "204");
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(str(buffer), "next");
}

TEST(web_client, chunked_response_in_pieces_completes_only_after_the_last_chunk)
{
    // The buffer grows one byte at a time, so each possible split is tried, including those inside
    // a chunk size or between CR and LF. The last chunk line alone is not enough; only the final
    // LF of the blank line completes the body.
    const std::string whole = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
    shared_string buffer;
    for (size_t i = 0; i < whole.size(); ++i) {
        buffer.append(shared_string(whole.data() + i, 1));
        shared_string head, body;
        const int result = webclient_parse_response(shared_string("GET"), buffer, false, head, body);
        if (i + 1 < whole.size()) {
            ASSERT_EQ(result, 0) << i;
        } else {
            ASSERT_EQ(result, 1);
            EXPECT_EQ(str(body), "abcde");
            EXPECT_TRUE(buffer.empty());
        }
    }
}

TEST(web_client, refused_requests_are_logged_and_never_queued)
{
    // Each case checks that the connection table is empty, so connections left by an earlier test
    // would fail it.
    net_test::reset_clients();
    test_support::log_capture log(log_category_webclient, 9);
    struct case_ {
        const char* method;
        const char* address;
        const char* path;
        const char* header_value;
        const char* log;
    } cases[] = {
        {"GET", "", "/", "v", "2 HTTP address is empty"},
        {"GET\r\nX: y", "h:80", "/", "v", "2 HTTP request with line break refused"},
        {"GET", "h:80", "/a\nb", "v", "2 HTTP request with line break refused"},
        {"GET", "h:80", "/", "v\r\nInjected: 1", "2 HTTP request with line break refused"},
        {"GET", "h:80\r\n", "/", "v", "2 HTTP request with line break refused"},
        {"GET", "h:80", "/a", "v", "2 HTTP request with line break refused"}, // "/a" NUL "b"
    };
    for (const case_& c : cases) {
        // A line of its own between the cases: repeats are collapsed.
        log_add_message_global(0, shared_string(c.header_value), shared_string(), log_category_webclient, 1);
        // Drops the separator line and the messages of the previous case, so a match below can
        // only come from this request.
        clear_log();
        shared_string path = shared_string(c.path);
        // The table holds C strings, which end at a NUL, so the row with "/a" is swapped for a
        // four-byte path with its explicit length. A NUL is refused with the same message as CR
        // and LF.
        if (std::string(c.path) == "/a")
            path = shared_string("/a\0b", 4);
        EXPECT_FALSE(webclient_request(0, shared_string("ctx"), shared_string("http"), shared_string(c.address),
                                       path, shared_string(c.method), shared_string(),
                                       header_list(shared_string("X"), shared_string(c.header_value)), nullptr,
                                       1000, 1000, 1, 1, 1));
        // The refusal shows in three places: the false result, the log line and the connection
        // table that stays empty.
        EXPECT_TRUE(log.has(c.log)) << c.method << c.path << c.header_value;
        EXPECT_TRUE(webclient_connections.empty());
    }
    clear_log();
    // The ftp scheme is one that split_url turns down, so no address comes out of it, and the log
    // line names the whole URL instead.
    webclient_get_url(0, shared_string("ctx"), shared_string("ftp://h/x"), nullptr);
    EXPECT_TRUE(log.has("4 HTTP client: Cannot resolve URL ftp://h/x"));
    EXPECT_TRUE(webclient_connections.empty());
}

} // namespace web_client_test_cpp
