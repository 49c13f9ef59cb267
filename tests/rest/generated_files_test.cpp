// The provisioning files generated for a user: /rest/user/<u>/generated.
#include <gtest/gtest.h>

#include <string>

#include "domain_admin_fixture.h"
#include "prov/delivery/phone_records.h"

namespace generated_files_test_cpp {

using namespace pbx;
using namespace rest_test;

// Fills a user's provisioning history with four records and reads it back through the router, as
// the history JSON and as single files. SetUp empties the history before adding, so the count of 4
// is exact, and TearDown empties it again so that no record stays for a later case. The first test
// takes the ids out of the JSON, fetches each file by its id and then resets the history. The
// second checks who may ask and with which method.
class generated_files : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        pnp_history_clear();
        add("snom-0004F2000001.xml", "text", "<settings/>");
        // The hex escape ends at the j, which is no hex digit, so the content is six bytes: two
        // escaped ones and "jpeg".
        add("background.jpg", "image", "\xff\xd8jpeg");
        add("logo.bmp", "image", "BM");
        add("logo.webp", "image", "RIFF");
    }
    void TearDown() override
    {
        pnp_history_clear();
        domain_admin_fixture::TearDown();
    }
    void add(const char* filename, const char* encoding, const char* content)
    {
        pnp_history_record r;
        r.time = wall_now_ms;
        r.filename = filename;
        r.encoding = encoding;
        r.content = content;
        r.transport = "https";
        // The size is counted up to the first zero byte, so a content given here must not hold
        // one.
        r.size = int32_t(std::string(content).size());
        pnp_history_add(domain, alice, r);
    }
};

TEST_F(generated_files, history_files_by_id_and_reset)
{
    const answer history = call(domain_admin(), "GET", "/rest/user/40@pbx.test/generated");
    EXPECT_EQ(history.status, 200);
    EXPECT_EQ(history.header("Content-Type"), "application/json");
    EXPECT_EQ(history.body, str(get_provisioning_history_json(alice)));
    EXPECT_EQ(history.body.rfind("{\"count\":4,", 0), 0u) << history.body;

    // Each entry by its id, as the history numbers them.
    struct case_ {
        const char* filename;
        // For the jpg and the bmp the type follows the extension, while logo.webp is expected as
        // image/png.
        const char* type;
        const char* body;
    } const cases[] = {
        {"snom-0004F2000001.xml", "text/plain", "<settings/>"},
        {"background.jpg", "image/jpeg", "\xff\xd8jpeg"},
        {"logo.bmp", "image/bmp", "BM"},
        {"logo.webp", "image/png", "RIFF"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.filename);
        const std::string json = history.body;
        const size_t at = json.find(std::string("\"filename\":\"") + k.filename + "\"");
        ASSERT_NE(at, std::string::npos);
        // An entry opens with its id, so the last {"id": before the file name belongs to the same
        // entry. The 6 skips those six characters, and the id runs to the next comma.
        const size_t id_at = json.rfind("{\"id\":", at);
        const std::string id = json.substr(id_at + 6, json.find(',', id_at) - id_at - 6);
        const answer a = call(domain_admin(), "GET", "/rest/user/40@pbx.test/generated?id=" + id);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Type"), k.type);
        EXPECT_EQ(a.body, k.body);
    }
    // An id that names no record gives an empty text with status 200, not a 404.
    const answer unknown = call(domain_admin(), "GET", "/rest/user/40@pbx.test/generated?id=99999");
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(unknown.header("Content-Type"), "text/plain");
    EXPECT_EQ(unknown.body, "");

    // With both parameters present the reset wins: the answer is "true", not the content of a
    // file.
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/user/40@pbx.test/generated?reset=x&id=1").body, "true");
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/user/40@pbx.test/generated").body,
              str(get_provisioning_history_json(alice)));
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/user/40@pbx.test/generated").body.find("\"history\":[]") !=
                  std::string::npos,
              true);
}

TEST_F(generated_files, only_administrators_of_the_accounts_domain)
{
    EXPECT_EQ(call(other_admin(), "GET", "/rest/user/40@pbx.test/generated").status, 403);
    // Alice is refused although the files are her own.
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/user/40@pbx.test/generated").status, 403);
    EXPECT_EQ(call(system_admin(), "GET", "/rest/user/40@pbx.test/generated").status, 200);
    // The log is emptied so that only the POST can have written the line looked for below.
    env->log->clear();
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/user/40@pbx.test/generated").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain userlist")) << env->log->all();
}

} // namespace generated_files_test_cpp
