/*
 * Answers an LDAP search from an extension with one message for each display name found, followed
 * by a search-done message. ldap_search unpacks the request, has an ldap_collector gather matching
 * rows from the extensions, the address book and the synced contacts, and only then turns the rows
 * into entries. Collecting first lets rows with the same display name be merged before anything is
 * sent. The size limit counts collected rows, so fewer entries than the limit can come out.
 */
#include "prov/ldap/ldap_search.h"

#include <map>
#include <set>
#include <vector>

#include "accounts/account_accessors.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/table.h"
#include "prov/ldap/ldap_ber.h"
#include "prov/ldap/ldap_directory.h"
#include "prov/ldap/ldap_server.h"
#include "web/http_request.h"

namespace pbx {

namespace {

constexpr int ldap_setting_size_limit = 313;
// Longer filters are not evaluated at all.
constexpr int ldap_filter_length_limit = 1023;

// One answer entry, possibly merged from several rows. Extension "Ann Lee" with number 41 and
// contact "ann lee" with 5551 share it: telephoneNumber then holds both, and display is that of
// the row handled last. The sets drop values that occur twice.
struct ldap_entry {
    shared_string display;
    std::map<shared_string, std::set<shared_string>> attributes;
};

// The attribute names a search may return, in lower case.
bool ldap_returnable(const shared_string& lower)
{
    // department and building are not listed: filters can use them, but a request to return them
    // is dropped.
    static const char* const names[] = {
        "cn",        "sn",    "gn",      "mobile",   "fax",         "commonname",     "surname",
        "givenname", "telephonenumber",  "mobiletelephonenumber", "jpegphoto", "title", "mail",
        "xmpp",      "company", "category", "objectclass", "objectcategory",
    };
    for (const char* n : names)
        if (lower.equals(n))
            return true;
    return false;
}

// A big-endian unsigned number; more than eight significant bytes give the
// largest value.
uint64_t ldap_unsigned(const shared_string& content)
{
    uint64_t value = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(content.data());
    for (int i = 0; i < content.length(); ++i) {
        // A filled top byte would be shifted out by the next step. Leading zero bytes do no harm,
        // 03 E8 gives 1000, and empty content gives 0.
        if (value >> 56)
            return UINT64_MAX;
        value = (value << 8) | p[i];
    }
    return value;
}

void ldap_search_log(int32_t domain, int level, const char* text)
{
    if (ldap_log_on(domain, level))
        ldap_log(domain, level, shared_string(text));
}

// The collection of one search: the filter, the base-name test and the
// two bounds, over the sources.
struct ldap_collector {
    // A reference, so the view must outlive the collector.
    const ldap_view& view;
    int filter_tag;
    shared_string filter;
    shared_string base_name;
    uint64_t limit;
    int64_t start;
    int visits = 0;
    std::vector<ldap_search_candidate> found;

    // Before each row: false once the size limit or the time budget is
    // reached.
    bool go_on() { return found.size() < limit && search_time_ok(visits, start); }
    void consider(int kind, int32_t id)
    {
        const ldap_search_candidate candidate{kind, id};
        // An empty base_name means no restriction. The name test comes first and spares the filter
        // evaluation for rows with another name.
        if (!base_name.empty() && !format_display_name(view, candidate).equals(base_name))
            return;
        if (ldap_match_filter(view, filter_tag, filter, candidate))
            found.push_back(candidate);
    }
};

} // namespace

bool search_time_ok(int& visits, int64_t start)
{
    // Counts rows looked at, whether they match or not. The clock is read only at each hundredth,
    // so the first 99 rows pass without any time check.
    ++visits;
    if (visits % 100 != 0)
        return true;
    // Adding half the frequency rounds to the nearest millisecond: at 1000000 ticks a second,
    // 99499 ticks give 99 and pass, 99500 give 100 and do not.
    const int64_t elapsed_ms = ((ticks_now() - start) * 1000 + counter_frequency / 2) / counter_frequency;
    return elapsed_ms < 100;
}

void ldap_search(http_request& c, const shared_string& message_id, const shared_string& content)
{
    const int32_t account = c.account;
    if (!is_extension(account)) {
        if (ldap_log_on(c.domain, 2)) {
            shared_string text;
            format_text(text, "LDAP request coming from a non-extension user id %d", 1, format_arg_int(account));
            ldap_log(c.domain, 2, text);
        }
        return;
    }

    shared_string rest = content;
    int tag = 0, filter_tag = 0;
    shared_string base, scope, ignored, size, filter, attributes;
    // The order is that of the LDAP SearchRequest; ignored takes the alias handling, the time
    // limit and the types-only flag. An incomplete element stays at the front of rest, so the
    // later reads fail too and leave their texts empty.
    ber_read_tlv(rest, tag, base);
    ber_read_tlv(rest, tag, scope);
    ber_read_tlv(rest, tag, ignored);
    ber_read_tlv(rest, tag, size);
    ber_read_tlv(rest, tag, ignored);
    ber_read_tlv(rest, tag, ignored);
    ber_read_tlv(rest, filter_tag, filter);
    ber_read_tlv(rest, tag, attributes);

    const uint64_t server_limit = ctrl_read_registry(ldap_setting_size_limit).to_unsigned();
    const uint64_t client_limit = ldap_unsigned(size);
    // The client can only lower the server's limit, and 0 means it sets none: with a server limit
    // of 100, a client's 50 gives 50, while 500 and 0 give 100.
    const uint64_t limit = client_limit != 0 && client_limit <= server_limit ? client_limit : server_limit;

    const ldap_view view = make_ldap_view(c.domain);
    // The values follow the member order of ldap_collector, so reordering its members means
    // changing this line as well.
    ldap_collector collect{view, filter_tag, filter, shared_string(), limit, ticks_now(), 0, {}};
    // A request with a longer filter still gets its search-done answer, only without entries,
    // since nothing is collected.
    if (filter.length() > ldap_filter_length_limit) {
        if (log_enabled(log_category_ldap, 2)) {
            shared_string text;
            format_text(text, "Ignoring search request with filter length %d", 1, format_arg_int(filter.length()));
            log_add_message_global(0, text, shared_string(), log_category_ldap, 2);
        }
    } else {
        const int32_t row = tables::users.get(account, shared_string("id")).to_int();
        const shared_string include_local = tables::extensions.get(row, shared_string("include_local"));
        shared_string preference = tables::extensions.get(row, shared_string("adrbook_pref"));
        // The user's own preference wins over the domain's. "domain" leaves out the personal rows,
        // "personal" the domain's; any other text, the empty one included, searches both.
        if (preference.empty())
            preference = tables::domains.get(c.domain, shared_string("adrbook_pref"));

        // Scope 0 asks for the base object alone. Unescaping undoes what ldap_dn_escape did to the
        // entry's name, so a client can send back a DN it received: "cn=Lee\, Ann" looks for "Lee,
        // Ann".
        if (scope.length() == 1 && scope.at(0) == 0 && base.left(3).to_lower().equals("cn="))
            collect.base_name = ldap_dn_unescape(base.substr_from(3));
        if (ldap_log_on(c.domain, 7)) {
            shared_string text;
            const shared_string filter_text = ldap_filter_text(filter_tag, filter);
            if (collect.base_name.empty())
                format_text(text, "Search request %s", 1, format_arg_string(filter_text));
            else
                format_text(text, "Search request %s for base %s", 2, format_arg_string(filter_text),
                            format_arg_string(collect.base_name));
            ldap_log(c.domain, 7, text);
        }

        const shared_string domain_text(c.domain);
        const shared_string account_text(account);
        const shared_string domain_column("domain");
        const shared_string user_column("user");
        if (!include_local.equals("false")) {
            ldap_search_log(c.domain, 9, "Search local extensions");
            table& users = tables::users;
            for (int32_t id = users.find(domain_column, domain_text); id > 0 && collect.go_on();
                 id = users.next_same(id, domain_column)) {
                // Empty columns count as enabled and visible; only the exact texts "true" and
                // "false" leave the extension out.
                if (is_extension(id) && !users.get(id, shared_string("disabled")).equals("true") &&
                    !users.get(id, shared_string("visible")).equals("false"))
                    collect.consider(ldap_kind_extension, id);
            }
        }
        table& adrbook = tables::adrbook;
        if (!preference.equals("domain")) {
            ldap_search_log(c.domain, 9, "Search address book of user");
            for (int32_t id = adrbook.find(user_column, account_text); id > 0 && collect.go_on();
                 id = adrbook.next_same(id, user_column))
                collect.consider(ldap_kind_adrbook, id);
        }
        if (!preference.equals("personal")) {
            ldap_search_log(c.domain, 9, "Search address book of domain");
            for (int32_t id = adrbook.find(domain_column, domain_text); id > 0 && collect.go_on();
                 id = adrbook.next_same(id, domain_column)) {
                // Rows with a user are personal ones. Without this test they could be found here
                // for other users of the domain, or a second time for their owner.
                if (adrbook.get(id, user_column).empty())
                    collect.consider(ldap_kind_adrbook, id);
            }
        }
        table& synced = tables::syncedcontacts;
        for (int32_t id = synced.find(user_column, account_text); id > 0 && collect.go_on();
             id = synced.next_same(id, user_column))
            collect.consider(ldap_kind_synced, id);
    }

    // The attribute names as the client wrote them, with their lower-case
    // forms; an incomplete remainder of the list ends it.
    std::vector<std::pair<shared_string, shared_string>> wanted;
    for (shared_string name; ber_read_tlv(attributes, tag, name);) {
        const shared_string lower = name.to_lower();
        if (ldap_returnable(lower))
            wanted.emplace_back(name, lower);
    }
    // Also reached when none of the requested names can be returned, as with a lone "*".
    if (wanted.empty())
        for (const char* name : {"cn", "sn", "gn", "telephoneNumber", "mobileTelephoneNumber"})
            wanted.emplace_back(shared_string(name), shared_string(name).to_lower());

    if (ldap_log_on(c.domain, 6)) {
        shared_string text;
        format_text(text, "Search came up with %d results", 1, format_arg_int(int32_t(collect.found.size())));
        ldap_log(c.domain, 6, text);
    }

    std::map<shared_string, ldap_entry> entries;
    if (limit != 0) {
        for (const ldap_search_candidate& candidate : collect.found) {
            const shared_string display = format_display_name(view, candidate);
            // Without a display name there is nothing to form the entry's DN from.
            if (display.empty())
                continue;
            // The lower-case key merges names that differ only in case, and the map's order is the
            // order of sending.
            ldap_entry& entry = entries[display.to_lower()];
            entry.display = display;
            for (const auto& [name, lower] : wanted) {
                const shared_string value = ldap_entry_value(view, lower, candidate);
                if (!value.empty())
                    entry.attributes[name].insert(value);
            }
        }
    }

    for (const auto& [key, entry] : entries) {
        shared_string list;
        for (const auto& [name, values] : entry.attributes) {
            // Built from the inside out. For cn with "Ann" the value takes 5 bytes, the set 7 and
            // the name 4, so the enclosing sequence has a content length of 11.
            shared_string set;
            for (const shared_string& value : values)
                set.append(ber_write_tlv(ber_tag_octet_string, value));
            shared_string attribute = ber_write_tlv(ber_tag_octet_string, name);
            attribute.append(ber_write_tlv(ber_tag_set, set));
            list.append(ber_write_tlv(ber_tag_sequence, attribute));
        }
        shared_string body = ber_write_tlv(ber_tag_octet_string,
                                           shared_string::concat(shared_string("cn="), ldap_dn_escape(entry.display)));
        body.append(ber_write_tlv(ber_tag_sequence, list));
        shared_string message = ber_write_tlv(ber_tag_integer, message_id);
        message.append(ber_write_tlv(ldap_tag_search_entry, body));
        if (ldap_log_on(c.domain, 8)) {
            shared_string text;
            format_text(text, "Returning result %s", 1, format_arg_string(entry.display));
            ldap_log(c.domain, 8, text);
        }
        ldap_send(c, ber_write_tlv(ber_tag_sequence, message));
    }
    ldap_search_log(c.domain, 8, "Search done");
    // Result 0 is success, and it is sent even when no entry was found. It has to come last,
    // because it tells the client that no more entries follow.
    ldap_send(c, ldap_result_message(message_id, ldap_tag_search_done, 0, shared_string()));
}

} // namespace pbx
