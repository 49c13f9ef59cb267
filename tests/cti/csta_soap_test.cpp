// The eight CSTA services over SOAP, called as the dispatcher calls them:
// their own envelope and fault, the click-to-dial forms, the call
// operations and the feature settings, and the rights of the sessions.
#include "cti/csta/csta_soap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "soap_support.h"

namespace csta_soap_test_cpp {

using namespace pbx;
using namespace soap_test;
using cti_test::golden;

// The hooks set in SetUp capture nothing, so what they record and what they return live at
// namespace scope. Both outlast a test, which is why SetUp puts them back.
std::vector<std::string> started;
bool start_result = true;

// Stands in for both click-to-dial forms and writes the call down even when start_result makes it
// fail. An entry reads form, account, name, destination and the caller in brackets, as in "c2d2 7
// 41 200 []" for an account numbered 7. The suffix " no-id" appears when the Call-ID is empty, so
// a match without it also proves that an id was handed over.
bool record_start(const char* form, const shared_string& call_id, int32_t account, const shared_string& name,
                  const shared_string& destination, const shared_string& caller)
{
    started.push_back(std::string(form) + " " + std::to_string(account) + " " + str(name) + " " + str(destination) +
                      " [" + str(caller) + "]" + (call_id.empty() ? " no-id" : ""));
    return start_result;
}

// Whether xmllint reads the text as well-formed XML.
bool xmllint_accepts(const std::string& xml)
{
    // mkstemp writes the chosen name over the six X, so the path has to be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/pbx_soap_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    {
        // The stream lives in its own block so that its destructor flushes and closes the file
        // before xmllint opens it.
        std::ofstream out(path, std::ios::binary);
        out << xml;
    }
    // A missing xmllint also gives a non-zero status here, so the tests that use this need the
    // tool installed. Its complaints are thrown away; the caller prints the XML instead.
    const int rc = std::system((std::string("xmllint --noout '") + path + "' 2>/dev/null").c_str());
    ::close(fd);
    std::remove(path);
    return rc == 0;
}

class csta_soap : public cti_test::cti_fixture {
protected:
    void SetUp() override
    {
        // The base SetUp assigns a fresh cti_neighbours_record, so hooks set before it would be
        // lost.
        cti_fixture::SetUp();
        use_web_sessions();
        started.clear();
        start_result = true;
        cti_neighbours.click_to_dial = [](const shared_string& id, int32_t a, const shared_string& n,
                                          const shared_string& d, const shared_string& c) {
            return record_start("c2d", id, a, n, d, c);
        };
        cti_neighbours.click_to_dial2 = [](const shared_string& id, int32_t a, const shared_string& n,
                                           const shared_string& d, const shared_string& c) {
            return record_start("c2d2", id, a, n, d, c);
        };
    }

    // Acts as the builtin administrator unless told otherwise, so tests that are not about rights
    // leave the last arguments out. An in_domain of 0 means the fixture's domain, so domain 0
    // itself cannot be asked for through this helper.
    soap_result op(const std::string& name, const std::string& content, int32_t type = session_builtin_admin,
                   int32_t user = 0, int32_t in_domain = 0) const
    {
        return call_operation(name, content, in_domain ? in_domain : domain, type, user);
    }

    // The body between <SOAP-ENV:Body> and </SOAP-ENV:Body>.
    static std::string body(const std::string& answer)
    {
        const size_t start = answer.find("<SOAP-ENV:Body>");
        const size_t end = answer.find("</SOAP-ENV:Body>");
        // Without a body the whole answer comes back behind a marker, so a failed comparison
        // prints what was sent instead of an empty string.
        if (start == std::string::npos || end == std::string::npos)
            return "NO BODY: " + answer;
        // The opening tag is 15 characters long; skipping it and taking 15 less than the distance
        // between the two tags leaves the content.
        return answer.substr(start + 15, end - start - 15);
    }
};

TEST_F(csta_soap, answers_match_the_golden_files_and_parse)
{
    const soap_result call = op("makecall", "<csta:callingDevice>41@dom.example</csta:callingDevice>"
                                            "<csta:calledDirectoryNumber>200@dom.example</csta:calledDirectoryNumber>");
    ASSERT_EQ(call.status, 200);
    EXPECT_EQ(call.reason, "Ok");
    const std::string call_id = cti_test::element(call.answer, "csta:callID");
    // An empty id would go into the golden text just as well and the comparison could still match,
    // so it is ruled out first.
    ASSERT_FALSE(call_id.empty());
    std::string expected = golden("soap_make_call_response.xml");
    // CALL-ID is 7 characters long. When the golden file is missing or lacks it, find gives npos
    // and replace throws, which fails the test.
    expected.replace(expected.find("CALL-ID"), 7, call_id);
    EXPECT_EQ(call.answer, expected);

    set_account_setting(ext41, shared_string("cfb"), shared_string("200"));
    set_account_setting(ext41, shared_string("cfn"), shared_string("300"));
    set_account_setting(ext41, shared_string("cfn_timeout"), shared_string("30"));
    const soap_result forwarding = op("getforwarding", "<device>41</device>");
    EXPECT_EQ(forwarding.answer, golden("soap_get_forwarding_response.xml"));

    const soap_result fault =
        op("setforwarding", "<device>41</device><forwardingType>forwardSometimes</forwardingType>");
    EXPECT_EQ(fault.status, 500);
    EXPECT_EQ(fault.reason, "invalidForwardingType");
    EXPECT_EQ(fault.answer, golden("soap_forwarding_type_fault.xml"));
    EXPECT_EQ(str(get_account_setting(ext41, shared_string("cfb"))), "200");

    for (const std::string* answer : {&call.answer, &forwarding.answer, &fault.answer}) {
        EXPECT_EQ(answer->find('\n'), answer->size() - 1) << "one line";
        EXPECT_TRUE(xmllint_accepts(*answer)) << *answer;
    }
}

// The value DoNotPrompt picks the first form; another value, or no element at all, picks the
// second. Element name and value are matched without regard to case, and a namespace prefix does
// not matter.
TEST_F(csta_soap, makecall_takes_the_form_by_auto_originate)
{
    struct case_ {
        std::string auto_originate;
        const char* form;
    } cases[] = {{"<autoOriginate>DoNotPrompt</autoOriginate>", "c2d"},
                 {"<x:AUTOORIGINATE>donotprompt</x:AUTOORIGINATE>", "c2d"},
                 {"<autoOriginate>prompt</autoOriginate>", "c2d2"},
                 {"", "c2d2"}};
    for (const case_& c : cases) {
        started.clear();
        const soap_result r = op("MAKECALL", "<callingDevice>41@x</callingDevice><calledDirectoryNumber>200"
                                             "</calledDirectoryNumber>" +
                                                 c.auto_originate);
        EXPECT_EQ(r.status, 200) << c.auto_originate;
        // The host part is gone from the recorded name: "41@x" arrives as 41, although x is no
        // domain of the fixture. The empty brackets mean that makecall passes an empty caller.
        EXPECT_EQ(started, std::vector<std::string>{std::string(c.form) + " " + std::to_string(ext41) + " 41 200 []"})
            << c.auto_originate;
    }
    // The failures.
    for (const char* content : {"<callingDevice>99</callingDevice><calledDirectoryNumber>200</calledDirectoryNumber>",
                                "<callingDevice>41</callingDevice>"}) {
        const soap_result r = op("makecall", content);
        EXPECT_EQ(r.status, 500);
        // Here the reason stays general and the code stands in csta:operation, whereas the feature
        // operations put the code in the reason itself.
        EXPECT_EQ(r.reason, "Internal Server Error");
        EXPECT_EQ(cti_test::element(r.answer, "csta:operation"), "invalidCalledDeviceID");
    }
    start_result = false;
    const soap_result refused =
        op("makecall", "<callingDevice>41</callingDevice><calledDirectoryNumber>200</calledDirectoryNumber>");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(cti_test::element(refused.answer, "csta:operation"), "invalidDeviceState");
}

TEST_F(csta_soap, directed_pickup_dials_the_pickup_code_and_the_ringing_user)
{
    // The pickup code is a setting of the domain and goes in front of the ringing user's number:
    // "*87" and "42" become "*8742".
    tables::domains.set(domain, shared_string("code_pickup"), shared_string("*87"), false, false);
    const soap_result r = op("DirectedPickup", "<requestingDevice>41@dom.example</requestingDevice>"
                                               "<ringingUser>42@dom.example</ringingUser><callToBePicked>x"
                                               "</callToBePicked>");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body(r.answer), "<csta:DirectedPickupCallResponse></csta:DirectedPickupCallResponse>");
    EXPECT_EQ(started, std::vector<std::string>{"c2d2 " + std::to_string(ext41) + " 41 *8742 []"});
    start_result = false;
    EXPECT_EQ(cti_test::element(op("DirectedPickup", "<requestingDevice>41</requestingDevice><ringingUser>42"
                                                     "</ringingUser>")
                                    .answer,
                                "csta:operation"),
              "invalidDeviceState");
    // start_result is still false, so the different code shows that the unknown device, not a
    // failed start, is what gets reported.
    EXPECT_EQ(cti_test::element(op("DirectedPickup", "<requestingDevice>77</requestingDevice>").answer,
                                "csta:operation"),
              "invalidCalledDeviceID");
}

TEST_F(csta_soap, transfercall_keeps_the_other_party_and_ends_the_named_leg)
{
    const int32_t call = add_call("call-1");
    const int32_t leg41 = add_leg(call, "cid-41", ext41, "p41");
    const int32_t leg42 = add_leg(call, "cid-42", ext42, "p42");
    // Empties the queue of what the setup may have sent, so that the later drain holds only
    // messages of the operations.
    drain();
    EXPECT_EQ(cti_test::element(op("transfercall", "<callID>cid-41</callID><deviceID>41</deviceID>").answer,
                                "csta:operation"),
              "invalidCalledDeviceID");
    EXPECT_EQ(cti_test::element(op("transfercall", "<callID>nosuch</callID><deviceID>41</deviceID>"
                                                   "<transferredTo>300</transferredTo>")
                                    .answer,
                                "csta:operation"),
              "invalidCallID");
    const soap_result r =
        op("transfercall", "<callID>cid-41</callID><DeviceID>41@dom.example</DeviceID><transferredTo>300@x"
                           "</transferredTo>");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body(r.answer),
              "<csta:TransferCallResponse><csta:transferredCall>cid-42</csta:transferredCall></csta:TransferCallResponse>");
    // add_leg had made the first leg, that of 41, the leg of the call. The transfer moves this
    // reference to the remaining leg, while the row of the ended one can still be read.
    EXPECT_EQ(tables::cobjs.get(call, shared_string("leg")).to_int(), leg42);
    EXPECT_EQ(str(tables::legs.get(leg41, shared_string("state"))), "terminated");
    bool busy = false;
    // Other messages may be in the queue too, so one match at whatever position is enough. Field
    // 19 has to be the port given to the leg of 41.
    for (const test_support::bus_message& m : drain())
        busy = busy || (m.type == 63 && m.get(19) == "p41" && m.get(136) == "486");
    EXPECT_TRUE(busy);

    // A call with only the named leg has nobody to transfer.
    const int32_t alone = add_call("call-2");
    add_leg(alone, "cid-alone", ext41, "pa");
    EXPECT_EQ(cti_test::element(op("transfercall", "<callID>cid-alone</callID><deviceID>41</deviceID>"
                                                   "<transferredTo>300</transferredTo>")
                                    .answer,
                                "csta:operation"),
              "invalidCalledDeviceID");
}

TEST_F(csta_soap, feature_operations_read_and_store_the_settings)
{
    EXPECT_EQ(body(op("setdonotdisturb", "<device>41</device><doNotDisturbOn>true</doNotDisturbOn>").answer),
              "<csta:SetDoNotDisturbResponse></csta:SetDoNotDisturbResponse>");
    EXPECT_EQ(str(get_account_setting(ext41, shared_string("dnd"))), "true");
    EXPECT_EQ(body(op("getdonotdisturb", "<device>41@dom.example</device>").answer),
              "<csta:GetDoNotDisturbResponse><csta:doNotDisturbOn>true</csta:doNotDisturbOn>"
              "</csta:GetDoNotDisturbResponse>");
    // Account 42 has no forwarding stored yet, and still one list item with status false comes
    // back, not an empty list.
    EXPECT_EQ(body(op("getforwarding", "<device>42</device>").answer),
              "<csta:GetForwardingResponse><csta:forwardingList><csta:forwardListItem><csta:forwardStatus>false"
              "</csta:forwardStatus></csta:forwardListItem></csta:forwardingList></csta:GetForwardingResponse>");
    EXPECT_EQ(body(op("setforwarding", "<device>42</device><forwardingType>forwardNoAns</forwardingType>"
                                       "<activateForward>true</activateForward><forwardDN>300</forwardDN>"
                                       "<ringCount>5</ringCount>")
                       .answer),
              "<csta:SetForwardingResponse></csta:SetForwardingResponse>");
    EXPECT_EQ(str(get_account_setting(ext42, shared_string("cfn"))), "300");
    // The 5 rings of the request are stored as 30, so cfn_timeout does not hold the ring count
    // itself.
    EXPECT_EQ(str(get_account_setting(ext42, shared_string("cfn_timeout"))), "30");
    for (const char* name : {"getdonotdisturb", "setdonotdisturb", "getforwarding", "setforwarding"}) {
        const soap_result r = op(name, "<device>77</device>");
        EXPECT_EQ(r.status, 500) << name;
        EXPECT_EQ(r.reason, "invalidDeviceID") << name;
    }
}

TEST_F(csta_soap, sessions_below_the_administrators_act_within_their_rights)
{
    // A user acts on the own account only.
    const soap_result own =
        op("setdonotdisturb", "<device>41</device><doNotDisturbOn>true</doNotDisturbOn>", session_user, ext41);
    EXPECT_EQ(own.status, 200);
    const soap_result other =
        op("setdonotdisturb", "<device>42</device><doNotDisturbOn>true</doNotDisturbOn>", session_user, ext41);
    EXPECT_EQ(other.status, 500);
    EXPECT_EQ(other.reason, "privilegeViolation");
    EXPECT_EQ(str(get_account_setting(ext42, shared_string("dnd"))), "");
    EXPECT_EQ(op("getforwarding", "<device>42</device>", session_user, ext41).reason, "privilegeViolation");
    EXPECT_EQ(op("makecall", "<callingDevice>42</callingDevice><calledDirectoryNumber>200</calledDirectoryNumber>",
                 session_user, ext41)
                  .status,
              500);
    // Nothing was started in this test so far, so the refused makecall stopped before it reached a
    // click-to-dial hook.
    EXPECT_TRUE(started.empty());

    // Calls of another domain are out of reach below the system administrators.
    const int32_t theirs = add_call("their-call", 0, other_domain);
    add_leg(theirs, "cid-61", ext61, "p61");
    const int32_t ours = add_call("our-call");
    add_leg(ours, "cid-42b", ext42, "p42b");
    drain();
    for (int32_t type : {session_domain_admin, session_user, session_none}) {
        // The session keeps the fixture's domain while the call lies in the other one. The domain
        // administrator, too, gets a code about the identifier and not privilegeViolation.
        const soap_result r = op("ClearCall", "<callToBeCleared>their-call</callToBeCleared>", type, ext41);
        EXPECT_EQ(r.status, 500) << type;
        EXPECT_EQ(cti_test::element(r.answer, "csta:operation"), "invalidConnectionIdentifier");
    }
    // A user transfers only the own leg of a call, also when the other
    // user's Call-ID is named with the own device.
    for (const char* device : {"42", "41"}) {
        // With 42 the named device is not the user's own. With 41 it is, but cid-42b belongs to a
        // leg of 42, so a check of the device alone would let the request through.
        const soap_result r = op("transfercall",
                                 std::string("<callID>cid-42b</callID><deviceID>") + device +
                                     "</deviceID><transferredTo>300</transferredTo>",
                                 session_user, ext41);
        EXPECT_EQ(r.status, 500) << device;
        EXPECT_EQ(cti_test::element(r.answer, "csta:operation"), "privilegeViolation") << device;
    }
    EXPECT_TRUE(drain().empty());
    // A user clears only calls of the own account.
    EXPECT_EQ(op("ClearCall", "<callToBeCleared>our-call</callToBeCleared>", session_user, ext41).status, 500);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(op("ClearCall", "<callToBeCleared>our-call</callToBeCleared>", session_domain_admin).status, 200);
    const soap_result admin = op("ClearCall", "<callToBeCleared>their-call</callToBeCleared>", session_system_admin);
    EXPECT_EQ(admin.status, 200);
    EXPECT_EQ(body(admin.answer), "<csta:ClearCallResponse></csta:ClearCallResponse>");
    // The builtin administrator lacks no right that the calls above needed, so the 500 comes from
    // the call not existing.
    EXPECT_EQ(op("ClearCall", "<callToBeCleared>nosuch</callToBeCleared>").status, 500);
}

} // namespace csta_soap_test_cpp
