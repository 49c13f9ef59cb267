// CDRs of the running exchange in a MongoDB collection: the fixture's
// domain names a stand-in MongoDB server (python3 with python3-bson) as its
// CDR destination; sipp 40 calls 41, which answers, and 40 hangs up. The
// server decodes the insert of the call's record; after it is restarted on
// the same port, the next call's record arrives over a new connection.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "../apps/apps_sipp.h"
#include "accounts/account_accessors.h"
#include "db/schema.h"
#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace mongodb_exchange_test_cpp {

using exchange::read_file;

class mongodb_exchange : public apps_sipp::sipp_test {
protected:
    mongodb_exchange() : sipp_test("mongodb_exchange") {}

    // The stand-in server on the port, taking one insert; its output once it
    // is ready ("ready"), or what it said before it gave up.
    std::unique_ptr<peer::process> start_server(int port)
    {
        auto server = std::make_unique<peer::process>("exec /usr/bin/python3 " PBX_SOURCE_DIR
                                                      "/tests/links/mongodb_server.py " +
                                                      std::to_string(port) + " 1 60");
        for (int i = 0; i < 200 && server->output().find("ready") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return server;
    }

    // 40 calls 41 (answering at port_41) and hangs up after a second.
    void call_41(int port_41, const std::string& name)
    {
        const std::string answered = dir_ + "/" + name + "-41.txt";
        const std::string calling = dir_ + "/" + name + "-40.txt";
        peer::process forty_one(sipp("-sf " + apps_sipp::app_peers() + "ivr-answer.xml -mp " +
                                         std::to_string(net_test::free_udp_range(4)),
                                     port_41, answered, "30s"));
        peer::process caller(sipp("-sf " + apps_sipp::app_peers() + "call-tone.xml -inf " +
                                      users("caller.csv", "40") + " -s 41 -d 1000 -aa -mp " +
                                      std::to_string(net_test::free_udp_range(4)),
                                  net_test::free_port(SOCK_DGRAM), calling, "20s"));
        ASSERT_TRUE(caller.wait(30000));
        EXPECT_TRUE(caller.exited_cleanly()) << read_file(calling) << "\n---\n" << read_file(data_.root + "/telmond.log");
        ASSERT_TRUE(forty_one.wait(10000));
        EXPECT_TRUE(forty_one.exited_cleanly()) << read_file(answered);
    }

    // The server's insert line, waiting for it at most ms.
    static std::string insert_of(peer::process& server, int ms)
    {
        for (int waited = 0; waited <= ms; waited += 100) {
            const std::string out = server.output();
            const size_t at = out.find("insert ");
            if (at != std::string::npos && out.find('\n', at) != std::string::npos)
                return out.substr(at, out.find('\n', at) - at);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return std::string();
    }
};

TEST_F(mongodb_exchange, a_call_leaves_its_record_in_the_collection_and_a_restarted_server_gets_the_next)
{
    const int port = net_test::free_port();
    ASSERT_TRUE(exchange::change_data(data_.root, [port] {
        using namespace pbx;
        const int32_t domain = find_domain(shared_string("localhost"));
        if (domain <= 0)
            return 1;
        const std::string destination = "mongodb:127.0.0.1:" + std::to_string(port) + "/pbx/cdr";
        tables::domains.set(domain, shared_string("cdr_adr"), shared_string(destination.c_str()), true, false);
        return 0;
    }));
    ASSERT_TRUE(exchange_calls::make_tone_pcap(dir_ + "/tone.pcap", 1000, 1));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const int port_41 = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(register_phone("41", port_41)) << read_file(dir_ + "/reg41.txt");

    {
        const auto server = start_server(port);
        ASSERT_NE(server->output().find("ready"), std::string::npos) << server->output();
        call_41(port_41, "first");
        const std::string insert = insert_of(*server, 15000);
        // "insert" opcode request-id database collection call-id from to type-of-start
        EXPECT_NE(insert.find(" 2013 1 pbx cdr "), std::string::npos) << server->output() << "\n---\n"
                                                                    << read_file(data_.root + "/telmond.log");
        EXPECT_NE(insert.find("sip:40@localhost"), std::string::npos) << insert;
        EXPECT_NE(insert.find("sip:41@localhost"), std::string::npos) << insert;
        EXPECT_EQ(insert.substr(insert.rfind(' ') + 1), "datetime") << insert;
        EXPECT_TRUE(server->wait(10000));
    }
    // A new server on the same port; the exchange connects again (at most
    // once in ten seconds).
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const auto again = start_server(port);
    ASSERT_NE(again->output().find("ready"), std::string::npos) << again->output();
    call_41(port_41, "second");
    const std::string insert = insert_of(*again, 15000);
    EXPECT_NE(insert.find("sip:41@localhost"), std::string::npos) << again->output() << "\n---\n"
                                                                  << read_file(data_.root + "/telmond.log");
    EXPECT_EQ(pbx.stop(SIGTERM), 0) << pbx.output();
}

} // namespace mongodb_exchange_test_cpp
