// The services the mail subsystem gives the layers below it: after
// wire_mail, a blacklisted address reaches the administrators by mail, the
// call objects' placeholder texts and the tunnel's address text go through
// the template substitution, and the emergency mail through the domain
// notification.
#include <gtest/gtest.h>

#include <string>

#include "bus/neighbours.h"
#include "call/dialplan/phone_dialplans.h"
#include "call/neighbours.h"
#include "core/mutex.h"
#include "core/run_mutexes.h"
#include "core/time_ms.h"
#include "mail/reports/admin_notice.h"
#include "mail/templates/template_expansion.h"
#include "mail/wire.h"
#include "mail_fixture.h"
#include "net/access_list.h"
#include "net/address.h"
#include "net/neighbours.h"
#include "support/seam_override.h"
#include "web/forms/neighbours.h"
#include "web/neighbours.h"

namespace mail_wiring_test_cpp {

using namespace pbx;
using namespace mail_test;

namespace {

class mail_wiring : public mail_fixture {
protected:
    void SetUp() override
    {
        mail_fixture::SetUp();
        ctrl_run_mutex.lock("wiring test", 1);
        admin_mail_counters.clear();
        set(setting_email_smtp, "127.0.0.1:1");
        set(setting_email_from, "pbx@x.test");
        set(notice_setting::email_list_performance, "ops@x.test");
        wire_mail();
    }

    void TearDown() override
    {
        access_list_clear();
        failure_records_clear();
        admin_mail_counters.clear();
        ctrl_run_mutex.unlock("wiring test", 1);
        mail_fixture::TearDown();
    }

    test_support::seam_override<decltype(bus_neighbours)> bus_{bus_neighbours};
    test_support::seam_override<decltype(web_dispatch)> web_{web_dispatch};
    test_support::seam_override<decltype(net_neighbours)> net_{net_neighbours};
    test_support::seam_override<decltype(call_neighbours)> call_{call_neighbours};
    test_support::seam_override<decltype(call_control)> control_{call_control};
    test_support::seam_override<decltype(web_forms)> forms_{web_forms};
};

} // namespace

TEST_F(mail_wiring, wired_functions_are_the_ones_called)
{
    EXPECT_EQ(net_neighbours.notify_admin, &notify_admin);
    EXPECT_EQ(call_control.send_domain_notification, &send_domain_notification);
    using list_form = shared_string (*)(const shared_string&, const variable_list&);
    EXPECT_EQ(call_neighbours.substitute_variables, static_cast<list_form>(&substitute_variables));

    // A blacklisted address: the network base's notice queues a mail.
    access_list_blacklist(ticks_now(), address_port(shared_string("\x7f\x00\x00\x05", 4), 5060), 1,
                          shared_string("REGISTER"), shared_string("SIP"));
    const std::vector<int32_t> ids = rows();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(column(ids[0], "to"), "[\"<ops@x.test>\"]");
    EXPECT_NE(column(ids[0], "header").find("has been blacklisted"), std::string::npos)
        << column(ids[0], "header");

    // A phone dial plan of the call objects: its placeholder is filled,
    // an unknown one stays.
    const int32_t domain = make_domain({{"name", "d.test"}, {"mb_prefix", "8"}});
    load_dialplans(shared_string("<dialplans default=\"std\"><plan name=\"std\">"
                                 "<vendor pattern=\"snom\">{ prefix }x|{other}</vendor></plan></dialplans>"));
    EXPECT_EQ(str(get_dialplan(domain, shared_string("std"), shared_string("snom"))), "8x|{other}");

    // The tunnel's address text has no variables: it stays as it is.
    EXPECT_EQ(str(net_neighbours.substitute_variables(shared_string("{host}:{port/80}"))), "{host}:{port/80}");

    // The emergency mail of a domain.
    tables::emails.remove_rows(tables::emails.row_ids);
    const int32_t e = make_domain({{"name", "e.test"}, {"e911_emails", "sec@e.test"}});
    call_control.send_domain_notification(e, shared_string("Emergency"), shared_string("call"));
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(column(rows()[0], "to"), "[\"<sec@e.test>\"]");

    // The test e-mail of the maintenance page.
    EXPECT_EQ(web_forms.send_mail, &send_mail);
    tables::emails.remove_rows(tables::emails.row_ids);
    web_forms.send_mail(shared_string("ops@x.test"), shared_string("Test"), shared_string("This is a test email."),
                        shared_string());
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(column(rows()[0], "to"), "[\"<ops@x.test>\"]");
    EXPECT_NE(column(rows()[0], "header").find("Test"), std::string::npos) << column(rows()[0], "header");
}

} // namespace mail_wiring_test_cpp
