// What wire_script gives the subsystems below: the script-heap gauge and
// the check-sync Event text of the accounts' reboot and resync NOTIFYs.
#include "script/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "accounts/bulk_actions.h"
#include "apps/messaging/neighbours.h"
#include "bus/media_cmds_neighbours.h"
#include "call/cdr.h"
#include "call/neighbours.h"
#include "core/neighbours.h"
#include "core/settings_reader.h"
#include "db/schema.h"
#include "db/neighbours.h"
#include "links/billing/neighbours.h"
#include "presence/dialog_neighbours.h"
#include "prov/neighbours.h"
#include "rest/neighbours.h"
#include "rest/resources/neighbours.h"
#include "script/hooks/acme_billing_hooks.h"
#include "script/hooks/app_hooks.h"
#include "script/hooks/event_hooks.h"
#include "script/hooks/location_hooks.h"
#include "script/hooks/lookup_sms_hooks.h"
#include "script/hooks/media_hooks.h"
#include "script/hooks/provisioning_hooks.h"
#include "script/hooks/trunk_hooks.h"
#include "script/script_heap.h"
#include "script/script_loader.h"
#include "script_fixture.h"
#include "support/seam_override.h"
#include "web/neighbours.h"

namespace wire_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

class script_wire : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        wire_script();
    }
    test_support::seam_override<core_neighbours> saved_core_{neighbours};
    test_support::seam_override<call_object_services> saved_call_{call_neighbours};
    test_support::seam_override<call_control_services> saved_control_{call_control};
    test_support::seam_override<billing_script_neighbours> saved_billing_{billing_neighbours};
    test_support::seam_override<media_command_services> saved_media_{media_cmd_neighbours};
    test_support::seam_override<dialog_state_services> saved_dialog_{dialog_neighbours};
    test_support::seam_override<prov_neighbour_services> saved_prov_{prov_neighbours};
    test_support::seam_override<rest_neighbours> saved_rest_{rest_hooks};
    test_support::seam_override<rest_resources_neighbours> saved_resources_{rest_resources_hooks};
    test_support::seam_override<messaging_hooks> saved_messaging_{messaging_neighbours};
    test_support::seam_override<web_dispatch_neighbours> saved_web_{web_dispatch};
};

TEST_F(script_wire, the_seams_below_call_the_script_hooks)
{
    EXPECT_EQ(call_neighbours.jsEmitCdr, &jsEmitCdr);
    EXPECT_EQ(call_neighbours.jsEmitCallEvent, &jsEmitCallEvent);
    EXPECT_EQ(call_neighbours.jsLookup, &jsLookup);
    EXPECT_EQ(call_control.jsTrunkHeaders, &jsTrunkHeaders);
    EXPECT_EQ(call_control.jsBillAccount, &jsBillAccount);
    EXPECT_EQ(billing_neighbours.run_billing_script, &run_billing_script);
    EXPECT_EQ(db_neighbours.jsAcmeCreate, &jsAcmeCreate);
    EXPECT_EQ(db_neighbours.jsAcmeDelete, &jsAcmeDelete);
    EXPECT_EQ(media_cmd_neighbours.jsSpeech, &jsSpeech);
    EXPECT_EQ(dialog_neighbours.jsEmitDialogState, &jsEmitDialogState);
    EXPECT_EQ(accounts_neighbours.jsLocationChange, &jsLocationChange);
    EXPECT_EQ(prov_neighbours.jsOldModelName, &jsOldModelName);
    EXPECT_EQ(prov_neighbours.jsUpgradeButtons, &jsUpgradeButtons);
    EXPECT_EQ(prov_neighbours.jsTimezones, &jsTimezones);
    EXPECT_EQ(rest_hooks.jsEmitGuestLogin, &jsEmitGuestLogin);
    EXPECT_EQ(rest_hooks.jsEmitCallback, &jsEmitCallback);
    EXPECT_EQ(rest_hooks.jsSendSms, &jsSendSms);
    EXPECT_EQ(rest_hooks.jsSendSmsNoResult, &jsSendSmsNoResult);
    EXPECT_EQ(rest_hooks.jsGetButtons, &jsGetButtons);
    EXPECT_EQ(rest_hooks.jsGetVendorAndModels, &jsGetVendorAndModels);
    EXPECT_EQ(web_dispatch.jsAcmeChallenge, &jsAcmeChallenge);
    EXPECT_EQ(web_dispatch.jsReceiveSms, &jsReceiveSms);
    EXPECT_EQ(web_dispatch.jsApp, &jsApp);
    EXPECT_EQ(rest_resources_hooks.jsEmitOAuthCode, &jsEmitOAuthCode);
    EXPECT_EQ(rest_resources_hooks.run_posted_script, &run_posted_script);
    EXPECT_EQ(rest_resources_hooks.jsGetAcdInfo, &jsGetAcdInfo);
    EXPECT_EQ(messaging_neighbours.jsSendSmsNoResult, &jsSendSmsNoResult);
    EXPECT_EQ(messaging_neighbours.jsSendSmsWav, &jsSendSmsWav);
    EXPECT_EQ(messaging_neighbours.systemTranscribe, &systemTranscribe);
    EXPECT_EQ(messaging_neighbours.jsQrcode, &jsQrcode);
}

TEST_F(script_wire, a_location_from_the_user_settings_links_a_locations_row)
{
    const int32_t domain = add_domain("where.example");
    const int32_t ext = add_account(domain, "extensions", "41");
    user_location_fields fields;
    fields.city = ss("Springfield");
    fields.zip = ss("12345");
    rest_resources_hooks.store_location(domain, ext, fields);
    const int32_t row = tables::users.get(ext, "location").to_int();
    ASSERT_GT(row, 0);
    EXPECT_EQ(str(tables::locations.get(row, "city")), "Springfield");
    EXPECT_EQ(str(tables::locations.get(row, "zip")), "12345");
    EXPECT_EQ(str(tables::locations.get(row, "street")), "");
}

TEST_F(script_wire, an_agent_login_record_reaches_the_cdr_event)
{
    eval("var wired_cdrs = []; system.emit = function (n, o) { wired_cdrs.push(n + ' ' + o.domain + ' ' + o.wuc); };");
    const int32_t domain = add_domain("cdr.example");
    const int32_t agent = add_account(domain, "extensions", "40");
    const int32_t group = add_account(domain, "acds", "80");
    write_login_cdr(agent, group, ss("shift"), true);
    EXPECT_EQ(eval("wired_cdrs.join()"), "cdr cdr.example shift true");
    eval("delete system.emit;");
}

TEST_F(script_wire, a_changed_eani_setting_reaches_eani_js_and_the_adapters_pass_through)
{
    test_support::seam_override<settings_reader> reader{ctrl_read_registry};
    ctrl_read_registry = [](int index) { return shared_string(index == setting_location_provider ? "provider" : ""); };
    put_file("eani.js", "var wired_eani = [];"
                        "system.eani = function (d, a, n) { wired_eani.push([d, a, n].join('/')); };");
    const int32_t domain = add_domain("eani.example");
    const int32_t ext = add_account(domain, "extensions", "55");
    ASSERT_TRUE(set_account_setting(ext, ss("eani"), ss("111 222")));
    EXPECT_EQ(eval("wired_eani.join()"), "eani.example/55/n" + accounts_test::id(domain) + ":222");
    // A changed ordinary caller number of the extension or the domain leaves
    // a set emergency number registered.
    tables::domains.set(domain, "e911_ani", "911", false, false);
    accounts_neighbours.jsEaniChange(domain, ext, ss("333"), false);
    accounts_neighbours.jsEaniChange(domain, 0, ss("444"), false);
    EXPECT_EQ(eval("wired_eani.join()"), "eani.example/55/n" + accounts_test::id(domain) + ":222");
    accounts_neighbours.jsEaniChange(domain, 0, ss("912"), true);
    EXPECT_EQ(eval("wired_eani.join()"), "eani.example/55/n" + accounts_test::id(domain) + ":222,eani.example//n" +
                                             accounts_test::id(domain) + ":912");
    eval("delete system.eani;");
    loaded_script_texts[engine()].erase(ss("eani.js"));

    // The trunk-number adapter: no code, no change.
    shared_string did("d"), ani("a");
    call_neighbours.jsTrunkNumber(0, ss("u"), ss(""), ss(""), ss(""), ss(""), ss(""), did, ani);
    EXPECT_EQ(str(did) + str(ani), "da");
    // The HTTP model adapter copies the script's answer.
    put_file("model.js", "system.getVendorModelHttp = function (mac, ua) { return {vendor: 'V', model: ua, version: 2}; };");
    shared_string vendor, model, version("old");
    prov_neighbours.jsGetVendorModelHttp(ss("mac"), ss("Desk"), vendor, model, version);
    EXPECT_EQ(str(vendor) + "/" + str(model) + "/" + str(version), "V/Desk/");
    eval("delete system.getVendorModelHttp;");
    loaded_script_texts[engine()].erase(ss("model.js"));
}

TEST_F(script_wire, gauge_reads_the_engine_heap)
{
    EXPECT_EQ(neighbours.script_heap_bytes, &script_heap_bytes);
    EXPECT_GT(neighbours.script_heap_bytes(), 0);
    EXPECT_EQ(neighbours.script_heap_bytes(), int64_t(script_memory_bytes));
}

TEST_F(script_wire, reboot_notify_carries_the_check_sync_text_of_the_script)
{
    EXPECT_EQ(accounts_neighbours.jsCheckSync, &jsCheckSync);
    put_file("checksync.js", "system.checksync = function (ua, reboot) {"
                             " return 'check-sync;ua=' + ua + (reboot ? ';reboot=true' : ''); };");
    const int32_t domain = add_domain("sync.example");
    const int32_t account = add_account(domain, "extensions", "100");
    const int32_t binding = add_registration({{"fuser", accounts_test::id(account)}, {"user_agent", "Desk/1"}});
    accounts_test::bindings[account] = {binding};
    accounts_test::calls.clear();
    reboot_accounts(account);
    const std::string notify = "notify_registration " + accounts_test::id(domain) + " " +
                               accounts_test::id(binding) + " check-sync;ua=Desk/1;reboot=true '' ''";
    EXPECT_EQ(std::count(accounts_test::calls.begin(), accounts_test::calls.end(), notify), 1)
        << testing::PrintToString(std::vector<std::string>(accounts_test::calls.begin(), accounts_test::calls.end()));
}

} // namespace

} // namespace wire_test_cpp
