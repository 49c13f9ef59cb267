// The SOAP request dispatcher: the envelope, the order of the operations,
// the rows only administrators reach, the web interface's single allowed
// operation, and which sessions may act through the operations every
// session may ask for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "cti/soap/soap_dispatch.h"
#include "db/schema.h"
#include "soap_support.h"

namespace soap_dispatch_test_cpp {

using namespace pbx;
using namespace soap_test;
using cti_test::log_messages;

const std::string envelope_head = "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                  "xmlns:sns=\"http://telmond.invalid/pbx\">";

std::string envelope(const std::string& inner) { return envelope_head + inner + "</soapenv:Envelope>"; }
std::string body(const std::string& operations) { return envelope("<soapenv:Body>" + operations + "</soapenv:Body>"); }
std::string create_domain(const std::string& name)
{
    return "<sns:createdomain><Name>" + name + "</Name></sns:createdomain>";
}

// The requester: access type, domain and own account.
struct session_kind {
    int32_t type = session_builtin_admin;
    int32_t domain = 0;
    int32_t user = 0;
};

class soap_dispatch : public cti_test::cti_fixture {
protected:
    void SetUp() override
    {
        cti_fixture::SetUp();
        env->log->also(log_category_soap, 9);
        use_web_sessions();
    }

    // The request as the dispatcher gets it from the web server: the
    // outputs start as 200, empty, empty.
    static soap_result run(const std::string& request, session_kind kind = {}, const std::string& only = "")
    {
        web_session session;
        session.type = kind.type;
        session.set("domain", shared_string(kind.domain));
        if (kind.user)
            session.set("user", shared_string(kind.user));
        int status = 200;
        shared_string reason, answer;
        soap_process_request(session, text(request), text(only), status, reason, answer);
        return soap_result{status, str(reason), str(answer)};
    }
    static bool logged(const std::string& line)
    {
        for (const auto& [t, extra] : log_messages(log_category_soap))
            if (t == line)
                return true;
        return false;
    }
};

TEST_F(soap_dispatch, an_envelope_runs_its_operation_and_answers_the_exact_envelope)
{
    const soap_result r = run("<?xml version=\"1.0\"?>\r\n" + body(create_domain("new.example")));
    const int32_t made = find_domain(shared_string("new.example"));
    ASSERT_GT(made, 0);
    EXPECT_NE(made, find_domain(shared_string("no.such.example")));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.reason, "Ok");
    EXPECT_EQ(r.answer, "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                        "xmlns:sns=\"http://telmond.invalid/pbx\"><env:Body><sns:CreateDomainResponse><Index>" +
                            std::to_string(made) + "</Index></sns:CreateDomainResponse></env:Body></env:Envelope>\r\n");
    EXPECT_TRUE(logged("Receive SOAP request via HTTP interface"));
}

TEST_F(soap_dispatch, a_root_that_is_no_envelope_answers_not_implemented)
{
    const std::string request = "<soapenv:Envelop xmlns:soapenv=\"x\"><soapenv:Body>" + create_domain("new.example") +
                                "</soapenv:Body></soapenv:Envelop>";
    for (const std::string& bad : {request, std::string("not xml at all"), std::string()}) {
        const soap_result r = run(bad);
        EXPECT_EQ(r.status, 500) << bad;
        EXPECT_EQ(r.reason, "Not Implemented");
        EXPECT_EQ(r.answer, "");
    }
    EXPECT_TRUE(logged("SOAP: Unrecognized type soapenv:Envelop, expect envelope"));
    EXPECT_TRUE(logged("SOAP: Unrecognized type , expect envelope"));
    EXPECT_EQ(tables::domain_alias.find(shared_string("name"), shared_string("new.example")), 0);
}

TEST_F(soap_dispatch, every_operation_runs_in_order_and_the_last_answer_is_sent)
{
    const soap_result r = run(body(create_domain("a.example") + create_domain("b.example")));
    const int32_t a = tables::domain_alias.find(shared_string("name"), shared_string("a.example"));
    const int32_t b = tables::domain_alias.find(shared_string("name"), shared_string("b.example"));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, a);
    EXPECT_NE(r.answer.find("<Index>" + str(tables::domain_alias.get(b, shared_string("domain"))) + "</Index>"),
              std::string::npos)
        << r.answer;
    // A second Body is processed too.
    const std::string two_bodies =
        envelope("<soapenv:Body>" + create_domain("d.example") + "</soapenv:Body><soapenv:Body>" +
                 create_domain("e.example") + "</soapenv:Body>");
    run(two_bodies);
    EXPECT_GT(find_domain(shared_string("d.example")), 0);
    EXPECT_GT(tables::domain_alias.find(shared_string("name"), shared_string("e.example")), 0);
}

TEST_F(soap_dispatch, headers_and_other_envelope_children_change_nothing)
{
    const std::string header = "<soapenv:Header><sns:createdomain><Name>h.example</Name></sns:createdomain>"
                               "</soapenv:Header>";
    const std::string other = "<Other>" + create_domain("o.example") + "</Other>";
    const soap_result plain = run(body(create_domain("x1.example")));
    const soap_result decorated = run(envelope(header + other + "<soapenv:Body>" + create_domain("x2.example") +
                                               "</soapenv:Body>" + header));
    EXPECT_EQ(decorated.status, 200);
    EXPECT_EQ(decorated.reason, "Ok");
    EXPECT_EQ(body_of(decorated.answer).substr(0, 30), body_of(plain.answer).substr(0, 30));
    for (const char* never : {"h.example", "o.example"})
        EXPECT_EQ(tables::domain_alias.find(shared_string("name"), shared_string(never)), 0) << never;
    EXPECT_GT(tables::domain_alias.find(shared_string("name"), shared_string("x2.example")), 0);
}

TEST_F(soap_dispatch, unknown_operations_and_rows_above_the_session_leave_the_outputs_alone)
{
    const int32_t row = tables::users.get(ext41, shared_string("id")).to_int();
    const std::string dbset = "<sns:DBSet><Table>extensions</Table><Index>" + std::to_string(row) +
                              "</Index><Column><Name>first_name</Name><Value>Eve</Value></Column></sns:DBSet>";
    struct case_ {
        const char* what;
        std::string request;
        session_kind session;
    } cases[] = {
        {"unknown operation", body("<sns:NoSuchThing><Name>z.example</Name></sns:NoSuchThing>"), {}},
        {"empty body", body(""), {}},
        {"no body", envelope(""), {}},
        {"DBSet as domain administrator", body(dbset), {session_domain_admin, domain, 0}},
        {"CreateDomain as user", body(create_domain("z.example")), {session_user, domain, ext41}},
        {"CreateDomain not logged in", body(create_domain("z.example")), {session_none, domain, 0}},
    };
    for (const case_& c : cases) {
        const soap_result r = run(c.request, c.session);
        EXPECT_EQ(r.status, 200) << c.what;
        EXPECT_EQ(r.reason, "") << c.what;
        EXPECT_EQ(r.answer, "") << c.what;
    }
    EXPECT_EQ(str(tables::extensions.get(row, shared_string("first_name"))), "");
    EXPECT_EQ(tables::domain_alias.find(shared_string("name"), shared_string("z.example")), 0);
    // The same DBSet as a system administrator does run.
    EXPECT_EQ(run(body(dbset), {session_system_admin, 0, 0}).reason, "Ok");
    EXPECT_EQ(str(tables::extensions.get(row, shared_string("first_name"))), "Eve");
}

TEST_F(soap_dispatch, the_web_interface_runs_only_the_operation_it_names)
{
    int dialled = 0;
    static int* counter = nullptr;
    counter = &dialled;
    cti_neighbours.click_to_dial = [](const shared_string&, int32_t, const shared_string&, const shared_string&,
                                      const shared_string&) {
        ++*counter;
        return true;
    };
    cti_neighbours.click_to_dial2 = cti_neighbours.click_to_dial;
    const session_kind user{session_user, domain, ext41};
    const std::string make_call = "<sns:MakeCall><callingDevice>41</callingDevice>"
                                  "<calledDirectoryNumber>42</calledDirectoryNumber></sns:MakeCall>";
    const soap_result r = run(body(create_domain("smuggled.example") + make_call), user, "MakeCall");
    EXPECT_EQ(tables::domain_alias.find(shared_string("name"), shared_string("smuggled.example")), 0);
    EXPECT_EQ(dialled, 1) << r.answer;
    // Compared ignoring case; another name runs nothing.
    run(body(make_call), user, "makecall");
    EXPECT_EQ(dialled, 2);
    const soap_result none = run(body(make_call), user, "ClearCall");
    EXPECT_EQ(dialled, 2);
    EXPECT_EQ(none.answer, "");
    // Even a system administrator's call runs only the named operation.
    run(body(create_domain("smuggled.example")), {}, "MakeCall");
    EXPECT_EQ(tables::domain_alias.find(shared_string("name"), shared_string("smuggled.example")), 0);
}

TEST_F(soap_dispatch, operations_for_every_session_act_only_within_its_reach)
{
    const int32_t room = add_account(domain, "conferences", "800");
    ASSERT_GT(room, 0);
    const int32_t other_room = add_account(other_domain, "conferences", "900");
    ASSERT_GT(other_room, 0);
    const std::string own = "<sns:ScheduleConference><Extension>41</Extension><Domain>dom.example</Domain>"
                            "<Room>800</Room><Date>3/4/2030</Date><StartTime>10:00</StartTime>"
                            "<EndTime>11:00</EndTime><Participants>a@b.example</Participants>"
                            "</sns:ScheduleConference>";
    const std::string foreign = "<sns:ScheduleConference><Extension>61</Extension><Domain>other.example</Domain>"
                                "<Room>900</Room><Date>3/4/2030</Date><StartTime>10:00</StartTime>"
                                "<EndTime>11:00</EndTime><Participants>a@b.example</Participants>"
                                "</sns:ScheduleConference>";
    struct case_ {
        const char* who;
        session_kind session;
        bool own_domain;   // may plan for 41@dom.example
        bool other_domain; // may plan for 61@other.example
    } cases[] = {
        {"trusted client", {session_builtin_admin, domain, 0}, true, true},
        {"system administrator", {session_system_admin, 0, 0}, true, true},
        {"domain administrator", {session_domain_admin, domain, 0}, true, false},
        {"user 41", {session_user, domain, ext41}, true, false},
        {"user 42", {session_user, domain, ext42}, false, false},
        {"not logged in", {session_none, domain, 0}, false, false},
    };
    for (const case_& c : cases) {
        for (const bool mine : {true, false}) {
            const int32_t before = tables::schedules.size();
            const soap_result r = run(body(mine ? own : foreign), c.session);
            const bool planned = tables::schedules.size() == before + 1;
            EXPECT_EQ(planned, mine ? c.own_domain : c.other_domain) << c.who << (mine ? " own" : " other");
            EXPECT_EQ(r.reason, "Ok") << c.who;
            if (!planned)
                EXPECT_EQ(body_of(r.answer),
                          "<sns:ScheduleConferenceResponse><Index>0</Index></sns:ScheduleConferenceResponse>");
        }
    }
    // Deleting and changing another domain's schedule as its domain's
    // neighbour is refused as well.
    const int32_t schedule = tables::schedules.find(shared_string("moderator"), shared_string(ext61));
    ASSERT_GT(schedule, 0);
    const std::string id = std::to_string(schedule);
    const session_kind neighbour{session_domain_admin, domain, 0};
    run(body("<sns:ModifyConference><Id>" + id +
             "</Id><Extension>61</Extension><Domain>other.example</Domain><Name>taken</Name></sns:ModifyConference>"),
        neighbour);
    EXPECT_EQ(str(tables::schedules.get(schedule, shared_string("name"))), "");
    run(body("<sns:DeleteConference><Id>" + id +
             "</Id><Extension>61</Extension><Domain>other.example</Domain></sns:DeleteConference>"),
        neighbour);
    EXPECT_TRUE(tables::schedules.exists(schedule));
}

TEST_F(soap_dispatch, the_logged_request_and_its_traces_show_no_secret)
{
    const soap_result r = run(body("<sns:CreateAccount><Domain>dom.example</Domain><Type>extensions</Type>"
                                   "<Name>88</Name><password>Pw-Secret-1</password><mb_pin>97531</mb_pin>"
                                   "<web_pass>Web-Secret-2</web_pass><display_name>Shown</display_name>"
                                   "</sns:CreateAccount>"));
    const int32_t account = find_account(domain, shared_string("88"));
    ASSERT_GT(account, 0) << r.answer;
    // Stored as given.
    EXPECT_EQ(str(get_account_setting(account, shared_string("mb_pin"))), "97531");
    std::string all;
    for (const auto& [t, extra] : log_messages(log_category_soap))
        all += t + " | " + extra + "\n";
    for (int32_t row : tables::extlog.list(shared_string("u"), shared_string(account)))
        all += str(tables::extlog.get(row, shared_string("m"))) + "\n";
    for (const char* secret : {"Pw-Secret-1", "97531", "Web-Secret-2"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << all;
    EXPECT_NE(all.find("<display_name>Shown</display_name>"), std::string::npos) << all;
    EXPECT_NE(all.find("SOAP: Create account value display_name to Shown"), std::string::npos) << all;
    // The request line is a level 5 line of no domain.
    log_lock.lock("soap_dispatch", 1);
    for (const log_message& m : global_log.messages)
        if (m.category == log_category_soap && view_of(m.text) == "Receive SOAP request via HTTP interface") {
            EXPECT_EQ(m.level, 5);
            EXPECT_EQ(m.domain, 0);
        }
    log_lock.unlock("soap_dispatch", 2);
}

} // namespace soap_dispatch_test_cpp
