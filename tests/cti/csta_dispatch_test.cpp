#include "cti/csta/csta_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cti_fixture.h"
#include "web/connection_table.h"

namespace csta_dispatch_test_cpp {

using namespace pbx;
using namespace cti_test;

class csta_dispatch : public cti_fixture {
protected:
    http_request& trusted_connection()
    {
        cti_neighbours.csta_trusted_peer = trusted_peer;
        return connect("127.0.0.1");
    }
};

TEST_F(csta_dispatch, request_without_session_is_refused_but_login_passes)
{
    http_request& c = connect();
    std::vector<received> answer = ask(c, request_xml("MakeCall", "<callingDevice>41</callingDevice>"), "00a1");
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].invoke, "00a1");
    EXPECT_EQ(answer[0].xml, error_xml("invalidSessionID"));
    EXPECT_EQ(answer[0].length_field, int(8 + answer[0].xml.size()));
    // The connection stays open and the login still goes through.
    ASSERT_NE(find_connection(c.id), nullptr);
    answer = ask(c, login_xml("41@dom.example", "secret41"), "00a2");
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_NE(answer[0].xml.find("<StartApplicationSessionPosResponse"), std::string::npos) << answer[0].xml;
    EXPECT_EQ(session_map.count(c.session_id), 1u);
}

TEST_F(csta_dispatch, request_names_ignore_prefix_and_case)
{
    const csta_request_handler make_call = csta_find_handler(shared_string("makecall"));
    ASSERT_NE(make_call, nullptr);
    for (const char* name : {"csta:MakeCall", "MakeCall", "MAKECALL"})
        EXPECT_EQ(csta_find_handler(shared_string(name)), make_call) << name;
    EXPECT_EQ(csta_find_handler(shared_string("csta:")), nullptr);
    EXPECT_EQ(csta_find_handler(shared_string("GetSpeakerMute")), nullptr);
    // Every row is reachable by its own name.
    for (int i = 0; i < csta_request_count; ++i)
        EXPECT_NE(csta_find_handler(shared_string(csta_request_table[i].name)), nullptr) << i;
}

TEST_F(csta_dispatch, unsupported_requests_answer_service_not_supported)
{
    env->log->also(log_category_webserver, 9);
    http_request& c = trusted_connection();
    struct case_ {
        const char* name;
        bool logged;
    };
    const case_ cases[] = {
        {"GetSpeakerMute", true}, {"GenerateDigits", false}, {"DirectedPickupCall", false}, {"Bogus", true}};
    for (const case_& k : cases) {
        const std::vector<received> answer = ask(c, request_xml(k.name), "0042");
        ASSERT_EQ(answer.size(), 1u) << k.name;
        EXPECT_EQ(answer[0].invoke, "0042");
        EXPECT_EQ(answer[0].xml, error_xml("serviceNotSupported")) << k.name;
        const std::string line = "6 Unsupported CSTA request " + str(shared_string(k.name).to_lower());
        EXPECT_EQ(env->log->has(line, log_category_webserver), k.logged) << k.name;
    }
}

TEST_F(csta_dispatch, fixed_answers_match_golden_files)
{
    http_request& c = trusted_connection();
    struct case_ {
        const char* request;
        const char* file;
    };
    const case_ cases[] = {
        {"GetSwitchingFunctionCaps", "get_switching_function_caps_response.xml"},
        {"GetCSTAFeatures", "get_csta_features_response.xml"},
        {"SnapshotDevice", "snapshot_device_response.xml"},
    };
    for (const case_& k : cases) {
        const std::vector<received> answer = ask(c, request_xml(k.request, "<snapshotObject>41</snapshotObject>"), "1234");
        ASSERT_EQ(answer.size(), 1u) << k.request;
        EXPECT_EQ(answer[0].invoke, "1234");
        EXPECT_EQ(answer[0].xml, golden(k.file)) << k.request;
    }
}

TEST_F(csta_dispatch, device_list_follows_its_response)
{
    http_request& c = trusted_connection();
    const std::vector<received> answer = ask(c, request_xml("GetSwitchingFunctionDevices"), "0031");
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0].invoke, "0031");
    EXPECT_NE(answer[0].xml.find("<GetSwitchingFunctionDevicesResponse"), std::string::npos);
    const std::string ref = element(answer[0].xml, "serviceCrossRefID");
    EXPECT_EQ(ref.size(), 20u);
    EXPECT_EQ(answer[1].invoke, "9999");
    EXPECT_EQ(answer[1].xml,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<SwitchingFunctionDevices xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">\r\n"
              "<serviceCrossRefID>" +
                  ref +
                  "</serviceCrossRefID>\r\n"
                  "<lastSegment>true</lastSegment><deviceList><device><deviceID>41</deviceID><name>41</name></device><device><deviceID>42</deviceID><name>42</name></device></deviceList></SwitchingFunctionDevices>");
}

TEST_F(csta_dispatch, logged_frames_mask_passwords_and_session_ids)
{
    http_request& c = connect();
    std::vector<std::string> ids;
    ids.push_back(element(ask(c, login_xml("41@dom.example", "secret41")).at(0).xml, "sessionID"));
    ids.push_back(element(ask(c, login_xml("cstauser", "cstapass", "dom.example")).at(0).xml, "sessionID"));
    ask(c, request_xml("ResetApplicationSessionTimer", "<sessionID>" + ids[1] + "</sessionID>"));
    // Refused last: a failed login holds the connection's later messages.
    ask(c, login_xml("cstauser", "cst&amp;apass", "dom.example"));
    int processing = 0, cut = 0;
    for (const auto& [line, extra] : log_messages(log_category_csta)) {
        for (const std::string& id : ids) {
            ASSERT_EQ(id.size(), 20u);
            EXPECT_EQ(line.find(id), std::string::npos) << line;
            EXPECT_EQ(extra.find(id), std::string::npos) << line << "\n" << extra;
            cut += extra.find("<sessionID>" + id.substr(0, 4) + "...</sessionID>") != std::string::npos;
        }
        if (line != "Processing startapplicationsession")
            continue;
        ++processing;
        EXPECT_EQ(extra.find("secret41"), std::string::npos) << extra;
        EXPECT_EQ(extra.find("cst&amp;apass"), std::string::npos) << extra;
        EXPECT_NE(extra.find("<password>****</password>"), std::string::npos) << extra;
        EXPECT_NE(extra.find("<userName>"), std::string::npos) << extra;
    }
    EXPECT_EQ(processing, 3);
    // The two login answers and the reset's request show the cut id.
    EXPECT_EQ(cut, 3);

    struct case_ {
        const char* in;
        const char* out;
    };
    const case_ cases[] = {
        {"<a><password>x</password></a>", "<a><password>****</password></a>"},
        {"<a><csta:Password attr=\"1\">x y</csta:Password></a>", "<a><csta:Password attr=\"1\">****</csta:Password></a>"},
        {"<a><password/><passwordHint>h</passwordHint></a>", "<a><password/><passwordHint>h</passwordHint></a>"},
        {"<a><password>unterminated", "<a><password>****"},
        {"<a><password", "<a><password"},
        {"<a><sessionID>abcdefghijklmnopqrst</sessionID></a>", "<a><sessionID>abcd...</sessionID></a>"},
        {"<a><csta:SessionID>ab</csta:SessionID><sessionID/></a>", "<a><csta:SessionID>ab...</csta:SessionID><sessionID/></a>"},
    };
    for (const case_& k : cases)
        EXPECT_EQ(str(csta_mask_secrets(shared_string(k.in))), k.out) << k.in;
}

TEST_F(csta_dispatch, children_are_read_by_local_lower_name)
{
    const std::vector<csta_child> children = csta_children(
        shared_string(" <csta:DeviceObject>41@dom</csta:DeviceObject>\r\n<reportStatus/> text <x:Y>a&amp;b</x:Y>"));
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(str(children[0].name), "deviceobject");
    EXPECT_EQ(str(csta_device_name(csta_value(children[0]))), "41");
    EXPECT_EQ(str(children[1].name), "reportstatus");
    EXPECT_EQ(str(children[2].name), "y");
    EXPECT_EQ(str(csta_value(children[2])), "a&b");
}

} // namespace csta_dispatch_test_cpp
