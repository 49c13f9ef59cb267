// The template words of function keys, address books, multicast groups,
// certificates and pictures, and of the phone's attributes, parameters,
// languages, time and hashed files, rendered through the engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "core/clock_source.h"
#include "core/encoding.h"
#include "core/logging.h"
#include "crypto/certificate_store.h"
#include "crypto/hash.h"
#include "db/settings_store.h"
#include "prov/button_writers.h"
#include "prov/buttons/fanvil_buttons.h"
#include "prov/buttons/yealink_buttons.h"
#include "prov/delivery/network_values.h"
#include "prov/neighbours.h"
#include "prov/rules/pnp_rules.h"
#include "prov/template/account_words.h"
#include "prov/template/button_words.h"
#include "prov/template/phone_words.h"
#include "prov/template/template_engine.h"
#include "prov/timezone/timezone_entry.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "web/dispatch_fixture.h"
#include "web/neighbours.h"

namespace button_phone_words_test_cpp {

using namespace pbx;
using accounts_test::ss;
using button_writers_test::key;
using button_writers_test::str;
using web_test::store_page;

namespace {

// Numbers of the three settings as ctrl_write_setting takes them. TearDown writes each back to
// empty.
constexpr int setting_timezone = 242;
constexpr int setting_timeformat = 243;
constexpr int setting_dateformat = 244;

// In milliseconds, hence the factor 1000. The odd minute matters: the word that writes the time
// replaces 37 by 00.
uint64_t march_5_2024_1437() { return uint64_t(1709649420) * 1000u; }  // 2024-03-05 14:37 UTC

// Joins its arguments with slashes in place of a translation, so a test can read from the output
// what was passed and in which order.
shared_string fake_translate(const shared_string& page, const shared_string& entry, const shared_string& language)
{
    return pbx::shared_string((std::string(pbx::view_of(page)) + "/" + std::string(pbx::view_of(entry)) + "/" +
                               std::string(pbx::view_of(language))).c_str());
}

// The prefix shows that the file name went through this seam before it reached the translation.
shared_string fake_page_key(const shared_string& file) { return shared_string::concat(shared_string("page:"), file); }

// Returns its three arguments separated by bars, so that the format, the phone's address and the
// chosen zone can be checked together.
shared_string fake_timezones(const shared_string& format, const shared_string& address, const shared_string& zone)
{
    return pbx::shared_string((std::string(pbx::view_of(format)) + "|" + std::string(pbx::view_of(address)) + "|" +
                               std::string(pbx::view_of(zone))).c_str());
}

// Registers the account, button and phone words together, because templates here mix them: a
// parameter may contain a password, for example. The dictionary and time zone seams are replaced
// for every test.
class template_words : public button_writers_test::writer_fixture {
protected:
    void SetUp() override
    {
        writer_fixture::SetUp();
        register_account_words();
        register_button_words();
        register_phone_words();
        // Parameter definitions and file rules are global, so they are emptied before and after
        // each test.
        pnp_rules_clear();
        // With 49 the formats default to the 24-hour clock and the non-US date, unless a test
        // changes the country.
        tables::domains.set(domain_, "country_code", "49", true, false);
        saved_clock_ = wall_clock;
    }
    void TearDown() override
    {
        // Clock, zones, settings and certificates are all shared by the whole process; anything
        // left here would change the result of later tests.
        wall_clock = saved_clock_;
        pnp_rules_clear();
        fill_timezones(shared_string());
        ctrl_write_setting(setting_timezone, shared_string());
        ctrl_write_setting(setting_timeformat, shared_string());
        ctrl_write_setting(setting_dateformat, shared_string());
        certificate_store.clear();
        writer_fixture::TearDown();
    }

    // The attributes are taken by value, because the function may add to them.
    std::string render(const std::string& text, pnp_attribute_map attributes = {}, bool with_account = true)
    {
        std::vector<int32_t> accounts;
        if (with_account)
            accounts.push_back(account_);
        // The fixture's MAC is filled in only if the test gave none. An empty one counts as given,
        // which the test of the phone attributes needs.
        if (attributes.find(shared_string("mac")) == attributes.end())
            attributes[shared_string("mac")] = mac_;
        spans_.clear();
        // The domain is passed explicitly, so a render without an account still has one.
        return str(get_pnp_parameter(domain_, ss(text), "t", "", accounts, attributes, 1, spans_));
    }

    // The text of each recorded span.
    std::vector<std::string> secrets(const std::string& text) const
    {
        // Cuts the spans out of the rendered text, which fails visibly if an offset is wrong by
        // even one character. The text must come from the latest render, as spans_ holds only that
        // one's.
        std::vector<std::string> out;
        for (const auto& [at, length] : spans_)
            out.push_back(text.substr(size_t(at), size_t(length)));
        return out;
    }

    pnp_secret_spans spans_;
    wall_clock_source saved_clock_ = nullptr;
    // Each override covers a single member of its table and leaves the other seams in place.
    test_support::seam_override<decltype(web_dispatch.dict_translate)> translate_{web_dispatch.dict_translate,
                                                                                  fake_translate};
    test_support::seam_override<decltype(web_dispatch.dict_page_key)> page_key_{web_dispatch.dict_page_key,
                                                                                fake_page_key};
    test_support::seam_override<decltype(prov_neighbours.jsTimezones)> timezones_{prov_neighbours.jsTimezones,
                                                                                  fake_timezones};
};

// Each key word hands its writer the account, the phone's MAC and its own
// arguments; without an account no writer runs.
TEST_F(template_words, key_words_call_their_writers)
{
    // The ampersand makes the escaped form differ from the stored one, so the test can tell which
    // of them was marked as secret.
    tables::macs.set(phone_, "pass", "ph&ne", true, false);
    keys({key("1", "speed", "55", "S"), key("Fkey 2 2", "minibrowser", "", "M")});
    const pnp_attribute_map attributes{{"model", "t46s"}, {"host", "pbx.example"}};
    // The model attribute is in lower case, yet the writer must get "T46S". The expected text
    // comes from calling the writer directly.
    EXPECT_EQ(render("{yealink-buttons}", attributes),
              str(yealink_buttons(account_, shared_string(mac_), shared_string("T46S"))));
    const shared_string base = get_provisioning_url(domain_, attributes, shared_string(), true);
    ASSERT_EQ(str(base).rfind("https://", 0), 0u) << str(base);
    const std::string fanvil = str(fanvil2_buttons(account_, shared_string(mac_), shared_string("2"), base));
    EXPECT_NE(fanvil.find(">https://"), std::string::npos) << fanvil;
    // The phone's password is a secret at its place in the whole file.
    const std::string text = render("head {fanvil2-buttons 2}", attributes);
    // The five characters in front shift everything the writer produced. The secret must be
    // shifted with it, or the cut in the next check would start too early.
    EXPECT_EQ(text, "head " + fanvil);
    EXPECT_EQ(secrets(text), std::vector<std::string>{"ph&amp;ne"});
    EXPECT_EQ(render("{polycom-adrbook}"), "<item><sd>1</sd><ct>n1:55</ct><lb>S</lb></item>")
        << "numbers normalised by the fixture's recorder";
    // Runs each word twice. The second render shows that the first is empty for want of an account
    // and not because the keys or the paging group are missing.
    for (const char* word : {"spa-buttons", "yealink-buttons", "ale-buttons", "aastra-buttons", "shandong-buttons",
                             "vtech-buttons", "htek-buttons", "drux-buttons", "maxwell-buttons", "fanvil2-buttons 2",
                             "fanvil1-buttons 2", "grandstream-buttons", "grandstream2-buttons", "panasonic-buttons",
                             "polycom-buttons", "polycom-adrbook", "multicast-adr 0 none", "multicast-name 0 x"}) {
        EXPECT_EQ(render(std::string("{") + word + "}", attributes, false), "") << word;
        EXPECT_NE(render(std::string("{") + word + "}", attributes), "") << word;
    }
}

// The address-book words read the entry of the loop; which entries an
// account sees follows its extension's preference, else the domain's.
TEST_F(template_words, address_book_entries_and_preferences)
{
    // An entry with a user belongs to that account; an empty user makes it shared by the domain.
    auto entry = [&](const char* user, const char* first, const char* name, const char* number, const char* speed) {
        const int32_t row = tables::adrbook.create(false);
        tables::adrbook.set(row, "domain", shared_string(domain_), false, false);
        tables::adrbook.set(row, "user", shared_string(user), false, false);
        tables::adrbook.set(row, "first", shared_string(first), false, false);
        tables::adrbook.set(row, "name", shared_string(name), false, false);
        tables::adrbook.set(row, "number", shared_string(number), false, false);
        tables::adrbook.set(row, "speed", shared_string(speed), false, false);
    };
    entry(std::to_string(account_).c_str(), "Anna", "", "11", "*12");
    entry("", "", "Berg", "22", "");
    entry("", "Carl", "Cole", "3&3", "#7");
    // The text between start and end is repeated for each entry, and the words inside read the
    // entry of the current round.
    const std::string loop = "{adrbook-start}[{adrbook-name}|{adrbook-first-name}|{adrbook-last-name}|"
                             "{adrbook-number}|{adrbook-speed}]{adrbook-end}";
    // The full name is put together from the parts that exist, and the leading "*" of the speed
    // dial is dropped, so "*12" gives 12.
    const std::string personal = "[Anna|Anna||11|12]";
    // With only a last name the full name is that name, without a blank in front. "#7" loses its
    // sign like "*12" does, and an empty speed dial stays empty.
    const std::string shared = "[Berg||Berg|22|][Carl Cole|Carl|Cole|3&3|7]";
    // The preference is stored in the extension's own row, which the user row points to.
    const int32_t extension = tables::users.get(account_, "id").to_int();
    struct case_ {
        const char* own;
        const char* domain;
        std::string expected;
    };
    // The extension's own preference wins if it is not empty, then the domain's applies, and if
    // both are empty the phone gets personal and shared entries. "none" counts as a preference, so
    // it hides everything even though the domain says "both".
    const case_ cases[] = {
        {"personal", "domain", personal}, {"domain", "personal", shared}, {"both", "", personal + shared},
        {"", "", personal + shared},      {"", "personal", personal},     {"none", "both", ""},
    };
    for (const case_& c : cases) {
        tables::extensions.set(extension, "adrbook_pref", c.own, false, false);
        tables::domains.set(domain_, "adrbook_pref", c.domain, false, false);
        EXPECT_EQ(render(loop), c.expected) << c.own << " / " << c.domain;
    }
    // An account that is not an extension sees both; two accounts of one
    // phone list each shared entry once.
    tables::extensions.set(extension, "adrbook_pref", "none", false, false);
    const int32_t hunt = add_account(domain_, "hunts", "300");
    // The hunt group is listed twice on purpose. Its shared entries come out once, and the
    // extension in between adds nothing because it is set to "none".
    std::vector<int32_t> accounts{hunt, account_, hunt};
    pnp_attribute_map attributes;
    EXPECT_EQ(str(get_pnp_parameter(domain_, ss(loop), "t", "", accounts, attributes, 1, spans_)), shared);
}

// Outside an address-book loop the current id is an account's, which may
// name any row of the address book: only a row of the render's domain is
// read.
TEST_F(template_words, address_book_words_read_the_domains_own_rows)
{
    // Unlike the entries above, these have no user, so only the domain decides whether they may be
    // read.
    auto entry = [](int32_t in_domain, const char* first) {
        const int32_t row = tables::adrbook.create(false);
        tables::adrbook.set(row, "domain", shared_string(in_domain), false, false);
        tables::adrbook.set(row, "first", shared_string(first), false, false);
        tables::adrbook.set(row, "number", shared_string("5550100"), true, false);
        return row;
    };
    const int32_t elsewhere = tables::domains.create(true);
    // Two rows that differ in domain and first name, so the output shows which one was read.
    const int32_t theirs = entry(elsewhere, "Eve"), ours = entry(domain_, "Ann");
    const std::string words = "{adrbook-first-name}|{adrbook-number}";
    for (const auto& [row, expected] : {std::pair<int32_t, std::string>{theirs, "|"}, {ours, "Ann|5550100"}}) {
        // The id of an address book row takes the place of an account id. That is the clash the
        // test is about: the engine cannot tell the two kinds of number apart.
        std::vector<int32_t> accounts{row};
        pnp_attribute_map attributes;
        EXPECT_EQ(str(get_pnp_parameter(domain_, ss(words), "t", "", accounts, attributes, 1, spans_)), expected)
            << row;
    }
}

TEST_F(template_words, multicast_groups)
{
    // The group's address and port are stored as one text, which the words below return in parts
    // or together.
    add_paging_group("500", "true", "239.1.1.1:5000");
    EXPECT_EQ(render("{multicast-adr 0 none}|{multicast-port 0}|{multicast-adrport 0}|{multicast-number 0}"),
              "239.1.1.1|5000|239.1.1.1:5000|500");
    // Only group 0 exists, so index 1 falls back to the word given as second argument.
    EXPECT_EQ(render("{multicast-adr 1 none}"), "none");
}

// The root of the host's chain in Base64, read back by openssl.
TEST_F(template_words, certificate_of_the_host)
{
    // mkdtemp writes the final name into this buffer, so it must be an array and not a string
    // literal.
    char dir_template[] = "/tmp/pbx_p9_cert_XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const std::string openssl = "cd " + dir + " && openssl ";
    // Makes a root that signs itself. The next command makes a leaf for the host and signs it with
    // that root.
    ASSERT_TRUE(peer::run(openssl + "req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30 "
                                    "-subj '/CN=Test Root' 2>/dev/null",
                          "")
                    .ok);
    ASSERT_TRUE(peer::run(openssl + "req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr "
                                    "-subj '/CN=pbx.example' 2>/dev/null && openssl x509 -req -in leaf.csr -CA "
                                    "root.pem -CAkey root.key -CAcreateserial -out leaf.pem -days 30 2>/dev/null",
                          "")
                    .ok);
    // Reads a file of the temporary directory whole; a missing file would give empty text.
    auto file = [&](const char* name) {
        std::ifstream in(dir + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    certificate_record added;
    // The leaf comes first and the root last, so chain.back() below is the root, the certificate
    // the phone has to receive.
    certificate_store_add(added, shared_string("domain"), shared_string("pbx.example"),
                          ss(file("leaf.pem") + file("root.pem")), ss(file("leaf.key")));
    ASSERT_EQ(added.chain.size(), 2u);

    // Level 7 covers both messages checked below, the one for success and the one for failure.
    test_support::log_capture log(log_category_prov, 7);
    // The argument counts groups of four Base64 characters, so 16 gives lines of 64.
    const std::string text = render("{certificate 16}", {{"host", "pbx.example"}});
    ASSERT_FALSE(text.empty());
    size_t at = 0;
    std::string joined;
    // Takes the text apart at the line breaks. Each line but the last must be full, and the joined
    // lines must decode to the root.
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        EXPECT_TRUE(line.size() == 64 || end == std::string::npos) << line.size();
        joined += line;
        // Steps over the two characters of the break, or to the end of the text after the last
        // line, which ends the loop.
        at = end == std::string::npos ? text.size() : end + 2;
    }
    EXPECT_EQ(str(base64_decode(ss(joined))), str(added.chain.back()));
    // openssl reads the decoded bytes as a DER certificate, a check that does not depend on the
    // program's own Base64 code.
    const peer::result subject = peer::run("openssl x509 -inform DER -noout -subject", str(base64_decode(ss(joined))));
    EXPECT_TRUE(subject.ok);
    EXPECT_NE(subject.out.find("Test Root"), std::string::npos) << subject.out;
    EXPECT_TRUE(log.has("7 Provision self-signed certificate from chain for pbx.example")) << log.all();
    EXPECT_EQ(render("{certificate}", {{"host", "pbx.example"}}), joined) << "no breaks without an argument";
    // An argument of 0 differs from none at all: the text starts with a line break and has no
    // others.
    EXPECT_EQ(render("{certificate 0}", {{"host", "pbx.example"}}), "\r\n" + joined);
    // No default certificate: nothing, and the failure is logged.
    EXPECT_EQ(render("{certificate 16}", {{"host", "other.example"}}), "");
    EXPECT_TRUE(log.has("5 Could not find a root CA for provisioning for other.example")) << log.all();
    peer::remove_dir(dir);
}

// Pictures of the file store, in Base64 lines of 72 characters; a name
// that leaves the folder is not read.
TEST_F(template_words, images)
{
    // Byte values in steps of 7 wrap around at 256, so the picture contains zero, control
    // characters and bytes above 127, which text handling would damage.
    std::string picture;
    for (int i = 0; i < 200; ++i)
        picture += char(i * 7);
    store_page("img/logo.png", picture, domain_);
    // Lies in the store one level above the folder "img", where the path with ".." below would
    // lead.
    store_page("secret.txt", "top secret", domain_);
    const std::string text = render("{image logo.png base64}");
    // 18 groups of four characters make a line of 72, so the first break stands at offset 72.
    EXPECT_EQ(text.find("\r\n"), 72u);
    EXPECT_EQ(text, str(base64_encode(ss(picture), 18)));
    // Python decodes the text as a second opinion, line breaks included.
    const peer::result decoded = peer::run("python3 -c 'import base64,sys; "
                                           "sys.stdout.buffer.write(base64.b64decode(sys.stdin.read()))'",
                                           text);
    EXPECT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.out, picture);
    // The encoding has to be named; without it the word gives nothing, although the picture
    // exists.
    EXPECT_EQ(render("{image logo.png}"), "");
    EXPECT_EQ(render("{image ../secret.txt base64}"), "");
    EXPECT_EQ(render("{image missing.png base64}"), "");
}

TEST_F(template_words, phone_attributes)
{
    struct case_ {
        const char* text;
        pnp_attribute_map attributes;
        const char* expected;
    };
    // An empty MAC is written as zeros. With "colon" the digits turn to lower case and are split
    // into six pairs, however short the text: "ABC" gives "ab:c::::". The number of
    // "attribute-partial" says how many characters to drop at the end: 2 leaves "T4" of "T46S" and
    // nothing of "T4". A negative or missing number drops none. "attribute-match" returns the part
    // that fits the expression.
    const case_ cases[] = {
        {"{mac}", {{"mac", "0004F2ABCDEF"}}, "0004F2ABCDEF"},
        {"{mac colon}", {{"mac", "0004F2ABCDEF"}}, "00:04:f2:ab:cd:ef"},
        {"{mac}", {{"mac", ""}}, "000000000000"},
        {"{mac colon}", {{"mac", ""}}, "00:00:00:00:00:00"},
        {"{mac colon}", {{"mac", "ABC"}}, "ab:c::::"},
        {"{attribute model}", {{"model", "T46S"}}, "T46S"},
        {"[{attribute model}]", {}, "[]"},
        {"{attribute-partial model 2}", {{"model", "T46S"}}, "T4"},
        {"[{attribute-partial model 2}]", {{"model", "T4"}}, "[]"},
        {"{attribute-partial model -3}", {{"model", "T46S"}}, "T46S"},
        {"{attribute-partial model}", {{"model", "T46S"}}, "T46S"},
        {"[{attribute-partial model 1}]", {}, "[]"},
        {"{attribute-match model [0-9]+}", {{"model", "T46S"}}, "46"},
        {"[{attribute-match version [0-9]+}]", {}, "[]"},
    };
    // Rendered without an account, as these words depend on the phone's request alone.
    for (const case_& c : cases)
        EXPECT_EQ(render(c.text, c.attributes, false), c.expected) << c.text;
}

TEST_F(template_words, domain_values)
{
    // Two blanks between the numbers show that each is replaced on its own, which gives two
    // commas.
    tables::domains.set(domain_, "e911", "911  112", false, false);
    tables::domains.set(domain_, "prov_pass", "dom&pass", false, false);
    EXPECT_EQ(render("{emergency-numbers ,}|{emergency-numbers}"), "911,,112|911  112");
    EXPECT_EQ(render("{starcode code_pickup}"), "*87");
    EXPECT_TRUE(spans_.empty());
    // A column stored encrypted is a secret.
    const std::string text = render("x{starcode prov_pass}");
    // The value is secret because of its column, whatever kind of word reads it; the pickup code
    // above, read by the same word, was not marked.
    EXPECT_EQ(text, "xdom&pass");
    EXPECT_EQ(secrets(text), std::vector<std::string>{"dom&pass"});
    // Without an account these words stay empty, even though render() still passes the domain.
    EXPECT_EQ(render("[{starcode code_pickup}{emergency-numbers}]", {}, false), "[]");
    EXPECT_EQ(render("[{dialplan yealink}]"), "[]") << "no dial plan named by the domain";
}

TEST_F(template_words, parameters_render_in_place)
{
    set_account_setting(account_, "password", "pw&1");
    // The definition supplies the default, which applies when neither the domain nor the account
    // has a value of its own.
    pnp_parameter_definitions[shared_string("who")] = pnp_parameter_definition{shared_string("default")};
    pnp_parameter_definitions[shared_string("secret")] = pnp_parameter_definition{shared_string("p={password}")};
    pnp_parameter_definitions[shared_string("self")] = pnp_parameter_definition{shared_string("a{parameter self}")};
    // The domain's value is its administrators' template.
    const int32_t row = tables::pnp_parms.create(false);
    // A row with a domain but no user holds the domain's value. It replaces the default "default"
    // and is rendered, so "{account}" becomes 201.
    tables::pnp_parms.set(row, "name", "who", false, false);
    tables::pnp_parms.set(row, "domain", shared_string(domain_), false, false);
    tables::pnp_parms.set(row, "value", "[{account}]", false, false);
    EXPECT_EQ(render("{parameter who}"), "[201]");
    // The secret lies two renders deep. Its offset must count the four digits and "p=" in front of
    // it, 6 in all.
    const std::string text = render("0123{parameter secret}");
    EXPECT_EQ(text, "0123p=pw&1");
    EXPECT_EQ(secrets(text), std::vector<std::string>{"pw&1"});
    test_support::log_capture log(log_category_prov, 7);
    EXPECT_EQ(render("[{parameter nothing}]"), "[]");
    EXPECT_TRUE(log.has("7 PnP parameter nothing not found")) << log.all();
    // A parameter that names itself stops at the nesting limit, logged
    // once.
    const std::string deep = render("{parameter self}");
    // Each level adds one "a" before it calls itself, so the output consists of that letter only
    // and its length shows the depth that was reached.
    EXPECT_FALSE(deep.empty());
    EXPECT_EQ(deep, std::string(deep.size(), 'a'));
    EXPECT_EQ(log.count("2 PnP nesting too deep in t"), 1) << log.all();
}

// A template that renders itself several times at every level, or grows
// its output at every level, ends the whole render at the bound of its
// work: nothing is written, one line is logged.
TEST_F(template_words, the_work_of_one_render_is_bounded)
{
    // Level 2 is enough for the messages about the limits, which all start with that number.
    test_support::log_capture log(log_category_prov, 2);
    // Each level calls three more, so ten full levels would already take 88572 renders, more than
    // the 50000 allowed.
    const std::string wide = "{parameter wide}{parameter wide}{parameter wide}";
    // Calls itself only once a level, so the number of renders stays small; here the amount of
    // text is what exceeds the limit of 16777216 bytes.
    const std::string tall = std::string(200000, 'x') + "{parameter tall}";
    pnp_parameter_definitions[shared_string("wide")] = pnp_parameter_definition{ss(wide)};
    pnp_parameter_definitions[shared_string("tall")] = pnp_parameter_definition{ss(tall)};
    struct case_ {
        const char* text;
        const char* logged;
    };
    const case_ cases[] = {
        {"a{parameter wide}b", "2 PnP render of t stopped: more than 50000 nested renders"},
        {"a{parameter tall}b", "2 PnP render of t stopped: more than 16777216 bytes of nested output"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.text);
        // Both cases share one capture, and each must find its own message exactly once.
        log.clear();
        // The plain "a" and "b" are dropped too: a stopped render gives no partial file.
        EXPECT_EQ(render(c.text), "");
        EXPECT_EQ(log.count(c.logged), 1) << log.all();
        // The nesting limit may be met first, but it must not fill the log with a line for each
        // branch.
        EXPECT_LE(log.count("2 PnP nesting too deep in t"), 1) << log.all();
    }
    // Well within the bounds a file renders as before.
    pnp_parameter_definitions[shared_string("tall")] = pnp_parameter_definition{ss(std::string(1000, 'x'))};
    // Also shows that the count starts anew with each render, since the two before it used theirs
    // up.
    EXPECT_EQ(render("a{parameter tall}b"), "a" + std::string(1000, 'x') + "b");
}

// An account's own parameter value is what its user stored: written as it
// stands, it reads no setting and writes no column.
TEST_F(template_words, a_users_own_parameter_value_is_data)
{
    // A real value for the global setting, so that a template which did read it would show
    // "smtp-secret" in the output.
    ctrl_write_setting(ctrl_find_setting(shared_string("email_pass")), shared_string("smtp-secret"));
    pnp_parameter_definitions[shared_string("who")] = pnp_parameter_definition{shared_string("default")};
    const int32_t row = tables::pnp_parms.create(false);
    tables::pnp_parms.set(row, "name", "who", false, false);
    tables::pnp_parms.set(row, "domain", shared_string(domain_), false, false);
    // The user column makes this the account's own value. The row is otherwise like that of a
    // domain, whose value would be rendered as a template.
    tables::pnp_parms.set(row, "user", shared_string(account_), false, false);
    // Contains one word each for reading an account, a global setting and a domain column, and one
    // that writes a setting.
    const std::string stored = "[{account}] {global email_pass}{set barge true}{starcode prov_pass}";
    tables::pnp_parms.set(row, "value", ss(stored), false, false);
    EXPECT_EQ(render("a{parameter who}b"), "a" + stored + "b");
    // Nothing is marked as secret, since the words stand in the output as plain text and no column
    // was read.
    EXPECT_TRUE(spans_.empty());
    // Shows that "{set barge true}" did not run; the output alone would not prove that.
    EXPECT_EQ(str(get_account_setting(account_, "barge")), "");
    // Empties the global setting again, which TearDown does not cover.
    ctrl_write_setting(ctrl_find_setting(shared_string("email_pass")), shared_string());
}

TEST_F(template_words, file_hashes_follow_the_rendered_text)
{
    // Only files listed in the rules can be hashed. "other.xml" is not listed and gives empty text
    // below.
    pnp_rule_sets[0][shared_string("cfg.xml")] = pnp_file_definition{};
    pnp_rule_sets[0][shared_string("self.xml")] = pnp_file_definition{};
    store_page("cfg.xml", "model={attribute model}");
    // Contains the hash of itself, so rendering it can end only at the nesting limit.
    store_page("self.xml", "x{filehash self.xml}");
    const std::string a = render("{filehash cfg.xml}", {{"model", "A"}});
    // The hash covers the text after rendering, "model=A", and not the stored template. Otherwise
    // a phone would not notice a change in the values it is given.
    EXPECT_EQ(a, str(md5_hex(shared_string("model=A"))));
    EXPECT_EQ(render("{filehash cfg.xml}", {{"model", "A"}}), a);
    // Another model must not receive the hash found for the first one.
    EXPECT_NE(render("{filehash cfg.xml}", {{"model", "B"}}), a);
    EXPECT_EQ(render("[{filehash other.xml}]"), "[]");
    // A user's own copy of the file is not what the phone gets.
    store_page("cfg.xml", "model={attribute model} {set barge true}", domain_, account_);
    // The account's own copy contains a "set" word as well. The unchanged hash and the empty
    // setting below show that it was neither used nor run.
    EXPECT_EQ(render("{filehash cfg.xml}", {{"model", "A"}}), a);
    EXPECT_EQ(str(get_account_setting(account_, "barge")), "");
    test_support::log_capture log(log_category_prov, 2);
    // Hitting the limit does not empty the result: a hash of the usual 32 digits still comes out,
    // and the problem is logged.
    EXPECT_EQ(render("{filehash self.xml}").size(), 32u);
    EXPECT_TRUE(log.has("2 PnP nesting too deep in self.xml")) << log.all();
}

TEST_F(template_words, languages_and_formats)
{
    set_account_setting(account_, "lang_web", "de");
    // The argument is split at "#" into file and entry. The file passes through the page key seam
    // and the language comes from the account, which gives "page:dom_x.htm/7/de". Without a "#"
    // the result is empty.
    EXPECT_EQ(render("{language}|{lng dom_x.htm#7}|[{lng nohash}]"), "de|page:dom_x.htm/7/de|[]");
    // After the type and the name of the value comes the default, here "en", followed by pairs of
    // value and text.
    const std::string choose = "{enum extension lang_web en de=Deutsch fr=Fran%E7ais x+y=z}";
    EXPECT_EQ(render(choose), "Deutsch");
    set_account_setting(account_, "lang_web", "it");
    // "it" is not among the pairs, so the default is written and not the stored value.
    EXPECT_EQ(render(choose), "en");
    set_account_setting(account_, "lang_web", "x y");
    // A plus sign in a pair stands for a blank, so "x+y" matches the stored "x y".
    EXPECT_EQ(render(choose), "z");
    tables::domains.set(domain_, "dp", "plan", false, false);
    // The type is accepted in upper case too. An unknown type gives empty text and not the
    // default.
    EXPECT_EQ(render("{enum DOMAIN dp none plan=yes}|[{enum other dp none}]"), "yes|[]");
    struct case_ {
        const char* setting;
        const char* country;
        const char* expected;
    };
    // With an empty setting the country decides: 1 means the 12-hour clock and the US date. A
    // setting that is present wins over the country, so "24" gives 24 hours for country 1 as well.
    const case_ cases[] = {
        {"", "1", "12/US"}, {"", "49", "24/OTHER"}, {"12", "49", "12/OTHER"}, {"24", "1", "24/OTHER"},
    };
    for (const case_& c : cases) {
        ctrl_write_setting(setting_timeformat, shared_string(c.setting));
        // The date setting gets "x" in the third case and otherwise the same text as the time
        // setting. Any text other than the US one selects OTHER, even for country 1, as the last
        // case shows.
        ctrl_write_setting(setting_dateformat, shared_string(std::string(c.setting) == "12" ? "x" : c.setting));
        tables::domains.set(domain_, "country_code", c.country, false, false);
        EXPECT_EQ(render("{timeformat 24 12}/{dateformat OTHER US}"), c.expected) << c.setting << " " << c.country;
    }
    ctrl_write_setting(setting_dateformat, shared_string("us"));
    // The country is still 1 from the last case, where the date came out as OTHER, so it is the
    // setting that makes the difference here; it is accepted in lower case.
    EXPECT_EQ(render("{dateformat OTHER US}"), "US");
    EXPECT_EQ(render("[{language}{timeformat 24 12}{enum extension lang_web en}]", {}, false), "[]");
}

TEST_F(template_words, time_and_zones)
{
    // Berlin has rules for summer time and Kolkata has none; its offset of 19800 seconds is five
    // and a half hours.
    fill_timezones(shared_string(R"(<timezones>
  <zone name="Europe/Berlin"><gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>
    <dst_start_week_of_month>last</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>
    <dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>
    <dst_stop_week_of_month>last</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time></zone>
  <zone name="Asia/Kolkata"><gmt_offset>19800</gmt_offset></zone>
</timezones>)"));
    wall_clock = march_5_2024_1437;
    // Day, month, year, hour and minute take two digits each. No zone is set yet, so the hour is
    // that of UTC, and the minute is written as 00.
    EXPECT_EQ(render("{ddmmyyhhmm}"), "0503241400");
    ctrl_write_setting(setting_timezone, shared_string("Asia/Kolkata"));
    EXPECT_EQ(render("{ddmmyyhhmm}"), "0503242000") << "20:07 local, the minute written as 00";
    // The whole text behind "tz" is the parameter, in the zone of the
    // account (here its domain's).
    tables::domains.set(domain_, "tz", "Asia/Kolkata", false, false);
    // The argument 1 is added to the zone's whole hours: 19800 seconds hold 5, which gives 6. The
    // extra blanks in the second word must not matter.
    EXPECT_EQ(render("{tz dst-enable on off}|{ tz  gmt-hour 1 }"), "off|6");
    tables::domains.set(domain_, "tz", "Europe/Berlin", false, false);
    // Berlin gives 1 + 1 = 2. Summer time counts as enabled because the zone has rules for it,
    // although it has not begun on 5 March.
    EXPECT_EQ(render("{tz dst-enable on off}|{ tz  gmt-hour 1 }"), "on|2");
    EXPECT_EQ(render("[{tz dst-enable on off}]", {}, false), "[]") << "no account list, no zone";
    // The first part is the word's argument, the second the phone's address from the attributes
    // and the third the domain's zone.
    EXPECT_EQ(render("{timezone yealink}", {{"ip", "10.0.0.5"}}), "yealink|10.0.0.5|Europe/Berlin");
    EXPECT_EQ(render("[{timezone yealink}]", {}, false), "[]");
}

} // namespace

} // namespace button_phone_words_test_cpp
