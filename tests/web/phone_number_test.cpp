// The normal form of typed phone numbers.
#include "web/forms/phone_number.h"
#include "forms_fixture.h"

namespace phone_number_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// Gives the tests one domain with country code 41 and area code 044. A test passes that domain to
// have national numbers turned into international ones, or 0 to have them cleaned only.
class phone_number : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        zurich = add_domain("zurich.test");
        tables::domains.set(zurich, "country_code", shared_string("41"), false, false);
        tables::domains.set(zurich, "area_code", shared_string("044"), true, false);
    }
    int32_t zurich = 0;
};

} // namespace

TEST_F(phone_number, normal_forms)
{
    struct case_ {
        std::string input;
        bool in_zurich;
        std::string normal;
    };
    // Text that does not read as a typed number keeps its spaces and signs and only has its ASCII
    // letters lowered: "Room 12" gives "room 12", and the two bytes of the umlaut stay. "(0)44-123
    // 45 67" is 0441234567 without its punctuation, and country code 41 then takes the place of
    // the leading 0: +41441234567.
    const case_ cases[] = {
        {"", true, ""},
        {"+", true, "+"},
        {" +41 44", true, " +41 44"},
        {"1+2", true, "1+2"},
        {"12#", true, "12#"},
        {"ABC123", true, "abc123"},
        {"Room 12", true, "room 12"},
        {"*72", true, "*72"},
        {"Alice", false, "alice"},
        {"123", true, "123"},
        {"12\t3", true, "12\t3"},
        {"Z\xC3\x9C" "RICH 1", true, "z\xC3\x9C" "rich 1"},
        {"(0)44-123 45 67", true, "+41441234567"},
        {"0041 44 123 45 67", true, "+41441234567"},
        {"044/123.45.67", false, "0441234567"},
        {"044 123 45 67", false, "0441234567"},
        {"+1 (555) 123-4567", true, "+15551234567"},
        {"+41441234567", true, "+41441234567"},
    };
    for (const case_& k : cases) {
        const shared_string normal = normalize_phone_number(k.in_zurich ? zurich : 0, text(k.input));
        EXPECT_EQ(str(normal), k.normal) << k.input;
    }
}

TEST_F(phone_number, cleaning_converts_nothing)
{
    struct case_ {
        std::string input;
        std::string clean;
    };
    // Cleaning takes no domain, so the leading 0 of "044 123 45 67" stays. A lone "-" leaves
    // nothing, while "1+2", with its plus inside, is kept as it is.
    const case_ cases[] = {
        {"+41 (44) 123 45 67", "+41441234567"}, {"044 123 45 67", "0441234567"}, {"Alice", "alice"},
        {"", ""}, {"1+2", "1+2"}, {"-", ""},
    };
    for (const case_& k : cases)
        EXPECT_EQ(str(clean_phone_number(text(k.input))), k.clean) << k.input;
}

// A number already in normal form comes back without a copy.
TEST_F(phone_number, a_normal_number_is_not_copied)
{
    for (const char* input : {"+41441234567", "123", "alice", "*72", "0441234567"}) {
        const shared_string number(input);
        // Domain 0 leaves the leading 0 of 0441234567 alone, so that input needs no change either
        // and its buffer can be shared.
        EXPECT_TRUE(normalize_phone_number(0, number).shares_buffer(number)) << input;
        EXPECT_TRUE(clean_phone_number(number).shares_buffer(number)) << input;
    }
}

} // namespace phone_number_test_cpp
