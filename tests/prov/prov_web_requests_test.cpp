// The web server's request handling, as it stands, with the provisioning
// wired: the rules decide which paths are provisioning files, the
// "prefix-user-agent" texts send a phone to the TFTP folder, and the
// phone's record gives the accounts that the file is rendered for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/time_ms.h"
#include "net/access_list.h"
#include "prov/delivery/phone_records.h"
#include "prov/rules/pnp_rules.h"
#include "prov/wire.h"
#include "prov_seams.h"
#include "web/dispatch_fixture.h"

namespace prov_web_requests_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

std::string get(const std::string& target, const std::string& user_agent)
{
    return "GET " + target + " HTTP/1.1\r\nHost: pbx.test\r\nUser-Agent: " + user_agent + "\r\n\r\n";
}

class prov_web_requests : public dispatch_fixture {
protected:
    void SetUp() override
    {
        dispatch_fixture::SetUp();
        pnp_rules_clear();
        access_list_clear();
        wire_prov();
        // The file delivery is not the subject: it finds the MAC in every
        // file and renders the accounts it is given.
        web_dispatch.pnp_extract_mac = [](int32_t, const shared_string& file, const shared_string&,
                                          const shared_string&, shared_string& template_name, bool&,
                                          shared_string& mac, shared_string&, bool&,
                                          std::map<shared_string, shared_string>&) {
            call("extract " + str(file));
            template_name = "t.xml";
            mac = "001565ABCDEF";
            return true;
        };
        web_dispatch.pnp_deliver_file = [](int32_t, const std::vector<int32_t>& accounts, const shared_string&,
                                           std::map<shared_string, shared_string>&) {
            std::string line = "deliver";
            for (int32_t account : accounts)
                line += " " + str(account_name(account));
            call(line);
            return shared_string("rendered");
        };
        std::set<int32_t> rows;
        load_pnp_xml(0,
                     "<plug-and-play><file name=\"t.xml\"><pattern mac=\"4\">cfg/001565######.cfg</pattern></file>"
                     "<prefix-user-agent>AcmeTftp</prefix-user-agent></plug-and-play>",
                     true, rows);
    }
    void TearDown() override
    {
        access_list_clear();
        pnp_rules_clear();
        dispatch_fixture::TearDown();
    }

    prov_test::saved_prov_seams saved_;
};

TEST_F(prov_web_requests, the_rules_pick_provisioning_paths)
{
    EXPECT_EQ(web_dispatch.match_pnp_request, &match_pnp_request);
    http_request& c = connection();
    const std::string answer = exchange(c, get("/phones/cfg/001565ABCDEF.cfg", "Phone/1"));
    EXPECT_EQ(web_calls, (std::vector<std::string>{"extract cfg/001565ABCDEF.cfg", "deliver"}));
    EXPECT_NE(answer.find("\r\n\r\nrendered"), std::string::npos) << answer;

    // A path that no rule names takes the route of the pages.
    web_calls.clear();
    const std::string page = exchange(connection(), get("/cfg/other.cfg", "Phone/1"));
    EXPECT_TRUE(web_calls.empty());
    EXPECT_EQ(page.find("rendered"), std::string::npos) << page;
}

TEST_F(prov_web_requests, the_phone_record_gives_the_accounts)
{
    EXPECT_EQ(web_dispatch.pnp_note_phone_request, &pnp_note_phone_request);
    const int32_t phone = tables::macs.create(false);
    tables::macs.set(phone, "adr", "001565ABCDEF", false, false);
    tables::macs.set(phone, "domain", shared_string(domain), false, false);
    tables::macs.set(phone, "user", text(std::to_string(bob) + " " + std::to_string(alice)), true, false);

    // Every window closed: the phone gets no accounts.
    exchange(connection(), get("/cfg/001565ABCDEF.cfg", "Phone/1"));
    EXPECT_EQ(web_calls.back(), "deliver");

    // An open window of one of them: both, by name.
    set_account_setting(bob, "pnp_open", hex_of_8_bytes(uint64_t(ticks_now() + ticks_from_seconds(60))));
    web_calls.clear();
    exchange(connection(), get("/cfg/001565ABCDEF.cfg", "Phone/1"));
    EXPECT_EQ(web_calls.back(), "deliver 40 41");
}

TEST_F(prov_web_requests, prefix_user_agents_are_served_from_the_tftp_folder)
{
    EXPECT_EQ(web_dispatch.is_tftp_user_agent, &pnp_is_prefix_user_agent);
    std::filesystem::create_directories("tftp");
    std::ofstream("tftp/boot.txt") << "from the tftp folder";
    const std::string tftp = exchange(connection(), get("/boot.txt", "AcmeTftp/2.0 (x)"));
    EXPECT_NE(tftp.find("\r\n\r\nfrom the tftp folder"), std::string::npos) << tftp;
    const std::string other = exchange(connection(), get("/boot.txt", "Acme/2.0"));
    EXPECT_EQ(other.find("from the tftp folder"), std::string::npos) << other;
}

} // namespace

} // namespace prov_web_requests_test_cpp
