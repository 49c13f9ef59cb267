/*
 * Checks the index block format from both ends: the writers must give exact bytes, and
 * index_reader must turn such bytes back into records. The input for the reader is put together by
 * hand with be32 instead of by the writers, so a mistake made alike on both sides still shows.
 * records_of drains a reader into short strings, which lets a case compare a whole list of records
 * at once. The last test covers the way from a row id to its block number and from a file name
 * back to a number.
 */
#include "db/index_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_of.h"

namespace index_block_test_cpp {

using namespace pbx;

namespace {

// Big-endian, so 2048 becomes the bytes 00 00 08 00. The initializer list fixes the length at
// four, which keeps zero bytes in the string.
std::string be32(uint32_t v)
{
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

shared_string bytes(const std::string& s)
{
    return shared_string(s.data(), int(s.size()));
}

// The records of a text as "tag:detail" items, in order.
std::vector<std::string> records_of(const std::string& text, int* taken = nullptr)
{
    index_reader reader(bytes(text));
    index_record record;
    std::vector<std::string> out;
    while (reader.next(record)) {
        std::string item(1, record.tag);
        switch (record.tag) {
        case 'c':
        case 'v':
        case 's':
            item += ":" + text_of(record.text);
            break;
        case 'r':
            item += ":" + std::to_string(record.row);
            break;
        case 'i':
            // The record carries the count, the ids come from the reader while it stands at this
            // record. A count of 0 leaves the bare item "i".
            for (int32_t n = 0; n < record.count; ++n)
                item += ":" + std::to_string(reader.id(n));
            break;
        }
        out.push_back(item);
    }
    if (taken)
        *taken = reader.position();
    return out;
}

} // namespace

TEST(index_block, writer_gives_the_record_bytes)
{
    shared_string out;
    put_index_row(out, 0x01020304);
    put_index_column(out, "col");
    put_index_value(out, 's', "ab");
    put_index_value(out, 'v', shared_string());
    put_index_count(out, 2);
    put_index_id(out, 5);
    put_index_id(out, 2048);
    put_index_removal(out);
    // Literals are split after a hex escape because "\x03col" would take the c as a further hex
    // digit. 0x01020304 is 16909060, the number the reader has to give back below.
    const std::string expected = std::string("r\x01\x02\x03\x04", 5) + "c\x03" "col" + "s" + be32(2) + "ab" + "v" +
                                 be32(0) + "i" + be32(2) + be32(5) + be32(2048) + "x";
    EXPECT_EQ(text_of(out), expected);
    EXPECT_EQ(records_of(expected),
              (std::vector<std::string>{"r:16909060", "c:col", "s:ab", "v:", "i:5:2048", "x"}));
}

TEST(index_block, reader_stops_at_damage_and_keeps_what_came_before)
{
    const std::string good = "c\x01" "a" + std::string("v") + be32(1) + "z" + "i" + be32(1) + be32(7);
    const std::vector<std::string> good_records = {"c:a", "v:z", "i:7"};
    struct case_ {
        const char* name;
        std::string tail;
        std::vector<std::string> extra; // records read from the tail
    } cases[] = {
        {"nothing more", "", {}},
        {"unknown tag", "q" + std::string("r") + be32(1), {}},
        {"truncated c: no length", "c", {}},
        {"truncated c: name cut", "c\x05" "ab", {}},
        {"empty c name", std::string("c\x00", 2), {"c:"}},
        {"truncated v header", std::string("v\x00\x00", 3), {}},
        {"v length past the end", "v" + be32(10) + "abc", {}},
        {"v length of 2^31", "v" + be32(0x80000000u) + "abc", {}},
        {"truncated r", std::string("r\x00\x00\x01", 4), {}},
        {"truncated s header", std::string("s\x00", 2), {}},
        {"s length past the end", "s" + be32(4) + "abc", {}},
        {"s length all ones", "s" + be32(0xFFFFFFFFu), {}},
        {"i count past the end", "i" + be32(3) + be32(1) + be32(2), {}},
        {"i count of 2^31", "i" + be32(0x80000000u) + be32(1), {}},
        {"i count huge with nothing behind", "i" + be32(0x7FFFFFFFu), {}},
        {"i count 0", "i" + be32(0) + "x", {"i", "x"}},
        {"r of 2^31 and above comes out negative", "r" + be32(0xFFFFFFFFu), {"r:-1"}},
        {"x then garbage", "x\xff", {"x"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> expected = good_records;
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        // A damaged record counts as not there at all: a count of 3 with two ids behind it gives
        // no "i" item, not one with two ids.
        EXPECT_EQ(records_of(good + c.tail), expected) << c.name;
    }
}

// A block covers 2048 ids, so the largest id, 2^31 - 1, falls into block 2^20 - 1 = 1048575. That
// is also the largest number a file name may carry, hence -1 for 1048576.bin. Leading zeros are
// refused, which leaves each block a single valid name.
TEST(index_block, block_numbers_and_file_names)
{
    EXPECT_EQ(index_block_of(1), 0);
    EXPECT_EQ(index_block_of(2047), 0);
    EXPECT_EQ(index_block_of(2048), 1);
    EXPECT_EQ(index_block_of(INT32_MAX), 1048575);
    EXPECT_EQ(text_of(index_block_path("cdr", 12)), "cdr/index/12.bin");

    struct case_ {
        const char* name;
        int32_t number;
    } cases[] = {
        {"0.bin", 0},    {"7.bin", 7},         {"1048575.bin", 1048575}, {"1048576.bin", -1},
        {"007.bin", -1}, {"00.bin", -1},       {".bin", -1},             {"x.bin", -1},
        {"7.BIN", -1},   {"7.bin.bak", -1},    {"7.binx", -1},           {"-7.bin", -1},
        {"+7.bin", -1},  {"99999999.bin", -1}, {"7", -1},                {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(index_block_file_number(c.name), c.number) << c.name;
}

} // namespace index_block_test_cpp
