// Chat delivery (send_chat_message, trim_chat_history, send_chat_push) and
// the chat resources /rest/user/<u>/chat and chat-history.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call/call_events.h"
#include "call/neighbours.h"
#include "core/encoding.h"
#include "core/json_value.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "net/webclient_connection.h"
#include "rest/user/chat_delivery.h"
#include "rest/user/chat_resource.h"
#include "rest/wire.h"
#include "support/log_capture.h"
#include "web/connection_table.h"

namespace user_chat_test_cpp {

using namespace pbx;
using namespace rest_test;

// The payloads of the unmasked server frames in what a client read.
std::vector<std::string> ws_payloads(const std::string& bytes)
{
    // Walks the frames one after another by their length and skips the first byte of each unread.
    // Server frames carry no masking key, so the payload follows the length directly.
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
        // The low seven bits are the length itself up to 125. The value 126 says that the next two
        // bytes hold it, high byte first: 0x01 0x2c gives 1 * 256 + 44 = 300, and the head grows
        // from two bytes to four.
        size_t length = uint8_t(bytes[at + 1]) & 0x7f;
        size_t head = 2;
        if (length == 126) {
            length = (size_t(uint8_t(bytes[at + 2])) << 8) | uint8_t(bytes[at + 3]);
            head = 4;
        }
        out.push_back(bytes.substr(at + head, length));
        at += head + length;
    }
    return out;
}

// Sends chat messages either straight into the delivery (send_json) or through the REST resources
// (chat), then reads the results from the tables, from queued push requests and from recorded SMS
// calls. A conversation is a row of tables::chist, and its messages are rows of tables::chat that
// point to it. Both hooks that would send an SMS or MMS are replaced in SetUp().
class user_chat : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        // push_bodies() looks through every connection in this table, so a request left over from
        // another test would be counted here. TearDown() clears it again for the same reason.
        webclient_connections.clear();
        // A limit of 100 messages keeps trimming out of the way except where a test lowers it. The
        // empty setting 397 below means no push is queued until a test fills in an address.
        web_test::settings[391] = "100";
        web_test::settings[397] = "";
        // The list is static, so the hooks can write to it without capturing the fixture. It
        // therefore outlives a test and has to be emptied before the next one.
        sms_calls.clear();
        // Both hooks write down their arguments instead of sending. The leading "sms" or "mms"
        // tells a test which of the two was called.
        rest_hooks.jsSendSmsNoResult = [](const shared_string& from, const shared_string& to, const shared_string& t) {
            sms_calls.push_back("sms " + str(from) + " " + str(to) + " " + str(t));
        };
        rest_hooks.jsSendSms = [](const shared_string& from, const shared_string& to, const shared_string& t,
                                  const shared_string& type, const shared_string& url) {
            sms_calls.push_back("mms " + str(from) + " " + str(to) + " " + str(t) + " " + str(type) + " " + str(url));
        };
    }
    void TearDown() override
    {
        webclient_connections.clear();
        domain_admin_fixture::TearDown();
    }

    // The form in which an account is named as a chat party: account 7 becomes "@7". Outside
    // parties are named by their plain number.
    static std::string at(int32_t account) { return "@" + std::to_string(account); }
    // Returns the sender's message row, or 0 when the message is dropped. The domain is that of
    // the sending account.
    static int32_t send_json(int32_t from, const std::string& to, const std::string& json)
    {
        return send_chat_message(account_domain(from), from, text(to), "application/json", text(json));
    }
    static std::string chat_get(int32_t row, const char* column) { return str(tables::chat.get(row, column)); }
    static std::string chist_get(int32_t row, const char* column) { return str(tables::chist.get(row, column)); }
    static int32_t conversation_of(int32_t owner, const std::string& other)
    {
        // A conversation is found by its owner and the other party together, so a chat between two
        // local accounts has two rows, one for each side. The tests take 0 as "no such
        // conversation".
        return tables::chist.find2("l", shared_string(owner), "n", text(other));
    }
    // Column r means different things in the two tables: in chat it is the conversation a message
    // belongs to, in chist it is the mark for new messages.
    static int messages_in(int32_t conversation) { return tables::chat.count("r", shared_string(conversation)); }
    static int32_t add_push(int32_t account, const char* token)
    {
        const int32_t row = tables::fcmregs.create(false);
        tables::fcmregs.set(row, "user", shared_string(account), false, false);
        tables::fcmregs.set(row, "token", token, true, false);
        return row;
    }
    // The bodies of the push requests queued so far.
    static std::vector<std::string> push_bodies()
    {
        std::vector<std::string> out;
        // Reads the requests still waiting in the queues, so no push server is needed. The order
        // of the result follows the connection table and not the order of sending.
        for (const auto& [key, c] : webclient_connections)
            for (const web_request& r : c->queue)
                out.push_back(str(r.body));
        return out;
    }

    answer chat(http_request& c, const char* method, const std::string& path_and_query, const std::string& body = "",
                const char* type = "application/json")
    {
        const size_t mark = path_and_query.find('?');
        const std::string query = mark == std::string::npos ? std::string() : path_and_query.substr(mark + 1);
        rest_dispatch(c, shared_string(method), text(path_and_query.substr(0, mark)), text(body), shared_string(type),
                      "pbx.test", text(query));
        return you.only();
    }

    static inline std::vector<std::string> sms_calls;
};

// The bytes contain zeros and end with a line end of their own. That shows whether content is cut
// at a zero, and whether more than the delimiter's own line end is taken off.
constexpr char png_signature[] = "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\r\n";
// The length comes from the array, less its closing zero. Built from the pointer alone, the string
// would stop at the first zero byte.
const std::string png_bytes(png_signature, sizeof png_signature - 1);

// The boundary is fixed, so the content type sent along must name xyz. The headers are passed
// without a final line end, as the blank line is added here. The line end before each delimiter
// belongs to the delimiter and not to the part.
std::string multipart(const std::string& json, const std::string& attachment_headers, const std::string& attachment)
{
    return "--xyz\r\nContent-Type: application/json\r\n\r\n" + json + "\r\n--xyz\r\n" + attachment_headers + "\r\n\r\n" +
           attachment + "\r\n--xyz--\r\n";
}

TEST_F(user_chat, only_json_and_multipart_related_are_taken)
{
    // The type is compared without regard to case, leading space or parameters. application/jsonx
    // makes sure that a mere common beginning is not enough.
    const struct case_ {
        const char* type;
        bool taken;
    } cases[] = {
        {"application/json", true},          {" Application/JSON ; charset=utf-8", true},
        {"multipart/related; boundary=b", true}, {"text/plain", false},
        {"application/jsonx", false},        {"", false},
    };
    for (const case_& c : cases) {
        const int32_t rows_before = tables::chat.count("i", shared_string());
        (void)rows_before;
        const int32_t row = send_chat_message(domain, alice, text(at(carol)), shared_string(c.type),
                                              "{\"type\":\"x\"}");
        EXPECT_EQ(row > 0, c.taken) << c.type;
    }
    // The refused types wrote no conversation either: only the three taken
    // messages stand, in one conversation.
    EXPECT_EQ(messages_in(conversation_of(alice, at(carol))), 3);
}

TEST_F(user_chat, multipart_parts_become_message_and_attachment)
{
    // The gif part stands ahead of the JSON part, so the parts are told apart by their type and
    // not by their place.
    const std::string body = "--xyz\r\nContent-Type: image/gif\r\n\r\nfirst\r\n" +
                             multipart("{\"type\":\"y\",\"text\":\"hi\"}",
                                       "Content-Type: image/png; name=a.png\r\nContent-Transfer-Encoding: base64",
                                       str(base64_encode(text(png_bytes), 0)))
                                 .substr(0);
    // The first gif part is replaced by the later png part.
    const int32_t row = send_chat_message(domain, alice, text(at(carol)), "multipart/related; boundary=\"xyz\"",
                                          text(body));
    ASSERT_GT(row, 0);
    EXPECT_EQ(chat_get(row, "m"), "{\"type\":\"y\",\"text\":\"hi\"}");
    // The stored type keeps its name parameter, and the content is stored decoded from base64.
    EXPECT_EQ(chat_get(row, "c"), "image/png; name=a.png");
    EXPECT_EQ(chat_get(row, "t"), png_bytes);
    // These 16 characters later become part of the address under which an MMS attachment is
    // offered.
    EXPECT_EQ(chat_get(row, "p").size(), 16u);
    EXPECT_EQ(chat_get(row, "i"), "out");

    // Base64 named in capitals is kept as it came; a binary part keeps its
    // bytes without the line end of the delimiter.
    const int32_t upper = send_chat_message(
        domain, alice, text(at(carol)), "multipart/related;boundary=xyz",
        text(multipart("{}", "Content-Type: image/png\r\nContent-Transfer-Encoding: BASE64", "QUJD")));
    EXPECT_EQ(chat_get(upper, "t"), "QUJD");
    const int32_t binary = send_chat_message(domain, alice, text(at(carol)), "multipart/related;boundary=xyz",
                                             text(multipart("{}", "Content-Type: image/png", png_bytes)));
    // png_bytes ends in a line end itself, so equality shows that exactly one line end was removed
    // before the delimiter.
    EXPECT_EQ(chat_get(binary, "t"), png_bytes);
}

TEST_F(user_chat, malformed_multipart_stores_an_empty_message)
{
    const char* bodies[] = {
        "--xyz\r\nContent-Type: application/json\r\n{\"type\":\"text\"}",  // header block never ends
        "no delimiter at all",
        "",
    };
    for (const char* body : bodies) {
        const int32_t row =
            send_chat_message(domain, alice, text(at(carol)), "multipart/related; boundary=xyz", shared_string(body));
        // A body that can't be split is no reason to refuse the message: the sender still gets a
        // row, with an empty text.
        ASSERT_GT(row, 0) << body;
        EXPECT_EQ(chat_get(row, "m"), "") << body;
    }
    // Without a boundary nothing is split; still stored, never delivered.
    const int32_t row = send_chat_message(domain, alice, text(at(carol)), "multipart/related", "--xyz\r\n\r\n{}");
    ASSERT_GT(row, 0);
    EXPECT_EQ(chat_get(row, "m"), "");
    // Checked after all four sends, so it holds for the three broken bodies as well: carol never
    // got a conversation.
    EXPECT_EQ(conversation_of(carol, at(alice)), 0);
}

TEST_F(user_chat, local_text_makes_both_conversations_and_marks_them_new)
{
    const int32_t row = send_json(alice, at(carol), "{\"type\":\"text\",\"text\":\"hello\",\"date\":1000, \"x\":[1]}");
    ASSERT_GT(row, 0);
    const int32_t mine = conversation_of(alice, at(carol));
    const int32_t theirs = conversation_of(carol, at(alice));
    ASSERT_GT(mine, 0);
    ASSERT_GT(theirs, 0);
    // Column u is the owner and n the other party. Column e names the sender alice on both sides,
    // so in carol's conversation n and e are the same.
    EXPECT_EQ(chist_get(mine, "u"), std::to_string(alice));
    EXPECT_EQ(chist_get(mine, "e"), at(alice));
    EXPECT_EQ(chist_get(mine, "d"), std::to_string(domain));
    EXPECT_EQ(chist_get(theirs, "n"), at(alice));
    EXPECT_EQ(chist_get(theirs, "e"), at(alice));
    // The mark is set on the sender's side too, not just for the receiver.
    EXPECT_EQ(chist_get(mine, "r"), "true");
    EXPECT_EQ(chist_get(theirs, "r"), "true");
    // The sender keeps the text as sent, the receiver the value written out
    // again.
    EXPECT_EQ(chat_get(row, "m"), "{\"type\":\"text\",\"text\":\"hello\",\"date\":1000, \"x\":[1]}");
    // The receiver gets a message row of its own in its own conversation, so trimming or deleting
    // has to deal with each copy.
    const resultset in = tables::chat.list("r", shared_string(theirs));
    ASSERT_EQ(in.size(), 1);
    EXPECT_EQ(chat_get(*in.begin(), "i"), "in");
    // Written out again, the members stand in the order of their names and without the space
    // before "x".
    EXPECT_EQ(chat_get(*in.begin(), "m"), "{\"date\":1000,\"text\":\"hello\",\"type\":\"text\",\"x\":[1]}");

    // A second message reuses both conversations.
    tables::chist.set(theirs, "r", "false", true);
    send_json(alice, at(carol), "{\"type\":\"text\",\"text\":\"again\"}");
    EXPECT_EQ(messages_in(mine), 2);
    EXPECT_EQ(messages_in(theirs), 2);
    // The mark was set to "false" before the second message, so "true" here can only come from
    // that message.
    EXPECT_EQ(chist_get(theirs, "r"), "true");
}

TEST_F(user_chat, history_keeps_the_newest_messages)
{
    // With a limit of 2 the third message pushes out the first.
    web_test::settings[391] = "2";
    const int32_t first = send_json(alice, at(carol), "{\"type\":\"note\"}");
    const int32_t second = send_json(alice, at(carol), "{\"type\":\"note\"}");
    const int32_t third = send_json(alice, at(carol), "{\"type\":\"note\"}");
    EXPECT_FALSE(tables::chat.exists(first));
    EXPECT_TRUE(tables::chat.exists(second));
    EXPECT_TRUE(tables::chat.exists(third));

    web_test::settings[391] = "0";
    // With a limit of 0 even the message just stored is trimmed at once. The call still returns
    // its row number, so a positive result does not promise that the row exists.
    const int32_t gone = send_json(alice, at(carol), "{\"type\":\"note\"}");
    EXPECT_GT(gone, 0);
    EXPECT_FALSE(tables::chat.exists(gone));
    EXPECT_EQ(messages_in(conversation_of(alice, at(carol))), 0);
}

TEST_F(user_chat, web_clients_get_the_event_and_apps_the_push)
{
    test_support::log_capture log(log_category_general, 9);
    web_test::settings[397] = "https://push.test/relay";
    // Carol has one token that an open web client will claim and one that no client claims. The
    // token of alice is there to show that the sender gets no push.
    add_push(carol, "tokenWEB-0123456789");
    add_push(carol, "tokenAPP-0123456789");
    add_push(alice, "tokenALICE");
    client ws;
    web_test::peer_end ws_peer;
    http_request& w = create_connection();
    // The number is kept for delete_connection() at the end of the test.
    const int32_t ws_id = w.id;
    ws_peer.attach(w);
    // These three fields turn the connection into an open web client of carol. The last one ties
    // it to her first token, which is how that token is left out of the push.
    w.kind = connection_websocket;
    w.account = carol;
    w.wrtc_reg_callid = "tokenWEB-0123456789";

    // The escaped quotes must survive being parsed and written again, and the date is too large
    // for 32 bits, so it must not be narrowed on the way.
    const int32_t row = send_json(alice, at(carol), "{\"type\":\"text\",\"text\":\"hi \\\"you\\\"\",\"date\":1609459200123}");
    ASSERT_GT(row, 0);
    const std::vector<std::string> frames = ws_payloads(ws_peer.read());
    ASSERT_EQ(frames.size(), 1u);
    // dest is the number of the sender, which from carol's side is the party to answer.
    EXPECT_EQ(frames[0], "{\"action\":\"chat\",\"dest\":\"40\",\"text\":\"hi \\\"you\\\"\",\"date\":1609459200123}");

    // The web client's own token gets no push; the app's gets one.
    const std::vector<std::string> bodies = push_bodies();
    // One of three tokens remains: tokenWEB belongs to the open client and tokenALICE to the
    // sender.
    ASSERT_EQ(bodies.size(), 1u);
    // The push is JSON within JSON: message is a string that holds another document, so it has to
    // be parsed a second time.
    const json_value outer{text(bodies[0])};
    EXPECT_EQ(str(outer.get_string("code")), "");
    const json_value inner(outer.get_string("message"));
    EXPECT_EQ(str(inner.get_string("to")), "tokenAPP-0123456789");
    EXPECT_EQ(str(inner.get_object("notification").get_string("tag")), "zantro");
    EXPECT_EQ(str(inner.get_object("notification").get_string("text")), "hi \"you\"");
    EXPECT_EQ(str(inner.get_object("data").get_object("message").get_string("chatdest")), "40");
    // Puts the body together again from its parsed message, which shows that it has just these two
    // members, in this order and without spaces.
    EXPECT_EQ(bodies[0], "{\"code\":\"\",\"message\":" + str(json_value(text(bodies[0])).object.find(std::string_view("message"))->second.to_text()) + "}");
    // The token shows in the log only by its beginning.
    EXPECT_TRUE(log.has("7 Chat push from 40 to token tokenAPP...")) << log.all();
    // The line above shows the first eight characters; the ninth would be the hyphen, so it must
    // not turn up anywhere in the log.
    EXPECT_EQ(log.all().find("tokenAPP-"), std::string::npos) << log.all();
    delete_connection(ws_id);
}

TEST_F(user_chat, attachment_event_names_the_receivers_copy)
{
    client ws;
    web_test::peer_end ws_peer;
    http_request& w = create_connection();
    const int32_t ws_id = w.id;
    ws_peer.attach(w);
    w.kind = connection_websocket;
    w.account = carol;
    send_chat_message(domain, alice, text(at(carol)), "multipart/related; boundary=xyz",
                      text(multipart("{\"type\":\"text\",\"text\":\"pic\"}", "Content-Type: image/png", png_bytes)));
    const int32_t theirs = conversation_of(carol, at(alice));
    // The row of the receiver's copy is needed because the event must point to that one and not to
    // the row send_chat_message() returned.
    const int32_t copy = *tables::chat.list("r", shared_string(theirs)).begin();
    const std::vector<std::string> frames = ws_payloads(ws_peer.read());
    ASSERT_EQ(frames.size(), 1u);
    // The address uses carol's own path and her own row, since the resource gives an account no
    // messages of others. The message carried no date, so the event says 0.
    EXPECT_EQ(frames[0], "{\"action\":\"chat\",\"dest\":\"40\",\"text\":\"pic\",\"date\":0,\"content-type\":\"image/png\","
                         "\"url\":\"/rest/user/42@pbx.test/chat?id=" +
                             std::to_string(copy) + "\"}");
    EXPECT_EQ(chat_get(copy, "t"), png_bytes);
    delete_connection(ws_id);
}

TEST_F(user_chat, no_push_without_push_url)
{
    // A token is registered, so the empty setting 397 is what holds the push back. It does so both
    // on the way through the delivery and when send_chat_push() is called directly.
    add_push(carol, "tokenAPP-0123456789");
    send_json(alice, at(carol), "{\"type\":\"text\",\"text\":\"x\"}");
    EXPECT_TRUE(push_bodies().empty());
    send_chat_push("tok", "x", "40", "Alice");
    EXPECT_TRUE(push_bodies().empty());
}

TEST_F(user_chat, outside_numbers_go_to_the_sms_hook)
{
    // Without a sender number the message is dropped, the conversation stays.
    const int32_t dropped = send_json(alice, "+4930123456", "{\"type\":\"text\",\"text\":\"a\"}");
    // The result is 0 although the conversation was opened before the message was dropped. Callers
    // can't conclude from 0 that nothing was written.
    EXPECT_EQ(dropped, 0);
    const int32_t conversation = conversation_of(alice, "+4930123456");
    ASSERT_GT(conversation, 0);
    EXPECT_EQ(messages_in(conversation), 0);
    EXPECT_TRUE(sms_calls.empty());

    // From here on every account has a sender number, so the same message goes out.
    rest_hooks.sms_sender_number = [](int32_t) { return shared_string("+4940555"); };
    const int32_t sms = send_json(alice, "+4930123456", "{\"type\":\"text\",\"text\":\"a\"}");
    EXPECT_GT(sms, 0);
    // The conversation opened by the dropped message is used again, and its own address is now the
    // sender number.
    EXPECT_EQ(chist_get(conversation, "e"), "+4940555");
    ASSERT_EQ(sms_calls.size(), 1u);
    EXPECT_EQ(sms_calls[0], "sms +4940555 +4930123456 a");

    // An MMS needs both address settings.
    test_support::log_capture log(log_category_webserver, 9);
    const std::string mms = multipart("{\"type\":\"text\",\"text\":\"p\"}", "Content-Type: image/png", png_bytes);
    EXPECT_EQ(send_chat_message(domain, alice, "+4930123456", "multipart/related; boundary=xyz", text(mms)), 0);
    EXPECT_TRUE(log.has("4 REST: Need address and prefix for sending MMS")) << log.all();
    // The refused MMS left no row behind: the one message is the SMS sent before.
    EXPECT_EQ(messages_in(conversation), 1);

    web_test::settings[362] = "https://mms.test";
    web_test::settings[361] = "media";
    sms_calls.clear();
    // Both settings are now filled, so the same body that was refused above is accepted.
    const int32_t png = send_chat_message(domain, alice, "+4930123456", "multipart/related; boundary=xyz", text(mms));
    ASSERT_GT(png, 0);
    const std::string jpeg = multipart("{\"type\":\"text\",\"text\":\"p\"}", "Content-Type: image/jpeg", "jj");
    const int32_t jpg = send_chat_message(domain, alice, "+4930123456", "multipart/related; boundary=xyz", text(jpeg));
    ASSERT_EQ(sms_calls.size(), 2u);
    // The address is made of setting 362, setting 361, the message row and the 16 characters of
    // column p, and ends in an extension chosen by the type: image/png gives .png, image/jpeg
    // gives .jpg.
    EXPECT_EQ(sms_calls[0], "mms +4940555 +4930123456 p image/png https://mms.test/media/" + std::to_string(png) + "/" +
                                chat_get(png, "p") + ".png");
    EXPECT_EQ(sms_calls[1], "mms +4940555 +4930123456 p image/jpeg https://mms.test/media/" + std::to_string(jpg) +
                                "/" + chat_get(jpg, "p") + ".jpg");

    // An account that is not an extension takes the SMS road with "@" ids.
    sms_calls.clear();
    // The queue is a local account but no extension, so the message reaches the SMS hook. Both
    // parties keep their "@" form, and the sender number +4940555 is not used.
    send_json(alice, at(queue), "{\"type\":\"text\",\"text\":\"q\"}");
    ASSERT_EQ(sms_calls.size(), 1u);
    EXPECT_EQ(sms_calls[0], "sms " + at(alice) + " " + at(queue) + " q");
}

TEST_F(user_chat, a_sender_that_is_no_extension_opens_a_conversation_per_message)
{
    send_json(queue, at(carol), "{\"type\":\"text\",\"text\":\"1\"}");
    send_json(queue, at(carol), "{\"type\":\"text\",\"text\":\"2\"}");
    // Two messages of the queue leave two conversations on its side, while carol, being an
    // extension, collects both in one.
    EXPECT_EQ(tables::chist.count("u", shared_string(queue)), 2);
    EXPECT_EQ(messages_in(conversation_of(carol, at(queue))), 2);
}

TEST_F(user_chat, wired_send_chat_message_is_the_one_the_call_events_reach)
{
    // Taken before wire_rest() runs, so it holds the call neighbours as they were before the
    // wiring.
    test_support::seam_override<call_object_services> saved(call_neighbours);
    wire_rest();
    rest_hooks.sms_sender_number = [](int32_t) { return shared_string("+4940555"); };
    // Carol's caller presses the music-on-hold key 1, whose action sends a
    // chat text to the caller's number.
    const int32_t moh = tables::mohs.create(false);
    // The action and its text share the digit of the key: act1 and key1 belong to the pressed key
    // 1.
    tables::mohs.set(moh, "act1", "text", false, false);
    tables::mohs.set(moh, "key1", "Back soon", true, false);
    const int32_t call = tables::cobjs.create(false);
    tables::cobjs.set(call, "domain", shared_string(domain), false, false);
    tables::cobjs.set(call, "iu", shared_string(carol), false, false);
    tables::cobjs.set(call, "from", "\"Ann\" <sip:+4930555111@pbx.test>", false, false);
    // The call and the leg refer to each other, and the leg names the music on hold. handle_dtmf()
    // gets only the leg id "10" and the key, so it depends on these links to find the action, the
    // account and the caller.
    const int32_t leg = tables::legs.create(false);
    tables::legs.set(leg, "ref", shared_string(call), false, false);
    tables::legs.set(leg, "id", "10", false, false);
    tables::legs.set(leg, "state", "connected", false, false);
    tables::legs.set(leg, "inbound", "true", false, false);
    tables::legs.set(leg, "moh", shared_string(moh), false, false);
    tables::cobjs.set(call, "leg", shared_string(leg), false, false);
    handle_dtmf("10", "1");
    // The other party is the bare number from the caller's address, without the display name and
    // the domain.
    const int32_t conversation = conversation_of(carol, "+4930555111");
    ASSERT_GT(conversation, 0);
    EXPECT_EQ(messages_in(conversation), 1);
    ASSERT_EQ(sms_calls.size(), 1u);
    EXPECT_EQ(sms_calls[0], "sms +4940555 +4930555111 Back soon");
    tables::legs.remove(leg);
    tables::cobjs.remove(call);
    tables::mohs.remove(moh);
}

// ---- the resources ----

TEST_F(user_chat, get_lists_reads_and_fetches_attachments)
{
    const int32_t a = send_json(alice, at(carol), "{\"type\":\"text\",\"text\":\"1\"}");
    const int32_t b = send_chat_message(domain, alice, text(at(carol)), "multipart/related; boundary=xyz",
                                        text(multipart("{\"type\":\"text\"}", "Content-Type: image/png", png_bytes)));
    const answer all = chat(user_of(alice), "GET", "/rest/user/40@pbx.test/chat?number=42");
    EXPECT_EQ(all.status, 200);
    const std::string url = "/rest/user/40@pbx.test/chat?id=" + std::to_string(b);
    // The list runs from old to new. meta is the stored JSON as a string, hence the escaped
    // quotes, and just the message with an attachment has url and content-type.
    EXPECT_EQ(all.body, "[{\"id\":" + std::to_string(a) + ",\"meta\":\"{\\\"type\\\":\\\"text\\\",\\\"text\\\":\\\"1\\\"}\"," +
                            "\"dir\":\"out\"},{\"id\":" + std::to_string(b) +
                            ",\"meta\":\"{\\\"type\\\":\\\"text\\\"}\",\"dir\":\"out\",\"url\":\"" + url +
                            "\",\"content-type\":\"image/png\"}]");

    const int32_t theirs = conversation_of(carol, at(alice));
    // last=true cuts the list to the newest message, and read=true clears the mark for new
    // messages as a side effect of the GET.
    const answer last = chat(user_of(carol), "GET", "/rest/user/42@pbx.test/chat?number=40&read=true&last=true");
    EXPECT_EQ(last.body.find("\"dir\":\"in\",\"url\""), last.body.rfind("\"dir\""));
    EXPECT_EQ(json_value(text(last.body)).array.size(), 1u);
    EXPECT_EQ(chist_get(theirs, "r"), "false");

    const answer image = chat(user_of(alice), "GET", url.substr(url.find('?')).insert(0, "/rest/user/40@pbx.test/chat"));
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.body, png_bytes);
    // An image keeps its type and has no Content-Disposition, so a browser may show it in place.
    // nosniff tells the browser to keep to the stated type.
    EXPECT_EQ(image.header("Content-Type"), "image/png");
    EXPECT_EQ(image.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(image.header("Content-Disposition"), "");
}

TEST_F(user_chat, attachments_that_could_run_script_are_downloads)
{
    const int32_t row = send_chat_message(
        domain, alice, text(at(carol)), "multipart/related; boundary=xyz",
        text(multipart("{}", "Content-Type: text/html", "<script>alert(1)</script>")));
    const answer got = chat(user_of(alice), "GET", "/rest/user/40@pbx.test/chat?id=" + std::to_string(row));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.header("Content-Type"), "text/html");
    EXPECT_EQ(got.header("X-Content-Type-Options"), "nosniff");
    // HTML keeps its type too but is marked as a download, so a browser saves it instead of
    // opening it as a page of this server.
    EXPECT_EQ(got.header("Content-Disposition"), "attachment");
}

TEST_F(user_chat, ids_of_other_accounts_and_missing_attachments_are_not_found)
{
    test_support::log_capture log(log_category_webserver, 9);
    const int32_t plain = send_json(alice, at(carol), "{\"type\":\"note\"}");
    const answer none = chat(user_of(alice), "GET", "/rest/user/40@pbx.test/chat?id=" + std::to_string(plain));
    EXPECT_EQ(none.status, 404);
    // This has to be checked before the next request, which does log the line. A message of one's
    // own without an attachment is a plain 404, whereas an id of somebody else counts as an
    // unsupported call.
    EXPECT_EQ(log.all().find("Unsupported"), std::string::npos) << log.all();
    const answer foreign = chat(user_of(carol), "GET", "/rest/user/42@pbx.test/chat?id=" + std::to_string(plain));
    EXPECT_EQ(foreign.status, 404);
    EXPECT_TRUE(log.has("4 REST: Unsupported call for user chat")) << log.all();
    const answer gone = chat(user_of(carol), "DELETE", "/rest/user/42@pbx.test/chat?id=" + std::to_string(plain));
    EXPECT_EQ(gone.status, 404);
    // The 404 alone would not show it, so the row itself is checked: the DELETE by carol left it
    // in place.
    EXPECT_TRUE(tables::chat.exists(plain));
    // Here the path names another user, which is refused with 403 before any id or number counts.
    EXPECT_EQ(chat(user_of(carol), "GET", "/rest/user/40@pbx.test/chat?number=42").status, 403);
}

TEST_F(user_chat, post_answers_false_true_or_the_attachment_url)
{
    // A refused type is told in the body, not by an error status.
    EXPECT_EQ(chat(user_of(alice), "POST", "/rest/user/40@pbx.test/chat?number=42", "{}", "text/plain").body, "false");
    EXPECT_EQ(chat(user_of(alice), "POST", "/rest/user/40@pbx.test/chat?number=42", "{\"type\":\"text\"}").body, "true");
    const answer url = chat(user_of(alice), "POST", "/rest/user/40@pbx.test/chat?number=42",
                            multipart("{\"type\":\"text\"}", "Content-Type: image/png", png_bytes),
                            "multipart/related; boundary=xyz");
    const json_value parsed{text(url.body)};
    // With an attachment the answer is a bare JSON string, quotes included, so it is parsed before
    // the address is compared.
    ASSERT_EQ(parsed.type, json_string) << url.body;
    // rfind() with position 0 only matches at the very start, which makes this a test of the
    // beginning; the row number after it is left open.
    EXPECT_EQ(str(parsed.string).rfind("/rest/user/40@pbx.test/chat?id=", 0), 0u);
    // The conversation of a local alias is kept under its account id.
    EXPECT_GT(conversation_of(alice, at(carol)), 0);
    // Without a number there is no party to send to, which gives the same 404 as a method that
    // isn't handled.
    EXPECT_EQ(chat(user_of(alice), "POST", "/rest/user/40@pbx.test/chat", "{}").status, 404);
    EXPECT_EQ(chat(user_of(alice), "PUT", "/rest/user/40@pbx.test/chat?number=42", "{}").status, 404);
}

// An account id names a party of the sender's own domain only: the id of
// another domain's extension (ids are one sequence for every domain) is
// refused by the resource and dropped by the delivery, with nothing stored
// for either side.
TEST_F(user_chat, an_account_of_another_domain_is_no_party)
{
    // The stranger has the same number 42 as carol, so only the account id tells the two apart.
    const int32_t stranger = add_account(other_domain, "extensions", "42");
    test_support::log_capture log(log_category_webserver, 4);
    const std::string text_body = "{\"type\":\"text\",\"text\":\"hi\"}";
    // %40 is the encoded "@". The resource refuses with 403, while the delivery called directly
    // below returns 0; each writes its own log line.
    EXPECT_EQ(chat(user_of(alice), "POST", "/rest/user/40@pbx.test/chat?number=%40" + std::to_string(stranger),
                   text_body)
                  .status,
              403);
    EXPECT_TRUE(log.has("4 REST: Chat of " + str(account_name_addr(alice)) + " to " + at(stranger) +
                        " refused: no account of its domain"))
        << log.all();
    EXPECT_EQ(send_json(alice, at(stranger), text_body), 0);
    EXPECT_TRUE(log.has("4 Chat message of " + str(account_name_addr(alice)) + " to " + at(stranger) +
                        " dropped: no account of its domain"))
        << log.all();
    // An "@" without a valid id after it is dropped in the same way.
    EXPECT_EQ(send_json(alice, "@x", text_body), 0);
    // Neither side may keep a trace: no conversation is opened for the stranger, and alice gets
    // none with the stranger, unlike with an outside number.
    EXPECT_EQ(tables::chist.count("l", shared_string(stranger)), 0);
    EXPECT_EQ(conversation_of(alice, at(stranger)), 0);
    // Within the domain the same form still reaches the colleague.
    EXPECT_EQ(chat(user_of(alice), "POST", "/rest/user/40@pbx.test/chat?number=%40" + std::to_string(carol), text_body)
                  .body,
              "true");
    EXPECT_GT(conversation_of(carol, at(alice)), 0);
}

TEST_F(user_chat, delete_removes_a_message_or_the_conversation)
{
    const int32_t a = send_json(alice, at(carol), "{\"type\":\"note\"}");
    const int32_t b = send_json(alice, at(carol), "{\"type\":\"note\"}");
    const int32_t mine = conversation_of(alice, at(carol));
    EXPECT_EQ(chat(user_of(alice), "DELETE", "/rest/user/40@pbx.test/chat?id=" + std::to_string(a)).body, "true");
    EXPECT_FALSE(tables::chat.exists(a));
    // Removing a single message leaves the conversation, which still holds the second one.
    EXPECT_TRUE(tables::chist.exists(mine));
    // The list shows the number 42 and not the stored "@" form. It is marked new because sending
    // marks the sender's conversation as well.
    EXPECT_EQ(chat(user_of(alice), "GET", "/rest/user/40@pbx.test/chat-history").body,
              "[{\"number\":\"42\",\"name\":\"" + str(account_display_name(carol)) + "\",\"new\":true}]");
    EXPECT_EQ(chat(user_of(alice), "DELETE", "/rest/user/40@pbx.test/chat?number=42").body, "true");
    // Deleting by number takes the remaining messages along with the conversation.
    EXPECT_FALSE(tables::chat.exists(b));
    EXPECT_FALSE(tables::chist.exists(mine));
}

TEST_F(user_chat, chat_history_pages)
{
    // Twelve parties give twelve conversations, two more than a default page holds. It makes no
    // difference whether the messages themselves go out, as the conversation stays even when a
    // message is dropped.
    for (int n = 0; n < 12; ++n)
        send_json(alice, "+49301234" + std::to_string(100 + n), "{\"type\":\"note\"}");
    // One conversation is marked as read, so that new=false has exactly one to find.
    tables::chist.set(conversation_of(alice, "+49301234100"), "r", "false", true);
    const auto count = [&](const std::string& query) {
        const answer a = chat(user_of(alice), "GET", "/rest/user/40@pbx.test/chat-history" + query);
        return json_value(text(a.body)).array.size();
    };
    // The default size is 10, and size 0 falls back to it. A size of 5000 returns all twelve, and
    // page 2 holds the two left over.
    EXPECT_EQ(count(""), 10u);
    EXPECT_EQ(count("?size=0"), 10u);
    EXPECT_EQ(count("?size=5000"), 12u);
    EXPECT_EQ(count("?page=2"), 2u);
    // Page 0 is treated as page 1.
    EXPECT_EQ(chat(user_of(alice), "GET", "/rest/user/40@pbx.test/chat-history?page=0&size=3").body,
              chat(user_of(alice), "GET", "/rest/user/40@pbx.test/chat-history?page=1&size=3").body);
    EXPECT_EQ(chat(user_of(alice), "GET", "/rest/user/40@pbx.test/chat-history?new=false").body,
              "[{\"number\":\"+49301234100\",\"name\":\"\",\"new\":false}]");
    EXPECT_EQ(chat(user_of(alice), "POST", "/rest/user/40@pbx.test/chat-history").status, 404);
}

} // namespace user_chat_test_cpp
