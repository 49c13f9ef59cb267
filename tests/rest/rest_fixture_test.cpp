// The ground of the REST tests holds what they rely on: the rows, fixed
// clocks that move only with advance (and drive the web server's own
// timers), and answers read back one by one.
#include "rest_fixture.h"

#include <gtest/gtest.h>

#include "core/time_ms.h"
#include "web/web_session.h"

namespace rest_fixture_test_cpp {

using namespace pbx;
using namespace rest_test;

class rest_fixture : public rest_test::rest_fixture {};

TEST_F(rest_fixture, rows_of_both_domains_resolve)
{
    EXPECT_EQ(find_domain(shared_string("pbx.example")), domain);
    EXPECT_EQ(find_domain(shared_string("other.example")), other_domain);
    EXPECT_EQ(find_account(domain, shared_string("40")), alice);
    EXPECT_EQ(find_account(other_domain, shared_string("40")), other_user);
    EXPECT_TRUE(is_acd(queue));
    EXPECT_EQ(str(tables::admins.get(domain_admin_row, "domain")), std::to_string(domain));
    EXPECT_EQ(str(tables::admins.get(system_admin_row, "domain")), "");
}

TEST_F(rest_fixture, time_moves_only_with_advance_and_runs_due_timers)
{
    const int64_t start = ticks_now();
    const uint64_t wall = time_ms::now().value;
    EXPECT_EQ(ticks_now(), start);

    http_request& c = session_of_type(session_user, {{"id", std::to_string(alice)}});
    const shared_string id = c.session_id;
    c.arm_session_timeout();
    advance(3599);
    EXPECT_EQ(session_map.count(id), 1u);
    advance(1);
    EXPECT_EQ(session_map.count(id), 0u);
    EXPECT_EQ(ticks_now() - start, ticks_from_seconds(3600));
    EXPECT_EQ(time_ms::now().value - wall, 3'600'000u);
}

TEST_F(rest_fixture, answers_are_read_back_one_by_one)
{
    http_request& c = no_session();
    c.send_rest_response(200, "Ok", "application/json", "{}");
    c.send_response(404, "Not Found", "", "");
    c.send_rest_response(200, "Ok", "text/plain", "a\r\n\r\nb");
    const std::vector<answer>& all = you.answers();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].status, 200);
    EXPECT_EQ(all[0].body, "{}");
    EXPECT_EQ(all[0].header("Content-Type"), "application/json");
    EXPECT_EQ(all[1].status_line, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(all[2].body, "a\r\n\r\nb");
    // A new connection starts with no answers.
    no_session();
    EXPECT_EQ(you.count(), 0);
}

} // namespace rest_fixture_test_cpp
