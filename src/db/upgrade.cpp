/*
 * upgrade_database runs a fixed series of repairs over the tables, filling empty settings and
 * removing rows whose counterpart is gone. Later steps rely on earlier ones: aliases are cleaned
 * before accounts, because an account whose alias row is missing is removed. The repairs walk a
 * copied list of row ids, since they delete while they go, and many test again that a row exists
 * before using it. The path functions decide which files may be removed by a path taken from a
 * row, and the random text functions supply credentials for domains that have none.
 */
#include "db/upgrade.h"

#include <vector>

#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "db/migrations.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/table_registry.h"
#include "plat/secure_random.h"

namespace pbx {

namespace {

// Used for column names and also for fixed values, such as "did" or a table type.
shared_string upgrade_col(const char* name)
{
    return shared_string(name);
}

bool log_on(int level)
{
    return log_enabled(log_category_general, level);
}

// Does not test the level itself. The helpers below call log_on first, so no text is formatted for
// a disabled level.
void log_line(int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), log_category_general, level);
}

void upgrade_log_text(int level, const char* format, const shared_string& a)
{
    if (!log_on(level))
        return;
    shared_string text;
    format_text(text, format, 1, format_arg_string(a));
    log_line(level, text);
}

void log_id(int level, const char* format, int32_t id)
{
    if (!log_on(level))
        return;
    shared_string text;
    format_text(text, format, 1, format_arg_int(id));
    log_line(level, text);
}

// The arguments go in as id, then text, so the format must have %d before %s; log_text_id is for
// the opposite order.
void log_id_text(int level, const char* format, int32_t id, const shared_string& a)
{
    if (!log_on(level))
        return;
    shared_string text;
    format_text(text, format, 2, format_arg_int(id), format_arg_string(a));
    log_line(level, text);
}

void log_text_id(int level, const char* format, const shared_string& a, int32_t id)
{
    if (!log_on(level))
        return;
    shared_string text;
    format_text(text, format, 2, format_arg_string(a), format_arg_int(id));
    log_line(level, text);
}

// Id 0 never names a row, just as the find functions answer 0 for no match.
bool row_named(const table& t, const shared_string& id_text)
{
    int32_t id = id_text.to_int();
    return id != 0 && t.exists(id);
}

// A character of alphabet chosen by a uniform 16-bit draw, values above the
// largest multiple of its size drawn again.
char uniform_char(const char* alphabet, unsigned size)
{
    // For 10 digits the limit is 65530: each digit then owns exactly 6553 of the accepted draws,
    // and the six values from 65530 up are drawn again. Without this the first digits would come
    // up slightly more often. size must not be 0.
    const unsigned limit = 65536u - 65536u % size;
    for (;;) {
        unsigned char b[2];
        plat::random_fill(b, sizeof b);
        unsigned v = unsigned(b[0]) | unsigned(b[1]) << 8;
        if (v < limit)
            return alphabet[v % size];
    }
}

shared_string random_text(const char* alphabet, unsigned size, int n)
{
    shared_string out;
    for (int i = 0; i < n; i++)
        out.append(uniform_char(alphabet, size));
    return out;
}

void write_recordings_index()
{
    // A standby writes nothing into the primary's shared data.
    if (!failover_standby())
        save_file(" ", "recordings/index.txt");
}

void drop_incomplete_registrations()
{
    table& t = tables::registrations;
    for (int32_t id : table_row_ids(t))
        if (t.exists(id) && (t.get(id, upgrade_col("from")).empty() || t.get(id, upgrade_col("to")).empty()))
            t.remove(id);
}

// Phone rows without a domain: the rows of one MAC address merge into the
// one with the lowest id, which keeps its domain when it has one.
void repair_phones()
{
    table& macs = tables::macs;
    // The ids are copied first because the loop below removes rows and fills the very column this
    // list was selected by.
    std::vector<int32_t> examined;
    for (int32_t id : macs.list(upgrade_col("domain"), shared_string()))
        examined.push_back(id);
    for (int32_t id : examined) {
        // An earlier round may have merged this row into another one with the same address.
        if (!macs.exists(id))
            continue;
        shared_string adr = macs.get(id, upgrade_col("adr"));
        string_set accounts;
        int32_t first = 0;
        std::vector<int32_t> same;
        for (int32_t other : macs.list(upgrade_col("adr"), adr))
            same.push_back(other);
        for (int32_t other : same) {
            // The accounts of all rows with the address are collected before the surplus rows go.
            // With users "12 15" in row 4 and "15 20" in row 9, row 4 ends up with 12, 15 and 20,
            // and row 9 is removed.
            for (const shared_string& a : split_set(macs.get(other, upgrade_col("user")), ' '))
                accounts.insert(a);
            if (first == 0)
                first = other;
            else if (macs.exists(other))
                macs.remove(other);
        }
        if (accounts.empty()) {
            upgrade_log_text(0, "Delete MAC %s because there is no user linked to it", adr);
            // The examined row may already be gone, when another row of the same address was kept
            // in the merge.
            if (macs.exists(id))
                macs.remove(id);
            continue;
        }
        upgrade_log_text(0, "Fix domain for MAC %s", adr);
        macs.set(first, upgrade_col("user"), join_set(accounts), false, true);
        shared_string domain = macs.get(first, upgrade_col("domain"));
        // Without a domain of its own the kept row takes that of the first account in the set,
        // which is why an empty set had to be handled above.
        if (domain.empty())
            domain = shared_string(db_neighbours.account_domain(accounts.begin()->to_int()));
        macs.set(first, upgrade_col("domain"), domain, true, true);
    }
}

void fill_domain_defaults()
{
    static const char* const codes[][2] = {
        {"code_connect", "*601"}, {"code_seize", "*602"},        {"code_unseize", "*603"},
        {"code_readvm", "*604"},  {"code_agent_toggle", "*605"}, {"code_dndt", "*606"},
        {"code_c3", "*608"},      {"code_cfat", "*607"},         {"code_cm", "*54"},
        {"prov_user", "admin"},
    };
    table& t = tables::domains;
    for (int32_t id : table_row_ids(t)) {
        // Only empty columns are filled, so codes chosen for a domain survive and a second run
        // finds nothing to fill.
        for (const auto& code : codes)
            if (t.get(id, upgrade_col(code[0])).empty())
                t.set(id, upgrade_col(code[0]), upgrade_col(code[1]), true, true);
        // Drawn anew for each domain, so domains do not share a default password or PIN.
        if (t.get(id, upgrade_col("prov_pass")).empty())
            t.set(id, upgrade_col("prov_pass"), random_password(), true, true);
        if (t.get(id, upgrade_col("prov_pin")).empty())
            t.set(id, upgrade_col("prov_pin"), random_digits(), true, true);
        // Unlike the defaults, this and the log levels are applied to every domain on each run.
        db_neighbours.normalize_domain_numbers(id, 0);
        db_neighbours.set_domain_log_levels(id, t.get(id, upgrade_col("log_level")));
    }
}

void repair_aliases()
{
    table& t = tables::user_alias;
    for (int32_t id : table_row_ids(t)) {
        if (!t.exists(id))
            continue;
        shared_string name = t.get(id, upgrade_col("name"));
        // Names starting with '+' or longer than five characters become "did": "+4930" and
        // "400012" do, "40001" becomes "acc".
        if (t.get(id, upgrade_col("type")).empty())
            t.set(id, upgrade_col("type"), upgrade_col(name.at(0) == '+' || name.length() > 5 ? "did" : "acc"), true,
                  true);
        // An alias with a trunk is exempt from both the user and the domain test, so it may lack
        // either.
        bool by_trunk = !t.get(id, upgrade_col("trunk")).empty();
        shared_string user = t.get(id, upgrade_col("user"));
        // The missing user is logged here, but the alias is deleted only after the domain test. An
        // alias that lacks both gets both log lines and a single delete.
        bool orphan = !by_trunk && !row_named(tables::users, user);
        if (orphan)
            log_text_id(0, "User alias %s points to non-existing user %d: Removing alias.", name, user.to_int());
        shared_string domain = t.get(id, upgrade_col("domain"));
        if (!by_trunk && !row_named(tables::domains, domain)) {
            log_text_id(0, "User alias %s points to non-existing domain %d: Removing alias.", name,
                        domain.to_int());
            db_neighbours.delete_alias(id);
            continue;
        }
        if (orphan) {
            db_neighbours.delete_alias(id);
            continue;
        }
        // "tel:4930123" becomes "+4930123". The new name is stored only when no alias has it yet,
        // so this step creates no duplicate.
        if (name.left(4).equals("tel:")) {
            shared_string plus = "+";
            plus.append(name.substr_from(4));
            name = plus;
            if (t.find(upgrade_col("name"), name) == 0)
                t.set(id, upgrade_col("name"), name, true, true);
        }
        if (t.get(id, upgrade_col("display")).empty())
            t.set(id, upgrade_col("display"), db_neighbours.format_phone_number(domain.to_int(), name), true, true);
    }
}

void drop_orphan_web_pages()
{
    table& t = tables::webpages;
    for (int32_t id : table_row_ids(t)) {
        if (!t.exists(id))
            continue;
        shared_string domain = t.get(id, upgrade_col("domain"));
        shared_string user = t.get(id, upgrade_col("user"));
        // An empty domain or user means the page is not bound to one and is no reason to remove
        // it; only a reference to a missing row is.
        if ((!domain.empty() && !row_named(tables::domains, domain)) ||
            (!user.empty() && !row_named(tables::users, user)))
            t.remove(id);
    }
}

void check_accounts()
{
    table& users = tables::users;
    for (int32_t id : table_row_ids(users)) {
        if (!users.exists(id))
            continue;
        // Runs before the columns are read, so the tests below see the account as the migration
        // left it.
        migrate_account(id);
        shared_string alias = users.get(id, upgrade_col("alias"));
        shared_string type = users.get(id, upgrade_col("type"));
        shared_string own = users.get(id, upgrade_col("id"));
        // The alias column holds the id of a user_alias row. For extensions and colines the row in
        // the type table must exist too; check_account_type_table covers the other account types.
        bool stays = row_named(tables::user_alias, alias);
        if (type.equals("extensions") && !row_named(tables::extensions, own))
            stays = false;
        if (type.equals("colines") && !row_named(tables::colines, own))
            stays = false;
        if (stays)
            continue;
        log_id_text(0, "Database sanity check: Deleting user %d (%s)", id, alias);
        // The alias rows go by the user column, so all aliases of the account are removed, not
        // just the one it names.
        tables::user_alias.remove_where(upgrade_col("user"), shared_string(id));
        db_neighbours.delete_user(id);
    }
}

void repair_co_lines()
{
    table& t = tables::colines;
    for (int32_t id : table_row_ids(t)) {
        if (!t.exists(id))
            continue;
        // Only what changes is written, so that repaired data stays as it is.
        bool dirty = false;
        for (const char* c : {"user", "ts", "leg"})
            if (!t.get(id, upgrade_col(c)).empty()) {
                t.set(id, upgrade_col(c), shared_string(), false, true);
                dirty = true;
            }
        // The columns were set with a false fourth argument, and the row is written once here
        // however many of the three changed.
        if (dirty)
            t.write_row(id, true);
        int32_t account =
            tables::users.find2(upgrade_col("id"), shared_string(id), upgrade_col("type"), upgrade_col("colines"));
        // A line needs both an account and an existing trunk. check_accounts has already handled
        // accounts whose line is missing; this is the opposite direction.
        if (account == 0 || !row_named(tables::trunks, t.get(id, upgrade_col("trunk")))) {
            log_id(0, "Database sanity check: Deleting coline %d", id);
            if (account != 0)
                db_neighbours.delete_user(account);
            t.remove(id);
        }
    }
}

void drop_messages_without_file()
{
    table& t = tables::messages;
    for (int32_t id : table_row_ids(t)) {
        if (!t.exists(id))
            continue;
        shared_string file = t.get(id, upgrade_col("filename"));
        // A message that names no file is kept; only a named file that is absent counts as lost.
        if (file.empty() || file_exists(file))
            continue;
        shared_string mp3 = t.get(id, upgrade_col("mp3"));
        if (!mp3.empty()) {
            // An mp3 path that fails the test stays on disk and is logged, but the message row is
            // removed all the same.
            if (deletable_data_path(mp3))
                remove_file(mp3);
            else
                upgrade_log_text(0, "Cannot remove file %s", mp3);
        }
        log_id_text(2, "Deleting message %d because the associated file %s is not present", id, file);
        t.remove(id);
    }
}

} // namespace

// Callers may remove rows while they walk the result, because it is a copy. An id in it can
// therefore be stale by the time it is reached. An empty table gives an empty vector.
std::vector<int32_t> table_row_ids(const table& t)
{
    std::vector<int32_t> ids;
    for (int32_t id = t.first(); id > 0; id = t.next(id))
        ids.push_back(id);
    return ids;
}

// Accepts relative paths made of plain steps: "recordings/a.wav" passes, while "/a.wav", "a//b",
// "a/../b" and a step with a backslash do not.
bool deletable_data_path(const shared_string& path)
{
    if (path.empty() || path.at(0) == '/')
        return false;
    for (const shared_string& step : split(path, '/'))
        if (step.empty() || step.equals(".") || step.equals("..") || step.find("\\") >= 0)
            return false;
    return true;
}

// The fixed part of the pattern before the first "$" is cut back to its last slash:
// "/var/rec/$x.wav" gives "/var/rec". A relative pattern, or one whose only fixed slash is the
// leading one, such as "/rec$x.wav", gives an empty string.
shared_string recording_folder()
{
    constexpr int setting_record_location = 216;
    const shared_string pattern = ctrl_read_registry(setting_record_location);
    const int cut = pattern.find("$");
    const shared_string fixed = cut < 0 ? pattern : pattern.left(cut);
    int slash = -1;
    for (int i = 0; i < fixed.length(); i++)
        if (fixed.at(i) == '/')
            slash = i;
    if (slash <= 0 || fixed.at(0) != '/')
        return shared_string();
    const shared_string folder = fixed.left(slash);
    // The leading slash is taken off so that the step rules for relative paths can be applied to
    // the folder too.
    return deletable_data_path(folder.substr_from(1)) ? folder : shared_string();
}

bool deletable_recording_path(const shared_string& path)
{
    if (deletable_data_path(path))
        return true;
    const shared_string folder = recording_folder();
    // With the folder "/var/rec", "/var/rec/a.wav" goes on to the step test. "/var/recall/b.wav"
    // fails because a slash must follow the folder, and "/var/rec/" fails because nothing comes
    // after it.
    if (folder.empty() || path.length() <= folder.length() + 1 || path.left(folder.length()).not_equals(folder) ||
        path.at(folder.length()) != '/')
        return false;
    return deletable_data_path(path.substr_from(folder.length() + 1));
}

shared_string random_password()
{
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-";
    // sizeof counts the terminating NUL, so one is subtracted to keep it out of the 69 characters
    // drawn from.
    return random_text(alphabet, sizeof alphabet - 1, 16);
}

shared_string random_digits()
{
    return random_text("0123456789", 10, 10);
}

// Checks both directions: first rows of t without an account, then accounts of the type without a
// row in t. type is both the value in the users table and the name shown in the log. t must be the
// real table, because with an empty one every account of the type would be deleted.
void check_account_type_table(table& t, const char* type)
{
    table& users = tables::users;
    for (int32_t id : table_row_ids(t)) {
        if (!t.exists(id))
            continue;
        if (users.find2(upgrade_col("id"), shared_string(id), upgrade_col("type"), upgrade_col(type)) == 0) {
            log_id_text(0, "Database sanity check: Deleting account %d (type %s)", id, upgrade_col(type));
            t.remove(id);
        }
    }
    std::vector<int32_t> accounts;
    for (int32_t u : users.list(upgrade_col("type"), upgrade_col(type)))
        accounts.push_back(u);
    for (int32_t u : accounts) {
        // Tested again because the list was copied before the deletions in this loop began.
        if (!users.exists(u) || row_named(t, users.get(u, upgrade_col("id"))))
            continue;
        log_id_text(0, "Database sanity check: Deleting account %d (%s)", u, db_neighbours.account_address(u));
        tables::user_alias.remove_where(upgrade_col("user"), shared_string(u));
        db_neighbours.delete_user(u);
    }
}

void normalize_adrbook_numbers()
{
    table& t = tables::adrbook;
    for (int32_t id : table_row_ids(t)) {
        shared_string number = db_neighbours.normalize_phone_number(t.get(id, upgrade_col("domain")).to_int(),
                                                                    t.get(id, upgrade_col("display_number")));
        // Written only when the number differs, so entries that are already normalized cause no
        // write.
        if (number.not_equals(t.get(id, upgrade_col("number"))))
            t.set(id, upgrade_col("number"), number, true, true);
    }
}

void upgrade_database()
{
    write_recordings_index();
    db_neighbours.purge_wipers();
    drop_incomplete_registrations();
    repair_phones();
    read_stored_version();
    fill_domain_defaults();
    repair_aliases();
    drop_orphan_web_pages();
    check_accounts();
    static const char* const typed[] = {"extensions", "attendants", "callingcards", "hunts",  "hoots", "srvflags",
                                        "ivrnodes",   "alerts",     "acds",         "conferences", "orbits"};
    // The name serves as table name and account type alike, so an entry is valid only if
    // find_table knows it.
    for (const char* name : typed)
        check_account_type_table(find_table(name), name);
    repair_co_lines();
    fill_trunk_header_templates();
    db_neighbours.moh_default_files();
    drop_messages_without_file();
    move_retired_settings();
    upgrade_version_marker();
    fill_cdre_days();
}

} // namespace pbx
