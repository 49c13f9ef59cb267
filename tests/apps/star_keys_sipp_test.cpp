// Feature-code dialogs in the running exchange, the keys sent by sipp as
// telephone events in the media (RFC 4733): 40 sets forwarding to 41 and
// clears it again, sets its wake-up time (the receiver of the domain's
// wake-up action URL, python3's http.server, gets the time) and fails the
// hot-desking PIN of 41 three times, which ends the call.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/flags/scheduled_calls.h"
#include "apps_sipp.h"
#include "core/text_utils.h"
#include "db/indexed_table.h"
#include "db/settings_store.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/rtp_pcap.h"
#include "support/run_peer.h"

namespace star_keys_sipp_test_cpp {

using exchange::read_file;

// In a child that loads the data directory: 40's cfa and wakeup, its newest
// audit text and whether the wake-up list rebuilt from the settings holds
// 40, as "<cfa>|<wakeup>|<audit>|<scheduled>".
std::string star_keys_state(const std::string& root)
{
    const std::string file = root + "/star_keys_result.txt";
    exchange::change_data(root, [&file] {
        using pbx::shared_string;
        const int32_t forty = pbx::find_account(pbx::find_domain(shared_string("localhost")), shared_string("40"));
        std::string out = std::string(pbx::view_of(pbx::get_account_setting(forty, shared_string("cfa")))) + "|" +
                          std::string(pbx::view_of(pbx::get_account_setting(forty, shared_string("wakeup")))) + "|";
        pbx::indexed_table& log = pbx::tables::extlog;
        for (int32_t r = log.last(); r != 0; r = log.prev(r))
            if (log.get(r, shared_string("u")).equals(shared_string(forty))) {
                out += std::string(pbx::view_of(log.get(r, shared_string("m"))));
                break;
            }
        pbx::scheduled_calls_load();
        bool scheduled = false;
        for (const auto& [due, entry] : pbx::scheduled_calls_list())
            scheduled = scheduled || (entry.account == forty && entry.kind.equals("wakeup"));
        out += scheduled ? "|scheduled" : "|-";
        std::ofstream(file) << out;
        return 0;
    });
    return read_file(file);
}

class star_keys_sipp : public apps_sipp::sipp_test {
protected:
    star_keys_sipp() : sipp_test("star_keys_sipp") {}

    // 40 dials the code and sends the keys; the scenario's message trace.
    std::string dial(const std::string& name, const std::string& code, const std::string& keys)
    {
        const std::string folder = dir_ + "/" + name;
        mkdir(folder.c_str(), 0755);
        EXPECT_TRUE(rtp_pcap::write_dtmf_pcap(folder + "/keys.pcap", keys));
        const std::string trace = folder + "/messages.txt";
        peer::process call(sipp("-sf " + apps_sipp::apps_peers() + "star-code-keys.xml -inf " +
                                    users(name + ".csv", "40") + " -s '" + code + "' -mp " +
                                    std::to_string(net_test::free_udp_range(4)),
                                net_test::free_port(SOCK_DGRAM), trace, "40s", name));
        EXPECT_TRUE(call.wait(50000) && call.exited_cleanly())
            << read_file(trace) << "\n---\n" << read_file(data_.root + "/telmond.log");
        return read_file(trace);
    }
    // Whether the exchange sent the phone a BYE (the call ended there).
    static bool bye_received(const std::string& trace)
    {
        for (size_t at = trace.find("message received"); at != std::string::npos;
             at = trace.find("message received", at + 1)) {
            const size_t body = trace.find_first_not_of("\r\n", trace.find('\n', at));
            if (body != std::string::npos && trace.compare(body, 4, "BYE ") == 0)
                return true;
        }
        return false;
    }
};

TEST_F(star_keys_sipp, forwarding_wake_up_and_the_hot_desking_pin_limit_by_keys)
{
    ASSERT_TRUE(exchange::change_data(data_.root, [] {
        using pbx::shared_string;
        pbx::ctrl_write_setting(pbx::ctrl_find_setting(shared_string("blacklist_attempts")), shared_string("100"));
        pbx::ctrl_save_settings();
        const int32_t domain = pbx::find_domain(shared_string("localhost"));
        pbx::set_account_setting(pbx::find_account(domain, shared_string("41")), shared_string("mb_pin"),
                                 shared_string("1234"));
        return 0;
    }));
    {
        exchange::running pbx(data_);
        ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
        const std::string trace = dial("forward", "*71", "41#");
        EXPECT_TRUE(bye_received(trace)) << trace;
        EXPECT_EQ(pbx.stop(), 0);
    }
    EXPECT_EQ(star_keys_state(data_.root), "41||Call forward to 41|-") << read_file(data_.root + "/telmond.log");
    // The receiver waits 20 idle seconds: started just before the run
    // whose first call sets the wake-up time.
    peer::background receiver("exec python3 " PBX_SOURCE_DIR "/tests/apps/door_http_peer.py 200");
    const std::string first = receiver.line();
    ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
    const std::string wake_url =
        "{\"url\":\"http://127.0.0.1:" + first.substr(5) + "/wake?t={wakeuptime}&e={extension}\",\"method\":\"GET\"}";
    ASSERT_TRUE(exchange::change_data(data_.root, [&wake_url] {
        using pbx::shared_string;
        const int32_t domain = pbx::find_domain(shared_string("localhost"));
        pbx::tables::domains.set(domain, shared_string("acturl_wakeupcall"),
                                 shared_string(wake_url.data(), int(wake_url.size())), true, false);
        return 0;
    }));
    {
        exchange::running pbx(data_);
        ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
        const std::string wake = dial("wake", "*62", "730");
        EXPECT_TRUE(bye_received(wake)) << wake;
        dial("clear", "*71", "*");
        const std::string desk = dial("desk", "*70", "41000011112222");
        EXPECT_TRUE(bye_received(desk)) << desk;
        EXPECT_EQ(pbx.stop(), 0);
    }
    EXPECT_EQ(star_keys_state(data_.root), "|7:30|Clear call forward (*)|scheduled")
        << read_file(data_.root + "/telmond.log");
    const std::string request = receiver.line();
    EXPECT_EQ(request.rfind("GET|/wake?t=7", 0), 0u) << request;
    EXPECT_NE(request.find("30&e=40"), std::string::npos) << request;
    // The call ended after the third wrong PIN, with 41 left alone.
    EXPECT_EQ(read_file(data_.root + "/telmond.log").find("failed 3 times entering a PIN") == std::string::npos,
              false)
        << read_file(data_.root + "/telmond.log");
}

} // namespace star_keys_sipp_test_cpp
