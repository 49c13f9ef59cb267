#pragma once
// The fixture of the routing tests: a fresh data root with every table of
// the schema (accounts_test::account_fixture), builders for the rows that
// routing reads, the control-to-server queue read back as decoded messages,
// the leg rows as they are on disk, and a clock that the test sets.
//
//     const int32_t d = domain("example.com");
//     const int32_t a = extension(d, "201", {{"password", "pw"}});
//     const int32_t reg = registration(a, "<sip:201@10.0.0.5:5060>", "reg-1");
//     ... run the code ...
//     const std::vector<bus_message> sent = drain();
//     EXPECT_EQ(sent[0].get(19), ...);
//
// The hooks of src/call/neighbours.h that routing calls are fakes: the
// busy-lamp states the presence publishes append a line to `calls`
// ("dialog_state 5"); leg_gauge reads an extension's leg counter back. The
// web listener ports come from http_ports, the system's address from
// pbx_address. The clock starts at 1,000,000 ticks and at 2026-01-01
// 00:00:00 UTC.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_fixture.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "call/neighbours.h"
#include "core/logging.h"
#include "core/clock_source.h"
#include "core/encoding.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "db/row_file.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "net/listen_ports.h"
#include "support/seam_override.h"
#include "support/server_queue.h"
#include "bus_message.h"
#include "presence_watch.h"

namespace call_test {

using accounts_test::calls;
using accounts_test::record;
using accounts_test::ss;
using accounts_test::str;


// Answers of the fakes.
inline std::string pbx_address = "pbx.example.com";
inline int64_t clock_ticks = 1000000;
inline uint64_t clock_ms = 1767225600000;

class routing_fixture : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        serve_http(80, 443);
        pbx_address = "pbx.example.com";
        clock_ticks = 1000000;
        clock_ms = 1767225600000;
        pbx::tick_counter = [] { return clock_ticks; };
        pbx::wall_clock = [] { return clock_ms; };
        pbx::call_control.get_pbx_address = [](int32_t, const pbx::shared_string&) { return ss(pbx_address); };

        // Leg rows go to disk, so that the order of posts and writes shows.
        std::filesystem::create_directories("legs");
        pbx::tables::legs.persistent = true;
        pbx::tables::legs.directory = "legs";
        drain();
        calls.clear();
    }

    void TearDown() override
    {
        drain();
        pbx::tables::legs.clear();
        pbx::tables::legs.directory = pbx::shared_string();
        pbx::tables::cobjs.clear();
        pbx::tick_counter = pbx::platform_tick_counter;
        pbx::wall_clock = pbx::platform_wall_clock;
        pbx::listener_list.clear();
        account_fixture::TearDown();
    }

    // The web listeners whose ports a ring melody's hosts name: HTTP and
    // HTTPS on each address family, opened on loopback and shown under the
    // ports the test wants.
    static void serve_http(int http, int https)
    {
        pbx::listener_list.clear();
        const struct {
            bool tls;
            const char* address;
            int port;
        } listeners[] = {{false, "127.0.0.1", http}, {true, "127.0.0.1", https}, {false, "::1", http},
                         {true, "::1", https}};
        for (const auto& l : listeners) {
            pbx::listen_port_entry& e = pbx::listener_list.emplace_back();
            e.tls = l.tls ? 1 : 0;
            ASSERT_TRUE(e.listener.open(0, pbx::ip_text_to_bytes(pbx::shared_string(l.address)))) << l.address;
            e.listener.record->port = l.port;
        }
    }

    // ---- builders ----

    // A row of the table with the values.
    static int32_t add_row(pbx::table& t, const std::map<std::string, std::string>& values)
    {
        const int32_t row = t.create(false);
        for (const auto& [column, value] : values)
            t.set(row, ss(column), ss(value), false, false);
        return row;
    }
    static void set_row(pbx::table& t, int32_t row, const std::map<std::string, std::string>& values)
    {
        for (const auto& [column, value] : values)
            t.set(row, ss(column), ss(value), false, false);
    }

    // A domain reached by its name, with further "domains" columns.
    static int32_t domain(const char* name, const std::map<std::string, std::string>& values = {})
    {
        const int32_t d = add_domain(name);
        set_row(pbx::tables::domains, d, values);
        return d;
    }
    // An extension with its primary alias and "extensions" columns.
    static int32_t extension(int32_t domain, const std::string& name,
                             const std::map<std::string, std::string>& values = {})
    {
        return add_account(domain, "extensions", name, values);
    }
    // One more alias of an account.
    static int32_t alias(int32_t account, int32_t domain, const std::string& name)
    {
        return add_row(pbx::tables::user_alias,
                       {{"user", std::to_string(account)}, {"domain", std::to_string(domain)}, {"name", name}});
    }
    // A trunk of the domain.
    static int32_t trunk(int32_t domain, const std::map<std::string, std::string>& values = {})
    {
        const int32_t t = add_row(pbx::tables::trunks, values);
        pbx::tables::trunks.set(t, "domain", pbx::shared_string(domain), false, false);
        return t;
    }
    // A live binding of the account: contact, Call-ID, socket and source
    // address (transport:address:port).
    static int32_t registration(int32_t account, const std::string& contact, const std::string& call_id,
                                const std::string& socket = "udp:1", const std::string& adr = "udp:10.0.0.5:5060")
    {
        return add_registration({{"fuser", std::to_string(account)},
                                 {"contact", contact},
                                 {"callid", call_id},
                                 {"socket", socket},
                                 {"adr", adr},
                                 {"domain", std::to_string(pbx::account_domain(account))}});
    }
    // A push token of the account's phone app.
    static int32_t push_token(int32_t account, const std::string& token)
    {
        return add_row(pbx::tables::fcmregs, {{"user", std::to_string(account)}, {"token", token}});
    }
    // A cell-phone number (global form) of the account.
    static int32_t cell(int32_t account, const std::string& number)
    {
        return add_row(pbx::tables::cells, {{"user", std::to_string(account)}, {"number", number}});
    }
    // An address-book entry of the domain (or of the account with "user").
    static int32_t address_book(int32_t domain, const std::map<std::string, std::string>& values)
    {
        const int32_t row = add_row(pbx::tables::adrbook, values);
        pbx::tables::adrbook.set(row, "domain", pbx::shared_string(domain), false, false);
        return row;
    }
    // A dial plan of the domain with its entries, in preference order
    // (each entry's columns: "pattern", "replacement", "trunk", ...).
    static int32_t dial_plan(int32_t domain, const std::string& name,
                             const std::vector<std::map<std::string, std::string>>& entries)
    {
        const int32_t plan = add_row(pbx::tables::dial_plan, {{"name", name}, {"domain", std::to_string(domain)}});
        int preference = 100;
        for (const auto& values : entries) {
            const int32_t entry = add_row(pbx::tables::dial_plan_entry, values);
            pbx::tables::dial_plan_entry.set(entry, "id", pbx::shared_string(plan), false, false);
            pbx::tables::dial_plan_entry.set(entry, "preference", pbx::shared_string(preference), false, false);
            preference += 100;
        }
        return plan;
    }
    // A call object of the domain.
    static int32_t call_object(int32_t domain, const std::map<std::string, std::string>& values = {})
    {
        const int32_t call = add_row(pbx::tables::cobjs, values);
        pbx::tables::cobjs.set(call, "domain", pbx::shared_string(domain), false, false);
        return call;
    }
    // A leg of the call.
    static int32_t leg(int32_t call, const std::map<std::string, std::string>& values = {})
    {
        const int32_t l = add_row(pbx::tables::legs, values);
        pbx::tables::legs.set(l, "ref", pbx::shared_string(call), false, false);
        return l;
    }

    static void setting(int index, const std::string& value) { pbx::ctrl_write_setting(index, ss(value)); }

    static std::string column(pbx::table& t, int32_t row, const char* name) { return str(t.get(row, name)); }

    // ---- what the code did ----

    // The owner of the call object as its columns hold it: "owner <call>
    // <owner account, 0 for none> <type>", and with_leg the reference leg
    // after a blank (empty for none).
    static std::string owner_of(int32_t call, bool with_leg)
    {
        std::string out = "owner " + std::to_string(call) + " " +
                          std::to_string(pbx::tables::cobjs.get(call, pbx::shared_string("iu")).to_int()) + " " +
                          str(pbx::tables::cobjs.get(call, pbx::shared_string("type")));
        if (with_leg)
            out += " " + str(pbx::tables::cobjs.get(call, pbx::shared_string("il")));
        return out;
    }

    // Takes the messages posted to the server half since the last call.
    static std::vector<bus_message> drain()
    {
        return test_support::drain_server_queue<bus_message>();
    }

    // The messages of one type.
    static std::vector<bus_message> of_type(const std::vector<bus_message>& messages, int type)
    {
        std::vector<bus_message> out;
        for (const bus_message& m : messages)
            if (m.type == type)
                out.push_back(m);
        return out;
    }

    // Leg row files on disk that carry an account ("ext"), and one leg's
    // file as its columns.
    static int finished_legs()
    {
        std::vector<int32_t> ids;
        pbx::list_table_files(pbx::tables::legs.directory, ids);
        int n = 0;
        for (int32_t id : ids)
            n += leg_file(id)["ext"].empty() ? 0 : 1;
        return n;
    }
    // The last count of the extension's legs counter (-1: never counted).
    static int32_t leg_gauge(int32_t account)
    {
        std::vector<int32_t> history;
        pbx::extension_legs_usage(account).history(pbx::usage_clock(), history);
        return history.empty() ? -1 : history.back();
    }
    static std::map<std::string, std::string> leg_file(int32_t leg)
    {
        std::map<std::string, std::string> out;
        const std::string path = str(pbx::row_file_path(pbx::tables::legs.directory, leg));
        for (const auto& [name, value] : pbx::read_row_file(ss(db_test::read_file(path))))
            out[str(name)] = str(value);
        return out;
    }

    // The texts of the domain's own log lines of the category and level.
    static std::vector<std::string> domain_log(int32_t domain, int category, int level)
    {
        std::vector<std::string> out;
        pbx::log_lock.lock("domain_log", 1);
        for (const pbx::log_message& m : pbx::log_domain_store(domain).messages)
            if (m.category == category && m.level == level)
                out.push_back(str(m.text));
        pbx::log_lock.unlock("domain_log", 2);
        return out;
    }

    test_support::seam_override<pbx::call_object_services> saved_neighbours_{pbx::call_neighbours};
    test_support::seam_override<pbx::call_control_services> saved_control_{pbx::call_control};
    presence_watch presence_{[](int32_t account) { record("dialog_state " + std::to_string(account)); }, nullptr};
};

} // namespace call_test
