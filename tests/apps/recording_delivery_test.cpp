// Files the server half finished: capture files, message files by type
// (availability, the deferred mail, durations, copies to other mailboxes,
// queued pages, faxes), comment recordings, finished call recordings with
// the administrators' notice, the MailboxFile report (python3's
// http.server with xml.etree as the SOAP receiver) and the fax mail (read
// by python3's e-mail package).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/mailbox/neighbours.h"
#include "apps/messaging/recording_delivery.h"
#include "apps/neighbours.h"
#include "call/neighbours.h"
#include "core/encoding.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "db/settings_store.h"
#include "media/wav_files.h"
#include "messaging_fixture.h"
#include "net/client_loop.h"
#include "support/log_capture.h"

namespace recording_delivery_test_cpp {

using namespace messaging_test;

std::vector<std::string> events;

class recording_delivery : public messaging_fixture {
protected:
    void SetUp() override
    {
        messaging_fixture::SetUp();
        net_test::reset_clients();
        std::filesystem::create_directories("recordings");
        std::filesystem::create_directories("pcap");
        events.clear();
        pbx::mailbox_neighbours.voicemail_send_check = [](int32_t m) { events.push_back("send " + num(m)); };
        pbx::accounts_neighbours.mwi_update = [](int32_t a) { events.push_back("mwi " + num(a)); };
        pbx::call_neighbours.hoot_play_queued = [](int32_t a, int32_t flag) {
            events.push_back("hoot " + num(a) + " " + num(flag));
        };
        owner_ = extension("40", {{"email_address", "ann@x.org"}});
    }
    void TearDown() override
    {
        for (const int setting : {47, 184, 211, 253, 268, 276})
            pbx::ctrl_write_setting(setting, shared_string());
        net_test::reset_clients();
        messaging_fixture::TearDown();
    }

    // A message row of the owner whose file is "recordings/msg<id>.<ext>".
    int32_t message(int32_t owner, const std::string& type, const std::map<std::string, std::string>& columns = {},
                    const std::string& ext = "wav")
    {
        const int32_t m = add(pbx::tables::messages, {{"user", num(owner)},
                                                       {"type", type},
                                                       {"new", "true"},
                                                       {"from", "\"Bob\" <sip:+4930123@b.org>"},
                                                       {"to", "<sip:+4930999@a.example.com>"},
                                                       {"callid", "c-1@b.org"}});
        pbx::tables::messages.set(m, "filename", text(file_of(m, ext)), false, false);
        set_columns(pbx::tables::messages, m, columns);
        return m;
    }
    static std::string file_of(int32_t m, const std::string& ext = "wav")
    {
        return "recordings/msg" + num(m) + "." + ext;
    }
    static std::string column(int32_t m, const char* name) { return get(pbx::tables::messages, m, name); }
    static void received(const std::string& file, const std::string& note = "")
    {
        pbx::recording_received(text(note), text(file));
    }
    // The `start` text of seconds ago.
    static std::string started_ago(int seconds)
    {
        const uint64_t ms = pbx::time_ms::now().value - uint64_t(seconds) * 1000;
        return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000);
    }

    int32_t owner_ = 0;
};

TEST_F(recording_delivery, a_capture_file_is_only_logged_and_other_pcap_files_are_ordinary)
{
    test_support::log_capture log(pbx::log_category_general, 9);
    const int32_t m = message(owner_, "rec", {}, "pcap");
    received("pcap/" + file_of(m, "pcap").substr(11));
    EXPECT_TRUE(log.has("5 Received PCAP file pcap/msg" + num(m) + ".pcap")) << log.all();
    EXPECT_EQ(column(m, "avail"), "");
    EXPECT_TRUE(events.empty());

    // The same name under "recordings" is a message file.
    received(file_of(m, "pcap"));
    EXPECT_EQ(column(m, "avail"), "true");
}

TEST_F(recording_delivery, each_type_is_completed_as_it_needs)
{
    struct case_ {
        const char* type;
        const char* send_recording;
        const char* when;
        // Expected columns afterwards.
        const char* new_;
        bool duration;
        std::vector<std::string> events; // "M" stands for the message, "O" for the owner
    } cases[] = {
        {"rec", "true", "", "false", true, {"send M", "mwi O"}},
        {"rec", "false", "", "false", true, {}},
        {"msg", "true", "", "true", true, {}},
        {"page", "true", "", "to_be_played", true, {"hoot O 0"}},
        {"com", "true", "", "true", false, {}},
        {"vmail", "true", "send", "true", false, {"send M", "mwi O"}},
        {"other", "true", "", "true", false, {}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.send_recording + " " + c.when);
        events.clear();
        pbx::ctrl_write_setting(211, text(c.send_recording));
        const int32_t m = message(owner_, c.type, {{"start", started_ago(7)}, {"when", c.when}, {"duration", "1"}});
        received(file_of(m));
        EXPECT_EQ(column(m, "avail"), "true");
        EXPECT_EQ(column(m, "when"), "");
        EXPECT_EQ(column(m, "new"), c.new_);
        if (c.duration) {
            const int seconds = std::stoi(column(m, "duration"));
            EXPECT_GE(seconds, 7);
            EXPECT_LE(seconds, 60);
        } else {
            EXPECT_EQ(column(m, "duration"), "1");
        }
        std::vector<std::string> expected;
        for (std::string e : c.events) {
            if (e.back() == 'M')
                e = e.substr(0, e.size() - 1) + num(m);
            else if (e.find(" O") != std::string::npos)
                e.replace(e.find(" O"), 2, " " + num(owner_));
            expected.push_back(e);
        }
        EXPECT_EQ(events, expected);
    }
}

TEST_F(recording_delivery, a_deferred_mail_that_removed_its_message_leaves_no_row_behind)
{
    pbx::mailbox_neighbours.voicemail_send_check = [](int32_t m) { pbx::tables::messages.remove(m); };
    const int32_t m = message(owner_, "vmail", {{"when", "send"}});
    received(file_of(m));
    EXPECT_FALSE(pbx::tables::messages.exists(m));
}

TEST_F(recording_delivery, voicemail_is_copied_to_access_and_group_lists)
{
    const int32_t a41 = extension("41");
    const int32_t a42 = extension("42");
    const int32_t a43 = extension("43");
    account(d_, "hunts", "70");
    for (const bool with_address : {true, false}) {
        SCOPED_TRACE(with_address ? "owner with address" : "owner without address");
        const int32_t owner = extension(with_address ? "50" : "51",
                                        {{"email_address", with_address ? "o@x.org" : ""},
                                         {"mailbox_access", "41  42 70 99 " + std::string(with_address ? "50" : "51")},
                                         {"mailbox_group", std::string(with_address ? "50" : "51") + " 43"},
                                         {"delcopies", "true"}});
        events.clear();
        const int32_t m = message(owner, "vmail");
        received(file_of(m));
        std::vector<int32_t> copies;
        for (int32_t id = pbx::tables::messages.first(); id > 0; id = pbx::tables::messages.next(id))
            if (id > m && column(id, "filename") == file_of(m))
                copies.push_back(id);
        ASSERT_EQ(copies.size(), 3u);
        const int32_t targets[] = {a41, a42, a43};
        std::vector<std::string> expected;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(column(copies[i], "user"), num(targets[i]));
            if (!with_address)
                expected.push_back("send " + num(copies[i]));
            expected.push_back("mwi " + num(targets[i]));
        }
        EXPECT_EQ(events, expected);
        // Linked copies keep the Call-ID and carry the owner's delcopies;
        // the group's copy is independent.
        EXPECT_EQ(column(copies[0], "callid"), "c-1@b.org");
        EXPECT_EQ(column(copies[0], "delcopy"), "true");
        EXPECT_EQ(column(copies[2], "callid"), "c-1@b.org#" + num(a43));
        EXPECT_EQ(column(copies[2], "delcopy"), "");
    }

    // A caller's message whose recording is still running gets no copies.
    const int32_t busy = extension("52", {{"mailbox_access", "41"}});
    const int32_t before = pbx::tables::messages.size();
    received(file_of(message(busy, "com")));
    EXPECT_EQ(pbx::tables::messages.size(), before + 1);
}

TEST_F(recording_delivery, a_comment_is_appended_to_its_message_and_removed)
{
    const std::string first(8000, 'a'), second(4000, 'b');
    const int32_t m = message(owner_, "vmail");
    std::ofstream(file_of(m), std::ios::binary) << s_of(pbx::wav_header(7, int32_t(first.size()), false)) << first;
    const std::string comment = "recordings/comment" + num(m) + ".wav";
    std::ofstream(comment, std::ios::binary) << s_of(pbx::wav_header(7, int32_t(second.size()), false)) << second;
    pbx::tables::messages.set(m, "comment", text(comment), false, false);
    pbx::tables::messages.set(m, "avail", text("true"), false, false);

    received(comment);
    EXPECT_EQ(column(m, "comment"), "");
    EXPECT_FALSE(std::filesystem::exists(comment));
    const std::string joined = file_text(file_of(m));
    ASSERT_EQ(joined.size(), 44 + first.size() + second.size());
    EXPECT_EQ(joined.substr(44), first + second);
}

TEST_F(recording_delivery, a_finished_call_recording_is_announced_once_and_other_files_are_ignored)
{
    pbx::ctrl_write_setting(253, text("ops@x.org"));
    pbx::ctrl_write_setting(276, text("10"));
    pbx::ctrl_write_setting(268, text("PBX <pbx@a.example.com>"));
    const int32_t wiper = add(pbx::tables::wipers, {{"context", "record"},
                                                    {"name", "recordings/call-9.wav"},
                                                    {"info", "call-9@b.org"},
                                                    {"domain", num(d_)}});
    const int32_t other = add(pbx::tables::wipers, {{"context", "temp"}, {"name", "recordings/tmp.wav"}});
    const int32_t m = message(owner_, "vmail");

    received("recordings/unknown.wav");
    received("recordings/tmp.wav");
    EXPECT_TRUE(mails().empty());
    EXPECT_TRUE(pbx::tables::wipers.exists(other));
    EXPECT_EQ(column(m, "avail"), "");

    received("recordings/call-9.wav");
    received("recordings/call-9.wav");
    EXPECT_FALSE(pbx::tables::wipers.exists(wiper));
    const std::vector<queued_mail> sent = mails();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, "ops@x.org");
    EXPECT_EQ(sent[0].header("Subject"), "Recording available");
    // The text goes out wrapped: line breaks stand for blanks.
    std::string flat = sent[0].body;
    for (size_t at; (at = flat.find("\r\n")) != std::string::npos;)
        flat.replace(at, 2, " ");
    EXPECT_NE(flat.find("The call with the Call-ID call-9@b.org has been recorded. The file was written to "
                        "recordings/call-9.wav."),
              std::string::npos)
        << flat;
    // No message ever got its file: it is neither available nor mailed.
    EXPECT_EQ(column(m, "avail"), "");
    EXPECT_TRUE(events.empty());
}

TEST_F(recording_delivery, the_mailbox_file_envelope_escapes_its_values)
{
    pbx::apps_neighbours.soap_wrap_envelope = [](const shared_string& body) {
        return text("[" + s_of(body) + "]");
    };
    EXPECT_EQ(s_of(pbx::soap_mailbox_file_envelope(text("a&b"), text("recordings/<x>.wav"), text("mailbox"))),
              "[<sns:MailboxFile><CallID>a&amp;b</CallID><File>recordings/&lt;x&gt;.wav</File>"
              "<Purpose>mailbox</Purpose></sns:MailboxFile>]");
}

struct soap_receiver {
    explicit soap_receiver(int count)
        : peer("exec python3 " PBX_SOURCE_DIR "/tests/apps/peers/post_receiver.py " + std::to_string(count))
    {
        const std::string first = peer.line();
        if (first.rfind("port ", 0) == 0)
            port = std::stoi(first.substr(5));
    }
    pbx::json_value next()
    {
        const std::string line = peer.line();
        return pbx::json_value(text(line));
    }
    peer::background peer;
    int port = 0;
};

TEST_F(recording_delivery, message_and_call_recording_files_are_reported_to_the_soap_server)
{
    test_support::log_capture log(pbx::log_category_soap, 9);
    // Without the setting nothing goes out.
    received(file_of(message(owner_, "msg")));
    EXPECT_TRUE(net_test::run_until_web_clients_idle(2000));
    EXPECT_TRUE(log.lines(pbx::log_category_soap).empty());

    soap_receiver receiver(2);
    ASSERT_GT(receiver.port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(receiver.port) + "/soap";
    pbx::ctrl_write_setting(184, text(url));
    const int32_t m = message(owner_, "vmail", {{"callid", "a&b<c@b.org"}});
    received(file_of(m));
    EXPECT_TRUE(net_test::run_until_web_clients_idle(20000));
    pbx::json_value first = receiver.next();
    EXPECT_EQ(s_of(first.get_string("path")), "/soap");
    EXPECT_EQ(s_of(first.get_string("action")), "MailboxFile");
    EXPECT_EQ(s_of(first.get_string("type")), "text/xml");
    EXPECT_EQ(s_of(first.get_string("error")), "");
    const pbx::json_value& soap = first.get_object("soap");
    EXPECT_EQ(s_of(soap.get_string("CallID")), "a&b<c@b.org");
    EXPECT_EQ(s_of(soap.get_string("File")), file_of(m));
    EXPECT_EQ(s_of(soap.get_string("Purpose")), "mailbox");
    EXPECT_TRUE(log.has("9 SOAP: File written " + url)) << log.all();

    add(pbx::tables::wipers,
        {{"context", "record"}, {"name", "recordings/call-3.wav"}, {"info", "call-3@b.org"}, {"domain", num(d_)}});
    received("recordings/call-3.wav");
    EXPECT_TRUE(net_test::run_until_web_clients_idle(20000));
    pbx::json_value second = receiver.next();
    EXPECT_EQ(s_of(second.get_object("soap").get_string("CallID")), "call-3@b.org");
    EXPECT_EQ(s_of(second.get_object("soap").get_string("Purpose")), "record");
}

TEST_F(recording_delivery, a_fax_is_mailed_as_pdf_to_each_address_and_then_kept_or_deleted)
{
    std::string pdf = "%PDF-1.4\n";
    for (int i = 0; i < 3000; ++i)
        pdf.push_back(char(i * 7 + i / 256));
    cell(owner_, "+4930555");
    struct case_ {
        const char* addresses;
        const char* option;
        size_t mails;
        bool row_kept;
        const char* new_;
    } cases[] = {
        {"ann@x.org; ;bob@y.org", "", 2, true, "false"},
        {"ann@x.org", "delete", 1, false, ""},
        {"", "delete", 0, true, "true"},
        {"", "read", 0, true, "false"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.addresses) + " / " + c.option);
        clear_mails();
        sms_sent().clear();
        field(owner_, "email_address", c.addresses);
        field(owner_, "vmail_option", c.option);
        const int32_t m = message(owner_, "fax", {}, "pdf");
        std::ofstream(file_of(m, "pdf"), std::ios::binary) << pdf;
        received(file_of(m, "pdf"), "3");
        EXPECT_EQ(pbx::tables::messages.exists(m), c.row_kept);
        if (c.row_kept) {
            EXPECT_EQ(column(m, "new"), c.new_);
        }
        // The template's SMS section goes out whether or not a mail does.
        ASSERT_EQ(sms_sent().size(), 1u);
        EXPECT_NE(sms_sent()[0].find("Fax from"), std::string::npos) << sms_sent()[0];
        const std::vector<queued_mail> sent = mails();
        ASSERT_EQ(sent.size(), c.mails);
        for (const queued_mail& mail : sent) {
            const pbx::json_value parsed = parse_mail(mail);
            EXPECT_EQ(s_of(parsed.get_string("type")), "multipart/mixed");
            EXPECT_EQ(parsed.get_object("defects").number, 0);
            const std::vector<pbx::json_value>& parts = parsed.get_array("parts").array;
            ASSERT_EQ(parts.size(), 2u);
            EXPECT_EQ(s_of(parts[0].get_string("type")), "text/html");
            EXPECT_NE(s_of(parts[0].get_string("text")).find("<td>Pages</td><td>3</td>"), std::string::npos);
            EXPECT_EQ(s_of(parts[1].get_string("type")), "application/pdf");
            EXPECT_EQ(s_of(parts[1].get_string("filename")), "msg" + num(m) + ".pdf");
            EXPECT_NE(mail.body.find("Content-Disposition: attachment;filename=\"msg" + num(m) + ".pdf\"\r\n"),
                      std::string::npos);
            EXPECT_EQ(s_of(parts[1].get_string("hex")), s_of(pbx::hex_encode(text(pdf), false)));
            EXPECT_NE(s_of(parsed.get_string("subject")).find("3 pages"), std::string::npos);
        }
        if (c.mails == 2) {
            EXPECT_EQ(sent[0].to, "ann@x.org");
            EXPECT_EQ(sent[1].to, "bob@y.org");
            EXPECT_NE(sent[0].header("Content-Type"), sent[1].header("Content-Type")); // own boundaries
        }
    }
}

} // namespace recording_delivery_test_cpp
