#include "rest/form_fields.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "rest/wire.h"
#include "support/run_peer.h"
#include "support/seam_override.h"
#include "web/neighbours.h"

namespace form_fields_test_cpp {

using namespace pbx;

namespace {

std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

} // namespace

// Each case asks for the names a and b (or the given ones) in a text; an
// absent name keeps the caller's default "d".
TEST(form_fields, names_values_and_found_flags_of_a_text)
{
    struct case_ {
        const char* text;
        const char* name1;
        const char* name2;
        const char* value1;
        int found1;
        const char* value2;
        int found2;
    };
    const case_ cases[] = {
        {"a=1&b=2", "b", "a", "2", 1, "1", 1},
        {"a=1&a=2", "a", "b", "2", 1, "d", 0},
        {"a", "a", "b", "", 1, "d", 0},
        {"a=", "a", "b", "", 1, "d", 0},
        {"a=x=y", "a", "b", "x", 1, "d", 0},
        {"a==x", "a", "b", "x", 1, "d", 0},
        // Leading "=" are skipped: the first piece's key is x.
        {"=x&b=2", "x", "b", "", 1, "2", 1},
        {"room+name=big+hall", "room name", "b", "big hall", 1, "d", 0},
        {"%41=1&b=%3D%26", "A", "b", "1", 1, "=&", 1},
        {"A=1", "a", "b", "d", 0, "d", 0},
        {"", "a", "b", "d", 0, "d", 0},
        {"&&c=3&", "a", "b", "d", 0, "d", 0},
        // An empty name never matches, not even a piece with an empty value.
        {"a=1&=", "", "a", "d", 0, "1", 1},
        // The first of two equal names takes the value.
        {"a=1", "a", "a", "1", 1, "d", 0},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.text);
        shared_string v1("d"), v2("d");
        uint8_t f1 = 7, f2 = 7;
        get_form_fields2_found(shared_string(k.text), k.name1, v1, f1, k.name2, v2, f2);
        EXPECT_EQ(str(v1), k.value1);
        EXPECT_EQ(int(f1), k.found1);
        EXPECT_EQ(str(v2), k.value2);
        EXPECT_EQ(int(f2), k.found2);
    }
}

// Every form hands its names to the six-name pass in order; the names it
// does not ask for take nothing.
TEST(form_fields, every_form_fills_its_own_names_only)
{
    const shared_string text("a=1&b=2&c=3&d=4&e=5&f=6");
    shared_string v[6];
    uint8_t found[6] = {};
    auto reset = [&] {
        for (shared_string& x : v)
            x = shared_string("-");
    };
    auto values = [&] {
        std::string out;
        for (const shared_string& x : v)
            out += str(x);
        return out;
    };
    reset();
    get_form_fields(text, "f", v[0], found[0], "e", v[1], found[1], "d", v[2], found[2], "c", v[3], found[3], "b",
                    v[4], found[4], "a", v[5], found[5]);
    EXPECT_EQ(values(), "654321");
    for (uint8_t f : found)
        EXPECT_EQ(f, 1);

    reset();
    get_form_field(text, "c", v[0]);
    EXPECT_EQ(values(), "3-----");
    reset();
    get_form_fields2(text, "b", v[0], "x", v[1]);
    EXPECT_EQ(values(), "2-----");
    reset();
    get_form_fields3(text, "a", v[0], "b", v[1], "c", v[2]);
    EXPECT_EQ(values(), "123---");
    reset();
    get_form_fields4(text, "d", v[0], "c", v[1], "b", v[2], "a", v[3]);
    EXPECT_EQ(values(), "4321--");
    reset();
    get_form_fields5(text, "a", v[0], "b", v[1], "c", v[2], "d", v[3], "e", v[4]);
    EXPECT_EQ(values(), "12345-");

    reset();
    uint8_t f = 0;
    get_form_field_found(text, "e", v[0], f);
    EXPECT_EQ(values(), "5-----");
    EXPECT_EQ(f, 1);
    uint8_t g[3] = {9, 9, 9};
    reset();
    get_form_fields3_found(text, "f", v[0], g[0], "z", v[1], g[1], "a", v[2], g[2]);
    EXPECT_EQ(values(), "6-1---");
    EXPECT_EQ(g[0], 1);
    EXPECT_EQ(g[1], 0);
    EXPECT_EQ(g[2], 1);
}

// The login and session requests of the web server read their two query
// fields through the REST API's reader once it is wired.
TEST(form_fields, the_web_servers_two_field_reader_is_the_rest_apis)
{
    test_support::seam_override hook(web_dispatch);
    wire_rest();
    ASSERT_NE(web_dispatch.get_form_fields2, nullptr);
    shared_string user("u"), domain("d");
    web_dispatch.get_form_fields2(shared_string("user=alice%40x&x=1"), "user", user, "domain", domain);
    EXPECT_EQ(str(user), "alice@x");
    EXPECT_EQ(str(domain), "d");
}

// python3's urllib.parse.unquote_plus decodes keys and values as the reader
// does, on queries without a literal "=" or "&" inside keys and values and
// with valid escapes only: for every key python finds, the reader gives
// python's value.
TEST(form_fields, python_unquote_plus_agrees_on_keys_and_values)
{
    std::mt19937 random(7);
    const std::string plain = "abcXYZ019-._~+*!";
    auto piece = [&](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            if (random() % 4 == 0) {
                char escape[4];
                // Any byte but 0, which no name can hold.
                snprintf(escape, sizeof escape, "%%%02X", int(1 + random() % 255));
                out += escape;
            } else {
                out += plain[random() % plain.size()];
            }
        }
        return out;
    };
    std::vector<std::string> queries;
    for (int q = 0; q < 200; ++q) {
        std::string query;
        for (int f = 0, fields = 1 + int(random() % 5); f < fields; ++f)
            query += (f ? "&" : "") + std::to_string(f) + piece(1 + int(random() % 6)) + "=" +
                     piece(int(random() % 8));
        queries.push_back(query);
    }
    std::string input;
    for (const std::string& q : queries)
        input += q + "\n";
    // Per query one line: the hex of each decoded key and value.
    const peer::result r = peer::run(
        "python3 -c 'import sys, urllib.parse as u\n"
        "for line in sys.stdin.read().splitlines():\n"
        "    pairs = [p.split(\"=\", 1) for p in line.split(\"&\")]\n"
        "    print(\" \".join(u.unquote_plus(k, encoding=\"latin-1\").encode(\"latin-1\").hex() + \":\" +\n"
        "                   u.unquote_plus(v, encoding=\"latin-1\").encode(\"latin-1\").hex() for k, v in pairs))'",
        input);
    ASSERT_TRUE(r.ok) << r.out;
    auto unhex = [](const std::string& hex) {
        std::string out;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        return out;
    };
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), queries.size());
    for (size_t q = 0; q < queries.size(); ++q) {
        SCOPED_TRACE(queries[q]);
        for (size_t at = 0; at < lines[q].size();) {
            size_t end = lines[q].find(' ', at);
            if (end == std::string::npos)
                end = lines[q].size();
            const std::string pair = lines[q].substr(at, end - at);
            at = end + 1;
            const std::string key = unhex(pair.substr(0, pair.find(':')));
            const std::string value = unhex(pair.substr(pair.find(':') + 1));
            shared_string got("unset");
            uint8_t found = 0;
            get_form_field_found(shared_string(queries[q].c_str()), key.c_str(), got, found);
            EXPECT_EQ(int(found), 1) << key;
            EXPECT_EQ(str(got), value) << key;
        }
    }
}

} // namespace form_fields_test_cpp
