/*
 * Tests the account audit log: add_audit_log, which writes an entry, and purge_audit_log, which
 * removes entries older than audit_retention_ms. The helper entry() puts rows straight into
 * tables::extlog with a chosen time text and texts() reads an account's rows back, so the purge
 * tests control the age and order of what they purge. Two tests pass the current time in as a
 * number; the last one relies on the real clock, since add_audit_log takes no time and purges by
 * itself.
 */
#include "accounts/audit_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/time_ms.h"
#include "db/schema.h"
#include "lifecycle_fixture.h"

namespace audit_log_test_cpp {

using namespace pbx;
using namespace accounts_test;

namespace {

class audit_log : public lifecycle_fixture {
protected:
    // An entry of the account written at the time text.
    static int32_t entry(int32_t account, const std::string& time, const std::string& text)
    {
        indexed_table& log = tables::extlog;
        const int32_t row = log.create(false);
        log.set(row, "u", shared_string(account), false);
        log.set(row, "t", ss(time), false);
        log.set(row, "m", ss(text), true);
        return row;
    }

    // The texts of the account's entries, oldest first.
    static std::vector<std::string> texts(int32_t account)
    {
        indexed_table& log = tables::extlog;
        std::vector<std::string> out;
        const resultset rows = log.list("u", shared_string(account));
        for (resultset::iterator it = rows.begin(); *it > 0; it.next())
            out.push_back(str(log.get(*it, "m")));
        return out;
    }
};

constexpr uint64_t day_ms = 86'400'000;

TEST_F(audit_log, entry_holds_who_when_and_what)
{
    fake_session session;
    session.variables = {{"ipadr", "192.0.2.7"}, {"login_name", "admin@pbx.example"}};
    // The clock is read before and after the call, so the written time can be checked as a range
    // without replacing the clock.
    const uint64_t before = time_ms::now().value;
    add_audit_log(42, as_session(session), "Change MAC: 000413AABBCC");
    const uint64_t after = time_ms::now().value;

    indexed_table& log = tables::extlog;
    ASSERT_EQ(log.row_ids.size(), 1);
    const int32_t row = log.find("u", "42");
    ASSERT_GT(row, 0);
    const std::string t = str(log.get(row, "t"));
    const uint64_t written = time_ms::parse(ss(t)).value;
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
    EXPECT_EQ(t, str(time_ms(written).to_text())) << "seconds, '.', milliseconds without padding";
    EXPECT_EQ(str(log.get(row, "a")), "192.0.2.7");
    EXPECT_EQ(str(log.get(row, "w")), "admin@pbx.example");
    EXPECT_EQ(str(log.get(row, "m")), "Change MAC: 000413AABBCC");
    // The row's file holds it, so it survives a restart.
    log.load(log.directory);
    // The row is looked up again by account, so the check does not depend on the row number from
    // before the load.
    EXPECT_EQ(str(log.get(log.find("u", "42"), "w")), "admin@pbx.example");

    // A session without the variables (a star code, a midnight job).
    fake_session bare;
    add_audit_log(42, as_session(bare), "DND on (42)");
    const resultset rows = log.list("u", "42");
    ASSERT_EQ(rows.size(), 2);
    resultset::iterator it = rows.begin();
    // The list starts with the oldest entry, so one step passes the entry of the first session.
    it.next();
    EXPECT_EQ(str(log.get(*it, "m")), "DND on (42)");
    EXPECT_EQ(str(log.get(*it, "a")), "");
    EXPECT_EQ(str(log.get(*it, "w")), "");
}

TEST_F(audit_log, writing_purges_only_the_accounts_week_old_entries)
{
    // The purge gets this number as the current time, so the ages are exact: eight days are
    // 691,200,000 ms, past the limit, and six days are 518,400,000 ms, within it.
    const uint64_t now = 1'700'000'000'000;
    const std::string eight_days_ago = str(time_ms(now - 8 * day_ms).to_text());
    const std::string six_days_ago = str(time_ms(now - 6 * day_ms).to_text());
    entry(7, eight_days_ago, "old");
    entry(8, eight_days_ago, "old of another account");
    // A time that cannot be read counts as old: the entry goes, and the walk continues behind it
    // instead of stopping there.
    entry(7, "garbage", "unreadable time");
    entry(7, six_days_ago, "recent");
    entry(7, eight_days_ago, "old again, behind a recent one");

    purge_audit_log(7, now);
    // The walk stops at the first entry that is young enough.
    EXPECT_EQ(texts(7), (std::vector<std::string>{"recent", "old again, behind a recent one"}));
    EXPECT_EQ(texts(8), (std::vector<std::string>{"old of another account"}));
}

TEST_F(audit_log, the_limit_is_seven_days_to_the_millisecond)
{
    // The part behind the dot is a whole number of milliseconds, not a decimal fraction: "12.5" is
    // 12,005 ms and "12.50" is 12,050 ms. With a clock of 1 the age must not be worked out as the
    // unsigned value 1 minus the retention, which would wrap to a huge limit and remove the entry.
    struct case_ {
        const char* time;
        uint64_t now;
        bool kept;
    } cases[] = {
        {"12.5", 12'005 + uint64_t(audit_retention_ms), true},      // 12 s and 5 ms, exactly at the limit
        {"12.5", 12'006 + uint64_t(audit_retention_ms), false},     // one millisecond older
        {"12.50", 12'050 + uint64_t(audit_retention_ms), true},     // 12 s and 50 ms
        {"12", 12'000 + uint64_t(audit_retention_ms), true},        // no millisecond part
        {"", 1, true},                                              // young clock: nothing is old yet
        {"", 1 + uint64_t(audit_retention_ms), false},              // empty: time 0
    };
    for (const case_& c : cases) {
        // Emptying the table keeps an entry that one case retains from being counted in the next.
        tables::extlog.remove_rows(tables::extlog.row_ids);
        entry(5, c.time, "entry");
        purge_audit_log(5, c.now);
        EXPECT_EQ(texts(5).size(), c.kept ? 1u : 0u) << "'" << c.time << "' at " << c.now;
    }
}

TEST_F(audit_log, an_old_entry_goes_when_the_next_is_written)
{
    // Both entries are equally old, so only the account passed to add_audit_log explains why one
    // goes and the other stays.
    entry(3, str(time_ms(time_ms::now().value - 8 * day_ms).to_text()), "eight days ago");
    entry(4, str(time_ms(time_ms::now().value - 8 * day_ms).to_text()), "other account");
    fake_session session;
    add_audit_log(3, as_session(session), "Reset extension");
    EXPECT_EQ(texts(3), (std::vector<std::string>{"Reset extension"}));
    EXPECT_EQ(texts(4), (std::vector<std::string>{"other account"}));
}

} // namespace

} // namespace audit_log_test_cpp
