/*
 * Renders small templates through the engine and checks the words that stand for an account's
 * names, credentials and line count. Besides the text, the engine reports the places of secret
 * values as offset and length in the output, and the tests compare these as well. Two of the words
 * also write: the LDAP password is created on first use, and the phone's password moves the end of
 * an open provisioning window. The tick counter stands still during a test, so those times can be
 * compared exactly.
 */
#include "prov/template/account_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_fixture.h"
#include "accounts/account_settings.h"
#include "call/dialplan/number_display.h"
#include "core/clock_source.h"
#include "core/time_ms.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "prov/buttons/phone_buttons.h"
#include "prov/template/template_engine.h"

namespace account_words_test_cpp {

using namespace pbx;
using accounts_test::ss;
using accounts_test::str;

namespace {

// A constant tick count, 2 to the power of 40. Because no time passes, a window set to 60 seconds
// from now is still exactly 60 seconds away when it is checked.
int64_t fixed_ticks() { return int64_t(1) << 40; }

// Extension 201 of d.example (country code 1) on the phone "001565ABCDEF".
class account_words : public accounts_test::account_fixture {
protected:
    // Country code 1 is needed for the number formats, and the phone's "pass" is what the word
    // "mac-hash" returns. The tick counter is replaced last.
    void SetUp() override
    {
        account_fixture::SetUp();
        phone_buttons_reset();
        register_account_words();
        domain_ = add_domain("d.example");
        tables::domains.set(domain_, "country_code", "1", true, false);
        account_ = add_account(domain_, "extensions", "201");
        phone_ = tables::macs.create(false);
        tables::macs.set(phone_, "adr", "001565ABCDEF", false, false);
        tables::macs.set(phone_, "pass", "phone-secret", true, false);
        saved_ticks_ = tick_counter;
        tick_counter = fixed_ticks;
    }
    void TearDown() override
    {
        // Put back first, so that the rest of the teardown runs with the real clock.
        tick_counter = saved_ticks_;
        phone_buttons_reset();
        account_fixture::TearDown();
    }

    // The default MAC is in lower case while the row holds upper case, so each lookup of the phone
    // here also depends on case being ignored. Without an account the engine gets an empty list,
    // not an id of 0.
    std::string render(const std::string& text, const char* encoding = "", bool with_account = true,
                       const char* mac = "001565abcdef")
    {
        std::vector<int32_t> accounts;
        if (with_account)
            accounts.push_back(account_);
        pnp_attribute_map attributes{{"mac", mac}};
        // The spans are a member so that spans() can show those of the latest render; they are
        // emptied to keep the previous ones out.
        spans_.clear();
        return str(get_pnp_parameter(0, ss(text), "t", encoding, accounts, attributes, 1, spans_));
    }

    // Writes each span as "offset+length", separated by blanks: "0+3 4+4". An empty string means
    // that nothing was marked secret.
    std::string spans() const
    {
        std::string out;
        for (const auto& [at, length] : spans_)
            out += (out.empty() ? "" : " ") + std::to_string(at) + "+" + std::to_string(length);
        return out;
    }

    int32_t domain_ = 0;
    int32_t account_ = 0;
    int32_t phone_ = 0;
    pnp_secret_spans spans_;
    tick_counter_source saved_ticks_ = nullptr;
};

TEST_F(account_words, names_and_values_of_the_account)
{
    tables::domains.set(domain_, "mb_prefix", "*97", false, false);
    tables::domains.set(domain_, "prov_user", "admin", true, false);
    tables::users.set(account_, "param2", "p2", true, false);
    tables::extensions.set(type_row(account_), "first_name", "Ann", true, false);
    const int32_t plus = add_account(domain_, "extensions", "+12125550123");
    struct case_ {
        const char* text;
        const char* expected;
    };
    // An argument that is not recognised, as in "{account other}", leaves the plain number. The
    // voicemail callback is the domain's prefix followed by the account, "*97" and "201". A
    // parameter that is not set, like the first one here, gives empty text.
    const case_ cases[] = {
        {"{account}|{account other}|{id}", "201|201|"},
        {"{domain}|{domain-alias}|{mwicallback}", "d.example|d.example|*97201"},
        {"{display-name}|{parameter1}|{parameter2}|{admin-user}", "Ann||p2|admin"},
        {"{lines}", "0"},
    };
    for (const case_& c : cases) {
        std::string expected = c.expected;
        // The row id is known only at run time, so it is added behind the fixed part of the
        // expectation.
        if (std::string(c.text).find("{id}") != std::string::npos)
            expected += std::to_string(account_);
        EXPECT_EQ(render(c.text), expected) << c.text;
        // The administrator's user name is among these words, and it is not marked as secret.
        EXPECT_EQ(spans(), "") << c.text;
    }
    // A second alias row of the domain, in row order after its own name.
    const int32_t alias = tables::domain_alias.create(false);
    tables::domain_alias.set(alias, "domain", shared_string(domain_), false, false);
    tables::domain_alias.set(alias, "name", "alias.example", true, false);
    EXPECT_EQ(render("{domain-alias}"), "alias.example");

    // A "+" number grouped for display, and in its dialable form.
    std::vector<int32_t> accounts{plus};
    // Calls the engine directly, because render() passes only account_.
    pnp_attribute_map attributes;
    pnp_secret_spans spans;
    const std::string grouped = str(format_phone_number(domain_, "+12125550123"));
    // Makes sure that grouping changes the number at all; otherwise the next check could pass with
    // plain text.
    EXPECT_NE(grouped, "+12125550123");
    // The local form drops "+1", since 1 is the domain's country code.
    EXPECT_EQ(str(get_pnp_parameter(0, "{account display}|{account local}|{account}", "t", "", accounts,
                                    attributes, 1, spans)),
              grouped + "|2125550123|+12125550123");
}

TEST_F(account_words, line_count_of_the_phone)
{
    // Only the type "private" in lower case counts as a line, so three buttons give 2.
    set_account_buttons(phone_, ss(R"({"buttons":[{"type":"private"},{"type":"Private"},{"type":"private"}]})"));
    EXPECT_EQ(render("{lines}", "", true, "001565ABCDEF"), "2");
    // An unknown MAC gives "0" and not empty text.
    EXPECT_EQ(render("{lines}", "", true, "001565FFFFFF"), "0");
}

TEST_F(account_words, credentials_are_secret_spans)
{
    set_account_setting(account_, "password", "a&b");
    set_account_setting(account_, "web_pass", "w3b");
    set_account_setting(account_, "mb_pin", "1234");
    tables::domains.set(domain_, "prov_pass", "pp", false, false);
    tables::domains.set(domain_, "prov_pin", "", true, false);
    // The hash covers the account name, a colon and the web password.
    const std::string hash = str(md5_hex("201:w3b"));
    ASSERT_EQ(hash.size(), 32u);
    struct case_ {
        const char* text;
        const char* encoding;
        std::string expected;
        const char* spans;
    };
    // Spans are measured in the final, encoded text: with "xml" the password "a&b" takes 7
    // characters as "a&amp;b". In the third case the values start at 0, 4 and 9, and the empty PIN
    // at the end gets no span.
    const case_ cases[] = {
        {"x={password}", "", "x=a&b", "2+3"},
        {"x={sip-pass}", "xml", "x=a&amp;b", "2+7"},
        {"{web-pass}|{pin}|{admin-pass}|{admin-pin}", "", "w3b|1234|pp|", "0+3 4+4 9+2"},
        {"h={webhash}", "", "h=" + hash, "2+32"},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(render(c.text, c.encoding), c.expected) << c.text;
        EXPECT_EQ(spans(), c.spans) << c.text;
    }
}

TEST_F(account_words, ldap_password_is_made_once)
{
    // The first render creates the password, 16 digits and lower-case letters, and stores it in
    // the account. Later renders must return the same one, or phones that already have it would be
    // refused.
    const std::string first = render("{ldap-pass}");
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    EXPECT_EQ(str(get_account_setting(account_, "ldap_pass")), first);
    EXPECT_EQ(render("{ldap-pass}"), first);
    EXPECT_EQ(spans(), "0+16");
    // The length is given explicitly for two raw bytes that do not form valid UTF-8.
    set_account_setting(account_, "ldap_pass", shared_string("\xff\xfe", 2));
    EXPECT_NE(render("{ldap-pass}"), first) << "a value that is not UTF-8 is made anew";
}

TEST_F(account_words, mac_hash_moves_an_open_window)
{
    const int64_t f = counter_frequency;
    // The window's end is stored as a tick count in hexadecimal. Here it lies 5 seconds ahead, so
    // the window is open.
    set_account_setting(account_, "pnp_open", hex_of_8_bytes(uint64_t(fixed_ticks() + 5 * f)));
    EXPECT_EQ(render("{mac-hash 60}"), "phone-secret");
    EXPECT_EQ(spans(), "0+12");
    const shared_string moved = get_account_setting(account_, "pnp_open");
    // The argument counts from now and is not added to the 5 seconds that were left.
    EXPECT_EQ(counter_seconds_until(moved, fixed_ticks()), 60);
    EXPECT_EQ(value_of_8_bytes_hex(moved), uint64_t(fixed_ticks() + 60 * f));
    // Without an argument the length comes from a setting. It can also shorten the window, here
    // from 60 seconds to 15.
    render("{mac-hash}");
    EXPECT_EQ(counter_seconds_until(get_account_setting(account_, "pnp_open"), fixed_ticks()), 15)
        << "the setting pnp_machash";

    set_account_setting(account_, "pnp_open", "");
    // The password is returned even when no window is open; only moving the end depends on it.
    EXPECT_EQ(render("{mac-hash 60}"), "phone-secret");
    EXPECT_EQ(str(get_account_setting(account_, "pnp_open")), "") << "a closed window stays closed";

    // Opens the window again with the earlier value, so that a wrong move to 600 seconds would
    // show.
    set_account_setting(account_, "pnp_open", moved);
    EXPECT_EQ(render("{mac-hash 600}", "", true, "001565FFFFFF"), "");
    EXPECT_EQ(str(get_account_setting(account_, "pnp_open")), str(moved)) << "unknown phone: unchanged";
}

TEST_F(account_words, nothing_without_an_account)
{
    const std::vector<const char*> words = {
        "account",    "id",        "domain",     "domain-alias", "display-name", "mwicallback", "parameter1",
        "parameter2", "parameter3", "lines",     "password",     "sip-pass",     "web-pass",    "webhash",
        "ldap-pass",  "pin",        "admin-user", "admin-pass",  "admin-pin",    "mac-hash"};
    // A recognisable value, so that any write to the setting by "mac-hash" would be noticed.
    set_account_setting(account_, "pnp_open", "00");
    for (const char* word : words) {
        // The brackets show that the word was replaced by empty text and not left standing in the
        // output.
        EXPECT_EQ(render(std::string("[{") + word + "}]", "", false), "[]") << word;
        EXPECT_EQ(spans(), "") << word;
    }
    // Words with side effects must not act either: no password is created and the window stays as
    // it was.
    EXPECT_EQ(str(get_account_setting(account_, "ldap_pass")), "");
    EXPECT_EQ(str(get_account_setting(account_, "pnp_open")), "00");
}

} // namespace

} // namespace account_words_test_cpp
