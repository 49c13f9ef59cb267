// Serving pages and files: 404 with the waiting error text, 304 by the
// stored time stamp, templates through the download answer, the lookup's
// domain and account, edit-mode item lists; the form parser; curl and
// chromium against the wired dispatcher.
#include <gtest/gtest.h>

#include <filesystem>

#include "page_fixture.h"
#include "support/run_peer.h"

namespace page_serving_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// Five blank-separated words, the part the 304 check compares. The curl test also expects this
// exact text as Last-Modified of a built-in file, so changing it here alone breaks that test.
const char* const stored_stamp = "Aug, 18 2020 10:48:26 GMT";

class page_serving : public page_fixture {
protected:
    // Sends one file through serve_file and returns what arrived at the other end of the socket
    // pair, headers and body together. in_domain and account are the caller's; left at 0 they
    // leave the lookup to the session or the host.
    std::string serve(http_request& c, const std::string& path, const std::string& ims = "", int32_t in_domain = 0,
                      int32_t account = 0)
    {
        c.serve_file(text(path), text(ims), in_domain, account);
        return peer.read();
    }
    // Matches a whole header line, not a part of one. Keeping two bytes past end retains the line
    // break of the last header, so that one can match too; the status line cannot, having no line
    // break before it. Without a blank line, end is npos, end + 2 wraps to 1, and the result is
    // false.
    static bool has_line(const std::string& answer, const std::string& line)
    {
        const size_t end = answer.find("\r\n\r\n");
        return answer.substr(0, end + 2).find("\r\n" + line + "\r\n") != std::string::npos;
    }
    // Cuts at the first blank line, so a body with blank lines of its own stays whole. An answer
    // without one gives an empty string, the same as an empty body.
    static std::string body_of(const std::string& answer)
    {
        const size_t end = answer.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : answer.substr(end + 4);
    }
};

TEST(page_serving_form, query_strings_and_form_bodies_fill_the_variables)
{
    // Names are lower-cased and values trimmed after decoding. A part without "=" or with an empty
    // name is dropped, while "k=" is kept with an empty value. A name ending in "[]", plain or
    // percent-encoded, collects its values, each behind a blank: "n[]=1&n[]=2" gives " 1 2".
    // Otherwise a repeated name keeps the last value. An incomplete escape such as "%4" stays as
    // text.
    struct case_ {
        const char* text;
        const char* expected; // name=value, blank-separated in key order
    } cases[] = {
        {"?a=1&B=x+y&c=%41%4", "a=1 b=x y c=A%4"},
        {"n[]=1&n[]=2", "n= 1 2"},
        {"flag&a=1", "a=1"},
        {"a=1&a=2", "a=2"},
        {"a= spaced %20", "a=spaced"},
        {"a=b=c", "b=c"},
        {"N%5B%5D=x&%4e%5b%5d=y", "n= x y"},
        {"z=%zz%", "z=%"},
        {"=v&&?&k=", "k="},
        {"[]=1&x[=2", "= 1 x[=2"},
        {"", ""},
    };
    for (const case_& k : cases) {
        std::map<shared_string, shared_string> vars;
        parse_form_parameters(shared_string(k.text), vars);
        std::string got;
        // The map iterates in key order, so the expected strings are sorted by name, whatever the
        // order in the input.
        for (const auto& [name, value] : vars)
            got += (got.empty() ? "" : " ") + str(name) + "=" + str(value);
        EXPECT_EQ(got, k.expected) << k.text;
    }
    // "%zz": each non-hex digit counts as 32, so the byte is (32 * 16 + 32) % 256.
    std::map<shared_string, shared_string> vars;
    // 544 % 256 is 32, a blank. Here it stands between two letters and survives the trimming; in
    // the case "z=%zz%" above it leads the value and is trimmed away, leaving "%".
    parse_form_parameters(shared_string("z=a%zzb"), vars);
    EXPECT_EQ(str(vars[shared_string("z")]), "a b");
}

// Covers the three places a missing file shows up: the answer, the global log and the log of the
// domain. Serving twice on one connection shows that the waiting text is used up by the first
// answer.
TEST_F(page_serving, a_missing_file_answers_404_with_the_waiting_error_text)
{
    http_request& c = connection();
    web_session& s = bind_session(c, "sess-1", session_user, alice);
    s.set("err_web", "<b>Quota</b> reached");
    log_domain_store(domain).max_count = 100;
    // The message is logged at level 8, as the prefix of the global log line below shows, so the
    // domain's level for this category is raised to 8 before the request.
    log_set_domain_level(domain, log_category_webserver, shared_string(8));

    const std::string answer = serve(c, "x.htm", "", domain);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 404 Not Found");
    EXPECT_NE(answer.find("File x.htm not found."), std::string::npos) << answer;
    EXPECT_NE(answer.find("<b>Quota</b> reached"), std::string::npos) << answer;
    // The answer that shows the waiting text also empties it in the session.
    EXPECT_EQ(str(s.get("err_web")), "");
    EXPECT_TRUE(env->log->has("8 Web Server: File x.htm not found (192.0.2.10:40000)")) << env->log->all();
    // The domain's log may hold other messages as well, so one match anywhere is enough. Its text
    // lacks the level prefix of the global log.
    bool in_domain_log = false;
    for (const log_message& m : log_domain_store(domain).messages)
        in_domain_log |= str(m.text) == "Web Server: File x.htm not found (192.0.2.10:40000)";
    EXPECT_TRUE(in_domain_log);

    // The second time the error text is gone; a path with markup stays text.
    const std::string again = serve(c, "<img src=x onerror=alert(1)>.htm");
    EXPECT_EQ(again.find("Quota"), std::string::npos);
    EXPECT_EQ(again.find("<img"), std::string::npos) << again;
    EXPECT_NE(again.find("File &lt;img src=x onerror=alert(1)&gt;.htm not found."), std::string::npos) << again;
}

// The comparison is of words as text, not of dates. Runs of blanks count as one and a sixth word
// is ignored, but "GMT;" is a different fifth word from "GMT". "Tue, 18 Aug 2020 10:48:26 GMT"
// names the same moment and still gets the full file.
TEST_F(page_serving, stored_files_get_304_when_the_first_five_words_match)
{
    http_request& c = connection();
    add_page("img/logo.png", "PNG-bytes", 0, 0, stored_stamp);
    struct case_ {
        const char* if_modified_since;
        bool not_modified;
    } cases[] = {
        {"Aug, 18 2020 10:48:26 GMT", true},
        {"Aug,   18 2020  10:48:26 GMT", true},
        {"Aug, 18 2020 10:48:26 GMT; length=9", false},
        {"Aug, 18 2020 10:48:26 GMT and more", true},
        {"Aug, 18 2020 10:48:27 GMT", false},
        {"Tue, 18 Aug 2020 10:48:26 GMT", false},
        {"", false},
    };
    for (const case_& k : cases) {
        const std::string answer = serve(c, "img/logo.png", k.if_modified_since);
        if (k.not_modified) {
            EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 304 Not Modified") << k.if_modified_since;
            EXPECT_TRUE(has_line(answer, "Keep-Alive: timeout=15"));
            // A 304 ends with its blank line: a body here would be taken for the start of the next
            // answer on a kept connection.
            EXPECT_EQ(answer.substr(answer.find("\r\n\r\n")), "\r\n\r\n");
            EXPECT_EQ(answer.find("Content-Length"), std::string::npos);
        } else {
            EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 Ok") << k.if_modified_since;
            EXPECT_TRUE(has_line(answer, std::string("Last-Modified: ") + stored_stamp)) << answer;
            EXPECT_TRUE(has_line(answer, "Cache-Control: public"));
            EXPECT_TRUE(has_line(answer, "Content-Type: image/png"));
            EXPECT_TRUE(has_line(answer, "Content-Length: 9"));
            EXPECT_EQ(body_of(answer), "PNG-bytes");
        }
    }
}

// The stored stamp and the If-Modified-Since value are both empty here. Two empty texts must not
// count as a match, or the file would be answered with 304 and never delivered.
TEST_F(page_serving, files_without_a_time_stamp_are_never_cached)
{
    http_request& c = connection();
    add_page("css/x.css", "body{}", 0, 0, "");
    const std::string answer = serve(c, "css/x.css", "");
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 Ok");
    // The search is case-sensitive, so "Keep-Alive" does not hit the line "Connection: keep-alive"
    // expected below.
    for (const char* absent : {"Keep-Alive", "Last-Modified", "Cache-Control"})
        EXPECT_EQ(answer.find(absent), std::string::npos) << absent;
    EXPECT_TRUE(has_line(answer, "Connection: keep-alive"));
    EXPECT_TRUE(has_line(answer, "Content-Type: text/css"));
    EXPECT_EQ(body_of(answer), "body{}");
}

// Each request carries the very stamp stored with the page, which would give a plain file a 304. A
// template is answered in full anyway, since its output depends on more than the stored row.
TEST_F(page_serving, templates_are_expanded_and_sent_without_cache_lines)
{
    http_request& c = connection();
    // The dictionary page is the file name without its extension, so page.htm and page.html share
    // the entry "page/hello".
    dictionary["data/hello"] = "Hi";
    dictionary["page/hello"] = "Hi";
    dictionary["feed/hello"] = "Hi";
    struct case_ {
        const char* path;
        const char* type;
    } cases[] = {
        {"data.txt", "text/plain"}, {"feed.xml", "text/xml"}, {"page.htm", "text/html"}, {"page.html", "text/html"},
    };
    for (const case_& k : cases) {
        // Leaves one row per case. The row of the last case, page.html, stays for the refused
        // requests further down.
        tables::webpages.clear();
        add_page(k.path, "<p>{lng hello}</p>", 0, 0, stored_stamp);
        const std::string answer = serve(c, k.path, stored_stamp);
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 Ok") << k.path;
        EXPECT_TRUE(has_line(answer, std::string("Content-Type: ") + k.type)) << answer;
        EXPECT_EQ(answer.find("Last-Modified"), std::string::npos);
        // The length counts the expanded text: 3 for "<p>", 2 for "Hi" and 4 for "</p>" make 9.
        EXPECT_TRUE(has_line(answer, "Content-Length: 9"));
        EXPECT_EQ(body_of(answer), "<p>Hi</p>");
    }
    // Case matters: "PAGE.HTM" is sent as stored.
    add_page("PAGE.HTM", "{lng hello}", 0, 0, "");
    EXPECT_EQ(body_of(serve(c, "PAGE.HTM")), "{lng hello}");

    // A refused request gets its error page and none of the expansion.
    c.status = 403;
    const std::string refused = serve(c, "page.html");
    EXPECT_EQ(refused.substr(0, refused.find("\r\n")), "HTTP/1.1 403 Permission Denied");
    EXPECT_NE(refused.find("Please log in with the appropriate permissions"), std::string::npos);
    // Leftover pieces would otherwise be at hand for the next answer on this connection.
    EXPECT_TRUE(c.output_pieces.empty());
    // page.html still exists, so the 404 comes from the status set beforehand and not from a
    // failed lookup.
    c.status = 410;
    const std::string other = serve(c, "page.html");
    EXPECT_EQ(other.substr(0, other.find("\r\n")), "HTTP/1.1 404 Not Found");
    EXPECT_NE(other.find("File page.html not found"), std::string::npos);
}

// Five rows share one name and differ only in domain and user, so the body tells which row was
// chosen. The session goes before the caller's arguments, and these go before the host. The steps
// depend on this order: once the session is bound, it decides the lookup.
TEST_F(page_serving, the_lookup_sees_the_session_or_the_caller_or_the_host)
{
    http_request& c = connection();
    const int32_t other = add_domain("other.test");
    const int32_t carol = add_account(other, "extensions", "50");
    add_page("who.css", "system");
    add_page("who.css", "pbx.test", domain);
    add_page("who.css", "alice", domain, alice);
    add_page("who.css", "other.test", other);
    add_page("who.css", "carol", other, carol);

    // No account is known here, so the row of the domain is served and alice's own row is passed
    // over.
    EXPECT_EQ(body_of(serve(c, "who.css")), "pbx.test");              // the host's domain
    EXPECT_EQ(body_of(serve(c, "who.css", "", other, carol)), "carol"); // the caller's
    // A host that belongs to no domain falls back to the row without domain and user.
    c.host = "unknown.example";
    EXPECT_EQ(body_of(serve(c, "who.css")), "system");
    bind_session(c, "sess-1", session_user, alice);
    EXPECT_EQ(body_of(serve(c, "who.css", "", other, carol)), "alice"); // the session's
}

// The collection lives on the connection and spans several requests; the session's "itemlist" is
// its JSON form, with quotes in the texts escaped.
TEST_F(page_serving, edit_mode_lists_the_collected_entries_of_the_page)
{
    http_request& c = connection();
    web_session& s = bind_session(c, "sess-1", session_system_admin, 0);
    s.set("editmode", "true");
    s.set("lang", "de");
    dictionary["main/title"] = "Titel \"1\"";
    dictionary["part/note"] = "Notiz";
    add_page("main.htm", "<!DOCTYPE html>[[title]]");
    add_page("part.htm", "[[note]][[gone]]");
    // Fills the collection with two entries first, so that serving main.htm can show that it
    // starts afresh: the list afterwards holds "title" alone. main.htm opens with a doctype,
    // part.htm does not and adds to what is there.
    serve(c, "part.htm");
    EXPECT_EQ(c.page_collect.size(), 2u);
    serve(c, "main.htm");
    EXPECT_EQ(str(s.get("itemlist")), "[{\"item\":\"title\",\"file\":\"main.htm\",\"content\":\"Titel \\\"1\\\"\"}]");
    // Fragments loaded into the page add to its collection.
    serve(c, "part.htm");
    // "gone" has no dictionary text and is still listed, with empty content, so that an editor can
    // see the missing entry.
    EXPECT_EQ(str(s.get("itemlist")), "[{\"item\":\"title\",\"file\":\"main.htm\",\"content\":\"Titel \\\"1\\\"\"},"
                                      "{\"item\":\"note\",\"file\":\"part.htm\",\"content\":\"Notiz\"},"
                                      "{\"item\":\"gone\",\"file\":\"part.htm\",\"content\":\"\"}]");
}

TEST_F(page_serving, a_stored_page_is_served_and_loaded_and_forms_are_parsed)
{
    http_request& c = connection();
    add_page("lang/page.htm", "stored", 0, 0, stored_stamp);
    shared_string modified;
    // get_file returns the content and hands back the row's time stamp through its second
    // argument.
    EXPECT_EQ(str(web_pages::get_file(shared_string("lang/page.htm"), modified)), "stored");
    EXPECT_EQ(str(modified), stored_stamp);
    EXPECT_EQ(body_of(serve(c, "lang/page.htm")), "stored");
    std::map<shared_string, shared_string> vars;
    parse_form_parameters(shared_string("?A=%41+b"), vars);
    EXPECT_EQ(str(vars[shared_string("a")]), "A b");
    // Start-up reads its description files (ring tones, dial plans) and
    // loads the packed built-in files through the same store.
    EXPECT_EQ(str(web_pages::system_file(shared_string("lang/page.htm"))), "stored");
}

// ---- real peers through the dispatcher ----

class page_serving_peers : public page_serving {
protected:
    struct fetched {
        bool ok = false;
        std::string out;
    };
    // Runs curl with the arguments against the server until it ends.
    fetched curl(test_server& server, const std::string& path, const std::string& options = "")
    {
        // The "exec" makes curl take the shell's place, so the exit state is curl's own. "-D -"
        // writes the headers to standard output ahead of the body, which lets body_of work on the
        // result. The options enter the shell line as they are and must bring their own quotes.
        peer::process p("exec curl -s -S -D - " + options + " http://127.0.0.1:" + std::to_string(server.port) + path);
        fetched f;
        // The server runs in this process, so it has to be driven while curl waits; wait(0) only
        // polls. The exit state is asked for only after curl has ended.
        f.ok = server.run_until([&] { return p.wait(0); }) && p.exited_cleanly();
        f.out = p.output();
        return f;
    }
};

// One server answers from three sources in turn: the built-in files, a directory on disk and a
// stored template.
TEST_F(page_serving_peers, curl_fetches_built_in_directory_and_deflated_pages)
{
    builtin_pages[shared_string("robots.txt")] = "User-agent: *\nDisallow: /\n";
    builtin_pages[shared_string("img/logo.png")] = "\x89PNG-built-in";
    settings[setting_http_content] = "all";
    // The request path "/css/site.css" does not name the directory "pbxaui" the file lies in.
    write_text_file("pbxaui/css/site.css", "p{color:red}");
    std::string page = "<!doctype html><html><body>";
    for (int i = 0; i < 200; ++i)
        page += "<p>{lng line} [[#version]]</p>\n";
    add_page("welcome.htm", page + "</body></html>");
    dictionary["welcome/line"] = "A line of the welcome page";
    test_server server;

    const fetched robots = curl(server, "/robots.txt");
    ASSERT_TRUE(robots.ok) << robots.out;
    EXPECT_NE(robots.out.find("Content-Type: text/plain"), std::string::npos) << robots.out;
    EXPECT_EQ(body_of(robots.out), "User-agent: *\nDisallow: /\n");

    const fetched logo = curl(server, "/img/logo.png");
    EXPECT_NE(logo.out.find(std::string("Last-Modified: ") + stored_stamp), std::string::npos) << logo.out;
    EXPECT_EQ(body_of(logo.out), "\x89PNG-built-in");
    const fetched cached = curl(server, "/img/logo.png", "-H 'If-Modified-Since: Aug, 18 2020 10:48:26 GMT'");
    EXPECT_EQ(cached.out.substr(0, cached.out.find("\r\n")), "HTTP/1.1 304 Not Modified") << cached.out;
    EXPECT_EQ(body_of(cached.out), "");

    const fetched css = curl(server, "/css/site.css");
    EXPECT_NE(css.out.find("Content-Type: text/css"), std::string::npos) << css.out;
    EXPECT_EQ(body_of(css.out), "p{color:red}");
    const fetched missing = curl(server, "/css/none.css");
    EXPECT_EQ(missing.out.substr(0, missing.out.find("\r\n")), "HTTP/1.1 404 Not Found") << missing.out;

    // With "--compressed" curl asks for a compressed answer and unpacks the body itself, but
    // prints the headers as received. So Content-Encoding can be checked while the body compares
    // as plain text.
    const fetched deflated = curl(server, "/welcome.htm", "--compressed");
    ASSERT_TRUE(deflated.ok) << deflated.out;
    EXPECT_NE(deflated.out.find("Content-Encoding: deflate"), std::string::npos) << deflated.out;
    std::string expected = "<!doctype html><html><body>";
    // "1a2b3c" is the version the fixture sets before each test, put in for "[[#version]]".
    for (int i = 0; i < 200; ++i)
        expected += "<p>A line of the welcome page 1a2b3c</p>\n";
    EXPECT_EQ(body_of(deflated.out), expected + "</body></html>");
}

// A page made of templates, an included fragment, a script and a style
// sheet of the store: the browser loads every part and logs nothing.
TEST_F(page_serving_peers, chromium_loads_an_expanded_page_without_console_errors)
{
    dictionary["welcome/title"] = "Telephone system";
    dictionary["welcome/greeting"] = "Welcome, {name}";
    dictionary["header/menu"] = "Menu";
    // The empty "data:," icon keeps the browser from asking for /favicon.ico, whose 404 would show
    // up as a console error.
    add_page("welcome.htm",
             "<!doctype html><html><head><meta charset=\"utf-8\"><title>{lng title}</title>"
             "<link rel=\"icon\" href=\"data:,\">"
             "<link rel=\"stylesheet\" href=\"css/site.css?v=[[#version]]\">"
             "<script src=\"js/app.js\"></script></head><body>[[#file header.htm]]"
             "<p id=\"greeting\">{lng greeting}</p><p id=\"domain\">[[#domain name]]</p>"
             "<script>const texts = {greeting: \"{lng *greeting}\"}; show(texts);</script></body></html>");
    // Entries of an included fragment are looked up under the fragment's own name, here
    // "header/menu" and not "welcome/menu".
    add_page("header.htm", "<nav>{lng menu}</nav>");
    builtin_pages[shared_string("js/app.js")] =
        "function show(t) { const p = document.createElement('p'); p.id = 'script';"
        " p.textContent = 'script: ' + t.greeting; document.body.appendChild(p); }";
    builtin_pages[shared_string("css/site.css")] = "nav { font-weight: bold; }";
    // The browser names the host by its address: the default domain.
    const int32_t alias = tables::domain_alias.create(false);
    tables::domain_alias.set(alias, "domain", shared_string(domain), false, false);
    tables::domain_alias.set(alias, "name", "localhost", true, false);
    // The default session of a request without cookie has no name: the
    // greeting's placeholder is empty.
    test_server server;
    // mkdtemp writes the final name into this array, so it cannot be a string constant. It serves
    // as home and profile, which keeps the run apart from the user's own browser data.
    char dir[] = "/tmp/pbx_chromium_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    peer::process browser(std::string("HOME=") + dir +
                          " exec chromium --headless --no-sandbox --disable-gpu --enable-logging=stderr --v=0"
                          " --user-data-dir=" + dir + "/profile --dump-dom http://127.0.0.1:" +
                          std::to_string(server.port) + "/welcome.htm");
    // An expectation and not an assertion, so the checks below still run and the directory is
    // removed after a timeout too.
    EXPECT_TRUE(server.run_until([&] { return browser.wait(0); }, 60000)) << browser.output();
    const std::string out = browser.output();
    EXPECT_NE(out.find("<title>Telephone system</title>"), std::string::npos) << out;
    EXPECT_NE(out.find("<nav>Menu</nav>"), std::string::npos) << out;
    EXPECT_NE(out.find("<p id=\"domain\">pbx.test</p>"), std::string::npos) << out;
    // "--dump-dom" prints the document after its scripts have run. This paragraph is made by
    // js/app.js, so finding it shows that the script was loaded and that the text arrived intact
    // in the inline script.
    EXPECT_NE(out.find("<p id=\"script\">script: Welcome, </p>"), std::string::npos) << out;
    // Chromium marks console messages in its log with this word. A style sheet that failed to load
    // leaves no trace in the document and would show only here.
    EXPECT_EQ(out.find("CONSOLE"), std::string::npos) << out;
    peer::remove_dir(dir);
}

} // namespace

} // namespace page_serving_test_cpp
