// The refusal of new registrations while the exchange is behind: which
// requests count as starting a registration, the 503 written from the
// request's own lines, and the backlogs that switch it on.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/logging.h"
#include "core/encoding.h"
#include "sip/busy_refusal.h"
#include "sip/packet_assembly.h"
#include "sip/sip_message.h"
#include "support/log_capture.h"

namespace busy_refusal_test_cpp {

using namespace pbx;

std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

const address_port& local()
{
    static const address_port socket(ip_text_to_bytes("192.0.2.1"), 5060);
    return socket;
}

// A REGISTER as a phone sends it, with extra header lines before the end.
std::string register_with(const std::string& extra)
{
    return "REGISTER sip:pbx.example SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK-1;rport\r\n"
           "From: <sip:201@pbx.example>;tag=abc\r\n"
           "To: <sip:201@pbx.example>\r\n"
           "Call-ID: reg-1@192.0.2.7\r\n"
           "CSeq: 7 REGISTER\r\n"
           "Contact: <sip:201@192.0.2.7:5060>\r\n" +
           extra + "Content-Length: 0\r\n\r\n";
}

TEST(busy_refusal, only_a_register_without_credentials_starts_a_registration)
{
    const struct {
        const char* name;
        std::string packet;
        bool starts;
    } cases[] = {
        {"plain REGISTER", register_with(""), true},
        {"answer to a challenge", register_with("Authorization: Digest username=\"201\", nonce=\"n\"\r\n"), false},
        {"answer to a proxy challenge, lower case",
         register_with("proxy-authorization: Digest username=\"201\"\r\n"), false},
        {"name with a blank before the colon", register_with("Authorization : Digest username=\"201\"\r\n"), false},
        // Credentials in the body do not count: only the head is read.
        {"credentials after the head",
         "REGISTER sip:pbx.example SIP/2.0\r\nCall-ID: x\r\n\r\nAuthorization: Digest\r\n", true},
        // Lines end as the parser ends them: at CR or LF alone too.
        {"answer to a challenge, lines ended by CR",
         "REGISTER sip:pbx.example SIP/2.0\rCall-ID: x\rAuthorization: Digest username=\"201\"\r\r", false},
        {"answer to a challenge, lines ended by LF",
         "REGISTER sip:pbx.example SIP/2.0\nCall-ID: x\nAuthorization: Digest username=\"201\"\n\n", false},
        {"INVITE", "INVITE sip:301@pbx.example SIP/2.0\r\nCall-ID: x\r\n\r\n", false},
        {"method in lower case (another method)", "register sip:pbx.example SIP/2.0\r\n\r\n", false},
        {"longer method", "REGISTERX sip:pbx.example SIP/2.0\r\n\r\n", false},
        {"a response", "SIP/2.0 200 OK\r\nCSeq: 1 REGISTER\r\n\r\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(starts_registration(c.packet), c.starts) << c.name;
}

TEST(busy_refusal, answer_copies_the_transaction_lines_and_tags_the_to)
{
    const std::string request = "REGISTER sip:pbx.example SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-a\r\n"
                                "v: SIP/2.0/UDP 192.0.2.7:5062;branch=z9hG4bK-b;rport\r\n"
                                "f: \"Desk 201\" <sip:201@pbx.example>;tag=abc\r\n"
                                "To: <sip:201@pbx.example>\r\n"
                                "i: reg-1@192.0.2.7\r\n"
                                "CSeq: 7\r\n"
                                "  REGISTER\r\n"
                                "Contact: <sip:201@192.0.2.7:5062>\r\n"
                                "Content-Length: 0\r\n\r\n";
    EXPECT_EQ(str(busy_answer(request, "9876", 15)), "SIP/2.0 503 Service Unavailable\r\n"
                                                    "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-a\r\n"
                                                    "v: SIP/2.0/UDP 192.0.2.7:5062;branch=z9hG4bK-b;rport\r\n"
                                                    "f: \"Desk 201\" <sip:201@pbx.example>;tag=abc\r\n"
                                                    "To: <sip:201@pbx.example>;tag=9876\r\n"
                                                    "i: reg-1@192.0.2.7\r\n"
                                                    "CSeq: 7\r\n  REGISTER\r\n"
                                                    "Retry-After: 15\r\n"
                                                    "Content-Length: 0\r\n\r\n");

    // The control half's senders put the same text on the wire.
    shared_string method;
    EXPECT_EQ(str(assemble_sip_packet(busy_answer_packet(request, "9876", 15), local(), shared_string(), "udp", method)),
              str(busy_answer(request, "9876", 15)));
    EXPECT_EQ(str(method), "REGISTER");

    // The answer reads as the response to its request.
    const sip_message answer = sip_message::from_text(busy_answer(register_with(""), "55", 10));
    EXPECT_FALSE(answer.is_request);
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(str(answer.call_id()), "reg-1@192.0.2.7");
    EXPECT_EQ(answer.cseq(), 7u);
    EXPECT_EQ(str(answer.cseq_method()), "REGISTER");
    EXPECT_EQ(str(answer.to().tag()), "55");
    EXPECT_EQ(str(answer.from().tag()), "abc");
    EXPECT_EQ(str(answer.get_header("Retry-After", shared_string())), "10");
}

TEST(busy_refusal, a_tag_the_to_has_is_kept)
{
    const struct {
        const char* to;
        const char* written;
    } cases[] = {
        {"To: <sip:201@pbx.example>;tag=old", "To: <sip:201@pbx.example>;tag=old"},
        {"To: <sip:201@pbx.example>; TAG = old", "To: <sip:201@pbx.example>; TAG = old"},
        // A bare URI's parameters are the header's.
        {"To: sip:201@pbx.example;tag=old", "To: sip:201@pbx.example;tag=old"},
        // A URI parameter inside the brackets is not the header's tag.
        {"To: <sip:201@pbx.example;tag=uri>", "To: <sip:201@pbx.example;tag=uri>;tag=t"},
        {"To: <sip:201@pbx.example>;tagged=1", "To: <sip:201@pbx.example>;tagged=1;tag=t"},
    };
    for (const auto& c : cases) {
        const std::string request = "REGISTER sip:pbx.example SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK-1\r\n"
                                    "From: <sip:201@pbx.example>;tag=f\r\n" +
                                    std::string(c.to) + "\r\nCall-ID: c\r\nCSeq: 1 REGISTER\r\n\r\n";
        const std::string answer = str(busy_answer(request, "t", 10));
        EXPECT_NE(answer.find(std::string("\r\n") + c.written + "\r\n"), std::string::npos) << c.to << "\n" << answer;
    }
}

TEST(busy_refusal, no_answer_without_the_lines_a_response_needs)
{
    const std::string whole = register_with("");
    const struct {
        const char* name;
        std::string packet;
    } cases[] = {
        {"no Via", std::regex_replace(whole, std::regex("Via: [^\r]*\r\n"), "")},
        {"no From", std::regex_replace(whole, std::regex("From: [^\r]*\r\n"), "")},
        {"no To", std::regex_replace(whole, std::regex("To: [^\r]*\r\n"), "")},
        {"no Call-ID", std::regex_replace(whole, std::regex("Call-ID: [^\r]*\r\n"), "")},
        {"no CSeq", std::regex_replace(whole, std::regex("CSeq: [^\r]*\r\n"), "")},
        {"head without its end", whole.substr(0, whole.size() - 2)},
        // More than a phone's own: left to the ordinary way.
        {"nine Vias", std::regex_replace(whole, std::regex("(Via: [^\r]*\r\n)"), "$1$1$1$1$1$1$1$1$1")},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.packet, whole) << c.name;
        EXPECT_TRUE(busy_answer(c.packet, "t", 10).empty()) << c.name;
    }
}

TEST(busy_refusal, refuses_once_the_backlog_has_lasted_and_logs_the_count)
{
    test_support::log_capture log(log_category_sip, 4);
    const shared_string fresh(register_with("").c_str());
    const shared_string answering(register_with("Authorization: Digest username=\"201\"\r\n").c_str());
    const uint64_t before = busy_refusals();

    reset_busy_refusal();
    EXPECT_TRUE(refuse_when_busy(fresh, {busy_refusal_backlog - 1, 0}).empty());
    // A backlog that has just begun is waited out; a look below the limit
    // starts the wait again.
    const auto wait_out = [] { std::this_thread::sleep_for(std::chrono::milliseconds(busy_refusal_after_ms + 10)); };
    EXPECT_TRUE(refuse_when_busy(fresh, {busy_refusal_backlog, 0}).empty());
    wait_out();
    EXPECT_TRUE(refuse_when_busy(answering, {busy_refusal_backlog + 50, 0}).empty());
    EXPECT_TRUE(refuse_when_busy(fresh, {}).empty());
    EXPECT_TRUE(refuse_when_busy(fresh, {busy_refusal_backlog, 0}).empty());
    EXPECT_EQ(busy_refusals(), before);
    wait_out();
    for (int i = 0; i < 3; ++i) {
        shared_string method;
        const std::string answer = str(assemble_sip_packet(refuse_when_busy(fresh, {busy_refusal_backlog + size_t(i), 0}),
                                                           local(), shared_string(), "udp", method));
        EXPECT_EQ(str(method), "REGISTER");
        ASSERT_EQ(answer.rfind("SIP/2.0 503 Service Unavailable\r\n", 0), 0u) << answer;
        // 10 to 30 s.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(answer, m, std::regex("\r\nRetry-After: ([0-9]+)\r\n"))) << answer;
        EXPECT_GE(std::stoi(m[1]), 10);
        EXPECT_LE(std::stoi(m[1]), 30);
    }
    EXPECT_EQ(busy_refusals() - before, 3u);
    // Back below the limit: what was not logged yet is.
    EXPECT_TRUE(refuse_when_busy(fresh, {}).empty());
    int logged = 0;
    const std::string all = log.all();
    const std::regex line("Server busy: ([0-9]+) new registrations answered 503");
    for (auto it = std::sregex_iterator(all.begin(), all.end(), line); it != std::sregex_iterator(); ++it)
        logged += std::stoi((*it)[1]);
    EXPECT_EQ(logged, 3) << all;
}

// Either half's queue, kept at its limit at every look for the whole wait,
// switches the refusal on; a look that finds both below starts the wait
// again, and a request with credentials is never refused.
TEST(busy_refusal, a_backlog_of_either_half_that_lasts_refuses_new_registrations)
{
    const shared_string fresh(register_with("").c_str());
    const shared_string answering(register_with("Authorization: Digest username=\"201\"\r\n").c_str());
    const busy_backlog none{};
    const busy_backlog server{busy_refusal_backlog, 0};
    const busy_backlog control{0, busy_refusal_control_backlog};
    const busy_backlog both_below{busy_refusal_backlog - 1, busy_refusal_control_backlog - 1};
    const struct {
        const char* name;
        // The looks before the wait; the last one comes after it.
        std::vector<busy_backlog> looks;
        bool credentials;
        bool refused;
    } cases[] = {
        {"server half behind", {server, server}, false, true},
        {"control half behind", {control, control}, false, true},
        {"one half, then the other", {server, control}, false, true},
        {"control half far behind", {control, {0, 100 * busy_refusal_control_backlog}}, false, true},
        {"both just below", {both_below, both_below}, false, false},
        {"caught up in between", {control, none, control}, false, false},
        {"behind only after the wait", {none, control}, false, false},
        {"answer to a challenge", {control, control}, true, false},
    };
    for (const auto& c : cases) {
        reset_busy_refusal();
        const shared_string& packet = c.credentials ? answering : fresh;
        for (size_t i = 0; i + 1 < c.looks.size(); ++i)
            EXPECT_TRUE(refuse_when_busy(packet, c.looks[i]).empty()) << c.name << ", look " << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(busy_refusal_after_ms + 10));
        const shared_string answer = refuse_when_busy(packet, c.looks.back());
        EXPECT_EQ(!answer.empty(), c.refused) << c.name;
    }
    reset_busy_refusal();
    // Not left counting as behind for the tests after this one.
    EXPECT_TRUE(refuse_when_busy(fresh, none).empty());
}

} // namespace busy_refusal_test_cpp
