/*
 * Tests the actions on a whole account: reboot, resync, disable and enable. Each test builds
 * accounts, registrations and phones in the tables, fills bindings with the registrations the
 * contact lookup should return, runs the action, and then compares the recorded calls, the table
 * rows and the log lines. Log output is checked twice over, in the general capture log_ and in the
 * domain's own store, which SetUp opens for this purpose. Accounts of type hunts serve throughout
 * as the counterexample to extensions.
 */
#include "accounts/bulk_actions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "account_fixture.h"
#include "accounts/account_accessors.h"
#include "core/logging.h"
#include "support/log_capture.h"

namespace bulk_actions_test_cpp {

using namespace pbx;
using namespace accounts_test;

namespace {

// log_ is an optional because the capture has to start after the base SetUp and end before the
// base TearDown, which a plain member could not do.
class bulk_actions : public account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        log_.emplace(log_category_general, 1);
        domain_ = add_domain("d.example");
        // The domain's own log keeps GENERAL lines of level 1.
        log_store& store = log_domain_store(domain_);
        store.max_count = 100;
        store.levels[log_category_general] = 1;
    }
    void TearDown() override
    {
        // The store is reached through the domain, so its level, lines and size are put back while
        // the domain still exists, before the base class takes the tables down.
        log_store& store = log_domain_store(domain_);
        store.levels[log_category_general] = 0;
        clear_domain_log(domain_);
        store.max_count = 0;
        log_.reset();
        account_fixture::TearDown();
    }

    std::vector<std::string> domain_lines() const
    {
        std::vector<std::string> out;
        // The lock covers the whole walk over the messages, and the texts are copied out under it,
        // so the result stays valid after unlock. A line reads category/level and text, for
        // example "0/1 Reboot accounts ...".
        log_lock.lock("bulk_actions test", 1);
        for (const log_message& m : log_domain_store(domain_).messages)
            out.push_back(std::to_string(m.category) + "/" + std::to_string(m.level) + " " + str(m.text));
        log_lock.unlock("bulk_actions test", 2);
        return out;
    }

    static int32_t add_phone(const char* mac, int32_t account, const char* check_sync)
    {
        const int32_t row = tables::macs.create(false);
        tables::macs.set(row, "adr", mac, false, false);
        tables::macs.set(row, "check-sync", check_sync, false, false);
        tables::macs.set(row, "user", shared_string(account), true, false);
        // The index call takes the account text before and after the change; a new phone had none,
        // hence the empty first value.
        index_update(row, shared_string(), shared_string(account));
        return row;
    }

    std::optional<test_support::log_capture> log_;
    int32_t domain_ = 0;
};

TEST_F(bulk_actions, reboot_notifies_every_binding_of_an_extension)
{
    const int32_t a = add_account(domain_, "extensions", "100");
    const int32_t hunt = add_account(domain_, "hunts", "200");
    const std::string D = id(domain_);
    const int32_t r1 = add_registration({{"fuser", id(a)}, {"user_agent", "Desk/1"}});
    const int32_t r2 = add_registration({{"fuser", id(a)}, {"user_agent", "Soft/2"}});
    // The bindings are given as r2, r1, while the notifications are expected as r1, r2, so the
    // expected order is not simply the order of this list.
    bindings[a] = {r2, r1};
    // The hunt group has a binding too, so the silence expected below comes from its type and not
    // from a lack of registrations.
    bindings[hunt] = {r1};

    reboot_accounts(a);
    // For each binding the user agent is asked for its event text first, with 1 for reboot, and
    // the notification then carries that text. The bindings are released once, after the last
    // notification, with their count.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "contacts " + id(a),
                         "check_sync Desk/1 1",
                         "notify_registration " + D + " " + id(r1) + " check-sync;reboot=true '' ''",
                         "check_sync Soft/2 1",
                         "notify_registration " + D + " " + id(r2) + " check-sync;reboot=true '' ''",
                         "release 2",
                     }));
    const std::string line = "Reboot accounts initiated from the web interface on user id 100";
    EXPECT_EQ(log_->lines(), std::vector<std::string>{"1 " + line});
    EXPECT_EQ(domain_lines(), std::vector<std::string>{"0/1 " + line});

    calls.clear();
    log_->clear();
    reboot_accounts(hunt);
    // Neither 0 nor 9999 is an account; both must end without a call or a log line.
    reboot_accounts(0);
    reboot_accounts(9999);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(log_->lines().empty());
}

TEST_F(bulk_actions, resync_marks_the_phones_no_binding_reached)
{
    const int32_t a = add_account(domain_, "extensions", "100");
    const int32_t b = add_account(domain_, "extensions", "101");
    const int32_t reached = add_phone("000B82000001", a, "true");
    const int32_t idle = add_phone("000B82000002", a, "true");
    const int32_t of_b = add_phone("000B82000003", b, "true");
    const int32_t r = add_registration({{"fuser", id(a)}, {"user_agent", "Desk/1"}, {"un", "000B82000001"}});
    // This binding has an empty "un", so it is notified like the other one but accounts for no
    // phone.
    const int32_t soft = add_registration({{"fuser", id(a)}, {"user_agent", "Soft/2"}, {"un", ""}});
    bindings[a] = {r, soft};

    // The list must start empty because a later check picks a call by its position.
    calls.clear();
    resync_accounts(a);
    EXPECT_EQ(str(tables::macs.get(reached, "check-sync")), "true");
    // "false" is the mark. The phone whose address matches the "un" of a binding keeps "true",
    // since the notification reaches it; the account's other phone is marked, and the phone of
    // account 101 is left alone.
    EXPECT_EQ(str(tables::macs.get(idle, "check-sync")), "false");
    EXPECT_EQ(str(tables::macs.get(of_b, "check-sync")), "true");
    // Reading the row back shows that the mark was saved with the row and not just set in memory.
    tables::macs.read_row(idle);
    EXPECT_EQ(str(tables::macs.get(idle, "check-sync")), "false");
    // Position 2 is the third call, the same place the first notification has in the reboot
    // sequence.
    EXPECT_EQ(calls[2], "notify_registration " + id(domain_) + " " + id(r) + " check-sync;reboot=false '' ''");
    EXPECT_EQ(log_->lines(),
              std::vector<std::string>{"1 Resync accounts initiated from the web interface on user id 100"});

    // Without bindings every phone is marked.
    log_->clear();
    resync_accounts(b);
    EXPECT_EQ(str(tables::macs.get(of_b, "check-sync")), "false");
    EXPECT_EQ(log_->lines(),
              std::vector<std::string>{"1 Resync accounts initiated from the web interface on user id 101"});

    // Other types: no NOTIFY, no line, their phones marked.
    const int32_t hunt = add_account(domain_, "hunts", "200");
    const int32_t hunt_phone = add_phone("000B82000004", hunt, "true");
    bindings[hunt] = {r};
    log_->clear();
    calls.clear();
    resync_accounts(hunt);
    EXPECT_EQ(calls, std::vector<std::string>{"phones " + id(hunt)});
    EXPECT_EQ(str(tables::macs.get(hunt_phone, "check-sync")), "false");
    EXPECT_TRUE(log_->lines().empty());
}

TEST_F(bulk_actions, disable_and_enable)
{
    const int32_t a = add_account(domain_, "extensions", "100");
    const int32_t b = add_account(domain_, "extensions", "101");
    const int32_t hunt = add_account(domain_, "hunts", "200");
    const std::string A = id(a), B = id(b);
    // The account can stand in either column: one row names it in "tuser", the next in "fuser",
    // and the third is a subscription with an event. Disabling removes all three, while the row
    // that names only the other extension stays.
    const int32_t registered = add_registration({{"tuser", A}, {"fuser", B}});
    const int32_t registering = add_registration({{"tuser", B}, {"fuser", A}});
    const int32_t subscription = add_registration({{"tuser", A}, {"fuser", A}, {"event", "presence"}});
    const int32_t unrelated = add_registration({{"tuser", B}, {"fuser", B}});
    const int32_t of_hunt = add_registration({{"tuser", id(hunt)}, {"fuser", id(hunt)}});

    disable_user(a);
    EXPECT_EQ(str(tables::users.get(a, "disabled")), "true");
    for (int32_t gone : {registered, registering, subscription})
        EXPECT_FALSE(tables::registrations.exists(gone)) << gone;
    EXPECT_TRUE(tables::registrations.exists(unrelated));
    // The disabled account keeps its row but can no longer be found by its name; enabling makes
    // the same row findable again.
    EXPECT_EQ(find_account(domain_, "100"), 0);
    // This line names the account by its row number, unlike reboot and resync, which write the
    // extension name.
    EXPECT_EQ(log_->lines(),
              std::vector<std::string>{"1 Disable user initiated from the web interface on user id " + A});
    tables::users.read_row(a);
    EXPECT_EQ(str(tables::users.get(a, "disabled")), "true");

    log_->clear();
    calls.clear();
    enable_user(a);
    EXPECT_EQ(str(tables::users.get(a, "disabled")), "false");
    EXPECT_EQ(find_account(domain_, "100"), a);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(log_->lines(),
              std::vector<std::string>{"1 Enable user initiated from the web interface on user id " + A});
    EXPECT_EQ(domain_lines().back(), "0/1 Enable user initiated from the web interface on user id " + A);

    // A hunt group only gets the flag.
    disable_user(hunt);
    EXPECT_EQ(str(tables::users.get(hunt, "disabled")), "true");
    EXPECT_TRUE(tables::registrations.exists(of_hunt));

    // No account: nothing logged, no row made.
    log_->clear();
    for (int32_t none : {0, 9999}) {
        disable_user(none);
        enable_user(none);
    }
    // Setting a flag on a row that does not exist must not create that row.
    EXPECT_FALSE(tables::users.exists(9999));
    EXPECT_TRUE(log_->lines().empty());
}

} // namespace

} // namespace bulk_actions_test_cpp
