/*
 * Feeds the XML bodies of phone feature requests to apply_phone_feature_event and checks what they
 * leave behind: the account's settings, the audit rows in extlog and the agent log-in or log-out
 * hooks. One table holds the requests; before each of them the settings, the audit rows and the
 * recorded calls go back to the same start, so a case lists only what it changes.
 */
#include "presence/phone_features.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "db/schema.h"
#include "dialog_fixture.h"

namespace phone_features_test_cpp {

using namespace pbx;
using namespace presence_test;

namespace {

class phone_features : public dialog_fixture {
protected:
    void SetUp() override
    {
        dialog_fixture::SetUp();
        // Both hooks record a name that begins with "log", which is how the test collects them
        // with a single calls_of("log").
        accounts_neighbours.acd_agent_login_all = [](int32_t account) {
            record("login_all " + id(account));
            return true;
        };
        accounts_neighbours.acd_agent_logout_all = [](int32_t account) {
            record("logout_all " + id(account));
            return true;
        };
    }

    // The audit entries of the account: "address|text".
    static std::vector<std::string> audits(int32_t account)
    {
        // Rows come from the "u" column, which holds the account id as text. The iteration ends at
        // the first negative row number.
        std::vector<std::string> out;
        const resultset rows = tables::extlog.list("u", shared_string(account));
        for (resultset::iterator it = rows.begin(); *it >= 0; it.next())
            out.push_back(str(tables::extlog.get(*it, "a")) + "|" + str(tables::extlog.get(*it, "m")));
        return out;
    }
};

// A request may change settings, call an agent hook or do nothing. Only a change of settings
// leaves an audit row; agent requests and unknown elements leave none.
TEST_F(phone_features, requests_change_settings_with_an_audit_entry_each)
{
    // The audit rows take their address from this registration, so its "adr" comes back as the
    // prefix of every expected entry below.
    const int32_t phone = add_registration({{"adr", "udp:192.0.2.9:5060"}, {"fuser", id(a12_)}});
    // Some cases carry this namespace, some none and one a prefix: elements are recognised by
    // their local name in any case, whatever the namespace.
    const std::string csta = " xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\"";
    const std::string noans = "<SetForwarding" + csta +
                              "><forwardingType>forwardNoAns</forwardingType><activateForward>true</activateForward>"
                              "<forwardDN>555</forwardDN>";
    struct case_ {
        const char* name;
        std::string body;
        std::map<std::string, std::string> settings; // expected; the others stay as they were
        std::vector<std::string> audit;
        std::vector<std::string> calls;
    };
    // A ring counts as five seconds: 4 rings give cfn_timeout 20. The result is held between 0 and
    // 5000, so -3 gives 0 and 99999999999, too large for 32 bits, gives 5000. Without a ring count
    // the timeout is emptied and the audit text drops its "after" part. For dnd, "no" is stored as
    // "false" but audited as sent. If both requests come in one body, only the forwarding is
    // applied.
    const case_ cases[] = {
        {"dnd in upper case",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SetDoNotDisturb" + csta +
             "><device>12</device><doNotDisturbOn>TRUE</doNotDisturbOn></SetDoNotDisturb>",
         {{"dnd", "true"}},
         {"DND set to true set from phone"},
         {}},
        {"dnd off", "<SetDoNotDisturb><doNotDisturbOn>no</doNotDisturbOn></SetDoNotDisturb>", {{"dnd", "false"}},
         {"DND set to no set from phone"}, {}},
        {"no answer after four rings", noans + "<ringCount>4</ringCount></SetForwarding>",
         {{"cfn", "555"}, {"cfn_timeout", "20"}},
         {"Call forward on no answer to 555 after 20 seconds set from phone"},
         {}},
        {"a ring count beyond reason is clamped", noans + "<ringCount>99999999999</ringCount></SetForwarding>",
         {{"cfn", "555"}, {"cfn_timeout", "5000"}},
         {"Call forward on no answer to 555 after 5000 seconds set from phone"},
         {}},
        {"a negative ring count is clamped", noans + "<ringCount>-3</ringCount></SetForwarding>",
         {{"cfn", "555"}, {"cfn_timeout", "0"}},
         {"Call forward on no answer to 555 after 0 seconds set from phone"},
         {}},
        {"no answer without ring count", noans + "</SetForwarding>", {{"cfn", "555"}, {"cfn_timeout", ""}},
         {"Call forward on no answer to 555 set from phone"}, {}},
        {"forwarding wins over dnd",
         "<SetDoNotDisturb><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb><SetForwarding><forwardingType>"
         "forwardImmediate</forwardingType><activateForward>true</activateForward><forwardDN>777</forwardDN>"
         "</SetForwarding>",
         {{"cfa", "777"}, {"dnd", "false"}},
         {"Call forward to 777 set from phone"},
         {}},
        {"prefixed mixed-case names, escaped value kept in case",
         "<x:SetForwarding xmlns:x=\"urn:x\"><x:ForwardingType>FORWARDBUSY</x:ForwardingType>"
         "<x:ActivateForward>True</x:ActivateForward><x:ForwardDN>Ab&amp;7</x:ForwardDN></x:SetForwarding>",
         {{"cfb", "Ab&7"}},
         {"Call forward on busy to Ab&7 set from phone"},
         {}},
        {"forwarding cleared",
         "<SetForwarding><forwardingType>forwardImmediate</forwardingType><activateForward>false</activateForward>"
         "</SetForwarding>",
         {{"cfa", ""}},
         {"Call forward cleared from phone"},
         {}},
        {"unknown forwarding type", "<SetForwarding><forwardingType>forwardDND</forwardingType></SetForwarding>", {},
         {}, {}},
        {"agent logs on", "<SetAgentState><requestedAgentState>loggedOn</requestedAgentState></SetAgentState>", {}, {},
         {"login_all " + id(a12_)}},
        {"agent logs off", "<SetAgentState><requestedAgentState>LOGGEDOFF</requestedAgentState></SetAgentState>", {},
         {}, {"logout_all " + id(a12_)}},
        {"other elements", "<GetForwarding/><junk", {}, {}, {}},
    };
    // All five columns are checked for every case, so a request that also touched a setting it
    // does not list would fail.
    const char* const columns[] = {"dnd", "cfa", "cfb", "cfn", "cfn_timeout"};
    for (const case_& c : cases) {
        for (const char* column : columns)
            tables::extensions.set(type_row(a12_), column, column == std::string("dnd") ? "false" : "", false, false);
        // The unconditional forward starts filled, unlike the others. Otherwise "forwarding
        // cleared" would expect the value it started with, and an accidental clearing by another
        // case would go unseen.
        tables::extensions.set(type_row(a12_), "cfa", "100", false, false);
        // Rows of the previous case would otherwise be read as entries of this one, since audits
        // lists everything the account has.
        tables::extlog.remove_rows(tables::extlog.list("u", shared_string(a12_)));
        calls.clear();

        apply_phone_feature_event(a12_, phone, ss(c.body));
        for (const char* column : columns) {
            // Starts from the reset values above; both places have to change together.
            std::string expected = column == std::string("dnd") ? "false" : column == std::string("cfa") ? "100" : "";
            if (auto it = c.settings.find(column); it != c.settings.end())
                expected = it->second;
            EXPECT_EQ(str(get_account_setting(a12_, ss(column))), expected) << c.name << " " << column;
        }
        std::vector<std::string> expected_audit;
        for (const std::string& text : c.audit)
            expected_audit.push_back("udp:192.0.2.9:5060|" + text);
        EXPECT_EQ(audits(a12_), expected_audit) << c.name;
        // Compared for every case, so a settings request that also logged the agent in or out
        // would fail here.
        EXPECT_EQ(calls_of("log"), c.calls) << c.name;
    }
}

} // namespace

} // namespace phone_features_test_cpp
