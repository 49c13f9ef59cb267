#pragma once
// The ground of the domain administration tests: the REST fixture with
// requests sent through the router as a domain administrator of pbx.test,
// a system administrator, an extension's user or an administrator of the
// other domain, and the recorders of the account-form and script hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presence/reg_policy.h"
#include "rest/neighbours.h"
#include "rest/router.h"
#include "rest_fixture.h"

namespace rest_test {

// What the REST hooks of the account forms, scripts and links were given.
inline std::vector<std::string> hook_calls;

inline void install_admin_hook_recorders()
{
    hook_calls.clear();
    rest_hooks.save_account = [](http_request& c, int32_t domain, const account_form& f) {
        hook_calls.push_back("save_account " + std::to_string(domain) + " cached " + std::to_string(c.domain) +
                             " type=" + str(f.type) + " ext=" + str(f.account_ext) + " account=" + str(f.account) +
                             " password=" + str(f.password) + " web_pass=" + str(f.web_pass) +
                             " first=" + str(f.first_name) + " csv=" + std::to_string(f.csv.length()));
        return account_save_outcome{};
    };
    rest_hooks.list_action = [](int32_t domain, const shared_string& list, const shared_string& action,
                                const std::map<shared_string, shared_string>& selection) {
        std::string fields;
        for (const auto& [name, value] : selection)
            fields += " " + str(name) + "=" + str(value);
        hook_calls.push_back("list_action " + std::to_string(domain) + " " + str(list) + " " + str(action) + fields);
    };
    rest_hooks.account_bulk_action = [](http_request&, int32_t domain, const shared_string& action,
                                        const shared_string& accounts) {
        hook_calls.push_back("bulk " + std::to_string(domain) + " " + str(action) + " accounts=" + str(accounts));
    };
    rest_hooks.jsEmitCallback = [](const shared_string& name, int32_t account, int32_t domain,
                                   const shared_string& value) {
        hook_calls.push_back("emit " + str(name) + " " + std::to_string(account) + " " + std::to_string(domain) +
                             " " + str(value));
    };
    rest_hooks.service_flag_update = [](uint64_t, int32_t account) {
        hook_calls.push_back("srvflag_update " + std::to_string(account));
    };
}

class domain_admin_fixture : public rest_fixture {
protected:
    void SetUp() override
    {
        rest_fixture::SetUp();
        install_admin_hook_recorders();
    }
    void TearDown() override
    {
        clear_phone_account_index();
        hook_calls.clear();
        rest_fixture::TearDown();
    }

    // The request through the router (what follows a "?" in the path as
    // its query); the one answer.
    answer call(http_request& c, const char* method, const std::string& path, const std::string& body = "")
    {
        const size_t mark = path.find('?');
        const std::string query = mark == std::string::npos ? std::string() : path.substr(mark + 1);
        rest_dispatch(c, shared_string(method), text(path.substr(0, mark)), text(body), "application/json", "pbx.test",
                      text(query));
        return you.only();
    }

    http_request& domain_admin()
    {
        return session_of_type(session_domain_admin,
                               {{"domain", std::to_string(domain)}, {"login_admin", "domadm"}});
    }
    http_request& system_admin() { return session_of_type(session_system_admin); }
    http_request& main_admin() { return session_of_type(session_builtin_admin); }
    http_request& other_admin() { return session_of_type(session_domain_admin, {{"domain", std::to_string(other_domain)}}); }
    // The user of an extension, by its session.
    http_request& user_of(int32_t account)
    {
        return session_of_type(session_user, {{"id", std::to_string(account)},
                                              {"domain", std::to_string(account_domain(account))}});
    }

    // A "macs" row with the address carrying the account, in the phone index.
    static int32_t add_phone(int32_t account, const char* adr)
    {
        const int32_t phone = tables::macs.create(false);
        tables::macs.set(phone, "adr", adr, false, false);
        tables::macs.set(phone, "user", shared_string(account), true, false);
        update_phone_account_index(phone, shared_string(), shared_string(account));
        return phone;
    }
    static int32_t add_alias(int32_t account, const char* name)
    {
        const int32_t row = tables::user_alias.create(false);
        tables::user_alias.set(row, "user", shared_string(account), false, false);
        tables::user_alias.set(row, "domain", shared_string(account_domain(account)), false, false);
        tables::user_alias.set(row, "name", name, true, false);
        return row;
    }
    static void set_ext(int32_t account, const char* column, const std::string& value)
    {
        tables::extensions.set(type_row(account), column, text(value), true, false);
    }
    static void set_user(int32_t account, const char* column, const std::string& value)
    {
        tables::users.set(account, column, text(value), true, false);
    }
};

} // namespace rest_test
