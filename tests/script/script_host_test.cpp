// The global objects scripts see, console and its log lines, the logging of
// failed script calls, and the random numbers.
#include "script/script_host.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "script/script_heap.h"
#include "script/script_loader.h"
#include "script_fixture.h"

namespace script_host_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

class script_host : public script_fixture {};

// The engine's length of a function bound with a variable count.
constexpr int var = 0;

TEST_F(script_host, globals_hold_exactly_their_bindings)
{
    EXPECT_EQ(eval("Object.keys(console).join()"), "log,trace");
    EXPECT_EQ(eval("Object.keys(JSON).join()"), "stringify,parse");
    EXPECT_EQ(eval("JSON.stringify.length + ',' + JSON.parse.length"), "1,1");
    EXPECT_EQ(eval("console.log.length + ',' + console.trace.length"), "0,0");

    struct case_ {
        const char* name;
        int length;
    } cases[] = {
        {"randomBytes", var}, {"random", 2}, {"setTimeout", 2}, {"clearTimeout", 1}, {"createHmac", var},
        {"createCipher", 2}, {"createSign", 1}, {"cryptoMd5Construct", 0}, {"cryptoMd5Update", 1},
        {"cryptoMd5Digest", 1}, {"cryptoMd5Destruct", 1}, {"cryptoSha1Construct", 0}, {"cryptoSha1Update", 1},
        {"cryptoSha1Digest", 1}, {"cryptoSha1Destruct", 1}, {"cryptoSha256Construct", 0},
        {"cryptoSha256Update", 1}, {"cryptoSha256Digest", 1}, {"cryptoSha256Destruct", 1},
        {"cryptoSha384Construct", 0}, {"cryptoSha384Update", 1}, {"cryptoSha384Digest", 1},
        {"cryptoSha384Destruct", 1}, {"cryptoSha512Construct", 0}, {"cryptoSha512Update", 1},
        {"cryptoSha512Digest", 1}, {"cryptoSha512Destruct", 1}, {"setting", var}, {"pngCreate", 0},
        {"pngDestruct", 1}, {"pngSize", 2}, {"pngColor", var}, {"pngFill", 5}, {"pngInsert", var},
        {"pngSerialize", 0}, {"pngDonut", 4}, {"pngGraph", 9}, {"pngFont", 3}, {"pngWrite", 7}, {"reload", 1},
        {"parseSipContact", 1}, {"parseSipUri", 1}, {"parseSipRoute", 2}, {"version", 0}, {"http", 1},
        {"format", var}, {"email", 1}, {"parseEmailAdr", 1}, {"MySQLQuery", 1}, {"MySQLEncode", 1},
        {"decodeDataUrl", 1}, {"encodeDataUrl", 2}, {"date", var}, {"timeZone", var}, {"lang", 3},
        {"getPage", 3}, {"hasAudioFile", 1}, {"addAudioFile", 2}, {"tableAddRow", 1}, {"tableRemoveRow", 1},
        {"tableGet", 2}, {"tableHas", 1}, {"tableSet", 3}, {"tableSetTemp", 3}, {"tableCount", var},
        {"tableSearch", var}, {"domainGet", 2}, {"domainSet", 3}, {"domainGlobalNumber", 2},
        {"domainLocalNumber", 2}, {"globalNumber", 3}, {"localNumber", 3}, {"accountGet", 3},
        {"accountSet", 4}, {"saxWrite", 3}, {"parseKey", 1}, {"generateCsr", 3}, {"importCertificate", 3},
        {"certificateValidity", 1}, {"getIP", 1}, {"restApi", 1}, {"guestLoginCallback", 2},
        {"deleteFile", 1}, {"writeFile", 2}, {"readFile", 1}, {"macInfo", 0}, {"resource", var},
        {"pnpFile", 1}, {"pbxAddress", 1}, {"setLocation", 12}, {"restApiCallback", 2}, {"findUser", 2},
        {"generateKey", 1},
    };
    ASSERT_EQ(std::size(cases), 93u);
    std::string expected_names;
    for (const case_& c : cases) {
        expected_names += std::string(expected_names.empty() ? "" : ",") + c.name;
        EXPECT_EQ(eval("typeof system." + std::string(c.name) + " + ' ' + system." + c.name + ".length"),
                  "function " + std::to_string(c.length))
            << c.name;
    }
    // The scripts' own additions (the event emitter) are not enumerable;
    // what tests of this program define comes after the bindings.
    EXPECT_EQ(eval("Object.keys(system).slice(0, 93).join()"), expected_names);
    // A context with the bindings and the built-in helpers holds exactly
    // these.
    duk_context* fresh = create_script_heap();
    init_script_globals(fresh);
    for (const char* helper : {"polyfills.js", "internals.js"})
        load_script(fresh, ss(helper), ss(asset(helper)));
    duk_peval_string(fresh, "Object.keys(system).join() + ' ' + typeof system.emit");
    EXPECT_EQ(std::string(duk_safe_to_string(fresh, -1)), expected_names + " function");
    duk_destroy_heap(fresh);
    loaded_script_texts.erase(fresh);
    EXPECT_EQ(eval("typeof system.on + typeof system.emit"), "functionfunction");

    // Every function of system is built: none answers "not available".
    for (int i = 0; i < system_binding_count; ++i)
        EXPECT_NE(system_bindings[i].function, js_not_available) << system_bindings[i].name;

    // The stash objects of the later answers.
    duk_context* ctx = script_context;
    duk_push_global_stash(ctx);
    for (const char* name : {"webclient", "timeout", "mysql", "cgiclient"}) {
        duk_get_prop_string(ctx, -1, name);
        EXPECT_TRUE(duk_is_object(ctx, -1)) << name;
        duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
        EXPECT_FALSE(duk_next(ctx, -1, 0)) << name << " is not empty";
        duk_pop_2(ctx);
    }
    duk_pop(ctx);
}

TEST_F(script_host, a_second_load_does_nothing)
{
    duk_context* before = script_context;
    put_file("stats.js", "var loaded_twice = true;");
    put_file("manifest.json", "{\"second.js\":1}");
    put_file("second.js", "var loaded_twice = true;");
    load_builtin_scripts();
    EXPECT_EQ(script_context, before);
    EXPECT_EQ(eval("typeof loaded_twice"), "undefined");
}

TEST_F(script_host, json_ignores_replacer_and_reviver)
{
    EXPECT_EQ(eval("JSON.stringify({a:[1,'x'],b:{c:null}}, function(){return 7}, 4)"),
              "{\"a\":[1,\"x\"],\"b\":{\"c\":null}}");
    EXPECT_EQ(eval("JSON.parse('{\"a\":5}', function(){return 7}).a"), "5");
    EXPECT_EQ(eval("try { JSON.parse('{') } catch (e) { e.name }"), "SyntaxError");
}

TEST_F(script_host, console_log_joins_strings_at_its_level)
{
    test_support::log_capture log(log_category_script, 9);
    struct case_ {
        const char* code;
        std::vector<std::string> lines;  // "<level> <text>"
    } cases[] = {
        {"console.log(3, 'a', 'b')", {"3 a b"}},
        {"console.log()", {"5 "}},
        {"console.log('only')", {"5 only"}},
        {"console.log('ab\\u0000cd', 'e')", {"5 ab e"}},
        {"console.log(4.9, 'x')", {"4 x"}},
        {"console.log('a', 1)", {}},
        {"console.log(2, 'a', null)", {}},
    };
    for (const case_& c : cases) {
        log.clear();
        eval(std::string("var r; try { ") + c.code + "; r = 'ok' } catch (e) { r = e }");
        EXPECT_EQ(log.lines(), c.lines) << c.code;
        const std::string thrown = eval("typeof r + ':' + r");
        EXPECT_EQ(thrown, c.lines.empty() ? "string:console.log without string argument" : "string:ok") << c.code;
    }
    // Above the category's level nothing is written.
    global_log.levels[log_category_script] = 2;
    log.clear();
    eval("console.log(3, 'quiet')");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(script_host, console_trace_logs_in_the_named_category_and_domain)
{
    test_support::log_capture log(log_category_script, 9);
    for (int c = 0; c < log_category_count; ++c)
        log.also(c, 9);
    const int32_t domain = add_domain("trace.example");
    log_store& store = log_domain_store(domain);
    store.max_count = 100;
    store.levels[log_category_sip] = 9;

    struct case_ {
        const char* name;
        int category;
    } cases[] = {
        {"GENERAL", 0}, {"SIP", 1}, {"MEDIA", 2}, {"APP", 3}, {"EMAIL", 4}, {"WEBSERVER", 5},
        {"REGISTER", 6}, {"SNMP", 7}, {"TRUNK", 8}, {"SOAP", 9}, {"TFTP", 10}, {"WEBCLIENT", 11},
        {"PSTN", 12}, {"TLS", 13}, {"LDAP", 14}, {"PACKETS", 15}, {"CONFIG", 16}, {"ACME", 17},
        {"DNS", 18}, {"BILLING", 19}, {"CSTA", 21}, {"CRM", 22},
        // Anything else, also in another case, is the scripting category.
        {"sip", 20}, {"SCRIPT", 20}, {"", 20},
    };
    for (const case_& c : cases) {
        log.clear();
        eval(std::string("console.trace('") + c.name + "', 4, 'nowhere.example', 'text', 'extra')");
        const std::vector<test_support::logged_line> lines = log.stored(test_support::log_capture::every_category);
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].category, c.category) << c.name;
        EXPECT_EQ(lines[0].level, 4) << c.name;
        EXPECT_EQ(lines[0].text, "text") << c.name;
    }

    // Three arguments: nothing at all.
    log.clear();
    eval("console.trace('SIP', 1, 'trace.example')");
    EXPECT_TRUE(log.stored(test_support::log_capture::every_category).empty());

    // A known domain gets the line in its own log too; a non-number level is 0.
    eval("console.trace('SIP', 3, 'trace.example', 'to both')");
    eval("console.trace('SIP', '7', 'trace.example', 'level zero')");
    std::vector<std::string> in_domain;
    log_lock.lock("console_trace test", 1);
    for (const log_message& m : store.messages)
        in_domain.push_back(std::to_string(m.level) + " " + str(m.text) + " " + std::to_string(m.domain));
    log_lock.unlock("console_trace test", 2);
    EXPECT_EQ(in_domain, (std::vector<std::string>{"3 to both " + std::to_string(domain),
                                                   "0 level zero " + std::to_string(domain)}));
    EXPECT_EQ(log.lines(log_category_sip), (std::vector<std::string>{"3 to both", "0 level zero"}));
    clear_domain_log(domain);
    store.levels[log_category_sip] = 0;
    store.max_count = 0;
    log_delete_domain(domain);
}

TEST_F(script_host, report_script_error_names_the_place_not_the_message)
{
    test_support::log_capture log(log_category_script, 9);
    duk_context* ctx = script_context;
    struct case_ {
        const char* code;
        const char* line;
    } cases[] = {
        {"throw 'secret text'", "Script error my label"},
        {"throw 42", "Script error my label"},
        {"throw {message: 'secret text'}", "Script error my label"},
        {"throw null", "Script error my label"},
        {"\n\n\n\n\n\nthrow new Error('secret text')", "Script error my label (x.js:7)"},
        {"\n\nundefined_function_of_a_test()", "Script error my label (x.js:3)"},
        {"throw Object.create(TypeError.prototype)", "Script error my label (undefined:undefined)"},
        // An error whose place cannot be read is reported without it.
        {"var e = new Error('m'); Object.defineProperty(e, 'fileName', {get: function () { throw 1 }}); throw e",
         "Script error my label"},
    };
    for (const case_& c : cases) {
        log.clear();
        const int top = duk_get_top(ctx);
        duk_push_string(ctx, "x.js");
        ASSERT_EQ(duk_pcompile_string_filename(ctx, 0, c.code), 0) << c.code;
        ASSERT_NE(duk_pcall(ctx, 0), 0) << c.code;
        report_script_error(ctx, "my label");
        EXPECT_EQ(duk_get_top(ctx), top + 1) << c.code;
        duk_pop(ctx);
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("2 ") + c.line}) << c.code;
    }
}

TEST_F(script_host, random_numbers_stay_in_their_range)
{
    EXPECT_EQ(eval("system.random(5, 5)"), "0");
    EXPECT_EQ(eval("(function () { for (var i = 0; i < 10000; i++) {"
                   " var r = system.random(-3, 4); if (r < -3 || r >= 4 || r !== Math.floor(r)) return r; }"
                   " return 'ok'; })()"),
              "ok");
    // Every value of a small range turns up.
    EXPECT_EQ(eval("(function () { var seen = {}; for (var i = 0; i < 2000; i++) seen[system.random(10, 13)] = 1;"
                   " return Object.keys(seen).sort().join(); })()"),
              "10,11,12");
    // high below low: unsigned arithmetic, an answer and no fault.
    EXPECT_EQ(eval("typeof system.random(10, 3)"), "number");
    EXPECT_EQ(eval("try { system.random('1', 2) } catch (e) { e.name }"), "TypeError");

    EXPECT_EQ(eval("var b = system.randomBytes(4); (b instanceof Uint8Array) + ' ' + b.length"), "true 4");
    EXPECT_EQ(eval("system.randomBytes(0).length + ' ' + system.randomBytes(-5).length"), "0 0");
    EXPECT_EQ(eval("var s = system.randomBytes(4, 'ab'); typeof s + ' ' + s.length + ' ' + /^[ab]{4}$/.test(s)"),
              "string 4 true");
    EXPECT_EQ(eval("var s = system.randomBytes(4, ''); typeof s + ' [' + s + ']'"), "string []");
    EXPECT_EQ(eval("try { system.randomBytes(4, 7) } catch (e) { e.name }"), "TypeError");
    // Two draws of 16 bytes differ.
    EXPECT_EQ(eval("Duktape.enc('hex', system.randomBytes(16)) !== Duktape.enc('hex', system.randomBytes(16))"),
              "true");
}

} // namespace

} // namespace script_host_test_cpp
