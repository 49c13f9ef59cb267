/*
 * Serves an account's address book over REST: reading by page, id, number or category, and
 * creating, changing and deleting entries. rest_user_adrbook checks the caller, gathers the
 * account's domain and preferences into one user_adrbook_request and passes it to the handler of
 * the method. Rights to a single entry come from adrbook_access, which the handlers reach through
 * the request's access method before they show, change or remove an existing entry. Numbers are
 * brought into global form both when stored and when looked up, so the two can be compared.
 */
#include "rest/user/user_adrbook_resource.h"

#include <algorithm>
#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/number_forms.h"
#include "call/neighbours.h"
#include "core/json_value.h"
#include "core/resultset.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/table_query.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

// Entries per page when "size" is missing or below 1.
constexpr int user_adrbook_default_size = 25;
constexpr const char* user_adrbook_unsupported = "REST: Unsupported call for user addressbook";

// Used when the caller has no rights over the account and when a POST names an entry it may not
// write. The other refusals go through send_unsupported_call.
void user_adrbook_denied(http_request& c)
{
    c.send_rest_response(403, shared_string("Permission denied"), shared_string("application/json"),
                         permission_denied_body(c));
}

// Whether the account sees its domain's shared book: its own preference,
// else the domain's, empty, "both" or "domain".
bool user_adrbook_domain_book(int32_t account, int32_t domain)
{
    // The preference is in the "extensions" row that the account's "id" column points to.
    const int32_t extension = tables::users.get(account, shared_string("id")).to_int();
    shared_string pref = tables::extensions.get(extension, shared_string("adrbook_pref"));
    // The domain's value counts only when the account has none. An account text other than "both"
    // and "domain" hides the shared book even if the domain says "both".
    if (pref.empty())
        pref = tables::domains.get(domain, shared_string("adrbook_pref"));
    return pref.empty() || pref.equals("both") || pref.equals("domain");
}

// The column name is also the member name. The comma comes first, so the object must already have
// a member.
void user_adrbook_text(std::string& out, const char* name, int32_t entry)
{
    out += ",\"";
    out += name;
    out += "\":";
    put_json_string(out, tables::adrbook.get(entry, shared_string(name)));
}

void user_adrbook_members(std::string& out, int32_t entry, bool write, bool with_comment)
{
    out += "{\"id\":" + std::to_string(entry);
    for (const char* name : {"number", "mobile", "fax", "first", "name", "company", "category", "email", "position",
                             "speed", "type"})
        user_adrbook_text(out, name, entry);
    // Sent as a JSON boolean: only the stored text "true" gives true, an empty column gives false.
    out += tables::adrbook.get(entry, shared_string("dnc")).equals("true") ? ",\"dnc\":true" : ",\"dnc\":false";
    out += write ? ",\"write\":true" : ",\"write\":false";
    for (const char* name : {"display_number", "display_mobile", "display_fax", "cmc", "tag"})
        user_adrbook_text(out, name, entry);
    if (with_comment)
        user_adrbook_text(out, "comment", entry);
    for (const char* name : {"expires", "agent", "melody"})
        user_adrbook_text(out, name, entry);
    out += '}';
}

// Folds A to Z only. Other bytes stay as they are, so accented letters match only in the same
// case.
std::string user_adrbook_lower(const shared_string& text)
{
    std::string out(text.data(), size_t(text.length()));
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z')
            ch = char(ch - 'A' + 'a');
    return out;
}

// The filter must already be in lower case, since only the column texts are folded here;
// user_adrbook_page does that once before its loop. A match anywhere in one of the five columns is
// enough.
bool user_adrbook_matches(int32_t entry, const std::string& filter)
{
    const table& book = tables::adrbook;
    for (const char* name : {"number", "mobile", "fax", "first", "name"})
        if (user_adrbook_lower(book.get(entry, shared_string(name))).find(filter) != std::string::npos)
            return true;
    return false;
}

// What one request knows about its caller, worked out once so that all its rights checks agree. It
// holds the connection by reference and must not outlive the handler. It is filled by position, so
// swapping the two bool fields would compile and exchange their meaning.
struct user_adrbook_request {
    http_request& c;
    int32_t account;
    int32_t domain;
    bool manager;
    bool domain_book;

    adrbook_rights access(int32_t entry) const
    {
        return adrbook_access(entry, account, domain, manager, domain_book);
    }
};

void user_adrbook_categories(const user_adrbook_request& r)
{
    string_vector names;
    adrbook_categories(tables::adrbook, shared_string(r.domain), shared_string(r.account), names);
    if (r.domain_book) {
        string_vector shared;
        adrbook_categories(tables::adrbook, shared_string(r.domain), shared_string(), shared);
        // Keeps the account's own categories in front and adds the shared ones that are new: own
        // A, B and shared B, C give A, B, C.
        for (const shared_string& name : shared)
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
    }
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ',';
        put_json_string(out, names[i]);
    }
    out += ']';
    answer_json(r.c, out);
}

void user_adrbook_single(const user_adrbook_request& r, int32_t entry)
{
    // An id that is not positive, as after a failed number lookup, gets empty rights. Missing and
    // unreadable entries therefore end in the same answer.
    const adrbook_rights rights = entry > 0 ? r.access(entry) : adrbook_rights{};
    if (!rights.read) {
        send_unsupported_call(r.c, user_adrbook_unsupported, r.domain);
        return;
    }
    std::string out;
    adrbook_entry_json(out, entry, rights.write);
    answer_json(r.c, out);
}

void user_adrbook_page(const user_adrbook_request& r, const shared_string& filter_text, int page, int size)
{
    const table& book = tables::adrbook;
    // Starts with the entries that carry the account; the domain's entries with an empty "user"
    // join only when the shared book is included.
    resultset candidates = book.list(shared_string("user"), shared_string(r.account));
    if (r.domain_book)
        candidates.insert_all(book.list2(shared_string("domain"), shared_string(r.domain), shared_string("user"),
                                         shared_string()));
    const std::string filter = user_adrbook_lower(filter_text);
    // Computed in 64 bits because page and size come from the query and their product can exceed
    // 32 bits. Page index 2 with size 25 gives positions 50 up to, not including, 75.
    const int64_t from = int64_t(page) * size;
    const int64_t to = from + size;
    int64_t position = 0;
    std::string data;
    for (resultset::iterator it = candidates.begin(); *it > 0; it.next()) {
        const int32_t entry = *it;
        if (!filter.empty() && !user_adrbook_matches(entry, filter))
            continue;
        // Counts each match, also those outside the page, because the final value is answered as
        // "total". That is why the loop does not stop at the end of the page.
        const int64_t at = position++;
        if (at < from || at >= to)
            continue;
        // Checked only for entries that fall on the page. One that may not be read has already
        // taken its position, so the page gets shorter and the later entries do not move up.
        const adrbook_rights rights = r.access(entry);
        if (!rights.read)
            continue; // a gap in the page
        if (!data.empty())
            data += ',';
        adrbook_list_entry_json(data, entry, rights.write);
    }
    answer_json(r.c, "{\"total\":" + std::to_string(position) + ",\"data\":[" + data + "]}");
}

void user_adrbook_get(const user_adrbook_request& r, const shared_string& query)
{
    shared_string categories, id, number, filter, page, size;
    get_form_field(query, "categories", categories);
    get_form_field(query, "id", id);
    get_form_field(query, "number", number);
    get_form_field(query, "filter", filter);
    get_form_field(query, "page", page);
    get_form_field(query, "size", size);
    // The first field that is not empty decides, in the order "categories", "id", "number";
    // "filter", "page" and "size" count only when all three are empty.
    if (!categories.empty()) {
        user_adrbook_categories(r);
    } else if (!id.empty()) {
        user_adrbook_single(r, id.to_int());
    } else if (!number.empty()) {
        // POST stores numbers in this same form, so a number typed in local form still finds its
        // entry.
        const shared_string global = to_global_number(r.domain, 0, number);
        user_adrbook_single(r, call_neighbours.adrbook_find_number(r.domain, r.account, global));
    } else {
        int per_page = size.to_int();
        if (per_page < 1)
            per_page = user_adrbook_default_size;
        // Pages count from 1 in the query and from 0 inside: "3" becomes 2, while "1", "0" and
        // negative values become 0.
        user_adrbook_page(r, filter, std::max(0, page.to_int() - 1), per_page);
    }
}

void user_adrbook_post(const user_adrbook_request& r, const shared_string& body, const shared_string& query)
{
    shared_string id;
    get_form_field(query, "id", id);
    int32_t entry = id.to_int();
    table& book = tables::adrbook;
    if (entry != 0) {
        // Decided before the body is parsed, so a refused change leaves the entry untouched.
        if (!r.access(entry).write) {
            user_adrbook_denied(r.c);
            return;
        }
    } else {
        entry = book.create(true);
        // Owner and domain make the new entry reachable: adrbook_access gives no rights without a
        // matching domain, and it knows the owner by "user".
        book.set(entry, shared_string("user"), shared_string(r.account), false, false);
        book.set(entry, shared_string("domain"), shared_string(r.domain), false, false);
    }
    const json_value request(body);
    if (request.type == json_object) {
        const auto member = [&](const char* name) -> const json_value* {
            const auto it = request.object.find(shared_string(name));
            return it == request.object.end() ? nullptr : &it->second;
        };
        for (const char* name : {"number", "mobile", "fax"}) {
            const json_value* v = member(name);
            if (!v || v->type != json_string)
                continue;
            // The global form goes into the column itself and the text as typed into its
            // "display_" column, for example "number" and "display_number".
            book.set(entry, shared_string(name), to_global_number(r.domain, 0, v->string), false, false);
            book.set(entry, shared_string(("display_" + std::string(name)).c_str()), v->string, false, false);
        }
        for (const char* name :
             {"first", "name", "company", "category", "email", "melody", "position", "speed", "type"}) {
            // A member that is missing or not a string leaves its column alone, so a body may name
            // just the fields to change. An empty string is stored and clears the column.
            const json_value* v = member(name);
            if (v && v->type == json_string)
                book.set(entry, shared_string(name), v->string, false, false);
        }
        // False is stored as empty text, which reads back as false.
        if (const json_value* v = member("dnc"); v && v->type == json_boolean)
            book.set(entry, shared_string("dnc"), v->boolean ? shared_string("true") : shared_string(), false, false);
        // Runs after the loop over the numbers, so a "display_number" in the body replaces the one
        // just taken from "number".
        for (const char* name :
             {"display_number", "display_mobile", "display_fax", "cmc", "tag", "comment", "expires", "agent"}) {
            const json_value* v = member(name);
            if (v && v->type == json_string)
                book.set(entry, shared_string(name), v->string, false, false);
        }
    }
    // Stays behind the last set, so that the row is written with the complete change.
    book.write_row(entry, false);
    answer_json(r.c, shared_string(entry));
}

} // namespace

adrbook_rights adrbook_access(int32_t entry, int32_t account, int32_t domain, bool manager, bool domain_book)
{
    adrbook_rights rights;
    const table& book = tables::adrbook;
    // The domain is compared before the manager flag is looked at, so a manager too has no rights
    // to entries of other domains.
    if (account == 0 || domain == 0 || !book.exists(entry) || book.get(entry, shared_string("domain")).to_int() != domain)
        return rights;
    const shared_string user = book.get(entry, shared_string("user"));
    if (manager || user.to_int() == account) {
        rights.read = rights.write = true;
        return rights;
    }
    // Reached by callers who are neither manager nor owner: a shared entry can at most be read,
    // and write stays false.
    rights.read = domain_book && user.empty();
    return rights;
}

void adrbook_list_entry_json(std::string& out, int32_t entry, bool write)
{
    user_adrbook_members(out, entry, write, false);
}

void adrbook_entry_json(std::string& out, int32_t entry, bool write)
{
    user_adrbook_members(out, entry, write, true);
}

void rest_user_adrbook(http_request& c, int32_t account, const shared_string& method, const shared_string& body,
                       const shared_string& query)
{
    if (!is_user(c, account)) {
        user_adrbook_denied(c);
        return;
    }
    const int32_t domain = account_domain(account);
    const user_adrbook_request r{c, account, domain,
                                 get_account_setting(account, shared_string("adrbook_manager")).equals("true"),
                                 user_adrbook_domain_book(account, domain)};
    if (method.equals("GET")) {
        user_adrbook_get(r, query);
    } else if (method.equals("POST")) {
        user_adrbook_post(r, body, query);
    } else if (method.equals("DELETE")) {
        shared_string id;
        get_form_field(query, "id", id);
        const int32_t entry = id.to_int();
        // Deleting needs the write right, so shared entries can be removed by a manager only. A
        // bad id and a missing right get the same answer.
        if (entry > 0 && r.access(entry).write) {
            tables::adrbook.remove(entry);
            answer_json(c, shared_string("true"));
        } else {
            send_unsupported_call(c, user_adrbook_unsupported, domain);
        }
    } else {
        send_unsupported_call(c, user_adrbook_unsupported, domain);
    }
}

} // namespace pbx
