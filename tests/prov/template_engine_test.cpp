/*
 * Renders short templates and checks both the text and what a render leaves behind: the spans of
 * secrets, the attributes and the account list. Most tests go through render(), which keeps these
 * in members so that a test can read them before its next render. Words such as {account} are
 * functions registered by the fixture that write into the pnp_render they get. Rules, words,
 * parameter definitions and neighbour hooks are global, so the fixture sets them up anew for each
 * test. The last tests enter by the callers' doors instead: filter_configuration_file with its
 * rule check, replace_placeholders with a plain map, and the seams that wire_prov fills.
 */
#include "prov/template/template_engine.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_fixture.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "bus/neighbours.h"
#include "call/neighbours.h"
#include "callport/neighbours.h"
#include "core/encoding.h"
#include "core/text_escape.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "mail/neighbours.h"
#include "presence/neighbours.h"
#include "prov/rules/pnp_rules.h"
#include "prov/wire.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "callport/dialog.h"
#include "net/address.h"
#include "sip/sip_message.h"
#include "web/ftp_server.h"
#include "web/neighbours.h"
#include "web/page_rows.h"
#include "prov_seams.h"

namespace template_engine_test_cpp {

using namespace pbx;
using accounts_test::ss;
using accounts_test::str;

namespace {

// Test words: "value" writes argument 1 encoded, "secret" as a secret, and
// "self" renders itself one level deeper.
void value_word(pnp_render& r, const string_vector& args) { r.encoded(pnp_argument(args, 1)); }
// Writes like "value" but also records where the text lies. Without an argument it writes nothing
// and leaves no span.
void secret_word(pnp_render& r, const string_vector& args) { r.secret(pnp_argument(args, 1)); }
void self_word(pnp_render& r, const string_vector&)
{
    // The inner render gets a span list of its own, so its offsets, counted from its own start, do
    // not mix with those of the outer text.
    pnp_secret_spans spans;
    // The word calls itself without an end condition; the engine's nesting limit is what stops it.
    // The result goes out raw because the inner render has already encoded its values.
    r.raw(pnp_render_nested(r, "<{self}>", {r.account}, 0, spans));
}
void account_word(pnp_render& r, const string_vector&)
{
    // Account 0 means that no account is current, as after {use-account 5} with a shorter list;
    // the word then writes nothing.
    if (r.account != 0)
        r.encoded(account_name(r.account));
}

// A domain with extensions 201, 202 and 203, and the phone 001565ABCDEF
// serving 202 and 201 with the device password "pa:ss".
class template_engine : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        // Rules are global, and filter_configuration_file answers by them, so a rule left from
        // another test would change its result. TearDown clears them again for the tests that
        // follow.
        pnp_rules_clear();
        pnp_register_word("value", value_word);
        pnp_register_word("secret", secret_word);
        pnp_register_word("self", self_word);
        pnp_register_word("account", account_word);
        domain_ = add_domain("pbx.example");
        for (const char* name : {"201", "202", "203"})
            accounts_.push_back(add_account(domain_, "extensions", name));
        phone_ = tables::macs.create(false);
        tables::macs.set(phone_, "adr", "001565ABCDEF", false, false);
        tables::macs.set(phone_, "domain", shared_string(domain_), false, false);
        tables::macs.set(phone_, "pass", "pa:ss", false, false);
        // The column lists 202 before 201, while the credentials test expects 201 first: accounts
        // taken over in stored order would fail there.
        tables::macs.set(phone_, "user",
                         ss(std::to_string(accounts_[1]) + " " + std::to_string(accounts_[0])), true, false);
        // Replaces the hook by one that just records the account, so tests can see for whom a
        // render counted. The lambda captures nothing, which works because lastcall is static.
        accounts_neighbours.set_lastcall = [](int32_t account) { lastcall = account; };
        lastcall = 0;
    }
    void TearDown() override
    {
        pnp_rules_clear();
        account_fixture::TearDown();
    }

    // Renders text as file t.cfg of the test domain. Accounts and attributes come by value and
    // move into members, since the engine changes them through references: a failed login adds
    // "challenge", a successful one fills the list.
    std::string render(const std::string& text, std::vector<int32_t> accounts = {},
                       pnp_attribute_map attributes = {}, const char* encoding = "", int32_t loop_index = 1)
    {
        // Offsets count from the start of one output, so spans of an earlier render would be
        // meaningless here.
        spans_.clear();
        attributes_ = std::move(attributes);
        list_ = std::move(accounts);
        return str(get_pnp_parameter(domain_, ss(text), "t.cfg", encoding, list_, attributes_, loop_index, spans_));
    }

    static inline int32_t lastcall = 0;
    int32_t domain_ = 0;
    std::vector<int32_t> accounts_;
    int32_t phone_ = 0;
    pnp_secret_spans spans_;
    pnp_attribute_map attributes_;
    std::vector<int32_t> list_;
};

TEST_F(template_engine, placeholders_and_arguments)
{
    shared_string before, placeholder, rest;
    // The innermost pair wins: the closing brace is matched with the nearest opening one before
    // it, which leaves "{a" in front and "c}" behind.
    ASSERT_TRUE(next_placeholder("{a{b}c}", before, placeholder, rest));
    EXPECT_EQ(str(before) + "|" + str(placeholder) + "|" + str(rest), "{a|b|c}");
    // A closing brace with no opening one before it, and an opening one that is never closed, are
    // plain text.
    EXPECT_FALSE(next_placeholder("} {no end", before, placeholder, rest));

    // {b} is an unknown word and is written as its own name. The outer braces are already plain
    // text by then and do not form a new placeholder.
    EXPECT_EQ(render("{a{b}c}"), "{abc}");
    EXPECT_EQ(render("{value {x}}"), "{value x}");
    EXPECT_EQ(render("{open-curly}get mac{close-curly}", {}, {{"mac", "m"}}), "{get mac}")
        << "what a word produced is not scanned again";
    // Text without placeholders passes unchanged, whatever the loop index.
    for (int32_t loop_index : {0, 1, 7})
        EXPECT_EQ(render("plain } text {", {accounts_[0]}, {}, "", loop_index), "plain } text {");

    struct case_ {
        const char* text;
        std::vector<std::string> arguments;
    };
    // Just blanks separate arguments, and a run of them counts as one; a tab stays inside. Quotes
    // and backslashes are kept in the argument, so a word sees "acme phone" with its quotes. A
    // backslash takes the next character along, be it a blank or a quote.
    const case_ cases[] = {
        {"a  b c", {"a", "b", "c"}},
        {"if_parm vendor \"acme phone\"", {"if_parm", "vendor", "\"acme phone\""}},
        {"a\\ b \"c\\\" d\" e", {"a\\ b", "\"c\\\" d\"", "e"}},
        {"", {}},
        {"a\tb", {"a\tb"}},
    };
    for (const case_& c : cases) {
        string_vector out;
        pnp_split_arguments(c.text, out);
        std::vector<std::string> got;
        for (const shared_string& a : out)
            got.push_back(str(a));
        EXPECT_EQ(got, c.arguments) << c.text;
    }
    // The name of the directive is found despite the blanks around it and the capitals. model is
    // unquoted and so reads the attribute, while the quoted side is a literal.
    EXPECT_EQ(render("{ IF model == \"T46S\" }x{fi}", {}, {{"model", "T46S"}}), "x");
    EXPECT_EQ(render("{ IF model == \"T46S\" }x{fi}", {}, {{"model", "T48S"}}), "");
}

TEST_F(template_engine, conditions)
{
    struct case_ {
        const char* text;
        const char* expected;
    };
    const case_ cases[] = {
        {"{if 1 == 2}y{fi}", "y"},
        {"{if \"1\" == \"2\"}y{fi}", ""},
        {"{if \"1\" == \"2\"}A{elif \"2\" == \"2\"}B{else}C{fi}", "B"},
        {"{if \"1\" == \"1\"}A{elif \"2\" == \"2\"}B{else}C{fi}", "A"},
        {"{if \"1\" == \"2\"}{if \"1\" == \"1\"}A{else}B{fi}{else}C{fi}", "C"},
        {"{if \"10.0.0.2\" > \"10.0.0.10\"}y{fi}", ""},
        {"{if \"10\" > \"9\"}y{fi}", "y"},
        {"{if \"1.10\" > \"1.9\"}y{fi}", "y"},
        {"{if \"1.2.0\" > \"1.2\"}y{fi}", "y"},
        {"{if \"abc\" < \"ABD\"}y{fi}", "y"},
        {"{if \"ab\" < \"abc\"}y{fi}", "y"},
        {"{if \"a\" = \"b\"}y{fi}", ""},
        {"{if \"a\" == \"a\" == \"a\"}y{fi}", ""},
        {"{if \"1\" == \"1\" || \"1\" == \"2\" && \"1\" == \"3\"}y{fi}", "y"},
        {"{if \"1\" == \"2\" || \"1\" == \"1\" && \"1\" == \"3\"}y{fi}", ""},
        {"{if}y{fi}", ""},
        {"{if \"5\" >= \"5\" && \"4\" <= \"5\" && \"4\" != \"5\"}y{fi}", "y"},
        {"{if version == \"66.0\"}y{fi}", "y"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(render(c.text), c.expected) << c.text;
}

TEST_F(template_engine, directives)
{
    // Gives the parameter volume the value 5 for the if_gt case: 5 is above 4, so x is written,
    // but not above 5, so y is not.
    pnp_parameter_definitions[shared_string("volume")] = pnp_parameter_definition{"5", false, "V", "acme"};
    struct case_ {
        const char* text;
        pnp_attribute_map attributes;
        const char* expected;
    };
    // Closers without an opener are written as text. if_parm compares the argument with its
    // quotes, so "acme phone" does not match acme phone. if_model takes a list and ignores case;
    // with an empty list it drops its body. In a false branch {get mac} and {lc 1} write nothing,
    // but {ere} still stores its result: ^00(.*)$ on 001565 captures 1565, and the later {get out}
    // gives xx1565.
    const case_ cases[] = {
        {"{fi}|{else}|{elif x}|{fi_model}", {}, "fi|else|elif x|fi_model"},
        {"{if_parm vendor \"acme phone\"}y{fi_parm}", {{"vendor", "acme phone"}}, ""},
        {"{if_parm vendor ACME}y{fi_parm}", {{"vendor", "acme"}}, "y"},
        {"{ifn_parm vendor ACME}y{fin_parm}", {{"vendor", "acme"}}, ""},
        {"{if_model T46S T48S}x{fi_model}", {{"model", "t46s"}}, "x"},
        {"{if_model}x{fi_model}", {{"model", "t46s"}}, ""},
        {"{if_attr user-agent ^Yea}x{fi_attr}", {{"user-agent", "Yealink T46"}}, "x"},
        {"{if_gt volume 4}x{fi_gt}{if_gt volume 5}y{fi_gt}", {}, "x"},
        {"{if \"1\" == \"2\"}{ere out mac !^00(.*)$!xx\\1!}{fi}{get out}", {{"mac", "001565"}}, "xx1565"},
        {"{open-curly}a{close-curly}", {}, "{a}"},
        {"a{password-start}b{password-end}c", {}, "abc"},
        {"{if \"1\" == \"1\"}{password-start}x{else}y{fi}", {}, "x"},
        {"{if \"1\" == \"2\"}{open-curly}{get mac}{lc 1}{fi}", {{"mac", "m"}}, ""},
        {"{unknown word here}", {}, "unknown word here"},
        {"{ unknown }", {}, " unknown "},
    };
    for (const case_& c : cases)
        EXPECT_EQ(render(c.text, {}, c.attributes), c.expected) << c.text;

    // Capturing starts after the table, so lines logged by its cases are not in the list compared
    // below.
    test_support::log_capture log(log_category_prov, 7);
    // A missing parameter lets the condition pass, with a log line, in the same way as a name
    // without a value in {if}.
    EXPECT_EQ(render("{if_gt missing 3}x{fi}"), "x");
    // {log} writes nothing to the file. In the log a quoted argument loses its quotes, a name
    // becomes its value, and an unknown name becomes empty, hence the blank at the end of the
    // line.
    EXPECT_EQ(render("{log 7 \"a\" mac nothing}", {}, {{"mac", "001565ABCDEF"}}), "");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"7 PnP parameter missing not found", "7 LOG a 001565ABCDEF "}));
}

TEST_F(template_engine, accounts_and_set)
{
    const int32_t a = accounts_[0];
    // With one account in the list, {use-account 2} leaves no current account and the middle
    // {account} is empty; {use-account 1} brings 201 back.
    EXPECT_EQ(render("{account}{use-account 2}{account}{use-account 1}{account}", {a}), "201201");
    EXPECT_EQ(lastcall, a);
    EXPECT_EQ(render("{use-account 2}{account}", {a, accounts_[1]}), "202");

    test_support::log_capture log(log_category_prov, 7);
    EXPECT_EQ(render("{set position desk}", {a}), "");
    EXPECT_EQ(str(get_account_setting(a, "position")), "desk");
    // Position 5 is past the end of the list, so no account is current and {set} has nowhere to
    // store: the setting stays "desk".
    EXPECT_EQ(render("{use-account 5}{set position hall}", {a}), "");
    EXPECT_EQ(str(get_account_setting(a, "position")), "desk");
    EXPECT_EQ(log.lines().size(), 1u) << log.all();
    // Unlike {ere}, {set} has no effect in a branch that is not taken.
    EXPECT_EQ(render("{if \"1\" == \"2\"}{set position hall}{fi}", {a}), "");
    EXPECT_EQ(str(get_account_setting(a, "position")), "desk");
}

TEST_F(template_engine, loops)
{
    const std::vector<int32_t> three = accounts_;
    struct case_ {
        const char* text;
        const char* expected;
    };
    // A loop runs once for each account unless it names its range: "0 2" gives the indexes 0 and
    // 1, the end excluded. The counter keeps its last value after the loop, 3 here, even when the
    // loop stood in a false branch. LOOP-END in capitals is no end mark, so that loop is unclosed:
    // it repeats up to its last placeholder, and "tail" comes once.
    const case_ cases[] = {
        {"{loop-start}{lc 0},{loop-end}", "1,2,3,"},
        {"{loop-start 0 2}{lc 0},{loop-end}", "0,1,"},
        {"{loop-start}{account};{loop-end}{lc 0}", "201;202;203;3"},
        {"{loop-start}[{account}]{LOOP-END}tail", "[201]LOOP-END[202]LOOP-END[203]LOOP-ENDtail"},
        {"a{loop-start}no placeholders", "ano placeholders"},
        {"{if \"1\" == \"2\"}{loop-start}x{loop-end}{fi}{lc 0}", "3"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(render(c.text, three), c.expected) << c.text;

    // Spans of the bodies land at their place in the whole output.
    EXPECT_EQ(render("ab{loop-start}-{secret pw}{loop-end}", {three[0], three[1]}), "ab-pw-pw");
    // In ab-pw-pw the secrets start at 3 and 6. Within its own body each starts at 1, so the
    // offset of the body has to be added.
    EXPECT_EQ(spans_, (pnp_secret_spans{{3, 2}, {6, 2}}));
}

TEST_F(template_engine, address_book_loop_walks_each_entry_once)
{
    table& book = tables::adrbook;
    // Stores one address book entry and returns its row number; an empty user makes the entry
    // shared by the whole domain.
    auto entry = [&](const std::string& domain, const std::string& user) {
        const int32_t r = book.create(false);
        book.set(r, "domain", ss(domain), false, false);
        book.set(r, "user", ss(user), true, false);
        return r;
    };
    const std::string d = std::to_string(domain_);
    const int32_t shared1 = entry(d, "");
    const int32_t own0 = entry(d, std::to_string(accounts_[0]));
    const int32_t own1 = entry(d, std::to_string(accounts_[1]));
    entry("999", "");
    const int32_t shared2 = entry(d, "");
    // The entries are expected in the order of their rows, though the render names account 202
    // before 201. Shared ones must not repeat for the second account, and the entry of domain 999
    // must not appear.
    const std::string expected =
        std::to_string(shared1) + "," + std::to_string(own0) + "," + std::to_string(own1) + "," +
        std::to_string(shared2) + ",";
    // Inside this loop r.account holds the row of the address book entry, not an account, which is
    // why the word writes the bare number.
    pnp_register_word("row", [](pnp_render& r, const string_vector&) { r.raw(shared_string(r.account)); });
    EXPECT_EQ(render("{adrbook-start}{row},{adrbook-end}", {accounts_[1], accounts_[0]}), expected);
    // With this preference the shared entries drop out and just the account's own one remains.
    set_account_setting(accounts_[0], "adrbook_pref", "personal");
    EXPECT_EQ(render("{adrbook-start}{row},{adrbook-end}", {accounts_[0]}), std::to_string(own0) + ",");
}

TEST_F(template_engine, credentials)
{
    // The words before and after {require-credentials} show that a refusal also drops what was
    // already rendered. The second {account} shows that a login makes both accounts of the phone
    // available.
    const std::string header = "start {require-credentials}{account},{use-account 2}{account}";
    auto basic = [](const std::string& user_pass) {
        return "Basic " + str(base64_encode(ss(user_pass), 0));
    };
    // Unknown phone: the whole render is dropped and a challenge asked for.
    EXPECT_EQ(render(header, {}, {{"mac", "001565FFFFFF"}, {"authorization", ss(basic("001565FFFFFF:pa:ss"))}}), "");
    EXPECT_EQ(str(attributes_[shared_string("challenge")]), "true");

    struct case_ {
        std::string authorization;
        const char* expected;
    };
    // The scheme name ignores case, but the user name, which is the phone's MAC, does not. The
    // password is all that follows the first colon, so "pa:ss" arrives whole and "pa" alone fails.
    // Another scheme or an empty header counts as no login.
    const case_ cases[] = {
        {basic("001565ABCDEF:pa:ss"), "start 201,202"},
        {"basic " + str(base64_encode(ss("001565ABCDEF:pa:ss"), 0)), "start 201,202"},
        {basic("001565ABCDEF:pa"), ""},
        {basic("001565ABCDEF"), ""},
        {basic("001565abcdef:pa:ss"), ""},
        {"Digest x", ""},
        {"", ""},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(render(header, {}, {{"mac", "001565ABCDEF"}, {"authorization", ss(c.authorization)}}),
                  c.expected)
            << c.authorization;
        // The attribute is present just after a refusal; a caller can thus tell an empty file from
        // a demand for credentials.
        EXPECT_EQ(attributes_.count(shared_string("challenge")), *c.expected ? 0u : 1u) << c.authorization;
    }
    EXPECT_EQ(list_, (std::vector<int32_t>{})) << "the last case was challenged";
    render(header, {}, {{"mac", "001565ABCDEF"}, {"authorization", ss(basic("001565ABCDEF:pa:ss"))}});
    // The caller's list started empty and now holds the phone's accounts, 201 before 202, so what
    // runs after the render knows whom the file was for.
    EXPECT_EQ(list_, (std::vector<int32_t>{accounts_[0], accounts_[1]}));

    // An empty stored password never matches; an open window needs none.
    tables::macs.set(phone_, "pass", "", true, false);
    EXPECT_EQ(render(header, {}, {{"mac", "001565ABCDEF"}, {"authorization", ss(basic("001565ABCDEF:"))}}), "");
    // The setting holds a tick count as hex digits, the moment when the window closes: 60 times
    // the counter frequency is 60 seconds from now. It is set on 201 alone, yet the phone is let
    // in with both its accounts.
    set_account_setting(accounts_[0], "pnp_open", hex_of_8_bytes(uint64_t(ticks_now() + 60 * counter_frequency)));
    EXPECT_EQ(render(header, {}, {{"mac", "001565ABCDEF"}}), "start 201,202");
    // With a current account nothing is demanded.
    EXPECT_EQ(render("{require-credentials}ok", {accounts_[2]}, {{"mac", "001565FFFFFF"}}), "ok");
}

TEST_F(template_engine, encodings_and_spans)
{
    struct case_ {
        const char* encoding;
        const char* value;
        const char* expected;
    };
    // Without an encoding each line break character becomes a blank, so \r\n gives two and a value
    // cannot start a configuration line of its own. JSON escapes the break instead. The encoding's
    // name is matched in exact case: "XML" leaves & as it is and just replaces the break.
    const case_ cases[] = {
        {"xml", "a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"json", "a\"b\\c\n", "a\\\"b\\\\c\\n"},
        {"", "line1\r\nserver=evil", "line1  server=evil"},
        {"XML", "a&b\nc", "a&b c"},
    };
    for (const case_& c : cases) {
        pnp_attribute_map attributes{{"v", c.value}};
        EXPECT_EQ(render("{get v}", {}, attributes, c.encoding), c.expected) << c.encoding;
        // An empty secret in front must not disturb how the following value is encoded.
        EXPECT_EQ(render("x{secret}{get v}", {}, attributes, c.encoding),
                  std::string("x") + c.expected);
    }
    EXPECT_EQ(render("ab{secret s&}cd{secret}", {}, {}, "xml"), "abs&amp;cd");
    // The span covers the encoded text: s& is written as s&amp;, which is 6 characters from offset
    // 2. The empty second secret adds no span.
    EXPECT_EQ(spans_, (pnp_secret_spans{{2, 6}}));
    // The argument keeps its quotes, so two quote characters are written and x lands at offset 4.
    EXPECT_EQ(render("ab{value \"\"}{secret x}", {}, {}, ""), "ab\"\"x");
    EXPECT_EQ(spans_, (pnp_secret_spans{{4, 1}}));

    // An encrypted column read with "get" is a secret.
    set_account_setting(accounts_[0], "password", "pw1");
    // After "p=" the password takes 3 characters from offset 2. position is an ordinary setting
    // and leaves no span, even though it is read by the same word.
    EXPECT_EQ(render("p={get password};q={get position}", {accounts_[0]}), "p=pw1;q=");
    EXPECT_EQ(spans_, (pnp_secret_spans{{2, 3}}));
    // The masked copy keeps the rendered length.
    std::string masked = render("p={get password}", {accounts_[0]});
    // Each span is replaced by as many stars as it is long; a mask of fixed length would shift the
    // offsets of the spans after it.
    for (const auto& [at, length] : spans_)
        masked.replace(size_t(at), size_t(length), size_t(length), '*');
    EXPECT_EQ(masked, "p=***");
}

TEST_F(template_engine, python_parses_rendered_files)
{
    // Mixes a quote, a backslash, control characters, markup characters and a two-byte UTF-8
    // letter, so that escaping too little or twice shows up in the round trip.
    const std::string nasty = std::string("q\"b\\s\x01\x1f<&>'") + "\xc3\xa9";
    // The quotes around the values belong to the template; the engine escapes just what goes
    // between them.
    const std::string json = render("{\"a\":\"{get a}\",\"b\":\"{get b}\"}", {},
                                    {{"a", ss(nasty)}, {"b", ss(std::string("x\xff") + "y")}}, "json");
    // surrogateescape carries the invalid byte of "b" through decoding, as strict UTF-8 would stop
    // there before "a" could be checked.
    const peer::result j = peer::run(
        "python3 -c 'import json,sys; d=json.loads(sys.stdin.buffer.read().decode(\"utf-8\",\"surrogateescape\")); "
        "sys.stdout.buffer.write(d[\"a\"].encode(\"utf-8\",\"surrogateescape\"))'",
        json);
    ASSERT_TRUE(j.ok) << json;
    EXPECT_EQ(j.out, nasty);
    EXPECT_NE(json.find(str(json_escape(ss(std::string("x\xff") + "y")))), std::string::npos)
        << "invalid UTF-8 is written as json_escape writes it";

    const std::string xml_value = "a & b < c > d \" e ' f";
    // The value stands both in an attribute and in element text, where a parser has different
    // rules for quotes; one escaping has to serve both.
    const std::string xml = render("<r v=\"{get v}\">{get v}</r>", {}, {{"v", ss(xml_value)}}, "xml");
    const peer::result x = peer::run("python3 -c 'import sys,xml.etree.ElementTree as E; r=E.fromstring(sys.stdin.read()); "
                                     "sys.stdout.write(r.get(\"v\") + \"|\" + r.text)'",
                                     xml);
    ASSERT_TRUE(x.ok) << xml;
    EXPECT_EQ(x.out, xml_value + "|" + xml_value);
}

TEST_F(template_engine, nesting_stops_at_its_limit)
{
    test_support::log_capture log(log_category_prov, 2);
    const std::string out = render("{self}", {accounts_[0]});
    // Sixteen nested renders write their brackets; the next one gives empty text, and the outer
    // ones still finish.
    EXPECT_EQ(out, std::string(16, '<') + std::string(16, '>'));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"2 PnP nesting too deep in t.cfg"}));
}

TEST_F(template_engine, filter_configuration_file_needs_a_rule)
{
    std::set<int32_t> rows;
    // Loaded for domain 0, the rule serves domains that have none of their own. uri-password names
    // the URL parameter that carries a password, which makes "wp" one of the values to mask.
    load_pnp_xml(0, "<plug-and-play><file name=\"t.cfg\"><uri-password>wp</uri-password></file></plug-and-play>",
                 true, rows);
    std::vector<int32_t> accounts{accounts_[0]};
    pnp_secret_spans spans;
    // The credentials come as attributes of their own and again in the
    // request's header lines and target: every one of them is masked.
    pnp_attribute_map attributes{
        {"ip", ip_text_to_bytes("2001:db8::9")},
        {"authorization", "Basic c2VjcmV0"},
        {"wp", "webpass"},
        {"password", "other"},
        {"header", "GET /t.cfg?wp=webpass&a=1&password=other HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\nX: b"},
        {"resource", "/t.cfg?wp=webpass&a=1"}};
    test_support::log_capture log(log_category_prov, 9);
    // A file that matches a rule is rendered with the loop counter at 1.
    EXPECT_EQ(str(filter_configuration_file(domain_, "{lc 0}", "t.cfg", "", accounts, attributes, spans)), "1");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"9 Filter configuration file t.cfg"}));
    // The global log is read directly here, so its lock is held until the comparison is done.
    log_lock.lock("test", 1);
    // The attributes are dumped in the order of their names, with line breaks inside a value
    // spelled out and the IPv6 address in brackets. The masks do not have the length of what they
    // hide: the seven characters of webpass become four stars.
    EXPECT_EQ(str(global_log.messages.back().extra),
              "authorization: ****\r\n"
              "header: GET /t.cfg?wp=****&a=1&password=*** HTTP/1.1\\r\\nAuthorization: ***\\r\\nX: b\r\n"
              "ip: [2001:db8::9]\r\npassword: ****\r\nresource: /t.cfg?wp=****&a=1\r\nwp: ****");
    log_lock.unlock("test", 2);
    EXPECT_EQ(lastcall, accounts_[0]);
    // A name that no rule mentions gives an empty result, even though the template text was passed
    // in.
    EXPECT_EQ(str(filter_configuration_file(domain_, "x", "other.cfg", "", accounts, attributes, spans)), "");

    // A domain with rules of its own does not fall back for one template.
    load_pnp_xml(domain_, "<plug-and-play><file name=\"d.cfg\"/></plug-and-play>", true, rows);
    EXPECT_EQ(str(filter_configuration_file(domain_, "x", "t.cfg", "", accounts, attributes, spans)), "");
    EXPECT_EQ(str(filter_configuration_file(domain_, "x", "d.cfg", "", accounts, attributes, spans)), "x");
}

TEST_F(template_engine, replace_placeholders_takes_a_map)
{
    // Blanks around the name are ignored. A name that is not in the map becomes empty here,
    // whereas a template writes an unknown word as text.
    EXPECT_EQ(str(replace_placeholders("a{ X }b", {{"x", "1"}})), "a1b");
    EXPECT_EQ(str(replace_placeholders("a{ X }b", {})), "ab");
    // {if x} and {fi} are no directives for this function but names missing from the map, so they
    // vanish and just {x} is replaced.
    EXPECT_EQ(str(replace_placeholders("{if x}{x}{fi}", {{"x", "1"}})), "1");
}

// The FTP generation and the INVITE's ring-tone header reach this engine
// once provisioning is wired.
TEST_F(template_engine, the_wired_callers_render_here)
{
    // Taken before wire_prov() puts new functions into the seams.
    prov_test::saved_prov_seams saved;
    wire_prov();
    EXPECT_EQ(callport_neighbours.replace_placeholders, &replace_placeholders);
    EXPECT_EQ(str(callport_neighbours.replace_placeholders("<{from-uri}>", {{"from-uri", "sip:1@x"}})),
              "<sip:1@x>");

    // The seam renders template text (the model script's response), not
    // the page of that name.
    const int32_t row = tables::webpages.create(false);
    web_test::write_page_row(row, "y.cfg", "the page", 0, 0, "");
    // The call passes no accounts, and {lc 0} gives 0 here, not the 1 of a file rendered through
    // filter_configuration_file.
    EXPECT_EQ(str(web_dispatch.get_pnp_parameter(0, "mac={get mac};n={lc 0};{if_model T46}t{fi}", "y001565ABCDEF.cfg",
                                                 "", {}, {{"mac", "001565ABCDEF"}, {"model", "t46"}}, false, "")),
              "mac=001565ABCDEF;n=0;t");

    // The FTP server's file generation, with a detection that knows the
    // file and answers with template text.
    web_dispatch.pnp_detect_tftp = [](const shared_string& file, const shared_string&, const address_port&,
                                      shared_string& mac, shared_string& response, shared_string& encoding) {
        if (file.equals("y001565ABCDEF.cfg")) {
            mac = "001565ABCDEF";
            response = "mac={get mac};n={lc 0};{if_model T46}t{fi}";
            encoding = "";
        }
    };
    const address_port remote(ip_text_to_bytes("10.0.0.9"), 2000);
    // The detection reports a MAC but no model, so {if_model T46} drops its body and the t of the
    // previous result is missing.
    EXPECT_EQ(str(ftp_generate_file("y001565ABCDEF.cfg", "u", remote)), "mac=001565ABCDEF;n=0;");
    // The detection leaves its outputs untouched for this name, and no response means an empty
    // file.
    EXPECT_EQ(str(ftp_generate_file("other.cfg", "u", remote)), "");

    // The INVITE writer's ring-tone header, from a test ring-tone entry.
    callport_neighbours.ringtone_entries = [](const shared_string&, std::vector<ringtone_entry>& out) {
        // Covers a name with blanks around it, one filled from the message, and {none}, which has
        // no value and must disappear from the header.
        out.push_back(ringtone_entry{shared_string(), 0, "<http://{ http-adr }/r.wav>;from={from-uri}{none}"});
        return true;
    };
    sip_message invite = sip_message::from_text(
        "INVITE sip:202@pbx.example SIP/2.0\r\nFrom: <sip:201@pbx.example>;tag=a\r\nTo: <sip:202@pbx.example>\r\n"
        "Call-ID: c1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");
    // Of the two addresses in the last argument the first fills http-adr. from-uri is the bare URI
    // of the From header, without its angle brackets and tag.
    add_ringtone_header(invite, "r", "Phone/1", "10.0.0.5:8080 10.0.0.5:8443");
    EXPECT_EQ(str(invite.get_header("Alert-Info", "")), "<http://10.0.0.5:8080/r.wav>;from=sip:201@pbx.example");
}

} // namespace

} // namespace template_engine_test_cpp
