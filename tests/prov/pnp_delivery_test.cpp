// Provisioning files over HTTP through the web server's own request road:
// which rule admits a file and where the MAC comes from, the credentials a
// phone may prove in its URL, the produced answer for each encoding, the
// copies on disk and the masked history. The text helpers that the TFTP
// server and the web server share are checked as a table of cases.
#include "prov/delivery/pnp_delivery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/encoding.h"
#include "presence/reg_policy.h"
#include "prov/delivery/phone_records.h"
#include "prov/rules/pnp_rules.h"
#include "prov/wire.h"
#include "prov_seams.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "web/dispatch_fixture.h"

namespace pnp_delivery_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// A file that can't be opened gives "", so a missing copy shows up as a failed comparison and not
// as an error of its own. Binary mode keeps the "\r\n" that the history checks look for.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Cuts at the first blank line, so the answer must hold a single header block; an answer without a
// blank line gives "".
std::string body_of(const std::string& answer)
{
    const size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// The search text starts with the line break before the name, so "Type" can't match inside
// "Content-Type". The name is matched with its exact case.
std::string header_of(const std::string& answer, const std::string& name)
{
    const size_t at = answer.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return std::string();
    // The 4 is the leading "\r\n" plus ": ". For "Content-Type" (12 characters) the value starts
    // 16 characters after the match.
    const size_t from = at + name.size() + 4;
    return answer.substr(from, answer.find("\r\n", from) - from);
}

// Upper case without separators is the form the MAC helpers answer with and the "adr" column is
// searched by, so tests can compare it directly.
constexpr const char* phone_mac = "001565ABCDEF";

// Runs each test against provisioning rules and a history that live outside the fixture, which is
// why both are cleared before and after every test. Tests either send a whole request with fetch()
// or call the rule matching through extract(), and they share the accounts alice (40) and bob (41)
// of one domain.
class pnp_delivery : public dispatch_fixture {
protected:
    void SetUp() override
    {
        // The base class comes first, because the settings and the page below need its accounts
        // and tables.
        dispatch_fixture::SetUp();
        pnp_rules_clear();
        pnp_history_clear();
        wire_prov();
        // The length of this password matters: the masked copies are expected to hold nine stars
        // for its nine characters.
        set_account_setting(alice, "password", "alice-sip");
        set_account_setting(bob, "password", "bob-sip");
        // Stored under the name that a rule's "name" attribute gives. The path a phone asks for is
        // matched by the rule's pattern and may be quite different.
        store_page("phone.xml", "user={account} pass={password}\n");
    }
    void TearDown() override
    {
        // Undone before the base class tears down what the rules and history records may refer to.
        pnp_history_clear();
        pnp_rules_clear();
        dispatch_fixture::TearDown();
    }

    void rules(const std::string& files, int32_t in_domain = 0)
    {
        std::set<int32_t> rows;
        load_pnp_xml(in_domain, text("<plug-and-play>" + files + "</plug-and-play>"), true, rows);
    }

    // A "macs" row for the phone serving the accounts.
    int32_t phone(const std::string& users)
    {
        const int32_t row = tables::macs.create(false);
        tables::macs.set(row, "adr", phone_mac, false, false);
        tables::macs.set(row, "domain", shared_string(domain), false, false);
        // The column holds account ids as text, several of them separated by a space. Their order
        // counts: an anonymous fetch uses the first.
        tables::macs.set(row, "user", text(users), true, false);
        return row;
    }

    // Each header line in "more" must end in "\r\n", because the blank line that closes the
    // request follows it directly.
    std::string fetch(const std::string& target, const std::string& user_agent = "Phone/1",
                      const std::string& more = "")
    {
        return exchange(connection(), "GET " + target + " HTTP/1.1\r\nHost: pbx.test\r\nUser-Agent: " +
                                          user_agent + "\r\n" + more + "\r\n");
    }

    // pnp_extract_mac directly; "" when no rule admits the file, else
    // "template mac captured auth digest".
    std::string extract(const std::string& file, const std::string& transport, const std::string& ua,
                        std::map<shared_string, shared_string>& vars, int32_t in_domain = 0)
    {
        // vars goes both ways: it brings in the request's variables, and the call may add
        // "curr_user" to it or take it out.
        shared_string template_name, mac, captured;
        bool auth = false, digest = false;
        if (!pnp_extract_mac(in_domain, text(file), text(transport), text(ua), template_name, auth, mac, captured,
                             digest, vars))
            return "";
        // An empty field still keeps its space. A rule without MAC and captured text therefore
        // reads "e.cfg   auth basic", with three spaces.
        return str(template_name) + " " + str(mac) + " " + str(captured) + " " + (auth ? "auth" : "anon") + " " +
               (digest ? "digest" : "basic");
    }

    // As a member it is constructed before SetUp calls wire_prov and destroyed only after TearDown
    // has finished.
    prov_test::saved_prov_seams saved_;
};

// Needs no fixture, since these helpers work on their arguments alone.
TEST(pnp_delivery_helpers, text_helpers_answer_as_the_table_says)
{
    struct mac_case {
        const char* text;
        char separator;
        const char* expected;
    };
    // Separator 0 wants twelve hex digits in one run, so the form with colons gives "" there. A
    // run of another length is passed over and the search goes on: in the sixth case the 15 digits
    // are skipped and the next word is taken. The letter case of the input doesn't matter.
    const mac_case macs[] = {
        {"Phone/1.0 001565abcdef", 0, "001565ABCDEF"},
        {"Phone 00:15:65:ab:cd:ef", ':', "001565ABCDEF"},
        {"Phone 00-15-65-AB-CD-EF", '-', "001565ABCDEF"},
        {"Phone 00:15:65:ab:cd:ef", 0, ""},
        {"x0015650abcdef", 0, ""},        // 13 digits: too long
        {"0015650abcdef12 001565abcdef", 0, "001565ABCDEF"},
        {"001565abcde", 0, ""},
        {"", 0, ""},
    };
    for (const mac_case& c : macs)
        EXPECT_EQ(str(extract_mac_address(c.text, c.separator)), c.expected) << c.text;

    // Unlike the search above, this reads from the start of the text: separators are dropped, and
    // reading ends at the twelfth digit, so ".cfg" or "XX" after it does no harm. A foreign
    // character before that, such as the "x" in "0015x65ABCDEF", or too few digits give "".
    const std::pair<const char*, const char*> from_text[] = {
        {"00-15-65-ab-cd-ef.cfg", "001565ABCDEF"}, {"001565ABCDEF", "001565ABCDEF"},
        {"::001565abcdefXX", "001565ABCDEF"},     {"0015x65ABCDEF", ""},
        {"001565ABCDE", ""},                      {"", ""},
    };
    for (const auto& [input, expected] : from_text)
        EXPECT_EQ(str(pnp_mac_from_text(input)), expected) << input;

    // The length is passed because a plain literal would already end at the NUL.
    EXPECT_EQ(str(text_before_nul(shared_string("ab\0cd", 5))), "ab");
    // Text without a NUL gives "", not the whole text.
    EXPECT_EQ(str(text_before_nul("abcd")), "");

    // A colon is accepted at either end of a name but not between other characters. A leading dot,
    // slash or backslash, ".." inside the name and a blank name are refused, while a slash further
    // in is accepted because rules use subfolders.
    const std::pair<const char*, bool> names[] = {
        {"a/b", true}, {"x:", true},   {":x", true},    {"cfg.xml", true}, {"", false},   {" \t", false},
        {".x", false}, {"/x", false},  {"\\x", false},  {"a..b", false},   {"a:b", false}, {"a::b", false},
    };
    for (const auto& [name, safe] : names)
        EXPECT_EQ(is_safe_file_name(name), safe) << name;

    // Each entry maps an offset to a length: {0, 2} covers "ab" and {5, 3} covers "fgh". {20, 2}
    // starts past the ten characters and still adds its two stars at the end, so the result has
    // twelve characters.
    const std::map<int32_t, int32_t> spans{{0, 2}, {5, 3}, {20, 2}};
    EXPECT_EQ(str(pnp_mask_secret_spans("abcdefghij", spans)), "**cde***ij**");
    // The whole value goes, including the word "Basic", and always becomes four stars, so the
    // length of the credentials doesn't show either.
    EXPECT_EQ(str(pnp_mask_header("Host: h\r\nAuthorization: Basic QUJD\r\nX: y\r\n")),
              "Host: h\r\nAuthorization: ****\r\nX: y\r\n");
}

TEST_F(pnp_delivery, the_first_admitted_rule_decides)
{
    rules("<file name=\"a.cfg\"><pattern>other.cfg</pattern></file>"
          "<file name=\"b.cfg\"><pattern mac=\"3\">cfg?\?-?\?-?\?-?\?-?\?-??.txt</pattern><protocol>https</protocol>"
          "</file>"
          "<file name=\"c.cfg\"><pattern>cfg?\?-?\?-?\?-?\?-?\?-??.txt</pattern></file>"
          "<file name=\"d.cfg\"><pattern>ua.cfg</pattern><user-agent>Acme</user-agent><uamac>1</uamac>"
          "<anonymous>true</anonymous><authenticate>digest</authenticate></file>"
          "<file name=\"e.cfg\"><pattern>ua.cfg</pattern></file>");
    std::map<shared_string, shared_string> vars;
    // A MAC written with dashes at the pattern's position.
    EXPECT_EQ(extract("cfg00-15-65-ab-cd-ef.txt", "https", "", vars), "b.cfg 001565ABCDEF 001565abcdef auth basic");
    // b forbids http: the answer is false although c would allow it.
    EXPECT_EQ(extract("cfg00-15-65-ab-cd-ef.txt", "http", "", vars), "");
    // The user agent's MAC, plain or with separators, only where uamac is set.
    for (const char* ua : {"Acme 001565abcdef", "Acme 00:15:65:ab:cd:ef", "Acme 00-15-65-AB-CD-EF"})
        EXPECT_EQ(extract("ua.cfg", "https", ua, vars), "d.cfg 001565ABCDEF  anon digest") << ua;
    // Rule d wants the agent "Acme", so it is passed over and e decides, whereas a refused
    // transport ends the search. Rule e has no uamac, so the MAC in the agent is ignored. Its
    // result also shows the defaults: credentials are needed, and they are Basic.
    EXPECT_EQ(extract("ua.cfg", "http", "Other 001565abcdef", vars), "e.cfg   auth basic");
    EXPECT_EQ(extract("none.cfg", "http", "", vars), "");

    // Through the road: the forbidden transport is "not found".
    const std::string answer = fetch("/cfg00-15-65-ab-cd-ef.txt");
    EXPECT_NE(answer.find("404"), std::string::npos) << answer;
}

TEST_F(pnp_delivery, url_credentials_make_the_phone_known)
{
    // The pattern holds no MAC, so it can come only from the user agent. The two uri elements name
    // the variables that carry the user and the password.
    rules("<file name=\"phone.xml\" encoding=\"xml\"><pattern>phone.xml</pattern><uamac>1</uamac>"
          "<uri-username>u</uri-username><uri-password>p</uri-password></file>");
    // "%2D" is a percent-encoded "-": the password must be decoded to "alice-pw" before it is
    // compared.
    std::map<shared_string, shared_string> vars{{"u", "40"}, {"p", "alice%2Dpw"}};
    EXPECT_EQ(extract("phone.xml", "http", "Acme 001565abcdef", vars, domain), "phone.xml 001565ABCDEF  auth basic");
    EXPECT_EQ(str(vars["curr_user"]), std::to_string(alice));
    // The test makes no "macs" row itself; proving the credentials created this one and tied the
    // phone to alice.
    const int32_t row = tables::macs.find("adr", phone_mac);
    ASSERT_GT(row, 0);
    EXPECT_EQ(str(tables::macs.get(row, "user")), std::to_string(alice));
    // The phone gets a password of its own with 16 characters, not the account's eight-character
    // "alice-pw".
    EXPECT_EQ(tables::macs.get(row, "pass").length(), 16);
    EXPECT_EQ(str(tables::macs.get(row, "domain")), std::to_string(domain));
    const resultset phones = phones_of_account(alice);
    EXPECT_TRUE(phones.find(row) != phones.end());

    // Wrong password, and an account whose web password is empty (bob):
    // nothing is set.
    for (const auto& [user, pass] : std::vector<std::pair<std::string, std::string>>{{"40", "wrong"}, {"41", ""}}) {
        // A new map for each case, so that a "curr_user" set by an earlier one can't be mistaken
        // for this one's. The empty password given for bob must not count as a match with his
        // empty one.
        std::map<shared_string, shared_string> wrong{{"u", text(user)}, {"p", text(pass)}};
        extract("phone.xml", "http", "Acme 001565abcdef", wrong, domain);
        EXPECT_EQ(wrong.count("curr_user"), 0u) << user;
    }
    // Basic credentials of the account, without URL credentials.
    for (const auto& [pair, expected] : std::vector<std::pair<std::string, bool>>{
             {"40:alice-pw", true}, {"40:wrong", false}, {"41:", false}}) {
        // The request header arrives as a variable with a lower-case name.
        std::map<shared_string, shared_string> basic{
            {"authorization", shared_string::concat("Basic ", base64_encode(text(pair), 0))}};
        extract("phone.xml", "http", "Acme 001565abcdef", basic, domain);
        EXPECT_EQ(basic.count("curr_user"), expected ? 1u : 0u) << pair;
    }
    // A "curr_user" that came in stays only for an account of the domain.
    const int32_t elsewhere = add_domain("other.test");
    const int32_t stranger = add_account(elsewhere, "extensions", "50", {});
    // bob belongs to the domain, stranger exists but in another domain, and 9999 is no account
    // made here. The agent "Other" carries no MAC or credentials, so only the check of the
    // incoming value is at work.
    for (const auto& [value, kept] : std::vector<std::pair<int32_t, bool>>{{bob, true}, {stranger, false}, {9999, false}}) {
        std::map<shared_string, shared_string> in{{"curr_user", shared_string(value)}};
        extract("phone.xml", "http", "Other", in, domain);
        EXPECT_EQ(in.count("curr_user"), kept ? 1u : 0u) << value;
    }
}

TEST_F(pnp_delivery, rendered_files_are_copied_masked_with_a_history_line)
{
    settings[102] = "true";  // tftp_log
    // The twelve "#" stand for the MAC, which starts at offset 0. The rule isn't anonymous, so the
    // phone's row and the open window below are both needed to get the file.
    rules("<file name=\"phone.xml\" encoding=\"xml\"><pattern mac=\"0\">############.xml</pattern></file>");
    phone(std::to_string(alice));
    // The value is a point in time in ticks, written as hex: 60 seconds from now. Until then the
    // phone gets its file without proving credentials, as the later fetches without an
    // Authorization header show.
    set_account_setting(alice, "pnp_open", hex_of_8_bytes(uint64_t(ticks_now() + ticks_from_seconds(60))));
    // The query is no part of the name: the pattern matches without it, and the copy on disk is
    // named without it.
    const std::string answer = fetch("/001565ABCDEF.xml?p=secret", "Phone/1",
                                     "Authorization: Basic QUJDOkRFRg==\r\n");
    EXPECT_EQ(header_of(answer, "Content-Type"), "text/xml") << answer;
    EXPECT_EQ(body_of(answer), "user=40 pass=alice-sip\n");

    // The folder is made of the domain's name and the account's name, relative to the working
    // directory.
    const std::string folder = "generated/pbx.test/40/";
    // One star for each character of "alice-sip", while the answer sent to the phone above holds
    // the real password.
    EXPECT_EQ(read_file(folder + "001565ABCDEF.xml"), "user=40 pass=*********\n");
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0750));
    std::string history = read_file(folder + "history.txt");
    EXPECT_NE(history.find(": 192.0.2.10 phone.xml 001565ABCDEF.xml\r\n"), std::string::npos) << history;

    const std::string json = str(get_provisioning_history_json(alice));
    EXPECT_NE(json.find("\"transport\":\"http\""), std::string::npos) << json;
    // 23 bytes: "user=40 pass=" is 13, the password 9 and the line end 1. Masking keeps the
    // length, so the copy has the same size.
    EXPECT_NE(json.find("\"size\":23"), std::string::npos) << json;
    EXPECT_NE(json.find("Authorization: ****"), std::string::npos) << json;
    EXPECT_EQ(json.find("QUJD"), std::string::npos) << json;
    // Records are counted from 1, and SetUp cleared the history, so this is the fetch above.
    const pnp_history_record* kept = find_provisioning_history_record(alice, 1);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(str(kept->content), "user=40 pass=*********\n");

    // A second request overwrites the copy and adds a line.
    set_account_setting(alice, "password", "other");
    fetch("/001565ABCDEF.xml");
    // Five stars for the new password "other": the file is rendered again for each request, and
    // the mask follows the current value.
    EXPECT_EQ(read_file(folder + "001565ABCDEF.xml"), "user=40 pass=*****\n");
    history = read_file(folder + "history.txt");
    EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 2) << history;

    // A full history file takes no more lines.
    std::ofstream(folder + "history.txt", std::ios::app) << std::string(16384, 'x');
    // The temporary stream above is closed at the end of its statement, so this size already
    // includes the 16384 added bytes.
    const auto full = std::filesystem::file_size(folder + "history.txt");
    fetch("/001565ABCDEF.xml");
    EXPECT_EQ(std::filesystem::file_size(folder + "history.txt"), full);
}

TEST_F(pnp_delivery, copies_on_disk_need_an_account_a_safe_name_and_a_modest_size)
{
    // Turned on so that a missing copy is due to the missing user, the size or the name, and not
    // to this setting.
    settings[102] = "true";
    test_support::log_capture log(log_category_prov, 9);
    rules("<file name=\"big.txt\"><pattern>big.txt</pattern><anonymous>true</anonymous></file>"
          "<file name=\"free.txt\"><pattern>free.txt</pattern><anonymous>true</anonymous></file>");
    // 262144 bytes are too many for a copy on disk, yet the phone still gets the whole file, as
    // the Content-Length check shows.
    store_page("big.txt", std::string(262144, 'b'));
    store_page("free.txt", "free");
    EXPECT_EQ(body_of(fetch("/free.txt")), "free");
    EXPECT_EQ(header_of(fetch("/big.txt"), "Content-Length"), "262144");
    // Each captured line starts with its log level, which the expected texts include.
    const std::vector<std::string> lines = log.lines(log_category_prov);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "7 File free.txt was rendered without a user"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "5 Did not write file big.txt because size 262144 is too big:"),
              lines.end());
    // Not even the top folder may be created when no copy is written.
    EXPECT_FALSE(std::filesystem::exists("generated"));

    // An account whose name could leave the folder gets no copy.
    std::vector<int32_t> accounts{add_account(domain, "extensions", "../x", {})};
    std::map<shared_string, shared_string> vars{{"filename", "free.txt"}};
    pnp_deliver_file(domain, accounts, "free.txt", vars);
    // "generated/pbx.test/../x" resolves to "generated/x", so both the literal and the resolved
    // place are checked.
    EXPECT_FALSE(std::filesystem::exists("generated/pbx.test/x"));
    EXPECT_FALSE(std::filesystem::exists("generated/x"));
}

TEST_F(pnp_delivery, each_encoding_gives_its_answer)
{
    rules("<file name=\"bin.dat\" encoding=\"binary\"><pattern>bin.dat</pattern><anonymous>true</anonymous></file>"
          "<file name=\"plain.txt\" encoding=\"text\"><pattern>plain.txt</pattern><anonymous>true</anonymous></file>"
          "<file name=\"up.log\"><pattern>up.log</pattern><log>true</log><anonymous>true</anonymous></file>"
          "<file name=\"pic.tar\" encoding=\"tar\" category=\"bg\" resolution=\"320\"><pattern>pic.tar</pattern>"
          "<anonymous>true</anonymous></file>"
          "<file name=\"pic.jpg\" encoding=\"image\" category=\"bg\" resolution=\"320\"><pattern>pic.jpg</pattern>"
          "<anonymous>true</anonymous></file>");
    store_page("bin.dat", "raw {account}");
    store_page("plain.txt", "acct={account}");
    EXPECT_EQ(header_of(fetch("/bin.dat"), "Content-Type"), "application/octet-stream");
    // The braces come back untouched: a binary file is sent as stored and isn't rendered as a
    // template.
    EXPECT_EQ(body_of(fetch("/bin.dat")), "raw {account}");
    EXPECT_EQ(header_of(fetch("/plain.txt"), "Content-Type"), "text/plain");

    // A log rule answers nothing and keeps the body as the history copy.
    std::vector<int32_t> accounts{alice};
    // "body" is what the phone uploads; the record found below must hold exactly this text.
    std::map<shared_string, shared_string> vars{{"body", "uploaded log"}, {"http", "true"}};
    EXPECT_EQ(str(pnp_deliver_file(domain, accounts, "up.log", vars)), "");
    const pnp_history_record* logged = find_provisioning_history_record(alice, 1);
    ASSERT_NE(logged, nullptr);
    EXPECT_EQ(str(logged->content), "uploaded log");

    // Pictures: the user's, else the domain's, else the system's.
    auto picture = [](const std::string& in_domain, const std::string& user, const std::string& content) {
        // An empty domain and user make the system's picture, an empty user alone the domain's.
        const int32_t row = tables::images.create(false);
        tables::images.set(row, "domain", text(in_domain), false, false);
        tables::images.set(row, "user", text(user), false, false);
        tables::images.set(row, "category", "bg", false, false);
        tables::images.set(row, "resolution", "320", false, false);
        tables::images.set(row, "content", text(content), true, false);
        return row;
    };
    // The list is taken by value because pnp_deliver_file may append an account to it, as the
    // anonymous case below shows.
    auto image_for = [&](std::vector<int32_t> list, const char* mac = "") {
        std::map<shared_string, shared_string> v{{"mac", mac}};
        const std::string content = str(pnp_deliver_file(domain, list, "pic.jpg", v));
        // Without a picture no content type may be set either; reading the missing entry gives an
        // empty string.
        EXPECT_EQ(str(v["content-type"]), content.empty() ? "" : "image/jpeg");
        return content;
    };
    // The pictures are added from the most general to the most specific, so each step shows that
    // the new one takes precedence over those already there. In another order the earlier ones
    // would never be seen.
    EXPECT_EQ(image_for({alice}), "");
    picture("", "", "system picture");
    EXPECT_EQ(image_for({alice}), "system picture");
    picture(std::to_string(domain), "", "domain picture");
    EXPECT_EQ(image_for({alice}), "domain picture");
    picture(std::to_string(domain), std::to_string(alice), "alice picture");
    EXPECT_EQ(image_for({alice}), "alice picture");
    // bob has no picture of his own, so alice's must not reach him.
    EXPECT_EQ(image_for({bob}), "domain picture");
    // Anonymous: the phone's first account is appended and used.
    phone(std::to_string(alice) + " " + std::to_string(bob));
    // The empty list stands for a request without a proven user; the call fills it in for the
    // caller.
    std::vector<int32_t> none;
    std::map<shared_string, shared_string> anon{{"mac", phone_mac}};
    EXPECT_EQ(str(pnp_deliver_file(domain, none, "pic.jpg", anon)), "alice picture");
    EXPECT_EQ(none, std::vector<int32_t>{alice});

    // The tar archive as python's tarfile reads it.
    const std::string tar = body_of(fetch("/pic.tar"));
    ASSERT_FALSE(tar.empty());
    EXPECT_EQ(header_of(fetch("/pic.tar"), "Content-Type"), "application/tar");
    std::ofstream("pic.tar", std::ios::binary) << tar;
    const peer::result r = peer::run("python3 -",
                                     "import tarfile\n"
                                     "t = tarfile.open('pic.tar')\n"
                                     "m = t.getmembers()\n"
                                     "assert len(m) == 1 and m[0].isreg(), m\n"
                                     "print(m[0].name, oct(m[0].mode & 0o7777), m[0].mtime, t.extractfile(m[0]).read().decode())\n");
    EXPECT_TRUE(r.ok) << r.out;
    // The modification time is a fixed number, so the same picture gives the same archive whenever
    // it is fetched.
    EXPECT_EQ(r.out, "pic.tar 0o644 1261440000 system picture\n");
}

// What a user stores is no template: the phone gets the administrators'
// copy (the system's, else the domain's) rendered, and the user's own text
// neither reads settings nor writes columns. A domain's copy writes none
// of the system's secrets; the key of the stored secrets and the main
// administrator's digest go into no file at all.
TEST_F(pnp_delivery, only_the_administrators_copies_are_rendered)
{
    test_support::log_capture log(log_category_prov, 4);
    settings[270] = "smtp-secret";                       // email_pass, stored encrypted
    settings[114] = "0123456789abcdef0123456789abcdef";  // pw_pass
    settings[116] = "c2VjcmV0a2V5c2VjcmV0a2V5";          // random
    rules("<file name=\"plain.txt\" encoding=\"text\"><pattern>plain.txt</pattern></file>");
    // The accounts and variables are built anew for each call, so nothing the first delivery puts
    // into them reaches the second.
    auto deliver = [&] {
        std::vector<int32_t> accounts{alice};
        std::map<shared_string, shared_string> vars{{"http", "true"}};
        return str(pnp_deliver_file(domain, accounts, "plain.txt", vars));
    };
    store_page("plain.txt", "system {account} [{global email_pass}] [{global random}] [{global pw_pass}]");
    // alice's own copy tries to read a secret, set a column and use a star code, so an effect of
    // any of them would show that it had been rendered.
    store_page("plain.txt", "user {account} {global email_pass}{set barge true}{starcode prov_pass}", domain, alice);
    // The system's copy may write email_pass, while the two forbidden settings become empty text
    // and the rest of the file is still rendered.
    EXPECT_EQ(deliver(), "system 40 [smtp-secret] [] []");
    EXPECT_EQ(str(get_account_setting(alice, "barge")), "");
    EXPECT_TRUE(log.has("4 PnP: Setting random is never written into plain.txt")) << log.all();
    EXPECT_TRUE(log.has("4 PnP: Setting pw_pass is never written into plain.txt")) << log.all();

    // Emptied so that the last check can't be met by a message from the first delivery.
    log.clear();
    settings[102] = "false";  // tftp_log, no secret
    store_page("plain.txt", "domain {account} [{global email_pass}] [{global tftp_log}]", domain);
    // Only the secret is left out: tftp_log comes through the same template word, so a domain's
    // copy can still read ordinary settings.
    EXPECT_EQ(deliver(), "domain 40 [] [false]");
    EXPECT_TRUE(log.has("4 PnP: Setting email_pass is not written into a domain's plain.txt")) << log.all();
}

} // namespace

} // namespace pnp_delivery_test_cpp
