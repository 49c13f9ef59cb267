// The provisioning hooks: what each passes to its script function, what it
// reads back, and how a missing or unusable answer leaves its outputs.
#include "script/hooks/provisioning_hooks.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/settings_reader.h"
#include "script_fixture.h"
#include "support/seam_override.h"

namespace provisioning_hooks_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

std::map<int, std::string> settings;

shared_string read_setting(int index)
{
    auto it = settings.find(index);
    return it == settings.end() ? shared_string() : ss(it->second);
}

class provisioning_hooks : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        settings.clear();
        // After the fixture's wiring, which sets the database's reader.
        ctrl_read_registry = read_setting;
        eval("var hook_calls = [];"
             "function note_call(name, args) {"
             "  hook_calls.push(name + '(' + Array.prototype.map.call(args, function (a) {"
             "    return typeof a + ' ' + a; }).join(', ') + ')'); }");
    }
    static std::string calls() { return eval("hook_calls.join('; ')"); }

    test_support::seam_override<settings_reader> reader_{ctrl_read_registry};
};

std::string model(const phone_model& m) { return str(m.vendor) + "/" + str(m.model) + "/" + str(m.version); }

TEST_F(provisioning_hooks, model_hooks_pass_their_texts_and_read_the_fields)
{
    put_file("model.js",
             "system.getVendorModelDhcp = function () { note_call('dhcp', arguments);"
             "  return {vendor: 'V', model: 'M', version: 3}; };"
             "system.getVendorModelHttp = function () { note_call('http', arguments); if (this !== system) throw 1;"
             "  return {vendor: 'HV', model: 'HM', version: '7.1'}; };"
             "system.getVendorModelSip = function () { note_call('sip', arguments);"
             "  return {vendor: 'SV', model: 'SM', version: 'sv', url: 'http://p/', notify: true}; };");
    phone_model dhcp{ss("old"), ss("old"), ss("old")};
    EXPECT_TRUE(jsGetVendorModelDhcp(ss("0004f2000001"), ss("vc"), ss("host"), ss("10.0.0.9"), dhcp));
    EXPECT_EQ(model(dhcp), "V/M/");  // a field that is no string reads empty
    phone_model http;
    EXPECT_TRUE(jsGetVendorModelHttp(ss("0004f2000001"), ss("Phone/1.0"), http));
    EXPECT_EQ(model(http), "HV/HM/7.1");
    sip_phone_model sip;
    EXPECT_TRUE(jsGetVendorModelSip(ss("a"), ss("b"), ss("c"), sip));
    EXPECT_EQ(model(sip) + " " + str(sip.url) + " " + std::to_string(sip.notify), "SV/SM/sv http://p/ 1");
    EXPECT_EQ(calls(), "dhcp(string 0004f2000001, string vc, string host, string 10.0.0.9); "
                       "http(string 0004f2000001, string Phone/1.0); sip(string a, string b, string c)");
}

TEST_F(provisioning_hooks, answers_that_are_no_object_leave_the_outputs)
{
    put_file("model.js",
             "system.getVendorModelHttp = function () { return 'Vendor/Model'; };"
             "system.getVendorModelSip = function () { return 5; };"
             "system.getVendorModelDhcp = function () { return null; };");
    phone_model http{ss("v"), ss("m"), ss("1")};
    EXPECT_FALSE(jsGetVendorModelHttp(ss("mac"), ss("ua"), http));
    EXPECT_EQ(model(http), "v/m/1");
    sip_phone_model sip;
    sip.notify = true;
    EXPECT_FALSE(jsGetVendorModelSip(ss("a"), ss("b"), ss("c"), sip));
    EXPECT_TRUE(sip.notify);
    phone_model dhcp{ss("v"), ss("m"), ss("1")};
    EXPECT_FALSE(jsGetVendorModelDhcp(ss("mac"), ss("vc"), ss("h"), ss("ip"), dhcp));
    EXPECT_EQ(model(dhcp), "v/m/1");
}

TEST_F(provisioning_hooks, tftp_show_follows_the_response)
{
    struct case_ {
        const char* answer;
        bool result;
        bool show;
        const char* response;
    } cases[] = {
        {"{vendor: 'v', show: false}", true, true, ""},
        {"{response: 'cfg', show: true, mac: 'm', encoding: 'e'}", true, true, "cfg"},
        {"{response: 'cfg', show: 'yes'}", true, false, "cfg"},
        {"{response: 'cfg'}", true, false, "cfg"},
        {"'text'", false, false, "kept"},
    };
    int n = 0;
    for (const case_& c : cases) {
        put_file("model.js", "system.getVendorModelTftp = function (file, user) { note_call('tftp', arguments);"
                             " return " + std::string(c.answer) + "; }; // " + std::to_string(++n));
        tftp_phone_model out;
        out.response = ss("kept");
        out.show = true;
        EXPECT_EQ(jsGetVendorModelTftp(ss("cfg.xml"), ss(""), out), c.result) << c.answer;
        EXPECT_EQ(out.show, c.show) << c.answer;
        EXPECT_EQ(str(out.response), c.response) << c.answer;
    }
    EXPECT_EQ(eval("hook_calls[0]"), "tftp(string cfg.xml, string )");
}

TEST_F(provisioning_hooks, missing_functions_log_for_method_calls_only)
{
    test_support::log_capture log(log_category_script, 9);
    put_file("model.js", "delete system.getVendorModelDhcp; delete system.getButtons;"
                         " delete system.getVendorAndModels; // missing");
    put_file("checksync.js", "delete system.checksync;");
    phone_model dhcp{ss("v"), ss("m"), ss("1")};
    EXPECT_FALSE(jsGetVendorModelDhcp(ss("mac"), ss("Vendor Class"), ss("desk-7"), ss("ip"), dhcp));
    EXPECT_EQ(model(dhcp), "v/m/1");
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << log.all();
    EXPECT_EQ(lines[0].rfind("2 Script error Model DHCP Vendor Class desk-7", 0), 0u) << lines[0];

    log.clear();
    EXPECT_EQ(str(jsGetButtons(ss("v"), ss("m"))), "");
    EXPECT_EQ(str(jsGetVendorAndModels()), "");
    EXPECT_EQ(str(jsCheckSync(ss("ua"), true)), "");
    EXPECT_TRUE(log.lines().empty()) << log.all();
}

TEST_F(provisioning_hooks, text_hooks_answer_strings_only)
{
    test_support::log_capture log(log_category_script, 9);
    put_file("checksync.js", "system.checksync = function (ua, reboot) { 'use strict'; note_call('checksync', arguments);"
                             " if (this !== undefined) throw 'bound'; return reboot ? 'check-sync;reboot=true' : 5; };");
    put_file("model.js", "system.getButtons = function () { note_call('buttons', arguments); return '[1]'; };"
                         "system.getVendorAndModels = function () { throw new Error('x'); };");
    EXPECT_EQ(str(jsCheckSync(ss("Phone/2"), true)), "check-sync;reboot=true");
    EXPECT_EQ(str(jsCheckSync(ss("Phone/2"), false)), "");
    EXPECT_EQ(str(jsGetButtons(ss("yealink"), ss("t46"))), "[1]");
    EXPECT_EQ(str(jsGetVendorAndModels()), "");
    EXPECT_EQ(calls(), "checksync(string Phone/2, boolean true); checksync(string Phone/2, boolean false); "
                       "buttons(string yealink, string t46, boolean true)");
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << log.all();
    EXPECT_EQ(lines[0], "2 Script error jsGetVendorAndModels (model.js:1)");
}

TEST_F(provisioning_hooks, rps_runs_only_with_a_redirect_account)
{
    test_support::log_capture log(log_category_script, 9);
    put_file("rps.js", "hook_calls.push('loaded'); system.rps = function () { note_call('rps', arguments); return {}; };");
    EXPECT_FALSE(jsRps(ss("add"), ss("0004f2000001"), ss("d.example"), 80, 443));
    EXPECT_EQ(calls(), "");
    EXPECT_TRUE(log.lines().empty());

    for (int index : {setting_provuser, setting_provuser2, setting_provuser3, setting_provuser4, setting_provuser5,
                      setting_provuser6, setting_provuser9}) {
        settings.clear();
        settings[index] = "account";
        eval("hook_calls = []");
        EXPECT_TRUE(jsRps(ss("sub"), ss("mac"), ss(""), 0, 0)) << index;
        // Loaded once, at the first call that may run.
        EXPECT_EQ(calls(), std::string(index == setting_provuser ? "loaded; " : "") +
                               "rps(string sub, string mac, string , number 0, number 0)")
            << index;
    }
    settings[setting_provuser] = "account";
    eval("hook_calls = []");
    EXPECT_TRUE(jsRps(ss("add"), ss("0004f2000001"), ss("d.example"), 8080, 8443));
    EXPECT_EQ(calls(), "rps(string add, string 0004f2000001, string d.example, number 8080, number 8443)");
}

TEST_F(provisioning_hooks, changed_script_is_compiled_before_the_next_call)
{
    put_file("model.js", "system.getVendorModelHttp = function () { return {vendor: 'first'}; };");
    phone_model m;
    EXPECT_TRUE(jsGetVendorModelHttp(ss("mac"), ss("ua"), m));
    EXPECT_EQ(str(m.vendor), "first");
    put_file("model.js", "system.getVendorModelHttp = function () { return {vendor: 'second'}; };");
    EXPECT_TRUE(jsGetVendorModelHttp(ss("mac"), ss("ua"), m));
    EXPECT_EQ(str(m.vendor), "second");
}

} // namespace

} // namespace provisioning_hooks_test_cpp
