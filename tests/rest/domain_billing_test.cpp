// Billing requests of a domain: /rest/domain/<d>/billing hands them to the
// billing script hook and waits for billing_answer, or for the guard timer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call/neighbours.h"
#include "domain_admin_fixture.h"
#include "rest/domain/billing_resource.h"
#include "support/seam_override.h"

namespace domain_billing_test_cpp {

using namespace pbx;
using namespace rest_test;

// What the fake script was given, and what it does with it.
std::vector<std::string> billing_calls;
bool billing_script_takes = true;
int billing_script_answers_at_once = 0; // a code, 0 for none

class domain_billing : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        billing_calls.clear();
        billing_script_takes = true;
        billing_script_answers_at_once = 0;
        call_control.jsBillAccount = [](int32_t id, int32_t in_domain, const shared_string& action,
                                        const shared_string& json) {
            billing_calls.push_back(std::to_string(id) + " " + std::to_string(in_domain) + " " + str(action) +
                                    " [" + str(json) + "]");
            if (billing_script_answers_at_once)
                billing_answer(id, billing_script_answers_at_once, shared_string("{\"now\":1}"));
            return billing_script_takes;
        };
    }
    // A domain administrator's connection on a client of its own (the
    // fixture's client holds one connection at a time).
    http_request& admin_on(client& k, int n)
    {
        http_request& c = k.open();
        const shared_string id = text("billing-session-" + std::to_string(n) + "-aaaaaaaaaaaa");
        web_session& session = find_or_create_session(id);
        session.type = session_domain_admin;
        session.set(shared_string("domain"), shared_string(domain));
        c.set_session(id);
        return c;
    }
    void dispatch(http_request& c, const char* method, const std::string& body, const std::string& query)
    {
        rest_dispatch(c, shared_string(method), text("/rest/domain/pbx.test/billing"), text(body), "application/json",
                      "pbx.test", text(query));
    }
    std::string expected_call(const http_request& c, const std::string& rest) const
    {
        return std::to_string(c.id) + " " + std::to_string(domain) + " " + rest;
    }

    test_support::seam_override<call_control_services> saved_control_{call_control};
};

TEST_F(domain_billing, get_and_post_hand_the_action_to_the_script_which_answers_later)
{
    client reader_client, writer_client, updater_client;
    http_request& reader = admin_on(reader_client, 1);
    http_request& writer = admin_on(writer_client, 2);
    http_request& updater = admin_on(updater_client, 3);
    dispatch(reader, "GET", "", "");
    dispatch(writer, "POST", "{\"x\": [1]}", "action=charge&amount=5");
    dispatch(updater, "POST", "raw text", "");
    EXPECT_EQ(billing_calls, (std::vector<std::string>{expected_call(reader, "retrieve []"),
                                                        expected_call(writer, "charge [{\"x\": [1]}]"),
                                                        expected_call(updater, "update [raw text]")}));
    EXPECT_EQ(reader_client.count() + writer_client.count() + updater_client.count(), 0);

    billing_answer(reader.id, 200, shared_string("{\"credit\":5}"));
    billing_answer(writer.id, 500, shared_string("hidden"));
    billing_answer(reader.id, 200, shared_string("again")); // answered already: nothing
    const answer read = reader_client.only();
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.header("Content-Type"), "application/json");
    EXPECT_EQ(read.body, "{\"credit\":5}");
    const answer refused = writer_client.only();
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.header("Content-Type"), "application/json");
    EXPECT_EQ(refusal(refused), refusal_for(refused.status));
    EXPECT_EQ(updater_client.count(), 0);
    updater_client.close();
    advance(billing_answer_seconds + 1); // the closed one's guard finds nobody
    reader_client.close();
    writer_client.close();
}

TEST_F(domain_billing, a_request_the_script_cannot_take_or_never_answers_gets_404)
{
    // No script to take it: at once.
    billing_script_takes = false;
    const answer refused = call(domain_admin(), "GET", "/rest/domain/pbx.test/billing");
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(billing_calls.size(), 1u);

    // A script that answers before it returns is answered once.
    billing_script_takes = true;
    billing_script_answers_at_once = 200;
    const answer at_once = call(domain_admin(), "GET", "/rest/domain/pbx.test/billing");
    EXPECT_EQ(at_once.status, 200);
    EXPECT_EQ(at_once.body, "{\"now\":1}");

    // A script that never calls back: 404 when the guard runs out, and a
    // late answer sends nothing.
    billing_script_answers_at_once = 0;
    http_request& waiting = domain_admin();
    const int32_t id = waiting.id;
    dispatch(waiting, "GET", "", "");
    advance(billing_answer_seconds - 1);
    EXPECT_EQ(you.count(), 0);
    advance(2);
    EXPECT_EQ(you.only().status, 404);
    billing_answer(id, 200, shared_string("late"));
    EXPECT_EQ(you.count(), 1);

    // A connection closed while it waits gets nothing.
    http_request& gone = domain_admin();
    const int32_t gone_id = gone.id;
    dispatch(gone, "POST", "{}", "");
    you.close();
    billing_answer(gone_id, 200, shared_string("nobody"));
    EXPECT_EQ(find_connection(gone_id), nullptr);
}

TEST_F(domain_billing, refuses_strangers_and_other_methods_without_calling_the_script)
{
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/domain/pbx.test/billing").status, 403);
    EXPECT_EQ(call(other_admin(), "POST", "/rest/domain/pbx.test/billing", "{}").status, 403);
    env->log->clear();
    EXPECT_EQ(call(domain_admin(), "PUT", "/rest/domain/pbx.test/billing", "{}").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain billinfo")) << env->log->all();
    EXPECT_TRUE(billing_calls.empty());
}

} // namespace domain_billing_test_cpp
