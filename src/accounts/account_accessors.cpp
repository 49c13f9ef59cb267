/*
 * Turns names and addresses into account numbers and account numbers back into names, addresses,
 * types and caller ids by following row numbers from table to table. A lookup by name goes from a
 * "user_alias" row to its "user" and is dropped when that account is disabled; the way back starts
 * at the primary alias in "users.alias". Display names take one more step, from "users.type" and
 * "users.id" to the row that holds the type's own settings. Results are read afresh from the
 * tables, except for addresses, which are kept in a small array and checked against the change
 * numbers of three tables.
 */
#include "accounts/account_accessors.h"

#include <string_view>

#include "accounts/number_forms.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

// Column names and fixed values, made once.
struct accessors_names_type {
    shared_string alias{"alias"};
    shared_string domain{"domain"};
    shared_string type{"type"};
    shared_string id{"id"};
    shared_string disabled{"disabled"};
    shared_string ani{"ani"};
    shared_string acdani{"acdani"};
    shared_string user{"user"};
    shared_string name{"name"};
    shared_string display{"display"};
    shared_string display_format{"display_format"};
    shared_string first_name{"first_name"};
    shared_string display_name{"display_name"};
    shared_string trunk{"trunk"};
    shared_string ext{"ext"};
    shared_string inbound{"inbound"};
    shared_string state{"state"};
    shared_string localhost{"localhost"};
    shared_string sip{"sip"};
};

const accessors_names_type& accessors_names()
{
    // Built on the first call, so use of the names does not depend on the order in which static
    // objects of different files are constructed.
    static const accessors_names_type n;
    return n;
}

bool is_enabled(int32_t account)
{
    // Only the text "true" disables an account; an empty column or another value leaves it
    // enabled.
    static const shared_string yes("true");
    return !tables::users.get_equals(account, accessors_names().disabled, yes);
}

int32_t primary_alias(int32_t account) { return tables::users.get_int(account, accessors_names().alias); }

// Name of the primary alias and the name of the alias's domain.
void primary_name_and_domain(int32_t account, shared_string& name, shared_string& domain)
{
    // Name and domain both come from the alias row, not from "users.domain", so the pair belongs
    // together even while that column is still empty.
    const int32_t alias = primary_alias(account);
    name = tables::user_alias.get(alias, accessors_names().name);
    domain = domain_name(tables::user_alias.get_int(alias, accessors_names().domain));
}

bool has_type(int32_t account, const char* type)
{
    // Account 0 means "none" and is refused before the table is read, so callers may pass the
    // result of a failed lookup straight in.
    return account != 0 && tables::users.get(account, accessors_names().type).equals(type);
}

// first, the separator when both are there, second.
shared_string joined(const shared_string& first, const char* separator, const shared_string& second)
{
    // With only one part there is no separator: an empty first and "Lee" give "Lee", without a
    // blank in front.
    shared_string out = first;
    if (!first.empty() && !second.empty())
        out.append(separator);
    out.append(second);
    return out;
}

shared_string extension_display_name(int32_t account)
{
    const accessors_names_type& n = accessors_names();
    // The domain's own format wins; the system setting is read only when the domain has none. With
    // first name Ann and family name Lee, "l_comma_f" gives "Lee, Ann", "f_comma_l" gives "Ann,
    // Lee", and an unknown or empty format gives "Ann Lee".
    shared_string format = tables::domains.get(account_domain(account), n.display_format);
    if (format.empty())
        format = ctrl_read_registry(setting_nameformat);
    // The number in "users.id" is a row of "extensions", not the account number.
    const int32_t row = tables::users.get(account, n.id).to_int();
    const shared_string first = tables::extensions.get(row, n.first_name);
    const shared_string family = tables::extensions.get(row, n.display_name);
    shared_string out;
    if (format.equals("l_space_f"))
        out = joined(family, " ", first);
    else if (format.equals("f_comma_l"))
        out = joined(first, ", ", family);
    else if (format.equals("l_comma_f"))
        out = joined(family, ", ", first);
    else
        out = joined(first, " ", family);
    // Two empty names join to an empty text, since no separator is added, and that is what lets
    // this test fall back to the alias name.
    return out.empty() ? account_name(account) : out;
}

// The types whose display name is one column of their own row.
struct display_column {
    // Compared with the text in "users.type", so it must be spelled exactly as stored there.
    const char* type;
    table* rows;
    const char* column;
};

// "extensions" and "colines" are left out because account_display_name handles them before it
// walks this list. A further type whose name is a single column needs only an entry here.
const display_column display_columns[] = {
    {"attendants", &tables::attendants, "display"}, {"callingcards", &tables::callingcards, "display"},
    {"hunts", &tables::hunts, "display"},           {"hoots", &tables::hoots, "display"},
    {"srvflags", &tables::srvflags, "display"},     {"ivrnodes", &tables::ivrnodes, "display"},
    {"alerts", &tables::alerts, "name"},            {"acds", &tables::acds, "display"},
    {"conferences", &tables::conferences, "name"},  {"orbits", &tables::orbits, "name"},
};

// Plain ASCII ranges, independent of the locale; bytes of multi-byte characters fail both tests.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

} // namespace

int32_t find_domain(const shared_string& name)
{
    // Without this check an empty name would fall through to the "localhost" alias and be taken
    // for the default domain.
    if (name.empty())
        return 0;
    const accessors_names_type& n = accessors_names();
    int32_t row = tables::domain_alias.find(n.name, name.to_lower());
    // An unknown name ends at the default domain, so a result other than 0 does not prove that the
    // name itself is known.
    if (row == 0)
        row = tables::domain_alias.find(n.name, n.localhost);
    return row == 0 ? 0 : tables::domain_alias.get_int(row, n.domain);
}

int32_t find_account(int32_t domain, const shared_string& name)
{
    const accessors_names_type& n = accessors_names();
    // The name's index narrows the search far more than the domain's.
    const int32_t alias = tables::user_alias.find2(n.name, name.to_lower(), n.domain, shared_string(domain));
    if (alias == 0)
        return 0;
    const int32_t account = tables::user_alias.get_int(alias, n.user);
    // A disabled account looks the same to the caller as one that does not exist.
    return is_enabled(account) ? account : 0;
}

int32_t find_account_by_address(const shared_string& address)
{
    // "bob@" has nothing behind the "@" and stops here. "bob" at an unknown host goes on and is
    // looked up in the default domain, because find_domain falls back to it.
    const shared_string domain_part = address.field(1, '@');
    if (domain_part.empty())
        return 0;
    return find_account(find_domain(domain_part), address.field(0, '@'));
}

account_alias find_alias_in_domain(int32_t domain, const shared_string& name)
{
    const accessors_names_type& n = accessors_names();
    // The name is compared as given, so the caller must pass it in the form in which it is stored;
    // find_account does the lower-casing itself.
    const int32_t alias = tables::user_alias.find2(n.name, name, n.domain, shared_string(domain));
    if (alias == 0)
        return {};
    const int32_t account = tables::user_alias.get(alias, n.user).to_int();
    return is_enabled(account) ? account_alias{account, alias} : account_alias{};
}

account_alias find_alias_by_name(const shared_string& name)
{
    const accessors_names_type& n = accessors_names();
    // Only the first matching row is looked at: when its account is disabled the answer is empty,
    // and no row of another domain is tried.
    const int32_t alias = tables::user_alias.find(n.name, name);
    if (alias == 0)
        return {};
    const int32_t account = tables::user_alias.get(alias, n.user).to_int();
    return is_enabled(account) ? account_alias{account, alias} : account_alias{};
}

bool is_anonymous_caller(int32_t domain, const name_addr& caller)
{
    const shared_string& number = caller.uri().number();
    // Comes before the length check, so that an extension with a short name such as "12" is still
    // a known caller.
    if (find_account(domain, number) != 0)
        return false;
    if (number.length() < 3)
        return true;
    const std::string_view v = view_of(number);
    // The "+" counts only in first place: "+4930" is a telephone number, while "49+30" and "*21"
    // make the caller anonymous.
    for (size_t i = 0; i < v.size(); ++i)
        if (!is_digit(v[i]) && !(i == 0 && v[i] == '+'))
            return true;
    return false;
}

shared_string account_name(int32_t account)
{
    return tables::user_alias.get(primary_alias(account), accessors_names().name);
}

int32_t account_domain(int32_t account)
{
    if (account == 0)
        return 0;
    const accessors_names_type& n = accessors_names();
    const int32_t domain = tables::users.get_int(account, n.domain);
    if (domain != 0)
        return domain;
    const int32_t alias_domain = tables::user_alias.get_int(primary_alias(account), n.domain);
    // Nothing is stored when the alias has no domain either, so a later call searches again.
    if (alias_domain == 0)
        return 0;
    tables::users.set(account, n.domain, shared_string(alias_domain), true, false);
    return alias_domain;
}

shared_string domain_name(int32_t domain) { return tables::domains.get(domain, accessors_names().name); }

namespace {

// The addresses account_address made, by account number, with the change
// numbers of the three tables they were read from.
struct account_address_memo {
    // 0 marks a slot not yet filled; account_address never takes an answer from the memo for
    // account 0.
    int32_t account = 0;
    uint64_t users = 0;
    uint64_t user_aliases = 0;
    uint64_t domains = 0;
    shared_string address;
};

// Each account has one possible slot, its number modulo 256. Accounts 5 and 261 share slot 5 and
// replace each other there, which costs a rebuild but never gives a wrong address, because the
// account number is compared too.
constexpr size_t account_address_memo_count = 256;
// Never destroyed: the control half asks until the process ends.
account_address_memo* const account_address_memos = new account_address_memo[account_address_memo_count];

} // namespace

shared_string account_address(int32_t account)
{
    // Asked for every REGISTER and in many log lines: the address is made
    // again only when the account's rows may have changed.
    account_address_memo& memo = account_address_memos[uint32_t(account) % account_address_memo_count];
    // Read before the rows are: numbers taken afterwards could mark an address made from older
    // rows as current.
    const uint64_t users = tables::users.changes();
    const uint64_t user_aliases = tables::user_alias.changes();
    const uint64_t domains = tables::domains.changes();
    // All three numbers must match, since a new primary alias, a renamed alias and a renamed
    // domain each change the address.
    if (memo.account == account && account != 0 && memo.users == users && memo.user_aliases == user_aliases &&
        memo.domains == domains)
        return memo.address;
    shared_string name, domain;
    primary_name_and_domain(account, name, domain);
    name.append('@');
    name.append(domain);
    memo.account = account;
    memo.users = users;
    memo.user_aliases = user_aliases;
    memo.domains = domains;
    memo.address = name;
    memo.address.isolate();
    return name;
}

shared_string account_uri(int32_t account)
{
    shared_string name, domain;
    primary_name_and_domain(account, name, domain);
    return sip_uri::from_parts(accessors_names().sip, name, domain).to_string();
}

shared_string account_name_addr(int32_t account)
{
    shared_string name, domain;
    primary_name_and_domain(account, name, domain);
    name_addr value = name_addr::from_uri(sip_uri::from_parts(accessors_names().sip, name, domain));
    // An extension without first and family name gets its alias name here, so display name and URI
    // user can be the same text.
    value.set_display_name(account_display_name(account));
    return value.text();
}

shared_string angle_address(int32_t domain, const shared_string& user)
{
    shared_string out("<");
    // The user is not looked up, so this also works for a name that belongs to no account.
    out.append(sip_uri::from_parts(accessors_names().sip, user, domain_name(domain)).to_string());
    out.append('>');
    return out;
}

shared_string account_display_name(int32_t account)
{
    const accessors_names_type& n = accessors_names();
    const shared_string type = tables::users.get(account, n.type);
    if (type.equals("extensions"))
        return extension_display_name(account);
    const int32_t row = tables::users.get(account, n.id).to_int();
    // A CO line has no name of its own: its "colines" row names a trunk, and the name is read from
    // that row of "trunks".
    if (type.equals("colines"))
        return tables::trunks.get(tables::colines.get(row, n.trunk).to_int(), n.name);
    for (const display_column& d : display_columns)
        if (type.equals(d.type))
            return d.rows->get(row, shared_string(d.column));
    // An account with no type, or with one that is not in the list, has no display name.
    return shared_string();
}

shared_string account_alias_list(int32_t account)
{
    const accessors_names_type& n = accessors_names();
    const int32_t primary = primary_alias(account);
    const resultset aliases = tables::user_alias.list(n.user, shared_string(account));
    string_vector displays;
    // The primary alias is put first only if it is among the rows that name this account.
    // Iterators over a resultset give a negative number at the end, which is what the loops here
    // test for.
    if (*aliases.find(primary) >= 0)
        displays.push_back(tables::user_alias.get(primary, n.display));
    // Skips the primary alias, which would otherwise appear twice: rows 7, 9 and 12 with primary 9
    // come out as 9, 7, 12.
    for (resultset::iterator it = aliases.begin(); *it >= 0; it.next())
        if (*it != primary)
            displays.push_back(tables::user_alias.get(*it, n.display));
    return join(displays, ' ');
}

shared_string name_addr_user(const shared_string& name_addr_text)
{
    return name_addr::from_text(name_addr_text).uri().number();
}

shared_string caller_address_text(int32_t domain, const shared_string& name_addr_text)
{
    const name_addr caller = name_addr::from_text(name_addr_text);
    const sip_uri& uri = caller.uri();
    const bool local =
        uri.get_parameter("user").equals_nocase(shared_string("phone")) || find_domain(uri.host().to_lower()) == domain;
    if (local)
        return global_to_local_number(domain, uri.number());
    shared_string out = uri.number();
    out.append('@');
    out.append(domain_name(domain));
    return out;
}

shared_string account_ani(int32_t account)
{
    const accessors_names_type& n = accessors_names();
    const int32_t domain = account_domain(account);
    shared_string list;
    if (is_extension(account)) {
        const int32_t group = tables::users.get(account, n.acdani).to_int();
        // "acdani" is used only when it names an account of type "acds"; otherwise the list stays
        // empty and the next source is asked.
        if (is_acd(group))
            list = tables::users.get(group, n.ani);
    }
    // The first source with a text supplies the whole list. If none of its pieces is usable the
    // answer is empty, and the later sources are not asked.
    if (list.empty())
        list = tables::users.get(account, n.ani);
    if (list.empty())
        list = tables::domains.get(domain, n.ani);
    return select_ani_from_list(domain, list);
}

shared_string select_ani_from_list(int32_t domain, const shared_string& list)
{
    // From "x:1 4930 4940" the piece "x:1" is skipped for its colon and "4930" is normalised;
    // "4940" is never reached.
    for (const shared_string& piece : split(list, ' '))
        if (!piece.empty() && piece.find(":") < 0)
            return db_neighbours.normalize_phone_number(domain, piece);
    return shared_string();
}

bool is_extension(int32_t account) { return has_type(account, "extensions"); }
bool is_acd(int32_t account) { return has_type(account, "acds"); }
bool is_orbit(int32_t account) { return has_type(account, "orbits"); }
bool is_hunt(int32_t account) { return has_type(account, "hunts"); }
bool is_hoot(int32_t account) { return has_type(account, "hoots"); }
bool is_ivrnode(int32_t account) { return has_type(account, "ivrnodes"); }
bool is_srvflag(int32_t account) { return has_type(account, "srvflags"); }
bool is_attendant(int32_t account) { return has_type(account, "attendants"); }
bool is_conference(int32_t account) { return has_type(account, "conferences"); }

namespace {

resultset without_disabled(const resultset& all)
{
    // Rows are erased from a copy, so the walk over the full set is not disturbed.
    resultset out = all;
    for (resultset::iterator it = all.begin(); *it >= 0; it.next())
        if (!is_enabled(*it))
            out.erase(*it);
    return out;
}

} // namespace

resultset find_users(const shared_string& column, const shared_string& value)
{
    return without_disabled(tables::users.list(column, value));
}

resultset search_users(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                       const shared_string& value2)
{
    return without_disabled(tables::users.list2(column1, value1, column2, value2));
}

bool is_valid_domain_name(const shared_string& name)
{
    // A DNS name: at most 253 characters besides a closing dot, labels of
    // at most 63.
    constexpr size_t longest_name = 253, longest_label = 63;
    const std::string_view v = view_of(name);
    // A closing dot raises the limit by one: 254 characters pass only when the last is a dot.
    if (v.size() > longest_name + (v.ends_with('.') ? 1 : 0))
        return false;
    // Also keeps a "." or "-" out of first place, which the loop, looking only at what follows a
    // character, would not notice.
    if (v.empty() || !(is_lower(v[0]) || is_digit(v[0])))
        return false;
    size_t label = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        // Counts the characters since the last dot, so the 64th in a row fails.
        label = c == '.' ? 0 : label + 1;
        if (label > longest_label)
            return false;
        if (!is_lower(c) && !is_digit(c) && c != '.' && c != '-')
            return false;
        // 0 stands for the end of the name. It is refused after "-" but not after ".", so
        // "example.com." passes and "example-" does not.
        const char next = i + 1 < v.size() ? v[i + 1] : 0;
        if (c == '.' && (next == '.' || next == '-'))
            return false;
        if (c == '-' && (next == 0 || next == '.'))
            return false;
    }
    return true;
}

bool is_valid_account_name(const shared_string& name)
{
    const std::string_view v = view_of(name);
    if (v.empty())
        return false;
    // A leading "+" with more behind it must be a number: "+49x" is refused here, although the
    // check below would accept each of its characters.
    if (v.size() >= 2 && v[0] == '+') {
        for (size_t i = 1; i < v.size(); ++i)
            if (!is_digit(v[i]))
                return false;
        return true;
    }
    for (char c : v)
        if (!is_lower(c) && !is_digit(c) && c != '_' && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

int32_t account_leg_count(int32_t account) { return tables::legs.count(accessors_names().ext, shared_string(account)); }

int32_t account_active_calls(int32_t account)
{
    const accessors_names_type& n = accessors_names();
    const resultset legs = tables::legs.list(n.ext, shared_string(account));
    int32_t count = 0;
    for (resultset::iterator it = legs.begin(); *it >= 0; it.next()) {
        const shared_string state = tables::legs.get(*it, n.state);
        // Each leg counts at most once. A ringing inbound leg, a connected outbound one and a
        // ringing outbound one together give 2.
        if (tables::legs.get(*it, n.inbound).equals("true") || state.equals("connected") || state.equals("onhold") ||
            state.equals("holding"))
            ++count;
    }
    return count;
}

} // namespace pbx
