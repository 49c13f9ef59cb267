// The trunk scripts (a context per trunk, what header and number get and
// how their answers become headers and numbers), the ACME hooks and the
// billing hook with its later answer to a waiting connection.
#include "script/hooks/acme_billing_hooks.h"
#include "script/hooks/trunk_hooks.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include <duktape.h>

#include "call/neighbours.h"
#include "db/schema.h"
#include "rest/domain/billing_resource.h"
#include "rest/rest_fixture.h"
#include "script/script_loader.h"
#include "script_fixture.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "support/shared_string_probe.h"

namespace trunk_billing_hooks_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

// Keeps the order of the list and any repeated name visible, so one string comparison checks
// names, values and places together.
std::string headers_text(const variable_list& headers)
{
    std::string out;
    for (const auto& [name, value] : headers)
        out += str(name) + "=" + str(value) + ";";
    return out;
}

// Tests of the hooks that run in a context of the trunk's own. The fixture's eval does not look
// into these contexts; trunk_global or Duktape calls on the context itself do.
class trunk_hooks : public script_fixture {
protected:
    // Trunk ids start again with each test's tables: each test starts
    // without contexts.
    void TearDown() override
    {
        // Each context is a Duktape heap of its own and has to be destroyed before the map forgets
        // its pointer. A context left in the map would serve the next test's trunk of the same id
        // with old scripts and old globals.
        for (auto& [trunk, ctx] : trunk_script_contexts)
            duk_destroy_heap(ctx);
        trunk_script_contexts.clear();
        script_fixture::TearDown();
    }
    // The code selects the trunk's script: "carrier" stands for trunk-carrier.js. With an empty
    // code the trunk gets no context.
    int32_t add_trunk(const std::string& name, const std::string& code)
    {
        const int32_t t = tables::trunks.create(false);
        tables::trunks.set(t, "name", ss(name), false, false);
        tables::trunks.set(t, "code", ss(code), false, false);
        return t;
    }
    // A global of the trunk's own context, as text.
    static std::string trunk_global(int32_t trunk, const char* name)
    {
        // A trunk without a context makes at() throw, which fails the test instead of adding an
        // empty entry to the map.
        duk_context* ctx = trunk_script_contexts.at(trunk);
        duk_get_global_string(ctx, name);
        // The text belongs to the value on Duktape's stack, so it is copied before the pop. A
        // missing global reads as "undefined".
        std::string out = duk_safe_to_string(ctx, -1);
        duk_pop(ctx);
        return out;
    }
};

TEST_F(trunk_hooks, a_trunk_gets_its_own_context_with_its_scripts_once_it_has_a_code)
{
    // Counts its own runs within one context. The value 1 after two calls on the first trunk shows
    // that the context is kept and the polyfills are not run again.
    put_file("polyfills.js", "var polyfill_runs = (typeof polyfill_runs === 'number' ? polyfill_runs : 0) + 1;");
    put_file("trunks.js", "var common_loaded = true;");
    put_file("trunk-carrier.js",
             "var calls = 0; function number(a) { calls++; return {did: 'd' + calls, ani: a.from}; }");
    const int32_t first = add_trunk("First", "");
    variable_list headers;
    shared_string did("keep"), ani("keep");
    // Without a code the hooks return false, create no context and leave the caller's values as
    // they were, here both "keep".
    EXPECT_FALSE(jsTrunkNumber(first, ss("u"), ss("t"), ss("f"), ss(""), ss(""), ss(""), did, ani));
    EXPECT_FALSE(jsTrunkHeaders(first, 0, 0, false, ss(""), ss(""), ss(""), ss(""), headers));
    EXPECT_EQ(trunk_script_contexts.count(first), 0u);
    EXPECT_EQ(str(did) + str(ani), "keepkeep");

    // The code is set after the calls that were refused, so the next call has to notice it and
    // build the context then.
    tables::trunks.set(first, "code", "carrier", false, false);
    const int32_t second = add_trunk("Second", "carrier");
    EXPECT_TRUE(jsTrunkNumber(first, ss("u"), ss("t"), ss("f1"), ss(""), ss(""), ss(""), did, ani));
    EXPECT_TRUE(jsTrunkNumber(first, ss("u"), ss("t"), ss("f2"), ss(""), ss(""), ss(""), did, ani));
    // The script's counter lives on between the calls, giving d2, and ani comes from the fourth
    // argument, which the script sees as from.
    EXPECT_EQ(str(did) + " " + str(ani), "d2 f2");
    EXPECT_TRUE(jsTrunkNumber(second, ss("u"), ss("t"), ss("f3"), ss(""), ss(""), ss(""), did, ani));
    // The same script in two contexts: each counts its own calls.
    EXPECT_EQ(str(did), "d1");
    // The two counts are joined as text: 2 calls on the first trunk and 1 on the second give "21".
    EXPECT_EQ(trunk_global(first, "calls") + trunk_global(second, "calls"), "21");
    EXPECT_EQ(trunk_global(first, "polyfill_runs") + trunk_global(first, "common_loaded"), "1true");
    EXPECT_NE(trunk_script_contexts.at(first), trunk_script_contexts.at(second));
    EXPECT_NE(trunk_script_contexts.at(first), script_context);
}

// Checks both directions: what the script receives as its argument, kept in the global seen, and
// how the different kinds of values it returns become header texts.
TEST_F(trunk_hooks, header_answers_become_header_texts)
{
    put_file("trunks.js", "");
    put_file("trunk-hdr.js",
             "var seen; function header(a) { seen = a;"
             "  return {'P-Asserted-Identity': {name: 'Alice A', uri: 'sip:41@pbx.example'},"
             "          from: '<sip:x@y>', privacy: 5}; }");
    const int32_t domain = add_domain("hdr.example");
    const int32_t alice = add_account(domain, "extensions", "41");
    const int32_t trunk = add_trunk("Carrier", "hdr");
    // The domain is set so that its absence from seen.settings means something: the script gets
    // the trunk's settings without this column.
    tables::trunks.set(trunk, "domain", ss(accounts_test::id(domain)), false, false);
    const int32_t call = tables::cobjs.create(false);
    tables::cobjs.set(call, "id", "cobj-1", false, false);
    // The legs refer to the call by id, and the hook has to collect both for the script, which
    // sees them as seen.legs.
    for (int i = 0; i < 2; ++i) {
        const int32_t leg = tables::legs.create(false);
        tables::legs.set(leg, "ref", ss(accounts_test::id(call)), false, false);
    }
    // The answer also has a from, listed second in the script. The old value is replaced where it
    // stands, so from still comes first in the result.
    variable_list headers{{ss("from"), ss("old")}};
    EXPECT_TRUE(jsTrunkHeaders(trunk, alice, call, true, ss("sip:123@carrier"), ss("4100"), ss("Alice"),
                               ss("123"), headers));
    // Enumeration order; a replaced key keeps its place; a number gives "".
    EXPECT_EQ(headers_text(headers),
              "from=<sip:x@y>;P-Asserted-Identity=\"Alice A\" <sip:41@pbx.example>;privacy=;");
    duk_context* ctx = trunk_script_contexts.at(trunk);
    // The evaluation must run in the trunk's context, because seen is a global there. If it fails,
    // the error is left on the stack in place of the result and shows up in the comparison below.
    duk_peval_string(ctx, "[Object.keys(seen).join(), seen.cobj.id, seen.legs.length, seen.settings.name,"
                          " 'domain' in seen.settings, seen.uri, seen.ani, seen.cnam, seen.number, seen.clip,"
                          " seen.user].join('|')");
    // The first part is the argument's own key list, so a field added, dropped or moved by the
    // hook breaks the test. The last part, 41, is the user of the account passed as alice.
    EXPECT_EQ(std::string(duk_safe_to_string(ctx, -1)),
              "cobj,legs,settings,uri,ani,cnam,number,clip,user|cobj-1|2|Carrier|false|sip:123@carrier|4100|Alice|"
              "123|true|41");
    duk_pop(ctx);
}

TEST_F(trunk_hooks, thrown_objects_are_read_like_answers_and_a_missing_ani_is_empty)
{
    put_file("trunks.js", "");
    // Both functions throw an object instead of returning it. The hooks must use it like an answer
    // and return true, yet still log a script error.
    put_file("trunk-throw.js", "function header() { throw {other: 'X-Thrown: 1'}; }"
                               "function number(a) { throw {did: a.uri}; }");
    const int32_t trunk = add_trunk("Thrower", "throw");
    variable_list headers;
    {
        // This capture ends with its block, so the error line looked for at the end of the test
        // has to come from the call of jsTrunkNumber.
        test_support::log_capture log(log_category_script, 9);
        EXPECT_TRUE(jsTrunkHeaders(trunk, 0, 0, false, ss(""), ss(""), ss(""), ss(""), headers));
        EXPECT_TRUE(log.has("2 Script error Trunk headers Thrower")) << log.all();
    }
    EXPECT_EQ(headers_text(headers), "other=X-Thrown: 1;");
    // Here ani starts with a value and the script's object has none, so it must end up empty. That
    // differs from a trunk without a code, where the old value stays.
    shared_string did, ani("caller");
    test_support::log_capture log(log_category_script, 9);
    EXPECT_TRUE(jsTrunkNumber(trunk, ss("555"), ss(""), ss(""), ss(""), ss(""), ss(""), did, ani));
    EXPECT_EQ(str(did) + "|" + str(ani), "555|");
    EXPECT_TRUE(log.has("2 Script error Trunk headers Thrower")) << log.all();
}

TEST_F(trunk_hooks, acme_hooks_pass_their_objects)
{
    // The fake hook records each call and chooses its answer by token. The test "1 in o.names"
    // tells a hole in the array from an element that holds null, since JSON.stringify writes both
    // as null.
    put_file("acme.js", "var acme_calls = [];"
                        "system.acme = function (o) { acme_calls.push(o.operation + ':' + JSON.stringify(o.names) +"
                        "  ':' + (o.names ? o.names.length + ',' + (1 in o.names) : o.token));"
                        "  if (o.token === 'throw') throw 'thrown-key'; if (o.token === 'obj') return {};"
                        "  return 'key-' + o.token; };");
    EXPECT_EQ(str(jsAcmeChallenge(ss("/.well-known/acme-challenge/tok"))), "key-/.well-known/acme-challenge/tok");
    // A thrown string serves as the answer, while an object that is returned gives an empty text.
    EXPECT_EQ(str(jsAcmeChallenge(ss("throw"))), "thrown-key");
    EXPECT_EQ(str(jsAcmeChallenge(ss("obj"))), "");
    // An empty name leaves a hole, so the others keep their positions: the array still has length
    // 3 but no element 1.
    jsAcmeDomain({ss("a"), ss(""), ss("b")}, ss("create"));
    // Two hosts lead to two calls of the script with one name each, not one call with both.
    jsAcmeCreate({ss("h1"), ss("h2")});
    jsAcmeRefresh({ss("h3")});
    jsAcmeDelete({ss("h4")});
    // The first three records belong to the challenges above and are skipped.
    EXPECT_EQ(eval("acme_calls.slice(3).join(' ')"),
              "create:[\"a\",null,\"b\"]:3,false create:[\"h1\"]:1,false create:[\"h2\"]:1,false "
              "refresh:[\"h3\"]:1,false delete:[\"h4\"]:1,false");
    eval("delete system.acme;");
}

class billing_hook : public script_fixture {
protected:
    // Built in place together with the fixture, so the web environment exists before SetUp runs
    // and lasts until after TearDown.
    std::optional<web_test::environment> env_{std::in_place};
};

TEST_F(billing_hook, the_script_answers_a_waiting_billing_request_once)
{
    put_file("billing.js", "var bills = [];"
                           "system.bill = function (o) { bills.push(o); };");
    const int32_t domain = add_domain("bill.example");
    rest_test::client waiting;
    http_request& c = waiting.open();
    // The id is copied because callbacks still use it after the connection has been closed.
    const int32_t id = c.id;
    // The billing resource of a system administrator hands "retrieve" to
    // the script and the request waits for the callback.
    test_support::seam_override<decltype(call_control.jsBillAccount)> hook{call_control.jsBillAccount,
                                                                            jsBillAccount};
    find_or_create_session(ss("billing-session-aaaaaaaa")).type = session_system_admin;
    c.set_session(ss("billing-session-aaaaaaaa"));
    rest_domain_billing(c, domain, ss("GET"), ss(""), ss(""));
    // This bill has no connection behind it, hence the id 0. It is the second one recorded and the
    // one that carries json.
    EXPECT_TRUE(jsBillAccount(0, domain, ss("refill"), ss("{\"a\":1}")));
    // The key lists show that json is missing altogether from the first bill, rather than present
    // and empty.
    EXPECT_EQ(eval("bills.map(function (b) { return Object.keys(b).join() + '=' + b.id + ',' + b.domain + ','"
                   " + b.action + ',' + b.json + ',' + typeof b.callback; }).join(' ')"),
              "id,domain,action,callback=" + std::to_string(id) + ",bill.example,retrieve,undefined,function "
              "id,domain,action,json,callback=0,bill.example,refill,{\"a\":1},function");
    // Nothing may be sent while the script has not called back; the request is left open.
    EXPECT_EQ(waiting.count(), 0);

    // The callback takes the id as an argument, so the script decides which request it answers.
    // The repeated id and the id 0 must both be dropped without sending anything.
    eval("bills[0].callback(" + std::to_string(id) + ", 200, '{\"credit\":5}');"
         "bills[0].callback(" + std::to_string(id) + ", 500, 'hidden');"
         "bills[1].callback(0, 200, 'nobody');");
    // The second answer finds no waiting request.
    const std::vector<rest_test::answer>& answers = waiting.answers();
    // ASSERT stops the test here, because the lines below read the first element.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status_line, "HTTP/1.1 200 Ok");
    EXPECT_EQ(answers[0].header("Content-Type"), "application/json");
    EXPECT_EQ(answers[0].body, "{\"credit\":5}");

    waiting.close();
    // A callback after the close must find no request and do nothing, which the test passes by
    // getting through this line.
    eval("bills[0].callback(" + std::to_string(id) + ", 200, 'late');");
    eval("delete system.bill;");
}

// A setter that a script put on Object.prototype throws while the bill's
// object is built: the domain's name, read from its table cell, leaves no
// viewer behind in the ring of the cell's buffer.
TEST_F(billing_hook, a_throw_while_the_bill_is_built_leaves_no_viewer_of_the_domain_name)
{
    put_file("billing.js", "system.bill = function (o) {};");
    const int32_t domain = add_domain("ring-bill.example");
    // This copy is itself a viewer of the cell's buffer, so it is taken before the ring is counted
    // and lives until the second count.
    const shared_string name = tables::domains.get(domain, ss("name"));
    const int viewers = shared_string_probe::ring_size(name);
    // Assigning domain to a new object finds the inherited setter and throws halfway through. By
    // default Duktape throws with longjmp, which runs no C++ destructors, so a string held across
    // the assignment would stay in the ring. The property is configurable so that it can be
    // deleted below.
    eval("Object.defineProperty(Object.prototype, 'domain',"
         " {set: function () { throw new Error('no'); }, configurable: true});");
    {
        test_support::log_capture log(log_category_script, 9);
        // The throw has to end inside the hook: the caller gets false and the log gets a line.
        EXPECT_FALSE(jsBillAccount(0, domain, ss("refill"), ss("")));
        EXPECT_FALSE(log.lines().empty());
    }
    // The setter would break later scripts that assign domain to a plain object, so it is removed
    // as soon as the call is done.
    eval("delete Object.prototype.domain; delete system.bill;");
    EXPECT_EQ(shared_string_probe::ring_size(name), viewers);
}

TEST_F(billing_hook, an_invoice_reaches_bill_as_an_object)
{
    put_file("billing.js", "var invoice_seen = '';"
                           "system.bill = function (o) { invoice_seen = Object.keys(o).join() + '=' + o.total; };");
    // The JSON text is parsed before the script sees it: total arrives as the number 12.5, and the
    // key list shows that no id or callback is added as for an account's bill.
    run_billing_script(ss("{\"domain\":\"d\",\"total\":12.5}"));
    EXPECT_EQ(eval("invoice_seen"), "domain,total=12.5");
    eval("delete system.bill;");
    test_support::log_capture log(log_category_script, 9);
    // With system.bill deleted there is nothing to call, and the run must leave exactly one line
    // in the log.
    run_billing_script(ss("{}"));
    EXPECT_EQ(log.lines().size(), 1u) << log.all();
}

} // namespace

} // namespace trunk_billing_hooks_test_cpp
