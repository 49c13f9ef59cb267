// The SOAP operations on tenants and accounts: domains, trunks, dial
// plans, accounts, credit and the registration count, with what they log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/logging.h"
#include "db/schema.h"
#include "soap_support.h"

namespace soap_tenants_test_cpp {

using namespace pbx;
using namespace soap_test;
using cti_test::log_messages;

shared_string s(const char* t) { return shared_string(t); }

class soap_tenants : public cti_test::cti_fixture {
protected:
    void SetUp() override
    {
        cti_fixture::SetUp();
        env->log->also(log_category_soap, 9);
        use_web_sessions();
    }
    std::string op(const std::string& name, const std::string& content) const
    {
        return body_of(call_operation(name, content, domain).answer);
    }
    // SOAP log lines as "level text | extra".
    static std::vector<std::string> soap_lines()
    {
        std::vector<std::string> out;
        for (const auto& [t, extra] : log_messages(log_category_soap))
            out.push_back(t + (extra.empty() ? "" : " | " + extra));
        return out;
    }
    static bool logged(const std::string& line)
    {
        for (const std::string& l : soap_lines())
            if (l == line)
                return true;
        return false;
    }
    static std::string all_logs()
    {
        std::string out;
        for (const std::string& l : soap_lines())
            out += l + "\n";
        return out;
    }
    // The names of a domain in row order.
    static std::vector<std::string> domain_names(int32_t d)
    {
        std::vector<std::string> out;
        for (int32_t row : tables::domain_alias.list(s("domain"), shared_string(d)))
            out.push_back(str(tables::domain_alias.get(row, s("name"))));
        return out;
    }
    int32_t add_trunk(const char* name, int32_t in_domain)
    {
        const int32_t trunk = tables::trunks.create(false);
        tables::trunks.set(trunk, s("name"), s(name), false, false);
        tables::trunks.set(trunk, s("domain"), shared_string(in_domain), false, false);
        return trunk;
    }
};

// ---- domains ----

TEST_F(soap_tenants, create_domain_makes_every_name_and_applies_the_known_columns)
{
    const std::string answer = op("CreateDomain", "<Name>New.Example</Name><alias> a.example  b.example </alias>"
                                                  "<display>Our &amp; theirs</display><nosuch>1</nosuch>");
    const int32_t made = find_domain(s("new.example"));
    ASSERT_GT(made, 0);
    EXPECT_EQ(answer, "<sns:CreateDomainResponse><Index>" + std::to_string(made) + "</Index></sns:CreateDomainResponse>");
    EXPECT_EQ(domain_names(made), (std::vector<std::string>{"new.example", "a.example", "b.example"}));
    EXPECT_EQ(str(tables::domains.get(made, s("display"))), "Our & theirs");
    EXPECT_TRUE(logged("Unknown parameter nosuch")) << all_logs();
    EXPECT_TRUE(logged("Other parameter display, Our & theirs")) << all_logs();

    // A name that exists already.
    EXPECT_EQ(op("CreateDomain", "<Name>a.example</Name>"),
              "<sns:CreateDomainResponse><Index>0</Index></sns:CreateDomainResponse>");
    EXPECT_TRUE(logged("domain a.example creation failed"));
    EXPECT_EQ(op("CreateDomain", "<alias>c.example</alias>"),
              "<sns:CreateDomainResponse><Index>0</Index></sns:CreateDomainResponse>");
    EXPECT_TRUE(logged("Invalid SOAP message | <alias>c.example</alias>"));
}

TEST_F(soap_tenants, delete_domain_removes_one_name_or_the_whole_domain)
{
    op("CreateDomain", "<Name>gone.example</Name><alias>also.example</alias>");
    const int32_t d = find_domain(s("gone.example"));
    ASSERT_GT(d, 0);
    const std::string index = "<sns:DeleteDomainResponse><Index>" + std::to_string(d) + "</Index></sns:DeleteDomainResponse>";
    const std::string zero = "<sns:DeleteDomainResponse><Index>0</Index></sns:DeleteDomainResponse>";
    // Names are stored in lower case and found exactly as given.
    EXPECT_EQ(op("DeleteDomain", "<Name>ALSO.example</Name>"), zero);
    EXPECT_EQ(domain_names(d).size(), 2u);
    EXPECT_EQ(op("DeleteDomain", "<Name>also.example</Name><Alias>true</Alias>"), index);
    EXPECT_EQ(domain_names(d), (std::vector<std::string>{"gone.example"}));
    EXPECT_TRUE(tables::domains.exists(d));
    // Without alias the domain goes with its last name.
    op("CreateDomain", "<Name>x.example</Name>");
    EXPECT_EQ(op("DeleteDomain", "<Name>gone.example</Name>"), index);
    EXPECT_FALSE(tables::domains.exists(d));
    EXPECT_GT(find_domain(s("x.example")), 0);
    EXPECT_EQ(op("DeleteDomain", "<Name>gone.example</Name>"), zero);
}

// ---- trunks and dial plans ----

TEST_F(soap_tenants, create_trunk_makes_or_replaces_a_trunk_of_the_domain)
{
    EXPECT_EQ(op("CreateTrunk", "<Name>T</Name><Domain>nowhere.example</Domain>"),
              "<sns:CreateTrunkResponse><Ok>false</Ok><Index>0</Index></sns:CreateTrunkResponse>");
    EXPECT_TRUE(logged("Wrong domain name (nowhere.example)"));
    EXPECT_EQ(op("CreateTrunk", "<Domain>dom.example</Domain>"),
              "<sns:CreateTrunkResponse><Ok>false</Ok><Index>0</Index></sns:CreateTrunkResponse>");

    const std::string made = op("CreateTrunk", "<Name>Carrier</Name><Domain>dom.example</Domain>"
                                               "<reg_user>u1 extra</reg_user><reg_pass>hunter2</reg_pass>"
                                               "<Code>9</Code>");
    const int32_t trunk = tables::trunks.find2(s("domain"), shared_string(domain), s("name"), s("Carrier"));
    ASSERT_GT(trunk, 0);
    EXPECT_EQ(made, "<sns:CreateTrunkResponse><Index>" + std::to_string(trunk) + "</Index></sns:CreateTrunkResponse>");
    EXPECT_EQ(str(tables::trunks.get(trunk, s("reg_user"))), "u1");
    EXPECT_EQ(str(tables::trunks.get(trunk, s("reg_pass"))), "hunter2");
    EXPECT_EQ(str(tables::trunks.get(trunk, s("code"))), "9");
    // The password is stored but not shown in the trace.
    EXPECT_TRUE(logged("trunk parameter reg_pass, ********")) << all_logs();
    EXPECT_EQ(all_logs().find("hunter2"), std::string::npos);

    // With "trunk" the same row changes and absent columns become empty.
    const std::string changed = op("CreateTrunk", "<Name>Carrier2</Name><Domain>dom.example</Domain><trunk>" +
                                                      std::to_string(trunk) + "</trunk><Code>8</Code>");
    EXPECT_EQ(changed, "<sns:CreateTrunkResponse><Index>" + std::to_string(trunk) + "</Index></sns:CreateTrunkResponse>");
    EXPECT_EQ(str(tables::trunks.get(trunk, s("name"))), "Carrier2");
    EXPECT_EQ(str(tables::trunks.get(trunk, s("code"))), "8");
    EXPECT_EQ(str(tables::trunks.get(trunk, s("reg_user"))), "");
    EXPECT_EQ(str(tables::trunks.get(trunk, s("reg_pass"))), "");
}

TEST_F(soap_tenants, delete_trunk_removes_every_trunk_of_the_name_with_what_uses_it)
{
    const int32_t first = add_trunk("Dup", domain);
    const int32_t second = add_trunk("Dup", domain);
    const int32_t keep = add_trunk("Dup", other_domain);
    const int32_t entry = tables::dial_plan_entry.create(false);
    tables::dial_plan_entry.set(entry, s("trunk"), shared_string(second), false, false);
    const int32_t line = add_account(domain, "extensions", "77");
    tables::user_alias.set(tables::users.get(line, s("alias")).to_int(), s("trunk"), shared_string(first), false,
                           false);
    EXPECT_EQ(op("DeleteTrunk", "<Name>Dup</Name><Domain>dom.example</Domain>"),
              "<sns:DeleteTrunkResponse><Ok>true</Ok></sns:DeleteTrunkResponse>");
    EXPECT_FALSE(tables::trunks.exists(first));
    EXPECT_FALSE(tables::trunks.exists(second));
    EXPECT_TRUE(tables::trunks.exists(keep));
    EXPECT_FALSE(tables::dial_plan_entry.exists(entry));
    EXPECT_EQ(find_account(domain, s("77")), 0);

    EXPECT_EQ(op("DeleteTrunk", "<Name>Dup</Name><Domain>dom.example</Domain>"),
              "<sns:DeleteTrunkResponse><Ok>false</Ok></sns:DeleteTrunkResponse>");
    EXPECT_TRUE(logged("trunk(Dup) does not exists in domain (dom.example)"));
}

TEST_F(soap_tenants, delete_dialplan_answers_once_per_plan_removed)
{
    int32_t plans[3] = {};
    int32_t entries[3] = {};
    for (int i = 0; i < 3; ++i) {
        plans[i] = tables::dial_plan.create(false);
        tables::dial_plan.set(plans[i], s("name"), s(i < 2 ? "Plan" : "Other"), false, false);
        tables::dial_plan.set(plans[i], s("domain"), shared_string(domain), false, false);
        entries[i] = tables::dial_plan_entry.create(false);
        tables::dial_plan_entry.set(entries[i], s("id"), shared_string(plans[i]), false, false);
    }
    EXPECT_EQ(op("DeleteDialplan", "<Name>Plan</Name><Domain>dom.example</Domain>"),
              "<sns:DeleteDialplanResponse><Ok>true</Ok><Ok>true</Ok></sns:DeleteDialplanResponse>");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tables::dial_plan.exists(plans[i]), i == 2) << i;
        EXPECT_EQ(tables::dial_plan_entry.exists(entries[i]), i == 2) << i;
    }
    EXPECT_EQ(op("DeleteDialplan", "<Name>Plan</Name><Domain>dom.example</Domain>"),
              "<sns:DeleteDialplanResponse><Ok>false</Ok></sns:DeleteDialplanResponse>");
    EXPECT_TRUE(logged("dialplan(Plan) does not exists"));
    EXPECT_EQ(op("DeleteDialplan", "<Name>Other</Name><Domain>nowhere.example</Domain>"),
              "<sns:DeleteDialplanResponse><Ok>false</Ok></sns:DeleteDialplanResponse>");
    EXPECT_TRUE(logged("Wrong domain nowhere.example"));
}

// ---- accounts ----

TEST_F(soap_tenants, create_account_applies_parameters_by_the_kind)
{
    const std::string answer = op("CreateAccount", "<Domain>dom.example</Domain><Type>Extensions</Type>"
                                                   "<Name>71 72</Name><display_name>Seventy</display_name>"
                                                   "<password>pa55word</password><credit>4</credit><odd>1</odd>");
    const int32_t account = find_account(domain, s("71"));
    ASSERT_GT(account, 0);
    EXPECT_EQ(find_account(domain, s("72")), account);
    EXPECT_EQ(str(account_name(account)), "71");
    EXPECT_EQ(answer, "<sns:CreateAccountResponse><Index>" + std::to_string(account) + "</Index></sns:CreateAccountResponse>");
    EXPECT_EQ(str(get_account_setting(account, s("display_name"))), "Seventy");
    EXPECT_EQ(str(get_account_setting(account, s("password"))), "pa55word");
    EXPECT_EQ(str(tables::users.get(account, s("credit"))), "4");
    EXPECT_TRUE(logged("Unknown parameter odd"));
    // The audit entries name the settings; the password's value is masked.
    std::vector<std::string> audit;
    for (int32_t row : tables::extlog.list(s("u"), shared_string(account)))
        audit.push_back(str(tables::extlog.get(row, s("m"))));
    EXPECT_EQ(audit, (std::vector<std::string>{"SOAP: Create account value display_name to Seventy",
                                               "SOAP: Create account value password to ********"}));
    EXPECT_TRUE(logged("Other parameter password, ********"));
    EXPECT_EQ(all_logs().find("pa55word"), std::string::npos) << all_logs();

    // A kind without a table of its own takes no parameter.
    const std::string line = op("CreateAccount", "<Domain>dom.example</Domain><Type>colines</Type>"
                                                 "<Name>73</Name><credit>9</credit>");
    const int32_t coline = find_account(domain, s("73"));
    ASSERT_GT(coline, 0);
    EXPECT_EQ(line, "<sns:CreateAccountResponse><Index>" + std::to_string(coline) + "</Index></sns:CreateAccountResponse>");
    EXPECT_EQ(str(tables::users.get(coline, s("credit"))), "");

    // Another kind writes its own row.
    op("CreateAccount", "<Domain>dom.example</Domain><Type>acds</Type><Name>74</Name><gap_time>7</gap_time>");
    const int32_t group = find_account(domain, s("74"));
    ASSERT_GT(group, 0);
    EXPECT_EQ(str(tables::acds.get(tables::users.get(group, s("id")).to_int(), s("gap_time"))), "7");

    EXPECT_EQ(op("CreateAccount", "<Domain>dom.example</Domain><Type>extensions</Type><Name>41</Name>"),
              "<sns:CreateAccountResponse><Index>0</Index></sns:CreateAccountResponse>");
    EXPECT_TRUE(logged("User already exists 41"));
}

TEST_F(soap_tenants, modify_account_writes_to_the_table_the_type_names)
{
    const int32_t row = tables::users.get(ext41, s("id")).to_int();
    const std::string answer = op("ModifyAccount", "<Domain>dom.example</Domain><Type>acds</Type><Name>41</Name>"
                                                   "<gap_time>12</gap_time><credit>3</credit>");
    EXPECT_EQ(answer, "<sns:ModifyAccountResponse><Index>" + std::to_string(ext41) + "</Index></sns:ModifyAccountResponse>");
    EXPECT_EQ(str(tables::acds.get(row, s("gap_time"))), "12");
    EXPECT_EQ(str(tables::users.get(ext41, s("credit"))), "3");

    op("ModifyAccount", "<Domain>dom.example</Domain><Type>EXTENSIONS</Type><Name>41</Name>"
                        "<mb_pin>2468</mb_pin><display_name>Forty-one</display_name>");
    EXPECT_EQ(str(get_account_setting(ext41, s("display_name"))), "Forty-one");
    EXPECT_EQ(str(get_account_setting(ext41, s("mb_pin"))), "2468");
    std::vector<std::string> audit;
    for (int32_t entry : tables::extlog.list(s("u"), shared_string(ext41)))
        audit.push_back(str(tables::extlog.get(entry, s("m"))));
    EXPECT_EQ(audit, (std::vector<std::string>{"SOAP: Modifz account value display_name to Forty-one",
                                               "SOAP: Modifz account value mb_pin to ********"}));

    EXPECT_EQ(op("ModifyAccount", "<Domain>dom.example</Domain><Type>acds</Type><Name>99</Name>"),
              "<sns:ModifyAccountResponse><Index>0</Index></sns:ModifyAccountResponse>");
    EXPECT_TRUE(logged("Could not find user 99"));
}

TEST_F(soap_tenants, delete_account_ignores_the_type)
{
    EXPECT_EQ(op("DeleteAccount", "<Domain>dom.example</Domain><Type>hunts</Type><Name>42</Name>"),
              "<sns:DeleteAccountResponse><Index>" + std::to_string(ext42) + "</Index></sns:DeleteAccountResponse>");
    EXPECT_FALSE(tables::users.exists(ext42));
    EXPECT_EQ(op("DeleteAccount", "<Domain>dom.example</Domain><Name>41</Name>"),
              "<sns:DeleteAccountResponse><Index>0</Index></sns:DeleteAccountResponse>");
    EXPECT_TRUE(tables::users.exists(ext41));
}

// ---- credit ----

TEST_F(soap_tenants, add_credit_adds_exact_decimal_amounts)
{
    struct case_ {
        const char* credit;
        const char* amount;
        const char* balance; // empty: refused, credit unchanged
    } cases[] = {
        {"10", "2.5", "12.5"},
        {"0.9", "0.10", "1"},
        {"", "3", "3"},
        {"10", "-2.5", "7.5"},
        {"0", "-0.5", "-0.5"},
        {"1", "-1.5", "-0.5"},
        {"5", "abc", ""},
        {"5", "1e3", ""},
        {"5", "1.", ""},
        {"5", ".5", ""},
        {"5", "--1", ""},
        {"5", " 1", ""},
        {"5", "1234567890123456789012", ""},
        {"9223372036854775807", "1", ""},
        {"5", "0.0000000000000000001", ""},
    };
    for (const case_& c : cases) {
        tables::users.set(ext41, s("credit"), s(c.credit), false, false);
        const std::string answer = op("AddCredit", std::string("<Extension>41</Extension><Domain>dom.example</Domain>"
                                                               "<Amount>") + c.amount + "</Amount>");
        if (*c.balance) {
            EXPECT_EQ(answer, std::string("<sns:AddCreditResponse><Ok>true</Ok><CreditBalance>") + c.balance +
                                  "</CreditBalance></sns:AddCreditResponse>")
                << c.credit << " + " << c.amount;
            EXPECT_EQ(str(tables::users.get(ext41, s("credit"))), c.balance);
        } else {
            EXPECT_EQ(answer, "<sns:AddCreditResponse><Ok>false</Ok></sns:AddCreditResponse>")
                << c.credit << " + " << c.amount;
            EXPECT_EQ(str(tables::users.get(ext41, s("credit"))), c.credit);
        }
    }
    EXPECT_TRUE(logged("Invalid SOAP message | <Extension>41</Extension><Domain>dom.example</Domain><Amount>abc</Amount>"));
}

TEST_F(soap_tenants, add_credit_without_extension_tops_up_the_domain)
{
    tables::domains.set(domain, s("credit"), s("1.25"), false, false);
    EXPECT_EQ(op("AddCredit", "<Domain>dom.example</Domain><Amount>0.75</Amount>"),
              "<sns:AddCreditResponse><Ok>true</Ok><CreditBalance>2</CreditBalance></sns:AddCreditResponse>");
    EXPECT_EQ(str(tables::domains.get(domain, s("credit"))), "2");
    EXPECT_EQ(str(tables::users.get(ext41, s("credit"))), "");
    EXPECT_EQ(op("AddCredit", "<Extension>99</Extension><Domain>dom.example</Domain><Amount>1</Amount>"),
              "<sns:AddCreditResponse><Ok>false</Ok></sns:AddCreditResponse>");
    EXPECT_TRUE(logged("User (99) not found"));
    EXPECT_EQ(op("AddCredit", "<Domain>nowhere.example</Domain><Amount>1</Amount>"),
              "<sns:AddCreditResponse><Ok>false</Ok></sns:AddCreditResponse>");
    EXPECT_TRUE(logged("Wrong domain name (nowhere.example)"));
}

// ---- registrations ----

TEST_F(soap_tenants, count_registrations_counts_registrations_not_subscriptions)
{
    auto reg = [](int32_t d, int32_t user, const char* event) {
        const int32_t row = tables::registrations.create(false);
        tables::registrations.set(row, s("domain"), shared_string(d), false, false);
        tables::registrations.set(row, s("fuser"), shared_string(user), false, false);
        tables::registrations.set(row, s("event"), s(event), false, false);
    };
    reg(domain, ext41, "");
    reg(domain, ext41, "");
    reg(domain, ext41, "dialog");
    reg(domain, ext42, "");
    reg(other_domain, ext61, "");
    reg(other_domain, ext61, "presence");
    struct case_ {
        const char* content;
        const char* result; // null: no Result element
    } cases[] = {
        {"", "4"},
        {"<User>41</User>", "4"},
        {"<Domain>dom.example</Domain>", "3"},
        {"<Domain>other.example</Domain>", "1"},
        {"<User>41</User><Domain>dom.example</Domain>", "2"},
        {"<User>42</User><Domain>dom.example</Domain>", "1"},
        {"<User>99</User><Domain>dom.example</Domain>", nullptr},
        {"<Domain>nowhere.example</Domain>", nullptr},
    };
    for (const case_& c : cases) {
        const std::string inner = c.result ? std::string("<Result>") + c.result + "</Result>" : std::string();
        EXPECT_EQ(op("CountRegistrations", c.content),
                  "<sns:CountRegistrationsResponse>" + inner + "</sns:CountRegistrationsResponse>")
            << c.content;
    }
}

// ---- logging ----

TEST_F(soap_tenants, diagnostics_go_to_the_soap_category_at_level_five_without_a_domain)
{
    env->log->also(log_category_soap, 5);
    op("CreateDomain", "<Name>five.example</Name><odd>1</odd>");
    op("DeleteTrunk", "<Name>None</Name><Domain>dom.example</Domain>");
    const std::string logs = all_logs();
    EXPECT_TRUE(logged("Unknown parameter odd")) << logs;
    EXPECT_TRUE(logged("trunk(None) does not exists in domain (dom.example)")) << logs;
    // "Other parameter" lines need level 9.
    EXPECT_EQ(logs.find("Other parameter"), std::string::npos) << logs;
    log_lock.lock("soap_tenants", 1);
    for (const log_message& m : global_log.messages)
        if (m.category == log_category_soap) {
            EXPECT_EQ(m.level, 5);
            EXPECT_EQ(m.domain, 0);
        }
    log_lock.unlock("soap_tenants", 2);
}

} // namespace soap_tenants_test_cpp
