// The multipart parser: parts into the request's form, then the form
// dispatcher; a body without its end is dropped.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/memory_pool.h"
#include "sip/name_addr.h"
#include "support/run_peer.h"
#include "web/forms/multipart_form.h"
#include "forms_fixture.h"

namespace multipart_form_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// A part with a Content-Disposition of the given parameters.
std::string part(const std::string& parameters, const std::string& content)
{
    return "--XyZ\r\nContent-Disposition: form-data; " + parameters + "\r\n\r\n" + content + "\r\n";
}
const std::string end = "--XyZ--\r\n";

class multipart_form : public forms_fixture {
protected:
    // The body parsed for a connection of session s0 whose query string
    // brought the fields of query; the connection stays for inspection.
    http_request& parse(const std::string& body, const std::string& query = "")
    {
        http_request& c = connection();
        c.version = shared_string("HTTP/1.1");
        c.set_session(shared_string("s0"));
        split_form(text(query), c.vars);
        body_ = text(body);
        parse_multipart_form(c, shared_string("a"), body_, shared_string("XyZ"));
        return c;
    }
    // The WEBSERVER lines of levels 0 to 6 ("level text").
    std::vector<std::string> lines_up_to(int level)
    {
        std::vector<std::string> out;
        for (const test_support::logged_line& l : env->log->stored())
            if (l.level <= level)
                out.push_back(std::to_string(l.level) + " " + l.text);
        return out;
    }

    shared_string body_;
};

} // namespace

TEST_F(multipart_form, parts_become_fields)
{
    struct case_ {
        const char* what;
        std::string query;
        std::string body;
        std::string form;
    };
    const case_ cases[] = {
        {"two fields", "", part("name=\"a\"", "1") + part("name=\"b\"", "two") + end, "a=1 b=two"},
        {"a list", "", part("name=\"tags[]\"", "a") + part("name=\"tags[]\"", "b") + end, "tags= a b"},
        {"a list of the name []", "", part("name=\"[]\"", "a") + end, "= a"},
        {"a line end inside stays", "", part("name=\"f\"", "line\r\n") + end, "f=line\r\n"},
        {"the body replaces the query", "q=old&r=1", part("name=\"q\"", "new") + end, "q=new r=1"},
        {"a list extends the query's value", "tags=x", part("name=\"tags[]\"", "y") + end, "tags=x y"},
        {"a file without name", "", part("filename=\"x.tar\"", "data") + end, "=data"},
        {"quotes hide the separator", "", part("name=\"a;b\"; filename=\"f\"", "v") + end, "a;b=v"},
        {"header names in any case", "",
         "--XyZ\r\ncontent-DISPOSITION: form-data; name=up\r\nContent-Type: text/plain\r\n\r\nv\r\n" + end, "up=v"},
        {"an incomplete header block", "", "--XyZ\r\nContent-Disposition: form-data; name=\"x\"\r\n" + end, "="},
        {"the preamble is ignored", "", "preamble\r\n" + part("name=\"a\"", "1") + end, "a=1"},
        {"no first delimiter: the query alone", "q=1", "junk\r\n" + end, "q=1"},
        {"only the closing delimiter", "q=1", "\r\n" + end, "q=1"},
        {"an empty content", "", part("name=\"e\"", "") + end, "e="},
    };
    for (const case_& k : cases) {
        web_calls.clear();
        http_request& c = parse(k.body, k.query);
        EXPECT_EQ(vars_text(c.vars), k.form) << k.what;
        EXPECT_NE(served_page(peer.read()), "") << k.what;
    }
}

// The log names the field and its sizes, never the content: a password or
// a key file with an edge blank must not reach the log.
TEST_F(multipart_form, edge_blanks_are_removed_and_logged_without_the_content)
{
    struct case_ {
        const char* name;
        std::string content;
        std::string value;
        std::string secret; // must not appear in the log
    };
    const case_ cases[] = {
        {"f", " \tx y\t ", "x y", "x y"},
        {"pass", "s3cr3t-pw ", "s3cr3t-pw", "s3cr3t"},
        {"key", "\t-----BEGIN PRIVATE KEY-----\r\nMIIEvQ\r\n-----END PRIVATE KEY-----",
         "-----BEGIN PRIVATE KEY-----\r\nMIIEvQ\r\n-----END PRIVATE KEY-----", "MIIEvQ"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.name);
        env->log->clear();
        http_request& c = parse(part(std::string("name=\"") + k.name + "\"", k.content) + part("name=\"g\"", "kept") +
                                end);
        EXPECT_EQ(str(c.vars[shared_string(k.name)]), k.value);
        EXPECT_EQ(str(c.vars[shared_string("g")]), "kept");
        const std::vector<std::string> lines = lines_up_to(6);
        EXPECT_EQ(lines, std::vector<std::string>{"6 Removing whitespace in field name " + std::string(k.name) + " (" +
                                                  std::to_string(k.content.size()) + " bytes, " +
                                                  std::to_string(k.value.size()) + " kept)"});
        for (const std::string& line : lines)
            EXPECT_EQ(line.find(k.secret), std::string::npos) << line;
        delete_connection(c.id);
    }
}

TEST_F(multipart_form, a_body_without_its_end_is_dropped)
{
    const std::string bodies[] = {
        part("name=\"a\"", "1") + "--XyZ\r\n",  // the last delimiter lacks its hyphens
        "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1--XyZ--\r\n", // no line end in front
        part("name=\"a\"", "1"),
        "",
    };
    for (const std::string& body : bodies) {
        env->log->clear();
        http_request& c = parse(body, "q=1");
        EXPECT_EQ(vars_text(c.vars), "q=1") << body;
        EXPECT_EQ(peer.read(), "") << body;
        EXPECT_TRUE(web_calls.empty()) << body;
        EXPECT_EQ(lines_up_to(6), std::vector<std::string>{"3 multipart/form-data: Could not find end XyZ in body"})
            << body;
    }
}

TEST_F(multipart_form, the_form_reaches_the_dispatcher)
{
    parse(part("name=\"savetar.x\"", "3") + part("name=\"tar\"", "archive") + end);
    EXPECT_EQ(web_calls, std::vector<std::string>{"form savetar"});
}

// Every field of the form is a view of the received body: 3 MB of parts
// without edge blanks leave less than 64 KiB of new memory behind.
TEST_F(multipart_form, parts_are_views_of_the_body)
{
    auto live_bytes = [] {
        uint64_t total = 0;
        for (int i = 0; i < pool_class_count; ++i)
            total += uint64_t(pool_classes[i].capacity) *
                     (pool_classes[i].blocks_created.load() - memory_pool::free_blocks(i));
        return total;
    };
    const std::string big(1 << 20, 'x');
    const std::string body = part("name=\"one\"", big) + part("name=\"two\"", big) +
                             part("name=\"three\"", big) + end;
    http_request& c = connection();
    c.version = shared_string("HTTP/1.1");
    c.set_session(shared_string("s0"));
    const shared_string received = text(body);
    const uint64_t before = live_bytes();
    parse_multipart_form(c, shared_string("a"), received, shared_string("XyZ"));
    const uint64_t after = live_bytes();
    EXPECT_LT(after - before, 64u * 1024u);
    ASSERT_EQ(c.vars.size(), 3u);
    for (const auto& [name, value] : c.vars) {
        EXPECT_EQ(value.length(), 1 << 20) << str(name);
        EXPECT_TRUE(value.shares_buffer(received)) << str(name);
        EXPECT_TRUE(name.shares_buffer(received)) << str(name);
    }
}

namespace {

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits up to ms for the file.
bool wait_for(const std::string& path, int ms)
{
    for (int waited = 0; waited < ms; waited += 50) {
        if (std::filesystem::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A recorded request taken apart as the request dispatch hands it on: the
// boundary from its Content-Type, its body into a form.
std::map<shared_string, shared_string> form_of_request(const std::string& raw, bool& complete)
{
    std::map<shared_string, shared_string> form;
    complete = false;
    const size_t head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos)
        return form;
    const shared_string head = text(raw.substr(0, head_end + 2));
    const shared_string type = head.get_parameter(shared_string("content-type"), ':', shared_string(" \t\r\n"));
    const int semicolon = type.find(";");
    const shared_string boundary =
        get_list_parameter(type.substr_from(semicolon + 1), "boundary", ';').trim_set(shared_string(" \t\r\n"));
    complete = read_multipart_form(form, text(raw.substr(head_end + 4)), boundary, 0);
    return form;
}

} // namespace

// The requests of curl and of headless chromium (a page that fetch()es a
// FormData with a Blob file) as a python3 server on loopback recorded
// them: the parsed forms are what was sent.
TEST_F(multipart_form, real_peers_curl_and_chromium_upload_what_they_send)
{
    char dir[] = "/tmp/pbx_multipart_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    peer::process recorder("exec python3 " + std::string(PBX_SOURCE_DIR) + "/tests/web/multipart_peer.py " + d);
    int port = 0;
    for (int waited = 0; waited < 10000 && port == 0; waited += 50) {
        const std::string out = recorder.output();
        if (out.rfind("PORT ", 0) == 0)
            port = std::atoi(out.c_str() + 5);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(port, 0) << recorder.output();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    const std::string archive = "ustar\x01\x02 archive\nbytes";
    std::ofstream(d + "/x.tar", std::ios::binary) << archive;
    peer::run("exec curl -s --max-time 10 -F 'tar=@" + d + "/x.tar' -F 'savetar.x=3' -F 'tags[]=a' -F 'tags[]=b' " +
                  base + "/upload",
              "");
    ASSERT_TRUE(wait_for(d + "/request-1.raw", 10000)) << recorder.output();

    {
        peer::process browser("HOME=" + d + " exec chromium --headless --no-sandbox --disable-gpu"
                              " --user-data-dir=" + d + "/profile --virtual-time-budget=10000 --dump-dom " + base + "/");
        EXPECT_TRUE(wait_for(d + "/request-2.raw", 60000)) << browser.output();
    }

    struct case_ {
        const char* peer;
        std::string request;
        std::string form;
    };
    const case_ cases[] = {
        {"curl", "request-1.raw", "savetar.x=3 tags= a b tar=" + archive},
        {"chromium", "request-2.raw",
         "note=Gr\xc3\xbc\xc3\x9f" "e savetar.x=3 tags= a b tar=archive \tbytes\r\n"},
    };
    for (const case_& k : cases) {
        bool complete = false;
        const std::string raw = file_text(d + "/" + k.request);
        EXPECT_EQ(vars_text(form_of_request(raw, complete)), k.form) << k.peer << "\n" << raw;
        EXPECT_TRUE(complete) << k.peer;
    }
    peer::remove_dir(d);
}

} // namespace multipart_form_test_cpp
