#include "app/swupdate.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/logging.h"
#include "core/encoding.h"
#include "core/text_of.h"
#include "crypto/hash.h"
#include "db/data_root.h"
#include "net/client_loop.h"
#include "net/neighbours.h"
#include "net/test_certificates.h"
#include "net/web_client.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace swupdate_test_cpp {

using namespace pbx;

namespace {

using db_test::read_file;
using db_test::write_file;

std::string program_path_for_test;
shared_string test_program_file() { return shared_string(program_path_for_test.c_str()); }

shared_string s(const std::string& text) { return shared_string(text.data(), int(text.size())); }

std::string md5_of(const std::string& content) { return text_of(md5_hex(s(content))); }

void list_answer(int status, const std::string& body)
{
    swupdate_list_answer(shared_string(), shared_string(), shared_string(), status, s(body), header_list());
}

void file_answer(const std::string& link, int status, const std::string& body)
{
    swupdate_file_answer(s(link), shared_string(), shared_string(), status, s(body), header_list());
}

std::string list_of(const std::string& entries) { return "<?xml version=\"1.0\"?>\n<update-list>\n" + entries + "</update-list>\n"; }

// The port the ops peer printed ("port N"), 0 when it printed none in time.
int ops_peer_port(const peer::process& p)
{
    for (int i = 0; i < 500; ++i) {
        const std::string out = p.output();
        const size_t end = out.find('\n');
        if (out.rfind("port ", 0) == 0 && end != std::string::npos)
            return std::stoi(out.substr(5, end - 5));
        usleep(10000);
    }
    return 0;
}

bool exists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

// A data root as the working directory, a fresh run, the web client's
// stand-ins, and the lines of the update's two log categories.
class swupdate_test : public db_test::data_root {
protected:
    void SetUp() override
    {
        data_root::SetUp();
        net_test::reset_clients();
        swupdate_reset();
        swupdate_status.initiated = 1;
        log_.emplace(log_category_webclient, 9);
        log_->also(log_category_general, 9);
        saved_program_ = swupdate_program_file;
        program_path_for_test = dir_ + "/bin/telmond";
        swupdate_program_file = test_program_file;
    }
    void TearDown() override
    {
        swupdate_program_file = saved_program_;
        swupdate_reset();
        net_test::reset_clients();
        log_.reset();
        data_root::TearDown();
    }
    std::string json() const { return text_of(swupdate_status_json()); }

    std::optional<test_support::log_capture> log_;
    shared_string (*saved_program_)() = nullptr;
};

} // namespace

TEST_F(swupdate_test, entries_are_chosen_and_deletions_run_first_last_listed_first)
{
    write_file("X", "x");
    write_file("Y", "y");
    std::filesystem::create_directory("audio_fr");
    const std::string h = md5_of("a");
    list_answer(200, list_of("<file link=\"https://u.test/A\" name=\"A\" hash=\"" + h + "\"/>\n"
                             "<delete name=\"X\"/>\n"
                             "<file os=\"Win32\" link=\"https://u.test/W\" name=\"W\" hash=\"" + h + "\"/>\n"
                             "<delete os=\"Win32\" name=\"A\"/>\n"
                             "<file link=\"https://u.test/B\" name=\"B\" hash=\"" + h + "\" os=\"Linux\"/>\n"
                             "<file link=\"https://u.test/C\" name=\"C\" hash=\"" + h + "\" condition=\"audio_de\"/>\n"
                             "<file link=\"https://u.test/F\" name=\"audio_fr/F\" hash=\"" + h + "\" condition=\"audio_fr\"/>\n"
                             "<other name=\"O\"/>\n"
                             "<delete name=\"Y\"/>\n"));
    // Y, then X are gone; A is under way, then B and F.
    std::vector<std::string> lines;
    for (const std::string& l : log_->lines())
        if (l.find("Removing") != std::string::npos || l.find("Sending") != std::string::npos)
            lines.push_back(l);
    EXPECT_EQ(lines, (std::vector<std::string>{"3 Software update: Removing file Y", "3 Software update: Removing file X",
                                               "3 Software update: Sending request for file https://u.test/A"}));
    EXPECT_FALSE(exists("X"));
    EXPECT_FALSE(exists("Y"));
    ASSERT_EQ(swupdate_list.size(), 3u);
    EXPECT_EQ(text_of(swupdate_list[0].name), "A");
    EXPECT_EQ(text_of(swupdate_list[1].name), "B");
    EXPECT_EQ(text_of(swupdate_list[2].name), "audio_fr/F");
    EXPECT_EQ(json(), "{\"total\":5,\"done\":0,\"initiated\":1,\"finished\":0,\"success\":0}");

    // A failed download counts as done and fails the run; the others go on.
    file_answer("https://u.test/A", 404, "");
    EXPECT_TRUE(log_->has("1 software update error: Received error code 404 for file https://u.test/A"));
    file_answer("https://u.test/B", 200, "a");
    file_answer("https://u.test/F", 200, "a");
    EXPECT_EQ(read_file("B"), "a");
    EXPECT_EQ(read_file("audio_fr/F"), "a");
    EXPECT_EQ(json(), "{\"total\":5,\"done\":3,\"initiated\":1,\"finished\":1,\"success\":0}");
    EXPECT_TRUE(log_->has("1 Software update finished. If there were no errors, changes will be completed after the "
                          "PBX restart"));
    EXPECT_TRUE(swupdate_finished());
    EXPECT_FALSE(swupdate_succeeded());
}

TEST_F(swupdate_test, lists_without_work_finish_with_success)
{
    struct case_ {
        std::string body;
        bool os_line;
    } cases[] = {
        {"<?xml version=\"1.0\"?><other-list><file link=\"https://u.test/A\" name=\"A\" hash=\"00\"/></other-list>",
         false},
        {list_of("<file os=\"Win32\" link=\"https://u.test/A\" name=\"A\" hash=\"00\"/><delete os=\"\" name=\"A\"/>"),
         true},
        {list_of(""), true},
    };
    for (const case_& c : cases) {
        log_->clear();
        swupdate_reset();
        list_answer(200, c.body);
        EXPECT_TRUE(swupdate_list.empty()) << c.body;
        EXPECT_EQ(json(), "{\"total\":0,\"done\":0,\"initiated\":0,\"finished\":1,\"success\":1}") << c.body;
        EXPECT_EQ(log_->has("1 Software update error: your OS Linux is not part of swupdate process"), c.os_line)
            << c.body;
    }
}

TEST_F(swupdate_test, cut_or_garbage_lists_queue_nothing)
{
    const std::string whole = list_of("<delete name=\"k\"/><file link=\"https://u.test/A\" name=\"A\" hash=\"0a\"/>");
    std::vector<std::string> bodies = {std::string("\0\xff<<>>&&", 8), "<update-list", "<<update-list>",
                                       "<update-list><file name=\"A\" link=\"x\" hash"};
    for (size_t n = 0; n < whole.size(); n += 7)
        bodies.push_back(whole.substr(0, n));
    for (const std::string& body : bodies) {
        write_file("k", "k");
        swupdate_reset();
        list_answer(200, body);
        EXPECT_TRUE(swupdate_list.empty()) << body;
        EXPECT_TRUE(swupdate_finished()) << body;
    }
}

TEST_F(swupdate_test, a_new_list_drops_the_pending_links_and_a_failed_list_ends_the_run)
{
    const std::string h = md5_of("a");
    list_answer(200, list_of("<file link=\"https://u.test/A\" name=\"A\" hash=\"" + h + "\"/>"
                             "<file link=\"https://u.test/B\" name=\"B\" hash=\"" + h + "\"/>"));
    ASSERT_EQ(swupdate_list.size(), 2u);
    list_answer(200, list_of("<file link=\"https://u.test/C\" name=\"C\" hash=\"" + h + "\"/>"));
    EXPECT_TRUE(log_->has("1 There are still 2 download links pending, removing them."));
    ASSERT_EQ(swupdate_list.size(), 1u);
    EXPECT_EQ(json(), "{\"total\":1,\"done\":0,\"initiated\":1,\"finished\":0,\"success\":0}");
    // An answer for a link of the dropped list only drives the list on.
    file_answer("https://u.test/A", 200, "a");
    EXPECT_FALSE(exists("A"));
    EXPECT_EQ(swupdate_list.size(), 1u);

    list_answer(503, "busy");
    EXPECT_TRUE(log_->has("1 Software update error: received code 503."));
    EXPECT_TRUE(swupdate_finished());
    EXPECT_FALSE(swupdate_succeeded());
}

TEST_F(swupdate_test, only_https_lists_are_fetched)
{
    swupdate_start(shared_string("http://127.0.0.1:8080/list.xml"));
    EXPECT_TRUE(log_->has("1 Software update error: the update list must be fetched over https, refusing "
                          "http://127.0.0.1:8080/list.xml"));
    EXPECT_EQ(json(), "{\"total\":0,\"done\":0,\"initiated\":1,\"finished\":1,\"success\":0}");
    EXPECT_TRUE(net_test::dns_asked.empty());
    EXPECT_TRUE(webclient_connections.empty());
}

TEST_F(swupdate_test, digests_are_compared_without_regard_to_case)
{
    const std::string body = "new content";
    const std::string md5 = md5_of(body);
    std::string upper = md5;
    for (char& c : upper)
        c = char(toupper(c));
    const std::string sha = text_of(hex_encode(sha256(s(body)), false));
    struct case_ {
        std::string attributes;
        bool written;
        std::string line; // a line expected in the log
    } cases[] = {
        {"hash=\"" + upper + "\"", true, "7 Writing file T with hash " + md5},
        {"hash=\"" + md5 + "\"", true, "7 Writing file T with hash " + md5},
        {"hash=\"00\" sha256=\"" + sha + "\"", true, "7 Writing file T with hash " + sha},
        {"hash=\"00\"", false,
         "1 software update error: MD5 fingerprint did not match for file https://u.test/T. Calculated " + md5 +
             ", Received 00"},
        {"hash=\"" + md5 + "\" sha256=\"" + md5 + "\"", false,
         "1 software update error: SHA-256 fingerprint did not match for file https://u.test/T. Calculated " + sha +
             ", Received " + md5},
    };
    for (const case_& c : cases) {
        log_->clear();
        swupdate_reset();
        std::filesystem::remove("T");
        list_answer(200, list_of("<file link=\"https://u.test/T\" name=\"T\" " + c.attributes + "/>"));
        file_answer("https://u.test/T", 200, body);
        EXPECT_EQ(exists("T"), c.written) << c.attributes;
        EXPECT_EQ(swupdate_succeeded(), c.written) << c.attributes;
        EXPECT_TRUE(log_->has(c.line, c.line.find("Writing") != std::string::npos ? log_category_general
                                                                                   : log_category_webclient))
            << log_->all();
    }
}

TEST_F(swupdate_test, the_old_file_moves_aside_and_the_new_one_keeps_its_mode)
{
    write_file("prog", "old");
    chmod("prog", 0750);
    write_file("taken", "in the way");
    const std::string h = md5_of("new");
    list_answer(200, list_of("<file link=\"https://u.test/1\" name=\"prog\" rename=\"prog.old\" hash=\"" + h + "\"/>"
                             "<file link=\"https://u.test/2\" name=\"taken2\" rename=\"taken\" hash=\"" + h + "\"/>"));
    file_answer("https://u.test/1", 200, "new");
    EXPECT_TRUE(log_->has("7 Renaming prog to prog.old"));
    EXPECT_EQ(read_file("prog.old"), "old");
    EXPECT_EQ(read_file("prog"), "new");
    struct stat st {};
    ASSERT_EQ(stat("prog", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_FALSE(exists("prog.tmp"));

    // The move never replaces; the write happens all the same.
    write_file("taken2", "current");
    file_answer("https://u.test/2", 200, "new");
    EXPECT_TRUE(log_->has("1 Cannot rename file taken2 to taken", log_category_general));
    EXPECT_EQ(read_file("taken"), "in the way");
    EXPECT_EQ(read_file("taken2"), "new");
    EXPECT_TRUE(swupdate_succeeded());
}

TEST_F(swupdate_test, names_outside_the_root_and_downloads_without_digest_refuse_the_list)
{
    std::filesystem::create_directories("outside_target");
    const std::string outside = std::filesystem::temp_directory_path().string() + "/pbx_swupdate_outside_" +
                                std::to_string(getpid());
    std::filesystem::create_directories(outside);
    std::filesystem::create_directory_symlink(outside, "escape");
    write_file("keep", "keep");
    const std::string h = md5_of("x");
    const std::string link = " link=\"https://u.test/x\" hash=\"" + h + "\"";
    struct case_ {
        std::string entry;
    } cases[] = {
        {"<file name=\"../../etc/x\"" + link + "/>"},
        {"<file name=\"/etc/x\"" + link + "/>"},
        {"<file name=\"a/../../x\"" + link + "/>"},
        {"<file name=\"escape/x\"" + link + "/>"},
        {"<file name=\"escape/new/x\"" + link + "/>"},
        {"<file name=\"ok\" rename=\"../ok.old\"" + link + "/>"},
        {"<file name=\"\"" + link + "/>"},
        {"<delete name=\"../keep\"/>"},
        {"<delete name=\"escape\"/><delete name=\"escape/..\"/>"},
        {"<file name=\"ok\" link=\"https://u.test/x\"/>"},
        {"<file name=\"ok\" link=\"https://u.test/x\" hash=\"\"/>"},
    };
    for (const case_& c : cases) {
        log_->clear();
        swupdate_reset();
        // Good entries around the bad one: nothing of the list is done.
        list_answer(200, list_of("<delete name=\"keep\"/><file name=\"good\"" + link + "/>" + c.entry));
        EXPECT_TRUE(swupdate_list.empty()) << c.entry;
        EXPECT_EQ(json(), "{\"total\":0,\"done\":0,\"initiated\":0,\"finished\":1,\"success\":0}") << c.entry;
        EXPECT_EQ(read_file("keep"), "keep") << c.entry;
        EXPECT_FALSE(log_->lines().empty()) << c.entry;
        EXPECT_NE(log_->lines().back().find("the update list is refused"), std::string::npos) << log_->all();
    }
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    std::filesystem::remove_all(outside);
}

TEST_F(swupdate_test, the_program_entry_replaces_the_running_program)
{
    // A running copy of a program stands for the running telmond.
    std::filesystem::create_directories("bin");
    std::filesystem::copy_file("/bin/sleep", program_path_for_test);
    chmod(program_path_for_test.c_str(), 0755);
    peer::process running(program_path_for_test + " 30");
    for (int i = 0; i < 100 && access(program_path_for_test.c_str(), X_OK) != 0; ++i)
        usleep(10000);
    usleep(100000);
    const std::string body = "#!/bin/sh\necho updated\n";
    list_answer(200, list_of("<file link=\"https://u.test/p\" name=\"telmond\" hash=\"" + md5_of(body) + "\"/>"));
    file_answer("https://u.test/p", 200, body);
    EXPECT_EQ(read_file(program_path_for_test), body);
    struct stat st {};
    ASSERT_EQ(stat(program_path_for_test.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(swupdate_succeeded()) << log_->all();
    // Other names are not mapped.
    EXPECT_EQ(text_of(swupdate_local_path(shared_string("bin/telmond"))), dir_ + "/bin/telmond");
}

TEST_F(swupdate_test, python_https_server_delivers_a_list_and_its_files)
{
    const std::string certs = net_test::ip_tls_material();
    ASSERT_FALSE(certs.empty());
    net_test::trusted_test_ca trust(certs, "Address-Test-CA");
    net_neighbours.swupdate_file_answer = swupdate_file_answer;

    // The served folder, its digests from coreutils, and one file changed
    // after its digest was taken.
    const std::string served = dir_ + "/served";
    write_file(served + "/a.txt", "alpha\n");
    write_file(served + "/sub/b.bin", std::string("\x01\x02\x00\x03", 4));
    write_file(served + "/c.txt", "gamma\n");
    auto digest = [&](const char* tool, const char* file) {
        const peer::result r = peer::run(std::string(tool) + " " + served + "/" + file, "");
        return r.ok ? r.out.substr(0, r.out.find(' ')) : std::string();
    };
    const std::string md5_a = digest("md5sum", "a.txt"), sha_b = digest("sha256sum", "sub/b.bin");
    const std::string md5_c = digest("md5sum", "c.txt");
    ASSERT_FALSE(md5_a.empty());
    write_file(served + "/c.txt", "tampered\n");
    std::filesystem::create_directories("data");

    peer::process server("exec python3 " PBX_SOURCE_DIR "/tests/app/ops_peer.py " + served + " 0 " + certs +
                         "/ip.pem " + certs + "/ip.key");
    const int port = ops_peer_port(server);
    ASSERT_GT(port, 0) << server.output();
    const std::string base = "https://127.0.0.1:" + std::to_string(port) + "/";

    auto run = [&](const std::string& list) {
        write_file(served + "/list.xml", list);
        swupdate_reset();
        swupdate_status.initiated = 1;
        swupdate_start(s(base + "list.xml"));
        return net_test::run_until([] { return swupdate_finished(); }, 20000);
    };
    ASSERT_TRUE(run(list_of("<file link=\"" + base + "a.txt\" name=\"data/a.txt\" hash=\"" + md5_a + "\"/>"
                            "<file link=\"" + base + "sub/b.bin\" name=\"data/b.bin\" sha256=\"" + sha_b + "\"/>")))
        << log_->all();
    EXPECT_TRUE(swupdate_succeeded()) << log_->all();
    EXPECT_EQ(read_file("data/a.txt"), "alpha\n");
    EXPECT_EQ(read_file("data/b.bin"), std::string("\x01\x02\x00\x03", 4));
    EXPECT_EQ(json(), "{\"total\":2,\"done\":2,\"initiated\":1,\"finished\":1,\"success\":1}");

    ASSERT_TRUE(run(list_of("<file link=\"" + base + "c.txt\" name=\"data/c.txt\" hash=\"" + md5_c + "\"/>")));
    EXPECT_FALSE(swupdate_succeeded());
    EXPECT_FALSE(exists("data/c.txt"));

    ASSERT_TRUE(run(list_of("<file link=\"" + base + "a.txt\" name=\"../../etc/x\" hash=\"" + md5_a + "\"/>")));
    EXPECT_FALSE(swupdate_succeeded());
    EXPECT_TRUE(log_->has("1 Software update error: file name ../../etc/x is outside the root directory, the update "
                          "list is refused"));
}

} // namespace swupdate_test_cpp
