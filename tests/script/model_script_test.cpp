// The built-in phone scripts through their hooks: model.js recognises the
// phones of every maker whose keys the exchange writes from what they send
// (HTTP User-Agents, DHCP vendor classes, TFTP file names, the parameters
// of a plug-and-play SUBSCRIBE) and serves TFTP what the rules file names;
// checksync.js gives each maker's check-sync event; upgrade.js turns old
// button lists into today's. The identification strings are written as
// the makers document them and their phones send them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_value.h"
#include "prov/buttons/phone_buttons.h"
#include "script/hooks/app_hooks.h"
#include "script/hooks/provisioning_hooks.h"
#include "script_fixture.h"
#include "support/log_capture.h"

namespace model_script_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

class model_script : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        // Loaded afresh for each test: the test's end removes what they
        // define.
        for (const char* name : {"model.js", "checksync.js", "upgrade.js"}) {
            put_file(name, asset(name));
            loaded_script_texts[script_context].erase(ss(name));
        }
    }
    void TearDown() override
    {
        EXPECT_EQ(log_.lines(), std::vector<std::string>{}) << log_.all();
        eval("['getVendorModelDhcp', 'getVendorModelHttp', 'getVendorModelTftp', 'getVendorModelSip', 'getButtons',"
             " 'getVendorAndModels', 'checksync', 'oldModelName', 'upgradeButtons']"
             ".forEach(function (n) { delete system[n]; });");
        script_fixture::TearDown();
    }
    test_support::log_capture log_{log_category_script, 9};
};

std::string text_of(const phone_model& m) { return str(m.vendor) + "|" + str(m.model) + "|" + str(m.version); }

struct agent_case {
    const char* agent;
    const char* expected;  // vendor|model|version, "" when no phone is recognised
};

TEST_F(model_script, user_agents_of_every_maker)
{
    const agent_case cases[] = {
        {"Yealink SIP-T46S 66.85.0.5 00:15:65:12:34:56", "Yealink|T46S|66.85.0.5"},
        {"Yealink SIP-T54W 96.85.0.5 24:9a:d8:12:34:56", "Yealink|T54W|96.85.0.5"},
        {"Yealink W60B 77.83.0.85 80:5e:c0:12:34:56", "Yealink|W60B|77.83.0.85"},
        {"Yealink SIP VP-T49G 51.80.0.130 00:15:65:12:34:56", "Yealink|VP-T49G|51.80.0.130"},
        {"Fanvil X4U 2.12.1 0c383e123456", "Fanvil|X4U|2.12.1"},
        {"Grandstream Model HW GXP2170 SW 1.0.9.135 DevId 000b82123456", "Grandstream|GXP2170|1.0.9.135"},
        {"Grandstream Model HW GRP2614 V1.0A SW 1.0.5.15 DevId c074ad123456", "Grandstream|GRP2614|1.0.5.15"},
        {"Grandstream GXP2170 1.0.9.135", "Grandstream|GXP2170|1.0.9.135"},
        {"Panasonic_KX-HDV230/02.000 (0080f0123456)", "Panasonic|KX-HDV230|02.000"},
        {"Panasonic-KX-UT136/01.133 (0080f0123456)", "Panasonic|KX-UT136|01.133"},
        {"FileTransport PolycomVVX-VVX_410-UA/5.9.5.0614 Type/Application", "Polycom|VVX410|5.9.5.0614"},
        {"FileTransport PolycomSoundPointIP-SPIP_650-UA/4.0.1.13681 Type/Application", "Polycom|SPIP650|4.0.1.13681"},
        {"PolycomVVX-VVX_300-UA/5.4.1.16246", "Polycom|VVX300|5.4.1.16246"},
        {"Cisco/SPA504G-7.5.5 (00562B123456)(CCQ16090JJ5)", "Cisco|SPA504G|7.5.5"},
        {"Linksys/SPA942-6.1.5(a) (4FS00F102374)", "Linksys|SPA942|6.1.5(a)"},
        {"ALE M7 1.50.30.2021 (3c28a6123456)", "ALE|M7|1.50.30.2021"},
        {"Aastra6757i MAC:00-08-5D-23-73-01 V:3.3.1.4322-SIP", "Aastra|6757i|3.3.1.4322"},
        {"Aastra 6757i/3.3.1.4322", "Aastra|6757i|3.3.1.4322"},
        {"Mitel6867i MAC:00-08-5D-48-6A-7E V:5.1.0.2045-SIP", "Mitel|6867i|5.1.0.2045"},
        {"Htek UC926 2.0.4.4.49 00:1f:c1:12:34:56", "Htek|UC926|2.0.4.4.49"},
        {"VTech VSP736 1.1.4.0-0 0011a0123456", "VTech|VSP736|1.1.4.0-0"},
        {"drux D745 2.1.0", "drux|D745|2.1.0"},
        {"Maxwell 4 3.10.2", "Maxwell|4|3.10.2"},
        {"shandong SD-100/1.0.7", "shandong|SD-100|1.0.7"},
        // Not phones, or not phones of a maker we know.
        {"curl/7.88.1", ""},
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36", ""},
        {"Yealink", ""},
        {"", ""},
    };
    for (const agent_case& c : cases) {
        phone_model m;
        const bool found = jsGetVendorModelHttp(ss("001565123456"), ss(c.agent), m);
        EXPECT_EQ(found ? text_of(m) : std::string(), c.expected) << c.agent;
    }
}

struct dhcp_case {
    const char* mac;
    const char* vendor_class;
    const char* host;
    const char* expected;
};

TEST_F(model_script, dhcp_vendor_classes_host_names_and_mac_addresses)
{
    const dhcp_case cases[] = {
        {"001565123456", "yealink", "", "Yealink||"},
        {"000B82123456", "Grandstream GXP2170 dslforum.org", "", "Grandstream|GXP2170|"},
        {"00085D237301", "AastraIPPhone6757i", "", "Aastra|6757i|"},
        {"0004F2123456", "Polycom-SoundPointIP-SPIP_650", "", "Polycom|SPIP650|"},
        {"0004F2123456", "Polycom-VVX410", "", "Polycom|VVX410|"},
        {"0080F0123456", "Panasonic KX-HDV230", "", "Panasonic|KX-HDV230|"},
        {"000E08123456", "Cisco SPA504G", "", "Cisco|SPA504G|"},
        {"0C383E123456", "udhcp 1.30.1", "Fanvil X4U", "Fanvil|X4U|"},
        // No vendor class of a maker: the MAC address tells the maker.
        {"0C383E123456", "", "", "Fanvil||"},
        {"001FC1123456", "dhcpcd-9.4.1", "", "Htek||"},
        {"112233445566", "MSFT 5.0", "laptop", ""},
    };
    for (const dhcp_case& c : cases) {
        phone_model m;
        const bool found = jsGetVendorModelDhcp(ss(c.mac), ss(c.vendor_class), ss(c.host), ss("192.0.2.7"), m);
        EXPECT_EQ(found ? text_of(m) : std::string(), c.expected) << c.vendor_class << " " << c.mac;
    }
}

struct tftp_case {
    const char* file;
    const char* expected;  // vendor|model|version|mac|show|response|encoding, "" for no answer
};

TEST_F(model_script, tftp_names_tell_the_phone_and_the_rules_tell_the_file)
{
    // The rules: a MAC file that TFTP may serve, one only HTTP may fetch,
    // and one that wants a User-Agent (TFTP has none).
    put_file("pnp.xml", "<plug-and-play>"
                        "<file name=\"yl.cfg\" encoding=\"text\"><vendor>Yealink</vendor>"
                        "<pattern mac=\"0\">############.cfg</pattern><protocol>http, TFTP</protocol></file>"
                        "<file name=\"web.cfg\"><pattern mac=\"1\">w############.cfg</pattern>"
                        "<protocol>https</protocol></file>"
                        "<file name=\"ua.cfg\"><pattern mac=\"1\">u############.cfg</pattern>"
                        "<user-agent>Yealink</user-agent></file>"
                        "<include>more.xml</include>"
                        "</plug-and-play>");
    put_file("more.xml", "<plug-and-play><!-- boot files -->"
                         "<file name=\"boot.cfg\"><pattern>b????????????.cfg</pattern><macpos>1</macpos></file>"
                         "</plug-and-play>");
    put_file("yl.cfg", "account = {account}\n");
    put_file("boot.cfg", "boot &amp; run\n");
    const tftp_case cases[] = {
        {"y000000000066.cfg", "Yealink|T46S|||1||"},
        {"y000000000000.boot", "Yealink||||1||"},
        {"001565abcdef.cfg", "Yealink|||001565ABCDEF|1|account = {account}\n|text"},
        {"001565abcdef.boot", "Yealink|||001565ABCDEF|1||"},
        {"cfg000b82123456.xml", "Grandstream|||000B82123456|1||"},
        {"cfg0004f2123456", "Polycom|||0004F2123456|1||"},
        {"spa504G.cfg", "Cisco|SPA504G|||1||"},
        {"6757i.cfg", "Aastra|6757i|||1||"},
        {"00085D237301.cfg", "Aastra|||00085D237301|1|account = {account}\n|text"},
        {"Config0080F0123456.cfg", "Panasonic|||0080F0123456|1||"},
        {"KX-HDV230.cfg", "Panasonic|KX-HDV230|||1||"},
        {"0004f2123456-phone.cfg", "Polycom|||0004F2123456|1||"},
        {"000000000000.cfg", "Polycom||||0|account = {account}\n|text"},
        // The rules alone: a file of no maker we know.
        {"b112233445566.cfg", "|||112233445566|1|boot &amp; run\n|"},
        {"w001565abcdef.cfg", "Yealink|||001565ABCDEF|1||"},
        {"u001565abcdef.cfg", "Yealink|||001565ABCDEF|1||"},
        {"112233445566.cfg", "|||112233445566|1|account = {account}\n|text"},
        {"112233445566.boot", ""},
        {"fw.bin", ""},
        {"", ""},
    };
    for (const tftp_case& c : cases) {
        tftp_phone_model m;
        const bool found = jsGetVendorModelTftp(ss(c.file), ss(""), m);
        const std::string got = found ? text_of(m) + "|" + str(m.mac) + "|" + (m.show ? "1" : "0") + "|" +
                                            str(m.response) + "|" + str(m.encoding)
                                      : std::string();
        EXPECT_EQ(got, c.expected) << c.file;
    }
}

TEST_F(model_script, plug_and_play_subscriptions_get_the_web_address)
{
    struct sip_case {
        const char *vendor, *model, *version, *expected;  // vendor|model|version|url|notify
    } cases[] = {
        {"Yealink", "T46S", "66.85.0.5", "Yealink|T46S|66.85.0.5|http://{http}/|0"},
        {"yealink", "SIP-T54W", "96.85.0.5", "Yealink|T54W|96.85.0.5|http://{http}/|0"},
        {"Grandstream", "GXP2170", "1.0.9.135", "Grandstream|GXP2170|1.0.9.135|http://{http}/|0"},
        {"Fanvil", "X4U", "2.12.1", "Fanvil|X4U|2.12.1|http://{http}/|0"},
        // Polycom phones take no address from the NOTIFY.
        {"Polycom", "VVX_410", "5.9.5", "Polycom|VVX410|5.9.5||0"},
        {"Acme", "X1", "1", ""},
    };
    for (const sip_case& c : cases) {
        sip_phone_model m;
        m.notify = true;
        const bool found = jsGetVendorModelSip(ss(c.vendor), ss(c.model), ss(c.version), m);
        EXPECT_EQ(found ? text_of(m) + "|" + str(m.url) + "|" + (m.notify ? "1" : "0") : std::string(), c.expected)
            << c.vendor;
    }
}

TEST_F(model_script, check_sync_events_of_every_maker)
{
    struct sync_case {
        const char* agent;
        const char *sync, *reboot;
    } cases[] = {
        {"Yealink SIP-T46S 66.85.0.5", "check-sync;reboot=false", "check-sync;reboot=true"},
        {"Fanvil X4U 2.12.1", "check-sync;reboot=false", "check-sync;reboot=true"},
        {"Htek UC926 2.0.4.4.49", "check-sync;reboot=false", "check-sync;reboot=true"},
        {"Panasonic_KX-HDV230/02.000 (0080f0123456)", "check-sync;reboot=false", "check-sync;reboot=true"},
        {"Cisco/SPA504G-7.5.5 (00562B123456)", "resync", "reboot"},
        {"Linksys/SPA942-6.1.5(a)", "resync", "reboot"},
        {"Aastra 6757i/3.3.1.4322", "check-sync", "check-sync"},
        {"Mitel6867i MAC:00-08-5D-48-6A-7E V:5.1.0.2045-SIP", "check-sync", "check-sync"},
        {"PolycomVVX-VVX_410-UA/5.9.5.0614", "check-sync", "check-sync;reboot=true"},
        {"Grandstream GXP2170 1.0.9.135", "resync", "check-sync"},
        {"", "check-sync;reboot=false", "check-sync;reboot=true"},
    };
    for (const sync_case& c : cases) {
        EXPECT_EQ(str(jsCheckSync(ss(c.agent), false)), c.sync) << c.agent;
        EXPECT_EQ(str(jsCheckSync(ss(c.agent), true)), c.reboot) << c.agent;
    }
}

phone_button old_key(const char* number, const char* type, const char* parameter, const char* pickup = "",
                     const char* label = "")
{
    phone_button b;
    b.number = ss(number);
    b.type = ss(type);
    b.parameter = ss(parameter);
    b.pickup = ss(pickup);
    b.label = ss(label);
    return b;
}

TEST_F(model_script, old_button_lists_take_todays_key_names_and_types)
{
    EXPECT_EQ(str(jsOldModelName(ss("Yealink"), ss("T46S"))), "t46s");
    EXPECT_EQ(str(jsOldModelName(ss("Panasonic"), ss("KX-HDV 230"))), "kxhdv230");

    const int32_t domain = add_domain("upgrade.example");
    add_account(domain, "extensions", "40");
    add_account(domain, "hunts", "80");
    add_account(domain, "acds", "81");
    add_account(domain, "orbits", "700");
    // Positions of an old list: a watched extension, hunt group and agent
    // group, a watched number that is no account, old type words, a key of
    // an expansion unit and a key that already had a name.
    const std::vector<phone_button> old = {
        old_key("10", "blf", "81"),     old_key("2", "blf", "80", "*8"), old_key("1", "line", "", "", "Me"),
        old_key("3", "extension", "700"), old_key("4", "blf", "0301234"), old_key("5", "speeddial", "110"),
        old_key("1-2", "blf", "40"),    old_key("softkey9", "voicemail", "40"),
    };
    struct upgrade_case {
        const char *vendor, *model, *numbers;
    } cases[] = {
        {"Yealink", "T46S",
         "linekey.1 linekey.2 linekey.3 linekey.4 linekey.5 linekey.10 expansion_module.2.key.1 softkey9"},
        {"Cisco", "SPA504G", "1 2 3 4 5 10 1-2 softkey9"},
        {"Aastra", "6867i", "topsoftkey1 topsoftkey2 topsoftkey3 topsoftkey4 topsoftkey5 topsoftkey10 expmod2 key1 softkey9"},
        {"Aastra", "6757i", "softkey1 softkey2 softkey3 softkey4 softkey5 softkey10 expmod2 key1 softkey9"},
        // Htek's key names are not positions: the numbers stay.
        {"Htek", "UC926", "1 2 3 4 5 10 1-2 softkey9"},
    };
    for (const upgrade_case& c : cases) {
        const shared_string text = jsUpgradeButtons(domain, old, ss(c.vendor), ss(c.model));
        const json_value parsed(text);
        const json_value& keys = parsed.get_array("buttons");
        ASSERT_EQ(keys.array.size(), old.size()) << str(text);
        std::string numbers, rest;
        for (const json_value& k : keys.array) {
            numbers += (numbers.empty() ? "" : " ") + str(k.get_string("number"));
            rest += str(k.get_string("type")) + ":" + str(k.get_string("parameter")) + ":" +
                    str(k.get_string("pickup")) + ":" + str(k.get_string("label")) + " ";
        }
        EXPECT_EQ(numbers, c.numbers) << c.vendor;
        EXPECT_EQ(rest, "private:::Me hunt:80:*8: park:700:: speed:0301234:: speed:110:: queue:81:: "
                        "extension:40:: vm:40:: ")
            << c.vendor;
    }
}

TEST_F(model_script, button_layouts_of_the_models)
{
    const json_value all(jsGetVendorAndModels());
    ASSERT_EQ(all.type, json_array);
    std::string vendors;
    for (const json_value& v : all.array)
        vendors += str(v.get_string("vendor")) + " ";
    EXPECT_EQ(vendors, "Yealink Fanvil Grandstream Panasonic Polycom Cisco ALE Aastra VTech drux Maxwell shandong ");

    struct layout_case {
        const char *vendor, *model, *numbers;
    } cases[] = {
        {"Yealink", "T41S", "linekey.1 linekey.2 linekey.3 linekey.4 linekey.5 linekey.6"},
        {"Polycom", "VVX300", "1 2 3 4 5 6"},
        {"Aastra", "6865i", "topsoftkey1 topsoftkey2 topsoftkey3 topsoftkey4 topsoftkey5 topsoftkey6 topsoftkey7 topsoftkey8"},
        {"Panasonic", "KX-HDV130", "Flex1 Flex2"},
    };
    for (const layout_case& c : cases) {
        const json_value layout(jsGetButtons(ss(c.vendor), ss(c.model)));
        std::string numbers;
        for (const json_value& k : layout.get_array("buttons").array)
            numbers += (numbers.empty() ? "" : " ") + str(k.get_string("number"));
        EXPECT_EQ(numbers, c.numbers) << c.vendor;
        EXPECT_EQ(str(layout.get_array("buttons").array.at(0).get_string("type")), "private") << c.vendor;
    }
    EXPECT_EQ(str(jsGetButtons(ss("Htek"), ss("UC926"))), "");
    EXPECT_EQ(str(jsGetButtons(ss("Acme"), ss("X1"))), "");
}

} // namespace

} // namespace model_script_test_cpp
