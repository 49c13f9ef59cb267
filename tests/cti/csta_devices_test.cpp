#include "cti/csta/csta_devices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/resultset.h"
#include "cti_fixture.h"

namespace csta_devices_test_cpp {

using namespace pbx;
using namespace cti_test;

class csta_devices : public cti_fixture {
protected:
    int monitor_of(const std::vector<received>& answer)
    {
        return answer.size() == 1 ? std::stoi("0" + element(answer[0].xml, "monitorCrossRefID")) : -1;
    }

    int32_t add_leg(const char* call_id, int32_t extension, int32_t call = 0)
    {
        const int32_t leg = tables::legs.create(false);
        tables::legs.set(leg, "cid", call_id, false, false);
        tables::legs.set(leg, "ext", extension ? shared_string(extension) : shared_string(), false, false);
        tables::legs.set(leg, "ref", shared_string(call), false, false);
        return leg;
    }
    int32_t add_call(const char* id, int32_t ivr, int32_t in_domain = 0)
    {
        const int32_t call = tables::cobjs.create(false);
        tables::cobjs.set(call, "domain", shared_string(in_domain ? in_domain : domain), false, false);
        tables::cobjs.set(call, "id", id, false, false);
        tables::cobjs.set(call, "iu", ivr ? shared_string(ivr) : shared_string(), false, false);
        return call;
    }
};

TEST_F(csta_devices, repeated_monitor_start_replaces_the_sessions_monitor)
{
    http_request& first = connect();
    login(first);
    const int a = monitor_of(ask(first, monitor_xml("41")));
    const int b = monitor_of(ask(first, monitor_xml("41@dom.example")));
    EXPECT_GT(a, 0);
    EXPECT_GT(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(csta_monitors.size(), 1);
    EXPECT_EQ(str(csta_monitors.get(b, "d")), "41");
    EXPECT_EQ(str(csta_monitors.get(b, "u")), std::to_string(ext41));
    EXPECT_EQ(csta_monitors.get(b, "i"), first.session_id);
    EXPECT_TRUE(env->log->has("8 Add monitor 41 " + str(session_id_for_log(first.session_id)), log_category_csta));

    http_request& second = connect();
    login(second);
    monitor_of(ask(second, monitor_xml("41")));
    EXPECT_EQ(csta_monitors.size(), 2);
}

TEST_F(csta_devices, monitor_start_failures)
{
    http_request& c = connect();
    login(c);
    std::vector<received> answer = ask(c, monitor_xml("99"));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].xml, error_xml("invalidMonitorObject"));
    EXPECT_TRUE(env->log->has("6 Monitor Start Request failed for device obj=99", log_category_csta));

    // 42 lets only 43 watch it; 41 is refused.
    tables::users.set(ext42, "dialog_subscribe", "43", false, false);
    answer = ask(c, monitor_xml("42"));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].xml, error_xml("privilegeViolation"));
    EXPECT_TRUE(env->log->has("6 MonitorStart request failed because " + str(account_address(ext41)) +
                                  " does not have permission to monitor 42",
                              log_category_app))
        << env->log->all();
    EXPECT_EQ(csta_monitors.size(), 0);
}

TEST_F(csta_devices, report_status_lists_active_calls)
{
    add_leg("call-b@host", ext41);
    add_leg("call-a&<x>", ext41);
    add_leg("other@host", ext42);
    const int32_t call = add_call("ivr-call", ivr50);
    add_leg("ivr-leg", 0, call);
    // A session of the whole domain: an account login watches only its own
    // device.
    http_request& c = connect();
    login_domain(c);
    struct case_ {
        const char* device;
        const char* report;
        const char* line; // null: no activeCalls line
    };
    const case_ cases[] = {
        {"41", "TRUE", "  <activeCalls><call>call-b@host</call><call>call-a&amp;&lt;x&gt;</call></activeCalls>\r\n"},
        {"41", "", nullptr},
        {"41", "false", nullptr},
        {"50", "true", "  <activeCalls><call>ivr-call</call></activeCalls>\r\n"},
    };
    for (const case_& k : cases) {
        const std::vector<received> answer = ask(c, monitor_xml(k.device, k.report));
        ASSERT_EQ(answer.size(), 1u);
        const std::string& xml = answer[0].xml;
        if (k.line)
            EXPECT_NE(xml.find(std::string("</actualMonitorMediaClass>\r\n") + k.line + "</MonitorStartResponse>"),
                      std::string::npos)
                << xml;
        else
            EXPECT_EQ(xml.find("activeCalls"), std::string::npos) << xml;
    }
    // A device without calls: an empty element.
    tables::legs.clear();
    const std::vector<received> answer = ask(c, monitor_xml("41", "true"));
    ASSERT_EQ(answer.size(), 1u);
    std::string xml = answer[0].xml;
    const std::string id = element(xml, "monitorCrossRefID");
    const std::string tag = "<monitorCrossRefID>" + id;
    xml.replace(xml.find(tag), tag.size(), "<monitorCrossRefID>ID");
    EXPECT_EQ(xml, golden("monitor_start_response.xml"));
}

TEST_F(csta_devices, find_connection_resolves_legs)
{
    const int32_t leg41 = add_leg("c41", ext41, add_call("call41", 0));
    // The same Call-ID on a call of another domain does not count there.
    add_leg("c61", ext61, add_call("call61", 0, other_domain));
    const int32_t ivr_call = add_call("ivr-call", ivr50);
    const int32_t ivr_leg = add_leg("civr", 0, ivr_call);
    const int32_t plain_call = add_call("plain", 0);
    add_leg("cplain", 0, plain_call);
    struct case_ {
        const char* call_id;
        const char* device;
        int32_t leg;
    };
    const case_ cases[] = {
        {"c41", "41", leg41},  {"c41", "42", leg41}, {"c41", "99", 0},  {"none", "41", 0},
        {"civr", "50", ivr_leg}, {"cplain", "50", 0}, {"c41", "50", 0}, {"c61", "41", 0},
    };
    for (const case_& k : cases)
        EXPECT_EQ(csta_find_connection(domain, shared_string(k.call_id), shared_string(k.device)), k.leg)
            << k.call_id << " " << k.device;
}

TEST_F(csta_devices, logical_device_information)
{
    http_request& c = connect();
    login(c);
    std::vector<received> answer = ask(c, request_xml("GetLogicalDeviceInformation", "<device>99</device>"));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].xml, error_xml("invalidDeviceID"));

    answer = ask(c, request_xml("GetLogicalDeviceInformation", "<device>42@dom.example</device>"));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].xml, golden("get_logical_device_information_response.xml"));

    add_registration({{"tuser", std::to_string(ext42)}, {"contact", "<sip:42@192.0.2.5>"}});
    add_registration({{"tuser", std::to_string(ext42)},
                      {"contact", "<sip:42@192.0.2.6>"},
                      {"instance", "<urn:uuid:00000000-0000-1000-8000-000b82000001>"}});
    answer = ask(c, request_xml("GetLogicalDeviceInformation", "<device>42</device>"));
    ASSERT_EQ(answer.size(), 1u);
    const std::string address = str(account_address(ext42));
    EXPECT_EQ(element(answer[0].xml, "hasPhysicalElement"), "true");
    EXPECT_EQ(element(answer[0].xml, "otherPhysicalDeviceList"),
              "<deviceID>" + address + "</deviceID><deviceID>" + address +
                  ";instance=00000000-0000-1000-8000-000b82000001</deviceID>");
    EXPECT_EQ(element(answer[0].xml, "appearanceAddressable"), "true");
}

} // namespace csta_devices_test_cpp
