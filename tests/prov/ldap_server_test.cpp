// The directory server on a connection of the web server: BER, framing,
// StartTLS, bind, search and filters, driven through a socket pair with
// requests built as a client builds them.
#include "prov/ldap/ldap_server.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "accounts/account_fixture.h"
#include "core/clock_source.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "net/access_list.h"
#include "prov/ldap/ldap_ber.h"
#include "prov/ldap/ldap_directory.h"
#include "prov/ldap/ldap_search.h"
#include "support/log_capture.h"
#include "web/connection_table.h"
#include "web/web_logins.h"
#include "web/http_request.h"
#include "web/web_test_support.h"
#include "ldap_test_support.h"

namespace ldap_server_test_cpp {

using namespace pbx;
using namespace ldap_test;
using accounts_test::ss;
using accounts_test::str;

namespace {

std::string hex(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Domain "office" with extension 42 (SIP, directory and web password) and
// 43, a connection of the LDAP kind on a socket pair.
class ldap_server : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        access_list_clear();
        failure_records_clear();
        domain_ = add_domain("office");
        ext42_ = add_account(domain_, "extensions", "42",
                             {{"password", "sip-pw"}, {"ldap_pass", "dir-pw"}, {"web_pass", "web-pw"},
                              {"first_name", "Ann"}, {"display_name", "Lee"}});
        ext43_ = add_account(domain_, "extensions", "43",
                             {{"password", "pw43"}, {"first_name", "Bob"}, {"display_name", "Stone"}});
        connect();
    }
    void TearDown() override
    {
        while (!connection_table.empty())
            delete_connection(connection_table.begin()->first);
        access_list_clear();
        failure_records_clear();
        account_fixture::TearDown();
    }
    void connect()
    {
        http_request& c = create_connection();
        id_ = c.id;
        peer_.attach(c);
        c.kind = connection_ldap;
    }
    http_request& c() { return *find_connection(id_); }
    // Hands bytes to the server as a read would, and returns what came back.
    std::vector<answer> feed(const std::string& bytes)
    {
        c().input.append(ss(bytes));
        ldap_process_request(c());
        // What the socket pair could not take at once follows as the peer
        // reads.
        std::string got = peer_.read();
        while (http_request* left = find_connection(id_)) {
            if (!left->socket.wants_write())
                break;
            left->socket.send(shared_string());
            got += peer_.read();
        }
        return answers(got);
    }
    // The hold of a failed bind ends, as its timer would end it: the
    // messages that waited are handled.
    std::vector<answer> release_hold()
    {
        if (!c().requests_held)
            return {};
        callback_argument release = c().slowdown_timer.argument;
        c().slowdown_timer.clear();
        release.call();
        return feed("");
    }
    std::vector<answer> bound_search(const std::string& request)
    {
        feed(bind(1, "cn=42,dc=office", "sip-pw"));
        return feed(request);
    }

    int32_t domain_ = 0, ext42_ = 0, ext43_ = 0, id_ = 0;
    web_test::peer_end peer_;
};

// ---- BER ----

TEST(ldap_ber, lengths_read_and_written_in_the_shortest_form)
{
    struct read_case {
        std::string bytes;
        bool complete;
        int length;
    };
    const read_case reads[] = {
        {std::string("\x04\x05", 2) + "abcde", true, 5},
        {std::string("\x04\x81\x05", 3) + "abcde", true, 5},
        {std::string("\x04\x82\x01\x00", 4) + std::string(256, 'x'), true, 256},
        {std::string("\x04\x80", 2), true, 0},
        {std::string("\x04\x82\x01\x00", 4) + std::string(255, 'x'), false, 0},
        {std::string("\x04\x82\x01", 3), false, 0},
        {std::string("\x04", 1), false, 0},
        // Lengths near 2^32 and 2^56 are never complete, and nothing wraps.
        {std::string("\x04\x84\xff\xff\xff\xff", 6) + "abc", false, 0},
        {std::string("\x04\x84\xff\xff\xff\xfa", 6) + "abcdef", false, 0},
        {std::string("\x04\x87\xff\xff\xff\xff\xff\xff\xff", 9) + "abc", false, 0},
        {std::string("\x04\x87\x00\x00\x00\x00\x00\x00\x01", 9) + "a", true, 1},
    };
    for (const read_case& k : reads) {
        SCOPED_TRACE(hex(k.bytes));
        // What follows a complete element stays in the buffer.
        shared_string buffer = ss(k.complete ? k.bytes + "rest" : k.bytes);
        int tag = 0;
        shared_string value;
        EXPECT_EQ(ber_read_tlv(buffer, tag, value), k.complete);
        if (k.complete) {
            EXPECT_EQ(tag, 4);
            EXPECT_EQ(value.length(), k.length);
            EXPECT_EQ(str(buffer), "rest");
        } else {
            EXPECT_EQ(str(buffer), k.bytes);
        }
    }

    struct write_case {
        int length;
        std::string header;
    };
    const write_case writes[] = {
        {5, std::string("\x04\x05", 2)},
        {127, std::string("\x04\x7f", 2)},
        {200, std::string("\x04\x81\xc8", 3)},
        {300, std::string("\x04\x82\x01\x2c", 4)},
        {70000, std::string("\x04\x84\x00\x01\x11\x70", 6)},
    };
    for (const write_case& k : writes) {
        const std::string out = str(ber_write_tlv(4, shared_string('v', k.length)));
        EXPECT_EQ(hex(out.substr(0, k.header.size())), hex(k.header)) << k.length;
        EXPECT_EQ(out.size(), k.header.size() + size_t(k.length));
    }
}

TEST(ldap_ber, dn_values_escape_and_unescape)
{
    const std::pair<std::string, std::string> escapes[] = {
        {"Lee, Ann", "Lee\\, Ann"},
        {" Ann", "\\ Ann"},
        {"Ann ", "Ann\\ "},
        {"#1", "\\#1"},
        {"a#b", "a#b"},
        {"a=b", "a=b"},
        {"a=b,c", "a\\=b\\,c"},
        {"x+y;z<>\"\\", "x\\+y\\;z\\<\\>\\\"\\\\"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"", ""},
    };
    for (const auto& [in, out] : escapes)
        EXPECT_EQ(str(ldap_dn_escape(ss(in))), out) << in;
    const std::pair<std::string, std::string> unescapes[] = {
        {"Lee\\, Ann", "Lee, Ann"}, {"a\\\\b", "a\\b"}, {"\\2C", "2C"}, {"end\\", "end\\"}, {"plain", "plain"},
    };
    for (const auto& [in, out] : unescapes)
        EXPECT_EQ(str(ldap_dn_unescape(ss(in))), out) << in;
}

TEST(ldap_directory, filters_written_as_text)
{
    const std::pair<std::string, std::string> cases[] = {
        {eq("cn", "ann"), "cn=ann"},
        {all_of({sub("cn", 0, "a"), sub("sn", 0, "b")}), "(&(cn=a*)(sn=b*))"},
        {any_of({sub("cn", 1, "nn"), negate(sub("cn", 2, "lee"))}), "(|(cn=*nn*)((!(cn=*lee))))"},
        {present("objectClass"), "objectClass=*"},
        {ge("cn", "m"), "cn>=m"},
        {le("cn", "m"), "cn<=m"},
        {sub("cn", 0, ""), "cn=???"},
        {tlv(0xA8, os("cn") + os("x")), "???"},
        {all_of({}), "(&)"},
    };
    for (const auto& [filter, text] : cases) {
        shared_string buffer = ss(filter);
        int tag = 0;
        shared_string content;
        ASSERT_TRUE(ber_read_tlv(buffer, tag, content));
        EXPECT_EQ(str(ldap_filter_text(tag, content)), text);
    }
}

// "not" nested levels deep around (objectClass=*), built from the inside
// out.
std::string nested_nots(int levels)
{
    std::string core = present("objectClass");
    std::vector<std::string> headers;
    size_t length = core.size();
    for (int i = 0; i < levels; ++i) {
        std::string h(1, '\xA2');
        if (length < 128) {
            h += char(length);
        } else {
            int n = 0;
            for (size_t v = length; v; v >>= 8)
                ++n;
            h += char(0x80 | n);
            for (int b = n - 1; b >= 0; --b)
                h += char(length >> (8 * b));
        }
        length += h.size();
        headers.push_back(h);
    }
    std::string out;
    out.reserve(length);
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        out += *it;
    return out + core;
}

TEST(ldap_directory, deep_filters_evaluate_without_exhausting_the_stack)
{
    const ldap_view view;
    const ldap_search_candidate row{ldap_kind_adrbook, 0};
    struct case_ {
        int levels;
        int match; // -1: either, as long as it returns
    };
    // 510 levels fit a search's 1023 bytes and evaluate as written; a
    // quarter of a million (a megabyte of input) are cut, not recursed.
    const case_ cases[] = {{0, 1}, {1, 0}, {510, 1}, {511, 0}, {250000, -1}};
    for (const case_& k : cases) {
        shared_string buffer = ss(nested_nots(k.levels));
        int tag = 0;
        shared_string content;
        ASSERT_TRUE(ber_read_tlv(buffer, tag, content));
        const bool match = ldap_match_filter(view, tag, content, row);
        if (k.match >= 0) {
            EXPECT_EQ(match, k.match == 1) << k.levels;
        }
        const std::string text = str(ldap_filter_text(tag, content));
        EXPECT_EQ(text.find("???") != std::string::npos, k.levels > 512) << k.levels;
    }
}

TEST(ldap_directory, values_compare_by_operator)
{
    struct case_ {
        int op;
        const char* field;
        const char* assertion;
        bool result;
    };
    const case_ cases[] = {
        {ldap_op_initial, "ann lee", "ann", true},   {ldap_op_initial, "an", "ann", false},
        {ldap_op_any, "ann lee", "nn l", true},      {ldap_op_final, "ann lee", "lee", true},
        {ldap_op_final, "ee", "lee", false},         {ldap_op_equal, "ann", "ann", true},
        {ldap_op_greater_or_equal, "10", "9", false}, {ldap_op_greater_or_equal, "ann", "an", true},
        {ldap_op_less_or_equal, "an", "ann", true},  {ldap_op_less_or_equal, "b", "a", false},
        {ldap_op_present, "", "", false},            {ldap_op_present, "x", "", true},
    };
    for (const case_& k : cases)
        EXPECT_EQ(ldap_compare_value(k.op, shared_string(k.field), shared_string(k.assertion)), k.result)
            << k.op << " " << k.field << " " << k.assertion;
}

// ---- framing ----

TEST_F(ldap_server, messages_are_framed_pipelined_and_split)
{
    // Two in one read: both answered, in order.
    std::vector<answer> got = feed(extended(7, "x") + extended(8, "y"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(hex(got[0].id), "07");
    EXPECT_EQ(hex(got[1].id), "08");

    // One message over three reads: answered once, after the last.
    const std::string m = extended(9, "z");
    EXPECT_TRUE(feed(m.substr(0, 2)).empty());
    EXPECT_TRUE(feed(m.substr(2, 5)).empty());
    got = feed(m.substr(7));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hex(got[0].id), "09");
    EXPECT_TRUE(c().input.empty());

    // A long-form messageID comes back byte for byte.
    got = feed(tlv(0x30, tlv(0x02, std::string("\x00\x05", 2)) + tlv(0x77, tlv(0x80, "x"))));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hex(got[0].id), "0005");
}

TEST_F(ldap_server, elements_that_are_no_message_are_skipped)
{
    test_support::log_capture log(log_category_ldap, 9);
    // A top-level OCTET STRING, then a valid message.
    std::vector<answer> got = feed(os("hi") + extended(2, "x"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hex(got[0].id), "02");
    EXPECT_TRUE(log.has("6 Could not process LDAP request type 4")) << log.all();
    // The element's value as lower-case hex beside the line.
    bool extra = false;
    for (const log_message& m : global_log.messages)
        extra = extra || (str(m.text) == "Could not process LDAP request type 4" && str(m.extra) == "6869");
    EXPECT_TRUE(extra);

    // Modify, Add, Delete and Abandon get no answer; the message after
    // them does.
    got = feed(message(3, tlv(0x66, os("cn=x") + tlv(0x30, ""))) + message(4, tlv(0x68, os("cn=x"))) +
               message(5, tlv(0x50, std::string(1, '\x01'))) + extended(6, "x"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hex(got[0].id), "06");

    // A message whose messageID claims more than the message holds is
    // dropped whole, and reading goes on behind it.
    got = feed(tlv(0x30, std::string("\x02\x7f\x01", 3)) + extended(10, "x"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hex(got[0].id), "0a");
}

TEST_F(ldap_server, unbind_drops_what_follows_and_closes)
{
    test_support::log_capture log(log_category_ldap, 9);
    feed(bind(1, "cn=42,dc=office", "sip-pw"));
    const std::vector<answer> got = feed(unbind(2) + search(3, present("objectClass")));
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(c().close_after_answer);
    EXPECT_TRUE(c().input.empty());
    EXPECT_TRUE(log.has("8 Unbind request"));
}

// ---- StartTLS ----

TEST_F(ldap_server, starttls_answers_in_clear_then_switches)
{
    test_support::log_capture log(log_category_ldap, 9);
    feed(bind(1, "cn=42,dc=office", "sip-pw"));
    // Plaintext behind the request must not reach the TLS session.
    std::vector<answer> got = feed(extended(2, starttls_name) + extended(3, "behind"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].op, 0x78);
    EXPECT_EQ(got[0].result, 0);
    EXPECT_EQ(got[0].diagnostic, "Ok");
    EXPECT_TRUE(c().tls);
    EXPECT_TRUE(c().input.empty());
    EXPECT_EQ(c().tls_engine.use_session_cache, 1);
    EXPECT_EQ(c().tls_engine.domain_id, domain_);
    EXPECT_EQ(str(c().tls_engine.log_prefix), "LDAP: ");
    EXPECT_TRUE(log.has("7 Switch to TLS"));
}

TEST_F(ldap_server, other_extended_requests_are_not_supported)
{
    test_support::log_capture log(log_category_ldap, 9);
    std::vector<answer> got = feed(extended(2, "1.2.3"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, 1);
    EXPECT_EQ(got[0].diagnostic, "Not Supported");
    EXPECT_FALSE(c().tls);
    EXPECT_TRUE(log.has("5 Received unknown ExtendedRequest 1.2.3"));

    // A second StartTLS on an encrypted connection leaves the engine alone.
    c().tls = true;
    c().tls_engine.log_prefix = "kept";
    const uint64_t sent = c().send_count;
    c().input.append(ss(extended(3, starttls_name)));
    ldap_process_request(c());
    EXPECT_EQ(str(c().tls_engine.log_prefix), "kept");
    EXPECT_EQ(c().tls_engine.use_session_cache, 0);
    EXPECT_EQ(c().send_count, sent + 1);
}

// ---- bind ----

TEST_F(ldap_server, bind_names_and_passwords)
{
    const int32_t resident = add_account(domain_, "extensions", "44", {{"password", "pw44"}, {"euse", "resident"}});
    add_account(domain_, "hunts", "45");
    add_account(domain_, "extensions", "46", {{"password", "pw46"}, {"ldap_pass", ""}});
    (void)resident;
    struct case_ {
        const char* name;
        const char* password;
        int result;
    };
    const case_ cases[] = {
        {"cn=42,dc=office", "sip-pw", 0},
        {"cn=42,dc=office", "dir-pw", 0},
        {"cn=42,dc=office", "web-pw", 0},
        {"CN = 42 , DC = office", "sip-pw", 0},
        {"office\\42", "dir-pw", 0},
        {"cn=42,dc=office", "wrong", 1},
        {"uid=42,dc=office", "sip-pw", 1},
        {"", "", 1},
        {"cn=46,dc=office", "", 1},
        {"cn=44,dc=office", "pw44", 1},
        {"cn=45,dc=office", "", 1},
        {"cn=42,dc=office", "", 1},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " / " + k.password);
        connect();
        const std::vector<answer> got = feed(bind(5, k.name, k.password));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].op, 0x61);
        EXPECT_EQ(got[0].result, k.result);
        EXPECT_EQ(got[0].diagnostic, "");
        EXPECT_EQ(c().account, k.result == 0 ? ext42_ : 0);
        EXPECT_EQ(c().domain, k.result == 0 ? domain_ : 0);
    }
}

// The DECT form names the account id: it binds where that id is also an
// alias name of the extension.
TEST_F(ldap_server, dect_names_bind_by_account_id)
{
    const std::string id = std::to_string(ext42_);
    std::vector<answer> got = feed(bind(1, "uid=dect_" + id, "sip-pw"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, 1);
    const int32_t alias = tables::user_alias.create(false);
    tables::user_alias.set(alias, "user", shared_string(ext42_), false, false);
    tables::user_alias.set(alias, "domain", shared_string(domain_), false, false);
    tables::user_alias.set(alias, "name", ss(id), true, false);
    for (const auto& [name, password, result] : {std::tuple<std::string, std::string, int>{"uid=dect_" + id, "sip-pw", 0},
                                                 {"uid=dect_" + id, "wrong", 1},
                                                 {"uid=dect_42", "sip-pw", 1}}) {
        connect();
        got = feed(bind(2, name, password));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].result, result) << name << " " << password;
    }
}

TEST_F(ldap_server, a_failed_bind_keeps_the_account_and_is_logged)
{
    test_support::log_capture log(log_category_ldap, 9);
    feed(bind(1, "cn=42,dc=office", "sip-pw"));
    EXPECT_TRUE(log.has("9 Try to bind to 42@office")) << log.all();
    EXPECT_TRUE(log.has("6 Successfully bind to user cn=42,dc=office"));
    const std::vector<answer> got = feed(bind(2, "cn=43,dc=office", "nope"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, 1);
    EXPECT_TRUE(log.has("4 Failed to bind to user cn=43,dc=office"));
    EXPECT_EQ(c().account, ext42_);
    EXPECT_EQ(answers(str(ss(""))).size(), 0u);
    // The search behind the failed bind waits for the end of its hold, and
    // then still runs for the first account.
    EXPECT_TRUE(feed(search(3, present("objectClass"))).empty());
    const std::vector<answer> found = release_hold();
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back().op, 0x65);
}

TEST_F(ldap_server, failed_binds_lead_to_the_blacklist)
{
    ctrl_write_setting(setting_blacklist_attempts, ss("3"));
    const address_port source = c().socket.remote_address();
    // The third failure blocks the source, in the list that admits its
    // connections; each answer is held, and the binds behind it wait. An
    // anonymous bind (no password) guesses nothing and counts nothing.
    feed(bind(1, "", ""));
    EXPECT_EQ(failure_weight(source, access_http), 0);
    for (int i = 0; i < 2; ++i) {
        feed(bind(i + 2, "cn=42,dc=office", "guess" + std::to_string(i)));
        EXPECT_TRUE(c().requests_held) << i;
        EXPECT_EQ(c().slowdown_timer.remaining_seconds(), login_failure_hold) << i;
        EXPECT_GE(access_list_check(source, access_http), 0) << i;
        release_hold();
    }
    feed(bind(4, "cn=42,dc=office", "guess3"));
    EXPECT_LT(access_list_check(source, access_http), 0);
}

// ---- search ----

TEST_F(ldap_server, searches_need_a_bound_extension)
{
    test_support::log_capture log(log_category_ldap, 9);
    EXPECT_TRUE(feed(search(1, present("objectClass"))).empty());
    EXPECT_TRUE(log.has("2 LDAP request coming from a non-extension user id 0")) << log.all();
    const int32_t hunt = add_account(domain_, "hunts", "45");
    c().account = hunt;
    EXPECT_TRUE(feed(search(2, present("objectClass"))).empty());
}

// Address-book rows of the domain, named "N<k> Person".
class ldap_search_rows : public ldap_server {
protected:
    int32_t add_row(const std::map<std::string, std::string>& values, table& rows = tables::adrbook)
    {
        const int32_t row = rows.create(false);
        for (const auto& [column, value] : values)
            rows.set(row, ss(column), ss(value), false, false);
        return row;
    }
    void add_domain_rows(int n)
    {
        for (int k = 0; k < n; ++k)
            add_row({{"domain", std::to_string(domain_)}, {"first", "N" + std::to_string(1000 + k)},
                     {"name", "Person"}, {"number", std::to_string(5000 + k)}});
    }
    static int entries(const std::vector<answer>& got)
    {
        int n = 0;
        for (const answer& a : got)
            n += a.op == 0x64;
        return n;
    }
    static std::vector<std::string> names(const std::vector<answer>& got)
    {
        std::vector<std::string> out;
        for (const answer& a : got)
            if (a.op == 0x64)
                out.push_back(a.dn);
        return out;
    }
};

TEST_F(ldap_search_rows, size_limits_and_long_filters)
{
    // A clock that stands still: the time budget plays no part here.
    const tick_counter_source saved = tick_counter;
    tick_counter = [] { return int64_t(1) << 40; };
    add_domain_rows(1100);
    struct case_ {
        int client;
        const char* setting;
        int entries;
    };
    const case_ cases[] = {{0, "1000", 1000}, {5, "1000", 5}, {5000, "1000", 1000}, {0, "0", 0}, {3, "2", 2}};
    for (const case_& k : cases) {
        SCOPED_TRACE(std::to_string(k.client) + " " + k.setting);
        ctrl_write_setting(313, shared_string(k.setting));
        const std::vector<answer> got = bound_search(search(2, present("objectClass"), {"cn"}, k.client));
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(entries(got), k.entries);
        EXPECT_EQ(got.back().op, 0x65);
        EXPECT_EQ(got.back().result, 0);
    }
    ctrl_write_setting(313, shared_string("1000"));

    test_support::log_capture log(log_category_ldap, 9);
    // An or of equality items padded to the length wanted.
    auto filter_of = [](size_t length) {
        std::string items;
        const std::string item = eq("cn", "N1000 Person");
        while (items.size() + item.size() + 200 < length)
            items += item;
        for (size_t pad = 0; pad < 300; ++pad) {
            const std::string content = items + eq("x", std::string(pad, 'y'));
            if (content.size() == length)
                return tlv(0xA1, content);
        }
        return std::string();
    };
    for (size_t length : {size_t(1023), size_t(1024)}) {
        const std::string f = filter_of(length);
        shared_string b = ss(f);
        int tag = 0;
        shared_string content;
        ASSERT_TRUE(ber_read_tlv(b, tag, content));
        ASSERT_EQ(size_t(content.length()), length);
        const std::vector<answer> got = bound_search(search(3, f, {"cn"}));
        EXPECT_EQ(entries(got), length == 1023 ? 1 : 0) << length;
        EXPECT_EQ(got.back().result, 0);
    }
    tick_counter = saved;
    EXPECT_TRUE(log.has("2 Ignoring search request with filter length 1024")) << log.all();
    EXPECT_FALSE(log.has("2 Ignoring search request with filter length 1023"));
}

TEST_F(ldap_search_rows, the_time_budget_stops_at_a_hundred_visits)
{
    static int64_t now = 0;
    now = 0;
    const tick_counter_source saved = tick_counter;
    // Each reading of the clock is a second later.
    tick_counter = [] { return now += counter_frequency; };
    int visits = 0;
    const int64_t start = ticks_now();
    for (int i = 1; i < 100; ++i)
        EXPECT_TRUE(search_time_ok(visits, start));
    const int64_t before = now;
    EXPECT_FALSE(search_time_ok(visits, start));
    EXPECT_EQ(now, before + counter_frequency);

    tables::extensions.set(tables::users.get(ext42_, "id").to_int(), "include_local", "false", false, false);
    add_domain_rows(250);
    const std::vector<answer> got = bound_search(search(2, present("objectClass"), {"cn"}));
    tick_counter = saved;
    EXPECT_EQ(entries(got), 99);
    EXPECT_EQ(got.back().result, 0);
}

TEST_F(ldap_search_rows, sources_follow_visibility_and_preferences)
{
    const int32_t hidden = add_account(domain_, "extensions", "47", {{"first_name", "Hid"}, {"display_name", "Den"}});
    tables::users.set(hidden, "visible", "false", false, false);
    const int32_t off = add_account(domain_, "extensions", "48", {{"first_name", "Dis"}, {"display_name", "Abled"}});
    tables::users.set(off, "disabled", "true", false, false);
    add_row({{"domain", std::to_string(domain_)}, {"first", "Dom"}, {"name", "Book"}});
    add_row({{"domain", std::to_string(domain_)}, {"user", std::to_string(ext42_)}, {"first", "My"}, {"name", "Own"}});
    add_row({{"domain", std::to_string(domain_)}, {"user", std::to_string(ext43_)}, {"first", "Not"}, {"name", "Mine"}});
    add_row({{"user", std::to_string(ext42_)}, {"first", "Syn"}, {"name", "Ced"}}, tables::syncedcontacts);

    const int32_t row42 = tables::users.get(ext42_, "id").to_int();
    struct case_ {
        const char* include_local;
        const char* own_pref;
        const char* domain_pref;
        std::vector<std::string> names;
    };
    const case_ cases[] = {
        {"", "", "", {"cn=Ann Lee", "cn=Bob Stone", "cn=Dom Book", "cn=My Own", "cn=Syn Ced"}},
        {"false", "", "", {"cn=Dom Book", "cn=My Own", "cn=Syn Ced"}},
        {"", "personal", "domain", {"cn=Ann Lee", "cn=Bob Stone", "cn=My Own", "cn=Syn Ced"}},
        {"", "", "domain", {"cn=Ann Lee", "cn=Bob Stone", "cn=Dom Book", "cn=Syn Ced"}},
        {"", "", "personal", {"cn=Ann Lee", "cn=Bob Stone", "cn=My Own", "cn=Syn Ced"}},
        {"", "domain", "", {"cn=Ann Lee", "cn=Bob Stone", "cn=Dom Book", "cn=Syn Ced"}},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.include_local) + "/" + k.own_pref + "/" + k.domain_pref);
        tables::extensions.set(row42, "include_local", k.include_local, false, false);
        tables::extensions.set(row42, "adrbook_pref", k.own_pref, false, false);
        tables::domains.set(domain_, "adrbook_pref", k.domain_pref, false, false);
        EXPECT_EQ(names(bound_search(search(2, present("objectClass"), {"cn"}))), k.names);
    }
}

TEST_F(ldap_search_rows, entries_merge_by_name_and_keep_attribute_names)
{
    const std::string d = std::to_string(domain_);
    add_row({{"domain", d}, {"first", "ann"}, {"name", "lee"}, {"number", "200"}});
    add_row({{"domain", d}, {"first", "Lee,"}, {"name", "Ann"}, {"number", "300"}});
    add_row({{"domain", d}, {"first", "Ann"}, {"name", "LEE"}, {"number", "100"}, {"email", "a@x.test"}});

    std::vector<answer> got = bound_search(search(2, sub("cn", 0, "ann"), {"CN", "telephoneNumber", "department"}));
    ASSERT_EQ(entries(got), 1);
    // The extension Ann Lee and the two rows of that name: named as the
    // last one, the names of all three in the set.
    EXPECT_EQ(got[0].dn, "cn=Ann LEE");
    EXPECT_EQ(got[0].attributes.size(), 2u);
    EXPECT_EQ(got[0].attributes["CN"], (std::vector<std::string>{"Ann LEE", "Ann Lee", "ann lee"}));
    EXPECT_EQ(got[0].attributes["telephoneNumber"], (std::vector<std::string>{"100", "200", "42"}));

    // "*" and names that are never returned give the five defaults.
    for (const char* requested : {"*", "department"}) {
        got = bound_search(search(3, eq("cn", "lee, ann"), {requested}));
        ASSERT_EQ(entries(got), 1) << requested;
        EXPECT_EQ(got[0].dn, "cn=Lee\\, Ann");
        std::vector<std::string> keys;
        for (const auto& [name, values] : got[0].attributes)
            keys.push_back(name);
        EXPECT_EQ(keys, (std::vector<std::string>{"cn", "gn", "sn", "telephoneNumber"})) << requested;
    }

    // The base "cn=<name>" with scope baseObject; a suffix matches nothing.
    EXPECT_EQ(names(bound_search(search(4, present("objectClass"), {"cn"}, 0, "cn=Lee\\, Ann", 0))),
              (std::vector<std::string>{"cn=Lee\\, Ann"}));
    EXPECT_EQ(entries(bound_search(search(5, present("objectClass"), {"cn"}, 0, "cn=Lee\\, Ann", 2))), 3);
    EXPECT_EQ(entries(bound_search(search(6, present("objectClass"), {"cn"}, 0, "cn=Bob Stone,dc=office", 0))), 0);
}

TEST_F(ldap_search_rows, filters_over_the_kinds_of_rows)
{
    const std::string d = std::to_string(domain_);
    tables::users.set(ext43_, "department", "Sales", false, false);
    add_row({{"domain", d}, {"first", "ANNA"}, {"name", "Smith"}, {"position", "Boss"}});
    add_row({{"domain", d}, {"first", "Lee"}});
    add_row({{"user", std::to_string(ext42_)}, {"first", "Zed"}, {"number", "+15551234"}}, tables::syncedcontacts);
    struct case_ {
        std::string filter;
        std::vector<std::string> names;
    };
    // In the order of the lower-case names: "ann lee" before "anna smith".
    const std::vector<std::string> everyone{"cn=Ann Lee", "cn=ANNA Smith", "cn=Bob Stone", "cn=Lee", "cn=Zed"};
    const case_ cases[] = {
        {present("objectClass"), everyone},
        {eq("objectClass", "person"), {}},
        {eq("objectCategory", "person"), everyone},
        {eq("objectClass", "user"), {"cn=Ann Lee", "cn=Bob Stone"}},
        {sub("cn", 0, "ann"), {"cn=Ann Lee", "cn=ANNA Smith"}},
        {sub("cn", 2, "lee"), {"cn=Ann Lee", "cn=Lee"}},
        {sub("cn", 1, "nn l"), {"cn=Ann Lee"}},
        // Only the first substring counts: initial "a" and any "zz" is cn
        // begins with "a".
        {tlv(0xA4, os("cn") + tlv(0x30, tlv(0x80, "a") + tlv(0x81, "zz"))), {"cn=Ann Lee", "cn=ANNA Smith"}},
        {all_of({}), everyone},
        {any_of({}), {}},
        {any_of({sub("cn", 0, "zz"), negate(sub("cn", 0, "a"))}), {"cn=Bob Stone", "cn=Lee", "cn=Zed"}},
        {tlv(0xA8, os("cn") + os("ann")), {}},
        {eq("department", "SALES"), {"cn=Bob Stone"}},
        {eq("sn", "lee"), {"cn=Ann Lee", "cn=Lee"}},
        {eq("title", "boss"), {"cn=ANNA Smith"}},
        {sub("sn", 0, "ze"), {"cn=Zed"}},
        {eq("jpegPhoto", ""), {}},
        {ge("cn", "b"), {"cn=Bob Stone", "cn=Lee", "cn=Zed"}},
    };
    test_support::log_capture log(log_category_ldap, 9);
    for (const case_& k : cases) {
        SCOPED_TRACE(hex(k.filter));
        EXPECT_EQ(names(bound_search(search(2, k.filter, {"cn"}))), k.names);
    }
    EXPECT_TRUE(log.has("3 Received LDAP request type 8"));

    // A department is searched but never returned.
    const std::vector<answer> got = bound_search(search(3, eq("department", "sales"), {"department", "cn"}));
    ASSERT_EQ(entries(got), 1);
    EXPECT_EQ(got[0].attributes.count("department"), 0u);
}

TEST_F(ldap_search_rows, display_formats_and_mail)
{
    const int32_t row42 = tables::users.get(ext42_, "id").to_int();
    tables::extensions.set(row42, "email_address", "not an address;ann@office.test", false, false);
    const std::pair<const char*, const char*> formats[] = {
        {"f_comma_l", "Ann, Lee"}, {"l_comma_f", "Lee, Ann"}, {"l_space_f", "Lee Ann"}, {"", "Ann Lee"}};
    for (const auto& [format, display] : formats) {
        tables::domains.set(domain_, "display_format", format, false, false);
        const std::vector<answer> got = bound_search(search(2, eq("telephoneNumber", "42"), {"cn", "mail"}));
        ASSERT_EQ(entries(got), 1) << format;
        EXPECT_EQ(got[0].attributes.at("cn"), (std::vector<std::string>{display})) << format;
        EXPECT_EQ(got[0].attributes.at("mail"), (std::vector<std::string>{"ann@office.test"}));
    }
    EXPECT_EQ(str(first_email_address(ss("; <bad;x@y.test"))), "x@y.test");

    // Numbers in international form: searched in the domain's local form;
    // a synced contact's is returned as stored, an address book's local.
    tables::domains.set(domain_, "country_code", "1", false, false);
    add_row({{"user", std::to_string(ext42_)}, {"first", "Zed"}, {"number", "+12125551234"}}, tables::syncedcontacts);
    add_row({{"domain", std::to_string(domain_)}, {"first", "Yul"}, {"number", "+12125559876"}});
    std::vector<answer> got = bound_search(search(3, sub("telephoneNumber", 0, "212555"), {"telephoneNumber"}));
    ASSERT_EQ(entries(got), 2);
    EXPECT_EQ(got[0].attributes.at("telephoneNumber"), (std::vector<std::string>{"2125559876"}));
    EXPECT_EQ(got[1].attributes.at("telephoneNumber"), (std::vector<std::string>{"+12125551234"}));
    EXPECT_EQ(entries(bound_search(search(4, sub("telephoneNumber", 0, "+1212"), {"cn"}))), 0);
    EXPECT_EQ(str(first_email_address(ss("nothing here"))), "");
}

} // namespace

} // namespace ldap_server_test_cpp
