// Accounts made in bulk through the REST API of the real telmond are on
// disk when each answer comes: the exchange is killed (SIGKILL) at once
// after the last answer (or while it takes a post), and every account
// answered is there, with its extension, when the data directory is read
// again and after a restart.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/domains.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/web_answers.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace bulk_accounts_test_cpp {

namespace {

using exchange::read_file;

// The extensions first..first+count-1 of domain "localhost" that the data
// directory at root lacks, or holds without their first and display name or
// without their row of "extensions", one per line; "unreadable" when the
// child that reads it fails.
std::string missing_accounts(const std::string& root, int first, int count)
{
    const std::string report = root + "/../missing.txt";
    const bool read = exchange::change_data(root, [&] {
        using namespace pbx;
        std::ofstream out(report);
        const int32_t domain = find_domain(shared_string("localhost"));
        for (int n = first; n < first + count; ++n) {
            const std::string number = std::to_string(n);
            const int32_t account = find_account(domain, shared_string(number.data(), int(number.size())));
            const int32_t row = account > 0 ? tables::users.get(account, shared_string("id")).to_int() : 0;
            if (account <= 0)
                out << number << " has no account\n";
            else if (!get_account_setting(account, shared_string("first_name")).equals("Bulk") ||
                     !get_account_setting(account, shared_string("display_name")).equals(number.c_str()))
                out << number << " has lost its name\n";
            else if (row <= 0 || !tables::extensions.exists(row))
                out << number << " has no extension row\n";
        }
        return out.flush() ? 0 : 1;
    });
    return read ? read_file(report) : "unreadable";
}

class bulk_accounts_test : public exchange::data_test {
protected:
    bulk_accounts_test() : data_test("pbx_bulk_accounts") {}

    // The peer makes the extensions (posts or csv) on one keep-alive
    // connection and kills the exchange as soon as the last answer came;
    // its output.
    // With in_flight, the kill comes once the post of that extension is
    // sent, while the exchange takes it.
    std::string make_and_kill(exchange::running& pbx, const std::string& admin, const std::string& how, int count,
                              int first, int in_flight = 0)
    {
        const peer::result r = peer::run(
            "exec /usr/bin/python3 '" + std::string(PBX_SOURCE_DIR) + "/tests/app/peers/bulk_accounts.py' " +
                std::to_string(data_.http) + " '" + admin + "' localhost " + how + " " + std::to_string(count) + " " +
                std::to_string(first) + " " + std::to_string(pbx.pid()) +
                (in_flight > 0 ? " " + std::to_string(in_flight) : std::string()),
            "");
        EXPECT_TRUE(r.ok) << how << ": not every answer was 200\n" << r.out;
        EXPECT_TRUE(pbx.ended(10000)) << "the exchange outlived its SIGKILL";
        return r.out;
    }
};

} // namespace

TEST_F(bulk_accounts_test, every_account_answered_is_on_disk_when_the_exchange_is_killed_after_the_answer)
{
    std::string admin;
    {
        exchange::running pbx(data_);
        ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
        admin = rest_test::initial_admin(pbx.output());
        ASSERT_FALSE(admin.empty()) << pbx.output();
        const std::string said = make_and_kill(pbx, admin, "posts", 50, 5000);
        EXPECT_NE(said.find("200 5049"), std::string::npos) << said;
    }
    EXPECT_EQ(missing_accounts(data_.root, 5000, 50), "");
    {
        // The killed exchange's data starts again and takes the import.
        exchange::running pbx(data_);
        ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
        EXPECT_EQ(pbx.output().find("corrupt"), std::string::npos) << pbx.output();
        make_and_kill(pbx, admin, "csv", 50, 6000);
    }
    EXPECT_EQ(missing_accounts(data_.root, 5000, 50), "");
    EXPECT_EQ(missing_accounts(data_.root, 6000, 50), "");
    {
        // Killed while it takes a post: the accounts answered are there,
        // the one under way whole or not at all.
        exchange::running pbx(data_);
        ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
        const std::string said = make_and_kill(pbx, admin, "posts", 20, 7000, 7010);
        EXPECT_NE(said.find("killed 7010"), std::string::npos) << said;
    }
    EXPECT_EQ(missing_accounts(data_.root, 7000, 10), "");
    const std::string under_way = missing_accounts(data_.root, 7010, 1);
    EXPECT_TRUE(under_way.empty() || under_way == "7010 has no account\n") << under_way;
    // And the exchange serves them after a restart: the next account gets
    // a number of its own, none of the stored ones is offered again.
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const peer::result again = peer::run("exec /usr/bin/python3 '" + std::string(PBX_SOURCE_DIR) +
                                             "/tests/app/peers/bulk_accounts.py' " + std::to_string(data_.http) +
                                             " '" + admin + "' localhost posts 1 6049",
                                         "");
    EXPECT_FALSE(again.ok) << "an extension stored before the kill was made a second time\n" << again.out;
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

} // namespace bulk_accounts_test_cpp
