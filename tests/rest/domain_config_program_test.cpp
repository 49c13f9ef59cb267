// A domain's trunks, dial plans and address book in the running exchange:
// curl with the main administrator's credentials creates a trunk (python3's
// uuid reads its "uuid"), a dial plan (listed with whether it is in use)
// and an address-book entry (found by a search); python3's json reads
// every answer. Without a billing script the domain's billing answers 404.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/exchange_fixture.h"
#include "support/run_peer.h"
#include "web_answers.h"

namespace domain_config_program_test_cpp {

class domain_config_program : public exchange::data_test {
protected:
    domain_config_program() : data_test("rest_domain_config") {}

    std::string as_admin(const std::string& method, const std::string& path, const std::string& body = "")
    {
        return rest_test::curl_web(data_.http,
                                   "-u '" + admin_ + "' -X " + method +
                                       (body.empty() ? "" : " -H 'Content-Type: application/json' --data-binary '" +
                                                                body + "'"),
                                   path);
    }
    // The answer's body after python3 ran the check on it (as d); the
    // status must be 200.
    std::string checked(const std::string& answer, const std::string& check)
    {
        EXPECT_EQ(rest_test::status_line(answer), "HTTP/1.1 200 Ok") << answer;
        return rest_test::python_json(rest_test::body_of(answer), check);
    }
    std::string admin_;
};

TEST_F(domain_config_program, trunks_dial_plans_and_address_book_through_curl)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    admin_ = rest_test::initial_admin(pbx.output());
    ASSERT_FALSE(admin_.empty()) << pbx.output();
    const std::string domain = "/rest/domain/localhost/";

    // A new trunk: its id, then its row with a version-4 UUID.
    const std::string trunk = as_admin("POST", domain + "domain_trunks", R"({"name":"Second","type":"sip"})");
    const std::string id = checked(trunk, "print(d, end=\"\")");
    ASSERT_GT(std::atoi(id.c_str()), 0) << trunk;
    EXPECT_EQ(checked(as_admin("GET", domain + "edit_trunk/" + id),
                      "import uuid\nprint(d[\"name\"], uuid.UUID(d[\"uuid\"]).version)"),
              "Second 4\n");
    EXPECT_EQ(checked(as_admin("GET", domain + "domain_trunks"), "print(sorted(t[\"name\"] for t in d))"),
              "['Second', 'provider']\n");

    // A new dial plan is listed and not in use; the domain's default is.
    const std::string plan = as_admin("POST", domain + "dialplans", R"({"name":"Late"})");
    EXPECT_GT(std::atoi(checked(plan, "print(d, end=\"\")").c_str()), 0) << plan;
    EXPECT_EQ(checked(as_admin("GET", domain + "dialplans"), "print(sorted((p[\"name\"], p[\"inuse\"]) for p in d))"),
              "[('Default', True), ('Late', False)]\n");

    // An address-book entry, found by a search on part of its name.
    EXPECT_EQ(checked(as_admin("POST", domain + "adrbook",
                               R"({"first":"Grace","last":"Hopper","number":"+14155550100","dnc":true})"),
                      "print(d)"),
              "True\n");
    const std::string found = as_admin("GET", domain + "adrbook?search=hopp");
    EXPECT_EQ(checked(found, "print(\"Hopper\" in json.dumps(d), \"4155550100\" in json.dumps(d))"), "True True\n")
        << found;
    EXPECT_EQ(checked(as_admin("GET", domain + "adrbook?search=nobody"), "print(\"Hopper\" in json.dumps(d))"),
              "False\n");

    // No billing script in the data directory.
    EXPECT_EQ(rest_test::status_line(as_admin("GET", domain + "billing")), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

} // namespace domain_config_program_test_cpp
