/*
 * Serves the address book of a domain: one handler for the book as a whole and one for a single
 * entry. The book is open to administrators and to users with the "adrbook_manager" setting, the
 * single entry to administrators alone. Searching and saving in the book go through
 * address_book_json and the save_adrbook_entry hook, while the entry handler reads and writes the
 * columns of the adrbook table directly. Phone numbers written that way are stored twice, as
 * entered and in normalized form.
 */
#include "rest/domain/adrbook_resources.h"

#include <string>
#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/address_book.h"
#include "core/json_value.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/table_query.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/form_fields.h"
#include "rest/neighbours.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

// Number of entries returned when the request gives no positive length.
constexpr int adrbook_default_length = 30;

// A domain administrator, or a user of the domain whom the account setting
// "adrbook_manager" makes the keeper of the shared book.
bool adrbook_keeper(http_request& c, int32_t domain)
{
    if (is_domain_admin(c, domain))
        return true;
    return c.account > 0 && account_domain(c.account) == domain &&
           get_account_setting(c.account, shared_string("adrbook_manager")).equals("true");
}

// One address gives two kinds of answer. Any text in "categories" returns the array of category
// names and ignores the other fields; without it the entries matching "search" are returned.
void adrbook_get(http_request& c, int32_t domain, const shared_string& query)
{
    shared_string search, length, categories;
    get_form_field(query, "search", search);
    get_form_field(query, "length", length);
    get_form_field(query, "categories", categories);
    if (categories.empty()) {
        int limit = length.to_int();
        // A length of 0 or below falls back to 30, while a length of 50 is used as it is.
        if (limit < 1)
            limit = adrbook_default_length;
        answer_json(c, address_book_json(domain, 0, search, limit, true));
        return;
    }
    string_vector names;
    adrbook_categories(tables::adrbook, shared_string(domain), shared_string(), names);
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ',';
        put_json_string(out, names[i]);
    }
    out += ']';
    answer_json(c, out);
}

// Copies a fixed set of members into the form, so other members of the body are ignored. The
// "adrbook" member becomes the entry's id.
void adrbook_save(http_request& c, int32_t domain, const shared_string& body)
{
    const json_value request(body);
    adrbook_form entry;
    entry.id = request.get_string("adrbook");
    entry.number = request.get_string("number");
    entry.mobile = request.get_string("mobile");
    entry.fax = request.get_string("fax");
    entry.email = request.get_string("email");
    entry.melody = request.get_string("melody");
    entry.first = request.get_string("first");
    entry.last = request.get_string("last");
    entry.type = request.get_string("type");
    entry.cmc = request.get_string("cmc");
    entry.comment = request.get_string("comment");
    entry.speed = request.get_string("speed");
    entry.company = request.get_string("company");
    entry.category = request.get_string("category");
    entry.position = request.get_string("position");
    if (request.type == json_object) {
        const auto it = request.object.find(shared_string("dnc"));
        // Needs a real JSON true: the string "true", a number or a missing member all leave the
        // flag off.
        entry.dnc = it != request.object.end() && it->second.type == json_boolean && it->second.boolean;
    }
    if (rest_hooks.save_adrbook_entry)
        rest_hooks.save_adrbook_entry(c, domain, true, entry);
    answer_json(c, shared_string("true"));
}

// The normalizer is an optional hook; without it the number is kept as entered.
shared_string adrbook_normalized(int32_t domain, const shared_string& number)
{
    return db_neighbours.normalize_phone_number ? db_neighbours.normalize_phone_number(domain, number) : number;
}

// Changes only the columns that are named in the request; the others keep their values. A body
// that is not a JSON object changes nothing.
void adrbook_write_members(int32_t domain, int32_t entry, const json_value& request)
{
    if (request.type != json_object)
        return;
    table& book = tables::adrbook;
    for (const auto& [name, member] : request.object) {
        const std::string_view n = view_of(name);
        // Skipped so that a request cannot move the entry to another domain or into a user's own
        // book.
        if (n == "domain" || n == "user")
            continue;
        if (n == "dnc") {
            // Handled before the general case because that one takes strings only and would turn a
            // JSON boolean into an empty text. Anything but true is stored as "false".
            const bool on = member.type == json_boolean && member.boolean;
            book.set(entry, name, shared_string(on ? "true" : "false"), false, false);
            continue;
        }
        const shared_string value = member.type == json_string ? member.string : shared_string();
        // Members that match no column are passed over without an error.
        if (book.column_index(name) < 0)
            continue;
        if (n == "number" || n == "mobile" || n == "fax") {
            // The text as entered goes to the display_ column and the normalized number to the
            // plain one. For "mobile" these are display_mobile and mobile; both are set together
            // so that they do not drift apart.
            book.set(entry, shared_string(("display_" + std::string(n)).c_str()), value, false, false);
            book.set(entry, name, adrbook_normalized(domain, value), false, false);
            continue;
        }
        book.set(entry, name, value, false, false);
    }
    // Written once, after all columns are set.
    book.write_row(entry, false);
}

// Follows the table's own column list, so a column added to the schema shows up here without a
// change to this function.
void adrbook_entry_columns(http_request& c, int32_t entry)
{
    const table& book = tables::adrbook;
    std::string out = "{";
    bool first = true;
    for (const auto& [name, index] : book.columns()) {
        (void)index;
        put_json_name(out, view_of(name), first);
        put_json_string(out, book.get(entry, name));
    }
    out += '}';
    answer_json(c, out);
}

} // namespace

void rest_domain_adrbook(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                         const shared_string& query)
{
    if (!adrbook_keeper(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        adrbook_get(c, domain, query);
    } else if (method.equals("POST") || method.equals("PUT")) {
        adrbook_save(c, domain, body);
    } else if (method.equals("DELETE")) {
        // Removes the domain's entries whose user column is empty, which is the shared book;
        // entries that belong to a single user stay.
        tables::adrbook.remove_where2(shared_string("domain"), shared_string(domain), shared_string("user"),
                                      shared_string());
        answer_json(c, shared_string("true"));
    } else {
        send_unsupported_call(c, "REST: Unsupported call for domain address book");
    }
}

// Stricter than the handler for the whole book: the "adrbook_manager" setting does not help here.
void rest_domain_edit_adrbook(http_request& c, int32_t domain, const shared_string& method,
                              const shared_string& body, const shared_string& id_text)
{
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    const int32_t entry = id_text.to_int();
    // The row must exist and belong to this domain. Ids are numbered across the whole table, so
    // without the domain test an administrator could reach another domain's entry by its number.
    // The answer is the same for a missing entry and a foreign one.
    const bool of_domain = entry > 0 && tables::adrbook.exists(entry) &&
                           tables::adrbook.get(entry, shared_string("domain")).to_int() == domain;
    if (!of_domain) {
        send_unsupported_call(c, "REST: Unsupported call for domain edit adrbook");
        return;
    }
    if (method.equals("GET")) {
        adrbook_entry_columns(c, entry);
    } else if (method.equals("POST") || method.equals("PUT")) {
        adrbook_write_members(domain, entry, json_value(body));
        answer_json(c, shared_string("true"));
    } else if (method.equals("DELETE")) {
        tables::adrbook.remove(entry);
        answer_json(c, shared_string("true"));
    } else {
        send_unsupported_call(c, "REST: Unsupported call for domain edit adrbook");
    }
}

} // namespace pbx
