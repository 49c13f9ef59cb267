/*
 * Checks which sound get_ringback_file picks for an account. A busy account tries its own busy
 * file, then the domain's, before the two ordinary ones; otherwise just the ordinary ones are
 * tried, the account's first. A candidate whose file does not exist is passed over, and
 * "$t/ringback.wav" remains when none is left.
 */
#include "call/ringback.h"

#include <gtest/gtest.h>

#include "call_rows.h"
#include "core/files.h"

namespace ringback_test_cpp {

using namespace pbx;
using namespace call_test;

namespace {

using ringback = call_rows;

} // namespace

// The candidates in their order, each naming an existing file or not.
TEST_F(ringback, the_first_existing_candidate_rings)
{
    // gone.wav is not written here, so it serves as the name of a file that does not exist.
    for (const char* name : {"user_rb.wav", "domain_rbb.wav", "user_rf.wav", "domain_rb.wav", "stored.wav"})
        ASSERT_TRUE(save_file("RIFF", shared_string(name)));
    // A candidate may also be the id of an audiofiles row, which yields that row's name. 999 has
    // no row, so the next candidate is used.
    const int32_t stored = row(tables::audiofiles, {{"name", "stored.wav"}});

    struct case_ {
        const char* what;
        bool busy;
        std::string user_rb;
        std::string domain_rbb;
        std::string user_rf;
        std::string domain_rb;
        std::string expected;
    } cases[] = {
        {"busy: the account's busy ringback", true, "user_rb.wav", "domain_rbb.wav", "user_rf.wav", "domain_rb.wav",
         "user_rb.wav"},
        {"busy, missing file: the domain's", true, "gone.wav", "domain_rbb.wav", "user_rf.wav", "", "domain_rbb.wav"},
        {"busy, then the account's ringback", true, "gone.wav", "", "user_rf.wav", "domain_rb.wav", "user_rf.wav"},
        {"busy, then the domain's ringback", true, "", "gone.wav", "gone.wav", "domain_rb.wav", "domain_rb.wav"},
        {"busy, nothing", true, "gone.wav", "gone.wav", "gone.wav", "gone.wav", "$t/ringback.wav"},
        {"not busy: never the busy ones", false, "user_rb.wav", "domain_rbb.wav", "", "domain_rb.wav",
         "domain_rb.wav"},
        {"not busy, nothing else", false, "user_rb.wav", "domain_rbb.wav", "", "", "$t/ringback.wav"},
        {"a stored audio file by its row", false, "", "", num(stored), "", "stored.wav"},
        {"a row that does not exist", false, "", "", "999", "domain_rb.wav", "domain_rb.wav"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        tables::legs.clear();
        const int32_t domain = row(tables::domains, {{"rbb", c.domain_rbb}, {"rb", c.domain_rb}});
        // The column rb means different things: on a user it is the busy file, with rf as the
        // ordinary one, while on a domain rb is the ordinary file and rbb the busy one.
        const int32_t account = row(tables::users, {{"domain", num(domain)}, {"rb", c.user_rb}, {"rf", c.user_rf}});
        // Busy: one of its legs talks; a ringing one does not count.
        row(tables::legs, {{"ext", num(account)}, {"state", "alerting"}});
        if (c.busy)
            row(tables::legs, {{"ext", num(account)}, {"state", "connected"}});
        EXPECT_EQ(str(get_ringback_file(account)), c.expected);
    }
}

} // namespace ringback_test_cpp
