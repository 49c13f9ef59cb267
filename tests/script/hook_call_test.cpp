// No script can end the process: hostile scripts in the place of every
// built-in hook script go through the loader and every kind of hook, and
// after each call the process runs on with the engine's value stack as it
// was; the built-in scripts then load again and answer as ever.
#include "script/hooks/hook_call.h"

#include <gtest/gtest.h>

#include <string>

#include "core/settings_reader.h"
#include "prov/buttons/phone_buttons.h"
#include "script/hooks/app_hooks.h"
#include "script/hooks/event_hooks.h"
#include "script/hooks/provisioning_hooks.h"
#include "script/script_heap.h"
#include "script_fixture.h"
#include "support/seam_override.h"

namespace hook_call_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

shared_string redirect_account(int index) { return index == setting_provuser ? ss("account") : shared_string(); }

class hook_call_test : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        ctrl_read_registry = redirect_account;
    }
    test_support::seam_override<settings_reader> reader_{ctrl_read_registry};
    test_support::seam_override<size_t> limit_{script_block_limit, size_t(8) * 1024 * 1024};
};

// The hook scripts of the built-in set; the soft-phone scripts are loaded
// at start-up and answer events.
constexpr const char* hook_scripts[] = {"model.js",    "rps.js",   "checksync.js", "upgrade.js",  "timezones.js",
                                        "qrcode.js",   "app.js",   "emails.js",    "counterpath.js", "zoiper.js"};

// Every hook and the loader once; each must leave the stack as it was.
void call_everything(const std::string& what)
{
    duk_context* ctx = script_context;
    const int top = duk_get_top(ctx);
    phone_model m;
    tftp_phone_model t;
    sip_phone_model s;
    jsGetVendorModelDhcp(ss("mac"), ss("vc"), ss("h"), ss("ip"), m);
    EXPECT_EQ(duk_get_top(ctx), top) << what << " dhcp";
    jsGetVendorModelHttp(ss("mac"), ss("ua"), m);
    EXPECT_EQ(duk_get_top(ctx), top) << what << " http";
    jsGetVendorModelTftp(ss("f"), ss(""), t);
    EXPECT_EQ(duk_get_top(ctx), top) << what << " tftp";
    jsGetVendorModelSip(ss("v"), ss("m"), ss("1"), s);
    EXPECT_EQ(duk_get_top(ctx), top) << what << " sip";
    jsRps(ss("add"), ss("mac"), ss("d"), 80, 443);
    EXPECT_EQ(duk_get_top(ctx), top) << what << " rps";
    jsCheckSync(ss("ua"), true);
    EXPECT_EQ(duk_get_top(ctx), top) << what << " checksync";
    jsGetButtons(ss("v"), ss("m"));
    EXPECT_EQ(duk_get_top(ctx), top) << what << " buttons";
    jsGetVendorAndModels();
    EXPECT_EQ(duk_get_top(ctx), top) << what << " vendors";
    jsOldModelName(ss("v"), ss("m"));
    EXPECT_EQ(duk_get_top(ctx), top) << what << " old model";
    std::vector<phone_button> old(1);
    old[0].number = ss("1");
    jsUpgradeButtons(1, old, ss("v"), ss("m"));
    EXPECT_EQ(duk_get_top(ctx), top) << what << " upgrade";
    jsTimezones(ss("posix"), ss(""), ss("GMT"));
    EXPECT_EQ(duk_get_top(ctx), top) << what << " timezones";
    jsQrcode(ss("text"));
    EXPECT_EQ(duk_get_top(ctx), top) << what << " qrcode";
    int status = 500;
    shared_string reason, type, body;
    jsApp(1, 1, ss("GET"), ss("http://pbx"), ss("/app/x"), ss(""), ss(""), status, reason, type, body);
    EXPECT_EQ(duk_get_top(ctx), top) << what << " app";
    jsPerformanceEmail();
    EXPECT_EQ(duk_get_top(ctx), top) << what << " emails";
    for (const char* file : {"counterpath.js", "zoiper.js"}) {
        load_script(ctx, ss(file), get_script_text(ss(file)));
        EXPECT_EQ(duk_get_top(ctx), top) << what << " " << file;
    }
    jsEmitCallback(ss("counterpath"), 1, 1, ss("true"));
    jsEmitCallback(ss("zoiper"), 1, 1, ss("true"));
    EXPECT_EQ(duk_get_top(ctx), top) << what << " soft phones";
    load_script(ctx, ss("hostile-load.js"), ss(what + "\nvar reloaded = 1;"));
    EXPECT_EQ(duk_get_top(ctx), top) << what << " load";
    run_posted_script(ss("typeof system"));
    EXPECT_EQ(duk_get_top(ctx), top) << what << " posted";
}

TEST_F(hook_call_test, hostile_scripts_cannot_end_the_process)
{
    const char* every_hook =
        "function every_hook(fn) { ['getVendorModelDhcp', 'getVendorModelHttp', 'getVendorModelTftp',"
        " 'getVendorModelSip', 'rps', 'checksync', 'getButtons', 'getVendorAndModels', 'oldModelName',"
        " 'upgradeButtons', 'timezones', 'qrcode', 'app', 'off']"
        ".forEach(function (n) { system[n] = fn; });"
        " system.emails = {performance: fn}; system.emit = fn; }\n";
    const char* cases[] = {
        // system itself taken away or replaced
        "system = null;",
        "system = undefined;",
        "system = 42;",
        "system = 'text';",
        "system = new Proxy({}, {get: function () { throw 'trap'; }});",
        "delete this.system;",
        // the functions replaced by what is no function
        "every_hook(7);",
        "every_hook('function');",
        "every_hook({});",
        // answers of every type
        "every_hook(function () { return undefined; });",
        "every_hook(function () { return null; });",
        "every_hook(function () { return 1.5; });",
        "every_hook(function () { return true; });",
        "every_hook(function () { return [1, 2]; });",
        "every_hook(function () { return function () {}; });",
        "every_hook(function () { return new Uint8Array(3); });",
        "every_hook(function () { return {vendor: {}, model: [], show: 'x', notify: 1}; });",
        "every_hook(function () { return new Proxy({}, {get: function () { throw 'trap'; }}); });",
        "every_hook(function () { var o = {}; Object.defineProperty(o, 'vendor',"
        " {get: function () { throw new Error('getter'); }}); return o; });",
        // throws of every kind
        "every_hook(function () { throw 'string'; });",
        "every_hook(function () { throw 12; });",
        "every_hook(function () { throw {message: 'plain'}; });",
        "every_hook(function () { throw new TypeError('typed'); });",
        "every_hook(function () { var e = new Error('e'); Object.defineProperty(e, 'lineNumber',"
        " {get: function () { throw e; }}); throw e; });",
        // runaway work
        "every_hook(function deep() { return deep() + 1; });",
        "every_hook(function () { var s = 'x'; for (;;) s += s; });",
        // a script that fails while it loads
        "throw new Error('at load');",
        "var s = 'x'; for (;;) s += s;",
    };
    eval("var saved_system = system; var saved_off = system.off; var saved_emit = system.emit;");
    int n = 0;
    for (const char* c : cases) {
        const std::string text = std::string(every_hook) + c + "\n// case " + std::to_string(++n);
        for (const char* file : hook_scripts)
            put_file(file, text);
        call_everything(c);
        eval("this.system = saved_system; system.off = saved_off; system.emit = saved_emit;");
        EXPECT_EQ(eval("typeof system.random"), "function") << c;
    }
    // The engine still works, and so does its heap.
    EXPECT_EQ(eval("[1, 2, 3].map(function (x) { return x * 2; }).join()"), "2,4,6");

    // The built-in scripts load again over what the hostile ones left and
    // answer as ever; the helpers of internals.js still work.
    for (const char* file : hook_scripts)
        put_file(file, asset(file));
    call_everything("built-in");
    phone_model m;
    EXPECT_TRUE(jsGetVendorModelHttp(ss("001565123456"), ss("Yealink SIP-T46S 66.85.0.5 00:15:65:12:34:56"), m));
    EXPECT_EQ(str(m.vendor) + " " + str(m.model), "Yealink T46S");
    EXPECT_EQ(str(jsCheckSync(ss("Cisco/SPA504G-7.5.5"), true)), "reboot");
    EXPECT_EQ(str(jsOldModelName(ss("Yealink"), ss("T46S"))), "t46s");
    EXPECT_EQ(str(jsQrcode(ss("40"))).substr(0, 4), "\x89PNG");
    int status = 500;
    shared_string reason, type, body;
    jsApp(1, 1, ss("GET"), ss("http://pbx"), ss("/app/nothing"), ss(""), ss(""), status, reason, type, body);
    EXPECT_EQ(status, 404);
    EXPECT_EQ(eval("Xml.parse('<a><b>x</b></a>').children[0].text + ' ' + Base64.encode('ab') + ' ' +"
                   " typeof system.emit + ' ' + new Table('users').name"),
              "x YWI= function users");
    eval("var call_ok = 0; system.on('hook_call_test', function () { call_ok++; }); system.emit('hook_call_test');");
    EXPECT_EQ(eval("call_ok"), "1");
    eval("delete system.emails; ['getVendorModelDhcp', 'getVendorModelHttp', 'getVendorModelTftp', 'getVendorModelSip',"
         " 'checksync', 'getButtons', 'getVendorAndModels', 'oldModelName', 'upgradeButtons', 'timezones', 'qrcode',"
         " 'app'].forEach(function (n) { delete system[n]; });");
}

} // namespace

} // namespace hook_call_test_cpp
