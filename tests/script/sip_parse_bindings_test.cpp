// The SIP text parsers of scripts: URIs, name-addr values and route sets,
// called as a script calls them.
#include "script/bindings/sip_parse_bindings.h"

#include <gtest/gtest.h>

#include <string>

#include <duktape.h>

#include "script_fixture.h"

namespace sip_parse_bindings_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

class sip_parse_bindings : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        // One line per result: the parts in their order, maps as name=value
        // in the order of their properties.
        eval("function sipPairs(o) { return Object.keys(o).map(function (k) { return k + '=' + o[k]; }).join(','); }"
             "function sipUriLine(t) { var r = system.parseSipUri(t);"
             " return [r.scheme, r.user, r.pass, r.host, r.port, sipPairs(r.headers), sipPairs(r.parameters)].join('|'); }"
             "function sipContactLine(t) { var r = system.parseSipContact(t);"
             " return [r.content, r.name, r.uri, 'tag' in r ? r.tag : '-',"
             " r.header.map(function (p) { return p[0] + '=' + p[1]; }).join(',')].join('|'); }");
    }

    // Calls the named line function with the bytes as a string.
    static std::string line(const char* function, const std::string& text)
    {
        duk_context* ctx = engine();
        duk_push_lstring(ctx, text.data(), text.size());
        duk_put_global_string(ctx, "sipInput");
        return eval(std::string(function) + "(sipInput)");
    }
};

TEST_F(sip_parse_bindings, uri_parts_follow_the_lenient_rules)
{
    struct case_ {
        const char* input;
        const char* expected; // scheme|user|pass|host|port|headers|parameters
    } cases[] = {
        {"SIPS:alice@example.com", "sips|alice||example.com|||"},
        {"alice@example.com", "sip|alice||example.com|||"},
        {"sip2:x", "sip|||sip2|x||"},
        {":x@h", "|x||h|||"},
        {"sip:a%20b:p%41ss@host", "sip|a b|pAss|host|||"},
        {"sip:a%20b@host", "sip|a%20b||host|||"},
        {"sip:%zzus%4er%4:pw@h", "sip|usNr|pw|h|||"},
        {"sip:[2001:db8::1]:5061", "sip|||2001:db8::1|5061||"},
        {"sip:[2001:db8::1]", "sip|||2001:db8::1|||"},
        {"sip:[2001:db8::1", "sip|||2001:db8::|||"},
        {"sip:[]", "sip|||[]|||"},
        {"sip:host:", "sip|||host|||"},
        {"sip:h%41st:5060", "sip|||hAst|5060||"},
        {"sip:h%41st", "sip|||h%41st|||"},
        {"sip:host;lr;transport=tls", "sip|||host|||lr=,transport=tls"},
        {"sip:h;z=1;b=2;a;;=x;p=%41=q", "sip|||h|||a=,b=2,p=A,z=1"},
        {"sip:host?a=1&a=2", "sip|||host||a=2|"},
        {"sip:h?&b=%3d&&a&=1", "sip|||h||a=,b==|"},
        {"sip:u@h:5060;lr?x=y", "sip|u||h|5060|x=y|lr="},
        {"sip:host;maddr=x@y", "sip|host;maddr=x||y|||"},
        {"sip:", "sip||||||"},
        {"", "sip||||||"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(line("sipUriLine", c.input), c.expected) << c.input;

    // The original text, taken up to the first zero byte like the rest.
    EXPECT_EQ(line("(function (t) { return system.parseSipUri(t).original; })", std::string("sip:a@b\0c@d", 11)),
              "sip:a@b");
    EXPECT_EQ(line("sipUriLine", std::string("sip:a@b\0c@d", 11)), "sip|a||b|||");
    EXPECT_EQ(eval("Object.keys(system.parseSipUri('sip:x')).join()"),
              "original,scheme,user,pass,host,port,headers,parameters");
}

TEST_F(sip_parse_bindings, contact_parts_keep_the_tag_apart_and_values_quoted)
{
    struct case_ {
        const char* input;
        const char* expected; // content|name|uri|tag (- none)|header pairs
    } cases[] = {
        {R"("A \"B\" C" <sip:a@b>;tag=123;expires=60)", R"("A \"B\" C" <sip:a@b>|A "B" C|sip:a@b|123|expires=60)"},
        {"sip:a@b;tag=1", "sip:a@b;tag=1|||-|"},
        {"Bob <sip:b@c> ; expires = 30 ;", "Bob <sip:b@c>|Bob|sip:b@c|-|expires=30"},
        {R"(<sip:a@b>;q="0.5;x=y";foo;=z;a=b=c)", R"(<sip:a@b>||sip:a@b|-|q="0.5;x=y",foo=)"},
        {R"("<sip:x>" <sip:y>)", R"("<sip:x>" <sip:y>|<sip:x>|sip:y|-|)"},
        {"<  sip:t@u  >;TAG=7", "<  sip:t@u  >||sip:t@u|-|TAG=7"},
        {"<>;tag=", "<>|||-|tag="},
        {"Open <sip:a", "Open <sip:a|||-|"},
        {"", "|||-|"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(line("sipContactLine", c.input), c.expected) << c.input;

    // The whole string, zero bytes included.
    EXPECT_EQ(line("(function (t) { return system.parseSipContact(t).content.length; })", std::string("x\0y", 3)),
              "3");
    EXPECT_EQ(eval("Object.keys(system.parseSipContact('<sip:a>;tag=1')).join()"), "content,name,uri,tag,header");
}

TEST_F(sip_parse_bindings, route_entries_are_appended)
{
    EXPECT_EQ(eval("(function () { var r = ['old'];"
                   " var u = system.parseSipRoute(r, ' <sip:a,b@x;lr>, \"q,\\\\\" ,\" <sip:c@y;lr>,,');"
                   " return r.length + '|' + r.join('#') + '|' + u; })()"),
              R"(3|old#<sip:a,b@x;lr>#"q,\" ," <sip:c@y;lr>|undefined)");
    EXPECT_EQ(eval("(function () { var r = [];"
                   " system.parseSipRoute(r, '<sip:p1>,'); system.parseSipRoute(r, '<sip:p2>, <sip:p3>');"
                   " system.parseSipRoute(r, ''); return r.join('#'); })()"),
              "<sip:p1>#<sip:p2>#<sip:p3>");
    // An entry whose bracket never closes is not ended by the end.
    EXPECT_EQ(eval("(function () { var r = []; system.parseSipRoute(r, '<sip:a>, <sip:b'); return r.join('#'); })()"),
              "<sip:a>");
    // Up to the first zero byte; a plain object takes the entries as well.
    EXPECT_EQ(line("(function (t) { var r = {}; system.parseSipRoute(r, t); return Object.keys(r).join() + '=' + r[0]; })",
                   std::string("<sip:a>,\0<sip:b>", 16)),
              "0=<sip:a>");
}

TEST_F(sip_parse_bindings, wrong_argument_types_raise_type_errors)
{
    const char* calls[] = {
        "system.parseSipUri(5)",
        "system.parseSipUri()",
        "system.parseSipContact({})",
        "system.parseSipContact(null)",
        "system.parseSipRoute([], 7)",
        "system.parseSipRoute(undefined, '<sip:a>')",
        "system.parseSipRoute(undefined, '')",
        "system.parseSipRoute('text', '<sip:a>')",
    };
    for (const char* call : calls)
        EXPECT_EQ(eval("(function () { try { " + std::string(call) + "; return 'no error'; }"
                       " catch (e) { return e.name; } })()"),
                  "TypeError")
            << call;
}

TEST_F(sip_parse_bindings, a_throwing_setter_of_the_script_reaches_the_script)
{
    // The route array's setter throws while the entries are stored: the
    // error is the script's, and the stack stays balanced.
    EXPECT_EQ(eval("(function () { var r = new Proxy([], { set: function () { throw new RangeError('no'); } });"
                   " try { system.parseSipRoute(r, '<sip:a>'); return 'stored'; }"
                   " catch (e) { return e.name; } })()"),
              "RangeError");
}

TEST(sip_parse_helpers, decoding_unquoting_and_splitting)
{
    struct decode_case {
        const char* input;
        const char* expected;
    } decodes[] = {
        {"a%41%6a%6A", "aAjj"}, {"%", ""}, {"x%4", "x"}, {"%g1y", "y"}, {"%%41", "1"}, {"plain", "plain"},
    };
    for (const decode_case& c : decodes)
        EXPECT_EQ(str(percent_decode(shared_string(c.input))), c.expected) << c.input;

    EXPECT_TRUE(unquote_text(shared_string(R"(a\b"c\"d\\"e")")).equals(R"(a\bc"d\e)"));
    EXPECT_TRUE(unquote_text(shared_string(R"("open\)")).equals("open"));

    struct split_case {
        const char* input;
        const char* expected; // pieces joined by #
    } splits[] = {
        {"a; b ;;c", "a#b##c"}, {"a;", "a"}, {"a; ", "a"}, {"", ""}, {";", ""},
        {R"(x="a;\";b";y)", R"(x="a;\";b"#y)"},
    };
    for (const split_case& c : splits) {
        std::string joined;
        const std::vector<shared_string> pieces = split_unquoted(shared_string(c.input), ';');
        for (size_t i = 0; i < pieces.size(); ++i)
            joined += (i ? "#" : "") + str(pieces[i]);
        EXPECT_EQ(joined, c.expected) << c.input;
    }
    EXPECT_EQ(split_unquoted(shared_string(";"), ';').size(), 1u);
}

} // namespace

} // namespace sip_parse_bindings_test_cpp
