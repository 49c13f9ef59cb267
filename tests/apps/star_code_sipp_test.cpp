// Feature codes in the running exchange: sipp as extension 40 dials the
// domain's DND-on code; the exchange answers, announces and ends the call,
// and 40's "dnd" is "true" with its audit row. The DND-off code sets it back.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "accounts/account_settings.h"
#include "apps_sipp.h"
#include "core/text_utils.h"
#include "db/indexed_table.h"
#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace star_code_sipp_test_cpp {

using exchange::read_file;

// The DND setting of 40 and its newest audit text, as "<dnd>|<text>" (read
// in the child that loads the data directory, handed back in a file).
std::string star_dnd_and_audit(const std::string& root)
{
    const std::string file = root + "/star_result.txt";
    exchange::change_data(root, [&file] {
        using pbx::shared_string;
        const int32_t forty = pbx::find_account(pbx::find_domain(shared_string("localhost")), shared_string("40"));
        std::string out = std::string(pbx::view_of(pbx::get_account_setting(forty, shared_string("dnd")))) + "|";
        pbx::indexed_table& log = pbx::tables::extlog;
        for (int32_t r = log.last(); r != 0; r = log.prev(r))
            if (log.get(r, shared_string("u")).equals(shared_string(forty))) {
                out += std::string(pbx::view_of(log.get(r, shared_string("m"))));
                break;
            }
        std::ofstream(file) << out;
        return 0;
    });
    return read_file(file);
}

class star_code_sipp : public apps_sipp::sipp_test {
protected:
    star_code_sipp() : sipp_test("star_code_sipp") {}

    // 40 dials the code; true when sipp's scenario ran through.
    bool dial(const std::string& code, std::string& trace)
    {
        trace = dir_ + "/call" + code.substr(1) + ".txt";
        peer::process call(sipp("-sf " + apps_sipp::apps_peers() + "star-code.xml -inf " + users("users.csv", "40") +
                                    " -s '" + code + "' -mp " + std::to_string(net_test::free_udp_range(4)),
                                net_test::free_port(SOCK_DGRAM), trace, "30s"));
        return call.wait(40000) && call.exited_cleanly();
    }
};

TEST_F(star_code_sipp, the_dnd_codes_answer_announce_and_switch_dnd)
{
    ASSERT_TRUE(exchange::change_data(data_.root, [] {
        using pbx::shared_string;
        // Each call meets a challenge first from the same address.
        pbx::ctrl_write_setting(pbx::ctrl_find_setting(shared_string("blacklist_attempts")), shared_string("100"));
        pbx::ctrl_save_settings();
        return 0;
    }));
    struct step {
        const char* code;
        const char* after;
    } steps[] = {{"*78", "true|DND on (*78)"}, {"*79", "false|DND off (*79)"}};
    for (const step& st : steps) {
        SCOPED_TRACE(st.code);
        exchange::running pbx(data_);
        ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
        std::string trace;
        ASSERT_TRUE(dial(st.code, trace)) << read_file(trace) << "\n---\n" << read_file(data_.root + "/telmond.log");
        // Answered with the announcement's media.
        const std::string messages = read_file(trace);
        EXPECT_NE(messages.find("SIP/2.0 200 "), std::string::npos) << messages;
        EXPECT_NE(messages.find("m=audio "), std::string::npos) << messages;
        EXPECT_EQ(pbx.stop(), 0);
        EXPECT_EQ(star_dnd_and_audit(data_.root), st.after) << read_file(data_.root + "/telmond.log");
    }
}

} // namespace star_code_sipp_test_cpp
