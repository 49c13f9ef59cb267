#include "crypto/tls/tls_session_cache.h"

#include "tls_test_support.h"

#include <gtest/gtest.h>

namespace tls_session_cache_test_cpp {

using namespace pbx;
using namespace tls_test;

namespace {

// Connections of one server with the session cache on, and the cache
// emptied of everything a test put in.
struct cache_fixture {
    ~cache_fixture()
    {
        for (const shared_string& id : ids_)
            tls_session_cache::erase(id);
    }

    shared_string id(int n)
    {
        shared_string s = ss("session-" + std::to_string(n) + std::string(24, '#'));
        ids_.push_back(s);
        return s;
    }

    // A server connection that finished a full handshake for id.
    void full_handshake(tls_connection& c, const shared_string& session, const char* domain = "example.com")
    {
        c.use_session_cache = 1;
        c.session_id = session;
        c.domain = domain;
        agree(c, tls_role_server, version_bytes(3, 3), tls_ecdhe_rsa_with_aes_128_cbc_sha);
        c.client_certificate_name = "alice";
        c.store_session();
    }

    // A new server connection receiving a Client Hello that offers id.
    static void hello(tls_connection& c, const shared_string& session, const char* domain = "example.com",
                      int minor = 3)
    {
        c.use_session_cache = 1;
        c.session_id = session;
        c.domain = domain;
        c.version = version_bytes(3, minor);
    }

    // Suites of a Client Hello.
    static shared_string offers(std::initializer_list<const shared_string*> suites)
    {
        std::string s;
        for (const shared_string* suite : suites)
            s += str(*suite);
        return ss(s);
    }

    std::vector<shared_string> ids_;
};

} // namespace

TEST(tls_session_cache, lifetime_shrinks_with_the_cache)
{
    struct case_ {
        size_t entries;
        int seconds;
    };
    const case_ cases[] = {{1, 1095}, {10, 605}, {100, 114}, {1000, 16}, {11989, 6}, {11990, 6}, {12000, 5}};
    for (const case_& c : cases)
        EXPECT_EQ(tls_session_cache::lifetime_seconds(c.entries), c.seconds) << c.entries;
}

TEST(tls_session_cache, stored_session_resumes_with_its_master_secret)
{
    cache_fixture f;
    tls_connection first;
    f.full_handshake(first, f.id(1));
    tls_session_entry* entry = tls_session_cache::find(f.id(1));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->master_secret, first.security.master_secret);
    EXPECT_NEAR(entry->expiry.remaining_seconds(), tls_session_cache::lifetime_seconds(tls_session_cache::size()), 1);

    tls_log log(7);
    tls_connection second;
    f.hello(second, f.id(1));
    EXPECT_TRUE(second.resume_session(f.offers({&tls_rsa_with_aes_128_cbc_sha, &tls_ecdhe_rsa_with_aes_128_cbc_sha})));
    EXPECT_EQ(second.security.master_secret, first.security.master_secret);
    EXPECT_EQ(second.cipher_suite, tls_ecdhe_rsa_with_aes_128_cbc_sha);
    EXPECT_EQ(str(second.client_certificate_name), "alice");
    EXPECT_TRUE(log.has("7 [73657373] Resuming session " + crypto_test::hex(f.id(1)))) << log.all();

    // Without the cache flag a connection stores nothing.
    tls_connection plain;
    agree(plain, tls_role_server, version_bytes(3, 3), tls_rsa_with_aes_128_cbc_sha);
    plain.session_id = f.id(2);
    plain.store_session();
    EXPECT_EQ(tls_session_cache::find(f.id(2)), nullptr);
}

// With 1000 sessions cached a new one lives 16 seconds; resuming it re-arms
// it with the delay for the size of the cache at that time.
TEST(tls_session_cache, resuming_rearms_with_the_delay_of_the_moment)
{
    cache_fixture f;
    for (int i = 0; i < 999; ++i) {
        shared_string other = f.id(1000 + i);
        tls_session_cache::arm(other, tls_session_cache::get(other));
    }
    tls_connection first;
    f.full_handshake(first, f.id(1));
    ASSERT_EQ(tls_session_cache::size(), 1000u);
    EXPECT_NEAR(tls_session_cache::find(f.id(1))->expiry.remaining_seconds(), 16, 1);

    for (int i = 0; i < 990; ++i)
        tls_session_cache::erase(f.id(1000 + i));
    tls_connection second;
    f.hello(second, f.id(1));
    ASSERT_TRUE(second.resume_session(f.offers({&tls_ecdhe_rsa_with_aes_128_cbc_sha})));
    EXPECT_NEAR(tls_session_cache::find(f.id(1))->expiry.remaining_seconds(), 605, 1);
}

TEST(tls_session_cache, expired_session_is_not_found)
{
    cache_fixture f;
    tls_connection first;
    f.full_handshake(first, f.id(1));
    tls_session_entry* entry = tls_session_cache::find(f.id(1));
    ASSERT_NE(entry, nullptr);
    // What the control timer thread does when the deadline has passed.
    callback_argument expiry = entry->expiry.argument;
    expiry.call();
    EXPECT_EQ(tls_session_cache::find(f.id(1)), nullptr);

    tls_log log(6);
    tls_connection second;
    f.hello(second, f.id(1));
    EXPECT_FALSE(second.resume_session(f.offers({&tls_ecdhe_rsa_with_aes_128_cbc_sha})));
    EXPECT_TRUE(second.session_id.empty()); // a new one is issued
    EXPECT_TRUE(second.security.master_secret.empty());
    EXPECT_TRUE(log.has("6 [73657373] Session " + crypto_test::hex(f.id(1)) + " not found")) << log.all();
}

// A session resumes only on a connection like the one it began on, and only
// when the client still offers its suite; otherwise a full handshake runs
// and the entry stays for its own connections.
TEST(tls_session_cache, resumption_is_bound_to_domain_version_and_offered_suite)
{
    cache_fixture f;
    struct case_ {
        const char* name;
        const char* domain;
        int minor;
        shared_string suites;
        bool resumes;
    };
    const case_ cases[] = {
        {"same", "example.com", 3, f.offers({&tls_ecdhe_rsa_with_aes_128_cbc_sha}), true},
        {"domain in other case", "EXAMPLE.com", 3, f.offers({&tls_ecdhe_rsa_with_aes_128_cbc_sha}), true},
        {"other domain", "other.org", 3, f.offers({&tls_ecdhe_rsa_with_aes_128_cbc_sha}), false},
        {"no domain", "", 3, f.offers({&tls_ecdhe_rsa_with_aes_128_cbc_sha}), false},
        {"other version", "example.com", 1, f.offers({&tls_ecdhe_rsa_with_aes_128_cbc_sha}), false},
        {"suite not offered", "example.com", 3,
         f.offers({&tls_rsa_with_aes_128_cbc_sha, &tls_ecdhe_rsa_with_aes_256_cbc_sha}), false},
        {"suite only across a pair boundary", "example.com", 3, ss(std::string("\x00\xc0\x13\x00", 4)), false},
        {"empty list", "example.com", 3, shared_string(), false},
    };
    tls_connection first;
    f.full_handshake(first, f.id(1));
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        tls_connection next;
        f.hello(next, f.id(1), c.domain, c.minor);
        EXPECT_EQ(next.resume_session(c.suites), c.resumes);
        EXPECT_EQ(next.security.master_secret.empty(), !c.resumes);
        EXPECT_NE(tls_session_cache::find(f.id(1)), nullptr);
    }
}

TEST(tls_session_cache, erase_and_get)
{
    cache_fixture f;
    EXPECT_EQ(tls_session_cache::erase(f.id(5)), 0);
    tls_session_entry& fresh = tls_session_cache::get(f.id(5));
    EXPECT_FALSE(fresh.expiry.armed());
    EXPECT_TRUE(fresh.master_secret.empty());
    tls_session_cache::arm(f.id(5), fresh);
    EXPECT_TRUE(fresh.expiry.armed());
    EXPECT_EQ(&tls_session_cache::get(f.id(5)), &fresh);
    EXPECT_EQ(tls_session_cache::erase(f.id(5)), 1);
    EXPECT_EQ(tls_session_cache::find(f.id(5)), nullptr);
}

} // namespace tls_session_cache_test_cpp
