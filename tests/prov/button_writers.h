/*
 * Each test states its phone keys with key() and stores them with keys(), then calls a writer and
 * looks at the text it returns. The list lands in the global phone_buttons under the row phone_,
 * while a writer is called with account_ and mac_, so the address stored in that row ties the two
 * together. Because the table is global, it is reset both before and after a test.
 */
#pragma once
// The fixture of the function-key writer tests: extension 201 (the phone's
// account) and extension 40 of d.example with every star code, and a phone
// "001565000001" whose keys each test sets; paging groups on demand.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "accounts/account_fixture.h"
#include "call/neighbours.h"
#include "db/schema.h"
#include "prov/buttons/phone_buttons.h"
#include "support/seam_override.h"

namespace button_writers_test {

using accounts_test::str;

// Answers each lookup with an empty text, so nothing from a dictionary can stand in for the texts
// a test expects. The signature has to match the pointer type given to dictionary_.
inline pbx::shared_string no_dictionary(const pbx::shared_string&, const pbx::shared_string&,
                                        const pbx::shared_string&)
{
    return {};
}

inline pbx::phone_button key(const char* number, const char* type, const char* parameter = "",
                             const char* label = "", const char* identity = "")
{
    pbx::phone_button k;
    k.number = number;
    k.type = type;
    k.parameter = parameter;
    k.label = label;
    k.identity = identity;
    return k;
}

class writer_fixture : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        pbx::phone_buttons_reset();
        domain_ = add_domain("d.example");
        for (const auto& [column, value] : std::vector<std::pair<const char*, const char*>>{
                 {"code_pickup", "*87"},
                 {"code_intercom", "*90"},
                 {"code_govm", "*98"},
                 {"code_agent_toggle", "*64"},
                 {"code_cfat", "*72"},
                 {"code_dndt", "*78"},
                 {"code_c3", "*33"}})
            pbx::tables::domains.set(domain_, column, value, true, false);
        // The row of 201 is kept because the writers take it as their account. Extension 40 needs
        // no handle, as a test names it by number in a key's parameter.
        account_ = add_account(domain_, "extensions", "201");
        add_account(domain_, "extensions", "40");
        phone_ = pbx::tables::macs.create(false);
        pbx::tables::macs.set(phone_, "adr", mac_, true, false);
    }
    void TearDown() override
    {
        pbx::phone_buttons_reset();
        account_fixture::TearDown();
    }

    // A paging group account with its "hoots" row.
    void add_paging_group(const char* number, const char* p2p, const char* ip, const char* mode = "multicast")
    {
        // The user row points to its hoots row by holding that row's number, as text, in its id
        // column, so the hoots row has to be created before the last set.
        const int32_t group = add_account(domain_, "hoots", number);
        const int32_t row = pbx::tables::hoots.create(false);
        pbx::tables::hoots.set(row, "p2p", p2p, false, false);
        pbx::tables::hoots.set(row, "ip", ip, true, false);
        pbx::tables::hoots.set(row, "mode", mode, false, false);
        pbx::tables::users.set(group, "id", pbx::shared_string(row), true, false);
    }

    // Replaces the phone's whole list, so a second call within one test leaves nothing of the
    // first.
    void keys(const std::vector<pbx::phone_button>& list) { pbx::phone_buttons[phone_] = list; }

    static constexpr const char* mac_ = "001565000001";
    // As a member, the override is in place before SetUp runs and lasts as long as the fixture
    // object.
    test_support::seam_override<pbx::shared_string (*)(const pbx::shared_string&, const pbx::shared_string&,
                                                       const pbx::shared_string&)>
        dictionary_{pbx::call_neighbours.dict_get, no_dictionary};
    int32_t domain_ = 0;
    int32_t account_ = 0;
    int32_t phone_ = 0;
};

} // namespace button_writers_test
