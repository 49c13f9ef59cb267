// The system's list of tenant domains: the list as main and other system
// administrators see it, the backup archive of one domain read by python3's
// tarfile, a restore from a python-made archive with hostile member names,
// creation and deletion by name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "rest/wire.h"
#include "support/run_peer.h"

namespace domain_list_resource_test_cpp {

using namespace pbx;
using namespace rest_test;

class domain_list_resource : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        wire_rest();
        tables::domains.set(domain, "country_code", "1", false, false);
        tables::domains.set(domain, "area_code", "978", true, false);
    }
    http_request& main_admin() { return session_of_type(session_builtin_admin); }
    static int32_t domain_named(const char* name)
    {
        const int32_t alias = tables::domain_alias.find("name", name);
        return alias > 0 ? tables::domain_alias.get(alias, "domain").to_int() : 0;
    }
    std::string entry_of(int32_t d, const std::string& json) const
    {
        return "\"" + std::to_string(d) + "\":" + json;
    }
    std::string pbx_entry() const
    {
        return entry_of(domain, R"({"name":"pbx.test","alias":["pbx.test","pbx.example"],"country":"1","area":"978"})");
    }
    std::string other_entry() const
    {
        return entry_of(other_domain, R"({"name":"other.test","alias":["other.test","other.example"],"country":"","area":""})");
    }
};

TEST_F(domain_list_resource, the_list_leaves_hidden_domains_to_the_main_administrator)
{
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/domains").body, "{" + pbx_entry() + "," + other_entry() + "}");
    tables::domains.set(other_domain, "visible", "false", true, false);
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/domains").body, "{" + pbx_entry() + "}");
    EXPECT_EQ(call(basic("sysadm:sys-pw"), "GET", "/rest/system/domains").body, "{" + pbx_entry() + "}");
    tables::domains.set(domain, "visible", "false", true, false);
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/domains").body, "{}");
    const answer main = call(main_admin(), "GET", "/rest/system/domains");
    EXPECT_EQ(main.status, 200);
    EXPECT_EQ(main.header("Content-Type"), "application/json");
    EXPECT_EQ(main.body, "{" + pbx_entry() + "," + other_entry() + "}");
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/system/domains").status, 403);
}

TEST_F(domain_list_resource, an_archive_goes_out_under_the_path_name_and_comes_back)
{
    // Without an alias "localhost" an unknown name is no domain.
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/domains/nosuchname").status, 404);
    add_domain_alias(domain, "localhost");
    const answer a = call(system_admin(), "GET", "/rest/system/domains/nosuchname");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), "application/x-tar");
    EXPECT_EQ(a.header("Content-Disposition"), "attachment; filename=\"nosuchname.tar\"");
    const peer::result listed =
        peer::run("python3 -c 'import tarfile,sys,io,xml.etree.ElementTree as E\n"
                  "t=tarfile.open(fileobj=io.BytesIO(sys.stdin.buffer.read()))\n"
                  "print(\" \".join(t.getnames()))\n"
                  "print(E.fromstring(t.extractfile(\"domain.xml\").read()).tag)'",
                  a.body);
    ASSERT_TRUE(listed.ok) << listed.out;
    EXPECT_NE(listed.out.find("domain.xml"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\ndomain\n"), std::string::npos) << listed.out;

    // A python-made archive: the exported document plus members whose
    // names point outside the data folders.
    const std::filesystem::path cwd = std::filesystem::current_path();
    const peer::result made =
        peer::run("python3 -c 'import tarfile,sys,io\n"
                  "src=tarfile.open(fileobj=io.BytesIO(sys.stdin.buffer.read()))\n"
                  "out=io.BytesIO(); t=tarfile.open(fileobj=out,mode=\"w\",format=tarfile.USTAR_FORMAT)\n"
                  "for m in src.getmembers(): t.addfile(m, src.extractfile(m))\n"
                  "for n in (\"../evil\", \"../../evil\", \"/tmp/u11-evil\"):\n"
                  " i=tarfile.TarInfo(n); d=b\"owned\"; i.size=len(d); t.addfile(i, io.BytesIO(d))\n"
                  "t.close(); sys.stdout.buffer.write(out.getvalue())'",
                  a.body);
    ASSERT_TRUE(made.ok);
    const answer restored = call(system_admin(), "PUT", "/rest/system/domains/other.test", made.out);
    EXPECT_EQ(restored.status, 200);
    EXPECT_EQ(restored.body, "true");
    EXPECT_FALSE(std::filesystem::exists(cwd.parent_path() / "evil"));
    EXPECT_FALSE(std::filesystem::exists(cwd.parent_path().parent_path() / "evil"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/u11-evil"));
    // The restore wrote into the domain that was named; its name stays.
    EXPECT_EQ(str(tables::domains.get(other_domain, "name")), "other.test");
    EXPECT_EQ(str(tables::domains.get(other_domain, "area_code")), "978");

    // A hidden domain is neither exported nor restored for other than the
    // main administrator.
    tables::domains.set(other_domain, "visible", "false", true, false);
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/domains/other.test").status, 404);
    EXPECT_EQ(call(system_admin(), "PUT", "/rest/system/domains/other.test", made.out).status, 404);
    EXPECT_EQ(call(main_admin(), "GET", "/rest/system/domains/other.test").status, 200);
}

TEST_F(domain_list_resource, post_creates_a_domain_and_answers_the_result_word)
{
    struct case_ {
        const char* body;
        int status;
        const char* answer;
    } cases[] = {
        {R"(["Sales"])", 200, R"("ok")"},
        {R"([])", 200, R"("empty")"},
        {R"([1, true, null])", 200, R"("empty")"},
        {R"(["-x"])", 200, R"("name")"},
        {R"(["a..b"])", 200, R"("name")"},
        {"[\"\xc3\xa9t\xc3\xa9.test\"]", 200, R"("name")"},
        {R"(["new.test","PBX.example"])", 200, R"("exists")"},
        // A body that is no list of names says so.
        {R"({"name":"x.test"})", 400, "not_a_list"},
        {"not json", 400, "malformed_json"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.body);
        const answer a = call(system_admin(), "POST", "/rest/system/domains", k.body);
        EXPECT_EQ(a.status, k.status);
        EXPECT_EQ(k.status == 200 ? a.body : refusal(a), k.answer);
    }
    const int32_t sales = domain_named("sales");
    ASSERT_GT(sales, 0);
    EXPECT_EQ(str(tables::domains.get(sales, "name")), "sales");
    EXPECT_EQ(domain_named("new.test"), 0);
    EXPECT_EQ(tables::domains.size(), 3);
}

TEST_F(domain_list_resource, delete_takes_a_list_of_names_and_passes_over_the_rest)
{
    call(system_admin(), "POST", "/rest/system/domains", R"(["alpha"])");
    call(system_admin(), "POST", "/rest/system/domains", R"(["beta"])");
    call(system_admin(), "POST", "/rest/system/domains", R"(["gamma"])");
    tables::domains.set(domain_named("gamma"), "visible", "false", true, false);
    add_domain_alias(domain, "localhost");
    ASSERT_EQ(tables::domains.size(), 5);

    // No "localhost" fallback, hidden domains spared.
    const answer a = call(system_admin(), "DELETE", "/rest/system/domains/ALPHA,,nosuch,beta,gamma");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "true");
    EXPECT_EQ(domain_named("alpha"), 0);
    EXPECT_EQ(domain_named("beta"), 0);
    EXPECT_GT(domain_named("gamma"), 0);
    EXPECT_EQ(tables::domains.size(), 3);
    EXPECT_EQ(call(main_admin(), "DELETE", "/rest/system/domains/gamma").body, "true");
    EXPECT_EQ(tables::domains.size(), 2);

    env->log->clear();
    EXPECT_EQ(call(system_admin(), "DELETE", "/rest/system/domains").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain admins")) << env->log->all();
    EXPECT_EQ(call(system_admin(), "PATCH", "/rest/system/domains/pbx.test").status, 404);
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/system/domains/pbx.test").status, 403);
    EXPECT_EQ(tables::domains.size(), 2);
}

} // namespace domain_list_resource_test_cpp
