// The hooks of provisioning, web applications and mail: what they pass,
// how each answer is read, and that an unusable answer is reported and
// leaves the engine working.
#include "script/hooks/app_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prov/buttons/phone_buttons.h"
#include "script_fixture.h"
#include "support/log_capture.h"

namespace app_hooks_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

// Lines of the script category that begin with prefix.
int logged_count(const test_support::log_capture& log, const std::string& prefix)
{
    int n = 0;
    // rfind with position 0 can match only at the start of the line, so it works as a starts-with
    // test; the bool adds 0 or 1.
    for (const std::string& line : log.lines())
        n += line.rfind(prefix, 0) == 0;
    return n;
}

class app_hooks : public script_fixture {
protected:
    void TearDown() override
    {
        // A function left on system would answer in a later test that expects it to be missing, so
        // each hook's property goes, before the base teardown runs.
        eval("delete system.app; delete system.upgradeButtons; delete system.oldModelName; delete system.timezones;"
             "delete system.qrcode; delete system.emails;");
        script_fixture::TearDown();
    }
};

// One answer of system.app and what the caller must find in its output arguments afterwards;
// reported says whether exactly one error line is due.
struct app_case {
    const char* answer;  // the script's return expression
    int status;
    const char* reason;
    const char* type;
    const char* body;
    bool reported;
};

TEST_F(app_hooks, app_answers_set_the_response_or_keep_the_servers_500)
{
    // Only a numeric code counts: '201' as a string falls back to 200, while 201.9 is cut to 201.
    // A code without a known reason, such as 302, reads "Unknown". Fields that are not strings
    // (explanation: 7, body: 3) are ignored. A plain string or an exception leaves the preset 500
    // and empty texts.
    const app_case cases[] = {
        {"{code: 404}", 404, "Not Found", "", "", false},
        {"{code: 302}", 302, "Unknown", "", "", false},
        {"{code: '201'}", 200, "Ok", "", "", false},
        {"{code: 401}", 401, "Unauthorized", "", "", false},
        {"{code: 201.9, explanation: 'Made', 'content-type': 'text/plain', body: 'hi'}", 201, "Made", "text/plain",
         "hi", false},
        {"{explanation: 7, body: 3}", 200, "Ok", "", "", false},
        {"'a string'", 500, "", "", "", true},
        {"(function () { throw new Error('broken'); })()", 500, "", "", "", true},
    };
    for (const app_case& c : cases) {
        SCOPED_TRACE(c.answer);
        test_support::log_capture log(log_category_script, 9);
        // The request is stored before the answer is evaluated, so app_seen is filled even in the
        // case that throws.
        put_file("app.js", std::string("var app_seen; system.app = function (r) { app_seen = JSON.stringify(r); return ") +
                               c.answer + "; };");
        // Starts at 500 because the hook leaves the status alone when the answer is unusable.
        int status = 500;
        shared_string reason, type, body;
        jsApp(3, 9, ss("POST"), ss("https://pbx.example"), ss("app/x"), ss("in"), ss("text/json"), status, reason,
              type, body);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(str(reason) + "|" + str(type) + "|" + str(body),
                  std::string(c.reason) + "|" + c.type + "|" + c.body);
        EXPECT_EQ(logged_count(log, "2 Script error system.app"), c.reported ? 1 : 0) << log.all();
        // JSON.stringify keeps insertion order, so this fixes the order of the properties too. The
        // user 9 and the domain 3 arrive as numbers.
        EXPECT_EQ(eval("app_seen"), "{\"method\":\"POST\",\"path\":\"app/x\",\"body\":\"in\","
                                    "\"content-type\":\"text/json\",\"base\":\"https://pbx.example\",\"user\":9,"
                                    "\"domain\":3}");
    }
    // A system.app that is not a function leaves the preset status as well.
    put_file("app.js", "system.app = 5;");
    int status = 500;
    shared_string reason, type, body;
    jsApp(3, 9, ss("GET"), ss(""), ss(""), ss(""), ss(""), status, reason, type, body);
    EXPECT_EQ(status, 500);
}

TEST_F(app_hooks, upgrade_buttons_passes_the_later_button_and_the_accounts)
{
    const int32_t domain = add_domain("up.example");
    add_account(domain, "extensions", "40");
    add_account(domain, "hunts", "80");
    // up_answer is read at each call, so an eval can change the answer without writing the file
    // again.
    put_file("upgrade.js", "var up_seen;"
                           "system.upgradeButtons = function (v, m, b, a) { up_seen = [v, m, JSON.stringify(b),"
                           "  JSON.stringify(a)].join('|'); return up_answer; };");
    put_file("model.js", "");
    // Both buttons have number 1, and the script gets an object keyed by number, so "private"
    // replaces "speed".
    std::vector<phone_button> buttons(2);
    buttons[0].number = ss("1");
    buttons[0].type = ss("speed");
    buttons[1].number = ss("1");
    buttons[1].type = ss("private");
    buttons[1].label = ss("L");
    eval("var up_answer = '{\"buttons\":[]}';");
    EXPECT_EQ(str(jsUpgradeButtons(domain, buttons, ss("V"), ss("M"))), "{\"buttons\":[]}");
    EXPECT_EQ(eval("up_seen"), "V|M|{\"1\":{\"type\":\"private\",\"parameter\":\"\",\"pickup\":\"\",\"label\":\"L\","
                               "\"identity\":\"\",\"mode\":\"\"}}|{\"40\":\"extensions\",\"80\":\"hunts\"}");
    // Bytes are as good as a string: 65 and 66 come back as "AB".
    eval("up_answer = new Uint8Array([65, 66]);");
    EXPECT_EQ(str(jsUpgradeButtons(domain, buttons, ss("V"), ss("M"))), "AB");
    for (const char* answer : {"up_answer = {buttons: []};", "up_answer = 12;"}) {
        // A new capture per answer, so each must log its own single error.
        test_support::log_capture log(log_category_script, 9);
        eval(answer);
        EXPECT_EQ(str(jsUpgradeButtons(domain, buttons, ss("V"), ss("M"))), "") << answer;
        EXPECT_EQ(logged_count(log, "2 Script error ConvertOldButtons"), 1) << log.all();
    }
    // The engine still evaluates scripts after the refused answers.
    EXPECT_EQ(eval("1 + 1"), "2");
}

TEST_F(app_hooks, qrcode_reads_bytes_and_refuses_other_answers)
{
    test_support::log_capture log(log_category_script, 9);
    // With no system.qrcode defined the result is empty and nothing is logged, which the later
    // check for zero lines also covers.
    put_file("qrcode.js", "");
    EXPECT_EQ(str(jsQrcode(ss("{}"))), "");
    // A var without an initial value keeps an existing one, so running this file again would not
    // lose qr_answer.
    put_file("qrcode.js", "var qr_answer; system.qrcode = function (t, size) { return qr_answer(t, size); };");
    eval("qr_answer = function (t, size) { return new Uint8Array([137, 80, size]); };");
    // The third byte is the size argument handed to the script, 0x80 or 128. The bytes come back
    // unchanged although they are not valid UTF-8.
    EXPECT_EQ(str(jsQrcode(ss("{\"url\":\"u\"}"))), std::string("\x89P\x80", 3));
    eval("qr_answer = function (t) { return t; };");
    EXPECT_EQ(str(jsQrcode(ss("text"))), "text");
    EXPECT_EQ(log.lines().size(), 0u) << log.all();
    eval("qr_answer = function () { return {png: 1}; };");
    EXPECT_EQ(str(jsQrcode(ss("x"))), "");
    EXPECT_EQ(logged_count(log, "2 Script error qrcode"), 1) << log.all();
    eval("qr_answer = function () { return 'again'; };");
    EXPECT_EQ(str(jsQrcode(ss("x"))), "again");
}

TEST_F(app_hooks, text_hooks_and_their_missing_functions)
{
    test_support::log_capture log(log_category_script, 9);
    put_file("timezones.js", "");
    EXPECT_EQ(str(jsTimezones(ss("fmt"), ss(""), ss("Europe/Berlin"))), "");
    EXPECT_TRUE(log.lines().empty()) << log.all();
    put_file("timezones.js", "system.timezones = function (f, z) { return f + ':' + typeof z; };");
    // typeof gives "object" for null as well as for a real object, so this shows only that z is
    // neither a string nor undefined.
    EXPECT_EQ(str(jsTimezones(ss("fmt"), ss(""), ss("No/Zone"))), "fmt:object");

    put_file("upgrade.js", "");
    EXPECT_EQ(str(jsOldModelName(ss("V"), ss("M"))), "");
    // Unlike timezones, a missing oldModelName is reported.
    EXPECT_EQ(logged_count(log, "2 Script error Model DHCP"), 1) << log.all();
    put_file("upgrade.js", "system.oldModelName = function (v, m) { return v === 'V' ? v + m : 3; };");
    EXPECT_EQ(str(jsOldModelName(ss("V"), ss("M"))), "VM");
    // For "W" the script returns the number 3, which is not taken as a name.
    EXPECT_EQ(str(jsOldModelName(ss("W"), ss("M"))), "");

    put_file("emails.js", "var perf_runs = 0; system.emails = {performance: function () { perf_runs++; }};");
    jsPerformanceEmail();
    // The hook's result is not looked at; the counter proves that the function ran once.
    EXPECT_EQ(eval("perf_runs"), "1");
}

} // namespace

} // namespace app_hooks_test_cpp
