#include "cti/csta/csta_features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "cti_fixture.h"

namespace csta_features_test_cpp {

using namespace pbx;
using namespace cti_test;

const std::string ed3 = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";

class csta_features : public cti_fixture {
protected:
    void SetUp() override
    {
        cti_fixture::SetUp();
        c_ = &connect();
        login_domain(*c_);
        accounts_test::calls.clear();
    }

    std::string request(const std::string& name, const std::string& content)
    {
        const std::vector<received> answer = ask(*c_, request_xml(name, content));
        return answer.empty() ? std::string() : answer[0].xml;
    }
    // The answer and the events that followed it: root names.
    std::vector<std::string> request_all(const std::string& name, const std::string& content)
    {
        std::vector<std::string> out;
        for (const received& r : ask(*c_, request_xml(name, content))) {
            const size_t start = r.xml.find("\r\n<") + 3;
            out.push_back(r.xml.substr(start, r.xml.find_first_of(" >", start) - start));
            last_.push_back(r.xml);
        }
        return out;
    }
    static void set(int32_t account, const char* name, const char* value)
    {
        set_account_setting(account, text(name), text(value));
    }
    std::vector<std::string> audit_lines(int32_t account)
    {
        std::vector<std::string> out;
        for (int32_t row : tables::extlog.list(text("u"), shared_string(account)))
            out.push_back(str(tables::extlog.get(row, text("m"))));
        return out;
    }
    static std::string empty_answer(const char* name)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<" + std::string(name) +
               " xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"/>";
    }

    http_request* c_ = nullptr;
    std::vector<std::string> last_;
};

TEST_F(csta_features, message_waiting_reads_the_leading_count)
{
    struct case_ {
        const char* indicator;
        const char* on;
    } const cases[] = {{"0/3", "false"}, {"2/3", "true"}, {"", "false"}, {"2/3 (0/0)", "true"}};
    for (const case_& k : cases) {
        tables::extensions.set(type_row(ext41), "vm_indicator", k.indicator, false, false);
        EXPECT_EQ(request("GetMessageWaitingIndicator", "<device>41</device>"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<GetMessageWaitingIndicatorResponse xmlns=\"" + ed3 +
                      "\">\r\n<messageWaitingOn>" + k.on + "</messageWaitingOn>\r\n</GetMessageWaitingIndicatorResponse>")
            << k.indicator;
    }
    EXPECT_EQ(request("GetMessageWaitingIndicator", "<device>99</device>"), error_xml("invalidDeviceID"));
}

TEST_F(csta_features, set_mwi_false_empties_the_indicator_and_notifies_twice)
{
    struct case_ {
        const char* value;
        const char* indicator_after;
        int notifications;
    } const cases[] = {{"false", "", 2}, {"FALSE", "2/3", 1}, {"true", "2/3", 1}};
    for (const case_& k : cases) {
        tables::extensions.set(type_row(ext41), "vm_indicator", "2/3", false, false);
        accounts_test::calls.clear();
        EXPECT_EQ(request("SetMessageWaitingIndicator",
                          "<device>41</device><messageWaitingOn>" + std::string(k.value) + "</messageWaitingOn>"),
                  empty_answer("SetMessageWaitingIndicatorResponse"));
        EXPECT_EQ(ext(ext41, "vm_indicator"), k.indicator_after) << k.value;
        EXPECT_EQ(std::count(accounts_test::calls.lines().begin(), accounts_test::calls.lines().end(),
                             "mwi_notify " + accounts_test::id(ext41)),
                  k.notifications)
            << k.value;
    }
    EXPECT_EQ(request("SetMessageWaitingIndicator", "<device>99</device>"), error_xml("invalidDeviceID"));
    EXPECT_TRUE(env->log->has("5 csta_set_mwi: invalid device id 99", log_category_csta));
}

TEST_F(csta_features, do_not_disturb_is_true_only_for_true)
{
    for (const char* value : {"true", "True", "on", ""}) {
        tables::extensions.set(type_row(ext41), "dnd", value, false, false);
        EXPECT_EQ(element(request("GetDoNotDisturb", "<device>41</device>"), "doNotDisturbOn"),
                  std::string(value) == "true" ? "true" : "false")
            << value;
    }
}

TEST_F(csta_features, set_dnd_audits_stores_and_sends_the_event_to_every_monitor)
{
    const int32_t m1 = monitor(*c_, "41");
    http_request& other = connect();
    login_domain(other);
    const int32_t m2 = monitor(other, "41@dom.example");
    ASSERT_GT(m2, m1);
    EXPECT_EQ(request_all("SetDoNotDisturb", "<device>41</device><doNotDisturbOn>true</doNotDisturbOn>"),
              (std::vector<std::string>{"SetDoNotDisturbResponse", "DoNotDisturbEvent"}));
    EXPECT_EQ(last_[1],
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<DoNotDisturbEvent xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">\r\n"
              "  <monitorCrossRefID>" +
                  std::to_string(m1) +
                  "</monitorCrossRefID>\r\n"
                  "  <device>41</device>\r\n"
                  "  <doNotDisturbOn>true</doNotDisturbOn>\r\n"
                  "</DoNotDisturbEvent>");
    EXPECT_EQ(frames_of(read(other.id)).size(), 1u);
    EXPECT_EQ(ext(ext41, "dnd"), "true");
    EXPECT_EQ(audit_lines(ext41), std::vector<std::string>{"DND set to true"});
    EXPECT_EQ(request("SetDoNotDisturb", "<device>99</device>"), error_xml("invalidDeviceID"));
    EXPECT_TRUE(env->log->has("5 csta_set_dnd: invalid device id 99", log_category_csta));
}

TEST_F(csta_features, get_forwarding_lists_the_forwardings)
{
    const std::string busy = "<forwardListItem><forwardingType>forwardBusy</forwardingType><forwardStatus>true"
                             "</forwardStatus><forwardDN>200</forwardDN></forwardListItem>";
    auto no_answer = [](const std::string& count) {
        return "<forwardListItem><forwardingType>forwardNoAns</forwardingType><forwardStatus>true</forwardStatus>"
               "<forwardDN>300</forwardDN>" +
               (count.empty() ? std::string() : "<ringCount>" + count + "</ringCount>") + "</forwardListItem>";
    };
    auto immediate = [](const std::string& to) {
        return "<forwardListItem><forwardingType>forwardImmediate</forwardingType><forwardStatus>true</forwardStatus>"
               "<forwardDN>" +
               to + "</forwardDN></forwardListItem>";
    };
    struct case_ {
        const char* cfa;
        const char* cfr;
        const char* timeout;
        std::string list;
    } const cases[] = {
        {"", "", "20", busy + no_answer("4")}, {"", "", "0", busy + no_answer("1")},
        {"", "", "-6", busy + no_answer("")},  {"", "", "-11", busy + no_answer("")},
        {"100", "", "20", immediate("100")},   {"100", "150", "20", immediate("150")},
        {"", "150", "20", immediate("150")},
    };
    for (const case_& k : cases) {
        const int32_t row = type_row(ext41);
        for (auto [column, value] : {std::pair{"cfa", k.cfa}, {"cfr", k.cfr}, {"cfb", "200"}, {"cfn", "300"},
                                     {"cfn_timeout", k.timeout}})
            tables::extensions.set(row, column, value, false, false);
        EXPECT_EQ(request("GetForwarding", "<device>41</device>"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<GetForwardingResponse xmlns=\"" + ed3 +
                      "\">\r\n<forwardingList>" + k.list + "</forwardingList>\r\n</GetForwardingResponse>")
            << k.cfa << "/" << k.cfr << "/" << k.timeout;
    }
    for (const char* column : {"cfa", "cfr", "cfb", "cfn"})
        tables::extensions.set(type_row(ext42), column, "", false, false);
    EXPECT_EQ(request("GetForwarding", "<device>42</device>"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<GetForwardingResponse xmlns=\"" + ed3 +
                  "\">\r\n<forwardingList><forwardListItem>\r\n<forwardStatus>false</forwardStatus>\r\n"
                  "</forwardListItem></forwardingList>\r\n</GetForwardingResponse>");
}

TEST_F(csta_features, set_forwarding_stores_seconds_and_sends_two_events)
{
    monitor(*c_, "41");
    set(ext41, "cfn_timeout", "30");
    EXPECT_EQ(request_all("SetForwarding", "<device>41</device><forwardingType>forwardNoAns</forwardingType>"
                                           "<activateForward>true</activateForward><forwardDN>300</forwardDN>"
                                           "<ringCount>3</ringCount>"),
              (std::vector<std::string>{"SetForwardingResponse", "ForwardingEvent", "ForwardingEvent"}));
    EXPECT_EQ(ext(ext41, "cfn"), "300");
    EXPECT_EQ(ext(ext41, "cfn_timeout"), "18");
    EXPECT_EQ(audit_lines(ext41).back(), "Call forward on timeout set to 300 after 18 seconds");
    EXPECT_EQ(element(last_[1], "ringCount"), "6");
    EXPECT_EQ(element(last_[2], "ringCount"), "4");
    // A ring count beyond what the seconds can hold is stored as the most
    // they can, a negative one as none; neither wraps.
    for (const auto& [count, seconds] : {std::pair{"999999999", "2147483647"}, std::pair{"-2", "0"}}) {
        SCOPED_TRACE(count);
        request_all("SetForwarding", std::string("<device>41</device><forwardingType>forwardNoAns</forwardingType>"
                                                 "<activateForward>true</activateForward><forwardDN>300</forwardDN>"
                                                 "<ringCount>") +
                                         count + "</ringCount>");
        EXPECT_EQ(ext(ext41, "cfn_timeout"), seconds);
        EXPECT_EQ(audit_lines(ext41).back(), std::string("Call forward on timeout set to 300 after ") + seconds + " seconds");
    }

    last_.clear();
    EXPECT_EQ(request("SetForwarding", "<device>41</device><forwardingType>forwardimmediate</forwardingType>"
                                       "<activateForward>true</activateForward><forwardDN>9</forwardDN>"),
              error_xml("invalidForwardingType"));
    EXPECT_EQ(ext(ext41, "cfa"), "");

    set(ext41, "cfa", "100");
    read(c_->id);
    EXPECT_EQ(request_all("SetForwarding", "<device>41</device><forwardingType>forwardImmediate</forwardingType>"),
              (std::vector<std::string>{"SetForwardingResponse", "ForwardingEvent"}));
    EXPECT_EQ(element(last_[1], "forwardStatus"), "false");
    EXPECT_EQ(element(last_[1], "forwardTo"), "");
    EXPECT_EQ(last_[1].find("ringCount"), std::string::npos);
    EXPECT_EQ(audit_lines(ext41).back(), "Call forward cleared");
}

TEST_F(csta_features, registration_changes_give_service_events)
{
    monitor(*c_, "41");
    struct case_ {
        const char* value;
        const char* event;
    } const cases[] = {{"true", "BackInServiceEvent"}, {"false", "OutOfServiceEvent"}, {"TRUE", "OutOfServiceEvent"}};
    for (const case_& k : cases) {
        csta_notify_feature(domain, ext41, text("REGISTER"), text(k.value));
        const std::vector<received> got = frames_of(read(c_->id));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0].xml.find("<" + std::string(k.event) + " "), std::string::npos) << k.value;
        EXPECT_NE(got[0].xml.find("<device><deviceIdentifier>41</deviceIdentifier></device>"), std::string::npos);
    }
    // An account without monitors is skipped without a log line.
    env->log->clear();
    csta_notify_feature(domain, ext42, text("dnd"), text("true"));
    for (const std::string& line : env->log->lines(log_category_csta))
        EXPECT_EQ(line.find("notifying"), std::string::npos) << line;
}

TEST_F(csta_features, account_login_changes_only_its_own_features)
{
    http_request& own = connect();
    login(own); // account 41
    EXPECT_EQ(ask(own, request_xml("SetDoNotDisturb", "<device>42</device><doNotDisturbOn>true</doNotDisturbOn>"))[0].xml,
              error_xml("privilegeViolation"));
    EXPECT_EQ(ext(ext42, "dnd"), "");
    EXPECT_EQ(ask(own, request_xml("SetDoNotDisturb", "<device>41</device><doNotDisturbOn>true</doNotDisturbOn>"))[0].xml,
              empty_answer("SetDoNotDisturbResponse"));
    EXPECT_EQ(ask(own, request_xml("SetForwarding", "<device>42</device><forwardingType>forwardBusy</forwardingType>"))[0]
                  .xml,
              error_xml("privilegeViolation"));
}

TEST_F(csta_features, wired_setting_store_reaches_the_monitor)
{
    EXPECT_EQ(accounts_neighbours.csta_notify_feature, &csta_notify_feature);
    const int32_t m = monitor(*c_, "41");
    set(ext41, "dnd", "true");
    const std::vector<received> got = frames_of(read(c_->id));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].xml.find("<DoNotDisturbEvent "), std::string::npos);
    EXPECT_EQ(element(got[0].xml, "monitorCrossRefID"), std::to_string(m));
}

} // namespace csta_features_test_cpp
