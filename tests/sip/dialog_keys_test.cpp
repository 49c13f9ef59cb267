#include "sip/dialog_keys.h"

#include <gtest/gtest.h>

#include "core/logging.h"
#include "sip_support.h"
#include "support/log_capture.h"

namespace dialog_keys_test_cpp {

using namespace pbx;
using sip_test::ss;

namespace {

struct dialog_keys_scope {
    dialog_keys_scope() { dialog_ids.clear(); }
    ~dialog_keys_scope() { dialog_ids.clear(); }
};

// The entry's next_cseq set to a known value.
void set_next(const char* call_id, const char* tag, uint32_t value)
{
    find_dialog_entry(call_id, tag)->next_cseq = value;
}

} // namespace

TEST(dialog_keys, a_dialog_numbers_invite_ack_bye_and_reinvite)
{
    dialog_keys_scope scope;
    register_dialog_id("c1", "t1", 1);
    const uint32_t n = current_dialog_cseq("c1", "t1");
    EXPECT_LE(n, 32767u) << "a new entry starts below 2^15";
    EXPECT_EQ(next_dialog_cseq("CANCEL", "c1", "t1"), 0u) << "no INVITE yet";
    struct case_ {
        const char* method;
        uint32_t expected; // offset from n
    } cases[] = {
        {"INVITE", 0}, {"ACK", 0}, {"BYE", 1}, {"INVITE", 2}, {"ACK", 2}, {"CANCEL", 2}, {"INFO", 3},
        // Methods are compared as whole, case-sensitive texts.
        {"ack", 4},
    };
    for (const case_& c : cases)
        EXPECT_EQ(next_dialog_cseq(c.method, "c1", "t1"), n + c.expected) << c.method;
    EXPECT_EQ(find_dialog_entry("c1", "t1")->kind, 1);
}

TEST(dialog_keys, keys_are_entered_once_moved_with_their_counters_and_removed)
{
    dialog_keys_scope scope;
    register_dialog_id("c1", "t1", 1);
    set_next("c1", "t1", 500);
    next_dialog_cseq("INVITE", "c1", "t1");
    // Entered again: the first counters stay, kind included.
    register_dialog_id("c1", "t1", 0);
    EXPECT_EQ(current_dialog_cseq("c1", "t1"), 501u);
    EXPECT_EQ(find_dialog_entry("c1", "t1")->kind, 1);

    rekey_dialog_id("c1", "t1", "t2");
    EXPECT_EQ(current_dialog_cseq("c1", "t1"), 0u);
    EXPECT_EQ(find_dialog_entry("c1", "t1"), nullptr);
    EXPECT_EQ(next_dialog_cseq("ACK", "c1", "t2"), 500u);
    EXPECT_EQ(next_dialog_cseq("BYE", "c1", "t2"), 501u);
    EXPECT_EQ(find_dialog_entry("c1", "t2")->kind, 1);
    // A missing old key changes nothing.
    rekey_dialog_id("c1", "gone", "t3");
    EXPECT_EQ(find_dialog_entry("c1", "t3"), nullptr);

    // An empty tag makes the Call-ID alone the key.
    register_dialog_id("c2", "", 0);
    EXPECT_EQ(dialog_key("c2", ""), ss("c2"));
    set_next("c2", "", 9);
    EXPECT_EQ(next_dialog_cseq("NOTIFY", "c2", ""), 9u);

    unregister_dialog_id("c1", "t2");
    unregister_dialog_id("c1", "t2");
    EXPECT_EQ(current_dialog_cseq("c1", "t2"), 0u);
}

TEST(dialog_keys, requests_outside_a_dialog_get_a_random_number_and_notify_is_logged)
{
    dialog_keys_scope scope;
    test_support::log_capture log(log_category_sip, 1);
    bool above_32768 = false;
    for (int i = 0; i < 200; ++i) {
        const uint32_t v = next_dialog_cseq("OPTIONS", "nowhere", "x");
        ASSERT_GE(v, 1u);
        ASSERT_LE(v, 65536u);
        above_32768 = above_32768 || v > 32768;
    }
    EXPECT_TRUE(above_32768) << "16 bits of the secure source";
    EXPECT_TRUE(log.all().empty()) << log.all();
    const uint32_t v = next_dialog_cseq("NOTIFY", "sub-9", "tag-9");
    EXPECT_GE(v, 1u);
    EXPECT_LE(v, 65536u);
    EXPECT_TRUE(log.has("1 Unregistered subscription sub-9 (tag=tag-9)")) << log.all();
    EXPECT_TRUE(dialog_ids.empty()) << "nothing is entered";
}

TEST(dialog_keys, counters_wrap_around_unsigned)
{
    dialog_keys_scope scope;
    register_dialog_id("c", "t", 1);
    set_next("c", "t", 0xffffffffu);
    EXPECT_EQ(next_dialog_cseq("INVITE", "c", "t"), 0xffffffffu);
    EXPECT_EQ(next_dialog_cseq("ACK", "c", "t"), 0xffffffffu);
    EXPECT_EQ(next_dialog_cseq("BYE", "c", "t"), 0u);
    EXPECT_EQ(current_dialog_cseq("c", "t"), 1u);
}

TEST(dialog_keys, keys_are_found_by_their_parts_in_the_order_of_their_texts)
{
    struct case_ {
        const char* text;
        const char* call_id;
        const char* tag;
    } cases[] = {
        {"c1 t", "c1", "t"},  {"c1", "c1", ""},     {"c1", "c1", "t"},    {"c1 t", "c1", ""},
        {"c1 ta", "c1", "t"}, {"c1 t", "c1", "ta"}, {"c1!", "c1", "t"},   {"c10", "c1", "t"},
        {"c2", "c1", "t"},    {"", "", ""},         {"\xff", "c1", "t"},  {"c1 \x80", "c1", "t"},
    };
    for (const case_& c : cases) {
        const shared_string text(c.text), call_id(c.call_id), tag(c.tag);
        const shared_string joined = dialog_key(call_id, tag);
        const int expected = text.less(joined) ? -1 : joined.less(text) ? 1 : 0;
        const int got = dialog_key_less::compare(std::string_view(text.data(), size_t(text.length())),
                                                 dialog_key_parts{call_id, tag});
        EXPECT_EQ((got > 0) - (got < 0), expected) << c.text << " | " << c.call_id << " " << c.tag;
    }
}

} // namespace dialog_keys_test_cpp
