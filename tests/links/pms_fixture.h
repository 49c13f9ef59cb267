#pragma once
// A hotel domain "hotel.test" (UTC) with the room extensions 101, 102 and
// 103, the wall clock at 2026-03-05 09:07:03 UTC, and a PMS on loopback:
// a listening socket of the test that takes the link's connection, so that
// a test reads the frames the link sends and writes the PMS's bytes. The
// link's socket is not in a main loop: pump() serves it as the loop would.
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <chrono>
#include <string>
#include <vector>

#include "cdr_fixture.h"
#include "core/clock_source.h"
#include "core/encoding.h"
#include "db/schema.h"
#include "links/pms/pms.h"
#include "links/pms/uhll.h"
#include "net/tcp_socket.h"
#include "support/log_capture.h"

namespace links_test {

// 2026-03-05 09:07:03 UTC.
constexpr uint64_t pms_test_now_ms = 1772701623000ull;

class pms_fixture : public cdr_fixture {
protected:
    void SetUp() override
    {
        cdr_fixture::SetUp();
        pbx::wall_clock = [] { return pms_test_now_ms; };
        domain = add_domain("hotel.test");
        room101 = add_account(domain, "extensions", "101");
        room102 = add_account(domain, "extensions", "102");
        room103 = add_account(domain, "extensions", "103");
        pbx::uhll_transaction_counter = 0;
        listener.open(0, pbx::ip_text_to_bytes(pbx::shared_string("127.0.0.1")));
        sockaddr_in a{};
        socklen_t length = sizeof a;
        getsockname(listener.handle(), reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }

    void TearDown() override
    {
        std::vector<int32_t> domains;
        for (const auto& [id, link] : pbx::pms_registry())
            domains.push_back(id);
        for (const int32_t id : domains)
            pbx::pms_disconnect(id);
        peer.close();
        listener.close();
        cdr_fixture::TearDown();
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(port); }

    // The domain's link connected to the test's PMS (the link start of a
    // "gcpabx" link is the first frame that frames() gives).
    pbx::pms_connection& connect(const std::string& protocol, const std::string& dmm = "ABC")
    {
        pbx::tables::domains.set(domain, "uhll_type", ss(protocol), false, false);
        pbx::pms_connect(domain, ss(address()), ss(dmm), ss(protocol));
        accept();
        return *pbx::pms_find(domain);
    }

    // Takes the link's next connection (within 5 s).
    bool accept()
    {
        for (int waited = 0; waited < 5000; waited += 10) {
            pollfd p{listener.handle(), POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                listener.accept(peer);
                return peer.handle() >= 0;
            }
        }
        return false;
    }

    // One pass of the main loop's duties for the link: flush its output,
    // hand its input to pms_receive or its close to pms_closed.
    void pump(int wait_ms = 10)
    {
        pbx::pms_connection* link = pbx::pms_find(domain);
        if (!link || !link->connected())
            return;
        pbx::tcp_connection& c = *link->connection;
        pollfd p{c.handle(), short(POLLIN | (c.wants_write() ? POLLOUT : 0)), 0};
        if (poll(&p, 1, wait_ms) <= 0)
            return;
        if ((p.revents & POLLOUT) && c.wants_write())
            c.send(pbx::shared_string());
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const pbx::shared_string data = c.receive();
            if (data.empty())
                pbx::pms_closed(*link);
            else
                pbx::pms_receive(*link, data);
        }
    }

    // The PMS sends bytes; the link takes them in.
    void from_pms(const std::string& bytes)
    {
        peer.send(ss(bytes));
        for (int i = 0; i < 20; ++i)
            pump(5);
    }

    // The next n frames the PMS received (UHLL: each with a check byte
    // that must match), within 5 s.
    std::vector<std::string> frames(std::size_t n, bool uhll = true)
    {
        std::vector<std::string> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            std::string message;
            while (out.size() < n && take_frame(uhll, message))
                out.push_back(message);
            if (out.size() >= n)
                break;
            pump(5);
            pollfd p{peer.handle(), POLLIN, 0};
            if (poll(&p, 1, 5) > 0)
                received += pbx::view_of(peer.receive());
        }
        return out;
    }

    // Everything the link sent that the PMS has not taken as frames yet.
    std::string unread()
    {
        for (int i = 0; i < 10; ++i) {
            pump(5);
            pollfd p{peer.handle(), POLLIN, 0};
            if (poll(&p, 1, 5) > 0)
                received += pbx::view_of(peer.receive());
        }
        return received;
    }

    static std::string frame(const std::string& message)
    {
        return "\x02" + message + "\x03" + char(pbx::uhll_check_byte(message));
    }
    // The texts of the account's audit entries, oldest first.
    static std::vector<std::string> audits(int32_t account)
    {
        std::vector<std::string> out;
        for (const int32_t row : pbx::tables::extlog.list(pbx::shared_string("u"), pbx::shared_string(account)))
            out.push_back(str(pbx::tables::extlog.get(row, pbx::shared_string("m"))));
        return out;
    }
    static std::string record(const std::string& text) { return "\x02" + text + "\x03"; }

    int32_t domain = 0, room101 = 0, room102 = 0, room103 = 0;
    int port = 0;
    pbx::tcp_listener listener;
    pbx::tcp_connection peer;
    std::string received;
    test_support::seam_override<pbx::tick_counter_source> saved_ticks_{pbx::tick_counter};

private:
    bool take_frame(bool uhll, std::string& message)
    {
        const std::size_t start = received.find('\x02');
        if (start == std::string::npos)
            return false;
        const std::size_t end = received.find('\x03', start);
        if (end == std::string::npos || (uhll && end + 1 >= received.size()))
            return false;
        message = received.substr(start + 1, end - start - 1);
        if (uhll) {
            EXPECT_EQ(uint8_t(received[end + 1]), pbx::uhll_check_byte(message)) << message;
            received.erase(0, end + 2);
        } else {
            received.erase(0, end + 1);
        }
        return true;
    }
};

} // namespace links_test
