/*
 * Checks which table each name leads to and what clear_database leaves behind. The name tests
 * compare the lookups with two hand-written name sets; a miss in find_table is recognised by its
 * log line, a miss in find_indexed_table by silence, so the fixture keeps a log capture running.
 * The clearing test puts one row into each table of table_catalogue, replaces the timer hook with
 * a counter, and afterwards compares rows, row files and columns with its own list of cleared
 * names.
 */
#include "db/table_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "core/logging.h"
#include "core/text_of.h"
#include "db/neighbours.h"
#include "schema_root.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace table_registry_test_cpp {

using namespace pbx;

namespace {

class table_registry : public db_test::schema_root {
protected:
    // The log lines the code under test stores.
    std::optional<test_support::log_capture> log_;
    void SetUp() override
    {
        schema_root::SetUp();
        // The capture starts after the base set-up, so lines logged during that step do not count
        // among those the tests compare.
        log_.emplace(log_category_general, 0);
    }
    void TearDown() override
    {
        // log_ lives until the fixture is destroyed, which happens after TearDown, so logging is
        // switched off before the base class tidies up.
        logging_on = false;
        schema_root::TearDown();
    }

    // Initialised while the fixture is constructed, so it sees the hook before a test body can
    // assign its own function.
    test_support::seam_override<decltype(db_neighbours.cancel_all_call_timers)> saved_cancel_{
        db_neighbours.cancel_all_call_timers};
};

const std::set<std::string> plain_names = {
    "domains",      "domain_alias",  "users",          "user_alias", "extensions",  "macs",
    "btmpl",        "cells",         "attendants",     "autocallback", "callingcards", "hunts",
    "hoots",        "srvflags",      "ivrnodes",       "alerts",     "acds",        "conferences",
    "orbits",       "schedules",     "wipers",         "registrations", "regidx",   "fcmregs",
    "dial_plan",    "dial_plan_entry", "cobjs",        "legs",       "syncedcontacts", "adrbook",
    "messages",     "trunks",        "colines",        "mohs",       "pnp_parms",   "accesslist",
    "webpages",     "certificates",  "locations",      "images",     "billcfg",     "billdata"};

const std::set<std::string> indexed_names = {"emails", "extlog", "login",  "weblogin", "billcdr",
                                             "gstatm", "astatm", "gstatw", "astatw",   "gstatd",
                                             "astatd", "gstath", "astath"};

TEST_F(table_registry, resolves_exactly_its_names)
{
    // A std::set drops a repeated name silently; a name typed twice or lost from the lists above
    // shows in these sizes.
    ASSERT_EQ(plain_names.size(), 42u);
    ASSERT_EQ(indexed_names.size(), 13u);
    for (const table_definition& def : table_catalogue) {
        SCOPED_TRACE(def.name);
        shared_string name(def.name);
        bool plain = plain_names.count(def.name) == 1;
        bool indexed = indexed_names.count(def.name) == 1;
        EXPECT_EQ(is_table_name(name), plain);
        EXPECT_EQ(is_indexed_table_name(name), indexed);
        // find_table is asked for plain names only, because a miss logs a line and the count after
        // the loop must be zero.
        if (plain) {
            EXPECT_EQ(&find_table(name), def.plain);
        }
        EXPECT_EQ(&find_indexed_table(name), indexed ? def.indexed : &empty_indexed_table);
    }
    // Only the names that find_table does not know were logged.
    EXPECT_EQ(log_->lines().size(), 0u);
}

TEST_F(table_registry, unknown_names_give_the_empty_table)
{
    struct case_ {
        const char* name;
        const char* line;
    };
    // Lookup is by exact text: a capital letter or a trailing blank is enough to miss. "login" is
    // a real name, but of an indexed table, which the plain lookup must not return.
    const case_ cases[] = {
        {"Domains", "0 Table Domains not found"},
        {"", "0 Table  not found"},
        {"admins", "0 Table admins not found"},
        {"audiofiles", "0 Table audiofiles not found"},
        {"domains ", "0 Table domains  not found"},
        {"login", "0 Table login not found"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        log_.emplace(log_category_general, 0);
        table& t = find_table(c.name);
        EXPECT_EQ(&t, &empty_table);
        EXPECT_EQ(log_->lines(), std::vector<std::string>{c.line});
        EXPECT_FALSE(is_table_name(c.name));
    }
    // The empty table has nothing and takes nothing.
    EXPECT_TRUE(empty_table.columns().empty());
    EXPECT_TRUE(empty_table.directory.empty());
    // Callers that asked for different unknown names share this one object, so a write through it
    // must leave nothing for the next caller to read.
    empty_table.set(1, "name", "x", true, false);
    EXPECT_TRUE(empty_table.get(1, "name").empty());

    // Unknown indexed names are silent.
    log_.emplace(log_category_general, 9);
    for (const char* name : {"chat", "chist", "cdr", "cdrt", "cdre", "cdri", "recs", "outbounds", "domains", ""}) {
        EXPECT_EQ(&find_indexed_table(name), &empty_indexed_table) << name;
        EXPECT_FALSE(is_indexed_table_name(name)) << name;
    }
    EXPECT_TRUE(log_->lines().empty());
    EXPECT_TRUE(empty_indexed_table.columns.empty());
}

int cancel_calls = 0;
void count_cancel() { ++cancel_calls; }

TEST_F(table_registry, clear_database_empties_the_restored_tables)
{
    // Tables left out of this list, such as "macs" and "emails", must keep their row.
    const std::set<std::string> cleared = {
        "domains",   "domain_alias", "users",      "user_alias",      "extensions", "login",   "attendants",
        "autocallback", "callingcards", "hunts",    "hoots",           "srvflags",   "ivrnodes", "acds",
        "conferences", "orbits",      "schedules",  "wipers",          "registrations", "regidx", "dial_plan",
        "dial_plan_entry", "cobjs",   "adrbook",    "chat",            "messages",   "trunks",  "colines",
        "mohs",      "pnp_parms",    "accesslist", "webpages",        "certificates", "cdrt",  "cdr",
        "cdre",      "cdri",         "gstatm",     "astatm",          "gstatw",     "astatw",  "gstatd",
        "astatd",    "gstath",       "astath",     "recs",            "outbounds"};
    // One row in every table; row files (slow to write) in a few of either kind.
    const std::set<std::string> with_files = {"domains", "admins", "login", "emails", "cdr", "billdata", "certificates", "macs"};
    for (const table_definition& def : table_catalogue) {
        bool files = with_files.count(def.name) == 1;
        if (def.plain) {
            int32_t id = def.plain->create(files);
            def.plain->set(id, def.columns[0].name, "v", files, false);
        } else {
            int32_t id = def.indexed->create(files);
            def.indexed->set(id, def.columns[0].name, "v", files);
        }
    }
    cancel_calls = 0;
    db_neighbours.cancel_all_call_timers = count_cancel;
    clear_database();
    EXPECT_EQ(cancel_calls, 1);
    for (const table_definition& def : table_catalogue) {
        SCOPED_TRACE(def.name);
        bool empties = cleared.count(def.name) == 1;
        // An indexed table is asked only whether it has some row, giving 0 or 1, so one comparison
        // serves both kinds.
        int rows = def.plain ? def.plain->size() : int(def.indexed->row_ids.begin() != def.indexed->row_ids.end());
        EXPECT_EQ(rows, empties ? 0 : 1);
        if (with_files.count(def.name)) {
            // The row made above has id 1 and therefore the file 1.xml. Clearing must delete the
            // file together with the row, and a kept table must still have both.
            EXPECT_EQ(std::filesystem::exists(std::string(def.name) + "/1.xml"), !empties);
        }
        // Columns stay.
        if (def.plain) {
            EXPECT_EQ(def.plain->column_index(def.columns[0].name), 0);
        } else {
            EXPECT_EQ(def.indexed->columns.size(), size_t(def.column_count));
        }
    }
}

} // namespace

} // namespace table_registry_test_cpp
