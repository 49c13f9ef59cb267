// A finished call's record reaches a MongoDB stand-in (python3 with its
// BSON library) through the CDR delivery, our BSON writers and our
// connection; a restarted server gets the next record over a new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <poll.h>
#include <string>
#include <thread>

#include "call/cdr_delivery.h"
#include "call/cdr_mongodb.h"
#include "call/neighbours.h"
#include "cdr_fixture.h"
#include "db/schema.h"
#include "links/db/mongodb.h"
#include "links/wire.h"
#include "net/tcp_socket.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace mongodb_cdr_test_cpp {

using namespace pbx;
using namespace links_test;

namespace {

// Milliseconds. It stands at namespace scope because the lambda given to wall_clock captures
// nothing and must still read it.
uint64_t mongodb_cdr_now = 0;

// Counts line ends, so a line the server has only partly written does not count yet and a waiting
// test then compares whole lines.
size_t lines(const peer::process& server)
{
    const std::string out = server.output();
    return size_t(std::count(out.begin(), out.end(), '\n'));
}

class mongodb_cdr : public cdr_fixture {
protected:
    void SetUp() override
    {
        cdr_fixture::SetUp();
        mongodb_entries.clear();
        mongodb_connections.clear();
        wire_links();
        // Read before wall_clock is replaced below, so the frozen time starts at the real one.
        mongodb_cdr_now = wall_clock();
        saved_clock_ = wall_clock;
        wall_clock = [] { return mongodb_cdr_now; };
    }
    void TearDown() override
    {
        wall_clock = saved_clock_;
        mongodb_entries.clear();
        mongodb_connections.clear();
        cdr_fixture::TearDown();
    }

    // Serves the connections' sockets as the main loop does until done
    // (hang guard: 20 s).
    template <class Done>
    void serve_until(Done done)
    {
        // Running out of rounds returns without a failure, so the expectations after each call
        // have to notice that done never came true.
        for (int round = 0; round < 2000; ++round) {
            if (done())
                return;
            for (auto& [key, c] : mongodb_connections) {
                tcp_connection* socket = c.connection;
                if (!socket || socket->handle() < 0)
                    continue;
                // An empty send adds nothing; it pushes out bytes the socket still holds.
                if (socket->wants_write())
                    socket->send(shared_string());
                pollfd p{socket->handle(), POLLIN, 0};
                if (poll(&p, 1, 10) != 1)
                    continue;
                const shared_string data = socket->receive();
                // poll reported the socket readable, so an empty read is taken as the peer's
                // close. The socket is closed first, then the client is told.
                if (data.empty()) {
                    socket->close();
                    mongodb_closed(key);
                } else {
                    mongodb_receive(key, data);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // A finished call's record, delivered as the call code does.
    void finish_call(const std::string& id)
    {
        const int32_t row = tables::cdr.create(false);
        // The record's times are whole seconds: with now_s at 1000, t0 is 980, t1 is 985 and t2 is
        // 1000.
        const uint64_t now_s = mongodb_cdr_now / 1000;
        const std::pair<const char*, std::string> values[] = {
            {"i", id},
            {"f", "\"Alice\" <sip:40@pbx.test>"},
            {"t", "<sip:41@pbx.test>"},
            {"t0", std::to_string(now_s - 20)},
            {"t1", std::to_string(now_s - 15)},
            {"t2", std::to_string(now_s)},
        };
        for (const auto& [column, value] : values)
            tables::cdr.set(row, shared_string(column), ss(value), false);
        // Comes after the columns are set, since the row is created empty and delivery works from
        // it.
        deliver_cdr(domain_, row);
    }

    wall_clock_source saved_clock_ = nullptr;
    int32_t domain_ = 0;
};

} // namespace

TEST_F(mongodb_cdr, records_reach_the_server_and_a_restarted_one_gets_the_next)
{
    const int port = net_test::free_port();
    domain_ = add_domain("pbx.test");
    tables::domains.set(domain_, "cdr_adr", ss("mongodb:127.0.0.1:" + std::to_string(port) + "/pbx/cdr"), false,
                        false);
    const std::string command =
        "exec /usr/bin/python3 " PBX_SOURCE_DIR "/tests/links/mongodb_server.py " + std::to_string(port) + " 1 20";
    {
        peer::process server(command);
        // Waiting for "ready" means the port is listening before the first record makes the client
        // connect.
        serve_until([&] { return lines(server) >= 1; });
        ASSERT_EQ(server.output(), "ready\n");
        finish_call("call-1@pbx");
        serve_until([&] { return lines(server) >= 2; });
        // The 1 behind the opcode is the request id. The second server expects 2, so ids go on
        // counting over a new connection.
        EXPECT_EQ(server.output(), "ready\ninsert 2013 1 pbx cdr call-1@pbx \"Alice\" <sip:40@pbx.test> "
                                   "<sip:41@pbx.test> datetime\n");
        // The first process must be gone before another can listen on the same port.
        EXPECT_TRUE(server.wait(10000));
    }
    // The answer is read, then the close.
    ASSERT_EQ(mongodb_connections.size(), 1u);
    mongodb_connection& c = mongodb_connections.begin()->second;
    // Keeps serving until the server's exit is read as a close. The empty queue then shows that
    // the answer was matched to its request.
    serve_until([&] { return c.connection->handle() < 0; });
    EXPECT_TRUE(c.pending.empty());

    peer::process again(command);
    serve_until([&] { return lines(again) >= 1; });
    ASSERT_EQ(again.output(), "ready\n");
    // Moves the frozen clock past the client's ten-second limit between connects, without a real
    // wait.
    mongodb_cdr_now += 10'000;
    finish_call("call-2@pbx");
    serve_until([&] { return lines(again) >= 2; });
    EXPECT_EQ(again.output(), "ready\ninsert 2013 2 pbx cdr call-2@pbx \"Alice\" <sip:40@pbx.test> "
                              "<sip:41@pbx.test> datetime\n");
}

} // namespace mongodb_cdr_test_cpp
