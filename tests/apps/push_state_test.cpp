// Push notifications of new voicemail (python3's HTTPS server as the relay,
// json.loads on its body and on the notification inside it) and the domain
// state of the web client (its exact layout, the edge cases of its lists,
// and json.loads on the whole text).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_list.h"
#include "accounts/account_settings.h"
#include "apps/messaging/domain_state.h"
#include "apps/messaging/neighbours.h"
#include "apps/messaging/push.h"
#include "core/settings_reader.h"
#include "db/indexed_table.h"
#include "db/settings_store.h"
#include "messaging_fixture.h"
#include "net/client_loop.h"
#include "net/test_certificates.h"
#include "presence/user_state.h"
#include "support/log_capture.h"
#include "web/connection_table.h"
#include "web/web_test_support.h"

namespace push_state_test_cpp {

using namespace messaging_test;

struct relay {
    explicit relay(int count, const std::string& tls_dir)
        : peer("exec python3 " PBX_SOURCE_DIR "/tests/apps/peers/post_receiver.py " + std::to_string(count) + " " +
               tls_dir + "/server.pem " + tls_dir + "/server.key")
    {
        const std::string first = peer.line();
        if (first.rfind("port ", 0) == 0)
            port = std::stoi(first.substr(5));
    }
    peer::background peer;
    int port = 0;
};

bool json_loads(const std::string& text)
{
    return peer::run("timeout 30 python3 -c 'import json,sys; assert isinstance(json.load(sys.stdin), dict)'", text).ok;
}

class push : public messaging_fixture {
protected:
    void SetUp() override
    {
        messaging_fixture::SetUp();
        net_test::reset_clients();
    }
    void TearDown() override
    {
        pbx::ctrl_write_setting(397, shared_string());
        net_test::reset_clients();
        messaging_fixture::TearDown();
    }
};

TEST_F(push, the_sender_is_escaped_once_in_the_notification_and_again_in_the_body)
{
    const std::string body = s_of(pbx::push_request_body(text("tok"), text("sent \"you\""), text("\"Ann\" <sip:40@a>")));
    EXPECT_EQ(body,
              "{\"code\":\"\",\"message\":\"{\\\"notification\\\":{\\\"title\\\":\\\"\\\\\\\"Ann\\\\\\\" <sip:40@a>\\\","
              "\\\"text\\\":\\\"sent \\\\\\\"you\\\\\\\"\\\",\\\"tag\\\":\\\"zantro\\\"},\\\"data\\\":{\\\"message\\\":"
              "{\\\"action\\\":\\\"voicemail\\\",\\\"vmfrom\\\":\\\"\\\\\\\"Ann\\\\\\\" <sip:40@a>\\\"}},"
              "\\\"to\\\":\\\"tok\\\"}\"}");
}

TEST_F(push, each_token_gets_one_post_to_the_configured_relay)
{
    test_support::log_capture log(pbx::log_category_webclient, 9);
    log.also(pbx::log_category_general, 9);
    const std::string token_a = "tokenAAAA-secret-part-1";
    const std::string token_b = "tokenBBBB-secret-part-2";
    // No relay configured: nothing goes out.
    pbx::push_voicemail(d_, text(token_a), text("new"), text("x"));
    EXPECT_TRUE(net_test::run_until_web_clients_idle(2000));
    EXPECT_TRUE(log.all().empty()) << log.all();

    const std::string dir = net_test::tls_material();
    ASSERT_FALSE(dir.empty());
    net_test::trusted_test_ca trust(dir);
    net_test::dns_table["secure.test"] = {"127.0.0.1", ""};
    relay peer(2, dir);
    ASSERT_GT(peer.port, 0);
    pbx::ctrl_write_setting(397, text("https://secure.test:" + std::to_string(peer.port) + "/fcm"));
    const std::string sender = "\"Ann\" <sip:40@a.example.com>";
    pbx::push_voicemail(d_, text(""), text("sent you a voice mail (hardcoded message)."), text(sender));
    pbx::push_voicemail(d_, text(token_a), text("sent you a voice mail (hardcoded message)."), text(sender));
    pbx::push_voicemail(d_, text(token_b), text("sent you a voice mail (hardcoded message)."), text(sender));
    EXPECT_TRUE(net_test::run_until_web_clients_idle(20000));
    std::vector<std::string> tokens;
    for (int i = 0; i < 2; ++i) {
        const std::string line = peer.peer.line();
        SCOPED_TRACE(line);
        const pbx::json_value got(text(line));
        EXPECT_EQ(s_of(got.get_string("path")), "/fcm");
        EXPECT_EQ(s_of(got.get_string("type")), "application/json");
        EXPECT_EQ(s_of(got.get_string("error")), "");
        const pbx::json_value& p = got.get_object("push");
        EXPECT_EQ(s_of(p.get_string("code")), "");
        const pbx::json_value& n = p.get_object("notification");
        tokens.push_back(s_of(n.get_string("to")));
        EXPECT_EQ(s_of(n.get_object("notification").get_string("title")), sender);
        EXPECT_EQ(s_of(n.get_object("notification").get_string("tag")), "zantro");
        EXPECT_EQ(s_of(n.get_object("data").get_object("message").get_string("vmfrom")), sender);
        EXPECT_EQ(s_of(n.get_object("data").get_object("message").get_string("action")), "voicemail");
    }
    std::sort(tokens.begin(), tokens.end());
    EXPECT_EQ(tokens, (std::vector<std::string>{token_a, token_b}));
    // The body carries the token: the log never shows more than its start.
    EXPECT_EQ(log.all().find("secret-part"), std::string::npos) << log.all();
}

// ---- domain state ----

class domain_state : public messaging_fixture {
protected:
    void SetUp() override
    {
        messaging_fixture::SetUp();
        pbx::messaging_neighbours.format_rfc1123_date = [](uint32_t seconds) {
            return text("T" + std::to_string(seconds));
        };
        while (const int32_t id = pbx::tables::cdre.first())
            pbx::tables::cdre.remove(id);
    }
    void TearDown() override
    {
        while (const int32_t id = pbx::tables::cdre.first())
            pbx::tables::cdre.remove(id);
        messaging_fixture::TearDown();
    }
    static int32_t call_row(int32_t account, const std::map<std::string, std::string>& columns)
    {
        pbx::indexed_table& t = pbx::tables::cdre;
        const int32_t row = t.create(false);
        t.set(row, text("u"), shared_string(account), false);
        for (const auto& [name, value] : columns)
            t.set(row, text(name), text(value), false);
        t.write_row(row);
        return row;
    }
    static std::string status(int32_t account) { return s_of(pbx::call_status_json(account)); }
    static std::string state(int32_t account) { return s_of(pbx::domain_state_json(account)); }
};

TEST_F(domain_state, the_text_follows_the_layout_byte_for_byte)
{
    pbx::tables::domains.set(d_, "code_readvm", text("*97"), false, false);
    const int32_t a40 = extension("40", {{"tagline", "Sales \"A\""}});
    const int32_t a41 = extension("41");
    const int32_t hunt = account(d_, "hunts", "70");
    const int32_t hidden = extension("43");
    pbx::tables::users.set(hidden, "dialog_subscribe", text("41"), false, false);
    const int32_t disabled = extension("44");
    pbx::tables::users.set(disabled, "disabled", text("true"), false, false);
    account(domain("b.example.com"), "extensions", "40");

    const std::string from = "\"Bob\" <sip:+4930123@b.org>";
    const int32_t m1 = add(pbx::tables::messages, {{"user", num(a40)}, {"type", "vmail"}, {"start", "1000.250"},
                                                   {"from", from}, {"duration", "75"}, {"new", "true"},
                                                   {"urgent", "urgent"}});
    add(pbx::tables::messages, {{"user", num(a40)}, {"type", "page"}, {"start", "1"}});
    add(pbx::tables::messages, {{"user", num(a41)}, {"type", "vmail"}, {"start", "1"}});
    const int32_t m2 = add(pbx::tables::messages, {{"user", num(a40)}, {"type", "vmail"}, {"start", "2000"},
                                                   {"from", "<sip:41@a.example.com>"}, {"duration", ""},
                                                   {"new", "false"}});
    call_row(a40, {{"s", "3000"}, {"f", "+4930123"}, {"t", "40"}, {"o", "in"}, {"c", "3010"}, {"e", "3100"}});
    call_row(a41, {{"s", "1"}});
    call_row(a40, {{"s", "4000"}, {"f", "40"}, {"t", "+1 \"x\""}, {"o", "out"}});

    web_test::peer_end peer;
    pbx::http_request& socket = pbx::create_connection();
    socket.kind = pbx::connection_websocket;
    socket.account = a41;
    socket.domain = d_;
    peer.attach(socket);
    const int32_t socket_id = socket.id;

    const std::string to = s_of(pbx::account_name_addr(a40));
    const auto display = [&](const std::string& f) { return s_of(pbx::caller_display_text(text(f), d_, {})); };
    const auto escaped = [](const std::string& s) {
        std::string out;
        for (const char c : s) {
            if (c == '"' || c == '\\')
                out.push_back('\\');
            out.push_back(c);
        }
        return out;
    };
    const std::string expected =
        "{ \"action\": \"domain-state\",\r\n\"messages\": ["
        "{\"timestamp\":\"T1000\",\"from\":\"" + escaped(display(from)) + "\",\"to\":\"" + escaped(to) +
        "\",\"duration\":\"" + s_of(pbx::format_duration(text("75"))) +
        "\",\"new\":\"true\",\"attribute\":\"urgent\",\"retrieve\":\"*97" + num(m1) + "\"},\r\n"
        "{\"timestamp\":\"T2000\",\"from\":\"" + escaped(display("<sip:41@a.example.com>")) + "\",\"to\":\"" +
        escaped(to) + "\",\"duration\":\"" + s_of(pbx::format_duration(text(""))) +
        "\",\"new\":\"false\",\"attribute\":\"\",\"retrieve\":\"*97" + num(m2) + "\"}"
        "],\r\n\"calls\": ["
        "{\"timestamp\":\"T3000\",\"from\":\"+4930123\",\"to\":\"40\",\"direction\":\"in\",\"duration\":\"90\"},\r\n"
        "{\"timestamp\":\"T4000\",\"from\":\"40\",\"to\":\"+1 \\\"x\\\"\",\"direction\":\"out\",\"duration\":\"\"}"
        "],\r\n\"accounts\": ["
        "{\"account\":\"40\",\"type\":\"extensions\",\"name\":\"" + escaped(s_of(pbx::account_display_name(a40))) +
        "\",\"chatstatus\":\"offline\",\"tag\":\"Sales \\\"A\\\"\"" + status(a40) + "},\r\n"
        "{\"account\":\"41\",\"type\":\"extensions\",\"name\":\"" + escaped(s_of(pbx::account_display_name(a41))) +
        "\",\"chatstatus\":\"online\",\"tag\":\"\"" + status(a41) + "},\r\n"
        "{\"account\":\"70\",\"type\":\"hunts\",\"name\":\"" + escaped(s_of(pbx::account_display_name(hunt))) +
        "\",\"chatstatus\":\"offline\"" + status(hunt) + "}"
        "]}";
    const std::string got = state(a40);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(json_loads(got)) << got;
    // The hidden account lets 41 watch it.
    EXPECT_NE(state(a41).find("\"account\":\"43\""), std::string::npos);
    pbx::delete_connection(socket_id);
}

TEST_F(domain_state, empty_lists_keep_their_line_breaks_and_missing_values_are_empty)
{
    const int32_t a40 = extension("40");
    pbx::tables::users.set(a40, "dialog_subscribe", text("99"), false, false);
    const int32_t a41 = extension("41");
    pbx::tables::users.set(a41, "dialog_subscribe", text("99"), false, false);
    std::string got = state(a40);
    // 40 sees itself; 41 is hidden from it.
    EXPECT_EQ(got.substr(0, got.find("\"accounts\"")),
              "{ \"action\": \"domain-state\",\r\n\"messages\": [],\r\n\"calls\": [],\r\n");
    EXPECT_EQ(got.find("\"account\":\"41\""), std::string::npos);
    EXPECT_NE(got.find("\"account\":\"40\""), std::string::npos);

    // No code_readvm: empty "retrieve"; neither c nor e: empty "duration";
    // only one of them still gives a number.
    add(pbx::tables::messages, {{"user", num(a40)}, {"type", "vmail"}, {"start", "5"}});
    call_row(a40, {{"s", "5"}});
    call_row(a40, {{"s", "6"}, {"e", "30"}});
    got = state(a40);
    EXPECT_NE(got.find("\"retrieve\":\"\"}"), std::string::npos) << got;
    EXPECT_NE(got.find("\"direction\":\"\",\"duration\":\"\"},\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("\"direction\":\"\",\"duration\":\"30\"}]"), std::string::npos) << got;
    EXPECT_TRUE(json_loads(got)) << got;
}

TEST(messaging_hooks, the_default_date_is_the_rfc_1123_form)
{
    EXPECT_EQ(s_of(pbx::messaging_neighbours.format_rfc1123_date(784111777)), "Sun, 6 Nov 1994 08:49:37 GMT");
}

} // namespace push_state_test_cpp
