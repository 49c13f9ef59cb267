// Scripts that call the table, account, location, certificate and crypto
// functions with wrong types, wrong counts and huge values: each call ends
// with a defined result or the engine's own error, never a crash, and the
// value stack stays as it was (the fixture checks).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <duktape.h>

#include "db/schema.h"
#include "script/hooks/lookup_sms_hooks.h"
#include "script/hooks/media_hooks.h"
#include "script_fixture.h"
#include "support/pool_bytes.h"

namespace hostile_bindings_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

class hostile_bindings : public script_fixture {};

TEST_F(hostile_bindings, wrong_types_counts_and_huge_values)
{
    const int32_t d = add_domain("a.test");
    add_account(d, "extensions", "41");
    struct case_ {
        const char* code;
        const char* expected;  // the result, or the start of the error text
    } cases[] = {
        // table handles
        {"system.tableGet.call(undefined, 1, 'x')", "TypeError"},
        {"system.tableGet.call(null, 1, 'x')", "TypeError"},
        {"system.tableGet.call(5, 1, 'x')", ""},
        {"system.tableGet.call({name: {}}, 1, 'x')", ""},
        {"system.tableGet.call({get name() { throw new Error('boom'); }}, 1)", "Error: boom"},
        {"system.tableCount.call({get name() { throw new Error('boom'); }})", "Error: boom"},
        {"Table('users').get(1e300, 'alias')", ""},
        {"Table('users').get(-1e300, 'alias')", ""},
        {"Table('users').get(NaN, 'alias')", ""},
        {"Table('users').get(Infinity, {})", ""},
        {"Table('users').has(-1)", "false"},
        {"Table('users').has('1')", "false"},
        {"Table('users').removeRow(-5)", "undefined"},
        {"Table('users').set(2147483647, 'alias', 'x') instanceof Table", "true"},
        {"Table('users').has(2147483647)", "false"},
        {"Table('users').setTemp(0, 'alias', 'x') instanceof Table", "true"},
        {"Table('users').count(1, 2)", "0"},
        {"system.tableSearch.apply(Table('users'), new Array(1000)).length", "0"},
        {"system.tableCount.apply(Table('users'), new Array(100000))", "0"},
        {"Table('users').search(null, null).length", "0"},
        {"Table('x'.repeat(100000)).count()", "0"},
        {"Table('emails').search('adr', 'a', 'b', 'c', 'd', 'e').length", "0"},
        // domains, accounts, numbers
        {"system.domainGet()", ""},
        {"system.domainGet({}, '*')", "0"},
        {"system.domainGet(-1e300, '*')", "-2147483648"},
        {"system.domainGet(NaN, '*')", "0"},
        {"system.domainSet(1e300, 'name', 'x')", "undefined"},
        {"system.accountGet('a.test', 1e300, 'alias-name')", ""},
        {"system.accountGet('a.test', -1, 'eani-number')", ""},
        {"system.accountGet(null, null, null)", ""},
        {"system.accountSet('a.test', '41', 'sani', {})", "undefined"},
        {"system.accountGet('a.test', '41', 'sani')", ""},
        {"system.accountSet()", "undefined"},
        {"system.globalNumber()", ""},
        {"system.localNumber(1, 2, 3)", ""},
        {"system.domainGlobalNumber({}, '9'.repeat(100000)).length > 0", "true"},
        {"system.domainLocalNumber(5)", ""},
        // locations
        {"system.setLocation()", "undefined"},
        {"system.setLocation(1e300, 1e300)", "undefined"},
        {"system.setLocation('a.test', {}, 'x'.repeat(100000))", "undefined"},
        // certificates and addresses
        {"system.generateCsr()", "TypeError"},
        {"system.generateCsr(new Array(4294967295), {}, '').length", "0"},
        {"system.generateCsr(['a'], {get C() { throw new Error('trap'); }}, '')", "Error: trap"},
        {"system.generateCsr({length: 1e9}, {}, '').length", "0"},
        {"system.parseKey('-----BEGIN RSA PRIVATE KEY-----\\nAAAA\\n-----END RSA PRIVATE KEY-----').n.length", "0"},
        {"system.parseKey('{\"n\": 5, \"e\": []}').n.length", "0"},
        {"system.importCertificate(1, 2, 3)", "false"},
        {"system.importCertificate('-----BEGIN CERTIFICATE-----\\n////\\n-----END CERTIFICATE-----', 'k', '')",
         "false"},
        {"system.certificateValidity({})", "0"},
        {"system.certificateValidity('.'.repeat(10000))", "0"},
        {"system.getIP('999.1.1.1')", ""},
        {"system.getIP('[::1')", ""},
        {"system.getIP('1::2::3')", ""},
        {"system.getIP(':'.repeat(100000))", ""},
        // crypto
        {"system.cryptoMd5Update.call({id: 1e300}, 'x')", "undefined"},
        {"system.cryptoSha256Digest.call(null, 'hex').length", "0"},
        {"system.cryptoSha512Destruct({})", "undefined"},
        {"system.cryptoSha1Update.call({id: 0})", "TypeError"},
        {"system.createHmac()", "undefined"},
        {"system.createHmac('sha1', 5).digest('hex')", "TypeError"},
        {"var m = system.createHmac('sha1', 'k'); m.data = 7; m.update('x')", "TypeError"},
        {"system.createHmac('sha1', 'k').update.call(undefined, 'x')", "TypeError"},
        {"system.createSign('rsa-sha256').sign()", "TypeError"},
        {"var s = system.createSign('rsa-sha256'); delete s.data; typeof s.sign('k', '')", "undefined"},
        {"var s = system.createSign('rsa-sha256'); s.sign('x'.repeat(100000), '').length", "0"},
        {"system.createCipher()", "TypeError"},
        {"var c = system.createCipher('rc4', 'k'); c.data = new Uint8Array(5); typeof c.update('x')", "undefined"},
        {"var c = system.createCipher('rc4', 'k'); c.data = 'text'; typeof c.update('x')", "undefined"},
        {"var c = system.createCipher('rc4', 'k'); for (var i = 0; i < 1032; i++) c.data[i] = 255;"
         " c.update('abcdef').length",
         "6"},
        {"var c = system.createCipher('rc4', 'k'); c.data = new Uint8Array(new ArrayBuffer(2000), 8, 1032);"
         " c.update('abc').length",
         "3"},
        {"system.createCipher('rc4', 'k').update.call(5, 'x')", "undefined"},
    };
    for (const case_& c : cases) {
        const std::string got = eval(c.code);
        const std::string expected = c.expected;
        if (expected.find("Error") != std::string::npos)
            EXPECT_EQ(got.substr(0, expected.size()), expected) << c.code;
        else
            EXPECT_EQ(got, expected) << c.code;
    }
    // Nothing of the above made rows.
    EXPECT_FALSE(tables::users.exists(2147483647));
    EXPECT_FALSE(tables::domains.exists(2147483647));
}

// A getter of the script that throws while an answer is read ends the
// call with the script's error, and what was read before it is not left
// behind: 200 such answers, each after a 4 KB text was taken, keep the
// pool where it was.
TEST_F(hostile_bindings, answers_whose_getters_throw_leave_nothing_behind)
{
    duk_context* ctx = engine();
    const struct {
        const char* name;
        duk_c_function function;
        duk_idx_t arguments;
    } natives[] = {
        {"heldLookupAnswer", js_lookup_answer, 3},
        {"heldSmsAnswer", js_sms_answer, 1},
        {"heldSpeechAnswer", js_speech_answer, 2},
    };
    for (const auto& n : natives) {
        duk_push_c_function(ctx, n.function, n.arguments);
        duk_put_global_string(ctx, n.name);
    }
    eval("var big = 'x'.repeat(4096);");
    const char* const calls[] = {
        "heldLookupAnswer(big, {score: 1, get melody() { throw new Error('trap'); }})",
        "heldSmsAnswer({from: big, get to() { throw new Error('trap'); }, text: 't'})",
        "heldSpeechAnswer([{name: big, get content() { throw new Error('trap'); }}], new Uint8Array(4096))",
        "system.pngFont('held', big, {get A() { throw new Error('trap'); }})",
    };
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        const std::string loop = std::string("var seen = ''; for (var i = 0; i < 200; ++i) try { ") + call +
                                 "; } catch (e) { seen = e.message; } seen";
        // The engine's own garbage (the getters are cycles) is collected
        // before each reading.
        const auto in_use = [&] {
            duk_gc(ctx, 0);
            duk_gc(ctx, 0);
            return int64_t(test_support::pool_bytes_in_use());
        };
        EXPECT_EQ(eval(loop), "trap");
        const int64_t before = in_use();
        EXPECT_EQ(eval(loop), "trap");
        EXPECT_LT(in_use() - before, 64 * 1024);
    }
    eval("delete heldLookupAnswer; delete heldSmsAnswer; delete heldSpeechAnswer; delete big;");
}

} // namespace

} // namespace hostile_bindings_test_cpp
