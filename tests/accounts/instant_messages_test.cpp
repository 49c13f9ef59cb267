#include "accounts/instant_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "accounts/wire.h"
#include "bus/dispatch.h"
#include "bus/notice_msgs.h"
#include "bus/queues.h"
#include "core/logging.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/schema_root.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace instant_messages_test_cpp {

using namespace pbx;

namespace {

shared_string s(const char* text) { return shared_string(text); }
std::string t(const shared_string& text) { return std::string(text.data(), size_t(text.length())); }

std::vector<std::string> delivered;

class instant_messages : public db_test::schema_root {
protected:
    void SetUp() override
    {
        schema_root::SetUp();
        // The handler of message 34 is registered by the accounts' wiring.
        wire_accounts();
        delivered.clear();
        accounts_neighbours.send_instant_message = [](int32_t from, int32_t to, const shared_string& body,
                                                      const shared_string& type, const shared_string& subject) {
            delivered.push_back(std::to_string(from) + ">" + std::to_string(to) + " " + t(body) + "|" + t(type) +
                                "|" + t(subject));
            return int32_t(1);
        };
        domain_ = domain_named("pbx.example");
        alice_ = account("41");
        bob_ = account("42");
        registration("reg-alice", alice_);
        registration("reg-bob", bob_);
    }
    void TearDown() override
    {
        telmond_soap();
        schema_root::TearDown();
    }
    static int32_t domain_named(const char* name)
    {
        const int32_t domain = tables::domains.create(false);
        tables::domains.set(domain, s("name"), s(name), false, false);
        const int32_t alias = tables::domain_alias.create(false);
        tables::domain_alias.set(alias, s("name"), s(name), false, false);
        tables::domain_alias.set(alias, s("domain"), shared_string(domain), false, false);
        return domain;
    }
    int32_t account(const char* name, int32_t in_domain = 0)
    {
        if (in_domain == 0)
            in_domain = domain_;
        const int32_t id = tables::users.create(false);
        tables::users.set(id, s("type"), s("extensions"), false, false);
        tables::users.set(id, s("domain"), shared_string(in_domain), false, false);
        const int32_t alias = tables::user_alias.create(false);
        tables::user_alias.set(alias, s("name"), s(name), false, false);
        tables::user_alias.set(alias, s("domain"), shared_string(in_domain), false, false);
        tables::user_alias.set(alias, s("user"), shared_string(id), false, false);
        return id;
    }
    static void registration(const char* call_id, int32_t account)
    {
        const int32_t row = tables::registrations.create(false);
        tables::registrations.set(row, s("callid"), s(call_id), false, false);
        tables::registrations.set(row, s("fuser"), shared_string(account), false, false);
    }
    int32_t domain_ = 0, alice_ = 0, bob_ = 0;

    test_support::seam_override<account_neighbours> accounts_{accounts_neighbours};
    test_support::seam_override<database_neighbours> db_{db_neighbours};
    test_support::seam_override<bus_handler_table> handlers_{bus_handlers};
};

TEST_F(instant_messages, are_delivered_only_from_the_senders_own_registration)
{
    ASSERT_GT(find_account(domain_, s("41")), 0) << "accounts not found";
    test_support::log_capture log(log_category_sip, 9);
    struct case_ {
        const char* name;
        const char* from;
        const char* to;
        const char* registration;
        bool authenticated;
        bool delivered;
    };
    const case_ cases[] = {
        {"from the sender's registration", "<sip:41@pbx.example>;tag=a", "<sip:42@PBX.example>", "reg-alice", false,
         true},
        {"forged sender", "<sip:41@pbx.example>;tag=a", "<sip:42@pbx.example>", "reg-bob", false, false},
        {"no registration", "<sip:41@pbx.example>", "<sip:42@pbx.example>", "", false, false},
        {"unknown registration", "<sip:41@pbx.example>", "<sip:42@pbx.example>", "reg-none", false, false},
        {"authenticated by its transport", "<sip:41@pbx.example>", "<sip:42@pbx.example>", "", true, true},
        {"receiver not local", "<sip:41@pbx.example>", "<sip:99@pbx.example>", "reg-alice", false, false},
        {"sender not local", "<sip:77@elsewhere.example>", "<sip:42@pbx.example>", "reg-alice", false, false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        delivered.clear();
        log.clear();
        // Posted by the server half, handled by the control half's dispatcher.
        post_instant_message(s(c.from), s(c.to), s("text/plain"), s("hi"), s("subj"), s(c.registration),
                             c.authenticated);
        telmond_soap();
        if (c.delivered)
            EXPECT_EQ(delivered, (std::vector<std::string>{std::to_string(alice_) + ">" + std::to_string(bob_) +
                                                           " hi|text/plain|subj"}));
        else
            EXPECT_TRUE(delivered.empty());
        const bool refused_sender = !c.delivered && std::string(c.name).find("not local") == std::string::npos;
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(lines.size() == 1 && lines[0].rfind("5 Instant message from " + std::string(c.from), 0) == 0,
                  refused_sender)
            << log.all();
    }
}

// A phone writes to its own domain only: a receiver of another domain,
// even one of the same number, gets nothing, whatever the sender proves.
TEST_F(instant_messages, a_receiver_in_another_domain_gets_nothing)
{
    const int32_t other = domain_named("other.example");
    const int32_t stranger = account("42", other);
    registration("reg-stranger", stranger);
    test_support::log_capture log(log_category_sip, 9);
    for (const bool authenticated : {false, true}) {
        SCOPED_TRACE(authenticated);
        delivered.clear();
        post_instant_message(s("<sip:41@pbx.example>;tag=a"), s("<sip:42@other.example>"), s("text/plain"), s("hi"),
                             s(""), s("reg-alice"), authenticated);
        telmond_soap();
        EXPECT_TRUE(delivered.empty());
    }
    // Its line (the second one collapses into it as a repeat).
    EXPECT_TRUE(log.has("4 Instant message from " + t(account_name_addr(alice_)) + " to " +
                        t(account_name_addr(stranger)) + " dropped: the receiver is in another domain"))
        << log.all();
    // The same number in the sender's own domain still gets it.
    delivered.clear();
    post_instant_message(s("<sip:41@pbx.example>;tag=a"), s("<sip:42@pbx.example>"), s("text/plain"), s("hi"), s(""),
                         s("reg-alice"), false);
    telmond_soap();
    EXPECT_EQ(delivered.size(), 1u);
}

} // namespace

} // namespace instant_messages_test_cpp
