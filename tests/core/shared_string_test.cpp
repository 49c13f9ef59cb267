#include "core/shared_string.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include "support/shared_string_probe.h"
#include "text_of.h"

namespace shared_string_test_cpp {

using namespace pbx;

namespace {

using probe = shared_string_probe;

shared_string filled(int n)
{
    shared_string s;
    for (int i = 0; i < n; ++i)
        s.append(char('a' + i % 26));
    return s;
}

} // namespace

TEST(shared_string, copies_and_substrings_share_one_buffer)
{
    shared_string a("hello world");
    shared_string b(a);
    shared_string c = a.substr(6, 5);
    shared_string d;
    d.assign(c);
    EXPECT_EQ(probe::buffer(b), probe::buffer(a));
    EXPECT_EQ(probe::buffer(c), probe::buffer(a));
    EXPECT_EQ(probe::buffer(d), probe::buffer(a));
    EXPECT_EQ(probe::ring_size(a), 4);
    EXPECT_EQ(text_of(c), "world");
    EXPECT_EQ(text_of(d), "world");
    EXPECT_FALSE(probe::pinned(a));

    // Assignment between two views of one buffer only moves the offsets.
    d.assign(a);
    EXPECT_EQ(probe::ring_size(a), 4);
    EXPECT_EQ(text_of(d), "hello world");
    d.assign(d);
    EXPECT_EQ(text_of(d), "hello world");
}

TEST(shared_string, writer_copies_before_writing)
{
    shared_string a("abc");
    shared_string b(a);
    b.append("def");
    EXPECT_EQ(text_of(a), "abc");
    EXPECT_EQ(text_of(b), "abcdef");
    EXPECT_NE(probe::buffer(a), probe::buffer(b));
    EXPECT_EQ(probe::ring_size(a), 1);
    EXPECT_EQ(probe::ring_size(b), 1);
    EXPECT_EQ(probe::owner(b), &b);

    shared_string c(a);
    c.set_at(0, 'X');
    EXPECT_EQ(text_of(a), "abc");
    EXPECT_EQ(text_of(c), "Xbc");
}

TEST(shared_string, sole_viewer_grows_in_place_until_capacity)
{
    shared_string s("12345");
    const pool_block* block = probe::buffer(s);
    EXPECT_EQ(probe::capacity(s), 44u);
    for (int i = 0; i < 39; ++i)
        s.append('x');
    EXPECT_EQ(probe::buffer(s), block);
    EXPECT_EQ(s.length(), 44);
    s.append('y');
    EXPECT_NE(probe::buffer(s), block);
    EXPECT_EQ(probe::capacity(s), 108u);
    EXPECT_EQ(text_of(s), "12345" + std::string(39, 'x') + "y");
}

TEST(shared_string, surviving_substring_moves_into_a_smaller_block)
{
    shared_string sub;
    {
        shared_string full = filled(1000);
        EXPECT_EQ(probe::capacity(full), 1004u);
        sub = full.substr(100, 10);
    }
    EXPECT_EQ(probe::capacity(sub), 44u);
    EXPECT_EQ(probe::start(sub), 0);
    EXPECT_EQ(probe::end(sub), 10);
    EXPECT_EQ(probe::owner(sub), &sub);
    EXPECT_EQ(text_of(sub), "wxyzabcdef");
}

TEST(shared_string, no_shrink_when_pinned_or_widely_shared)
{
    // Pinned by data() on the full string.
    shared_string sub;
    {
        shared_string full = filled(1000);
        (void)full.data();
        sub = full.substr(100, 10);
    }
    EXPECT_EQ(probe::capacity(sub), 1004u);
    EXPECT_EQ(probe::start(sub), 100);

    // Up to 17 remaining viewers are moved; from 18 on nobody looks further.
    struct case_ {
        int remaining;
        uint32_t capacity;
    };
    for (const case_& c : {case_{17, 44}, case_{18, 1004}}) {
        SCOPED_TRACE(c.remaining);
        std::vector<shared_string> views;
        views.reserve(size_t(c.remaining));
        {
            shared_string full = filled(1000);
            for (int i = 0; i < c.remaining; ++i)
                views.push_back(full.substr(200 + i, 5));
        }
        EXPECT_EQ(probe::capacity(views[0]), c.capacity);
        for (int i = 0; i < c.remaining; ++i)
            EXPECT_EQ(text_of(views[size_t(i)]), text_of(filled(1000).substr(200 + i, 5)));
    }

    // Remaining viewers spanning more than the next smaller class stay put.
    shared_string head;
    shared_string tail;
    {
        shared_string full = filled(1000);
        head = full.left(4);
        tail = full.right(4);
    }
    EXPECT_EQ(probe::capacity(head), 1004u);
    EXPECT_EQ(text_of(tail), text_of(filled(1000).right(4)));
}

TEST(shared_string, moves_keep_the_ring)
{
    shared_string a("moving text");
    shared_string b(a);
    shared_string c(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(probe::buffer(a), nullptr);
    EXPECT_EQ(probe::ring_size(c), 2);
    EXPECT_EQ(probe::owner(c), &c);
    std::vector<shared_string> many;
    for (int i = 0; i < 100; ++i)
        many.push_back(c.substr(i % 11, 1));
    EXPECT_EQ(probe::ring_size(c), 102);
    EXPECT_EQ(text_of(many[99]), "m");
    b = std::move(c);
    EXPECT_EQ(text_of(b), "moving text");
    many.clear();
    EXPECT_EQ(probe::ring_size(b), 1);
}

TEST(shared_string, comparison)
{
    struct case_ {
        shared_string a;
        shared_string b;
        bool less;
    };
    const case_ cases[] = {
        {"ab", "abc", true},      {"abc", "b", true},  {"ab", "b", true},  {"Z", "a", true},
        {"abc", "ab", false},     {"b", "abc", false}, {"a", "a", false},  {"", "a", true},
        {"", "", false},          {"a", "", false},    {shared_string("\xE9"), "\x7F", false},
        {"\x7F", shared_string("\xE9"), true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(text_of(c.a) + " < " + text_of(c.b));
        EXPECT_EQ(c.a.less(c.b), c.less);
    }
    for (int byte = 1; byte < 0x80; ++byte)
        EXPECT_TRUE(shared_string(char(byte), 1).less(shared_string("\xE9"))) << byte;

    EXPECT_TRUE(shared_string("SIP").equals_nocase("sip"));
    EXPECT_FALSE(shared_string("sip").equals_nocase("sips"));
    EXPECT_FALSE(shared_string("a[").equals_nocase("A{"));  // only letters fold
    EXPECT_TRUE(shared_string().equals_nocase(""));
    EXPECT_TRUE(shared_string("abc").equals("abc"));
    EXPECT_TRUE(shared_string("a\0b", 3).equals("a\0b", 3));
    EXPECT_FALSE(shared_string("a\0b", 3).equals("a"));
    EXPECT_TRUE(shared_string().equals(""));
    EXPECT_TRUE(shared_string("x").substr(1, 1).equals(shared_string()));
    EXPECT_TRUE(shared_string("abc").not_equals("abd"));
}

// Every pair of bytes, at a place compared eight bytes at a time and at
// one compared byte by byte: equal without regard to case exactly when
// both are the same byte, or the same ASCII letter.
TEST(shared_string, equals_nocase_folds_only_ascii_letters)
{
    const auto folded = [](int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    for (const int at : {0, 5, 7, 8, 9}) {
        shared_string a("xY-0123_z"), b("Xy-0123_Z");  // nine bytes: eight, then one
        ASSERT_TRUE(a.equals_nocase(b));
        int wrong = 0;
        for (int x = 0; x < 256; ++x) {
            for (int y = 0; y < 256; ++y) {
                a.set_at(at, char(x));
                b.set_at(at, char(y));
                if (a.equals_nocase(b) != (folded(x) == folded(y)) || b.equals_nocase(a) != a.equals_nocase(b))
                    ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "at " << at;
    }
}

// A literal is compared in line (its length known where it is written,
// the compare unrolled), a text known only at run time through its length
// and a compare of bytes: both give the same answer for every length the
// unrolled compare treats in its own way, and for texts that differ in the
// first, a middle or the last byte.
TEST(shared_string, equals_a_literal_as_any_text)
{
    struct case_ {
        shared_string text;
        bool (*literal)(const shared_string&);
        const char* same;
    };
#define CASE(t, lit) {shared_string(t), [](const shared_string& s) { return s.equals(lit); }, lit}
    const case_ cases[] = {
        CASE("", ""),
        CASE("", "x"),
        CASE("x", ""),
        CASE("A", "A"),
        CASE("A", "a"),
        CASE("SIP/2.0", "SIP/2.0"),
        CASE("SIP/2.1", "SIP/2.0"),
        CASE("REGISTER", "REGISTER"),
        CASE("REGISTEr", "REGISTER"),
        CASE("REGISTER", "REGISTERS"),
        CASE("REGISTERS", "REGISTER"),
        CASE("application/sdp", "application/sdp"),
        CASE("application/sdP", "application/sdp"),
        CASE("bpplication/sdp", "application/sdp"),
        CASE("application/pidf+xml", "application/pidf+xml"),
        CASE("application/pidf+xmL", "application/pidf+xml"),
        CASE("a-somewhat-longer-text-of-forty-2-bytes-!", "a-somewhat-longer-text-of-forty-2-bytes-!"),
        CASE("a-somewhat-longer-text-of-forty-2-bytes-?", "a-somewhat-longer-text-of-forty-2-bytes-!"),
        CASE("a-somewhat-longer-text-Of-forty-2-bytes-!", "a-somewhat-longer-text-of-forty-2-bytes-!"),
    };
#undef CASE
    for (const case_& c : cases) {
        SCOPED_TRACE(text_of(c.text) + " / " + c.same);
        const std::string copy(c.same);  // a text whose length is not known in line
        const bool expected = text_of(c.text) == copy;
        EXPECT_EQ(c.literal(c.text), expected);
        EXPECT_EQ(c.text.equals(copy.c_str()), expected);
        EXPECT_EQ(c.text == copy.c_str(), expected);
        // The same bytes as a view into a larger buffer.
        const shared_string framed = shared_string::concat(shared_string("<"), shared_string::concat(c.text, ">"));
        const shared_string view = framed.substr(1, c.text.length());
        EXPECT_EQ(c.literal(view), expected);
        EXPECT_EQ(view.equals(copy.c_str()), expected);
    }
}

TEST(shared_string, find_and_views)
{
    const shared_string s("abcdef");
    EXPECT_EQ(shared_string("abc").find(""), 0);
    EXPECT_EQ(shared_string("").find(""), -1);
    EXPECT_EQ(shared_string("").find("a"), -1);
    EXPECT_EQ(s.find("cd"), 2);
    EXPECT_EQ(s.find("cdx"), -1);
    EXPECT_EQ(s.find(shared_string("f")), 5);

    struct case_ {
        int pos;
        int count;
        const char* expected;
        bool keeps_buffer;
    };
    const case_ cases[] = {
        {-2, 5, "abc", true},   {0, 6, "abcdef", true}, {2, 100, "cdef", true}, {6, 1, "", true},
        {7, 1, "", false},      {1, 0, "", false},      {-7, 5, "", false},     {3, -1, "", false},
        {INT_MIN, INT_MAX, "", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::to_string(c.pos) + "," + std::to_string(c.count));
        shared_string v = s.substr(c.pos, c.count);
        EXPECT_EQ(text_of(v), c.expected);
        EXPECT_EQ(probe::buffer(v) != nullptr, c.keeps_buffer);
        // The same view made in place: in a string without buffer, in one
        // that views another buffer, and in one of the source's own ring.
        shared_string fresh, other("xyz"), same = s;
        for (shared_string* target : {&fresh, &other, &same}) {
            target->assign_substr(s, c.pos, c.count);
            EXPECT_EQ(text_of(*target), c.expected);
            EXPECT_EQ(probe::buffer(*target), probe::buffer(v));
        }
    }
    EXPECT_EQ(text_of(s.left(2)), "ab");
    EXPECT_EQ(text_of(s.right(2)), "ef");
    EXPECT_EQ(text_of(s.right(10)), "abcdef");
    EXPECT_EQ(text_of(s.right(0)), "");
    EXPECT_EQ(text_of(s.substr_from(-3)), "abcdef");
    EXPECT_EQ(text_of(s.substr_from(4)), "ef");
    EXPECT_EQ(probe::buffer(s.substr_from(6)), nullptr);
    EXPECT_EQ(s.at(0), 'a');
    EXPECT_EQ(s.at(-1), 0);
    EXPECT_EQ(s.at(6), 0);
}

// take_front walks a string without copying: the pieces are views of the
// one buffer, which never moves, even when the walker lets go of it.
TEST(shared_string, take_front_hands_out_views)
{
    struct case_ {
        int skip;
        int count;
        const char* piece;
        const char* rest;
    } cases[] = {
        {0, 3, "abc", "defghij"}, {2, 3, "cde", "fghij"}, {0, 10, "abcdefghij", ""}, {4, 100, "efghij", ""},
        {12, 1, "", ""},          {3, 0, "", "defghij"},  {-2, -5, "", "abcdefghij"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::to_string(c.skip) + "," + std::to_string(c.count));
        shared_string text("abcdefghij");
        shared_string piece("old");
        text.take_front(c.skip, c.count, piece);
        EXPECT_EQ(text_of(piece), c.piece);
        EXPECT_EQ(text_of(text), c.rest);
    }
    // The same with the piece already a view of the walked buffer, and with
    // the walker sharing its ring with a copy: the same texts, and the ring
    // keeps exactly the strings that still view it.
    for (const bool piece_in_ring : {false, true}) {
        for (const bool copy_kept : {false, true}) {
            for (const case_& c : cases) {
                SCOPED_TRACE(std::to_string(c.skip) + "," + std::to_string(c.count) + (piece_in_ring ? " in" : "") +
                             (copy_kept ? " copy" : ""));
                shared_string text("abcdefghij");
                shared_string copy;
                if (copy_kept)
                    copy = text;
                shared_string piece = piece_in_ring ? text.substr(7, 2) : shared_string("old");
                text.take_front(c.skip, c.count, piece);
                EXPECT_EQ(text_of(piece), c.piece);
                EXPECT_EQ(text_of(text), c.rest);
                const int viewers = int(copy_kept) + int(!piece.empty()) + int(!text.empty());
                const shared_string& any = copy_kept ? copy : !piece.empty() ? piece : text;
                EXPECT_EQ(probe::ring_size(any), std::max(viewers, 1));
                EXPECT_EQ(probe::buffer(piece) != nullptr, !piece.empty());
                EXPECT_EQ(probe::buffer(text) != nullptr, !text.empty());
            }
        }
    }

    shared_string walker = filled(1000);
    const pool_block* buffer = probe::buffer(walker);
    shared_string a, b;
    walker.take_front(0, 10, a);
    EXPECT_TRUE(probe::pinned(walker));
    EXPECT_EQ(probe::ring_size(walker), 2);
    walker.take_front(5, 10, a); // a moves along its ring, no new viewer
    EXPECT_EQ(probe::ring_size(walker), 2);
    walker.take_front(0, 5, b);
    EXPECT_EQ(text_of(a), "pqrstuvwxy");
    EXPECT_EQ(text_of(b), "zabcd");
    walker.take_front(0, 2000, a); // the rest; the walker lets go
    EXPECT_TRUE(walker.empty());
    EXPECT_EQ(probe::buffer(walker), nullptr);
    EXPECT_EQ(probe::buffer(b), buffer) << "pinned: no move to a smaller block";
    EXPECT_EQ(text_of(b), "zabcd");
    walker.take_front(0, 1, a); // nothing left to take
    EXPECT_TRUE(a.empty());
}

TEST(shared_string, construction)
{
    struct case_ {
        shared_string made;
        const char* expected;
    };
    const case_ cases[] = {
        {shared_string(123, 2), "123"},
        {shared_string(0, 0), "0"},
        {shared_string(5, 3), "005"},
        {shared_string(-5, 3), "-05"},
        {shared_string(5, 10), "0000000005"},
        {shared_string(5, 12), "5"},
        {shared_string(INT_MIN), "-2147483648"},
        {shared_string(INT_MIN, 10), "-2147483648"},
        {shared_string(INT64_MIN, 30), "-9223372036854775808"},
        {shared_string(int64_t(42)), "42"},
        {shared_string(4294967295u, 12), "4294967295"},
        {shared_string('x', 3), "xxx"},
        {shared_string('x', -1), ""},
        {shared_string('a', 'b', 'c'), "abc"},
        {shared_string('a', 'b', 'c', 'd'), "abcd"},
        {shared_string("abc", 2), "ab"},
        {shared_string("abc", -2), ""},
        {shared_string(""), ""},
        {shared_string::concat("ab", "cd"), "abcd"},
        {shared_string::concat("", ""), ""},
    };
    for (const case_& c : cases)
        EXPECT_EQ(text_of(c.made), c.expected);
    EXPECT_EQ(probe::buffer(shared_string("")), nullptr);
    EXPECT_EQ(probe::buffer(shared_string::concat("", "")), nullptr);
    EXPECT_EQ(shared_string(nullptr, 7).length(), 7);
}

TEST(shared_string, writing)
{
    shared_string s("abc");
    s.set_at(7, 'x');
    EXPECT_EQ(s.length(), 8);
    EXPECT_EQ(text_of(s), std::string("abc\0\0\0\0x", 8));
    s.set_at(-1, 'y');
    EXPECT_EQ(s.length(), 8);
    shared_string t;
    t.set_at(0, 'q');
    EXPECT_EQ(text_of(t), "q");

    shared_string u("ab");
    u.append(u);
    u.append(u);
    EXPECT_EQ(text_of(u), "abababab");
    u.append("");
    u.append(shared_string());
    EXPECT_EQ(u.length(), 8);
    // Appending a zero-terminated text that lies in the string's own full
    // block, which has to grow (and give the old block back) meanwhile.
    shared_string own(nullptr, 44);
    char* p = own.extend(0);
    std::memset(p, '-', 42);
    p[42] = 'a';
    p[43] = 0;
    own.append(own.data() + 42);
    EXPECT_EQ(text_of(own), std::string(42, '-') + std::string("a\0a", 3));

    shared_string r;
    r.reserve(500);
    EXPECT_EQ(probe::capacity(r), 1004u);
    const pool_block* block = probe::buffer(r);
    for (int i = 0; i < 500; ++i)
        r.append('z');
    EXPECT_EQ(probe::buffer(r), block);

    shared_string w("hello");
    shared_string view = w.substr(1, 3);
    w.extend(0)[0] = 'J';
    EXPECT_EQ(text_of(w), "Jello");
    EXPECT_EQ(text_of(view), "ell");

    w.assign("");
    EXPECT_EQ(probe::buffer(w), nullptr);
    w = "again";
    EXPECT_EQ(text_of(w), "again");
    w.clear();
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(*w.data(), 0);
}

TEST(shared_string, pin_and_isolate)
{
    shared_string a = filled(300);
    shared_string b(a);
    b.pin();
    EXPECT_TRUE(probe::pinned(a));
    shared_string c = a.substr(5, 5);
    c.isolate();
    EXPECT_EQ(probe::ring_size(c), 1);
    EXPECT_NE(probe::buffer(c), probe::buffer(a));
    EXPECT_EQ(text_of(c), "fghij");
    const pool_block* own = probe::buffer(c);
    c.isolate();  // already alone: nothing moves
    EXPECT_EQ(probe::buffer(c), own);
}

namespace {

// A text whose byte k is 'a' + (pos0 + k) % 26, so that any view can be
// checked wherever its bytes have moved.
shared_string alphabet(int pos0, int n)
{
    shared_string s(nullptr, n);
    char* p = s.extend(0);
    for (int k = 0; k < n; ++k)
        p[k] = char('a' + (pos0 + k) % 26);
    return s;
}

bool is_alphabet(const shared_string& s, int pos0)
{
    for (int k = 0; k < s.length(); ++k)
        if (s.at(k) != char('a' + (pos0 + k) % 26))
            return false;
    return true;
}

} // namespace

// Three threads copy, cut and drop views of buffers they share through a
// box, so that one thread's departure moves the others' viewers into smaller
// blocks. A fourth thread reads its own copies (one isolated, one pinned on a
// buffer the others keep dropping) without any lock.
TEST(shared_string, threads_share_cut_and_drop)
{
    single_thread_mode = false;
    struct boxed {
        shared_string text;
        int pos0;
    };
    std::mutex box_mutex;
    std::vector<boxed> box;
    std::atomic<bool> go{false};
    std::atomic<int> cutters_done{0};
    std::atomic<int> bad{0};

    const shared_string shared_big = alphabet(0, 1500);
    shared_string isolated = shared_big.substr(30, 40);
    isolated.isolate();
    shared_string pinned = shared_big.substr(700, 40);
    pinned.pin();

    auto cutter = [&](int seed) {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 2000; ++i) {
            const int pos = (i * 13 + seed * 101) % 900;
            shared_string big = alphabet(pos, 600 + (i * 7 + seed) % 500);
            shared_string from_shared = shared_big.substr(pos, 20);
            boxed got;
            {
                std::lock_guard<std::mutex> lock(box_mutex);
                box.push_back({big.substr(i % 300, 1 + (i + seed) % 40), pos + i % 300});
                box.push_back({from_shared.right(5), pos + 15});
                if (box.size() > 48) {
                    got = box[size_t(i) % box.size()];
                    box.erase(box.begin(), box.begin() + 16);
                }
            }
            // big and from_shared leave here; other threads' views of them
            // may be moved into smaller blocks meanwhile.
            big.clear();
            from_shared.clear();
            shared_string cut = got.text.substr(1, 8).left(4);
            cut.isolate();
            if (!is_alphabet(cut, got.pos0 + 1))
                ++bad;
        }
        ++cutters_done;
    };
    auto reader = [&] {
        while (!go)
            std::this_thread::yield();
        while (cutters_done < 3) {
            if (!is_alphabet(isolated, 30) || !is_alphabet(pinned, 700))
                ++bad;
        }
    };

    std::vector<std::thread> threads;
    for (int seed = 1; seed <= 3; ++seed)
        threads.emplace_back(cutter, seed);
    threads.emplace_back(reader);
    go = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    box.clear();
}

// Four threads join and leave the rings of pinned buffers they all view
// (copies, substrings, moves, take_front) while two others cut their own
// texts and drop them, so that their views move into smaller blocks, each
// relocation taking a second ring lock that another thread may hold. Every
// view reads what it should, and every ring ends with its one first viewer.
TEST(shared_string, threads_share_pinned_rings_while_others_relocate)
{
    single_thread_mode = false;
    std::vector<shared_string> pinned;
    for (int j = 0; j < 6; ++j) {
        pinned.push_back(alphabet(j, 200 + 300 * j));
        pinned.back().pin();
    }
    std::atomic<bool> go{false};
    std::atomic<int> bad{0};

    auto sharer = [&](int seed) {
        while (!go)
            std::this_thread::yield();
        std::vector<shared_string> kept;
        shared_string carried;  // a piece of the last round's ring, or of none
        for (int i = 0; i < 20000; ++i) {
            const int j = (i + seed) % 6;
            const shared_string& p = pinned[size_t(j)];
            const int pos = (i * 7 + seed) % (p.length() - 40);
            shared_string view = p.substr(pos, 1 + i % 39);
            shared_string copy = view;
            shared_string tail = copy.right(3);
            if (!is_alphabet(view, j + pos) || !is_alphabet(tail, j + pos + view.length() - tail.length()))
                ++bad;
            shared_string walker = p;
            shared_string piece;
            walker.take_front(pos, 5, piece);
            if (!is_alphabet(piece, j + pos) || !is_alphabet(walker, j + pos + 5))
                ++bad;
            // Into a piece that views another ring (or this one): it leaves
            // that ring first.
            walker.take_front(i % 3, i % 4, carried);
            if (!is_alphabet(carried, j + pos + 5 + i % 3) || carried.length() != i % 4)
                ++bad;
            kept.push_back(std::move(copy));
            if (kept.size() > 32)
                kept.erase(kept.begin(), kept.begin() + 16);
        }
    };
    auto cutter = [&](int seed) {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 4000; ++i) {
            const int pos0 = (i * 11 + seed) % 26;
            shared_string big = alphabet(pos0, 300 + (i * 13) % 3000);
            shared_string cut = big.substr(i % 200, 1 + i % 30);
            big.clear();  // the cut may move into a smaller block
            if (!is_alphabet(cut, pos0 + i % 200))
                ++bad;
        }
    };
    std::vector<std::thread> threads;
    for (int seed = 1; seed <= 4; ++seed)
        threads.emplace_back(sharer, seed);
    for (int seed = 1; seed <= 2; ++seed)
        threads.emplace_back(cutter, seed);
    go = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(probe::ring_size(pinned[size_t(j)]), 1) << j;
        EXPECT_TRUE(is_alphabet(pinned[size_t(j)], j)) << j;
    }
}

// One string handed to four threads (pinned first, as a hand-off wants):
// each reads it through data(), which may find it alone and go without the
// lock, while the others join and leave its ring with copies and views.
// The handed-over string is only read, and its header is not written again.
TEST(shared_string, threads_read_one_handed_over_string_at_once)
{
    single_thread_mode = false;
    const shared_string handed = alphabet(3, 3000);
    handed.pin();
    std::atomic<bool> go{false};
    std::atomic<int> bad{0};
    auto reader = [&](int seed) {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 20000; ++i) {
            const char* p = handed.data();
            const int pos = (i * 31 + seed) % 2900;
            if (p[pos] != char('a' + (3 + pos) % 26))
                ++bad;
            shared_string copy = handed;
            shared_string view = handed.substr(pos, 1 + i % 90);
            if (!is_alphabet(view, 3 + pos) || copy.length() != 3000)
                ++bad;
        }
    };
    std::vector<std::thread> threads;
    for (int seed = 1; seed <= 4; ++seed)
        threads.emplace_back(reader, seed);
    go = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(probe::ring_size(handed), 1);
    EXPECT_TRUE(probe::pinned(handed));
}

// Two threads drop the two viewers of many rings at the same moment: one
// the long text, whose leaving moves the other's short view into a smaller
// block, the other that view, which may find itself alone meanwhile and go
// without the lock. Every block comes back exactly once.
TEST(shared_string, threads_leave_one_ring_at_once)
{
    single_thread_mode = false;
    constexpr int pairs = 512;
    uint64_t free_before[pool_class_count], created_before[pool_class_count];
    for (int c = 0; c < pool_class_count; ++c) {
        free_before[c] = memory_pool::free_blocks(c);
        created_before[c] = pool_classes[c].blocks_created;
    }
    for (int round = 0; round < 40; ++round) {
        std::vector<shared_string> texts, views;
        for (int i = 0; i < pairs; ++i) {
            texts.push_back(alphabet(i, 900));
            views.push_back(texts.back().substr(i % 100, 1 + i % 40));
        }
        std::atomic<int> ready{0};
        // The views' bytes are not read here: they move under the reader
        // (only pinned or isolated strings may be read across threads).
        auto drop = [&](std::vector<shared_string>& mine) {
            ++ready;
            while (ready < 2)
                std::this_thread::yield();
            for (shared_string& s : mine)
                s.clear();
        };
        std::thread a(drop, std::ref(texts));
        std::thread b(drop, std::ref(views));
        a.join();
        b.join();
        for (int i = 0; i < pairs; ++i)
            ASSERT_EQ(probe::ring_size(views[size_t(i)]) + probe::ring_size(texts[size_t(i)]), 2) << round;
    }
    // The threads have given their reserves back: every block is free
    // again, once.
    for (int c = 0; c < pool_class_count; ++c)
        EXPECT_EQ(memory_pool::free_blocks(c) - free_before[c], pool_classes[c].blocks_created - created_before[c])
            << c;
}

} // namespace shared_string_test_cpp
