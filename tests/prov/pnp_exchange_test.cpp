// Plug-and-play against the running exchange: telmond started as "make run"
// starts it, on a fresh data directory.
// - A plug-and-play window opened before the process starts is closed by
//   its start-up: the phone then gets no accounts without credentials, and
//   the account list shows no open window.
// - With a system "pnp.xml" in the page store, curl's request for a file
//   that one of its patterns names reaches the provisioning handler, while
//   another path takes the route of ordinary pages; after the rules file is
//   replaced and applied again, the new pattern matches and the old one
//   does not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_list.h"
#include "accounts/account_settings.h"
#include "core/run_mutexes.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "net/address.h"
#include "net/access_list.h"
#include "core/encoding.h"
#include "prov/delivery/phone_records.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace pnp_exchange_test_cpp {

namespace {

using pbx::shared_string;

constexpr const char* phone_mac = "001565ABCDEF";

shared_string text_of(const std::string& s) { return shared_string(s.data(), int(s.size())); }

std::string rules_for(const std::string& pattern)
{
    return "<plug-and-play><file name=\"phone.cfg\" encoding=\"xml\"><vendor>Acme</vendor><pattern mac=\"4\">" +
           pattern + "</pattern><protocol>http,https</protocol></file></plug-and-play>";
}

// Writes the system copy of a page of the store (name, content), in place
// of an earlier one.
bool put_system_page(const std::string& root, const std::string& name, const std::string& content)
{
    return exchange::change_data(root, [&] {
        pbx::table& pages = pbx::tables::webpages;
        int32_t row = pages.find3("name", text_of(name), "domain", shared_string(), "user", shared_string());
        if (row <= 0) {
            row = pages.create(false);
            pages.set(row, "name", text_of(name), false, false);
        }
        pages.set(row, "content", text_of(content), false, false);
        pages.write_row(row, false);
        return 0;
    });
}

class pnp_exchange : public exchange::data_test {
protected:
    pnp_exchange() : data_test("pbx_pnp") {}

    // curl's GET of the path: headers and body.
    std::string get(const std::string& path)
    {
        return peer::run("exec curl -s -D - --max-time 10 'http://127.0.0.1:" + std::to_string(data_.http) + path +
                             "'",
                         "")
            .out;
    }
};

// The start-up closes the window that the data directory holds: extension
// 40's phone gets nothing without credentials afterwards, and the list
// shows no window.
TEST_F(pnp_exchange, windows_opened_before_a_restart_are_closed)
{
    // Ten minutes from now, in the counter that every process of the host
    // shares.
    const shared_string deadline = pbx::hex_of_8_bytes(uint64_t(pbx::ticks_now() + pbx::ticks_from_seconds(600)));
    // In a child of its own: 0 when the window is open and the list shows
    // it, 1 when it is closed and the list shows none, else 2.
    auto window_state = [&] {
        const int32_t domain = pbx::find_domain("localhost");
        const int32_t account = pbx::find_account(domain, "40");
        const std::string list = std::string(pbx::view_of(pbx::domain_account_list_json(domain, "extensions")));
        const size_t at = list.find("\"40\"");
        const size_t pnp = list.find("\"pnp\":", at);
        if (at == std::string::npos || pnp == std::string::npos)
            return 2;
        const bool listed_open = list.compare(pnp, 8, "\"pnp\":0,") != 0 && list.compare(pnp, 8, "\"pnp\":0}") != 0;
        pbx::ctrl_run_mutex.lock("pnp_exchange", 1);
        const std::vector<int32_t> given = pbx::pnp_note_phone_request(
            domain, phone_mac, pbx::address_port(pbx::ip_text_to_bytes("127.0.0.9"), 0), false, shared_string());
        pbx::ctrl_run_mutex.unlock("pnp_exchange", 2);
        const bool stored_open = !pbx::get_account_setting(account, "pnp_open").empty();
        if (listed_open && stored_open && given == std::vector<int32_t>{account})
            return 0;
        if (!listed_open && !stored_open && given.empty())
            return 1;
        return 2;
    };
    ASSERT_TRUE(exchange::change_data(data_.root, [&] {
        const int32_t domain = pbx::find_domain("localhost");
        const int32_t account = pbx::find_account(domain, "40");
        if (!pbx::set_account_setting(account, "pnp_open", deadline))
            return 1;
        pbx::table& macs = pbx::tables::macs;
        const int32_t phone = macs.create(false);
        macs.set(phone, "adr", phone_mac, false, false);
        macs.set(phone, "domain", shared_string(domain), false, false);
        macs.set(phone, "user", shared_string(account), false, false);
        macs.write_row(phone, false);
        return 0;
    }));
    // Before the start the window is open.
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(data_.root.c_str()) != 0)
                ::_exit(9);
            pbx::wire_db();
            pbx::ctrl_load_settings();
            pbx::define_tables();
            ::_exit(window_state());
        }
        int status = -1;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the window was not open before the start";
    }

    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(data_.root.c_str()) != 0)
            ::_exit(9);
        pbx::wire_db();
        pbx::ctrl_load_settings();
        pbx::define_tables();
        ::_exit(window_state());
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the window outlived the restart";
}

// The rules file is loaded at start-up through the web-file reload of the
// database load; a replaced file applies from the next start on.
TEST_F(pnp_exchange, requests_follow_the_rules_file)
{
    ASSERT_TRUE(put_system_page(data_.root, "pnp.xml", rules_for("cfg/001565######.cfg")));
    {
        exchange::running pbx(data_);
        ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
        // The provisioning handler answers: the rule wants credentials
        // that an unknown phone did not bring.
        const std::string matched = get("/cfg/001565ABCDEF.cfg");
        EXPECT_TRUE(matched.starts_with("HTTP/1.1 401")) << matched;
        EXPECT_NE(matched.find("WWW-Authenticate: Basic realm="), std::string::npos) << matched;
        // Other paths take the route of ordinary pages: without a session,
        // to the login page.
        for (const char* path : {"/cfg/other.cfg", "/cfg/001565ABCDEF.xml"}) {
            const std::string ordinary = get(path);
            EXPECT_TRUE(ordinary.starts_with("HTTP/1.1 302")) << path << "\n" << ordinary;
            EXPECT_NE(ordinary.find("Location: /welcome.htm"), std::string::npos) << path << "\n" << ordinary;
        }
        EXPECT_EQ(pbx.stop(), 0) << pbx.output();
    }

    // The replaced file applies from the next load on.
    ASSERT_TRUE(put_system_page(data_.root, "pnp.xml", rules_for("cfg/001565######.xml")));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string now_matched = get("/cfg/001565ABCDEF.xml");
    EXPECT_TRUE(now_matched.starts_with("HTTP/1.1 401")) << now_matched;
    const std::string old = get("/cfg/001565ABCDEF.cfg");
    EXPECT_TRUE(old.starts_with("HTTP/1.1 302")) << old;
    EXPECT_EQ(old.find("File cfg/001565ABCDEF.cfg not found"), std::string::npos) << old;
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

} // namespace

} // namespace pnp_exchange_test_cpp
