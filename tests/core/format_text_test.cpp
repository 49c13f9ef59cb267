/*
 * Checks text formatting whose arguments wait in a shared table of slots. A format_arg_ call
 * stores one value and returns its slot index as a plain int; a formatting call then looks the
 * indices up, writes the result to its first parameter and gives the slots back. The variadic form
 * is told how many indices follow, while the vector form takes them as a container. The table
 * outlives a single test, so a slot left in use would upset later tests in the same process, which
 * compare slot counts and indices with fixed numbers.
 */
#include "core/format_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory_pool.h"

#include "text_of.h"

namespace format_text_test_cpp {

using namespace pbx;

namespace {

// The caller's format_arg_ call has already taken the slot when this runs, and the format_text
// call in here gives it back. So each index is good for one call.
std::string fmt1(const char* format, int index)
{
    shared_string out;
    format_text(out, format, 1, index);
    return text_of(out);
}

} // namespace

TEST(format_text, placeholders_by_conversion_and_type)
{
    // The table fixes rules that are easy to break. The sign counts towards the width and zeros go
    // behind it: -42 in %05d gives -0042. %x writes whole bytes, so 0x105 gives 0105, and a zero
    // without a width gives nothing. The width has no effect in %8s and %08u. A char is signed
    // under %d: 0xE9 is 233, and 233 - 256 = -23. A conversion that does not take the argument's
    // type, such as %d with a bool, writes nothing.
    struct case_ {
        const char* format;
        // A function rather than a ready index, so that a slot is taken just before its own format
        // call. Stored indices would hold slots for the whole table at once.
        int (*take)();
        const char* expected;
    } cases[] = {
        {"%05d", [] { return format_arg_int(-42); }, "-0042"},
        {"%5d", [] { return format_arg_int(-42); }, "  -42"},
        {"%2d", [] { return format_arg_int(12345); }, "12345"},
        {"%d", [] { return format_arg_int(INT32_MIN); }, "-2147483648"},
        {"%d", [] { return format_arg_unsigned(4000000000u); }, "4000000000"},
        {"%d", [] { return format_arg_int64(INT64_MIN); }, "-9223372036854775808"},
        {"%d", [] { return format_arg_uint64(UINT64_MAX); }, "18446744073709551615"},
        {"%d", [] { return format_arg_char(char(0xE9)); }, "-23"},
        {"%d", [] { return format_arg_string(shared_string("abc")); }, "abc"},
        {"%05d", [] { return format_arg_string(shared_string("-7")); }, "-0007"},
        {"%d", [] { return format_arg_bool(true); }, ""},
        {"%x", [] { return format_arg_int(255); }, "FF"},
        {"%x", [] { return format_arg_int(0x1000); }, "1000"},
        {"%x", [] { return format_arg_int(0); }, ""},
        {"%04x", [] { return format_arg_int(0); }, "0000"},
        {"%04x", [] { return format_arg_int(10); }, "000A"},
        {"%X", [] { return format_arg_unsigned(0x105); }, "0105"},
        {"%x", [] { return format_arg_unsigned(0x12003A); }, "12003A"},
        {"%x", [] { return format_arg_int(-1); }, "FFFFFFFF"},
        {"%x", [] { return format_arg_char('\n'); }, "0A"},
        {"%x", [] { return format_arg_string(shared_string("\x01\xAB")); }, "01AB"},
        {"%6x", [] { return format_arg_string(shared_string("\x01\xAB")); }, "  01AB"},
        {"%x", [] { return format_arg_int64(5); }, ""},
        {"%j", [] { return format_arg_string(shared_string("a\"b")); }, "\"a\\\"b\""},
        {"%j", [] { return format_arg_bool(false); }, "false"},
        {"%j", [] { return format_arg_int(-3); }, "-3"},
        {"%j", [] { return format_arg_list({shared_string("1"), shared_string(), shared_string("\"x\"")}); },
         "[1,,\"x\"]"},
        {"%j", [] { return format_arg_list({}); }, "[]"},
        {"%s", [] { return format_arg_bool(false); }, "false"},
        {"%s", [] { return format_arg_bool(true); }, "true"},
        {"%s", [] { return format_arg_text("plain"); }, "plain"},
        {"%s", [] { return format_arg_text(nullptr); }, ""},
        {"%s", [] { return format_arg_char('c'); }, "c"},
        {"%s", [] { return format_arg_int(-8); }, "-8"},
        {"%8s", [] { return format_arg_int(-8); }, "-8"},
        {"%s", [] { return format_arg_unsigned(8); }, ""},
        {"%m", [] { return format_arg_string(shared_string("<a href='x'>&\"</a>")); },
         "&lt;a href=&apos;x&apos;&gt;&amp;&quot;&lt;/a&gt;"},
        {"%m", [] { return format_arg_unsigned(17); }, "17"},
        {"%r", [] { return format_arg_string(shared_string("a b&\xc3\xa9")); }, "a+b%26%c3%a9"},
        {"%r", [] { return format_arg_bool(true); }, "true"},
        {"%u", [] { return format_arg_unsigned(4000000000u); }, "4000000000"},
        {"%u", [] { return format_arg_int(-1); }, "4294967295"},
        {"%08u", [] { return format_arg_unsigned(12); }, "12"},
        {"%u", [] { return format_arg_uint64(UINT64_MAX); }, "18446744073709551615"},
    };
    for (const auto& c : cases) {
        // Read before take() runs, so that equality afterwards proves the slot was given back,
        // also where the placeholder wrote nothing.
        int before = format_slots_in_use();
        EXPECT_EQ(fmt1(c.format, c.take()), c.expected) << c.format << " -> " << c.expected;
        EXPECT_EQ(format_slots_in_use(), before) << c.format;
    }
}

// Strings of every length take the same placeholders alike, short ones and
// long ones, also when they need escaping.
TEST(format_text, string_arguments_of_every_length)
{
    // 63, 64 and 65 lie on both sides of 64, so a change of behaviour at that length would show.
    for (size_t n : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(65), size_t(300)}) {
        SCOPED_TRACE(n);
        const std::string plain(n, 'a');
        // The quote is the last of the n bytes, so escaping has to reach the very end of the
        // string. Length 0 is handled apart because n - 1 would wrap around in size_t.
        const std::string quoted = n == 0 ? std::string() : std::string(n - 1, 'b') + "\"";
        const std::string escaped = n == 0 ? std::string() : std::string(n - 1, 'b') + "\\\"";
        const std::string hex_of_plain = [&] {
            std::string h;
            for (size_t i = 0; i < n; ++i)
                h += "61";
            return h;
        }();
        const shared_string p(plain.c_str()), q(quoted.c_str());
        EXPECT_EQ(fmt1("%s", format_arg_string(p)), plain);
        EXPECT_EQ(fmt1("%d", format_arg_string(p)), plain);
        // The width is 2 more than the longest string, so 302 - n cannot wrap and even n = 300
        // gets two spaces of padding.
        EXPECT_EQ(fmt1("%302d", format_arg_string(p)), std::string(302 - n, ' ') + plain);
        EXPECT_EQ(fmt1("%x", format_arg_string(p)), hex_of_plain);
        EXPECT_EQ(fmt1("%j", format_arg_string(p)), "\"" + plain + "\"");
        EXPECT_EQ(fmt1("%j", format_arg_string(q)), "\"" + escaped + "\"");
        EXPECT_EQ(fmt1("%m", format_arg_string(q)), n == 0 ? "" : std::string(n - 1, 'b') + "&quot;");
        EXPECT_EQ(fmt1("%r", format_arg_string(q)), n == 0 ? "" : std::string(n - 1, 'b') + "%22");
        EXPECT_EQ(format_slots_in_use(), 0);
    }
}

TEST(format_text, literal_text_unknown_conversions_and_percent_signs)
{
    shared_string out;
    // The unknown conversion %- is dropped and uses up no argument: 5d stays as literal text, and
    // the following %d still finds the 7.
    EXPECT_EQ(text_of(format_text(out, "a%-5d|%d", 1, format_arg_int(7))), "a5d|7");
    // A lone percent sign at the end is dropped by this form; the vector form below keeps it.
    EXPECT_EQ(text_of(format_text(out, "100%", 0)), "100");
    EXPECT_EQ(text_of(format_text(out, "100%%", 0)), "100%");
    EXPECT_EQ(text_of(format_text(out, "%5", 0)), "");
    EXPECT_EQ(text_of(format_text(out, "%05%", 0)), "%");
    EXPECT_EQ(text_of(format_text(out, nullptr, 0)), "");
    EXPECT_EQ(text_of(format_text(out, "", 0)), "");
    // Missing arguments and indices above 255 write nothing.
    EXPECT_EQ(text_of(format_text(out, "[%d][%d]", 1, format_arg_int(1))), "[1][]");
    // 256 and -1 are passed as raw indices without a format_arg_ call, so no slot is taken for
    // them.
    EXPECT_EQ(text_of(format_text(out, "[%d]", 1, 256)), "[]");
    EXPECT_EQ(text_of(format_text(out, "[%d]", 1, -1)), "[]");
    EXPECT_EQ(format_slots_in_use(), 0);

    std::vector<int> none;
    EXPECT_EQ(text_of(format_text_from(out, shared_string("100%"), none)), "100%");
    EXPECT_EQ(text_of(format_text_from(out, shared_string("100%%"), none)), "100%");
    EXPECT_EQ(text_of(format_text_from(out, shared_string("%d-%s!"),
                                       {format_arg_int(4), format_arg_string(shared_string("x"))})),
              "4-x!");
    // Only the placeholder without an argument is left out; the space before it stays.
    EXPECT_EQ(text_of(format_text_from(out, shared_string("%d %d"), {format_arg_int(4)})), "4 ");
    EXPECT_EQ(format_slots_in_use(), 0);
}

TEST(format_text, output_may_be_an_argument)
{
    shared_string s("abc");
    // s is destination and argument at once, so its old text must still be readable while the new
    // text is built.
    format_text(s, "<%s>", 1, format_arg_string(s));
    EXPECT_EQ(text_of(s), "<abc>");
    shared_string f("x%dy");
    // Here the destination is the format itself: the y behind the placeholder must survive until
    // it has been copied.
    format_text_from(f, f, {format_arg_int(5)});
    EXPECT_EQ(text_of(f), "x5y");
}

TEST(format_text, nested_formatting_uses_the_slots_as_a_stack)
{
    shared_string inner, outer;
    // This slot stays in use while the inner call takes and releases two of its own. If the inner
    // call released more than it names, the 1 would be missing from the outer text. Separate
    // statements also fix the order in which a, b and c take their slots.
    int a = format_arg_int(1);
    int b = format_arg_string(format_text(inner, "<%d,%s>", 2, format_arg_int(2), format_arg_text("two")));
    int c = format_arg_int(3);
    format_text(outer, "%d %s %d", 3, a, b, c);
    EXPECT_EQ(text_of(outer), "1 <2,two> 3");
    EXPECT_EQ(format_slots_in_use(), 0);

    // The fixed-count forms behave alike.
    format_text_3(outer, "%d%d%d", format_arg_int(1), format_arg_int(2), format_arg_int(3));
    EXPECT_EQ(text_of(outer), "123");
    // C++ leaves the order in which these arguments are evaluated open, so slot indices need not
    // rise from left to right; the output follows the parameter positions.
    format_text_13(outer, "%d%d%d%d%d%d%d%d%d%d%d%d%d", format_arg_int(1), format_arg_int(2), format_arg_int(3),
                   format_arg_int(4), format_arg_int(5), format_arg_int(6), format_arg_int(7), format_arg_int(8),
                   format_arg_int(9), format_arg_int(0), format_arg_int(1), format_arg_int(2), format_arg_int(3));
    EXPECT_EQ(text_of(outer), "1234567890123");
    EXPECT_EQ(format_slots_in_use(), 0);
}

TEST(format_text, slot_255_takes_every_argument_beyond_the_table)
{
    std::vector<int> indices;
    for (int i = 0; i < 257; ++i)
        indices.push_back(format_arg_string(shared_string(std::to_string(i).c_str())));
    // An index equals its position only if the table was empty at the start. Arguments 255 and 256
    // then share slot 255.
    EXPECT_EQ(indices[254], 254);
    EXPECT_EQ(indices[255], 255);
    EXPECT_EQ(indices[256], 255);
    shared_string out;
    format_text_from(out, shared_string("%s %s %s"), {indices[0], indices[254], indices[256]});
    // The third text is 256, not 255: the later argument replaced the earlier one in the shared
    // slot.
    EXPECT_EQ(text_of(out), "0 254 256");
    // Release everything the 257 arguments hold (the vector form releases
    // the slots it names).
    format_text_from(out, shared_string(""), indices);
    // The vector names slot 255 twice, and slots 0, 254 and 255 were already named in the call
    // before. Naming a slot again must not push the count below 0.
    EXPECT_EQ(format_slots_in_use(), 0);
}

TEST(format_text, formatting_leaves_no_slot_and_no_memory_behind)
{
    // Declared outside run, so one result is alive at both memory readings and does not count as
    // growth.
    shared_string out;
    shared_string host("pbx.example.com");
    auto run = [&] {
        // The 6 must match the number of indices that follow, since a variadic function cannot
        // count them itself.
        format_text(out, "%s:%d;branch=%s %j %m %r", 6, format_arg_string(host), format_arg_int(5060),
                    format_arg_string(host), format_arg_string(host), format_arg_list({host, host}),
                    format_arg_string(host));
    };
    // The first run may make the pools grow; the figures are read after it, so that they describe
    // the settled state.
    run();
    uint64_t taken = heap_bytes_taken;
    uint64_t capacity = pool_capacity_bytes;
    for (int i = 0; i < 100000; ++i)
        run();
    EXPECT_EQ(format_slots_in_use(), 0);
    // Over 100000 runs even one byte kept per run would add up to 100000 bytes, so plain equality
    // is enough to find a small leak.
    EXPECT_EQ(heap_bytes_taken.load(), taken);
    EXPECT_EQ(pool_capacity_bytes.load(), capacity);
}

} // namespace format_text_test_cpp
