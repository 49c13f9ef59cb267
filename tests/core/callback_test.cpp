#include "core/callback.h"

#include "core/neighbours.h"

#include "support/seam_override.h"
#include "text_of.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace callback_test_cpp {

using namespace pbx;

namespace {

// A stand-in for the SIP core's transaction record: counts destructions.
int destroyed_packets = 0;
void count_destroyed(pending_packet* packet)
{
    ++destroyed_packets;
    delete packet;
}

struct packet_fixture : ::testing::Test {
    void SetUp() override
    {
        neighbours.destroy_pending_packet = count_destroyed;
        destroyed_packets = 0;
    }
    test_support::seam_override<core_neighbours> saved{neighbours};
};

std::vector<std::string> seen;
const void* seen_address[3];
int32_t seen_integer = 0;
pending_packet* seen_packet = nullptr;


void on_text(const shared_string& a)
{
    seen_address[0] = &a;
    seen.push_back(text_of(a));
}
void on_integer(int32_t v) { seen_integer = v; }
void on_text_integer(const shared_string& a, int32_t v)
{
    seen_address[0] = &a;
    seen.push_back(text_of(a));
    seen_integer = v;
}
void on_three(const shared_string& a, const shared_string& b, const shared_string& c)
{
    seen_address[0] = &a;
    seen_address[1] = &b;
    seen_address[2] = &c;
    seen = {text_of(a), text_of(b), text_of(c)};
}
void on_dns(const shared_string& a, const shared_string& b) { seen = {text_of(a), text_of(b)}; }
void on_packet(pending_packet* p)
{
    seen_packet = p;
    seen_integer = p->references;
    pending_packet::release(p);
}

} // namespace

using callback_packets = packet_fixture;

TEST_F(callback_packets, copies_share_the_packet)
{
    auto* packet = new pending_packet;
    pending_packet::add_reference(packet); // the SIP core's own reference
    {
        callback_argument original(on_packet, packet);
        EXPECT_EQ(packet->references, 2);
        {
            callback_argument copy(original);
            EXPECT_EQ(packet->references, 3);
        }
        EXPECT_EQ(packet->references, 2);
        EXPECT_EQ(destroyed_packets, 0);

        // The call hands over a reference of its own, which the callee drops.
        original.call();
        EXPECT_EQ(seen_packet, packet);
        EXPECT_EQ(seen_integer, 3);
        EXPECT_EQ(packet->references, 2);
    }
    EXPECT_EQ(packet->references, 1);
    pending_packet* ours = packet;
    pending_packet::release(ours);
    EXPECT_EQ(ours, nullptr);
    EXPECT_EQ(destroyed_packets, 1);
}

TEST_F(callback_packets, last_holder_destroys_the_packet)
{
    {
        callback_argument only(on_packet, new pending_packet);
        callback_argument copy(only);
        EXPECT_EQ(only.object->references, 2);
    }
    EXPECT_EQ(destroyed_packets, 1);
}

TEST_F(callback_packets, assignment_of_the_same_packet_keeps_it)
{
    auto* packet = new pending_packet;
    callback_argument a(on_packet, packet);
    callback_argument b(on_packet, packet);
    EXPECT_EQ(packet->references, 2);
    a = b;
    EXPECT_EQ(destroyed_packets, 0);
    EXPECT_EQ(packet->references, 2);
    callback_argument& same = a;
    a = same;
    EXPECT_EQ(packet->references, 2);

    // Assigning another value drops the old reference.
    a = callback_argument(on_integer, 1);
    EXPECT_EQ(packet->references, 1);
    b = callback_argument();
    EXPECT_EQ(destroyed_packets, 1);
}

TEST_F(callback_packets, release_of_null_does_nothing)
{
    pending_packet* none = nullptr;
    pending_packet::release(none);
    EXPECT_EQ(destroyed_packets, 0);
}

TEST(callback, kinds_pass_their_arguments)
{
    callback_argument integer(on_integer, -42);
    integer.call();
    EXPECT_EQ(seen_integer, -42);
    EXPECT_EQ(integer.kind, callback_integer);

    callback_argument text(on_text, shared_string("alpha"));
    text.call();
    EXPECT_EQ(seen.back(), "alpha");
    EXPECT_EQ(seen_address[0], &text.string1);

    callback_argument five;
    five.kind = callback_text_integer;
    five.set_function(on_text_integer);
    five.string1 = shared_string("beta");
    five.integer = -7;
    five.call();
    EXPECT_EQ(seen.back(), "beta");
    EXPECT_EQ(seen_integer, -7);
    EXPECT_EQ(seen_address[0], &five.string1);

    callback_argument six;
    six.kind = callback_three_texts;
    six.set_function(on_three);
    six.string1 = shared_string("x");
    six.string2 = shared_string("y");
    six.string3 = shared_string("z");
    six.call();
    EXPECT_EQ(seen, (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(seen_address[0], &six.string1);
    EXPECT_EQ(seen_address[1], &six.string2);
    EXPECT_EQ(seen_address[2], &six.string3);
}

TEST(callback, dns_answer_goes_to_the_bus_hook)
{
    test_support::seam_override<core_neighbours> saved(neighbours);
    neighbours.soap_dns_answer = on_dns;
    callback_argument answer(shared_string("host.example"), shared_string("1.2.3.4"));
    EXPECT_EQ(answer.kind, callback_dns_answer);
    answer.call();
    EXPECT_EQ(seen, (std::vector<std::string>{"host.example", "1.2.3.4"}));
}

TEST(callback, unknown_kind_and_empty_value_do_nothing)
{
    seen_integer = 0;
    callback_argument odd(on_integer, 5);
    odd.kind = 9;
    odd.call();
    EXPECT_EQ(seen_integer, 0);
    callback_argument empty;
    EXPECT_EQ(empty.kind, callback_none);
    empty.call();
}

TEST(callback, live_records_are_counted)
{
    int64_t before = callback_argument_count.load();
    {
        callback_argument a(on_integer, 1);
        callback_argument b(a);
        callback_argument c;
        EXPECT_EQ(callback_argument_count.load(), before + 3);
        c = a;
        EXPECT_EQ(callback_argument_count.load(), before + 3);
    }
    EXPECT_EQ(callback_argument_count.load(), before);
}

} // namespace callback_test_cpp
