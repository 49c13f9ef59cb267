#include "db/setting_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/logging.h"
#include "core/memory_pool.h"
#include "core/mutex.h"
#include "core/run_mutexes.h"
#include "core/settings_reader.h"
#include "core/text_of.h"
#include "db/neighbours.h"
#include "db/settings_store.h"
#include "net/plain_connection.h"
#include "net/syslog.h"
#include "schema_root.h"
#include "support/seam_override.h"

namespace setting_changes_test_cpp {

using namespace pbx;

namespace {

// Every hook the setting changes call, in call order.
std::vector<std::string> calls;

std::string joined(const std::vector<shared_string>& names)
{
    std::string out;
    for (const shared_string& n : names)
        out += (out.empty() ? "" : ",") + text_of(n);
    return out;
}

// The hooks called, then "tunnel host:port" for every tunnel connection
// the change opened.
std::vector<std::string> effects()
{
    std::vector<std::string> out = calls;
    for (const auto& [key, c] : plain_connections)
        if (c->tunnel)
            out.push_back("tunnel " + text_of(key));
    return out;
}

void record_routing(const shared_string& t) { calls.push_back("routing " + text_of(t)); }
void record_dns(const shared_string& t) { calls.push_back("dns " + text_of(t)); }
void record_create(const std::vector<shared_string>& names) { calls.push_back("create [" + joined(names) + "]"); }
void record_delete(const std::vector<shared_string>& names) { calls.push_back("delete [" + joined(names) + "]"); }
void record_locks(const shared_string& t) { calls.push_back("locks " + text_of(t)); }
void record_filter(int domain, const shared_string& level)
{
    calls.push_back("filter " + std::to_string(domain) + " " + text_of(level));
}

class setting_changes : public db_test::schema_root {
protected:
    void SetUp() override
    {
        schema_root::SetUp();
        for (int c = 0; c < log_category_count; ++c)
            saved_levels_[c] = global_log.levels[c].load();
        saved_length_ = global_log.max_count.load();
        db_neighbours.update_ip_routing_list = record_routing;
        db_neighbours.set_dns_servers = record_dns;
        db_neighbours.jsAcmeCreate = record_create;
        db_neighbours.jsAcmeDelete = record_delete;
        db_neighbours.set_lock_trace_levels = record_locks;
        db_neighbours.post_sip_filter = record_filter;
        calls.clear();
        db_test::posts.clear();
        plain_connections.clear();
    }
    void TearDown() override
    {
        plain_connections.clear();
        for (int c = 0; c < log_category_count; ++c)
            global_log.levels[c] = saved_levels_[c];
        global_log.max_count = saved_length_;
        set_log_file(shared_string());
        schema_root::TearDown();
    }

    static std::string name(int index) { return text_of(global_settings.names[index]); }

    // A domain row with its alias names.
    static int32_t add_domain(std::vector<const char*> names, const char* log_level = "")
    {
        int32_t id = tables::domains.create(false);
        tables::domains.set(id, "log_level", log_level, false, false);
        for (const char* n : names) {
            int32_t alias = tables::domain_alias.create(false);
            tables::domain_alias.set(alias, "domain", shared_string(id), false, false);
            tables::domain_alias.set(alias, "name", n, false, false);
        }
        return id;
    }

    test_support::seam_override<database_neighbours> saved_{db_neighbours};
    int saved_levels_[log_category_count] = {};
    int saved_length_ = 0;
};

using posted = std::vector<std::pair<std::string, std::string>>;

TEST_F(setting_changes, hooks_of_changed_values)
{
    struct case_ {
        int index;
        const char* value;
        std::vector<std::string> calls;
    };
    const case_ cases[] = {
        {87, "10.0.0.0/8/1.2.3.4", {"routing 10.0.0.0/8/1.2.3.4"}},
        {366, "2", {"locks 2"}},
        {392, "192.0.2.53", {"dns 192.0.2.53"}},
        {393, "tunnel.example.com:443", {"tunnel tunnel.example.com:443"}},
        // acme_url holds its default: the certificate of the old address is
        // dropped, the new one's requested.
        {71, "pbx.example.com", {"delete []", "create [pbx.example.com]"}},
        {71, "pbx2.example.com", {"delete [pbx.example.com]", "create [pbx2.example.com]"}},
        {71, "", {"delete [pbx2.example.com]", "create []"}},
        {100, "x", {}},
        {311, "true", {}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.index);
        calls.clear();
        db_test::posts.clear();
        plain_connections.clear();
        ctrl_write_registry(c.index, c.value, false);
        EXPECT_EQ(effects(), c.calls);
        EXPECT_EQ(text_of(global_settings.values[c.index]), c.value);
        EXPECT_EQ(db_test::posts, (posted{{name(c.index), c.value}}));
    }
    // Without an ACME directory, a new address requests nothing.
    ctrl_write_registry(setting_acme_url, "", false);
    calls.clear();
    ctrl_write_registry(setting_sys_adr, "pbx3.example.com", false);
    EXPECT_TRUE(calls.empty());
}

TEST_F(setting_changes, log_settings)
{
    struct case_ {
        int index;
        int category;
    };
    const case_ cases[] = {
        {9, 0},   {10, 1},  {11, 2},  {12, 3},  {13, 4},  {14, 5},  {15, 6},  {16, 7},
        {17, 14}, {18, 16}, {19, 8},  {20, 9},  {21, 10}, {22, 11}, {23, 12}, {24, 13},
        {25, 17}, {26, 18}, {27, 19}, {28, 20}, {29, 21}, {30, 22},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(log_category_of_setting(c.index), c.category);
        std::string level = global_settings.values[c.index].equals("7") ? "8" : "7";
        for (int k = 0; k < log_category_count; ++k)
            global_log.levels[k] = 0;
        ctrl_write_registry(c.index, level.c_str(), false);
        for (int k = 0; k < log_category_count; ++k)
            EXPECT_EQ(global_log.levels[k].load(), k == c.category ? std::stoi(level) : 0) << "category " << k;
    }
    EXPECT_EQ(log_category_of_setting(8), -1);
    EXPECT_EQ(log_category_of_setting(31), -1);

    ctrl_write_registry(setting_log_length, "250", false);
    EXPECT_EQ(global_log.max_count.load(), 250);
    ctrl_write_registry(setting_log_filename, "pbx.log", false);
    log_lock.lock("test", 1);
    std::string file = text_of(log_file_name);
    log_lock.unlock("test", 2);
    EXPECT_EQ(file, "pbx.log");

    ctrl_write_registry(setting_syslog_server_ip, "127.0.0.1:5514", false);
    EXPECT_TRUE(syslog_is_on());
    ctrl_write_registry(setting_syslog_server_ip, "", false);
    EXPECT_FALSE(syslog_is_on());
}

TEST_F(setting_changes, unchanged_value_has_no_effect_but_saves_and_posts)
{
    // The first save makes the table key, a setting of its own.
    ctrl_write_registry(setting_dns_server, "192.0.2.1", true);
    calls.clear();
    db_test::posts.clear();
    std::filesystem::remove(settings_file_name);

    ctrl_write_registry(setting_dns_server, "192.0.2.1", false);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(std::filesystem::exists(settings_file_name));
    ctrl_write_registry(setting_dns_server, "192.0.2.1", true);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(std::filesystem::exists(settings_file_name));
    EXPECT_EQ(db_test::posts, (posted{{"dns_server", "192.0.2.1"}, {"dns_server", "192.0.2.1"}}));

    // Two empty texts are equal.
    calls.clear();
    ctrl_write_registry(setting_tunnel_server, "", false);
    EXPECT_TRUE(effects().empty());
}

TEST_F(setting_changes, index_outside_the_settings_does_nothing)
{
    std::filesystem::remove(settings_file_name);
    for (int index : {setting_not_found, setting_count, -1, 1 << 30}) {
        ctrl_write_registry(index, "x", true);
    }
    EXPECT_TRUE(db_test::posts.empty());
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(std::filesystem::exists(settings_file_name));
}

TEST_F(setting_changes, call_tables_follow_their_settings)
{
    struct case_ {
        int index;
        table* t;
    };
    for (const case_& c : {case_{setting_write_cobjs_to_fs, &tables::cobjs}, case_{setting_write_legs_to_fs, &tables::legs}}) {
        SCOPED_TRACE(c.index);
        ctrl_write_registry(c.index, "true", false);
        EXPECT_TRUE(c.t->persistent);
        ctrl_write_registry(c.index, "True", false);
        EXPECT_FALSE(c.t->persistent);
        ctrl_write_registry(c.index, "true", false);
        ctrl_write_registry(c.index, "false", false);
        EXPECT_FALSE(c.t->persistent);
    }
}

TEST_F(setting_changes, acme_url_requests_every_domain)
{
    ctrl_write_registry(setting_acme_url, "", false);
    int32_t a = add_domain({"a.example.com", "a2.example.com"});
    add_domain({});
    int32_t c = add_domain({"c.example.com"});
    // A later alias of the first domain comes last in its list.
    int32_t late = tables::domain_alias.create(false);
    tables::domain_alias.set(late, "domain", shared_string(a), false, false);
    tables::domain_alias.set(late, "name", "a3.example.com", false, false);
    (void)c;
    calls.clear();
    ctrl_write_registry(setting_acme_url, "https://acme.example.com/dir", false);
    EXPECT_EQ(calls, (std::vector<std::string>{"create [a.example.com,a2.example.com,a3.example.com]", "create []",
                                               "create [c.example.com]"}));

    // With a system address, that comes first.
    ctrl_write_registry(setting_sys_adr, "pbx.example.com", false);
    calls.clear();
    ctrl_write_registry(setting_acme_url, "https://acme2.example.com/dir", false);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "create [pbx.example.com]");
}

TEST_F(setting_changes, send_settings)
{
    global_settings.values[114] = "server-secret"; // pw_pass, stored encrypted
    add_domain({"a.example.com"}, "4");
    int32_t gone = add_domain({}, "9");
    add_domain({}, "");
    tables::domains.remove(gone);
    ctrl_send_settings();

    const posted& p = db_test::posts;
    ASSERT_EQ(p.size(), 403u);
    size_t k = 0;
    for (int i = 0; i < setting_count; ++i) {
        if (global_settings.names[i].empty())
            continue;
        ASSERT_EQ(p[k].first, name(i)) << i;
        EXPECT_EQ(p[k].second, text_of(ctrl_read_registry(i))) << i;
        ++k;
    }
    EXPECT_EQ(k, 402u);
    EXPECT_EQ(p.back(), (std::pair<std::string, std::string>{"finished", "true"}));
    EXPECT_NE(std::find(p.begin(), p.end(), std::pair<std::string, std::string>{"pw_pass", "server-secret"}), p.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"filter 1 4", "filter 3 "}));
}

TEST_F(setting_changes, both_assert_the_control_mutex)
{
    mutex& ctrl = ctrl_run_mutex;
    ctrl.trace_level = 1;
    single_thread_mode = false;
    ctrl_write_registry(setting_log_length, "100", false);
    ctrl_send_settings();
    single_thread_mode = true;
    ctrl.trace_level = 0;
    std::string report = db_test::read_file("mutex.txt");
    EXPECT_NE(report.find("Must own: ctrl_write_registry 1"), std::string::npos) << report;
    EXPECT_NE(report.find("Must own: table::first 1"), std::string::npos) << report;
}

} // namespace

} // namespace setting_changes_test_cpp
