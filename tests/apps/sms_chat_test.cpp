// SMS and MMS: the sender number by domain, account and system settings,
// texts to a list of numbers, the number map, the delivery of received
// messages to extensions and agent groups, and the chat history with its
// web-socket event (every frame read back by python3's json.loads).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/number_forms.h"
#include "apps/messaging/chat_history.h"
#include "apps/messaging/sms.h"
#include "core/settings_reader.h"
#include "db/indexed_table.h"
#include "db/settings_store.h"
#include "messaging_fixture.h"
#include "support/log_capture.h"
#include "web/connection_table.h"
#include "web/forms/phone_number.h"
#include "web/web_test_support.h"

namespace sms_chat_test_cpp {

using namespace messaging_test;

// The payloads of the unmasked text frames in the bytes a client got.
std::vector<std::string> frames_of(const std::string& bytes)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
        size_t length = uint8_t(bytes[at + 1]) & 0x7f;
        size_t head = 2;
        if (length == 126) {
            length = (size_t(uint8_t(bytes[at + 2])) << 8) | uint8_t(bytes[at + 3]);
            head = 4;
        } else if (length == 127) {
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | uint8_t(bytes[at + 2 + size_t(i)]);
            head = 10;
        }
        out.push_back(bytes.substr(at + head, length));
        at += head + length;
    }
    return out;
}

// Whether python3's json.loads reads every line as a JSON object.
bool json_loads_all(const std::vector<std::string>& texts)
{
    std::string input;
    for (const std::string& t : texts)
        input += t + "\n";
    const peer::result r = peer::run(
        "timeout 30 python3 -c 'import json,sys\nfor l in sys.stdin: assert isinstance(json.loads(l), dict)'",
        input);
    return r.ok;
}

// The rows of an indexed table.
int rows_of(pbx::indexed_table& t)
{
    int n = 0;
    for (int32_t id = t.first(); id > 0; id = t.next(id))
        ++n;
    return n;
}
void empty_table(pbx::indexed_table& t)
{
    while (const int32_t id = t.first())
        t.remove(id);
}

// A web client connected over a web socket as the account.
struct web_client {
    web_client(int32_t account, int32_t domain)
    {
        pbx::http_request& socket = pbx::create_connection();
        socket.kind = pbx::connection_websocket;
        socket.account = account;
        socket.domain = domain;
        peer.attach(socket);
        id = socket.id;
    }
    ~web_client() { pbx::delete_connection(id); }
    std::vector<std::string> frames() { return frames_of(peer.read()); }
    web_test::peer_end peer;
    int32_t id = 0;
};

class sms : public messaging_fixture {
protected:
    void SetUp() override
    {
        messaging_fixture::SetUp();
        empty_table(pbx::tables::chist);
        empty_table(pbx::tables::chat);
        pbx::ctrl_write_setting(364, text("true"));
        pbx::tables::domains.set(d_, "country_code", text("1"), false, false);
        pbx::tables::domains.set(d_, "area_code", text("212"), false, false);
    }
    void TearDown() override
    {
        for (const int setting : {189, 363, 364})
            pbx::ctrl_write_setting(setting, shared_string());
        empty_table(pbx::tables::chist);
        empty_table(pbx::tables::chat);
        pbx::sms_number_map_rebuild();
        messaging_fixture::TearDown();
    }
    static void sani(int32_t account, const std::string& number)
    {
        pbx::tables::users.set(account, "sani", text(number), false, false);
    }
    static std::string chist(int32_t row, const char* column) { return s_of(pbx::tables::chist.get(row, text(column))); }
    static std::string chat(int32_t row, const char* column) { return s_of(pbx::tables::chat.get(row, text(column))); }
};

TEST_F(sms, the_sender_number_comes_from_account_domain_or_system)
{
    const int32_t with = extension("40");
    sani(with, "+1 212 555 0140");
    const int32_t without = extension("41");
    pbx::ctrl_write_setting(189, text("49"));
    struct case_ {
        const char* enabled;         // domains.sms_enabled
        const char* default_enabled; // setting sms_default_enabled
        const char* domain_ani;
        const char* system_ani;
        int32_t account;
        std::string expected;
    } cases[] = {
        {"false", "true", "+12125550100", "", with, ""},
        {"", "false", "+12125550100", "", with, ""},
        {"other", "false", "+12125550100", "", with, ""},
        {"true", "false", "", "", with, s_of(pbx::normalize_phone_number(d_, text("+1 212 555 0140")))},
        {"", "true", "+12125550100", "", without, s_of(pbx::normalize_phone_number(d_, text("+12125550100")))},
        {"", "true", "", "+49 (30) 123-456.7/8", without, "+493012345678"},
        {"", "true", "", "030 1234567", 0, s_of(pbx::local_to_global_number(text("49"), text(""), text("0301234567")))},
        {"", "true", "", "SMS-Gateway", without, "sms-gateway"},
        // A "+" only leads: anywhere else, as behind a blank, the text is
        // no number and stays as typed (lower case).
        {"", "true", "", "49+30 1234567", without,
         s_of(pbx::local_to_global_number(text("49"), text(""), text("49+30 1234567")))},
        {"", "true", "", " +4930123456", without,
         s_of(pbx::local_to_global_number(text("49"), text(""), text(" +4930123456")))},
        {"", "true", "", "", without, ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.enabled) + "/" + c.default_enabled + "/" + c.domain_ani + "/" + c.system_ani);
        pbx::tables::domains.set(d_, "sms_enabled", text(c.enabled), false, false);
        pbx::tables::domains.set(d_, "sms_ani", text(c.domain_ani), false, false);
        pbx::ctrl_write_setting(364, text(c.default_enabled));
        pbx::ctrl_write_setting(363, text(c.system_ani));
        EXPECT_EQ(s_of(pbx::sms_sender_number(d_, c.account)), c.expected);
    }
}

TEST_F(sms, notices_go_to_each_number_in_global_form_only_with_a_sender)
{
    pbx::ctrl_write_setting(363, text("+12125550100"));
    pbx::sms_notify_numbers(d_, text("5550111 +4930123456"), text("Disk full"));
    EXPECT_EQ(sms_sent(), (std::vector<std::string>{
                              "+12125550100>" + s_of(pbx::to_global_number(d_, 0, text("5550111"))) + ":Disk full",
                              "+12125550100>+4930123456:Disk full"}));
    sms_sent().clear();
    pbx::sms_notify_numbers(d_, text(""), text("Disk full"));
    pbx::ctrl_write_setting(364, text("false"));
    pbx::sms_notify_numbers(d_, text("+4930123456"), text("Disk full"));
    EXPECT_TRUE(sms_sent().empty());
}

TEST_F(sms, the_number_map_takes_the_later_row_and_forgets_removed_numbers)
{
    const int32_t first = extension("40");
    const int32_t second = extension("41");
    sani(first, "+12125550140");
    sani(second, "+1 (212) 555-0140");
    pbx::sms_number_map_rebuild();
    const shared_string key = pbx::normalize_phone_number(d_, text("+12125550140"));
    EXPECT_EQ(pbx::sms_number_account(key), second);
    std::vector<std::pair<shared_string, int32_t>> list;
    pbx::sms_number_list(list);
    ASSERT_EQ(list.size(), 1u);
    sani(second, "");
    pbx::sms_number_map_rebuild();
    EXPECT_EQ(pbx::sms_number_account(key), first);
}

TEST_F(sms, messages_reach_the_extension_of_the_number_or_of_the_conversation)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t ext = extension("40");
    const std::string own = s_of(pbx::normalize_phone_number(d_, text("+12125550140")));
    sani(ext, own);
    pbx::sms_number_map_rebuild();
    web_client client(ext, d_);

    pbx::sms_receive(text("+4930123"), text(own), text("Hi \"there\""));
    ASSERT_EQ(rows_of(pbx::tables::chist), 1);
    const int32_t conversation = pbx::tables::chist.first();
    EXPECT_EQ(chist(conversation, "u"), num(ext));
    EXPECT_EQ(chist(conversation, "l"), num(ext));
    EXPECT_TRUE(log.has("8 Receive SMS from +4930123 to " + own + " with text content Hi \"there\"")) << log.all();

    // The number leaves the map; the reply still finds the conversation.
    sani(ext, "");
    pbx::sms_number_map_rebuild();
    pbx::mms_receive(text("+4930123"), text(own), text("Picture"), text("image/png"), text("PNGDATA"));
    EXPECT_EQ(rows_of(pbx::tables::chist), 1);
    EXPECT_EQ(rows_of(pbx::tables::chat), 2);

    // A number nobody has and no conversation: only logged.
    pbx::sms_receive(text("+4930999"), text("+12125550199"), text("Lost"));
    pbx::mms_receive(text("+4930999"), text("+12125550199"), text("Lost"), text("image/png"), text("x"));
    EXPECT_EQ(rows_of(pbx::tables::chat), 2);
    EXPECT_TRUE(log.has("3 SMS from +4930999 to +12125550199 could not be delivered to an account")) << log.all();
    EXPECT_TRUE(log.has("3 MMS from +4930999 to +12125550199 could not be delivered to an account")) << log.all();

    const std::vector<std::string> frames = client.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(json_loads_all(frames));
    EXPECT_EQ(frames[0].find("{\"action\":\"chat\",\"dest\":\"+4930123\",\"text\":\"Hi \\\"there\\\"\",\"date\":"), 0u)
        << frames[0];
    EXPECT_NE(frames[0].find(",\"content-type\":\"\",\"url\":\"\"}"), std::string::npos) << frames[0];
    const int32_t mms_row = pbx::tables::chat.next(pbx::tables::chat.first());
    EXPECT_NE(frames[1].find(",\"content-type\":\"image/png\",\"url\":\"/rest/user/40@a.example.com/chat?id=" +
                             num(mms_row) + "\"}"),
              std::string::npos)
        << frames[1];
    EXPECT_EQ(chat(mms_row, "c"), "image/png");
    EXPECT_EQ(chat(mms_row, "t"), "PNGDATA");
    EXPECT_EQ(chat(mms_row, "i"), "in");
}

TEST_F(sms, an_agent_group_takes_its_last_agent_else_the_first_connected_one)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t a41 = extension("41");
    const int32_t a42 = extension("42");
    const int32_t a43 = extension("43");
    const int32_t group = account(d_, "acds", "80", {{"all_agents", "41 42 43"}});
    sani(group, "+12125550180");
    pbx::sms_number_map_rebuild();
    const shared_string to = pbx::normalize_phone_number(d_, text("+12125550180"));

    // Nobody connected: only logged.
    pbx::sms_receive(text("+4930123"), to, text("one"));
    EXPECT_EQ(rows_of(pbx::tables::chat), 0);
    EXPECT_TRUE(log.has("3 SMS from +4930123 to " + s_of(to) + " could not be delivered to an account"));

    web_client outsider(extension("44"), d_);
    web_client second(a42, d_);
    web_client third(a43, d_);
    web_client own(group, d_);
    pbx::sms_receive(text("+4930123"), to, text("two"));
    ASSERT_EQ(rows_of(pbx::tables::chist), 1);
    const int32_t conversation = pbx::tables::chist.first();
    EXPECT_EQ(chist(conversation, "u"), num(group));
    EXPECT_EQ(chist(conversation, "l"), num(a42));

    // The conversation's last agent wins when connected, though later.
    pbx::tables::chist.set(conversation, text("l"), shared_string(a43), true);
    pbx::sms_receive(text("+4930123"), to, text("three"));
    EXPECT_EQ(chist(conversation, "l"), num(a43));
    // ... and when it is gone, the first connected agent takes over.
    pbx::tables::chist.set(conversation, text("l"), shared_string(a41), true);
    pbx::sms_receive(text("+4930123"), to, text("four"));
    EXPECT_EQ(chist(conversation, "l"), num(a42));

    // The events go to the group's own connections only.
    EXPECT_EQ(own.frames().size(), 3u);
    EXPECT_TRUE(second.frames().empty());
    EXPECT_TRUE(third.frames().empty());
    EXPECT_TRUE(outsider.frames().empty());
}

TEST_F(sms, the_same_numbers_share_a_conversation_per_domain)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    const int32_t a40 = extension("40");
    const int32_t a41 = extension("41");
    const int32_t other_domain = domain("b.example.com");
    const int32_t b40 = account(other_domain, "extensions", "40");

    const int32_t first = pbx::chat_add_message(a40, a40, text("+4930123"), text("+1212555"), text("a"), {}, {});
    const int32_t second = pbx::chat_add_message(a41, a41, text("+4930123"), text("+1212555"), text("b"), {}, {});
    const int32_t third = pbx::chat_add_message(b40, b40, text("+4930123"), text("+1212555"), text("c"), {}, {});
    ASSERT_EQ(rows_of(pbx::tables::chist), 2);
    EXPECT_EQ(chat(first, "r"), chat(second, "r"));
    EXPECT_NE(chat(first, "r"), chat(third, "r"));
    const int32_t shared = std::stoi(chat(first, "r"));
    EXPECT_EQ(chist(shared, "u"), num(a40)); // the owner stays
    EXPECT_EQ(chist(shared, "l"), num(a41)); // the agent is overwritten
    EXPECT_EQ(chist(shared, "r"), "true");
    EXPECT_EQ(chist(shared, "d"), num(d_));
    EXPECT_EQ(log.count("7 Create new chat history for +4930123 to +1212555 "), 2);

    const std::string m = chat(first, "m");
    EXPECT_EQ(m.find("{\"type\":\"text\",\"text\":\"a\",\"date\":"), 0u) << m;
    const std::string date = m.substr(std::string("{\"type\":\"text\",\"text\":\"a\",\"date\":").size());
    EXPECT_GT(std::stoll(date), 1600000000000LL);
    EXPECT_TRUE(json_loads_all({m}));
}

} // namespace sms_chat_test_cpp
