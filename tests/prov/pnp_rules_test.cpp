#include "prov/rules/pnp_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_fixture.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "support/log_capture.h"
#include "bus/neighbours.h"
#include "call/neighbours.h"
#include "callport/neighbours.h"
#include "mail/neighbours.h"
#include "presence/neighbours.h"
#include "prov/wire.h"
#include "web/neighbours.h"
#include "web/page_rows.h"
#include "prov_seams.h"

namespace pnp_rules_test_cpp {

using namespace pbx;
using accounts_test::ss;
using accounts_test::str;

namespace {

std::string doc(const std::string& body) { return "<plug-and-play>" + body + "</plug-and-play>"; }

// A data root with the schema, no rules, and pages written into the store.
class pnp_rules : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        pnp_rules_clear();
    }
    void TearDown() override
    {
        pnp_rules_clear();
        account_fixture::TearDown();
    }

    // A page of the store for the system (domain 0) or a domain.
    static void page(const std::string& name, const std::string& content, int32_t domain = 0)
    {
        table& pages = tables::webpages;
        int32_t row = pages.find3("name", ss(name), "domain", domain ? shared_string(domain) : shared_string(),
                                  "user", shared_string());
        if (row <= 0)
            row = pages.create(false);
        web_test::write_page_row(row, name, content, domain, 0, "");
    }

    static void load(int32_t domain, const std::string& text)
    {
        std::set<int32_t> rows;
        load_pnp_xml(domain, ss(text), true, rows);
    }

    static const pnp_file_definition* rule(int32_t domain, const char* name)
    {
        auto set = pnp_rule_sets.find(domain);
        if (set == pnp_rule_sets.end())
            return nullptr;
        auto it = set->second.find(shared_string(name));
        return it == set->second.end() ? nullptr : &it->second;
    }

    static std::string positions(const pnp_file_definition& r)
    {
        std::string out;
        for (const auto& [pattern, position] : r.patterns)
            out += str(pattern) + "=" + std::to_string(position) + " ";
        return out;
    }

    // The "pnp_parms" rows as "domain/user/name=value", in table order.
    static std::vector<std::string> parm_rows()
    {
        std::vector<std::string> out;
        table& parms = tables::pnp_parms;
        for (int32_t row = parms.first(); row > 0; row = parms.next(row))
            out.push_back(str(parms.get(row, "domain")) + "/" + str(parms.get(row, "user")) + "/" +
                          str(parms.get(row, "name")) + "=" + str(parms.get(row, "value")));
        return out;
    }

    static std::string match(int32_t domain, const std::string& path, const std::string& ua = "")
    {
        shared_string file;
        return match_pnp_rules(domain, ss(path), ss(ua), file) ? str(file) : "-";
    }

    static std::string request(const std::string& host, const std::string& path, const std::string& ua = "")
    {
        shared_string file;
        return match_pnp_request(ss(host), ss(path), ss(ua), file) ? str(file) : "-";
    }
};

TEST_F(pnp_rules, file_elements_set_the_rule)
{
    load(0, doc(R"(
<file name="a.cfg" encoding="xml" resolution="320x240" category="logo">
  <macpos>7</macpos>
  <pattern mac="3">cfg############.xml</pattern>
  <pattern>one.cfg</pattern>
  <macpos>5</macpos>
  <pattern mac="">two.cfg</pattern>
  <protocol> HTTP ,https,ftp</protocol>
  <vendor>Acme &amp; Co</vendor>
  <user-agent>acme</user-agent>
  <authenticate>Digest</authenticate>
  <uamac>2</uamac>
  <uri-username>u</uri-username><uri-password>p</uri-password>
  <log>TRUE</log><anonymous>yes</anonymous>
</file>
<file name="b.cfg"><protocol></protocol><pattern>b.cfg</pattern></file>
<file name="b.cfg"><pattern>b2.cfg</pattern></file>)"));
    const pnp_file_definition* a = rule(0, "a.cfg");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(positions(*a), "cfg############.xml=5 one.cfg=5 two.cfg=-1 ");
    EXPECT_EQ(str(a->encoding) + "|" + str(a->resolution) + "|" + str(a->category), "xml|320x240|logo");
    EXPECT_FALSE(a->tftp);
    EXPECT_TRUE(a->http);
    EXPECT_TRUE(a->https);
    EXPECT_EQ(str(a->vendor), "Acme & Co");
    EXPECT_TRUE(a->digest);
    EXPECT_EQ(a->uamac, 2);
    EXPECT_EQ(str(a->uri_username) + str(a->uri_password), "up");
    EXPECT_TRUE(a->log);
    EXPECT_FALSE(a->anonymous);

    // The second rule of a name replaces the first, with its defaults.
    const pnp_file_definition* b = rule(0, "b.cfg");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(positions(*b), "b2.cfg=-1 ");
    EXPECT_TRUE(b->tftp && b->http && b->https);

    load(0, doc(R"(<file name="c"><protocol></protocol><pattern>c</pattern></file>)"));
    const pnp_file_definition* c = rule(0, "c");
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->tftp || c->http || c->https);
    EXPECT_EQ(rule(0, "a.cfg"), nullptr) << "a top-level load starts afresh";
}

TEST_F(pnp_rules, a_document_of_another_root_changes_nothing)
{
    load(0, doc(R"(<prefix-user-agent>AcmePhone</prefix-user-agent>
<file name="r"><vendor>v</vendor><pattern>r.cfg</pattern>
<parameter name="p"><value>1</value><display>P</display></parameter></file>)"));
    for (const char* text : {"<plug-and-pray><file name=\"x\"/></plug-and-pray>", "", "not xml"}) {
        load(0, text);
        EXPECT_NE(rule(0, "r"), nullptr) << text;
        EXPECT_EQ(rule(0, "x"), nullptr) << text;
        EXPECT_TRUE(pnp_is_prefix_user_agent("acmephone")) << text;
        EXPECT_EQ(pnp_parameter_definitions.count(shared_string("p")), 1u) << text;
    }
}

TEST_F(pnp_rules, parameters_seed_and_prune_their_system_rows)
{
    test_support::log_capture log(log_category_general, 2);
    const std::string declared = doc(R"(
<file name="r"><vendor>acme</vendor>
  <parameter name="volume" textarea="TRUE"><value>5</value><display>Volume</display></parameter>
  <parameter name="hidden"><value>1</value></parameter>
</file>
<file name="s"><parameter name="tone"><value>x</value><display>Tone</display></parameter></file>)");
    load(0, declared);
    EXPECT_EQ(parm_rows(), (std::vector<std::string>{"//volume=5"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"2 No vendor specified for parameter Tone"}));
    const pnp_parameter_definition& volume = pnp_parameter_definitions.at(shared_string("volume"));
    EXPECT_EQ(str(volume.value) + "|" + str(volume.display) + "|" + str(volume.vendor), "5|Volume|acme");
    EXPECT_TRUE(volume.textarea);
    EXPECT_EQ(pnp_parameter_definitions.size(), 3u);

    // An administrator's value stays; a second load makes no second row.
    tables::pnp_parms.set(tables::pnp_parms.first(), "value", "9", true, false);
    load(0, declared);
    EXPECT_EQ(parm_rows(), (std::vector<std::string>{"//volume=9"}));

    // A domain's load keeps the definitions and touches only its rows.
    const int32_t d = add_domain("d.example");
    const int32_t own = tables::pnp_parms.create(false);
    tables::pnp_parms.set(own, "domain", shared_string(d), false, false);
    tables::pnp_parms.set(own, "name", "gone", true, false);
    load(d, doc(R"(<file name="r"><vendor>other</vendor>
<parameter name="volume"><value>1</value><display>V</display></parameter></file>)"));
    EXPECT_EQ(str(pnp_parameter_definitions.at(shared_string("volume")).vendor), "acme");
    EXPECT_EQ(pnp_parameter_definitions.size(), 3u);
    EXPECT_EQ(parm_rows(), (std::vector<std::string>{"//volume=9"}));

    // Without the declaration the system row goes at the next load.
    load(0, doc(R"(<file name="r"><vendor>acme</vendor></file>)"));
    EXPECT_TRUE(parm_rows().empty());
    EXPECT_TRUE(pnp_parameter_definitions.empty());
}

TEST_F(pnp_rules, includes_load_in_place_once_each)
{
    test_support::log_capture log(log_category_prov, 2);
    page("inc.xml", doc(R"(<file name="inc"><pattern>inc.cfg</pattern></file><include>pnp.xml</include>)"));
    page("pnp.xml", doc(R"(<include>inc.xml</include><file name="top"><pattern>top.cfg</pattern></file>
<include>../secret.xml</include><include>.hidden</include>)"));
    reload_pnp_rules(0);
    EXPECT_NE(rule(0, "inc"), nullptr);
    EXPECT_NE(rule(0, "top"), nullptr);
    EXPECT_EQ(pnp_included_files,
              (std::set<shared_string>{"../secret.xml", ".hidden", "inc.xml", "pnp.xml"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"2 Include loop for pnp.xml",
                                                     "2 Unsafe include name ../secret.xml",
                                                     "2 Unsafe include name .hidden"}));

    // A domain reads its includes through its own view of the store.
    const int32_t d = add_domain("d.example");
    page("pnp.xml", doc(R"(<include>inc.xml</include>)"), d);
    page("inc.xml", doc(R"(<file name="dom"><pattern>dom.cfg</pattern></file>)"), d);
    reload_pnp_rules(d);
    EXPECT_NE(rule(d, "dom"), nullptr);
    EXPECT_EQ(rule(d, "top"), nullptr);

    // A change of an included file reloads; another file does not.
    page("inc.xml", doc(R"(<file name="inc2"><pattern>inc2.cfg</pattern></file>)"));
    EXPECT_FALSE(pnp_rules_file_changed(0, "other.xml"));
    EXPECT_EQ(rule(0, "inc2"), nullptr);
    EXPECT_TRUE(pnp_rules_file_changed(0, "inc.xml"));
    EXPECT_NE(rule(0, "inc2"), nullptr);
}

TEST_F(pnp_rules, deep_include_chains_stop)
{
    test_support::log_capture log(log_category_prov, 2);
    // f0 includes f1 includes ... f19: the chain is cut after 8 levels.
    for (int i = 0; i < 20; ++i)
        page("f" + std::to_string(i) + ".xml", doc("<file name=\"r" + std::to_string(i) + "\"/><include>f" +
                                                   std::to_string(i + 1) + ".xml</include>"));
    page("pnp.xml", doc("<include>f0.xml</include>"));
    reload_pnp_rules(0);
    EXPECT_NE(rule(0, "r7"), nullptr);
    EXPECT_EQ(rule(0, "r8"), nullptr);
    EXPECT_EQ(log.count("2 Include loop for f8.xml"), 1) << log.all();
}

TEST_F(pnp_rules, pattern_match)
{
    struct case_ {
        const char* text;
        const char* pattern;
        bool matches;
        const char* captured;
    };
    const case_ cases[] = {
        {"spa001565abcdef.cfg", "spa????????????.cfg", true, "001565abcdef"},
        {"A1.xml", "##.xml", true, ""},
        {"g1.xml", "##.xml", false, ""},
        {"CFG.XML", "cfg.xml", true, ""},
        {"cfg.xml", "CFG.XML", true, ""},
        {"a.xml", "##.xml", false, ""},
        {"ab.xml", "?.xml", false, ""},
        {"", "", true, ""},
        {"x", "?", true, "x"},
    };
    for (const case_& c : cases) {
        shared_string captured("stale");
        EXPECT_EQ(pnp_pattern_match(c.text, c.pattern, captured), c.matches) << c.text << " " << c.pattern;
        if (c.matches)
            EXPECT_EQ(str(captured), c.captured) << c.text;
        else
            EXPECT_TRUE(captured.empty()) << c.text;
    }
}

TEST_F(pnp_rules, patterns_meet_the_path_tail_and_user_agent)
{
    load(0, doc(R"(
<file name="a"><pattern>spa############.xml</pattern></file>
<file name="b"><pattern>cfg/yea############.xml</pattern></file>
<file name="c"><user-agent>Acme[0-9]</user-agent><pattern>acme.cfg</pattern></file>
<file name="d"><pattern>q?r</pattern><pattern>s/??</pattern></file>)"));
    struct case_ {
        const char* path;
        const char* user_agent;
        const char* file;
    };
    const case_ cases[] = {
        {"prov/cfg/spa001565ABCDEF.xml", "", "spa001565ABCDEF.xml"},
        {"spa001565ABCDEF.xml", "", "spa001565ABCDEF.xml"},
        {"prov/cfg/yea001565ABCDEF.xml", "", "cfg/yea001565ABCDEF.xml"},
        {"prov/xfg/yea001565ABCDEF.xml", "", "-"},
        {"yea001565ABCDEF.xml", "", "-"},
        {"acme.cfg", "Acme7 phone", "acme.cfg"},
        {"acme.cfg", "Other", "-"},
        {"acme.cfg", "", "-"},
        // A '?' meets no '/' of the path: the pattern's segments decide.
        {"x/q/r", "", "-"},
        {"q/r", "", "-"},
        {"qxr", "", "qxr"},
        {"p/qxr", "", "qxr"},
        {"p/s/tu", "", "s/tu"},
        {"s/t/", "", "-"},
        {"xs/tu", "", "-"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(match(0, c.path, c.user_agent), c.file) << c.path << " " << c.user_agent;
    EXPECT_EQ(match(7, "spa001565ABCDEF.xml"), "-") << "a domain without rules";
}

TEST_F(pnp_rules, domains_fall_back_to_the_system_rules)
{
    const int32_t own = add_domain("own.example");
    const int32_t plain = add_domain("plain.example");
    page("pnp.xml", doc(R"(<file name="s"><pattern>sys.cfg</pattern></file>
<prefix-user-agent>SysPhone</prefix-user-agent>)"));
    page("pnp.xml", doc(R"(<file name="d"><pattern>dom.cfg</pattern></file>
<prefix-user-agent>DomPhone</prefix-user-agent>)"),
         own);
    reload_pnp_rules(0);
    reload_pnp_rules(plain);
    EXPECT_EQ(request("own.example", "sys.cfg"), "sys.cfg");
    EXPECT_EQ(request("own.example", "dom.cfg"), "dom.cfg");
    EXPECT_EQ(request("plain.example", "dom.cfg"), "-");
    EXPECT_EQ(request("nowhere.example", "sys.cfg"), "sys.cfg");
    EXPECT_EQ(pnp_rule_sets.count(plain), 0u);

    // A later system reload reaches the domain without a copy.
    page("pnp.xml", doc(R"(<file name="s"><pattern>new.cfg</pattern></file>)"));
    reload_pnp_rules(0);
    EXPECT_EQ(request("plain.example", "new.cfg"), "new.cfg");
    EXPECT_EQ(request("plain.example", "sys.cfg"), "-");
    EXPECT_EQ(request("own.example", "dom.cfg"), "dom.cfg");

    // The prefixes of each loading domain stay side by side.
    EXPECT_TRUE(pnp_is_prefix_user_agent("domphone"));
    EXPECT_FALSE(pnp_is_prefix_user_agent("sysphone"));
    page("pnp.xml", doc(R"(<prefix-user-agent>SysPhone</prefix-user-agent>)"));
    reload_pnp_rules(0);
    EXPECT_TRUE(pnp_is_prefix_user_agent("domphone"));
    EXPECT_TRUE(pnp_is_prefix_user_agent("sysphone"));
}

TEST_F(pnp_rules, match_lines_only_while_the_level_is_on)
{
    load(0, doc(R"(<file name="a"><pattern>a/x?.cfg</pattern><pattern>y.cfg</pattern></file>
<file name="b"><pattern>z.cfg</pattern></file>)"));
    {
        test_support::log_capture log(log_category_prov, 8);
        EXPECT_EQ(match(0, "p/q.cfg"), "-");
        EXPECT_EQ(match(0, "p/y.cfg"), "y.cfg");
        EXPECT_TRUE(log.lines().empty());
    }
    test_support::log_capture log(log_category_prov, 9);
    EXPECT_EQ(match(0, "p/y.cfg"), "y.cfg");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"9 Match y.cfg y.cfg"}));
    log.clear();
    EXPECT_EQ(match(0, "p/q.cfg"), "-");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"9 Tried to match p/q.cfg", "9 Tried to match q.cfg"}));
    const std::vector<test_support::logged_line> lines = log.stored();
    ASSERT_EQ(lines.size(), 2u);
    log_lock.lock("test", 1);
    EXPECT_EQ(str(global_log.messages.front().extra), "a/x?.cfg");
    EXPECT_EQ(str(global_log.messages.back().extra), "y.cfg z.cfg");
    log_lock.unlock("test", 2);
}

TEST_F(pnp_rules, mwi_patterns_follow_the_file)
{
    const int32_t d = add_domain("d.example");
    load(0, doc("<mwi-notify>OldPhone</mwi-notify><mwi-notify>Acme</mwi-notify>"));
    EXPECT_TRUE(pnp_mwi_notify_match(d, "acme 1.0"));
    EXPECT_TRUE(pnp_mwi_notify_match(0, "OldPhone"));
    EXPECT_FALSE(pnp_mwi_notify_match(0, "Other"));
    load(0, doc("<mwi-notify>Acme</mwi-notify>"));
    EXPECT_FALSE(pnp_mwi_notify_match(0, "OldPhone")) << "a removed pattern stops applying";
    load(d, doc("<mwi-notify>Dom</mwi-notify>"));
    EXPECT_FALSE(pnp_mwi_notify_match(d, "acme"));
    EXPECT_TRUE(pnp_mwi_notify_match(d, "Dom"));
}

// The web server's seams reach these rules once the provisioning is wired.
TEST_F(pnp_rules, the_web_server_asks_these_rules)
{
    prov_test::saved_prov_seams saved;
    wire_prov();
    EXPECT_EQ(web_dispatch.match_pnp_request, &match_pnp_request);
    EXPECT_EQ(web_dispatch.is_tftp_user_agent, &pnp_is_prefix_user_agent);
    load(0, doc(R"(<file name="a"><pattern>cfg/001565######.cfg</pattern></file>
<prefix-user-agent>AcmeTftp</prefix-user-agent>)"));
    shared_string file;
    EXPECT_TRUE(web_dispatch.match_pnp_request("pbx.example", "x/cfg/001565ABCDEF.cfg", "", file));
    EXPECT_EQ(str(file), "cfg/001565ABCDEF.cfg");
    EXPECT_FALSE(web_dispatch.match_pnp_request("pbx.example", "cfg/other.cfg", "", file));
    EXPECT_TRUE(web_dispatch.is_tftp_user_agent("acmetftp"));
    EXPECT_FALSE(web_dispatch.is_tftp_user_agent("acme"));
}

} // namespace

} // namespace pnp_rules_test_cpp
