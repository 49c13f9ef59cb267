#include "web/request_log.h"

#include <gtest/gtest.h>

#include <string>

#include "support/run_peer.h"
#include "web_test_support.h"

namespace request_log_test_cpp {

using namespace pbx;
using web_test::str;
using web_test::text;

const char* const cases_of_bodies[][2] = {
    // Secret names, wherever the word stands and whatever its case.
    {R"({"name":"a","password":"p1"})", R"({"name":"a","password":"********"})"},
    {R"({"web_pass": "a", "mb_pin":1234, "SIP_Secret":"s", "Private_Key":"k", "token":null, "apikey":true})",
     R"({"web_pass": "********", "mb_pin":"********", "SIP_Secret":"********", "Private_Key":"********", )"
     R"("token":"********", "apikey":"********"})"},
    // An object or list under a secret name goes whole; secrets nested in
    // other members are found; list elements and values are not names.
    {R"({"user":{"pass":{"a":[1,{"b":"}"}]},"name":"n"},"list":["password","x"],"n":"pin"})",
     R"({"user":{"pass":"********","name":"n"},"list":["password","x"],"n":"pin"})"},
    {R"([{"token":"t1"},{"token" : "t2"}])", R"([{"token":"********"},{"token" : "********"}])"},
    // Escapes: a name spelt with them is still the name; quotes inside
    // strings do not end them.
    {R"({"p\u0061ss":"x","note":"say \"pass\":1","a\"pin":"v"})",
     R"({"p\u0061ss":"********","note":"say \"pass\":1","a\"pin":"********"})"},
    // A body cut short is masked as far as it goes.
    {R"({"a":1,"password":"abc)", R"({"a":1,"password":"********")"},
    {R"({"a":1,"password":)", R"({"a":1,"password":)"},
    {"  \r\n{\"key\":\"k\"}", "  \r\n{\"key\":\"********\"}"},
    // The accounts of a bulk add carry their passwords in a CSV text.
    {R"({"type":"","csv":"name,web_pass,password\n41,wp1,sp1\n"})", R"({"type":"","csv":"********"})"},
    // Text values are request texts: an address's query, header lines.
    {R"({"url":"http://h/x?token=t1&a=1","header":"Authorization: Bearer b1","note":"a=1"})",
     R"({"url":"http://h/x?token=***&a=1","header":"Authorization: ***","note":"a=1"})"},
    // The settings lists of the pages: the value of an element whose name
    // before it names a secret (a password, an OAuth code) is one.
    {R"({"settings":[{"name":"zoho_oauth_code","value":"c1"},{"name":"first_name","value":"Ann"},)"
     R"({"name": "WEB_PASS", "value": {"x":1}},{"name":"google_calendar_code","value":"c2"}]})",
     R"({"settings":[{"name":"zoho_oauth_code","value":"********"},{"name":"first_name","value":"Ann"},)"
     R"({"name": "WEB_PASS", "value": "********"},{"name":"google_calendar_code","value":"********"}]})"},
    // Sign-in and OAuth: a credential, an authorization code; other codes
    // stay.
    {R"({"domain":"d","credential":"idt","code":"c3","country_code":"49","carddav_authcode":"c4"})",
     R"({"domain":"d","credential":"********","code":"********","country_code":"49","carddav_authcode":"********"})"},
    // Nothing to hide.
    {R"({"a":"b","list":[1,2]})", R"({"a":"b","list":[1,2]})"},
    {"", ""},
    // Form bodies and other texts: the request log's masking.
    {"user=a&password=b&x=1", "user=a&password=***&x=1"},
    {"grant_type=authorization_code&code=c5&client_secret=s&redirect_uri=postmessage",
     "grant_type=authorization_code&code=***&client_secret=***&redirect_uri=postmessage"},
    {"just text with a password in it", "just text with a password in it"},
};

TEST(request_log, logged_bodies_hide_secret_members)
{
    for (const auto& k : cases_of_bodies)
        EXPECT_EQ(str(redact_logged_body(text(k[0]))), k[1]) << k[0];
}

// A masked JSON body is still JSON, with the same members in the same
// places.
TEST(request_log, python_json_loads_masked_bodies)
{
    const std::string body = R"({"id":7,"password":"a\"b","keys":{"private":"x","n":[1,2]},"list":[{"pin":1}],)"
                             R"("e":"caf\u00e9"})";
    const std::string masked = str(redact_logged_body(text(body)));
    const peer::result r = peer::run("python3 -c '\n"
                                     "import json, sys\n"
                                     "d = json.loads(sys.stdin.read())\n"
                                     "print(json.dumps(d, sort_keys=True))\n"
                                     "'",
                                     masked);
    ASSERT_TRUE(r.ok) << masked;
    EXPECT_EQ(r.out, R"({"e": "caf\u00e9", "id": 7, "keys": "********", "list": [{"pin": "********"}], )"
                     R"("password": "********"})"
                     "\n");
}

} // namespace request_log_test_cpp
