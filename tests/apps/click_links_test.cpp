// The web interface's base address and the click-to-dial links, and the
// paced instant messages to the registrations of an account.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "app_fixture.h"
#include "accounts/neighbours.h"
#include "apps/caller/caller.h"
#include "apps/wire.h"
#include "bus/catalogue.h"
#include "bus/notice_msgs.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "db/settings_store.h"
#include "net/listen_ports.h"
#include "support/free_ports.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "support/run_peer.h"

namespace click_links_test_cpp {

using namespace apps_test;
using pbx::shared_string;

constexpr int click_links_root = 99;
constexpr int click_links_scheme = 214;
constexpr int click_links_domain_name = 258;

class click_links : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        for (const int index : {click_links_root, click_links_scheme, click_links_domain_name})
            saved_.push_back(pbx::settings_store_read(index));
        d_ = domain("links.example.com");
        a_ = account(d_, "extensions", "40");
        pbx::instant_messages_reset();
    }
    void TearDown() override
    {
        int i = 0;
        for (const int index : {click_links_root, click_links_scheme, click_links_domain_name})
            pbx::ctrl_write_setting(index, saved_[i++]);
        pbx::listen_ports_reset();
        pbx::instant_messages_reset();
        app_fixture::TearDown();
    }
    static void setting(int index, const char* value) { pbx::ctrl_write_setting(index, shared_string(value)); }

    std::vector<shared_string> saved_;
    int32_t d_ = 0;
    int32_t a_ = 0;
};

TEST_F(click_links, the_base_address_follows_the_settings)
{
    const int http = net_test::free_port(), https = net_test::free_port();
    pbx::ctrl_write_setting(pbx::setting_ip_http_port, text(std::to_string(http)));
    pbx::ctrl_write_setting(pbx::setting_ip_https_port, text(std::to_string(https)));
    pbx::http_set_port();
    const std::string http_host = str(pbx::http_identity(false));
    const std::string https_host = str(pbx::http_identity(true));
    ASSERT_EQ(http_host.substr(http_host.rfind(':') + 1), std::to_string(http));
    ASSERT_EQ(https_host.substr(https_host.rfind(':') + 1), std::to_string(https));

    struct case_ {
        const char* root;
        const char* scheme;
        const char* domain_name;
        std::string base;
        std::string link;
    };
    const std::string query = "remote_call.htm?user=40%40links.example.com&dest=2125550100";
    const case_ cases[] = {
        {"https://pbx.example.net:8443", "http", "true", "https://pbx.example.net:8443",
         "https://pbx.example.net:8443/" + query},
        {"-", "", "", "-", query},
        // "http" wins over the open HTTPS port.
        {"", "http", "", "http://" + http_host, "http://" + http_host + "/" + query},
        {"", "https", "", "https://" + https_host, "https://" + https_host + "/" + query},
        {"", "", "", "https://" + https_host, "https://" + https_host + "/" + query},
        // The domain's name, without a port.
        {"", "http", "true", "http://links.example.com", "http://links.example.com/" + query},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.root) + "|" + c.scheme + "|" + c.domain_name);
        setting(click_links_root, c.root);
        setting(click_links_scheme, c.scheme);
        setting(click_links_domain_name, c.domain_name);
        EXPECT_EQ(str(pbx::web_base_url(d_)), c.base);
        EXPECT_EQ(str(pbx::click_to_dial_url(a_, text("2125550100"))), c.link);
    }

    // Without an HTTPS port the default scheme is http.
    pbx::listen_ports_reset();
    pbx::ctrl_write_setting(pbx::setting_ip_https_port, shared_string());
    pbx::http_set_port();
    setting(click_links_root, "");
    setting(click_links_scheme, "");
    EXPECT_EQ(str(pbx::web_base_url(d_)).substr(0, 7), "http://");
}

// python3's urllib splits the link and gives back exactly the account's
// address and the number, "+", blanks and "@" included.
TEST_F(click_links, python_reads_the_link_back)
{
    setting(click_links_root, "https://pbx.example.net");
    const std::string number = "+49 (30) 123&x=1@y";
    const std::string link = str(pbx::click_to_dial_url(a_, text(number)));
    const peer::result r = peer::run(
        "timeout 30 python3 -c 'import sys, json, urllib.parse as u; p = u.urlsplit(sys.stdin.read()); "
        "print(json.dumps([p.scheme, p.netloc, p.path, u.parse_qs(p.query)]))'",
        link);
    ASSERT_TRUE(r.ok) << r.out;
    const pbx::json_value parsed(text(r.out));
    ASSERT_EQ(parsed.array.size(), 4u) << r.out;
    EXPECT_EQ(str(parsed.array[0].string), "https");
    EXPECT_EQ(str(parsed.array[1].string), "pbx.example.net");
    EXPECT_EQ(str(parsed.array[2].string), "/remote_call.htm");
    const pbx::json_value& query = parsed.array[3];
    EXPECT_EQ(query.object.size(), 2u) << r.out;
    EXPECT_EQ(str(query.get_array("user").array.at(0).string), "40@links.example.com");
    EXPECT_EQ(str(query.get_array("dest").array.at(0).string), number);
}

// ---- instant messages ----

class instant_messages : public click_links {
protected:
    void SetUp() override
    {
        click_links::SetUp();
        to_ = account(d_, "extensions", "41");
        for (const char* id : {"reg-a", "reg-b"})
            add(pbx::tables::registrations,
                {{"tuser", num(to_)}, {"contact", std::string("sip:41@127.0.0.1:5060;") + id}, {"callid", id}});
        start_ = pbx::ticks_now();
    }
    int64_t at(int64_t ms) const { return start_ + ms * pbx::counter_frequency / 1000; }
    int32_t send(int64_t ms, const std::string& body, const std::string& subject = "")
    {
        return pbx::send_instant_message_at(a_, to_, text(body), text("text/plain"), text(subject), at(ms));
    }
    // The bodies handed to the server half since the last drain.
    static std::vector<std::string> posted()
    {
        std::vector<std::string> out;
        for (const auto& m : drain())
            if (m.type == pbx::to_server::send_message)
                out.push_back(m.get(pbx::notice_fields::body));
        return out;
    }
    static std::vector<std::string> queued_bodies()
    {
        std::vector<std::string> out;
        for (const auto& m : pbx::instant_messages_queued())
            out.push_back(str(m.body));
        return out;
    }

    int32_t to_ = 0;
    int64_t start_ = 0;
};

// Five messages go out at once, the sixth waits and leaves first, as soon
// as an answer or the ageing of the others makes room.
TEST_F(instant_messages, at_most_five_are_on_their_way)
{
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(send(i * 10, "m" + std::to_string(i)), 2);
    EXPECT_EQ(posted(), (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5"}));
    EXPECT_EQ(queued_bodies(), std::vector<std::string>{"m6"});

    // An answer makes room.
    pbx::instant_message_answered_at(pbx::instant_messages_sent()[1].call_id, at(100));
    EXPECT_EQ(posted(), std::vector<std::string>{"m6"});
    EXPECT_TRUE(queued_bodies().empty());

    // Two more wait; once the others are more than a second old, the
    // waiting ones leave before the new message, oldest first.
    send(200, "m7");
    EXPECT_EQ(posted(), std::vector<std::string>{});
    send(300, "m8");
    EXPECT_EQ(queued_bodies(), (std::vector<std::string>{"m7", "m8"}));
    send(1061, "m9"); // m1..m6 are now more than 1000 ms old
    EXPECT_EQ(posted(), (std::vector<std::string>{"m7", "m8", "m9"}));
    EXPECT_TRUE(queued_bodies().empty());

    // An answer for a Call-ID long gone still ages the list.
    send(1070, "m10");
    send(1080, "m11");
    send(1090, "m12"); // waits: m7..m11 are on their way
    EXPECT_EQ(queued_bodies(), std::vector<std::string>{"m12"});
    drain();
    pbx::instant_message_answered_at(text("gone@pbx"), at(1150));
    EXPECT_TRUE(posted().empty());
    pbx::instant_message_answered_at(text("gone@pbx"), at(1201)); // m7 is 1001 ms old
    EXPECT_EQ(posted(), std::vector<std::string>{"m12"});
    EXPECT_TRUE(queued_bodies().empty());
}

// What one message carries: its Call-ID, the Subject only when there is
// one, the registrations, and the log line; an account without
// registrations counts 0.
TEST_F(instant_messages, a_message_names_every_registration)
{
    test_support::log_capture log(pbx::log_category_sip, 9);
    EXPECT_EQ(send(0, "hello", "greeting"), 2);
    EXPECT_EQ(send(1, "plain"), 2);
    const int32_t nobody = account(d_, "extensions", "42");
    EXPECT_EQ(pbx::send_instant_message_at(a_, nobody, text("x"), text("text/plain"), shared_string(), at(2)), 0);
    const std::vector<apps_test::bus_message> sent = drain();
    ASSERT_EQ(sent.size(), 3u);
    const std::regex call_id("[0-9a-z]{8}@pbx");
    for (const auto& m : sent) {
        EXPECT_EQ(m.type, pbx::to_server::send_message);
        EXPECT_TRUE(std::regex_match(m.get(pbx::notice_fields::call_id), call_id)) << m.get(pbx::notice_fields::call_id);
        EXPECT_EQ(m.get(pbx::notice_fields::content_type), "text/plain");
        EXPECT_EQ(m.get(pbx::notice_fields::from), str(pbx::account_name_addr(a_)));
    }
    EXPECT_EQ(sent[0].all(pbx::notice_fields::destination), (std::vector<std::string>{"reg-a", "reg-b"}));
    EXPECT_NE(sent[0].get(pbx::notice_fields::header).find("greeting"), std::string::npos);
    EXPECT_EQ(sent[1].get(pbx::notice_fields::header), "");
    EXPECT_TRUE(sent[2].all(pbx::notice_fields::destination).empty());
    EXPECT_NE(sent[0].get(pbx::notice_fields::call_id), sent[1].get(pbx::notice_fields::call_id));
    EXPECT_TRUE(log.has("8 Sending IM from " + str(pbx::account_name_addr(a_)) + " to " +
                        str(pbx::account_name_addr(to_)) + " (2 destinations)"))
        << log.all();

    // The web forms count what the wired seam answers: the registrations.
    test_support::seam_override saved_accounts(pbx::accounts_neighbours);
    pbx::wire_apps();
    EXPECT_EQ(pbx::accounts_neighbours.send_instant_message(a_, to_, text("x"), text("text/plain"), shared_string()), 2);
    EXPECT_EQ(pbx::accounts_neighbours.send_instant_message(a_, nobody, text("x"), text("text/plain"), shared_string()),
              0);
}

// The waiting list holds 1,000 messages; the next is dropped and logged.
TEST_F(instant_messages, the_waiting_list_is_bounded)
{
    test_support::log_capture log(pbx::log_category_sip, 4);
    for (int i = 0; i < 5 + 1000; ++i)
        send(0, "m" + std::to_string(i));
    EXPECT_EQ(pbx::instant_messages_queued().size(), 1000u);
    EXPECT_TRUE(log.lines().empty()) << log.all();
    send(0, "late");
    EXPECT_EQ(pbx::instant_messages_queued().size(), 1000u);
    EXPECT_EQ(str(pbx::instant_messages_queued().back().body), "m1004");
    EXPECT_TRUE(log.has("4 Instant message queue full, dropping the message from " +
                        str(pbx::account_name_addr(a_)) + " to " + str(pbx::account_name_addr(to_))))
        << log.all();
}

} // namespace click_links_test_cpp
