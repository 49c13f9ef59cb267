// Messaging in the running exchange: sipp registers extension 40 and
// subscribes to its feature events, which come at once as one four-part
// NOTIFY (python3's e-mail package splits it, xml.etree reads each part).
// Then 41 leaves 40 a voicemail; when the server half reports the message
// file complete, python3's http.server receives the MailboxFile report and
// the message is available. Then 40 logs in, and its web client
// (python3-websockets) asks for the domain state and finds the message.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "apps_sipp.h"
#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/json_value.h"
#include "crypto/hash.h"
#include "core/text_utils.h"
#include "db/settings_store.h"
#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace messaging_exchange_test_cpp {

using apps_sipp::app_peers;
using apps_sipp::apps_peers;
using exchange::read_file;

// Adds nothing but a name to the base fixture; the exchange's data directory, the work directory
// and the phone helpers that the test uses are inherited.
class messaging_exchange : public apps_sipp::sipp_test {
protected:
    messaging_exchange() : sipp_test("messaging_exchange") {}
};

// The multipart body of the first NOTIFY in sipp's message trace, with its
// content type as the first line (the form feature_event_parse.py reads).
std::string notify_body(const std::string& trace)
{
    // Each later search starts at or after this match, so headers and bodies of messages that
    // precede the NOTIFY in the trace, such as the registration or the subscription, are not
    // picked up.
    const size_t notify = trace.find("NOTIFY sip:");
    if (notify == std::string::npos)
        return "";
    const std::string key = "Content-Type: ";
    // Searching from npos finds nothing, so a missing header is carried along as npos and caught
    // by the one check after all the searches.
    const size_t type = trace.find(key, notify);
    const size_t type_end = trace.find_first_of("\r\n", type);
    const size_t start = trace.find("This is a multi-part message", notify);
    // The 10 skips the text boundary=" itself, so the name runs from the character after the
    // opening quote up to the closing quote.
    const size_t boundary = trace.find("boundary=\"", type) + 10;
    const std::string name = trace.substr(boundary, trace.find('"', boundary) - boundary);
    // Parts are separated by "--name", but the trailing "--" appears just on the closing
    // delimiter, so this finds the end of the last part and not the start of the first.
    const size_t end = trace.find("--" + name + "--", start);
    if (type == std::string::npos || start == std::string::npos || end == std::string::npos)
        return "";
    // The 4 counts the two dashes on either side of the name: with the name "abc" the copy ends
    // after the 7 characters of "--abc--".
    std::string body = trace.substr(start, end + name.size() + 4 - start);
    std::string crlf;
    for (size_t i = 0; i < body.size(); ++i) {
        // A CR goes in front of a bare LF alone. "a\nb" becomes "a\r\nb" while "a\r\nb" stays as
        // it is, so the parser gets CRLF line ends whichever kind the trace holds.
        if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r'))
            crlf += '\r';
        crlf += body[i];
    }
    // The content type line ends in a plain LF, unlike the body's lines; the closing delimiter
    // gets a CRLF of its own because the copy stopped right behind it.
    return trace.substr(type + key.size(), type_end - type - key.size()) + "\n" + crlf + "\r\n";
}

TEST_F(messaging_exchange, feature_events_at_subscription_and_the_mailbox_file_report_of_a_voicemail)
{
    const std::string web_password = exchange::random_password();
    // The receiver has to run before the settings are written, because the port it reports becomes
    // part of the report URL.
    peer::background receiver("exec python3 " PBX_SOURCE_DIR "/tests/apps/peers/post_receiver.py 1");
    const std::string first = receiver.line();
    // rfind with position 0 is a prefix test. A line "port 8081" passes, and substr(5) below
    // leaves "8081" for the URL.
    ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
    const std::string url = "http://127.0.0.1:" + first.substr(5) + "/mailbox";
    // The data is edited before the exchange starts, so the server comes up with these settings.
    // The callback returns 0 when it succeeded.
    ASSERT_TRUE(exchange::change_data(data_.root, [&] {
        using pbx::shared_string;
        pbx::ctrl_write_setting(pbx::ctrl_find_setting(shared_string("blacklist_attempts")), shared_string("100"));
        pbx::ctrl_write_setting(pbx::ctrl_find_setting(shared_string("soap_mailbox_file")),
                                shared_string(url.c_str()));
        pbx::ctrl_save_settings();
        const int32_t domain = pbx::find_domain(shared_string("localhost"));
        pbx::tables::domains.set(domain, shared_string("camp_enabled"), shared_string("false"), true, false);
        const int32_t forty = pbx::find_account(domain, shared_string("40"));
        // These values are what the later steps check: dnd "false" and cfb "42" come back in the
        // NOTIFY, and web_pass is the password whose MD5 logs 40 in. The chain stops at the first
        // setting that fails, and the callback then returns 1.
        const bool set = pbx::set_account_setting(forty, shared_string("mb_timeout"), shared_string("3")) &&
                         pbx::set_account_setting(forty, shared_string("cfb"), shared_string("42")) &&
                         pbx::set_account_setting(forty, shared_string("dnd"), shared_string("false")) &&
                         pbx::set_account_setting(forty, shared_string("web_pass"),
                                                  shared_string(web_password.c_str()));
        return set ? 0 : 1;
    }));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    // The same port serves the registration and the subscription, so both come from one phone
    // address.
    const int phone_port = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(register_phone("40", phone_port)) << read_file(dir_ + "/reg40.txt");

    const std::string notes = dir_ + "/features.txt";
    {
        peer::process subscriber(sipp("-sf " + apps_peers() + "feature-subscriber.xml -inf " + users("sub.csv", "40"),
                                      phone_port, notes, "30s"));
        ASSERT_TRUE(subscriber.wait(40000)) << pbx.output();
        EXPECT_TRUE(subscriber.exited_cleanly()) << read_file(notes);
    }
    const std::string trace = read_file(notes);
    EXPECT_NE(trace.find("Event: as-feature-event"), std::string::npos) << trace;
    const std::string body = notify_body(trace);
    ASSERT_FALSE(body.empty()) << trace;
    const peer::result parsed =
        peer::run("timeout 60 python3 " PBX_SOURCE_DIR "/tests/apps/peers/feature_event_parse.py", body);
    ASSERT_TRUE(parsed.ok) << parsed.out << "\n" << body;
    const pbx::json_value events(pbx::shared_string(parsed.out.data(), int(parsed.out.size())));
    const std::vector<pbx::json_value>& parts = events.get_array("parts").array;
    // This must be an ASSERT, since the checks below index parts 0 to 3 directly.
    ASSERT_EQ(parts.size(), 4u) << parsed.out;
    // The index matches the part number. Part 0 is the do-not-disturb event and has no forwarding
    // type, so its entry is empty and the loop starts at 1.
    const char* types[] = {"", "forwardImmediate", "forwardBusy", "forwardNoAns"};
    EXPECT_EQ(std::string(pbx::view_of(parts[0].get_string("root"))), "DoNotDisturbEvent");
    EXPECT_EQ(std::string(pbx::view_of(parts[0].get_object("children").get_string("doNotDisturbOn"))), "false");
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(std::string(pbx::view_of(parts[i].get_object("children").get_string("forwardingType"))), types[i]);
    // Part 2 is forwardBusy, so its target is the cfb number set above.
    EXPECT_EQ(std::string(pbx::view_of(parts[2].get_object("children").get_string("forwardTo"))), "42");

    // 41 calls 40; nobody answers, the mailbox takes the call and 41 leaves
    // a message of about 6 s after the greeting and the beep.
    ASSERT_TRUE(exchange_calls::make_tone_pcap(dir_ + "/tone.pcap", 1000, 12)) << "sox or the pcap";
    const std::string call = dir_ + "/caller.txt";
    {
        // sipp's -s gives the called user, -d is its default pause in milliseconds (11000 is 11
        // s), -aa answers requests such as NOTIFY or INFO that arrive during the call, and -mp
        // sets the local media port.
        peer::process caller(sipp("-sf " + app_peers() + "call-tone.xml -inf " + users("caller.csv", "41") +
                                      " -s 40 -d 11000 -aa -mp " + std::to_string(net_test::free_udp_range(4)),
                                  net_test::free_port(SOCK_DGRAM), call, "30s"));
        ASSERT_TRUE(caller.wait(40000)) << pbx.output();
        EXPECT_TRUE(caller.exited_cleanly()) << read_file(call) << "\n---\n" << read_file(data_.root + "/telmond.log");
    }
    // The report: one POST once the file is complete (the receiver gives up
    // after 60 idle seconds).
    const std::string line = receiver.line();
    ASSERT_FALSE(line.empty()) << read_file(data_.root + "/telmond.log");
    const pbx::json_value report(pbx::shared_string(line.data(), int(line.size())));
    EXPECT_EQ(std::string(pbx::view_of(report.get_string("action"))), "MailboxFile") << line;
    EXPECT_EQ(std::string(pbx::view_of(report.get_string("path"))), "/mailbox") << line;
    const pbx::json_value& soap = report.get_object("soap");
    EXPECT_EQ(std::string(pbx::view_of(soap.get_string("Purpose"))), "mailbox") << line;
    // Kept until the last step, which compares it with the filename stored for the message.
    const std::string file(pbx::view_of(soap.get_string("File")));

    // 40 logs in; its web client asks for the domain state over a web
    // socket and finds the voicemail.
    const pbx::shared_string hex = pbx::md5_hex(pbx::shared_string(web_password.c_str()));
    const std::string login =
        peer::run("curl -s --max-time 20 -X POST -H 'Content-Type: application/json' --data-binary "
                  "'{\"name\":\"auth\",\"value\":\"40@localhost " +
                      std::string(hex.data(), size_t(hex.length())) + "\"}' 'http://127.0.0.1:" +
                      std::to_string(data_.http) + "/rest/system/session'",
                  "")
            .out;
    std::smatch id;
    // regex_match must cover the whole reply, so an error text or anything around the quoted id
    // fails. The group leaves out the quotes, and its characters can go into the next shell
    // command unquoted. The match points into login, which therefore has to stay alive while id is
    // used.
    ASSERT_TRUE(std::regex_match(login, id, std::regex("\"([0-9a-z]{20})\""))) << login;
    const peer::result state =
        peer::run("timeout 60 /usr/bin/python3 " PBX_SOURCE_DIR "/tests/apps/peers/domain_state_client.py "
                  "'ws://127.0.0.1:" + std::to_string(data_.http) + "/websocket?domain=localhost&user=40' " +
                      std::string(id[1]),
                  "");
    ASSERT_TRUE(state.ok) << state.out << read_file(data_.root + "/telmond.log");
    const pbx::json_value domain_state(pbx::shared_string(state.out.data(), int(state.out.size())));
    EXPECT_EQ(std::string(pbx::view_of(domain_state.get_string("action"))), "domain-state");
    const std::vector<pbx::json_value>& messages = domain_state.get_array("messages").array;
    // The data must hold exactly this one voicemail for 40; the checks below read entry 0.
    ASSERT_EQ(messages.size(), 1u) << state.out;
    EXPECT_EQ(std::string(pbx::view_of(messages[0].get_string("new"))), "true") << state.out;
    // Just a substring is required, as the caller may be shown with more than the bare number.
    EXPECT_NE(std::string(pbx::view_of(messages[0].get_string("from"))).find("41"), std::string::npos) << state.out;
    // The exchange has to end before the callback below opens the same data directory; a stop
    // status other than 0 fails the test.
    EXPECT_EQ(pbx.stop(), 0);

    // The report names the file of 40's voicemail, which is now available.
    EXPECT_TRUE(exchange::change_data(data_.root, [&] {
        using pbx::shared_string;
        const int32_t forty = pbx::find_account(pbx::find_domain(shared_string("localhost")), shared_string("40"));
        // The message is looked up by the account id, not by the extension number 40. A result of
        // 0 or less means there is no row.
        const int32_t row = pbx::tables::messages.find(shared_string("user"), shared_string(forty));
        if (row <= 0)
            return 1;
        const bool named = pbx::tables::messages.get(row, shared_string("filename")).equals(file.c_str());
        const bool available = pbx::tables::messages.get(row, shared_string("avail")).equals("true");
        // 1 stands for a missing message and 2 for a wrong name or a file not yet available;
        // either makes the expectation fail, with the reported file name printed.
        return named && available ? 0 : 2;
    })) << file;
}

} // namespace messaging_exchange_test_cpp
