#pragma once
// The fixture of the notice, voicemail and welcome mail tests: the call
// application fixture with the shipped mail templates as built-in pages, a
// domain with a sender address and an SMTP relay (mails stay queued in
// "emails", nothing is delivered unless a test serves the relay), and
// fakes for the scripts' SMS, transcription and QR code. Each queued mail
// can be read back with its headers, and parsed by python3's e-mail
// package (peers/mail_parse.py).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "apps/mailbox/neighbours.h"
#include "apps/messaging/neighbours.h"
#include "core/encoding.h"
#include "core/json_value.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "db/settings_store.h"
#include "mail/smtp/smtp_client.h"
#include "support/run_peer.h"
#include "web/web_pages.h"

namespace messaging_test {

using namespace apps_test;
using pbx::shared_string;

// One mail as it was queued.
struct queued_mail {
    std::string to;                                          // the first recipient's bare address
    std::vector<std::pair<std::string, std::string>> headers; // in list order
    std::string body;

    std::string header(const std::string& name) const
    {
        for (const auto& [n, v] : headers)
            if (n == name)
                return v;
        return "";
    }
    int count(const std::string& name) const
    {
        int n = 0;
        for (const auto& h : headers)
            n += h.first == name ? 1 : 0;
        return n;
    }
    // The head and body as a reader gets them.
    std::string wire() const
    {
        std::string out = "From: pbx@a.example.com\r\nTo: " + to + "\r\nMIME-Version: 1.0\r\n";
        for (const auto& [n, v] : headers)
            if (n != "From" && n != "To")
                out += n + ": " + v + "\r\n";
        return out + "\r\n" + body;
    }
};

// What python3's e-mail package reads from a mail.
inline pbx::json_value parse_mail(const queued_mail& mail)
{
    const peer::result r = peer::run("timeout 60 python3 " PBX_SOURCE_DIR "/tests/apps/peers/mail_parse.py", mail.wire());
    EXPECT_TRUE(r.ok) << r.out;
    return pbx::json_value(shared_string(r.out.data(), int(r.out.size())));
}

inline std::string s_of(const shared_string& s) { return std::string(pbx::view_of(s)); }

inline std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One SMS the scripts were asked to send: "from>to:text" plus " link" when
// it came with one.
inline std::vector<std::string>& sms_sent()
{
    static std::vector<std::string> list;
    return list;
}

class messaging_fixture : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        saved_pages_ = pbx::builtin_pages;
        for (const auto& entry : std::filesystem::directory_iterator(PBX_SOURCE_DIR "/src/web/assets")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("email_", 0) == 0)
                page(name, file_text(entry.path().string()));
        }
        sms_sent().clear();
        pbx::messaging_neighbours.sms_sender_number = [](int32_t, int32_t) { return shared_string("+15550000"); };
        pbx::messaging_neighbours.jsSendSmsNoResult = [](const shared_string& from, const shared_string& to,
                                                        const shared_string& text) {
            sms_sent().push_back(s_of(from) + ">" + s_of(to) + ":" + s_of(text));
        };
        pbx::messaging_neighbours.jsSendSmsWav = [](const shared_string& from, const shared_string& to,
                                                   const shared_string& text, const shared_string& link) {
            sms_sent().push_back(s_of(from) + ">" + s_of(to) + ":" + s_of(text) + " " + s_of(link));
        };
        pbx::ctrl_write_setting(pbx::setting_email_smtp, shared_string("127.0.0.1:9"));
        d_ = domain("a.example.com", {{"email_from", "PBX <pbx@a.example.com>"}, {"email_smtp", "127.0.0.1:9"}, {"display", "Company A"}});
    }
    void TearDown() override
    {
        pbx::smtp_clients.clear();
        pbx::smtp_loop_reset();
        pbx::ctrl_write_setting(pbx::setting_email_smtp, shared_string());
        pbx::builtin_pages = saved_pages_;
        app_fixture::TearDown();
    }

    static void page(const std::string& name, const std::string& content)
    {
        pbx::builtin_pages[text(name)] = text(content);
    }

    // An extension of the domain with its "extensions" fields.
    int32_t extension(const std::string& name, const std::map<std::string, std::string>& fields = {})
    {
        return account(d_, "extensions", name, fields);
    }
    static void field(int32_t account, const std::string& name, const std::string& value)
    {
        pbx::tables::extensions.set(pbx::tables::users.get(account, "id").to_int(), text(name), text(value), false,
                                    false);
    }
    static int32_t cell(int32_t account, const std::string& number, const std::string& out = "")
    {
        return add(pbx::tables::cells, {{"user", num(account)}, {"number", number}, {"out", out}});
    }

    // The mails queued so far, in queue order.
    static std::vector<queued_mail> mails()
    {
        std::vector<queued_mail> out;
        pbx::indexed_table& t = pbx::tables::emails;
        for (int32_t id = t.first(); id != 0; id = t.next(id)) {
            queued_mail m;
            const pbx::json_value to(t.get(id, "to"));
            if (!to.array.empty()) {
                shared_string name, address;
                pbx::parse_email_address(to.array[0].string, name, address);
                m.to = s_of(address);
            }
            const pbx::json_value headers(t.get(id, "header"));
            for (const pbx::json_value& pair : headers.array)
                if (pair.array.size() == 2)
                    m.headers.emplace_back(s_of(pair.array[0].string), s_of(pair.array[1].string));
            m.body = s_of(t.get(id, "body"));
            out.push_back(m);
        }
        return out;
    }
    static void clear_mails()
    {
        pbx::indexed_table& t = pbx::tables::emails;
        while (const int32_t id = t.first())
            t.remove(id);
    }
    // The HTML of a single-part mail.
    static std::string html_of(const queued_mail& m) { return s_of(pbx::base64_decode(text(m.body))); }

    int32_t d_ = 0;
    std::map<shared_string, shared_string> saved_pages_;
    test_support::seam_override<pbx::messaging_hooks> saved_messaging_{pbx::messaging_neighbours};
    test_support::seam_override<pbx::mailbox_hooks> saved_mailbox_{pbx::mailbox_neighbours};
    test_support::seam_override<pbx::database_neighbours> saved_db_{pbx::db_neighbours};
};

} // namespace messaging_test
