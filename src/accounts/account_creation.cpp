#include "accounts/account_creation.h"

#include <utility>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/change_log.h"
#include "accounts/domains.h"
#include "accounts/neighbours.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "db/neighbours.h"
#include "db/schema.h"

namespace pbx {

namespace {

struct creation_names_type {
    shared_string user{"user"};
    shared_string domain{"domain"};
    shared_string name{"name"};
    shared_string type{"type"};
    shared_string display{"display"};
    shared_string alias{"alias"};
    shared_string id{"id"};
    shared_string did{"did"};
    shared_string acc{"acc"};
    shared_string true_text{"true"};
    shared_string invalid_user_type{"invalid_user_type"};
    shared_string invalid_username{"invalid_username"};
    shared_string no_username{"no_username"};
    shared_string user_exists{"user_exists"};
    shared_string user_created{"user_created"};
    shared_string user_primary{"user_primary"};
};

const creation_names_type& creation_names()
{
    static const creation_names_type n;
    return n;
}

// A name as looked up (normalised) and as given.
struct name_pair {
    shared_string name;
    shared_string given;
};

// Lines of create_user: "Add user alias with id %d" at level 3, all others
// at level 5, category CONFIG.
constexpr int detail_level = 5;
constexpr int alias_level = 3;

// Whether the name is one an account may be given as typed: its normal
// form is a valid account name, and it is either that name (in any letter
// case, blanks around it aside) or a telephone number typed with
// separators, whose normal form is an international number or a number
// long enough to be a direct number ("030 1234-56"). A text the normal
// form would cut or clean into another name ("4 6" into 46) is no such
// name.
bool acceptable_name(const name_pair& p)
{
    if (!is_valid_account_name(p.name))
        return false;
    static const shared_string blanks(" \t");
    if (p.given.trim_set(blanks).to_lower().equals(p.name))
        return true;
    return p.name.at(0) == '+' || p.name.length() > 5;
}

} // namespace

shared_string create_user(int32_t domain, int32_t account, const string_vector& list, const shared_string& type,
                          bool admin, bool local, bool restoring)
{
    const creation_names_type& n = creation_names();
    if (!is_account_type(type))
        return n.invalid_user_type;

    std::vector<name_pair> pairs;
    pairs.reserve(list.size());
    for (const shared_string& given : list) {
        shared_string normal = db_neighbours.normalize_phone_number(domain, given);
        if (!normal.empty())
            pairs.push_back(name_pair{std::move(normal), given});
    }
    if (pairs.empty()) {
        log_change(domain, log_category_config, detail_level, [] { return shared_string("No username provided"); });
        return n.no_username;
    }

    table& aliases = tables::user_alias;
    const shared_string domain_text(domain);
    for (const name_pair& p : pairs) {
        // A restored backup keeps the names an earlier version stored.
        if (restoring ? !is_valid_account_name(p.name) : !acceptable_name(p)) {
            log_change_text(domain, log_category_config, detail_level, "Create user: Invalid username %s", p.given);
            if (!restoring)
                return n.invalid_username;
        }
        const bool global = p.name.at(0) == '+';
        // The name's index narrows the search far more than the domain's.
        const int32_t row = global && !local ? aliases.find(n.name, p.name)
                                             : aliases.find2(n.name, p.name, n.domain, domain_text);
        const int32_t owner = row > 0 ? aliases.get(row, n.user).to_int() : 0;
        const bool owned_by_other = account == 0 || owner != account;
        if (owner != 0 && owned_by_other) {
            log_change_text(domain, log_category_config, detail_level, "Create user: The name %s is already in use",
                            p.given);
            return n.user_exists;
        }
        if (global && !admin && owned_by_other && !ctrl_read_registry(setting_ani_dom_admin).equals(n.true_text)) {
            log_change_text(domain, log_category_config, detail_level, "No permission to setup %s", p.given);
            return n.user_exists;
        }
    }

    // The domain's "+" numbers change only through "+" names given here or
    // taken from the account; without one the domain's names are not
    // walked (an import of many accounts would walk them once per account).
    bool plus_names = false;
    for (const name_pair& p : pairs)
        plus_names = plus_names || p.name.at(0) == '+';
    if (account != 0)
        for (const int32_t row : aliases.list(n.user, shared_string(account)))
            plus_names = plus_names || aliases.get(row, n.name).at(0) == '+';
    string_set before;
    if (plus_names)
        domain_global_numbers(domain, before);

    table& users = tables::users;
    if (account == 0) {
        account = users.create(false);
        log_change_ids(domain, log_category_config, detail_level, "Creating new user with id %d", account);
    } else {
        const shared_string account_text(account);
        for (int32_t row = aliases.find(n.user, account_text); row > 0; row = aliases.find(n.user, account_text)) {
            log_change_ids(domain, log_category_config, detail_level, "Deleting existing alias %d of user %d", row,
                           account);
            aliases.remove(row);
        }
    }

    const shared_string account_text(account);
    bool first = true;
    for (const name_pair& p : pairs) {
        const int32_t row = aliases.create(false);
        log_change_ids(domain, log_category_config, alias_level, "Add user alias with id %d", row);
        if (first) {
            if (!type.empty()) {
                users.set(account, n.type, type, false, false);
                log_change(domain, log_category_config, detail_level, [&] {
                    shared_string text;
                    format_text(text, "Set type %s for user id %d", 2, format_arg_string(type),
                                format_arg_int(account));
                    return text;
                });
            }
            users.set(account, n.alias, shared_string(row), false, false);
            users.set(account, n.domain, domain_text, true, true);
            first = false;
        }
        aliases.set(row, n.user, account_text, false, false);
        aliases.set(row, n.domain, domain_text, false, false);
        aliases.set(row, n.name, p.name, false, false);
        const bool did = p.name.at(0) == '+' || p.name.length() > 5;
        aliases.set(row, n.type, did ? n.did : n.acc, false, false);
        aliases.set(row, n.display, p.given, true, true);
    }

    string_set after;
    if (plus_names)
        domain_global_numbers(domain, after);
    if (maps_differ(before, after))
        reinit_domain_trunks(domain);
    return account_text;
}

int32_t create_user_json(web_session& session, const string_vector& list, const shared_string& type)
{
    const creation_names_type& n = creation_names();
    const account_neighbours& a = accounts_neighbours;
    const int32_t domain = a.session_variable(session, n.domain).to_int();
    const int32_t account = a.session_variable(session, n.id).to_int();
    const int session_type = a.session_type(session);
    const bool admin = session_type == 0 || session_type == 1;
    const shared_string answer = create_user(domain, account, list, type, admin, false);
    if (answer.at(0) >= '0' && answer.at(0) <= '9') {
        const int32_t id = answer.to_int();
        a.set_session_variable(session, n.user_created, n.true_text);
        a.set_session_variable(session, n.user_primary, account_name(id));
        return id;
    }
    a.set_session_variable(session, answer, n.true_text);
    return 0;
}

} // namespace pbx
