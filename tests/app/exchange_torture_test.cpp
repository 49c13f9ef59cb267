// The torture messages of RFC 4475 sent to the running exchange over UDP,
// each from a port of its own and with a top Via of that port before its
// own, so that every answer stays on loopback: a message the RFC calls malformed is refused
// with its status (a response is dropped), a sound one gets the answer the
// RFC names or else is never refused as malformed, and after each the
// exchange still answers an OPTIONS. A
// negative Content-Length over TCP is refused and ends the connection, so
// that its body cannot pass for the next message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/exchange_fixture.h"
#include "support/torture_messages.h"

namespace exchange_torture_test_cpp {

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The status of each answer that comes within ms, in order (until a final
// one).
std::vector<int> answers_of(int fd, int ms)
{
    std::vector<int> statuses;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left > 0 ? left : 0) != 1)
            break;
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        const std::string text(buffer, size_t(n));
        if (text.rfind("SIP/2.0 ", 0) != 0)
            continue;
        const int status = std::atoi(text.c_str() + 8);
        statuses.push_back(status);
        if (status >= 200)
            break;
    }
    return statuses;
}

// A request with a top Via of the test's own port on loopback put before
// the message's own (the torture stays in those): the exchange answers here
// and nowhere else, and resolves no host of the examples.
std::string via_ours(const std::string& text, int port, int n, const char* protocol = "UDP")
{
    if (text.rfind("SIP/2.0 ", 0) == 0)
        return text;
    const size_t line = text.find("\r\n");
    return text.substr(0, line + 2) + "Via: SIP/2.0/" + protocol + " 127.0.0.1:" + std::to_string(port) +
           ";rport;branch=z9hG4bK-torture" + std::to_string(n) + "\r\n" + text.substr(line + 2);
}

// Sends the request (with our Via) from a fresh UDP port; the answers'
// statuses.
std::vector<int> send_udp(int port, const std::string& text, int ms)
{
    static int sent = 0;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = loopback(0);
    socklen_t length = sizeof local;
    bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    const std::string ours = via_ours(text, ntohs(local.sin_port), ++sent);
    const sockaddr_in to = loopback(port);
    sendto(fd, ours.data(), ours.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    std::vector<int> statuses = answers_of(fd, ms);
    close(fd);
    return statuses;
}

std::string options(int n)
{
    return torture::crlf("OPTIONS sip:localhost SIP/2.0\n"
                         "To: <sip:localhost>\nFrom: <sip:alive@localhost>;tag=a" + std::to_string(n) + "\n"
                         "Call-ID: alive-" + std::to_string(n) + "@test\nCSeq: 1 OPTIONS\nMax-Forwards: 70\n"
                         "Content-Length: 0\n\n");
}

// The answers of the running exchange that the RFC names for requests it
// calls sound, beyond never refusing them as malformed: REGISTERs without
// one binding Contact (a query, unknown URI schemes, two Contacts) and one
// with credentials of an unknown scheme are challenged as any other, and a
// request without Call-ID, From and To gets 400 (the soundness check lets
// it through: the exchange refuses it when it looks for the dialog).
int application_answer(const std::string& name)
{
    static const std::pair<const char*, int> answers[] = {
        {"escnull", 401}, {"unksm2", 401}, {"regaut01", 401}, {"insuf", 400}};
    for (const auto& [n, status] : answers)
        if (name == n)
            return status;
    return 0;
}

class exchange_torture : public exchange::data_test {
protected:
    exchange_torture() : data_test("pbx_exchange_torture") {}
};

} // namespace

TEST_F(exchange_torture, each_torture_message_is_answered_as_the_rfc_says_and_the_exchange_stays_up)
{
    ASSERT_TRUE(exchange::change_data(data_.root, [] {
        using pbx::shared_string;
        // Every message comes from 127.0.0.1: no blacklisting in between,
        // and OPTIONS answered to anyone.
        pbx::ctrl_write_setting(pbx::ctrl_find_setting(shared_string("blacklist_attempts")), shared_string("100000"));
        pbx::ctrl_write_setting(pbx::ctrl_find_setting(shared_string("out_of_dialog_options")), shared_string("true"));
        pbx::ctrl_save_settings();
        return 0;
    }));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    int n = 0;
    for (const torture::message& m : torture::messages()) {
        SCOPED_TRACE(m.name);
        const bool response = m.text.rfind("SIP/2.0 ", 0) == 0;
        const std::vector<int> got = send_udp(data_.sip_udp, m.text, response ? 300 : 1500);
        const int final_status = got.empty() ? 0 : got.back();
        if (response)
            EXPECT_TRUE(got.empty());
        else if (m.refused != 0)
            EXPECT_EQ(final_status, m.refused);
        else if (application_answer(m.name) != 0)
            EXPECT_EQ(final_status, application_answer(m.name));
        else
            // A sound request may be refused by the application (no such
            // user, a method not allowed), never as malformed nor as a
            // fault of the exchange (inv2543, an RFC 2543 INVITE without
            // Contact, is looked up as any call).
            EXPECT_TRUE(final_status != 400 && final_status != 500 && final_status != 505 && final_status != 416 &&
                        final_status != 420)
                << final_status;
        EXPECT_EQ(send_udp(data_.sip_udp, options(++n), 3000), std::vector<int>{200}) << "after " << m.name;
    }

    // ncl over TCP: refused, and the connection ends; its body never reaches
    // the reader as the start of the next message.
    std::string ncl;
    for (const torture::message& m : torture::messages())
        if (std::string(m.name) == "ncl")
            ncl = m.text;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = loopback(data_.sip_tcp);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    ncl = via_ours(ncl, ntohs(local.sin_port), 0, "TCP");
    ASSERT_EQ(send(fd, ncl.data(), ncl.size(), 0), ssize_t(ncl.size()));
    std::string seen;
    bool closed = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!closed && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) != 1)
            continue;
        char buffer[4096];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            closed = true;
        else
            seen.append(buffer, size_t(got));
    }
    close(fd);
    EXPECT_EQ(seen.rfind("SIP/2.0 400 ", 0), 0u) << seen;
    EXPECT_TRUE(closed) << seen;
    EXPECT_EQ(pbx.stop(), 0);
}

} // namespace exchange_torture_test_cpp
