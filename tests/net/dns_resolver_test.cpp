#include "net/dns_resolver.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace pbx;

namespace {

std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

// The global resolver with an empty cache and a hosts file of our own.
struct resolver_fixture : ::testing::Test {
    char dir[32] = "/tmp/pbx_hosts_XXXXXX";
    std::string hosts;
    shared_string saved_path;
    dns_resolver& r = the_dns_resolver;

    void SetUp() override
    {
        ASSERT_NE(mkdtemp(dir), nullptr);
        hosts = std::string(dir) + "/hosts";
        saved_path = dns_hosts_path;
        dns_hosts_path = shared_string(hosts.c_str());
        r.clear_cache();
    }
    void TearDown() override
    {
        r.clear_cache();
        dns_hosts_path = saved_path;
        unlink(hosts.c_str());
        rmdir(dir);
    }
    void write_hosts(const std::string& text) { std::ofstream(hosts, std::ios::binary) << text; }
    std::string lookup(const char* name, int type, bool expect_found = true)
    {
        shared_string answer;
        EXPECT_EQ(r.cache_lookup(name, type, answer), expect_found) << name;
        return str(answer);
    }
};

using dns_resolver_cache = resolver_fixture;

} // namespace

TEST_F(dns_resolver_cache, positive_negative_and_ttl_floor)
{
    r.add_cache("a.test", "192.0.2.1", 300, dns_type_a);
    r.add_cache("gone.test", "", 60, dns_type_a);
    r.add_cache("zero.test", "192.0.2.9", 0, dns_type_a);
    r.add_cache("neg.test", "192.0.2.8", -5, dns_type_aaaa);
    EXPECT_EQ(lookup("A.Test", dns_type_a), "192.0.2.1");
    EXPECT_EQ(lookup("gone.test", dns_type_a), "");  // known not to resolve
    lookup("a.test", dns_type_srv, false);
    lookup("unknown.test", dns_type_a, false);
    struct case_ {
        const char* key;
        int seconds;
    } cases[] = {{"A a.test", 300}, {"A gone.test", 60}, {"A zero.test", 1}, {"AAAA neg.test", 1}};
    for (const case_& c : cases) {
        auto it = r.dns_cache.find(c.key);
        ASSERT_NE(it, r.dns_cache.end()) << c.key;
        EXPECT_TRUE(it->second.expiry.armed());
        EXPECT_EQ(it->second.expiry.remaining_seconds(), c.seconds) << c.key;
    }
    // A refresh replaces the answer and re-arms; expiry removes the entry.
    r.add_cache("a.test", "192.0.2.2", 30, dns_type_a);
    EXPECT_EQ(lookup("a.test", dns_type_a), "192.0.2.2");
    EXPECT_EQ(r.dns_cache.find("A a.test")->second.expiry.remaining_seconds(), 30);
    r.dns_cache.find("A a.test")->second.expiry.clear();
    dns_resolver::unregister_entry("A a.test");
    lookup("a.test", dns_type_a, false);
}

TEST_F(dns_resolver_cache, cname_chains_and_cycles)
{
    r.add_cache("www.test", "cdn.test", 300, dns_type_cname);
    r.add_cache("cdn.test", "edge.test", 300, dns_type_cname);
    r.add_cache("edge.test", "192.0.2.44", 300, dns_type_a);
    EXPECT_EQ(lookup("www.test", dns_type_a), "192.0.2.44");
    EXPECT_EQ(str(r.follow_cname("www.test")), "edge.test");
    lookup("www.test", dns_type_aaaa, false);
    EXPECT_EQ(lookup("www.test", dns_type_cname), "cdn.test");

    // a -> b -> a and a name pointing at itself end.
    r.add_cache("a.loop", "b.loop", 300, dns_type_cname);
    r.add_cache("b.loop", "a.loop", 300, dns_type_cname);
    r.add_cache("self.loop", "self.loop", 300, dns_type_cname);
    lookup("a.loop", dns_type_a, false);
    shared_string end = r.follow_cname("a.loop");
    EXPECT_TRUE(end.equals("a.loop") || end.equals("b.loop"));
    EXPECT_EQ(str(r.follow_cname("self.loop")), "self.loop");
    lookup("self.loop", dns_type_srv, false);
}

TEST_F(dns_resolver_cache, hosts_file_answers_a_first)
{
    write_hosts("# comment\n"
                "0.0.0.0 blocked.test\n"
                "\t10.0.0.5 Alpha.lan beta.lan\r\n"
                "not-an-address gamma.lan\n"
                "::1 six.test\n"
                "10.0.0.6 later.test\n"
                "10.0.0.7 later.test\n");
    r.add_cache("alpha.lan", "192.0.2.1", 300, dns_type_a);
    EXPECT_EQ(lookup("alpha.lan", dns_type_a), "10.0.0.5");
    EXPECT_EQ(lookup("BETA.LAN", dns_type_a), "10.0.0.5");
    lookup("beta.lan", dns_type_aaaa, false);
    lookup("blocked.test", dns_type_a, false);
    lookup("gamma.lan", dns_type_a, false);
    EXPECT_EQ(lookup("six.test", dns_type_aaaa), "::1");
    lookup("six.test", dns_type_a, false);
    EXPECT_EQ(lookup("later.test", dns_type_a), "10.0.0.7");
    EXPECT_EQ(str(read_hosts_file("alpha.lan")), "10.0.0.5");
}

TEST_F(dns_resolver_cache, json_in_key_order)
{
    r.add_cache("b.test", "192.0.2.2", 100, dns_type_a);
    r.add_cache("_sip._udp.b.test", "10 60 pbx.b.test 5060\r\n", 50, dns_type_srv);
    r.add_cache("a.test", "", 10, dns_type_a);
    EXPECT_EQ(str(r.json_stringify()),
              "[{\"type\":\"A\",\"name\":\"a.test\",\"value\":\"\",\"duration\":10},"
              "{\"type\":\"A\",\"name\":\"b.test\",\"value\":\"192.0.2.2\",\"duration\":100},"
              "{\"type\":\"SRV\",\"name\":\"_sip._udp.b.test\",\"value\":\"10 60 pbx.b.test 5060\\r\\n\","
              "\"duration\":50}]");
    r.clear_cache();
    EXPECT_EQ(str(r.json_stringify()), "[]");
}
