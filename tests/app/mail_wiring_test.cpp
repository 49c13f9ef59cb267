// The program's start-up gives the main loop the SMTP clients' source; the
// metrics report counts the mails the mail client sent.
#include "app/wire_app.h"

#include <gtest/gtest.h>

#include <string>

#include "accounts/neighbours.h"
#include "app/main_loop.h"
#include "app/maintenance_neighbours.h"
#include "app/metrics.h"
#include "core/text_of.h"
#include "crypto/tls/neighbours.h"
#include "db/neighbours.h"
#include "mail/reports/reports.h"
#include "mail/smtp/smtp_client.h"
#include "net/neighbours.h"
#include "support/seam_override.h"

namespace mail_wiring_test_cpp {

using namespace pbx;

namespace {

TEST(mail_wiring, the_main_loop_and_the_status_readers_reach_the_mail_client)
{
    // Each override puts its global back when the test ends, so these must stand before
    // wire_app(), which writes process-wide tables that later tests in the same binary would
    // otherwise inherit.
    test_support::seam_override<later_loop_sources> loop(loop_sources);
    test_support::seam_override<database_neighbours> db(db_neighbours);
    test_support::seam_override<account_neighbours> accounts(accounts_neighbours);
    test_support::seam_override<network_neighbours> net(net_neighbours);
    test_support::seam_override<tls_engine_neighbours> tls(tls_neighbours);
    // The second argument also sets a starting value: the count begins at 0 whatever earlier tests
    // left in it, which the first report below relies on.
    test_support::seam_override<int64_t> sent(email_sent, 0);
    test_support::seam_override<maintenance_hooks> hooks(maintenance_neighbours);
    wire_app();
    // Comparing addresses checks the wiring alone; no SMTP connection is opened and no loop pass
    // runs.
    EXPECT_EQ(loop_sources.smtp.add_to_set, &smtp_loop_add_to_set);
    // The nightly jobs reach the report mails.
    EXPECT_EQ(maintenance_neighbours.send_domain_status, &send_domain_status);
    EXPECT_EQ(maintenance_neighbours.send_cdr_report, &send_cdr_report);
    EXPECT_EQ(maintenance_neighbours.send_history_reports, &send_history_reports);
    EXPECT_EQ(loop_sources.smtp.serve, &smtp_loop_serve);

    const std::string before = text_of(metrics_report_body(0, 0, 0, 0, 0, 0));
    EXPECT_NE(before.find("\"Component/PBX/Emails[units]\":0"), std::string::npos) << before;
    // Set directly, so no mail has to be sent. The same call must now give 3 where it gave 0,
    // which shows that the report reads the counter anew each time.
    email_sent = 3;
    const std::string after = text_of(metrics_report_body(0, 0, 0, 0, 0, 0));
    EXPECT_NE(after.find("\"Component/PBX/Emails[units]\":3"), std::string::npos) << after;
}

} // namespace

} // namespace mail_wiring_test_cpp
