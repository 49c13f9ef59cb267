// The button templates of a domain: /rest/domain/<d>/button_templates, the
// choice of answer by the query, and the changes of a POST.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/neighbours.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "support/seam_override.h"

namespace domain_button_templates_test_cpp {

using namespace pbx;
using namespace rest_test;

// Drives the button template resource, mostly as a domain administrator, and checks both the
// answers and what is left in tables::btmpl. The fixture swaps the neighbouring calls for lambdas:
// the two setters each write a line into this vector, the two getters return fixed or echoed text,
// so a body tells which rule produced it. The vector lives outside the fixture and keeps its lines
// from one request to the next, so it is emptied before a step whose lines are compared.
std::vector<std::string> btmpl_handed;

class domain_button_templates : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        btmpl_handed.clear();
        // Both setters push into the one vector, so comparing it also checks their order: template
        // first, then defaults.
        db_neighbours.set_button_template = [](int32_t id, const shared_string& buttons) {
            btmpl_handed.push_back("template " + std::to_string(id) + " " + str(buttons));
        };
        db_neighbours.set_default_buttons = [](int32_t in_domain, int32_t id, const shared_string& defaults) {
            btmpl_handed.push_back("defaults " + std::to_string(in_domain) + " " + std::to_string(id) + " " +
                                   str(defaults));
        };
        rest_hooks.jsGetButtons = [](const shared_string& vendor, const shared_string& model) {
            return text("[\"" + str(vendor) + "/" + str(model) + "\"]");
        };
        rest_hooks.jsGetVendorAndModels = [] { return shared_string("{\"vendors\":1}"); };
        // The order of these three matters: the other domain's row lies between the two, and
        // second is made last, so a later test can expect a new id above it.
        first = add_template(domain, "Reception", "[1]");
        foreign = add_template(other_domain, "Theirs", "[2]");
        second = add_template(domain, "Desk", "[3]");
    }
    // Leaves "models" and "defaults" unset, which is why the expected list shows them as empty
    // strings.
    static int32_t add_template(int32_t in_domain, const char* name, const char* buttons)
    {
        const int32_t row = tables::btmpl.create(false);
        tables::btmpl.set(row, "domain", shared_string(in_domain), false, false);
        tables::btmpl.set(row, "name", name, false, false);
        tables::btmpl.set(row, "buttons", buttons, true, false);
        return row;
    }
    // The query is joined to the path as it stands, so it must be empty or bring its own question
    // mark.
    answer ask(const char* method, const std::string& query, const std::string& body = "")
    {
        return call(domain_admin(), method, "/rest/domain/pbx.test/button_templates" + query, body);
    }

    test_support::seam_override<database_neighbours> saved_db_{db_neighbours};
    int32_t first = 0, foreign = 0, second = 0;
};

// The cases fix the precedence: a mac together with an id is looked at first, then vendor with
// model, then the id, either "all" or a template of this domain. What matches none of these gets
// the whole list.
TEST_F(domain_button_templates, get_takes_the_first_matching_rule)
{
    // Rows come in the order of their ids, without the foreign one, and "buttons" is a JSON string
    // holding "[1]", not an array.
    const std::string list = "[{\"id\":" + std::to_string(first) +
                             ",\"name\":\"Reception\",\"models\":\"\",\"defaults\":\"\",\"buttons\":\"[1]\"},"
                             "{\"id\":" + std::to_string(second) +
                             ",\"name\":\"Desk\",\"models\":\"\",\"defaults\":\"\",\"buttons\":\"[3]\"}]";
    struct case_ {
        const char* what;
        std::string query;
        std::string body;
    } const cases[] = {
        {"nothing", "", list},
        {"a template of the domain", "?id=" + std::to_string(second),
         "{\"id\":" + std::to_string(second) + ",\"name\":\"Desk\",\"buttons\":\"[3]\"}"},
        {"a template of another domain", "?id=" + std::to_string(foreign), list},
        {"all", "?id=all", "{\"vendors\":1}"},
        {"vendor and model over all", "?id=all&vendor=snom&model=D785", "[\"snom/D785\"]"},
        {"a vendor alone", "?vendor=snom", list},
        {"an unknown phone over everything", "?mac=000000000000&id=all&vendor=a&model=b", "false"},
        {"a mac without id", "?mac=000000000000", list},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        const answer a = ask("GET", k.query);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, k.body);
    }
}

TEST_F(domain_button_templates, a_phone_of_another_domain_is_false_unless_for_a_system_admin)
{
    const int32_t phone = add_phone(other_user, "0004f2abcdef");
    tables::macs.set(phone, "domain", shared_string(other_domain), true, false);
    // The id has to be there: a mac without one is passed over, and the domain administrator would
    // get the list instead of false.
    const std::string path = "/rest/domain/pbx.test/button_templates?mac=0004f2abcdef&id=" + std::to_string(first);
    EXPECT_EQ(call(domain_admin(), "GET", path).body, "false");
    EXPECT_NE(call(system_admin(), "GET", path).body, "false");
}

TEST_F(domain_button_templates, post_creates_changes_and_deletes_and_answers_the_id)
{
    const answer made = ask("POST", "", "{\"name\":\"New\",\"buttons\":\"[9]\",\"models\":\"m\",\"defaults\":\"[]\"}");
    const int32_t created = std::stoi(made.body);
    EXPECT_GT(created, second);
    EXPECT_EQ(str(tables::btmpl.get(created, "domain")), std::to_string(domain));
    EXPECT_EQ(str(tables::btmpl.get(created, "models")), "m");
    EXPECT_EQ(btmpl_handed, (std::vector<std::string>{"template " + std::to_string(created) + " [9]",
                                                      "defaults " + std::to_string(domain) + " " +
                                                          std::to_string(created) + " []"}));

    btmpl_handed.clear();
    EXPECT_EQ(ask("POST", "?id=" + std::to_string(first), "{\"name\":\"Front\",\"buttons\":\"[4]\"}").body,
              std::to_string(first));
    EXPECT_EQ(str(tables::btmpl.get(first, "name")), "Front");
    // The body names neither models nor defaults, yet both setters are called for a change.
    EXPECT_EQ(btmpl_handed.size(), 2u);

    // Another domain's template is not changed: a new one is made here.
    const int32_t instead =
        std::stoi(ask("POST", "?id=" + std::to_string(foreign), "{\"name\":\"Mine\",\"buttons\":\"[5]\"}").body);
    EXPECT_NE(instead, foreign);
    EXPECT_EQ(str(tables::btmpl.get(foreign, "name")), "Theirs");
    EXPECT_EQ(str(tables::btmpl.get(instead, "domain")), std::to_string(domain));

    // Incomplete: nothing for a new one ("0", or the id given), deletion of
    // an existing one; a body that does not parse deletes as well.
    const int32_t before = tables::btmpl.size();
    EXPECT_EQ(ask("POST", "", "{\"name\":\"No buttons\"}").body, "0");
    EXPECT_EQ(ask("POST", "?id=" + std::to_string(foreign), "{\"name\":\"x\"}").body, std::to_string(foreign));
    // The same count shows that neither incomplete body made or removed a row, though the second
    // one answers the foreign id.
    EXPECT_EQ(tables::btmpl.size(), before);
    btmpl_handed.clear();
    EXPECT_EQ(ask("POST", "?id=" + std::to_string(second), "not json").body, std::to_string(second));
    EXPECT_FALSE(tables::btmpl.exists(second));
    // A deletion is passed on as empty texts, so each line ends in the blank that stands before
    // the missing value.
    EXPECT_EQ(btmpl_handed, (std::vector<std::string>{"template " + std::to_string(second) + " ",
                                                      "defaults " + std::to_string(domain) + " " +
                                                          std::to_string(second) + " "}));
    EXPECT_TRUE(tables::btmpl.exists(foreign));

    env->log->clear();
    // The body is complete, so the 404 comes from the method alone.
    EXPECT_EQ(ask("PUT", "", "{\"name\":\"a\",\"buttons\":\"b\"}").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain button templates")) << env->log->all();
}

} // namespace domain_button_templates_test_cpp
