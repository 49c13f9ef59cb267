#include "db/schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/text_of.h"
#include "crypto/neighbours.h"
#include "db/row_writer.h"
#include "db/settings_store.h"
#include "schema_root.h"

namespace schema_test_cpp {

using namespace pbx;
using db_test::read_file;
using db_test::write_file;

namespace {

class schema : public db_test::schema_root {};

const table_definition& definition(const std::string& name)
{
    for (const table_definition& def : table_catalogue) {
        if (name == def.name)
            return def;
    }
    static const table_definition none{};
    ADD_FAILURE() << "no table " << name;
    return none;
}

table& plain(const std::string& name) { return *definition(name).plain; }
indexed_table& indexed(const std::string& name) { return *definition(name).indexed; }

// The column names of a table in column-index order, as the table holds them.
std::vector<std::string> column_names(const table_definition& def)
{
    const std::map<shared_string, int32_t>& columns = def.plain ? def.plain->columns() : def.indexed->columns;
    std::vector<std::string> names(columns.size());
    for (const auto& [name, index] : columns) {
        if (index >= 0 && size_t(index) < names.size())
            names[size_t(index)] = text_of(name);
    }
    return names;
}

std::set<std::string> encrypted_columns(const table_definition& def)
{
    std::set<std::string> out;
    if (def.plain) {
        for (const auto& [name, index] : def.plain->columns()) {
            if (def.plain->is_encrypted(name))
                out.insert(text_of(name));
        }
    }
    return out;
}

std::set<std::string> indexed_columns(const table_definition& def)
{
    std::set<std::string> out;
    if (def.plain) {
        for (const auto& [name, index] : def.plain->columns()) {
            if (def.plain->index_of(index))
                out.insert(text_of(name));
        }
    } else {
        for (const auto& [index, column] : def.indexed->column_indexes)
            out.insert(text_of(column.column_name));
    }
    return out;
}

TEST_F(schema, catalogue_classes_and_column_counts)
{
    struct case_ {
        const char* name;
        bool indexed;
        size_t columns;
    };
    const case_ cases[] = {
        {"domains", false, 249},      {"domain_alias", false, 2},  {"users", false, 43},
        {"user_alias", false, 9},     {"admins", false, 6},        {"extensions", false, 180},
        {"emails", true, 7},          {"extlog", true, 5},         {"login", true, 5},
        {"weblogin", true, 8},        {"macs", false, 12},         {"btmpl", false, 5},
        {"cells", false, 3},          {"attendants", false, 87},   {"autocallback", false, 5},
        {"callingcards", false, 7},   {"hunts", false, 29},        {"hoots", false, 18},
        {"srvflags", false, 22},      {"ivrnodes", false, 14},     {"alerts", false, 1},
        {"acds", false, 131},         {"conferences", false, 15},  {"orbits", false, 5},
        {"schedules", false, 14},     {"wipers", false, 4},        {"registrations", false, 21},
        {"regidx", false, 3},         {"fcmregs", false, 6},       {"dial_plan", false, 5},
        {"dial_plan_entry", false, 8}, {"cobjs", false, 52},       {"legs", false, 47},
        {"syncedcontacts", false, 10}, {"adrbook", false, 23},     {"chat", true, 6},
        {"chist", true, 6},           {"messages", false, 17},     {"trunks", false, 85},
        {"colines", false, 11},       {"mohs", false, 30},         {"audiofiles", false, 4},
        {"pnp_parms", false, 4},      {"accesslist", false, 4},    {"webpages", false, 7},
        {"certificates", false, 4},   {"locations", false, 13},    {"images", false, 8},
        {"billcfg", false, 3},        {"billdata", false, 14},     {"billcdr", true, 8},
        {"cdrt", true, 23},           {"cdr", true, 12},           {"cdre", true, 22},
        {"cdri", true, 19},           {"gstatm", true, 3},         {"astatm", true, 4},
        {"gstatw", true, 3},          {"astatw", true, 4},         {"gstatd", true, 3},
        {"astatd", true, 4},          {"gstath", true, 3},         {"astath", true, 4},
        {"recs", true, 13},           {"outbounds", true, 7},
    };
    ASSERT_EQ(std::size(cases), size_t(table_catalogue_size));
    int plain_count = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const case_& c = cases[i];
        const table_definition& def = table_catalogue[i];
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(def.name, c.name) << "definition order";
        EXPECT_EQ(def.indexed != nullptr, c.indexed);
        EXPECT_NE(def.plain != nullptr, c.indexed);
        plain_count += def.plain ? 1 : 0;
        std::vector<std::string> names = column_names(def);
        EXPECT_EQ(names.size(), c.columns);
        // Indexes run 0..n-1 without a gap: every slot got its name.
        for (const std::string& n : names)
            EXPECT_FALSE(n.empty());
        if (def.plain && def.plain != &tables::syncedcontacts) {
            EXPECT_EQ(text_of(def.plain->directory), c.name);
        }
        if (def.indexed) {
            EXPECT_EQ(text_of(def.indexed->directory), c.name);
        }
    }
    EXPECT_EQ(plain_count, 44);
}

TEST_F(schema, columns_stand_at_their_place)
{
    struct case_ {
        const char* table;
        const char* column;
        int index;
    };
    const case_ cases[] = {
        {"domains", "name", 0},
        {"domains", "record_annoucement", 104},
        {"domains", "google_client_secret", 243},
        {"domains", "crm_secret", 248},
        {"users", "building", 42},
        {"user_alias", "trunk", 8},
        {"extensions", "password", 0},
        {"extensions", "record_annoucement", 55},
        {"extensions", "euse", 152},
        {"extensions", "appexts", 179},
        {"macs", "check-sync", 10},
        {"macs", "rps", 11},
        {"attendants", "announce", 86},
        {"acds", "announce", 130},
        {"trunks", "ani_emergency", 84},
        {"mohs", "keyp", 29},
        {"cobjs", "melody", 51},
        {"legs", "teamshold", 46},
        {"recs", "c", 0},
        {"recs", "t", 1},
        {"recs", "f", 3},
        {"recs", "d", 6},
        {"recs", "F", 8},
        {"recs", "T", 9},
        {"recs", "D", 10},
        {"recs", "C", 11},
        {"recs", "n", 12},
        {"cdri", "im", 18},
        {"astath", "content", 3},
        {"outbounds", "pos", 6},
    };
    for (const case_& c : cases) {
        std::vector<std::string> names = column_names(definition(c.table));
        ASSERT_LT(size_t(c.index), names.size()) << c.table;
        EXPECT_EQ(names[size_t(c.index)], c.column) << c.table;
    }
}

TEST_F(schema, encrypted_columns_exactly)
{
    struct case_ {
        const char* table;
        std::set<std::string> encrypted;
    };
    const std::set<std::string> acturls = {
        "acturl_call",      "acturl_wakeupcall", "acturl_clearwakeup", "acturl_missedwakeup",
        "acturl_dnd",       "acturl_cleardnd",   "acturl_roomcleaned", "acturl_emergency",
        "acturl_newcall",   "acturl_connect",    "acturl_mailbox"};
    std::set<std::string> domains = acturls;
    domains.insert({"email_pass", "prov_pass", "prov_pin", "cdr_pass", "hubspot_api_key", "csta_password", "acme_id",
                    "google_client_secret", "crm_secret"});
    std::set<std::string> users = acturls;
    users.insert("oauth_list");
    const case_ cases[] = {
        {"domains", domains},
        {"users", users},
        {"extensions",
         {"password", "web_pass", "web_recover", "ldap_pass", "mb_pin", "lync_password", "actsync_password",
          "crm_password"}},
        {"admins", {"password"}},
        {"trunks", {"reg_pass"}},
        {"macs", {"macpin", "pass"}},
        {"conferences", {"pin", "upin"}},
        {"certificates", {"private"}},
        // Secrets that are kept enciphered like the others.
        {"schedules", {"upin", "mpin"}},
        {"srvflags", {"pin"}},
    };
    std::set<std::string> covered;
    for (const case_& c : cases) {
        EXPECT_EQ(encrypted_columns(definition(c.table)), c.encrypted) << c.table;
        covered.insert(c.table);
    }
    for (const table_definition& def : table_catalogue) {
        if (!covered.count(def.name)) {
            EXPECT_TRUE(encrypted_columns(def).empty()) << def.name;
        }
    }
}

TEST_F(schema, indexed_columns_exactly)
{
    struct case_ {
        const char* table;
        std::set<std::string> indexed;
    };
    const case_ cases[] = {
        {"domains", {"name", "reset_dnd", "reset_hot", "reset_block_cid", "reboot_phones", "midnight_logout"}},
        {"users", {"domain", "type", "id", "epid", "location"}},
        {"user_alias", {"user", "domain", "name", "type", "trunk"}},
        {"admins", {"name", "domain"}},
        {"extensions", {"cfr", "pcap", "euse"}},
        {"macs", {"adr", "domain", "user"}},
        {"conferences", {"pin", "upin"}},
        {"schedules", {"id", "upin", "mpin", "moderator", "initiate_call"}},
        {"srvflags", {"mode"}},
        {"cobjs", {"id", "type", "is", "i4", "iu", "il", "ia", "domain"}},
        {"legs", {"ref", "id", "domain", "cid", "ext", "trunk", "state", "listener"}},
        {"login", {"e", "g"}},
        {"chist", {"n", "e", "u", "l", "d", "r"}},
        {"recs", {"c", "t", "r", "f", "a", "e", "d", "s", "F", "T"}},
        {"cdr", {"i", "d", "f", "t", "y"}},
        {"billcfg", {}},
        {"billdata", {}},
        {"accesslist", {}},
        {"alerts", {}},
    };
    for (const case_& c : cases)
        EXPECT_EQ(indexed_columns(definition(c.table)), c.indexed) << c.table;
}

TEST_F(schema, table_flags)
{
    const std::set<std::string> binary = {"btmpl", "syncedcontacts", "adrbook", "webpages", "images", "billcfg"};
    const std::set<std::string> memory = {"cells", "autocallback", "regidx", "cobjs", "legs"};
    for (const table_definition& def : table_catalogue) {
        if (!def.plain)
            continue;
        SCOPED_TRACE(def.name);
        EXPECT_EQ(def.plain->binary_rows, binary.count(def.name) == 1);
        EXPECT_EQ(def.plain->persistent, memory.count(def.name) == 0);
        bool call_table = def.plain == &tables::cobjs || def.plain == &tables::legs;
        EXPECT_EQ(def.plain->create_missing, !call_table);
    }
    // cobjs makes no row for a value of a row that does not exist.
    tables::cobjs.set(5, "to", "x", false, false);
    EXPECT_FALSE(tables::cobjs.exists(5));
}

TEST_F(schema, call_tables_keep_files_only_for_exactly_true)
{
    struct case_ {
        const char* value;
        bool persistent;
    };
    const case_ cases[] = {{"true", true}, {"True", false}, {"TRUE", false}, {"yes", false}, {"true ", false},
                           {"false", false}};
    for (const case_& c : cases) {
        SCOPED_TRACE(c.value);
        tables::cobjs.persistent = false;
        tables::legs.persistent = false;
        global_settings.values[setting_write_cobjs_to_fs] = c.value;
        global_settings.values[setting_write_legs_to_fs] = c.value;
        define_tables();
        EXPECT_EQ(tables::cobjs.persistent, c.persistent);
        EXPECT_EQ(tables::legs.persistent, c.persistent);
    }
    // Files written while persistent come back at the next load.
    global_settings.values[setting_write_cobjs_to_fs] = "true";
    define_tables();
    int32_t id = tables::cobjs.create(true);
    tables::cobjs.set(id, "domain", "7", true, false);
    EXPECT_TRUE(std::filesystem::exists("cobjs/" + std::to_string(id) + ".xml"));
    define_tables();
    EXPECT_EQ(text_of(tables::cobjs.get(id, "domain")), "7");
    EXPECT_EQ(tables::cobjs.find("domain", "7"), id);

    // Memory only: the file is not read.
    tables::cobjs.persistent = false;
    global_settings.values[setting_write_cobjs_to_fs] = "false";
    define_tables();
    EXPECT_EQ(tables::cobjs.size(), 0);
}

TEST_F(schema, syncedcontacts_is_never_loaded)
{
    write_file("syncedcontacts/1.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><name>a</name></row>");
    write_file("syncedcontacts/index.txt", "2");
    define_tables();
    EXPECT_EQ(tables::syncedcontacts.size(), 0);
    EXPECT_TRUE(tables::syncedcontacts.directory.empty());
    // Rows made at run time stay in memory.
    int32_t id = tables::syncedcontacts.create(true);
    tables::syncedcontacts.set(id, "name", "b", true, false);
    EXPECT_EQ(text_of(tables::syncedcontacts.get(id, "name")), "b");
    EXPECT_EQ(read_file("syncedcontacts/index.txt"), "2");
    EXPECT_FALSE(std::filesystem::exists("syncedcontacts/2.xml"));
}

TEST_F(schema, second_run_changes_no_column_or_flag)
{
    struct snapshot {
        std::vector<std::string> names;
        std::set<std::string> encrypted;
        std::set<std::string> indexed;
        bool binary = false, persistent = false, create_missing = false;
        bool operator==(const snapshot&) const = default;
    };
    auto take = [] {
        std::vector<snapshot> all;
        for (const table_definition& def : table_catalogue) {
            snapshot s{column_names(def), encrypted_columns(def), indexed_columns(def)};
            if (def.plain) {
                s.binary = def.plain->binary_rows;
                s.persistent = def.plain->persistent;
                s.create_missing = def.plain->create_missing;
            }
            all.push_back(s);
        }
        return all;
    };
    std::vector<snapshot> first = take();
    define_tables();
    std::vector<snapshot> second = take();
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_TRUE(first[i] == second[i]) << table_catalogue[i].name;
}

TEST_F(schema, recs_columns_differ_by_case)
{
    indexed_table& recs = indexed("recs");
    int32_t id = recs.create(true);
    const char* pairs[][2] = {{"c", "C"}, {"t", "T"}, {"f", "F"}, {"d", "D"}};
    for (const auto& p : pairs) {
        recs.set(id, p[0], shared_string(p[0]), false);
        recs.set(id, p[1], shared_string(p[1]), false);
    }
    recs.write_row(id);
    define_tables();
    for (const auto& p : pairs) {
        EXPECT_EQ(text_of(indexed("recs").get(id, p[0])), p[0]);
        EXPECT_EQ(text_of(indexed("recs").get(id, p[1])), p[1]);
    }
    // The indexed lower-case "d" finds the row by its own value only.
    EXPECT_EQ(indexed("recs").find("d", "d"), id);
    EXPECT_EQ(indexed("recs").find("d", "D"), 0);
}

TEST_F(schema, hyphen_and_secret_columns_through_files)
{
    table& macs = plain("macs");
    int32_t mac = macs.create(true);
    macs.set(mac, "check-sync", "yes", true, false);
    macs.set(mac, "pass", "mac-secret", true, false);
    table& conferences = plain("conferences");
    int32_t room = conferences.create(true);
    conferences.set(room, "pin", "4711", true, false);
    conferences.set(room, "upin", "0815", true, false);

    std::string mac_file = read_file("macs/" + std::to_string(mac) + ".xml");
    EXPECT_NE(mac_file.find("<check-sync>yes</check-sync>"), std::string::npos) << mac_file;
    EXPECT_EQ(mac_file.find("mac-secret"), std::string::npos) << mac_file;
    std::string room_file = read_file("conferences/" + std::to_string(room) + ".xml");
    EXPECT_EQ(room_file.find("4711"), std::string::npos) << room_file;
    EXPECT_EQ(room_file.find("0815"), std::string::npos) << room_file;

    define_tables();
    EXPECT_EQ(text_of(plain("macs").get(mac, "check-sync")), "yes");
    EXPECT_EQ(text_of(plain("macs").get(mac, "pass")), "mac-secret");
    EXPECT_EQ(plain("conferences").find("pin", "4711"), room);
    EXPECT_EQ(plain("conferences").find("upin", "0815"), room);
}

TEST_F(schema, plain_secrets_of_older_files_still_load_and_are_written_enciphered)
{
    write_file("schedules/3.xml",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><name>weekly</name><upin>1234</upin>"
               "<mpin>9876</mpin></row>");
    write_file("schedules/index.txt", "4");
    define_tables();
    table& schedules = plain("schedules");
    EXPECT_EQ(text_of(schedules.get(3, "upin")), "1234");
    EXPECT_EQ(schedules.find("mpin", "9876"), 3);
    schedules.set(3, "name", "monthly", true, false);
    std::string file = read_file("schedules/3.xml");
    EXPECT_EQ(file.find("1234"), std::string::npos) << file;
    EXPECT_EQ(file.find("9876"), std::string::npos) << file;
    define_tables();
    EXPECT_EQ(text_of(plain("schedules").get(3, "upin")), "1234");
}

TEST_F(schema, certificate_code_reaches_the_certificates_table)
{
    const certificate_table_service& service = crypto_services.certificates;
    int row = service.create(true);
    ASSERT_GT(row, 0);
    service.set(row, "subject", "pbx.example.com", true);
    service.set(row, "private", "key bytes", true);
    EXPECT_EQ(text_of(tables::certificates.get(row, "subject")), "pbx.example.com");
    EXPECT_EQ(text_of(service.get(row, "private")), "key bytes");
    EXPECT_EQ(service.count("subject", "pbx.example.com"), 1);
    EXPECT_EQ(service.next(0), row);
    EXPECT_EQ(service.next(row), 0);
    service.remove(row);
    EXPECT_FALSE(tables::certificates.exists(row));
}

} // namespace

TEST_F(schema, per_call_writes_go_through_the_write_behind_and_a_stop_keeps_them)
{
    // Every answered call stamps both extensions' rows and writes a call
    // record; REGISTERs write bindings.
    EXPECT_TRUE(tables::extensions.write_behind);
    EXPECT_TRUE(tables::registrations.write_behind);
    for (const indexed_table* records : {&tables::cdr, &tables::cdrt, &tables::cdre, &tables::cdri})
        EXPECT_TRUE(records->write_behind);
    table& extensions = tables::extensions;
    const int32_t extension = extensions.create(true);
    ASSERT_TRUE(row_writer_start());
    extensions.set(extension, "avail", "00000000075bcd15", true, false);
    const int32_t record = tables::cdr.create(false);
    tables::cdr.set(record, "i", "call-1", false);
    tables::cdr.set(record, "w", "answered", true);
    const int32_t leg = tables::cdre.create(false);
    tables::cdre.set(leg, "cid", "call-1", true);
    row_writer_stop();
    define_tables();
    EXPECT_EQ(text_of(tables::extensions.get(extension, "avail")), "00000000075bcd15");
    EXPECT_EQ(tables::cdr.find("i", "call-1"), record);
    EXPECT_EQ(text_of(tables::cdr.get(record, "w")), "answered");
    EXPECT_EQ(text_of(tables::cdre.get(leg, "cid")), "call-1");
}

} // namespace schema_test_cpp
