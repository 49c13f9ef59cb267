#include "presence/call_list.h"

#include <gtest/gtest.h>


#include "accounts/account_settings.h"
#include "control_fixture.h"
#include "net/client_loop.h"
#include "net/web_client.h"
#include "net/webclient_connection.h"
#include "support/run_peer.h"
#include "web_connections.h"
#include "web/connection_table.h"
#include "web/web_session.h"

namespace call_list_test_cpp {

using namespace presence_test;
using pbx::shared_string;

namespace {

class call_list : public control_fixture {
protected:
    void SetUp() override
    {
        control_fixture::SetUp();
        use_web_connections();
        trunk_ = pbx::tables::trunks.create(false);
        pbx::tables::trunks.set(trunk_, "name", "Carrier", false, false);
        pbx::tables::trunks.set(trunk_, "domain", shared_string(domain_), false, false);
    }
    int32_t call(const std::map<std::string, std::string>& values)
    {
        const int32_t row = pbx::tables::cobjs.create(false);
        pbx::tables::cobjs.set(row, "domain", shared_string(domain_), false, false);
        for (const auto& [k, v] : values)
            pbx::tables::cobjs.set(row, ss(k), ss(v), false, false);
        return row;
    }
    int32_t leg(int32_t call, const std::map<std::string, std::string>& values, bool main = false)
    {
        const int32_t row = pbx::tables::legs.create(false);
        pbx::tables::legs.set(row, "ref", shared_string(call), false, false);
        for (const auto& [k, v] : values)
            pbx::tables::legs.set(row, ss(k), ss(v), false, false);
        if (main)
            pbx::tables::cobjs.set(call, "leg", shared_string(row), false, false);
        return row;
    }
    int32_t trunk_ = 0;
};

TEST_F(call_list, the_call_object_has_its_members_in_order)
{
    const std::string t = std::to_string(trunk_);
    const int32_t c = call({{"from", "\"Ann \\\"A\\\"\" <sip:12@example.com>"},
                            {"to", "<tel:+4930123>"},
                            {"iu", std::to_string(a12_)},
                            {"ss", "2026-01-01 10:00"},
                            {"cmc", "77"},
                            {"priority", "2"},
                            {"state", "talking"}});
    leg(c, {{"ext", std::to_string(a12_)}, {"trunk", t}, {"rm", "b on a"}}, true);
    leg(c, {{"trunk", t}});
    leg(c, {{"ext", std::to_string(a40_)}, {"state", "terminated"}});
    EXPECT_EQ(str(pbx::call_state_json(domain_, a12_)),
              "{\"action\":\"call-state\",\"calls\":[{\"id\":" + std::to_string(c) +
                  ",\"from\":\"\\\"Ann \\\\\\\"A\\\\\\\"\\\" <sip:12@example.com>\",\"from-name\":\"Ann \\\"A\\\"\","
                  "\"from-number\":\"12\",\"to\":\"<tel:+4930123>\",\"to-name\":\"\",\"to-number\":\"+4930123\","
                  "\"account\":\"12\",\"start\":\"2026-01-01 10:00\",\"domain\":\"example.com\",\"rec\":\"on\","
                  "\"cmc\":\"77\",\"priority\":\"2\",\"trunk\":[\"Carrier\",\"Carrier*\"],\"extension\":[\"12*\"],"
                  "\"callstate\":\"\",\"state\":\"talking\"}]}");
    // Without a viewer, and for a viewer without a leg: "none".
    EXPECT_NE(str(pbx::call_state_json(domain_, 0)).find("\"rec\":\"none\""), std::string::npos);
    EXPECT_NE(str(pbx::call_state_json(domain_, a40_)).find("\"rec\":\"none\""), std::string::npos);
}

TEST_F(call_list, a_restricted_viewer_sees_calls_by_permission)
{
    const int32_t mine = call({});
    leg(mine, {{"ext", std::to_string(a12_)}}, true);
    const int32_t theirs = call({});
    leg(theirs, {{"ext", std::to_string(a40_)}}, true);
    const int32_t other_domain = add_domain("other.com");
    const int32_t elsewhere = pbx::tables::cobjs.create(false);
    pbx::tables::cobjs.set(elsewhere, "domain", shared_string(other_domain), false, false);

    auto ids = [](const std::string& json) {
        std::vector<int> out;
        for (size_t at = json.find("{\"id\":"); at != std::string::npos; at = json.find("{\"id\":", at + 1))
            out.push_back(std::stoi(json.substr(at + 6)));
        return out;
    };
    EXPECT_EQ(ids(str(pbx::call_state_json(domain_, a12_))), (std::vector<int>{mine, theirs}));
    // "all_cdr" "false": an empty "dialog_subscribe" still lets everyone
    // in; patterns let only the accounts they match.
    pbx::set_account_setting(a12_, "all_cdr", "false");
    EXPECT_EQ(ids(str(pbx::call_state_json(domain_, a12_))), (std::vector<int>{mine, theirs}));
    pbx::tables::users.set(a12_, "dialog_subscribe", "5*", false, false);
    EXPECT_EQ(ids(str(pbx::call_state_json(domain_, a12_))), (std::vector<int>{mine}));
    pbx::tables::users.set(a12_, "dialog_subscribe", "4*", false, false);
    EXPECT_EQ(ids(str(pbx::call_state_json(domain_, a12_))), (std::vector<int>{mine, theirs}));
    EXPECT_EQ(ids(str(pbx::call_state_json(0, 0))), (std::vector<int>{mine, theirs, elsewhere}));
    EXPECT_EQ(str(pbx::call_state_json(other_domain + 1, 0)), "{\"action\":\"call-state\",\"calls\":[]}");
}

// python3's http.server as the notification URL receives the list by POST.
TEST_F(call_list, real_peer_python_http_server_receives_the_post)
{
    const int32_t c = call({{"state", "ringing"}});
    leg(c, {{"ext", std::to_string(a12_)}, {"rm", "on"}}, true);
    peer::background server("exec python3 " PBX_SOURCE_DIR "/tests/presence/call_list_peer.py");
    const std::string first = server.line();
    ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
    pbx::tables::domains.set(domain_, "notification_url", ss(" http://127.0.0.1:" + first.substr(5) + "/calls "),
                             false, false);
    pbx::send_acd_user_state(domain_);
    net_test::run_until(
        [] {
            for (const auto& [key, client] : pbx::webclient_connections)
                if (!client->queue.empty())
                    return false;
            return true;
        },
        15000);
    EXPECT_EQ(server.line(), "/calls|application/json|call-state|" + std::to_string(c) + ":none");
}

} // namespace

} // namespace call_list_test_cpp
