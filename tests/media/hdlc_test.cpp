// The HDLC frame check sequence of the audio fax path and the repair of
// frames damaged in one or two bits.
#include "media/hdlc.h"

#include <gtest/gtest.h>

#include <string>

namespace hdlc_test_cpp {

using namespace pbx;

namespace {

shared_string octets(std::initializer_list<int> list)
{
    shared_string s;
    for (int v : list)
        s.append(char(v));
    return s;
}

void flip(shared_string& frame, int bit)
{
    frame.set_at(bit / 8, char(uint8_t(frame.at(bit / 8)) ^ (1u << (bit % 8))));
}

shared_string control_frame(int length)
{
    shared_string frame = octets({0xFF, 0x13});
    for (int i = 2; i < length; ++i)
        frame.append(char(0x30 + i * 7));
    hdlc_append_fcs(frame);
    return frame;
}

} // namespace

// CFR with its FCS: the residue of a good frame, and the FCS octets of the
// X.25 / T.30 CRC (preset ones, complement sent low octet first).
TEST(hdlc, cfr_gets_the_fcs_that_checks_good)
{
    shared_string cfr = octets({0xFF, 0x13, 0x84});
    hdlc_append_fcs(cfr);
    ASSERT_EQ(cfr.length(), 5);
    EXPECT_EQ(hdlc_check(cfr), 0xF0B8);
    // The check value of the CRC over "123456789" is 0x906E.
    shared_string digits("123456789");
    hdlc_append_fcs(digits);
    EXPECT_EQ(uint8_t(digits.at(9)), 0x6E);
    EXPECT_EQ(uint8_t(digits.at(10)), 0x90);
}

TEST(hdlc, repair_by_number_of_flipped_bits)
{
    struct case_ {
        int length;
        std::vector<int> flips;
        bool repaired;
        // whether the repair finds the frame that was sent: on long frames
        // another pair of bits may come first with the same FCS residue
        bool exact;
    } cases[] = {
        {5, {}, true, true},
        {5, {0}, true, true},
        {5, {39}, true, true}, // the last bit of the FCS
        {23, {100}, true, true},
        {5, {3, 17}, true, true},
        {64, {0, 511}, true, false},
        {64, {200, 201}, true, false},
        {65, {10, 300}, false, false}, // two bits only up to 64 octets
        {5, {1, 9, 30}, false, false},
        {30, {5, 77, 150}, false, false},
    };
    for (const case_& c : cases) {
        const shared_string good = control_frame(c.length - 2);
        shared_string frame = good;
        frame.isolate();
        for (int bit : c.flips)
            flip(frame, bit);
        const shared_string damaged(frame.data(), frame.length());
        const bool ok = hdlc_repair(frame);
        EXPECT_EQ(ok, c.repaired) << c.length << " octets, " << c.flips.size() << " flips";
        if (c.repaired) {
            EXPECT_EQ(hdlc_check(frame), hdlc_good_residue);
            if (c.exact) {
                EXPECT_TRUE(frame.equals(good)) << c.length << " octets";
            }
        } else {
            // a failed repair leaves the frame as it came (a three-bit
            // error may still alias to another good frame, not with these)
            EXPECT_TRUE(frame.equals(damaged));
        }
    }
}

// The repair takes the first good candidate in bit order: of all single
// flips the lowest, of all pairs the lowest first and then second bit, so
// that it matches a search that recomputes the CRC per candidate.
TEST(hdlc, repair_takes_the_first_candidate_of_the_plain_search)
{
    for (int length : {3, 6, 12}) {
        for (int seed = 0; seed < 40; ++seed) {
            shared_string frame = control_frame(length);
            frame.isolate();
            const int bits = 8 * frame.length();
            flip(frame, (seed * 37) % bits);
            flip(frame, (seed * 91 + 5) % bits);
            if (seed % 3 == 0)
                flip(frame, (seed * 13 + 2) % bits);
            shared_string plain(frame.data(), frame.length());
            bool plain_ok = hdlc_check(plain) == hdlc_good_residue;
            for (int i = 0; i < bits && !plain_ok; ++i) {
                flip(plain, i);
                plain_ok = hdlc_check(plain) == hdlc_good_residue;
                if (!plain_ok)
                    flip(plain, i);
            }
            for (int i = 0; i < bits && !plain_ok; ++i) {
                for (int j = 0; j < bits && !plain_ok; ++j) {
                    if (i == j)
                        continue;
                    flip(plain, i);
                    flip(plain, j);
                    plain_ok = hdlc_check(plain) == hdlc_good_residue;
                    if (!plain_ok) {
                        flip(plain, i);
                        flip(plain, j);
                    }
                }
            }
            shared_string fast(frame.data(), frame.length());
            EXPECT_EQ(hdlc_repair(fast), plain_ok) << length << "/" << seed;
            EXPECT_TRUE(fast.equals(plain)) << length << "/" << seed;
        }
    }
}

} // namespace hdlc_test_cpp
