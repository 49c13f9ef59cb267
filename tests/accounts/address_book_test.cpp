#include "accounts/address_book.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "lifecycle_fixture.h"
#include "support/run_peer.h"

namespace address_book_test_cpp {

using namespace pbx;
using namespace accounts_test;

namespace {

class address_book : public lifecycle_fixture {
protected:
    // An entry with the values, saved.
    static int32_t entry(const std::map<std::string, std::string>& values)
    {
        table& book = tables::adrbook;
        const int32_t row = book.create(false);
        for (const auto& [column, value] : values)
            book.set(row, ss(column), ss(value), false, false);
        book.write_row(row, false);
        return row;
    }

    static std::string get(int32_t row, const char* column) { return str(tables::adrbook.get(row, column)); }

    // The ids of a listing, in order, read with the test's own small scan
    // for "id": (the JSON itself is checked by python below).
    static std::vector<int32_t> ids(const shared_string& json)
    {
        std::vector<int32_t> out;
        const std::string text = str(json);
        for (size_t at = text.find("{\"id\":"); at != std::string::npos; at = text.find("{\"id\":", at + 1))
            out.push_back(std::stoi(text.substr(at + 6)));
        return out;
    }
};

TEST_F(address_book, synced_contacts_update_the_last_entry_of_that_name)
{
    const std::string d = "4", u = "17";
    const int32_t older = entry({{"domain", d}, {"user", u}, {"first", "Ann"}, {"name", "Lee"}, {"company", "ACME"}});
    const int32_t later = entry({{"domain", d}, {"user", u}, {"first", "Ann"}, {"name", "Lee"}, {"email", "a@x"}});
    const int32_t shared = entry({{"domain", d}, {"user", ""}, {"first", "Ann"}, {"name", "Lee"}});
    const int32_t other = entry({{"domain", d}, {"user", u}, {"first", "ann"}, {"name", "Lee"}});

    store_synced_contact(ss(d), ss(u), "Ann", "Lee", "030 123", "0171 9");
    EXPECT_EQ(get(later, "display_number"), "030 123");
    EXPECT_EQ(get(later, "number"), "+4930123");
    EXPECT_EQ(get(later, "mobile"), "+491719");
    EXPECT_EQ(get(later, "email"), "a@x") << "other columns stay";
    for (int32_t untouched : {older, shared, other})
        EXPECT_EQ(get(untouched, "number"), "") << untouched;

    struct case_ {
        const char* number;
        const char* mobile;
        const char* display, *stored, *stored_mobile;
    };
    const case_ cases[] = {
        {"", "0160 55", "0160 55", "+4916055", "+4916055"}, // the mobile number stands in
        {"", "", "", "", ""},                                // neither: all three emptied
        {"sip:ann@x", "", "sip:ann@x", "sip:ann@x", ""},     // not a number: as it is
    };
    for (const case_& c : cases) {
        store_synced_contact(ss(d), ss(u), "Ann", "Lee", c.number, c.mobile);
        EXPECT_EQ(get(later, "display_number"), c.display) << c.number << "/" << c.mobile;
        EXPECT_EQ(get(later, "number"), c.stored);
        EXPECT_EQ(get(later, "mobile"), c.stored_mobile);
    }

    // An unknown name makes a new entry of the owner; empty names match empty.
    const int32_t before = tables::adrbook.size();
    store_synced_contact(ss(d), ss(u), "", "", "1", "");
    store_synced_contact(ss(d), ss(u), "", "", "2", "");
    EXPECT_EQ(tables::adrbook.size(), before + 1);
    const int32_t made = tables::adrbook.find3("domain", ss(d), "user", ss(u), "first", "");
    EXPECT_EQ(get(made, "display_number"), "2");
    EXPECT_EQ(get(made, "name"), "");
    EXPECT_TRUE(std::filesystem::exists("adrbook/" + id(made) + ".xml")) << "saved";
}

TEST_F(address_book, listing_searches_sorts_and_limits)
{
    const int32_t d = 4;
    const int32_t a = entry({{"domain", "4"}, {"first", "Zoe"}, {"name", "Adams"}, {"number", "+4930111"},
                             {"display_number", "030 111"}});
    const int32_t b = entry({{"domain", "4"}, {"first", "anna"}, {"name", "Berg"}, {"company", "Pixel GmbH"}});
    const int32_t c = entry({{"domain", "4"}, {"first", "Anna"}, {"name", "Berg"}, {"mobile", "+49171"},
                             {"category", "VIP"}});
    const int32_t blank = entry({{"domain", "4"}, {"first", " "}, {"name", ""}, {"type", "pixel"}});
    const int32_t blank2 = entry({{"domain", "4"}, {"email", "x@pixel.example"}});
    const int32_t dup = entry({{"domain", "4"}, {"first", "Anna"}, {"name", "Berg"}, {"fax", "999"}});
    entry({{"domain", "4"}, {"user", "9"}, {"first", "Private"}, {"name", "Entry"}});
    entry({{"domain", "5"}, {"first", "Other"}, {"name", "Domain"}});

    struct case_ {
        const char* search;
        int limit;
        std::vector<int32_t> expected;
    };
    const case_ cases[] = {
        // Empty sort names first, then byte order ("Anna Berg" < "Zoe Adams" <
        // "anna Berg"), ties in row order.
        {"", 30, {blank, blank2, c, dup, a, b}},
        {"", 2, {blank, blank2}},
        {"", 0, {blank, blank2, c, dup, a, b}},
        {"", -5, {blank, blank2, c, dup, a, b}},
        {"PIXEL", 30, {blank2, b}}, // e-mail and company; the type is not searched
        {"030 1", 30, {a}},         // the shown number
        {"4930", 30, {a}},          // the stored number
        {"vip", 30, {c}},
        {"anna berg", 30, {}},      // the sort name is not searched
        {"99", 30, {dup}},          // the shown fax
        {"nothing", 30, {}},
    };
    for (const case_& k : cases)
        EXPECT_EQ(ids(address_book_json(d, 0, k.search, k.limit, true)), k.expected) << k.search << " " << k.limit;

    // The limit comes after the sort: the first matches of the alphabet.
    EXPECT_EQ(ids(address_book_json(d, 0, "a", 2, true)), (std::vector<int32_t>{blank2, c}));
    // A personal book: the account's entries, whatever the domain.
    EXPECT_EQ(ids(address_book_json(99, 9, "", 10, false)).size(), 1u);
    EXPECT_EQ(str(address_book_json(77, 0, "", 10, true)), "[]");
    EXPECT_EQ(str(address_book_json(d, 0, "nothing", 10, true)), "[]");
}

TEST_F(address_book, objects_carry_the_stored_values_in_order)
{
    const int32_t row = entry({{"domain", "4"},          {"number", "+4930"},  {"mobile", "+49171"},
                               {"fax", "+4989"},         {"first", "Ann"},     {"name", "Lee"},
                               {"company", "ACME"},      {"position", "CTO"},  {"cmc", "77"},
                               {"speed", "12"},          {"email", "a@b.c"},   {"type", "work"},
                               {"dnc", "true"},          {"melody", "ring2"},  {"category", "VIP"},
                               {"display_number", "030"}, {"comment", "not shown"}});
    EXPECT_EQ(str(address_book_json(4, 0, "", 10, true)),
              "[{\"id\":" + id(row) +
                  ",\"number\":\"+4930\",\"mobile\":\"+49171\",\"fax\":\"+4989\",\"first\":\"Ann\",\"last\":\"Lee\","
                  "\"company\":\"ACME\",\"position\":\"CTO\",\"cmc\":\"77\",\"speed\":\"12\",\"email\":\"a@b.c\","
                  "\"type\":\"work\",\"dnc\":true,\"melody\":\"ring2\",\"category\":\"VIP\"}]");
    for (const char* not_true : {"TRUE", "yes", "", "true "}) {
        tables::adrbook.set(row, "dnc", not_true, false, false);
        EXPECT_NE(str(address_book_json(4, 0, "", 10, true)).find("\"dnc\":false"), std::string::npos) << not_true;
    }
}

TEST_F(address_book, python_json_loads_hostile_entries)
{
    // Each listed string value goes to python as JSON and comes back as the
    // hex of its UTF-8 bytes; the numbers and the flag as python prints them.
    const std::vector<std::string> hostile = {
        "quote \" and backslash \\ and \\u0041",
        std::string("nul \0 bell \x07 esc \x1b del \x7f", 25),
        "tab\tcr\rlf\n",
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
        "</script><b>",
        "",
    };
    std::map<int32_t, std::string> expected_lines;
    for (size_t i = 0; i < hostile.size(); ++i) {
        const std::string& h = hostile[i];
        const int32_t row = entry({{"domain", "4"}, {"first", "n" + std::to_string(i)}, {"name", h},
                                   {"company", h}, {"email", h}, {"number", h}, {"dnc", i % 2 ? "true" : "x"}});
        const std::string hex = str(hex_encode(ss(h), false));
        const std::string first = str(hex_encode(ss("n" + std::to_string(i)), false));
        // id number mobile fax first last company position cmc speed email
        // type dnc melody category
        const std::vector<std::string> fields = {id(row), hex, "", "",  first, hex, hex, "", "", "", hex, "",
                                                 i % 2 ? "true" : "false", "", ""};
        std::string line;
        for (const std::string& f : fields)
            line += (line.empty() && &f == &fields.front() ? "" : " ") + f;
        expected_lines[row] = line;
    }
    const shared_string json = address_book_json(4, 0, "", 100, true);
    const peer::result r = peer::run(
        "python3 -c '\n"
        "import json, sys\n"
        "doc = json.loads(sys.stdin.buffer.read())\n"
        "for o in doc:\n"
        "    print(\",\".join(o.keys()))\n"
        "    print(\" \".join(v.encode(\"utf-8\").hex() if isinstance(v, str) else json.dumps(v) for v in o.values()))\n"
        "'",
        str(json));
    ASSERT_TRUE(r.ok) << str(json);
    std::string expected;
    for (const auto& [row, line] : expected_lines) // sort names "n0".."n5": row order
        expected += "id,number,mobile,fax,first,last,company,position,cmc,speed,email,type,dnc,melody,category\n" +
                    line + "\n";
    EXPECT_EQ(r.out, expected);
}

TEST_F(address_book, ten_thousand_entries_are_listed)
{
    // Every entry is read on each call: a large book still answers with the
    // alphabetically first matches (the time is measured in bench/). The
    // rows stay in memory: no row or index file per entry.
    struct in_memory {
        in_memory() { tables::adrbook.persistent = false; }
        ~in_memory() { tables::adrbook.persistent = true; }
    } scope;
    for (int i = 0; i < 10000; ++i) {
        const int32_t row = tables::adrbook.create(false);
        tables::adrbook.set(row, "domain", "4", false, false);
        tables::adrbook.set(row, "first", ss("F" + std::to_string(99999 - i)), false, false);
        tables::adrbook.set(row, "display_number", ss("030 " + std::to_string(i)), false, false);
    }
    const auto start = std::chrono::steady_clock::now();
    const std::vector<int32_t> listed = ids(address_book_json(4, 0, "030 99", 30, true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "hang guard";
    // "030 99", "030 990".."030 999", "030 9900".."030 9999": 111 matches,
    // sorted by descending i.
    ASSERT_EQ(listed.size(), 30u);
    EXPECT_EQ(str(tables::adrbook.get(listed.front(), "display_number")), "030 9999");
    EXPECT_EQ(str(tables::adrbook.get(listed.back(), "display_number")), "030 9970");
}

} // namespace

} // namespace address_book_test_cpp
