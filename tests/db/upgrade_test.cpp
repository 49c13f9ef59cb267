/*
 * Runs the start-up repair of the database over rows with missing, stale and duplicate values,
 * then checks the rows, files, log lines and neighbour calls it leaves. The fixture puts recording
 * stubs into db_neighbours, defines the tables and captures the log; the table cases add rows with
 * add_row, call the code under test and read cells back with get. The first case runs the repair
 * twice and compares two snapshots, since a second run over repaired data must change nothing.
 * Further cases cover a standby node, the address book, and random passwords and digits drawn from
 * a byte source that can be swapped for a fixed one.
 */
#include "db/upgrade.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "accounts/wire.h"
#include "core/logging.h"
#include "data_root.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "plat/secure_random.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace upgrade_test_cpp {

using namespace pbx;
using db_test::read_file;
using db_test::write_file;

namespace {

// Records the stubbed neighbours in the order they ran. It sits at namespace scope because the
// stub lambdas capture nothing; SetUp empties it, or entries of an earlier case would be counted.
std::vector<std::string> calls;

shared_string bytes_of(const std::string& s)
{
    return shared_string(s.data(), int(s.size()));
}

// Adds one row, sets its cells in the order given and returns the id, which the cases need to link
// rows: an alias names its account and an account its alias.
int32_t add_row(table& t, std::vector<std::pair<const char*, std::string>> values)
{
    int32_t id = t.create(true);
    for (const auto& [column, value] : values)
        t.set(id, column, bytes_of(value), true, false);
    return id;
}

std::string get(table& t, int32_t id, const char* column)
{
    return text_of(t.get(id, column));
}

// Every file of the data root with its bytes and inode: a rewritten file
// (written through a temporary and renamed) gets a new inode.
std::map<std::string, std::string> snapshot()
{
    // Paths are relative to the working directory and so start with "./", the form the erase calls
    // in the cases have to use.
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator("."))
        if (e.is_regular_file()) {
            struct stat st {};
            stat(e.path().c_str(), &st);
            // Inode and bytes go into one string, so a file rewritten with identical bytes still
            // shows up as a difference.
            out[e.path().string()] = std::to_string(st.st_ino) + ":" + read_file(e.path().string());
        }
    return out;
}

// saved_ is built with the object, before SetUp installs the stubs, so saved_.saved() gives the
// functions that were in place earlier. log_ is optional so that a case can start a fresh capture
// halfway through.
class upgrade : public db_test::data_root {
protected:
    // The log lines the code under test stores.
    std::optional<test_support::log_capture> log_;
    void SetUp() override
    {
        data_root::SetUp();
        calls.clear();
        // The delete stubs note the id and also remove the row, because the checks ask the tables
        // whether a row still exists.
        db_neighbours.delete_user = [](int32_t id) {
            calls.push_back("delete_user " + std::to_string(id));
            tables::users.remove(id);
        };
        db_neighbours.delete_alias = [](int32_t id) {
            calls.push_back("delete_alias " + std::to_string(id));
            tables::user_alias.remove(id);
        };
        // An account's domain is ten times its id, so a domain of 120 in a result shows that
        // account 12 was looked up.
        db_neighbours.account_domain = [](int32_t account) { return account * 10; };
        // The prefix tells which domain the number was formatted for: domain 1 and "+0999" give
        // "d1:+0999".
        db_neighbours.format_phone_number = [](int32_t domain, const shared_string& number) {
            return bytes_of("d" + std::to_string(domain) + ":" + text_of(number));
        };
        db_neighbours.purge_wipers = [] { calls.push_back("purge_wipers"); };
        db_neighbours.moh_default_files = [] { calls.push_back("moh_default_files"); };
        define_tables();
        log_.emplace(log_category_general, 9);
    }

    test_support::seam_override<database_neighbours> saved_{db_neighbours};
};

} // namespace

// The cells rows of the accounts, as "number out user", with their ids.
std::vector<std::string> cells_rows()
{
    std::vector<std::string> out;
    // An id of zero or below ends the walk, so an empty table gives an empty list.
    for (int32_t id = tables::cells.first(); id > 0; id = tables::cells.next(id))
        out.push_back(std::to_string(id) + " " + get(tables::cells, id, "number") + " " + get(tables::cells, id, "out") +
                      " " + get(tables::cells, id, "user"));
    return out;
}

// Seeds damaged rows beside sound ones, runs the repair, checks the results and runs it again. The
// phone checks use the ids 3, 7 and 8 directly, which holds because the loop below is the first to
// add rows to that table.
TEST_F(upgrade, repairs_and_is_idempotent)
{
    // The record migrations read and write account settings through the
    // accounts' own accessors, as start-up wires them.
    const auto fake_domain = db_neighbours.account_domain;
    // wire_accounts() overwrites neighbours, so the stubs still wanted afterwards are copied first
    // and put back once it has returned.
    const auto saved_purge_wipers = db_neighbours.purge_wipers;
    wire_accounts();
    db_neighbours.account_domain = fake_domain;
    db_neighbours.account_address = saved_.saved().account_address;
    // The domain maintenance stays this test's recorder and defaults.
    db_neighbours.purge_wipers = saved_purge_wipers;
    db_neighbours.normalize_domain_numbers = saved_.saved().normalize_domain_numbers;
    db_neighbours.set_domain_log_levels = saved_.saved().set_domain_log_levels;
    int32_t domain = add_row(tables::domains, {{"name", "a.example"}});
    // This code is already set and must survive; the first domain has none and receives the
    // default *54.
    int32_t other_domain = add_row(tables::domains, {{"name", "b.example"}, {"code_cm", "*99"}});
    // An extension with its account and alias.
    int32_t ext = add_row(tables::extensions, {{"cell_dis", "0301 0302"}, {"cell_in", "0401"}});
    // The account points at its extension through type and id. The alias needs the account's id
    // and the account needs the alias's, so the link back to the alias is written last.
    int32_t account = add_row(tables::users, {{"type", "extensions"}, {"id", std::to_string(ext)},
                                              {"domain", std::to_string(domain)}});
    int32_t alias = add_row(tables::user_alias, {{"name", "tel:0123456789"}, {"user", std::to_string(account)},
                                                 {"domain", std::to_string(domain)}});
    tables::users.set(account, "alias", shared_string(alias), true, false);
    // This row occupies the name that tel:0999 would be changed to, so that alias must keep its
    // name while its display is still formatted from +0999.
    int32_t taken = add_row(tables::user_alias, {{"name", "+0999"}, {"user", std::to_string(account)},
                                                 {"domain", std::to_string(domain)}, {"display", "x"}});
    int32_t taken_tel = add_row(tables::user_alias, {{"name", "tel:0999"}, {"user", std::to_string(account)},
                                                     {"domain", std::to_string(domain)}});
    // Five digits give the type acc, while six digits, or a leading plus even with a single digit,
    // give did.
    int32_t five = add_row(tables::user_alias, {{"name", "12345"}, {"user", std::to_string(account)},
                                                {"domain", std::to_string(domain)}, {"display", "x"}});
    int32_t six = add_row(tables::user_alias, {{"name", "123456"}, {"user", std::to_string(account)},
                                               {"domain", std::to_string(domain)}, {"display", "x"}});
    int32_t plus = add_row(tables::user_alias, {{"name", "+1"}, {"user", std::to_string(account)},
                                                {"domain", std::to_string(domain)}, {"display", "x"}});
    // User 900 does not exist, yet the row stays because it names a trunk. The next row has a
    // missing user and no trunk, and is removed.
    int32_t by_trunk = add_row(tables::user_alias, {{"name", "trunkalias"}, {"user", "900"}, {"domain", "901"},
                                                    {"trunk", "4"}, {"display", "x"}});
    int32_t no_user = add_row(tables::user_alias, {{"name", "lost"}, {"user", "800"},
                                                   {"domain", std::to_string(domain)}});
    // An account whose alias is gone; an extension account without its row.
    int32_t aliasless = add_row(tables::users, {{"type", "hunts"}, {"alias", "700"}});
    // Extension 600 does not exist, so both this account and its alias must disappear.
    int32_t extless = add_row(tables::users, {{"type", "extensions"}, {"id", "600"}});
    int32_t extless_alias = add_row(tables::user_alias, {{"name", "gone"}, {"user", std::to_string(extless)},
                                                         {"domain", std::to_string(domain)}, {"display", "x"}});
    tables::users.set(extless, "alias", shared_string(extless_alias), true, false);
    // Phones: ids 3 and 7 share an address; 8 has no accounts.
    for (int i = 1; i <= 8; i++) {
        // Rows 3 and 7 are joined into 3: the accounts "12 5" and "5 9" become "12 5 9", with 5
        // kept once, and the empty domain is filled from the first account, 12, as 120. Row 8 has
        // no account and is deleted.
        bool merged = i == 3 || i == 7;
        add_row(tables::macs, {{"adr", merged ? "001122" : "mac" + std::to_string(i)},
                               {"user", i == 3 ? "12 5" : i == 7 ? "5 9" : i == 8 ? "" : "1"},
                               {"domain", merged || i == 8 ? "" : "1"}});
    }
    // A CO line on an existing trunk with its account.
    int32_t trunk = add_row(tables::trunks, {{"name", "t"}});
    // The trunk exists, so the line and its account stay, but the values in user, ts and leg are
    // cleared.
    int32_t coline = add_row(tables::colines, {{"trunk", std::to_string(trunk)}, {"user", "5"}, {"ts", "7"},
                                               {"leg", "9"}});
    int32_t co_account = add_row(tables::users, {{"type", "colines"}, {"id", std::to_string(coline)}});
    int32_t co_alias = add_row(tables::user_alias, {{"name", "co"}, {"user", std::to_string(co_account)},
                                                    {"domain", std::to_string(domain)}, {"display", "x"}});
    tables::users.set(co_account, "alias", shared_string(co_alias), true, false);
    // Messages: the file missing, the file present, no file name.
    write_file("mp3/1.mp3", "mp3");
    // The mp3 path of the last message below leads out of mp3/ to this file. That row is deleted
    // because its wav is missing, but this file has to remain.
    write_file("outside.mp3", "kept");
    write_file("mb/2.wav", "wav");
    int32_t lost = add_row(tables::messages, {{"filename", "mb/1.wav"}, {"mp3", "mp3/1.mp3"}});
    int32_t kept = add_row(tables::messages, {{"filename", "mb/2.wav"}});
    // An empty file name does not count as a missing file, so the row is kept.
    int32_t unnamed = add_row(tables::messages, {{"filename", ""}});
    int32_t escaping = add_row(tables::messages, {{"filename", "mb/3.wav"}, {"mp3", "mp3/../outside.mp3"}});
    // A registration that lacks one of its two ends is removed.
    int32_t half = add_row(tables::registrations, {{"from", "a"}, {"to", ""}});
    int32_t whole = add_row(tables::registrations, {{"from", "a"}, {"to", "b"}});

    upgrade_database();

    EXPECT_EQ(read_file("recordings/index.txt"), " ");
    EXPECT_FALSE(tables::macs.exists(7));
    EXPECT_FALSE(tables::macs.exists(8));
    EXPECT_EQ(get(tables::macs, 3, "user"), "12 5 9");
    EXPECT_EQ(get(tables::macs, 3, "domain"), "120");
    // Row 7 went by merging and not for want of an account, so the deletion line must not name its
    // address.
    EXPECT_TRUE(log_->has("0 Delete MAC 001122 because there is no user linked to it") == false);
    EXPECT_TRUE(log_->has("0 Delete MAC mac8 because there is no user linked to it"));
    EXPECT_TRUE(log_->has("0 Fix domain for MAC 001122"));

    EXPECT_EQ(get(tables::domains, domain, "code_cm"), "*54");
    EXPECT_EQ(get(tables::domains, other_domain, "code_cm"), "*99");
    EXPECT_EQ(get(tables::domains, domain, "code_connect"), "*601");
    EXPECT_EQ(get(tables::domains, domain, "code_cfat"), "*607");
    EXPECT_EQ(get(tables::domains, domain, "prov_user"), "admin");
    // The values are random, so the length is what can be checked: 16 for the password and 10 for
    // the pin.
    EXPECT_EQ(get(tables::domains, domain, "prov_pass").size(), 16u);
    EXPECT_EQ(get(tables::domains, domain, "prov_pin").size(), 10u);

    EXPECT_EQ(get(tables::user_alias, alias, "name"), "+0123456789");
    EXPECT_EQ(get(tables::user_alias, alias, "display"), "d" + std::to_string(domain) + ":+0123456789");
    EXPECT_EQ(get(tables::user_alias, alias, "type"), "did");
    EXPECT_EQ(get(tables::user_alias, taken_tel, "name"), "tel:0999"); // "+0999" is taken
    EXPECT_EQ(get(tables::user_alias, taken_tel, "display"), "d" + std::to_string(domain) + ":+0999");
    EXPECT_EQ(get(tables::user_alias, taken, "name"), "+0999");
    EXPECT_EQ(get(tables::user_alias, five, "type"), "acc");
    EXPECT_EQ(get(tables::user_alias, six, "type"), "did");
    EXPECT_EQ(get(tables::user_alias, plus, "type"), "did");
    EXPECT_TRUE(tables::user_alias.exists(by_trunk));
    EXPECT_FALSE(tables::user_alias.exists(no_user));
    EXPECT_TRUE(log_->has("0 User alias lost points to non-existing user 800: Removing alias."));

    EXPECT_FALSE(tables::users.exists(aliasless));
    EXPECT_TRUE(log_->has("0 Database sanity check: Deleting user " + std::to_string(aliasless) +
                                       " (700)"));
    EXPECT_FALSE(tables::users.exists(extless));
    EXPECT_FALSE(tables::user_alias.exists(extless_alias));
    EXPECT_TRUE(tables::users.exists(account));

    EXPECT_TRUE(tables::colines.exists(coline));
    EXPECT_TRUE(tables::users.exists(co_account));
    for (const char* c : {"user", "ts", "leg"})
        EXPECT_EQ(get(tables::colines, coline, c), "") << c;
    // Reads the row again, so that the next check sees the stored value and not the one left in
    // memory.
    tables::colines.read_row(coline);
    EXPECT_EQ(get(tables::colines, coline, "leg"), ""); // saved

    EXPECT_FALSE(tables::messages.exists(lost));
    EXPECT_FALSE(std::filesystem::exists("mp3/1.mp3"));
    EXPECT_TRUE(log_->has("2 Deleting message " + std::to_string(lost) +
                                       " because the associated file mb/1.wav is not present"));
    EXPECT_TRUE(tables::messages.exists(kept));
    EXPECT_TRUE(tables::messages.exists(unnamed));
    EXPECT_FALSE(tables::messages.exists(escaping));
    EXPECT_EQ(read_file("outside.mp3"), "kept");

    EXPECT_FALSE(tables::registrations.exists(half));
    EXPECT_TRUE(tables::registrations.exists(whole));
    // Deletions may be recorded in between, so the two ends of the list are checked here.
    EXPECT_EQ(calls.front(), "purge_wipers");
    EXPECT_EQ(calls.back(), "moh_default_files");

    // The cell-phone lists are rebuilt into their rows.
    const std::string a = std::to_string(account);
    const std::vector<std::string> cells = cells_rows();
    // cell_dis gives the rows with out true and cell_in the one with out false, numbered in that
    // order.
    EXPECT_EQ(cells, (std::vector<std::string>{"1 0301 true " + a, "2 0302 true " + a, "3 0401 false " + a}));

    // Again, on repaired data: no row changes, no file but the recordings
    // index written, no repair line.
    std::map<std::string, std::string> before = snapshot();
    // A fresh capture and an empty call list leave out the first run, so the checks below can
    // demand no log line and exactly two calls.
    log_.emplace(log_category_general, 9);
    calls.clear();
    upgrade_database();
    std::map<std::string, std::string> after = snapshot();
    // The index is written by both runs and gets a new inode, so it is taken out of both maps
    // before they are compared.
    before.erase("./recordings/index.txt");
    after.erase("./recordings/index.txt");
    EXPECT_EQ(after, before);
    EXPECT_EQ(cells_rows(), cells);
    EXPECT_EQ(log_->lines(), std::vector<std::string>());
    EXPECT_EQ(calls, (std::vector<std::string>{"purge_wipers", "moh_default_files"}));
}

// With an interval set and the node in state 1 the index is not created, whereas the case above,
// which leaves both variables alone, finds it holding a single space.
TEST_F(upgrade, standby_writes_no_recordings_index)
{
    failover_interval = 10;
    failover_state = 1;
    upgrade_database();
    EXPECT_FALSE(std::filesystem::exists("recordings/index.txt"));
    // These globals outlive the case. EXPECT does not leave the function on failure, so the reset
    // is reached either way.
    failover_interval = 0;
    failover_state = 0;
}

namespace {

int source_calls = 0;
// The buffer and the position in it must be set before fake_source is called; the position moves
// on with each read.
const unsigned char* fake_bytes = nullptr;
size_t fake_at = 0;

// Hands out the next n bytes of the fixed buffer and reports them all as delivered. The buffer
// must hold as many bytes as are drawn: 17 draws of two bytes take 34 of the 64 below.
long fake_source(void* buf, size_t n, unsigned)
{
    source_calls++;
    std::memcpy(buf, fake_bytes + fake_at, n);
    fake_at += n;
    return long(n);
}

} // namespace

TEST_F(upgrade, random_alphabet_length_and_source)
{
    const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-";
    // Guards the alphabet typed here, because the characters expected below depend on its length
    // and order.
    ASSERT_EQ(alphabet.size(), 69u);
    for (int i = 0; i < 50; i++) {
        std::string p = text_of(random_password());
        ASSERT_EQ(p.size(), 16u);
        EXPECT_EQ(p.find_first_not_of(alphabet), std::string::npos) << p;
        std::string d = text_of(random_digits());
        ASSERT_EQ(d.size(), 10u);
        EXPECT_EQ(d.find_first_not_of("0123456789"), std::string::npos) << d;
    }

    // Every character comes from the kernel's generator: with its bytes
    // fixed, the C library's generator changes nothing. 0xffff lies above
    // the largest multiple of 69 (and of 10) and is drawn again.
    plat::random_source_function saved = plat::random_source;
    // A draw takes two bytes, low byte first. 0xffff is rejected, since it is not below 65481 =
    // 949 * 69; then 0 gives '0', 68 gives the last character '-', 69 wraps round to '0', and 1
    // gives '1' from there on.
    unsigned char bytes[64] = {0xff, 0xff, 0, 0, 68, 0, 69, 0};
    for (int i = 8; i < 64; i += 2) {
        bytes[i] = 1;
        bytes[i + 1] = 0;
    }
    plat::random_source = fake_source;
    std::string first, second;
    for (unsigned seed : {1u, 2u}) {
        // The seed differs between the rounds, so the two passwords would differ if rand() had a
        // part in them.
        std::srand(seed);
        fake_bytes = bytes;
        fake_at = 0;
        source_calls = 0;
        (seed == 1 ? first : second) = text_of(random_password());
        // Sixteen characters and the one rejected draw.
        EXPECT_EQ(source_calls, 17);
    }
    // The same bytes modulo 10: 0xffff is rejected again, as the limit is 65530, and 0, 68 and 69
    // give the digits 0, 8 and 9.
    fake_bytes = bytes;
    fake_at = 0;
    std::string digits = text_of(random_digits());
    plat::random_source = saved;
    EXPECT_EQ(first, "0-0" + std::string(13, '1'));
    EXPECT_EQ(second, first);
    EXPECT_EQ(digits, "089" + std::string(7, '1'));
}

TEST_F(upgrade, random_uniform_over_the_alphabet)
{
    // Chi-square over 69 characters (68 degrees of freedom): above 120 has a
    // chance below 1e-4 for a uniform draw.
    const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-";
    std::map<char, int> counts;
    const int passwords = 4000;
    for (int i = 0; i < passwords; i++)
        for (char c : text_of(random_password()))
            counts[c]++;
    // 64000 characters spread over 69 make about 927.5 for each.
    double expected = passwords * 16.0 / 69;
    double chi = 0;
    for (char c : alphabet) {
        // counts[c] yields zero for a character that was not drawn, which adds the whole expected
        // value to the sum. A count of 958 adds about 1.
        double d = counts[c] - expected;
        chi += d * d / expected;
    }
    EXPECT_LT(chi, 120.0);
}

TEST_F(upgrade, address_book_numbers)
{
    // The part before the slash shows that the row's own domain was passed on: 3 and "(030) 12"
    // give "3/(030) 12".
    db_neighbours.normalize_phone_number = [](int32_t domain, const shared_string& number) {
        return bytes_of(std::to_string(domain) + "/" + text_of(number));
    };
    int32_t changed = add_row(tables::adrbook, {{"domain", "3"}, {"display_number", "(030) 12"}, {"number", "x"}});
    int32_t current = add_row(tables::adrbook, {{"domain", "3"}, {"display_number", "9"}, {"number", "3/9"}});
    // Taken after both rows are stored, so a difference comes from the normalisation and not from
    // adding them.
    std::map<std::string, std::string> before = snapshot();
    normalize_adrbook_numbers();
    EXPECT_EQ(get(tables::adrbook, changed, "number"), "3/(030) 12");
    std::map<std::string, std::string> after = snapshot();
    // The changed row is rewritten and gets a new inode, so its file is left out on both sides,
    // and the rest must match exactly.
    after.erase("./adrbook/" + std::to_string(changed) + ".xml");
    before.erase("./adrbook/" + std::to_string(changed) + ".xml");
    EXPECT_EQ(after, before); // the current row is not written
    EXPECT_EQ(get(tables::adrbook, current, "number"), "3/9");
}

} // namespace upgrade_test_cpp
