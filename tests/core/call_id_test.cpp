#include "core/call_id.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "core/memory_pool.h"
#include "core/text_of.h"

namespace call_id_test_cpp {

using namespace pbx;

namespace {

TEST(call_id, eight_hex_digits_and_the_pbx_host)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = text_of(make_call_id());
        ASSERT_EQ(id.size(), 12u) << id;
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), 8u) << id;
        EXPECT_EQ(id.substr(8), "@pbx");
        seen.insert(id);
    }
    // Seven random digits: 200 draws hardly ever repeat.
    EXPECT_GT(seen.size(), 190u);
}

// Both halves make Call-IDs at once: no increment of the counter is lost.
TEST(call_id, two_threads_use_every_counter_value_once)
{
    constexpr int per_thread = 100000;
    const bool saved_mode = single_thread_mode;
    single_thread_mode = false; // the threads are started: the pool locks
    const uint32_t before = call_id_counter();
    auto make = [] {
        for (int i = 0; i < per_thread; ++i)
            make_call_id();
    };
    std::thread first(make);
    std::thread second(make);
    first.join();
    second.join();
    EXPECT_EQ(call_id_counter() - before, uint32_t(2 * per_thread));
    single_thread_mode = saved_mode;
}

} // namespace

} // namespace call_id_test_cpp
