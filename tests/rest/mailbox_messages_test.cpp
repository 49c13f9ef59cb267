// The mailbox over REST: the message list and its e-mail, the download of a
// message with a login or a signed link, marking read and deleting, and the
// web server's audio page that reaches the byte ranges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/encoding.h"
#include "crypto/hash.h"
#include "records_fixture.h"
#include "rest/records/mailbox_messages.h"
#include "rest/wire.h"
#include "web/audio_pages.h"

namespace mailbox_messages_test_cpp {

using namespace pbx;
using namespace rest_test;

std::vector<std::string> mailbox_calls;

class mailbox_messages : public records_fixture {
protected:
    void SetUp() override
    {
        records_fixture::SetUp();
        mailbox_calls.clear();
        accounts_neighbours.mwi_update = [](int32_t a) { mailbox_calls.push_back("mwi " + std::to_string(a)); };
        accounts_neighbours.message_delete = [](int32_t m) {
            mailbox_calls.push_back("delete " + std::to_string(m));
            tables::messages.remove(m);
        };
        rest_hooks.voicemail_email = [](int32_t m) { mailbox_calls.push_back("email " + std::to_string(m)); };
        tone = wav_of(1, 16000);
    }

    // A message of the account; its file holds content unless that is empty.
    int32_t add_message(int32_t account, const std::map<std::string, std::string>& columns = {},
                        const std::string& content = "")
    {
        const int32_t row = tables::messages.create(false);
        const std::string file = "recordings/msg" + std::to_string(row) + ".wav";
        tables::messages.set(row, "user", shared_string(account), false, false);
        tables::messages.set(row, "filename", text(file), false, false);
        tables::messages.set(row, "new", "true", false, false);
        tables::messages.set(row, "type", "vmail", false, false);
        for (const auto& [column, value] : columns)
            tables::messages.set(row, text(column), text(value), false, false);
        tables::messages.write_row(row, false);
        if (!content.empty())
            write_data_file(str(tables::messages.get(row, "filename")), content);
        return row;
    }
    static std::string sign(const std::string& address, const std::string& password, const std::string& id,
                            const std::string& expiry)
    {
        return str(hex_encode(sha256(text(address + ":" + password + ":" + id + ":" + expiry)), false));
    }
    std::string link(int32_t message, const std::string& expiry, const std::string& signature)
    {
        return "/rest/user/40@pbx.test/message/" + std::to_string(message) + "/" + expiry + "/" + signature;
    }

    std::string tone;
};

TEST_F(mailbox_messages, list_counts_or_pages_the_accounts_messages)
{
    std::vector<int32_t> rows;
    for (int i = 0; i < 12; ++i)
        rows.push_back(add_message(alice, {{"from", "\"Caller " + std::to_string(i) + "\" <sip:4" + std::to_string(i) +
                                                        "@pbx.test>"},
                                           {"start", std::to_string(1000 + i)}}));
    add_message(carol);

    EXPECT_EQ(call(user_of(alice), "GET", "/rest/user/40@pbx.test/messages").body, "12");
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/user/40@pbx.test/messages?page=1").body, "{}");

    const answer page2 = call(user_of(alice), "GET", "/rest/user/40@pbx.test/messages?page=2&size=10");
    EXPECT_EQ(page2.header("Content-Type"), "application/json");
    const std::string r10 = std::to_string(rows[10]), r11 = std::to_string(rows[11]);
    EXPECT_EQ(page2.body, "{\"" + r10 +
                              "\":{\"start\":\"1010\",\"from\":\"\\\"Caller 10\\\" <sip:410@pbx.test>\",\"cnam\":"
                              "\"Caller 10\",\"ani\":\"410\",\"duration\":\"\",\"isnew\":\"true\",\"attribute\":\"\","
                              "\"type\":\"vmail\",\"text\":\"\"},\"" + r11 +
                              "\":{\"start\":\"1011\",\"from\":\"\\\"Caller 11\\\" <sip:411@pbx.test>\",\"cnam\":"
                              "\"Caller 11\",\"ani\":\"411\",\"duration\":\"\",\"isnew\":\"true\",\"attribute\":\"\","
                              "\"type\":\"vmail\",\"text\":\"\"}}");

    EXPECT_EQ(call(user_of(carol), "GET", "/rest/user/40@pbx.test/messages").status, 403);
    EXPECT_EQ(call(no_session(), "GET", "/rest/user/40@pbx.test/messages").status, 403);
}

TEST_F(mailbox_messages, email_goes_only_for_a_boolean_true_and_an_own_message)
{
    const int32_t own = add_message(alice);
    const int32_t foreign = add_message(carol);
    const std::string path = "/rest/user/40@pbx.test/messages";
    const std::string id = std::to_string(own);
    EXPECT_EQ(call(user_of(alice), "POST", path, "{\"id\":\"" + id + "\",\"email\":true}").body, "true");
    EXPECT_EQ(call(user_of(alice), "POST", path, "{\"id\":\"" + id + "\",\"email\":\"true\"}").body, "true");
    EXPECT_EQ(call(user_of(alice), "POST", path, "{\"id\":\"" + id + "\"}").body, "true");
    EXPECT_EQ(call(user_of(alice), "POST", path, "{\"id\":\"" + std::to_string(foreign) + "\",\"email\":true}").status,
              404);
    EXPECT_EQ(call(user_of(alice), "POST", path, "not json").status, 404);
    EXPECT_EQ(mailbox_calls, std::vector<std::string>{"email " + id});
}

TEST_F(mailbox_messages, signed_links_admit_until_their_expiry_and_nothing_else)
{
    const int32_t m = add_message(alice, {}, tone);
    const std::string id = std::to_string(m);
    const std::string now = "1609459200";  // the fixture's clock, in seconds
    const std::string later = "1609459201.5";
    const std::string good = sign("40@pbx.test", "alice-pw", id, later);
    std::string changed = good;
    changed[10] = changed[10] == '0' ? '1' : '0';
    std::string upper = good;
    for (char& ch : upper)
        ch = char(std::toupper(ch));
    struct link_case {
        std::string path;
        int status;
    };
    const std::vector<link_case> cases = {
        {link(m, later, good), 200},
        {link(m, later, good + ".wav"), 200},
        {link(m, now + ".0", sign("40@pbx.test", "alice-pw", id, now + ".0")), 200},
        {link(m, "1609459199.999", sign("40@pbx.test", "alice-pw", id, "1609459199.999")), 403},
        {link(m, later, changed), 403},
        {link(m, later, upper), 403},
        {link(m, later, ""), 403},
        {link(m, later, good.substr(0, 63)), 403},
        {link(m, later, good + "0"), 403},
        {link(m, later + "x", sign("40@pbx.test", "alice-pw", id, later + "x")), 403},
        {link(m, "+" + later, sign("40@pbx.test", "alice-pw", id, "+" + later)), 403},
        {"/rest/user/40@pbx.test/message/" + id + "x/" + later + "/" + sign("40@pbx.test", "alice-pw", id + "x", later),
         403},
        {link(m, later, sign("40@pbx.test", "carol-pw", id, later)), 403},
        {"/rest/user/40@pbx.test/message/" + id, 403},
    };
    for (const link_case& k : cases) {
        SCOPED_TRACE(k.path);
        env->log->clear();
        const answer a = call(no_session(), "GET", k.path);
        EXPECT_EQ(a.status, k.status);
        if (k.status == 200) {
            EXPECT_EQ(a.header("Content-Type"), "audio/wav");
        } else {
            EXPECT_EQ(env->log->all().find("REST: Unsupported"), std::string::npos) << env->log->all();
        }
    }

    // Without a web password anybody could compute the digest: refused.
    set_ext(alice, "web_pass", "");
    EXPECT_EQ(call(no_session(), "GET", link(m, later, sign("40@pbx.test", "", id, later))).status, 403);

    // A valid link for one account never reaches another account's message.
    const int32_t foreign = add_message(carol, {}, tone);
    set_ext(alice, "web_pass", "alice-pw");
    const std::string f = std::to_string(foreign);
    EXPECT_EQ(call(no_session(), "GET", link(foreign, later, sign("40@pbx.test", "alice-pw", f, later))).status, 404);
}

TEST_F(mailbox_messages, download_marks_read_serves_faxes_and_ranges)
{
    const int32_t m = add_message(alice, {}, tone);
    const std::string path = "/rest/user/40@pbx.test/message/" + std::to_string(m);
    EXPECT_EQ(call(user_of(alice), "GET", path).status, 200);
    EXPECT_TRUE(mailbox_calls.empty());
    EXPECT_EQ(call(user_of(alice), "GET", path + "?mark=read").status, 200);
    EXPECT_EQ(str(tables::messages.get(m, "new")), "false");
    EXPECT_EQ(call(user_of(alice), "GET", path + "?mark=read").status, 200);
    EXPECT_EQ(mailbox_calls, std::vector<std::string>{"mwi " + std::to_string(alice)});

    const answer part = call_with(user_of(alice), "GET", path, "Range: bytes=0-\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, tone);

    const int32_t fax = add_message(alice, {{"type", "fax"}}, "%PDF-1.4 fax");
    tables::messages.set(fax, "filename", text("recordings/msg" + std::to_string(fax) + ".pdf"), true, false);
    write_data_file("recordings/msg" + std::to_string(fax) + ".pdf", "%PDF-1.4 fax");
    const answer pdf = call(user_of(alice), "GET", "/rest/user/40@pbx.test/message/" + std::to_string(fax));
    EXPECT_EQ(pdf.header("Content-Type"), "application/pdf");
    EXPECT_EQ(pdf.body, "%PDF-1.4 fax");
    tables::messages.set(fax, "filename", "recordings/gone.pdf", true, false);
    const answer empty = call(user_of(alice), "GET", "/rest/user/40@pbx.test/message/" + std::to_string(fax));
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");

    tables::messages.set(m, "filename", "recordings/none.wav", true, false);
    EXPECT_EQ(call(user_of(alice), "GET", path).status, 404);
}

TEST_F(mailbox_messages, message_files_outside_the_audio_folders_are_never_read)
{
    write_data_file("settings.xml", "<secret/>");
    const int32_t m = add_message(alice);
    const std::string path = "/rest/user/40@pbx.test/message/" + std::to_string(m);
    for (const std::string& name : {std::string("settings.xml"), std::string("/etc/passwd"),
                                    std::string("recordings/../settings.xml"), std::string("..\\settings.xml"),
                                    std::string("recordings/a\0b.wav", 18)}) {
        SCOPED_TRACE(name);
        tables::messages.set(m, "filename", text(name), true, false);
        tables::messages.set(m, "type", "vmail", true, false);
        EXPECT_EQ(call(user_of(alice), "GET", path).status, 404);
        tables::messages.set(m, "type", "fax", true, false);
        const answer fax = call(user_of(alice), "GET", path);
        EXPECT_EQ(fax.status, 200);
        EXPECT_EQ(fax.body, "");
    }
}

TEST_F(mailbox_messages, delete_removes_only_own_messages)
{
    const int32_t own = add_message(alice, {}, tone);
    const int32_t foreign = add_message(carol, {}, tone);
    EXPECT_EQ(call(user_of(alice), "DELETE", "/rest/user/40@pbx.test/message/" + std::to_string(foreign)).status, 404);
    EXPECT_TRUE(tables::messages.exists(foreign));
    EXPECT_TRUE(mailbox_calls.empty());
    EXPECT_EQ(call(user_of(alice), "DELETE", "/rest/user/40@pbx.test/message/" + std::to_string(own)).body, "true");
    EXPECT_EQ(mailbox_calls,
              (std::vector<std::string>{"delete " + std::to_string(own), "mwi " + std::to_string(alice)}));
    EXPECT_EQ(call(user_of(alice), "PUT", "/rest/user/40@pbx.test/message/" + std::to_string(foreign)).status, 404);
}

TEST_F(mailbox_messages, the_audio_page_answers_a_range_through_the_wired_seam)
{
    wire_rest();
    const int32_t m = add_message(alice, {}, tone);
    http_request& c = user_of(alice);
    c.headers.append("Range: bytes=100-199\r\n");
    c.vars[shared_string("type")] = "voicemail";
    c.vars[shared_string("id")] = shared_string(m);
    ASSERT_TRUE(audio_page(c, shared_string("audio.wav")));
    const answer a = you.only();
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.header("Content-Range"), "bytes 100-199/" + std::to_string(tone.size()));
    EXPECT_EQ(a.body, tone.substr(100, 100));
}

} // namespace mailbox_messages_test_cpp
