/*
 * Builds the small XML answers for name checks, suggestion lists, the calls of agent groups and
 * page templates. A list begins with list_start, gets one L element per match and ends with
 * list_end; texts from tables and requests pass through xml_escape on their way in. An account is
 * followed from its users row to the primary alias for its names, and through the "id" column to
 * the row in its type's own table. The state kept between calls is the map of agent-group answers,
 * which ajax_acd_calls fills and ages out and ajax_acd_calls_forget empties, both under the
 * control mutex.
 */
#include "web/forms/ajax_answers.h"

#include <map>
#include <string_view>

#include "accounts/account_accessors.h"
#include "core/format_text.h"
#include "core/string_lists.h"
#include "core/text_escape.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/table.h"
#include "web/forms/neighbours.h"
#include "web/server_log.h"
#include "web/web_pages.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// For the template answer, whose root element is spelled "resultSet" with a small r; the lists
// take list_start, which already includes the XML declaration.
constexpr char xml_start[] = "<?xml version=\"1.0\"?>\r\n";
constexpr char list_start[] = "<?xml version=\"1.0\"?>\r\n<ResultSet>";
constexpr char list_end[] = "</ResultSet>\r\n";

// The column names the answers read, made once.
struct ajax_column_names {
    shared_string alias{"alias"}, display{"display"}, display_name{"display_name"}, domain{"domain"},
        first{"first"}, first_name{"first_name"}, id{"id"}, mobile{"mobile"}, name{"name"}, number{"number"},
        speed{"speed"}, type{"type"}, user{"user"};
};

const ajax_column_names& names()
{
    // Built on the first call and shared from then on, so the answers do not create these strings
    // anew for each request.
    static const ajax_column_names n;
    return n;
}

bool is_strip_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Works on a view and copies once at the end. Text made up of blanks alone gives an empty string.
shared_string stripped(const shared_string& text)
{
    std::string_view s = view_of(text);
    while (!s.empty() && is_strip_byte(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_strip_byte(s.back()))
        s.remove_suffix(1);
    return shared_string(s.data(), int(s.size()));
}

// Folds A to Z only. Other bytes, such as those of accented letters in UTF-8, must be identical to
// match.
bool ascii_lower_equal(char a, char b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
}

// The text begins with the whole prefix (a shorter text never does).
bool begins_with(const shared_string& text, const shared_string& prefix, bool ignore_case)
{
    const std::string_view t = view_of(text), p = view_of(prefix);
    // This test also keeps t[i] in range below. An empty prefix passes and matches any text, so an
    // empty search lists everything unless the caller stops it.
    if (t.size() < p.size())
        return false;
    for (size_t i = 0; i < p.size(); ++i)
        if (ignore_case ? !ascii_lower_equal(t[i], p[i]) : t[i] != p[i])
            return false;
    return true;
}

// The code is part of the XML body. The explanation goes in unescaped, so pass fixed words here
// and no text from a request or a table.
shared_string code_answer(int code, const char* explanation)
{
    shared_string out;
    return format_text(out, "<?xml version=\"1.0\"?>\r\n<params><code>%d</code><explanation>%s</explanation></params>\r\n",
                       2, format_arg_int(code), format_arg_text(explanation));
}

int32_t domain_id(const shared_string& domain) { return domain.to_int(); }

// The primary alias row of an account.
int32_t primary_alias(int32_t account) { return tables::users.get(account, names().alias).to_int(); }

// The suggestion list of one kind of account: alias names compared exactly.
// item writes one match.
using suggestion_item = void (*)(shared_string& out, int32_t account, int32_t alias);

// Looks up the domain's accounts of the given kind, keeps those whose alias "name" begins with
// prefix, and leaves the writing to item, which must append one complete L element. The match is
// on "name" while the items show "display", so the text shown need not begin with what was typed.
shared_string suggest_of_kind(const shared_string& prefix, const shared_string& domain, const char* kind,
                              suggestion_item item)
{
    const ajax_column_names& n = names();
    shared_string out(list_start);
    for (const int32_t account : search_users(n.domain, domain, n.type, shared_string(kind))) {
        const int32_t alias = primary_alias(account);
        if (!begins_with(tables::user_alias.get(alias, n.name), prefix, false))
            continue;
        item(out, account, alias);
    }
    out.append(list_end);
    return out;
}

// The unnamed account parameter is there to fit suggestion_item; the alias row alone gives the
// text.
void append_name_item(shared_string& out, int32_t, int32_t alias)
{
    shared_string item;
    out.append(format_text(item, "<L><N>%s</N></L>", 1,
                           format_arg_string(xml_escape(tables::user_alias.get(alias, names().display)))));
}

// Escapes all three texts itself, so callers pass them raw; escaping beforehand would double it.
void append_three(shared_string& out, const shared_string& n, const shared_string& f, const shared_string& d)
{
    shared_string item;
    out.append(format_text(item, "<L><N>%s</N><F>%s</F><D>%s</D></L>", 3, format_arg_string(xml_escape(n)),
                           format_arg_string(xml_escape(f)), format_arg_string(xml_escape(d))));
}

// The kept answers of the agent groups: (group, the three texts) ->
// deadline (ticks) and text. The texts are part of the key: they come from
// the request and stand in the answer.
struct kept_calls {
    // The tick count at which the answer expires; the sweep in ajax_acd_calls drops it once now
    // reaches this value.
    int64_t until = 0;
    shared_string text;
};
using kept_calls_key = std::pair<int32_t, shared_string>;
// Allocated once and deliberately left undestroyed, so no destructor runs for it at program exit,
// when other static objects may already be gone.
std::map<kept_calls_key, kept_calls>& kept_acd_calls = *new std::map<kept_calls_key, kept_calls>;

} // namespace

// Stops at the first name without an account and reports that one. For "201 999 888" with 999
// unknown, the answer names 999 and 888 is not looked up. An empty list answers 200.
shared_string ajax_verify_agents(const shared_string& names_text, const shared_string& domain)
{
    for (const shared_string& word : split_list(names_text, ' ')) {
        // Splitting at blanks can leave empty words, and tabs or line ends may cling to a name;
        // stripping removes those, and empty words are skipped.
        const shared_string name = stripped(word);
        if (name.empty() || find_account(domain_id(domain), name) != 0)
            continue;
        shared_string out;
        return format_text(out,
                           "<?xml version=\"1.0\"?>\r\n<params><code>%d</code><explanation>%s</explanation>"
                           "<extension>%s</extension></params>\r\n",
                           3, format_arg_int(404), format_arg_text("Not Found"), format_arg_string(xml_escape(name)));
    }
    return code_answer(200, "Ok");
}

// Here 200 means that the name is taken and 404 that it is free. The type is not examined, so an
// account of any kind counts as existing.
shared_string ajax_verify_extension(const shared_string& name, const shared_string& domain)
{
    return find_account(domain_id(domain), stripped(name)) != 0 ? code_answer(200, "Already Exists")
                                                                 : code_answer(404, "Not Found");
}

shared_string ajax_verify_service_flag(const shared_string& name, const shared_string& domain)
{
    const int32_t account = find_account(domain_id(domain), stripped(name));
    // An account of another type gets the same 404 as an unknown name. The test for 0 comes first
    // so that no type is read for a missing account.
    return account != 0 && tables::users.get(account, names().type).equals("srvflags") ? code_answer(200, "Ok")
                                                                                        : code_answer(404, "Not Found");
}

shared_string ajax_suggest_extensions(const shared_string& prefix, const shared_string& domain)
{
    return suggest_of_kind(prefix, domain, "extensions", [](shared_string& out, int32_t account, int32_t alias) {
        const ajax_column_names& n = names();
        // The "id" column of the users row holds the row number in the extensions table, where the
        // personal names are; the account number itself is not that row.
        const int32_t row = tables::users.get(account, n.id).to_int();
        append_three(out, tables::user_alias.get(alias, n.display), tables::extensions.get(row, n.first_name),
                     tables::extensions.get(row, n.display_name));
    });
}

shared_string ajax_suggest_attendants(const shared_string& prefix, const shared_string& domain)
{
    return suggest_of_kind(prefix, domain, "attendants", append_name_item);
}

shared_string ajax_suggest_conferences(const shared_string& prefix, const shared_string& domain)
{
    return suggest_of_kind(prefix, domain, "conferences", append_name_item);
}

shared_string ajax_suggest_service_flags(const shared_string& prefix, const shared_string& domain)
{
    return suggest_of_kind(prefix, domain, "srvflags", [](shared_string& out, int32_t account, int32_t alias) {
        const ajax_column_names& n = names();
        // As with extensions, "id" leads to the type's own row. N shows the alias, D the flag's
        // display text.
        const int32_t row = tables::users.get(account, n.id).to_int();
        shared_string item;
        out.append(format_text(item, "<L><N>%s</N><D>%s</D></L>", 2,
                               format_arg_string(xml_escape(tables::user_alias.get(alias, n.display))),
                               format_arg_string(xml_escape(tables::srvflags.get(row, n.display)))));
    });
}

shared_string ajax_suggest_ivrnodes(const shared_string& prefix, const shared_string& domain)
{
    return suggest_of_kind(prefix, domain, "ivrnodes", append_name_item);
}

shared_string ajax_speed_codes(const shared_string& prefix, const shared_string& domain)
{
    const ajax_column_names& n = names();
    // Only the single character "8" is turned into "*"; "81" is searched as typed.
    const shared_string wanted = prefix.equals("8") ? shared_string("*") : prefix;
    shared_string out(list_start), item;
    // This fixed heading item comes first even when no code matches, so a list without matches
    // still has one element.
    out.append("<L><code>Codes in Use</code></L>");
    table& adrbook = tables::adrbook;
    // Selected by domain alone, so codes in personal entries are listed along with those of the
    // shared book.
    for (const int32_t row : adrbook.list(n.domain, domain)) {
        const shared_string speed = adrbook.get(row, n.speed);
        if (begins_with(speed, wanted, false))
            out.append(format_text(item, "<L><code>%s</code></L>", 1, format_arg_string(xml_escape(speed))));
    }
    out.append(list_end);
    return out;
}

shared_string ajax_suggest_adrbook(const shared_string& prefix, const shared_string& domain,
                                   const shared_string& account)
{
    const ajax_column_names& n = names();
    const int32_t id = account.to_int();
    // Account 0, which empty text also yields, gives an empty owner and thereby selects the shared
    // book. The test also avoids looking up the alias of account 0.
    const shared_string owner = id != 0 ? tables::user_alias.get(primary_alias(id), n.user) : shared_string();
    shared_string out(list_start);
    table& adrbook = tables::adrbook;
    for (const int32_t row : adrbook.list2(n.domain, domain, n.user, owner)) {
        const shared_string first = adrbook.get(row, n.first);
        const shared_string name = adrbook.get(row, n.name);
        // Either name may match, in any ASCII letter case; the number is not searched.
        if (!begins_with(first, prefix, true) && !begins_with(name, prefix, true))
            continue;
        // One entry can give two items: with number 201 and mobile 555 it appears once for each,
        // under the same names. An entry with neither is left out.
        for (const shared_string* number_column : {&n.number, &n.mobile}) {
            const shared_string number = adrbook.get(row, *number_column);
            if (!number.empty())
                append_three(out, number, first, name);
        }
    }
    out.append(list_end);
    return out;
}

shared_string ajax_suggest_accounts(const shared_string& prefix, const shared_string& domain, const shared_string&)
{
    shared_string out(list_start);
    // Unlike the other suggestions, an empty prefix gives an empty list here; begins_with would
    // otherwise match all accounts of the domain.
    if (prefix.empty()) {
        out.append(list_end);
        return out;
    }
    const ajax_column_names& n = names();
    shared_string item;
    for (const int32_t account : find_users(n.domain, domain)) {
        const shared_string alias_name = tables::user_alias.get(primary_alias(account), n.name);
        const shared_string type = tables::users.get(account, n.type);
        const int32_t row = tables::users.get(account, n.id).to_int();
        // Types other than extensions leave first empty. As prefix is not empty at this point, an
        // empty text cannot match by accident.
        shared_string first, display;
        if (type.equals("extensions")) {
            first = tables::extensions.get(row, n.first_name);
            display = tables::extensions.get(row, n.display_name);
        } else {
            display = account_type_display(row, type);
        }
        if (!begins_with(first, prefix, true) && !begins_with(display, prefix, true) &&
            !begins_with(alias_name, prefix, true))
            continue;
        // N carries the alias "name", not its "display" form as in the lists for one kind.
        out.append(format_text(item, "<L><N>%s</N><F>%s</F><D>%s</D><T>%s</T></L>", 4,
                               format_arg_string(xml_escape(alias_name)), format_arg_string(xml_escape(first)),
                               format_arg_string(xml_escape(display)), format_arg_string(xml_escape(type))));
    }
    out.append(list_end);
    return out;
}

// row is the row in the type's own table, taken from the "id" column of users, not the account
// number.
shared_string account_type_display(int32_t row, const shared_string& type)
{
    // Pairs each type with its table and the column that holds its title, which is "name" for
    // alerts, conferences and orbits. A type not listed, "extensions" among them, gives empty
    // text. A new type needs a line here to show a title in ajax_suggest_accounts.
    static const struct {
        const char* type;
        table* t;
        shared_string column;
    } kinds[] = {
        {"attendants", &tables::attendants, shared_string("display")},
        {"acds", &tables::acds, shared_string("display")},
        {"hunts", &tables::hunts, shared_string("display")},
        {"ivrnodes", &tables::ivrnodes, shared_string("display")},
        {"alerts", &tables::alerts, shared_string("name")},
        {"srvflags", &tables::srvflags, shared_string("display")},
        {"hoots", &tables::hoots, shared_string("display")},
        {"conferences", &tables::conferences, shared_string("name")},
        {"orbits", &tables::orbits, shared_string("name")},
    };
    for (const auto& k : kinds)
        if (type.equals(k.type))
            return k.t->get(row, k.column);
    return shared_string();
}

shared_string ajax_acd_calls(int32_t group, web_session& session, const shared_string&, const shared_string& c,
                             const shared_string& r, const shared_string& w)
{
    // kept_acd_calls has no lock of its own, and requests share it; the control mutex is what
    // keeps the sweep and the insertion below from colliding.
    must_own_ctrl_mutex("ajax_acd_calls");
    const int64_t now = ticks_now();
    // The texts joined with a byte that no form field decodes to stay
    // apart.
    shared_string labels = c;
    // Without a separator, c "ab" with r "c" and c "a" with r "bc" would give the same key and so
    // the same kept answer.
    for (const shared_string* text : {&r, &w}) {
        labels.append(shared_string("\n", 1));
        labels.append(*text);
    }
    const kept_calls_key key{group, labels};
    // Answers of other texts age out with their deadline, not one per
    // request's texts forever.
    for (auto it = kept_acd_calls.begin(); it != kept_acd_calls.end();)
        it = it->second.until <= now ? kept_acd_calls.erase(it) : std::next(it);
    const auto kept = kept_acd_calls.find(key);
    // Still valid for at least half a second: the remaining time rounds to
    // one second or more.
    if (kept != kept_acd_calls.end() && 2 * (kept->second.until - now) >= counter_frequency)
        return kept->second.text;
    shared_string rows;
    // When the hook is unset rows stays empty, and the answer is an empty Calls element, which is
    // kept like any other.
    if (web_forms.acd_calls_table_rows)
        web_forms.acd_calls_table_rows(rows, session.get("domain").to_int(), session.get("queue").to_int(), c, r, w);
    shared_string out(list_start), piece;
    // The rows are escaped as one text, so they reach the receiver as character data and not as
    // child elements of Calls.
    out.append(format_text(piece, "<Calls>%s</Calls>", 1, format_arg_string(xml_escape(rows))));
    out.append(list_end);
    // The five seconds count from now, read on entry, so time spent building the rows shortens
    // them. Assigning through the key also replaces an answer too close to its deadline.
    kept_acd_calls[key] = kept_calls{now + ticks_from_seconds(5), out};
    return out;
}

// Drops the answers of all groups and texts at once, so the next request builds its own. The
// caller must hold the control mutex, as for ajax_acd_calls.
void ajax_acd_calls_forget() { kept_acd_calls.clear(); }

shared_string ajax_load_template(const shared_string& domain, const shared_string& account, const shared_string& page,
                                 bool use_default, int32_t type, bool remove)
{
    const int32_t d = domain.to_int();
    const int32_t u = account.to_int();
    // A refusal returns an empty string, not an empty result set. A domain administrator needs a
    // domain other than 0, because 0 selects the system-wide files below.
    if (!is_system_admin_type(type) && !(type == session_domain_admin && d != 0))
        return shared_string();
    shared_string content, modified;
    if (use_default) {
        // Deletion happens only together with use_default, and before the default is read, so the
        // answer shows the text that replaces the deleted page. In domain 0 the account is passed
        // as 0.
        if (remove)
            web_pages::delete_file(page, d, d == 0 ? 0 : u);
        content = web_pages::get_default_file(page, d);
    } else {
        // modified is filled because get_file asks for it; the answer does not use it.
        content = d == 0 ? web_pages::get_file(page, modified) : web_pages::get_file(page, modified, d, u);
    }
    shared_string out(xml_start), piece;
    out.append("<resultSet>");
    // A missing page and an empty one look alike to the receiver: the result set comes without a
    // content element.
    if (!content.empty())
        out.append(format_text(piece, "<content>%s</content>", 1, format_arg_string(xml_escape(content))));
    out.append("</resultSet>\r\n");
    return out;
}

} // namespace pbx
