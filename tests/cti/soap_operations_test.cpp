// The SOAP provisioning operations called as the dispatcher calls them:
// the envelope, the database operations, the extension operations and the
// paging and dial-plan operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/logging.h"
#include "cti/soap/envelope.h"
#include "cti/soap/soap_request.h"
#include "db/schema.h"
#include "links/neighbours.h"
#include "soap_support.h"

namespace soap_operations_test_cpp {

using namespace pbx;
using namespace soap_test;
using cti_test::log_messages;

int notified_rows = 0;
void count_notification(table&, int32_t) { ++notified_rows; }

std::string column(const std::string& name, const std::string& value)
{
    return "<Column><Name>" + name + "</Name><Value>" + value + "</Value></Column>";
}

class soap_operations : public cti_test::cti_fixture {
protected:
    void SetUp() override
    {
        cti_fixture::SetUp();
        env->log->also(log_category_soap, 9);
        env->log->also(log_category_general, 9);
        use_web_sessions();
        notified_rows = 0;
    }
    void TearDown() override
    {
        tables::extensions.change_hook = saved_hook_;
        cti_fixture::TearDown();
    }

    std::string op(const std::string& name, const std::string& content) const
    {
        return body_of(call_operation(name, content, domain).answer);
    }
    // Counts the change notifications of the extensions table from now on.
    void watch_extensions()
    {
        saved_hook_ = tables::extensions.change_hook;
        tables::extensions.change_hook = count_notification;
    }
    // SOAP log lines as "level text" (only those of this category).
    static std::vector<std::string> soap_lines()
    {
        std::vector<std::string> out;
        for (const auto& [text_of, extra] : log_messages(log_category_soap))
            out.push_back(text_of + (extra.empty() ? "" : " | " + extra));
        return out;
    }
    static bool logged(const std::string& line)
    {
        for (const std::string& l : soap_lines())
            if (l == line)
                return true;
        return false;
    }
    // The audit lines of the account, oldest first.
    static std::vector<std::string> audit_lines(int32_t account)
    {
        std::vector<std::string> out;
        for (int32_t row : tables::extlog.list(shared_string("u"), shared_string(account)))
            out.push_back(str(tables::extlog.get(row, shared_string("m"))));
        return out;
    }

private:
    table_change_hook saved_hook_ = nullptr;
};

// ---- envelope and request reading ----

TEST(soap_envelope, wraps_the_body_exactly_and_serves_the_links)
{
    EXPECT_EQ(str(soap_wrap_envelope(shared_string("<sns:X>1</sns:X>"))),
              "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns:sns=\"http://telmond.invalid/pbx\"><env:Body><sns:X>1</sns:X></env:Body></env:Envelope>\r\n");
    EXPECT_STREQ(soap_system_namespace, "http://telmond.invalid/pbx");
}

TEST_F(soap_operations, the_links_wrap_their_messages_in_the_envelope)
{
    ASSERT_NE(links_neighbours.soap_wrap_envelope, nullptr);
    EXPECT_EQ(links_neighbours.soap_wrap_envelope, &soap_wrap_envelope);
}

TEST(soap_envelope, masks_secret_elements_for_the_log)
{
    struct case_ {
        const char* content;
        const char* expected;
    } cases[] = {
        {"<Extension>41</Extension><Password>s3cret</Password>", "<Extension>41</Extension><Password>********</Password>"},
        {"<x:web_pass a=\"1\">p&amp;w</x:web_pass><mb_pin>1234</mb_pin>",
         "<x:web_pass a=\"1\">********</x:web_pass><mb_pin>********</mb_pin>"},
        {"<Column><Name>password</Name><Value>abc</Value></Column><Column><Name>first_name</Name><Value>Al</Value>"
         "</Column>",
         "<Column><Name>password</Name><Value>********</Value></Column><Column><Name>first_name</Name><Value>Al</Value>"
         "</Column>"},
        {"<Parameter>web_pass</Parameter><Value>xyz</Value>", "<Parameter>web_pass</Parameter><Value>********</Value>"},
        {"<Entry><pattern>1</pattern><secret>k</secret></Entry><password/>",
         "<Entry><pattern>1</pattern><secret>********</secret></Entry><password/>"},
        {"<Name>800</Name>", "<Name>800</Name>"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(soap_mask_secrets(shared_string(c.content))), c.expected) << c.content;
}

TEST_F(soap_operations, element_names_match_in_any_case_and_with_any_prefix)
{
    EXPECT_EQ(op("dbindex", "<q:TABLE>domains</q:TABLE>"),
              "<sns:DBIndexResponse><Index>" + std::to_string(tables::domains.next_id) + "</Index></sns:DBIndexResponse>");
    EXPECT_NE(soap_find_operation(shared_string("createEXTENSION")), nullptr);
    EXPECT_EQ(soap_find_operation(shared_string("NoSuchOperation")), nullptr);
}

// ---- database operations ----

TEST_F(soap_operations, dbset_creates_a_row_and_applies_the_columns_in_byte_order_once)
{
    watch_extensions();
    const std::string answer = op("DBSet", "<Table>extensions</Table><Index>0</Index>" +
                                               column("first_name", "Al") + column("display_name", "A &amp; B") +
                                               column("first_name", "Bo"));
    const int32_t row = tables::extensions.next_id - 1;
    EXPECT_EQ(answer, "<sns:DBSetResponse><Index>" + std::to_string(row) + "</Index></sns:DBSetResponse>");
    EXPECT_EQ(str(tables::extensions.get(row, shared_string("display_name"))), "A & B");
    // The later value of a name wins; the row is written once.
    EXPECT_EQ(str(tables::extensions.get(row, shared_string("first_name"))), "Bo");
    EXPECT_EQ(notified_rows, 1);
}

TEST_F(soap_operations, dbset_without_a_usable_column_deletes_the_row)
{
    const int32_t row = tables::users.get(ext42, shared_string("id")).to_int();
    const std::string index = std::to_string(row);
    EXPECT_EQ(op("DBSet", "<Table>extensions</Table><Index>" + index + "</Index>" + column("", "x")),
              "<sns:DBSetResponse><Index>" + index + "</Index></sns:DBSetResponse>");
    EXPECT_FALSE(tables::extensions.exists(row));
    // Index 0 without columns makes nothing.
    const int32_t next = tables::extensions.next_id;
    EXPECT_EQ(op("DBSet", "<Table>extensions</Table>"), "<sns:DBSetResponse><Index>0</Index></sns:DBSetResponse>");
    EXPECT_EQ(tables::extensions.next_id, next);
}

TEST_F(soap_operations, dbset_on_an_unknown_table_echoes_the_index)
{
    for (const char* name : {"nosuch", "extlog", ""}) {
        EXPECT_EQ(op("DBSet", std::string("<Table>") + name + "</Table><Index>7</Index>" + column("m", "x")),
                  "<sns:DBSetResponse><Index>7</Index></sns:DBSetResponse>")
            << name;
    }
    EXPECT_FALSE(tables::extlog.exists(7));
}

TEST_F(soap_operations, a_changed_extension_password_reaches_the_live_registrations)
{
    constexpr int msg_set_password = 69;
    add_registration({{"tuser", std::to_string(ext41)}, {"callid", "binding-41"}, {"domain", std::to_string(domain)}});
    const std::string row = std::to_string(tables::users.get(ext41, shared_string("id")).to_int());
    drain();
    op("DBSet", "<Table>extensions</Table><Index>" + row + "</Index>" + column("display_name", "Al"));
    EXPECT_TRUE(drain().empty());
    op("DBSet", "<Table>extensions</Table><Index>" + row + "</Index>" + column("password", "n3w-Secret"));
    const auto sent = drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, msg_set_password);
    EXPECT_EQ(sent[0].get(64), "binding-41");
    EXPECT_EQ(str(get_account_setting(ext41, shared_string("password"))), "n3w-Secret");
}

TEST_F(soap_operations, dbget_returns_existing_columns_escaped_in_byte_order)
{
    const int32_t row = tables::users.get(ext41, shared_string("id")).to_int();
    tables::extensions.set(row, shared_string("display_name"), shared_string("A&B"), false, false);
    tables::extensions.set(row, shared_string("password"), shared_string("p<w"), false, false);
    watch_extensions();
    const std::string index = std::to_string(row);
    EXPECT_EQ(op("DBGet", "<Table>extensions</Table><Index>" + index +
                              "</Index><Column><Name>password</Name></Column><Column><Name>nosuch</Name></Column>"
                              "<Column><Name>display_name</Name></Column><Column><Name>password</Name></Column>"),
              "<sns:DBGetResponse><Column><Name>display_name</Name><Value>A&amp;B</Value></Column>"
              "<Column><Name>password</Name><Value>p&lt;w</Value></Column></sns:DBGetResponse>");
    EXPECT_EQ(notified_rows, 1);
    EXPECT_EQ(op("DBGet", "<Table>extensions</Table><Index>0</Index><Column><Name>password</Name></Column>"),
              "<sns:DBGetResponse></sns:DBGetResponse>");
    EXPECT_EQ(op("DBGet", "<Table>nosuch</Table><Index>1</Index><Column><Name>name</Name></Column>"),
              "<sns:DBGetResponse></sns:DBGetResponse>");
}

TEST_F(soap_operations, dbindex_gives_the_next_row_id)
{
    tables::locations.clear();
    for (int i = 0; i < 5; ++i)
        tables::locations.create(false);
    EXPECT_EQ(op("DBIndex", "<Table>locations</Table>"), "<sns:DBIndexResponse><Index>6</Index></sns:DBIndexResponse>");
    EXPECT_EQ(op("DBIndex", "<Table>nosuch</Table>"), "<sns:DBIndexResponse></sns:DBIndexResponse>");
}

TEST_F(soap_operations, dbsearch_counts_skip_and_max_in_the_scan_direction)
{
    table& t = tables::locations;
    t.clear();
    // Rows 1 to 12; 1, 4, 7, 9 and 12 are in the city "X".
    for (int i = 1; i <= 12; ++i) {
        const int32_t row = t.create(false);
        const bool match = i == 1 || i == 4 || i == 7 || i == 9 || i == 12;
        t.set(row, shared_string("city"), shared_string(match ? "X" : "Y"), false, false);
        t.set(row, shared_string("zip"), shared_string(i % 2 ? "odd" : "even"), false, false);
        t.set(row, shared_string("state"), shared_string("S"), false, false);
    }
    const std::string x = "<Column><Name>city</Name><Value>X</Value></Column>";
    struct case_ {
        std::string request;
        std::string ids;
    } cases[] = {
        {"<Max>3</Max>", "1 2 3"},
        {"<Back>true</Back><Max>3</Max>", "10 11 12"},
        {x, "1 4 7 9 12"},
        {x + "<Skip>2</Skip><Max>2</Max>", "7 9"},
        {x + "<Skip>2</Skip><Max>2</Max><Back>true</Back>", "4 7"},
        {x + "<Back>TRUE</Back><Max>2</Max>", "1 4"},
        {x + "<Max>0</Max>", ""},
        {x + "<Skip>-3</Skip><Max>-1</Max>", ""},
        {x + "<Column><Name>zip</Name><Value>odd</Value></Column>", "1 7 9"},
        {x + "<Column><Name>zip</Name><Value>odd</Value></Column><Column><Name>state</Name><Value>S</Value></Column>"
             "<Back>true</Back><Max>1</Max>",
         "9"},
        {x + "<Column><Name>zip</Name><Value>odd</Value></Column><Column><Name>state</Name><Value>S</Value></Column>"
             "<Column><Name>name</Name><Value></Value></Column>",
         ""},
        {"<Column><Name>nosuch</Name><Value>X</Value></Column>", ""},
        // A later condition of the same name replaces the earlier one.
        {"<Column><Name>city</Name><Value>Y</Value></Column>" + x + "<Skip>4</Skip>", "12"},
    };
    for (const case_& c : cases) {
        std::string expected;
        for (const shared_string& id : split_list(text(c.ids), ' '))
            expected += "<Index>" + str(id) + "</Index>";
        EXPECT_EQ(op("DBSearch", "<Table>locations</Table>" + c.request),
                  "<sns:DBSearchResponse>" + expected + "</sns:DBSearchResponse>")
            << c.request;
    }
}

// ---- extension operations ----

TEST_F(soap_operations, set_extension_parameter_by_kind_of_setting)
{
    const std::string ok = "<sns:SetExtensionParameterResponse><Ok>true</Ok></sns:SetExtensionParameterResponse>";
    const std::string not_ok = "<sns:SetExtensionParameterResponse><Ok>false</Ok></sns:SetExtensionParameterResponse>";
    auto set = [&](const std::string& address, const std::string& parameter, const std::string& value) {
        return op("SetExtensionParameterRequest", "<Extension>" + address + "</Extension><Parameter>" + parameter +
                                                      "</Parameter><Value>" + value + "</Value>");
    };
    EXPECT_EQ(set("41@dom.example", "display_name", "Bob &amp; Co"), ok);
    EXPECT_EQ(str(get_account_setting(ext41, shared_string("display_name"))), "Bob & Co");
    EXPECT_EQ(set("41@dom.example", "web_pass", "Very-n3w-pass"), ok);
    EXPECT_EQ(str(get_account_setting(ext41, shared_string("web_pass"))), "Very-n3w-pass");
    // The extension's columns are audited, secrets masked.
    EXPECT_EQ(audit_lines(ext41),
              (std::vector<std::string>{"SOAP: Set display_name to Bob & Co", "SOAP: Set web_pass to ********"}));
    // An account column only: stored without audit.
    EXPECT_EQ(set("41@dom.example", "param1", "p1"), ok);
    EXPECT_EQ(str(tables::users.get(ext41, shared_string("param1"))), "p1");
    EXPECT_EQ(audit_lines(ext41).size(), 2u);
    EXPECT_EQ(set("41@dom.example", "no_such_setting", "1"), not_ok);
    EXPECT_TRUE(logged("Unknown parameter no_such_setting"));
    // Not an extension, or nobody.
    EXPECT_EQ(set("50@dom.example", "display_name", "x"), not_ok);
    EXPECT_EQ(set("99@dom.example", "display_name", "x"), not_ok);
}

TEST_F(soap_operations, set_extension_parameter_resolves_plans_and_locations_in_the_domain)
{
    const std::string empty = "<sns:SetExtensionParameterResponse></sns:SetExtensionParameterResponse>";
    auto set = [&](const std::string& parameter, const std::string& value) {
        return op("SetExtensionParameterRequest", "<Extension>41@dom.example</Extension><Parameter>" + parameter +
                                                      "</Parameter><Value>" + value + "</Value>");
    };
    auto named_row = [](table& t, int32_t in_domain, const char* name) {
        const int32_t row = t.create(false);
        t.set(row, shared_string("name"), shared_string(name), false, false);
        t.set(row, shared_string("domain"), shared_string(in_domain), false, false);
        return row;
    };
    const int32_t plan = named_row(tables::dial_plan, domain, "plan-a");
    named_row(tables::dial_plan, other_domain, "plan-b");
    const int32_t place = named_row(tables::locations, domain, "hq");
    EXPECT_EQ(set("dial_plan", "plan-a"), empty);
    EXPECT_EQ(tables::users.get(ext41, shared_string("dial_plan")).to_int(), plan);
    EXPECT_EQ(set("dial_plan", "plan-b"), empty);
    EXPECT_EQ(tables::users.get(ext41, shared_string("dial_plan")).to_int(), plan);
    EXPECT_TRUE(logged("SetExtensionParameterRequest: Dial plan plan-b not found in domain dom.example"));
    EXPECT_EQ(set("location", "hq"), empty);
    EXPECT_EQ(tables::users.get(ext41, shared_string("location")).to_int(), place);
    EXPECT_EQ(set("location", "elsewhere"), empty);
    EXPECT_TRUE(logged("SetExtensionParameterRequest: Location elsewhere not found in domain dom.example"));

    EXPECT_EQ(set("check-sync;reboot=true", "1"), empty);
    bool general = false;
    for (const auto& [line, extra] : log_messages(log_category_general))
        general = general || line == "Anybody still set check-sync?";
    EXPECT_TRUE(general);
}

TEST_F(soap_operations, add_credit_adds_decimal_amounts_and_refuses_overflow)
{
    struct case_ {
        const char* credit;
        const char* amount;
        const char* ok;
        const char* after;
    } cases[] = {
        {"10.75", "2.5", "true", "13.25"},
        {"", "2.5", "true", "2.5"},
        {"1.5", "-1.5", "true", "0"},
        {"9223372036854775807", "1", "false", "9223372036854775807"},
        {"5", "99999999999999999999", "false", "5"},
    };
    for (const case_& c : cases) {
        tables::users.set(ext41, shared_string("credit"), shared_string(c.credit), false, false);
        EXPECT_EQ(op("SetExtensionParameterRequest", std::string("<Extension>41@dom.example</Extension>"
                                                                 "<Parameter>add-credit</Parameter><Value>") +
                                                         c.amount + "</Value>"),
                  std::string("<sns:SetExtensionParameterResponse><Ok>") + c.ok +
                      "</Ok></sns:SetExtensionParameterResponse>")
            << c.credit << " + " << c.amount;
        EXPECT_EQ(str(tables::users.get(ext41, shared_string("credit"))), c.after);
    }
}

std::vector<std::string> reset_steps;

TEST_F(soap_operations, reset_extension_keeps_passwords_unless_told_otherwise)
{
    accounts_neighbours.mwi_notify_account = [](int32_t account, int32_t registration) {
        reset_steps.push_back("mwi " + std::to_string(account) + " " + std::to_string(registration));
    };
    struct case_ {
        std::string keep;
        bool kept;
    } cases[] = {{"", true}, {"<KeepPassword>TRUE</KeepPassword>", true}, {"<KeepPassword>no</KeepPassword>", false}};
    for (const case_& c : cases) {
        reset_steps.clear();
        set_account_setting(ext41, shared_string("password"), shared_string("Sip-pass-1"));
        set_account_setting(ext41, shared_string("display_name"), shared_string("Someone"));
        EXPECT_EQ(op("ResetExtensionParameterRequest", "<Extension>41@dom.example</Extension>" + c.keep),
                  "<sns:SetExtensionParameterResponse><Ok>true</Ok></sns:SetExtensionParameterResponse>");
        // The indicator's store notifies the phones too, then the reset does.
        ASSERT_FALSE(reset_steps.empty());
        EXPECT_EQ(reset_steps.back(), "mwi " + std::to_string(ext41) + " 0") << c.keep;
        EXPECT_EQ(str(get_account_setting(ext41, shared_string("password"))) == "Sip-pass-1", c.kept) << c.keep;
        EXPECT_EQ(str(get_account_setting(ext41, shared_string("display_name"))), "") << c.keep;
        ASSERT_FALSE(audit_lines(ext41).empty());
        EXPECT_EQ(audit_lines(ext41).front(), "SOAP: Reset extension");
    }
    reset_steps.clear();
    EXPECT_EQ(op("ResetExtensionParameterRequest", "<Extension>50@dom.example</Extension>"),
              "<sns:SetExtensionParameterResponse><Ok>false</Ok></sns:SetExtensionParameterResponse>");
    EXPECT_TRUE(reset_steps.empty());
}

TEST_F(soap_operations, get_registrations_lists_escaped_records_in_row_order)
{
    add_registration({{"fuser", std::to_string(ext41)}, {"contact", "<sip:41@192.0.2.1;x=\"a&b\">"},
                      {"user_agent", "Desk <1>"}, {"domain", std::to_string(domain)}});
    add_registration({{"fuser", std::to_string(ext41)}, {"event", "dialog"}, {"tuser", std::to_string(ext42)},
                      {"contact", "sip:41@192.0.2.1"}, {"user_agent", "Soft"}, {"domain", std::to_string(domain)}});
    EXPECT_EQ(op("GetRegistrations", "<extension>41</extension><DOMAIN>dom.example</DOMAIN>"),
              "<sns:GetRegResponse><Registration><Type>REGISTER</Type>"
              "<Contact>&lt;sip:41@192.0.2.1;x=&quot;a&amp;b&quot;&gt;</Contact><Device>Desk &lt;1&gt;</Device>"
              "</Registration><Registration><Type>dialog</Type><Target>42</Target><Contact>sip:41@192.0.2.1</Contact>"
              "<Device>Soft</Device></Registration></sns:GetRegResponse>");
    EXPECT_EQ(op("GetRegistrations", "<Extension>42</Extension><Domain>dom.example</Domain>"),
              "<sns:GetRegResponse></sns:GetRegResponse>");
    const std::string failed = "<sns:GetRegResponse><Ok>false</Ok></sns:GetRegResponse>";
    EXPECT_EQ(op("GetRegistrations", "<Extension>41</Extension>"), failed);
    EXPECT_TRUE(logged("Invalid SOAP message | <Extension>41</Extension>"));
    EXPECT_EQ(op("GetRegistrations", "<Extension>41</Extension><Domain>none.example</Domain>"), failed);
    EXPECT_TRUE(logged("Wrong domain name (none.example)"));
    EXPECT_EQ(op("GetRegistrations", "<Extension>77</Extension><Domain>dom.example</Domain>"), failed);
    EXPECT_TRUE(logged("User (77) not found"));
}

TEST_F(soap_operations, get_registration_count_counts_phones_not_subscriptions)
{
    const std::string d = std::to_string(domain);
    for (int i = 0; i < 3; ++i)
        add_registration({{"fuser", std::to_string(ext41)}, {"domain", d}});
    for (int i = 0; i < 5; ++i)
        add_registration({{"fuser", std::to_string(ext42)}, {"domain", d}, {"event", "presence"}});
    add_registration({{"fuser", std::to_string(ext61)}, {"domain", std::to_string(other_domain)}});
    EXPECT_EQ(op("GetRegistrationCount", "<Domain>dom.example</Domain>"),
              "<sns:GetRegCountResponse><RegistrationCount>3</RegistrationCount></sns:GetRegCountResponse>");
    EXPECT_EQ(op("GetRegistrationCount", "<Domain>none.example</Domain>"),
              "<sns:GetRegCountResponse><Ok>false</Ok></sns:GetRegCountResponse>");
    EXPECT_EQ(op("GetRegistrationCount", ""), "<sns:GetRegCountResponse><Ok>false</Ok></sns:GetRegCountResponse>");
}

TEST_F(soap_operations, create_extension_makes_the_account_once)
{
    const std::string request = "<Extension>201 6201</Extension><Domain>dom.example</Domain>"
                                "<Password>Sip-Pass-201</Password><first_name>Ann</first_name>"
                                "<param2>u</param2><no_such>1</no_such>";
    const std::string answer = op("CreateExtension", request);
    const int32_t account = find_account(domain, shared_string("201"));
    ASSERT_GT(account, 0) << answer;
    EXPECT_EQ(find_account(domain, shared_string("6201")), account);
    EXPECT_EQ(str(account_name(account)), "201");
    EXPECT_EQ(answer, "<sns:CreateExtensionResponse><Index>" + std::to_string(account) +
                          "</Index></sns:CreateExtensionResponse>");
    EXPECT_TRUE(is_extension(account));
    EXPECT_EQ(str(get_account_setting(account, shared_string("password"))), "Sip-Pass-201");
    EXPECT_EQ(str(get_account_setting(account, shared_string("first_name"))), "Ann");
    EXPECT_EQ(str(tables::users.get(account, shared_string("param2"))), "u");
    EXPECT_EQ(audit_lines(account), (std::vector<std::string>{"SOAP: Create extension value first_name to Ann",
                                                              "SOAP: Create extension value password to ********"}));
    EXPECT_TRUE(logged("Unknown parameter no_such"));

    EXPECT_EQ(op("CreateExtension", request), "<sns:CreateExtensionResponse><Index>0</Index></sns:CreateExtensionResponse>");
    EXPECT_TRUE(logged("User already exists 201 6201"));
    EXPECT_EQ(op("CreateExtension", "<Extension>202</Extension><Domain>none.example</Domain>"),
              "<sns:CreateExtensionResponse><Index>0</Index></sns:CreateExtensionResponse>");
    EXPECT_TRUE(logged("Wrong domain none.example"));
}

TEST_F(soap_operations, invalid_messages_are_logged_without_secrets)
{
    EXPECT_EQ(op("CreateExtension", "<Extension>203</Extension><web_pass>Top-Secret-1</web_pass>"
                                    "<Column><Name>mb_pin</Name><Value>4711</Value></Column>"),
              "<sns:CreateExtensionResponse><Index>0</Index></sns:CreateExtensionResponse>");
    bool found = false;
    for (const std::string& line : soap_lines()) {
        EXPECT_EQ(line.find("Top-Secret-1"), std::string::npos) << line;
        EXPECT_EQ(line.find("4711"), std::string::npos) << line;
        found = found || line.rfind("Invalid SOAP message | <Extension>203</Extension><web_pass>********", 0) == 0;
    }
    EXPECT_TRUE(found);
}

TEST_F(soap_operations, delete_extension_needs_both_elements)
{
    const std::string not_ok = "<sns:DeleteExtensionResponse><Ok>false</Ok></sns:DeleteExtensionResponse>";
    EXPECT_EQ(op("DeleteExtension", "<Extension>42</Extension>"), not_ok);
    EXPECT_TRUE(logged("Invalid SOAP message | <Extension>42</Extension>"));
    EXPECT_TRUE(tables::users.exists(ext42));
    EXPECT_EQ(op("DeleteExtension", "<extension>50</extension><Domain>dom.example</Domain>"), not_ok);
    EXPECT_TRUE(logged("User does not exist | 50"));
    EXPECT_EQ(op("DeleteExtension", "<extension>42</extension><Domain>dom.example</Domain>"),
              "<sns:DeleteExtensionResponse><Ok>true</Ok></sns:DeleteExtensionResponse>");
    EXPECT_FALSE(tables::users.exists(ext42));
}

// ---- paging groups and dial plans ----

TEST_F(soap_operations, create_paging_makes_the_group_with_its_own_row)
{
    const std::string request = "<Name>800</Name><Domain>dom.example</Domain><ext>41 42</ext><announce>true</announce>";
    const std::string answer = op("CreatePaging", request);
    const int32_t account = find_account(domain, shared_string("800"));
    ASSERT_GT(account, 0);
    EXPECT_EQ(answer, "<sns:CreatePagingResponse><Index>" + std::to_string(account) + "</Index></sns:CreatePagingResponse>");
    EXPECT_EQ(str(tables::users.get(account, shared_string("type"))), "hoots");
    const int32_t row = tables::users.get(account, shared_string("id")).to_int();
    EXPECT_EQ(str(tables::hoots.get(row, shared_string("ext"))), "41 42");
    EXPECT_EQ(str(tables::hoots.get(row, shared_string("announce"))), "true");
    EXPECT_TRUE(logged("Other parameter ext, 41 42"));
    EXPECT_TRUE(logged("Other parameter announce, true"));
    EXPECT_EQ(op("CreatePaging", request), "<sns:CreatePagingResponse><Index>0</Index></sns:CreatePagingResponse>");
    EXPECT_TRUE(logged("Paging already exists 800"));

    EXPECT_EQ(op("DeletePaging", "<Name>41</Name><domain>dom.example</domain>"),
              "<sns:DeletePagingResponse><Ok>false</Ok></sns:DeletePagingResponse>");
    EXPECT_TRUE(logged("User does not exist | 41"));
    EXPECT_EQ(op("DeletePaging", "<Name>800</Name>"), "<sns:DeletePagingResponse><Ok>false</Ok></sns:DeletePagingResponse>");
    EXPECT_EQ(op("DeletePaging", "<Name>800</Name><Domain>dom.example</Domain>"),
              "<sns:DeletePagingResponse><Ok>true</Ok></sns:DeletePagingResponse>");
    EXPECT_FALSE(tables::users.exists(account));
}

TEST_F(soap_operations, create_dialplan_adds_entries_by_pattern)
{
    auto trunk = [](int32_t in_domain, const char* name) {
        const int32_t row = tables::trunks.create(false);
        tables::trunks.set(row, shared_string("name"), shared_string(name), false, false);
        tables::trunks.set(row, shared_string("domain"), shared_string(in_domain), false, false);
        return row;
    };
    const int32_t out = trunk(domain, "out");
    trunk(other_domain, "theirs");
    auto create = [&](const std::string& entry) {
        return op("CreateDialplan", "<Name>plan</Name><Domain>dom.example</Domain>" + entry);
    };
    auto entries = [](int32_t plan) {
        std::vector<std::string> out_rows;
        for (int32_t e : tables::dial_plan_entry.list(shared_string("id"), shared_string(plan)))
            out_rows.push_back(str(tables::dial_plan_entry.get(e, shared_string("pattern"))) + " " +
                               str(tables::dial_plan_entry.get(e, shared_string("replacement"))) + " " +
                               str(tables::dial_plan_entry.get(e, shared_string("trunk"))));
        return out_rows;
    };
    const std::string answer =
        create("<Entry><pattern>9*</pattern><replacement>\\1</replacement><trunk>out</trunk><bogus>1</bogus></Entry>");
    const int32_t plan = tables::dial_plan.find2(shared_string("domain"), shared_string(domain), shared_string("name"),
                                                 shared_string("plan"));
    ASSERT_GT(plan, 0);
    EXPECT_EQ(answer, "<sns:CreateDialplanResponse><Index>" + std::to_string(plan) + "</Index></sns:CreateDialplanResponse>");
    EXPECT_EQ(entries(plan), std::vector<std::string>{"9* \\1 " + std::to_string(out)});
    EXPECT_TRUE(logged("Unknown parameter bogus"));

    const std::string zero = "<sns:CreateDialplanResponse><Index>0</Index></sns:CreateDialplanResponse>";
    EXPECT_EQ(create("<Entry><pattern>9*</pattern><trunk>out</trunk></Entry>"), zero);
    EXPECT_TRUE(logged("dialplan pattern already exists 9*"));
    EXPECT_EQ(create(""), zero);
    EXPECT_EQ(create("<Entry><pattern>0*</pattern><trunk>*</trunk></Entry>"), zero);
    EXPECT_EQ(create("<Entry><pattern>1*</pattern><trunk>theirs</trunk></Entry>"), zero);
    EXPECT_TRUE(logged("Could not find the trunk theirs. Dialplan will not be setup right"));
    EXPECT_EQ(entries(plan),
              (std::vector<std::string>{"9* \\1 " + std::to_string(out), "0*  *", "1*  "}));

    EXPECT_EQ(op("CreateDialplan", "<Name>plan</Name><Domain>none.example</Domain>"), zero);
    EXPECT_TRUE(logged("Wrong domain none.example"));
    EXPECT_EQ(op("CreateDialplan", "<Name>plan</Name>"), zero);
}

} // namespace soap_operations_test_cpp
