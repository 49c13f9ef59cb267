/*
 * Checks the variables reported to an action URL when a call is new and when it connects, along
 * with the number forms that some of them carry. The fixture swaps the sender in call_neighbours
 * for one that copies each request into a shared list. A test makes its domain, trunk, extension
 * and call rows first, runs the function under check, then compares that list with what the rows
 * should yield.
 */
#include "call/routing/call_variables.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accounts/number_forms.h"
#include "accounts/account_accessors.h"
#include "routing_fixture.h"

namespace call_variables_test_cpp {

using namespace pbx;
using call_test::calls;
using call_test::ss;
using call_test::str;

namespace {

// The requests handed to the action-URL sender: domain, URL and variables.
struct sent_request {
    int32_t domain = 0;
    std::string url;
    std::vector<std::pair<std::string, std::string>> fields;
    // Gives lookup by name, but loses the sending order and folds a repeated name into one entry.
    // A check of order or repeats has to read fields instead.
    std::map<std::string, std::string> map() const { return {fields.begin(), fields.end()}; }
};
// The fake sender captures nothing and reaches this list as a global. The list outlasts a single
// test, so SetUp has to empty it.
std::vector<sent_request> sent;

class call_variables_test : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        routing_fixture::SetUp();
        sent.clear();
        // Set after the base set-up, so this sender is the one in force when the test body runs.
        // The texts are copied into std::string, so a record does not depend on the arguments once
        // the call returns.
        call_neighbours.action_url_send = [](int32_t domain, const shared_string& url, const action_url_fields& f) {
            sent_request r{domain, str(url), {}};
            for (const auto& [name, value] : f)
                r.fields.emplace_back(str(name), str(value));
            sent.push_back(r);
        };
        // With country code 1, a ten-digit number such as 2125550199 is reported as +12125550199.
        d_ = domain("us.example.com", {{"country_code", "1"}, {"area_code", "212"}});
    }
    int32_t d_ = 0;
};

TEST_F(call_variables_test, number_forms_of_global_and_internal_numbers)
{
    struct case_ {
        const char* n;
        const char* e164;
        const char* nanpa;
        const char* row;
    };
    // The e164 form strips a leading plus and leaves other text alone. The nanpa form drops "+1";
    // for anything else it puts 011 in place of the first character, whatever that is, so 201
    // becomes 011 and 01. The row form does the same with 00 and has no special case for country
    // code 1. Empty input leaves the bare prefix.
    const case_ cases[] = {
        {"+12125550100", "12125550100", "2125550100", "0012125550100"},
        {"+4930123456", "4930123456", "01149" "30123456", "004930123456"},
        {"201", "201", "01101", "0001"},
        // A name loses its first character in the forms that drop one.
        {"alice", "alice", "011lice", "00lice"},
        {"", "", "011", "00"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(str(number_form_e164(ss(c.n))), c.e164);
        EXPECT_EQ(str(number_form_nanpa(ss(c.n))), c.nanpa);
        EXPECT_EQ(str(number_form_row(ss(c.n))), c.row);
    }
}

TEST_F(call_variables_test, a_new_call_sends_every_variable_in_name_order)
{
    const int32_t t = trunk(d_, {{"name", "carrier"}});
    const int32_t a = extension(d_, "201");
    const int32_t call = call_object(d_, {{"from", "\"Bob Smith\" <sip:2125550100@gw>"},
                                          {"to", "<sip:201@us.example.com>"},
                                          {"id", "cid-1"},
                                          {"lang", "en"},
                                          {"clip", "false"}});
    const int32_t l = leg(call, {{"source", "10.0.0.9"}});
    // The target goes in without a plus and comes back as a global number with all its forms. The
    // false is the loopback flag, so the trunk is reported by its own name.
    call_variables_from_to(call, l, d_, ss("http://crm/new"), ss("2125550199"), false, t, a);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].domain, d_);
    EXPECT_EQ(sent[0].url, "http://crm/new");
    // 201 is an internal number, so even its plus form has no plus. The To header has no display
    // name, yet to-display is still sent, with an empty value.
    const std::map<std::string, std::string> expected = {
        {"id", std::to_string(call)},
        {"from", "\"Bob Smith\" <sip:2125550100@gw>"},
        {"from-ani-raw", "2125550100"},
        {"from-ani", str(global_to_local_number(d_, ss("+12125550100")))},
        {"from-ani-e164", "12125550100"},
        {"from-ani-nanpa", "2125550100"},
        {"from-ani-plus", "+12125550100"},
        {"from-ani-row", "0012125550100"},
        {"from-display", "Bob Smith"},
        {"to", "<sip:201@us.example.com>"},
        {"to-ani-raw", "201"},
        {"to-ani", "201"},
        {"to-ani-e164", "201"},
        {"to-ani-nanpa", "01101"},
        {"to-ani-plus", "201"},
        {"to-ani-row", "0001"},
        {"to-display", ""},
        {"callid", "cid-1"},
        {"domain", "us.example.com"},
        {"lang", "en"},
        {"clip", "false"},
        {"trunk", "carrier"},
        {"extension", "201"},
        {"source", "10.0.0.9"},
        {"target", "+12125550199"},
        {"target-ani", str(global_to_local_number(d_, ss("+12125550199")))},
        {"target-ani-e164", "12125550199"},
        {"target-ani-nanpa", "2125550199"},
        {"target-ani-plus", "+12125550199"},
        {"target-ani-row", "0012125550199"},
    };
    // Comparing whole maps fails on an unexpected variable as well as on a missing one.
    EXPECT_EQ(sent[0].map(), expected);
    // Sent ordered by name, each name once.
    std::vector<std::string> names;
    // Reads the raw list, because a name sent twice would go unnoticed in the map comparison but
    // makes this list longer than the sorted one.
    for (const auto& f : sent[0].fields)
        names.push_back(f.first);
    std::vector<std::string> sorted;
    for (const auto& e : expected)
        sorted.push_back(e.first);
    EXPECT_EQ(names, sorted);
}

TEST_F(call_variables_test, empty_url_sends_nothing_and_loopback_is_lo)
{
    const int32_t t = trunk(d_, {{"name", "carrier"}});
    const int32_t call = call_object(d_, {{"from", "<sip:anonymous@anonymous.invalid>"}, {"to", "<sip:201@x>"}});
    const int32_t l = leg(call);
    call_variables_from_to(call, l, d_, shared_string(), ss("201"), false, t, 0);
    EXPECT_TRUE(sent.empty());

    // Same call and trunk, now with the loopback flag set: "lo" takes the place of "carrier".
    // Extension 0 stands for no extension and gives an empty variable.
    call_variables_from_to(call, l, d_, ss("http://crm/new"), ss("201"), true, t, 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].map()["trunk"], "lo");
    EXPECT_EQ(sent[0].map()["extension"], "");
}

TEST_F(call_variables_test, a_connected_call_goes_to_the_extensions_url_then_the_domains)
{
    const int32_t group = add_account(d_, "hunts", "700");
    const int32_t a = extension(d_, "201");
    const int32_t call = call_object(d_, {{"from", "<sip:2125550100@gw>"}, {"to", "<sip:700@x>"}, {"id", "c2"}});

    // Neither the extension nor the domain has an acturl_connect yet, so there is no URL to send
    // to.
    call_variables(call, d_, group, a);
    EXPECT_TRUE(sent.empty());

    tables::users.set(a, "acturl_connect", ss("http://ext/connect"), false, false);
    tables::domains.set(d_, "acturl_connect", ss("http://dom/connect"), false, false);
    call_variables(call, d_, group, a);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].url, "http://ext/connect");
    EXPECT_EQ(sent[1].url, "http://dom/connect");
    // A connected call reports its group and extension, but no number forms, trunk, source or
    // target. The call row has no lang or clip, and both are still sent empty.
    const std::map<std::string, std::string> expected = {
        {"id", std::to_string(call)}, {"from", "<sip:2125550100@gw>"}, {"to", "<sip:700@x>"},
        {"callid", "c2"},            {"domain", "us.example.com"},  {"lang", ""},
        {"clip", ""},                {"group", "700"},               {"extension", "201"},
    };
    EXPECT_EQ(sent[0].map(), expected);
    // Compares the vectors, so both URLs must get the same variables in the same order.
    EXPECT_EQ(sent[1].fields, sent[0].fields);
}

} // namespace

} // namespace call_variables_test_cpp
