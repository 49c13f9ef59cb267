/*
 * Checks how a web language is chosen: the account's own value, then the domain's, then system
 * setting 188, and "en" when none of them is set. One domain has a language and the other has
 * none, and the accounts are read under different system settings.
 */
#include "call/dialplan/languages.h"

#include <gtest/gtest.h>

#include "db/schema.h"
#include "routing_fixture.h"

namespace languages_test_cpp {

using namespace pbx;
using call_test::str;

namespace {

class languages_test : public call_test::routing_fixture {};

} // namespace

TEST_F(languages_test, the_most_specific_language_that_is_set_wins)
{
    const int32_t de = domain("de.example.com", {{"lang_web", "de"}});
    const int32_t plain = domain("plain.example.com");
    const int32_t speaker = extension(de, "201", {{"lang_web", "fr"}});
    const int32_t quiet = extension(de, "202");
    const int32_t lone = extension(plain, "203");
    // For an attendant lang_web is not used, so this "fr" must not show up and the domain's "de"
    // is expected. A conference room has its own value in the language column.
    const int32_t attendant = add_account(de, "attendants", "300", {{"lang_web", "fr"}});
    const int32_t room = add_account(de, "conferences", "400", {{"language", "it"}});
    const int32_t silent_room = add_account(de, "conferences", "401", {});
    struct case_ {
        const char* system;
        int32_t account;
        const char* expected;
    };
    const case_ cases[] = {
        {"", speaker, "fr"},   {"", quiet, "de"},      {"", lone, "en"},      {"es", lone, "es"},
        {"", attendant, "de"}, {"", room, "it"},       {"", silent_room, "de"}, {"es", 0, "es"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.expected);
        setting(188, c.system);
        EXPECT_EQ(str(get_account_web_language(c.account)), c.expected);
    }
    setting(188, "");
    EXPECT_EQ(str(get_domain_web_language(de)), "de");
    EXPECT_EQ(str(get_domain_web_language(plain)), "en");
    // Domain 0 has no row to ask, so the system setting decides, and "en" after it.
    EXPECT_EQ(str(get_domain_web_language(0)), "en");
    setting(188, "nl");
    EXPECT_EQ(str(get_domain_web_language(0)), "nl");
    EXPECT_EQ(str(get_system_web_language()), "nl");
}

} // namespace languages_test_cpp
