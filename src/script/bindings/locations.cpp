/*
 * Keeps one locations row per distinct address of a domain and lets accounts and the domain
 * default share it by row id. js_set_location turns script arguments into a location_address and
 * passes it to store_location, which detaches the old link, removes a row nobody names any more,
 * then finds or creates the row for the new address. Sharing rests on comparing all ten fields, so
 * the field lists in this code must keep the same order as field_columns.
 */
#include "script/bindings/locations.h"

#include <string>

#include <duktape.h>

#include "accounts/account_accessors.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "script/bindings/table_bindings.h"
#include "script/script_values.h"

namespace pbx {

namespace {

// The record's fields in the order of the locations columns.
constexpr const char* field_columns[10] = {"name", "comment", "street",  "apartment", "city",
                                           "state", "zip",    "country", "latitude",  "longitude"};

// Fills out with pointers into the record, in the order of field_columns, so that equals, is_empty
// and store can loop over the fields. The pointers hold only as long as the record lives.
const shared_string* fields_of(const location_address& a, const shared_string* (&out)[10])
{
    const shared_string* fields[10] = {&a.name,  &a.comment, &a.street,  &a.apartment, &a.city,
                                       &a.state, &a.zip,     &a.country, &a.latitude,  &a.longitude};
    for (int i = 0; i < 10; ++i)
        out[i] = fields[i];
    return out[0];
}

shared_string decimal(int64_t value)
{
    const std::string text = std::to_string(value);
    return shared_string(text.data(), int(text.size()));
}

// Whole seconds as text; the milliseconds are cut off, so 1700000000123 gives "1700000000".
shared_string now_seconds()
{
    return decimal(int64_t(time_ms::now().value / 1000));
}

} // namespace

void location_address::load(int32_t row)
{
    shared_string* fields[10] = {&name,  &comment, &street,  &apartment, &city,
                                 &state, &zip,     &country, &latitude,  &longitude};
    for (int i = 0; i < 10; ++i)
        *fields[i] = tables::locations.get(row, field_columns[i]);
}

bool location_address::equals(const location_address& other) const
{
    const shared_string* mine[10];
    const shared_string* theirs[10];
    fields_of(*this, mine);
    fields_of(other, theirs);
    for (int i = 0; i < 10; ++i)
        if (!mine[i]->equals(*theirs[i]))
            return false;
    return true;
}

// A single space in one field is enough to make the record count as filled.
bool location_address::is_empty() const
{
    const shared_string* mine[10];
    fields_of(*this, mine);
    for (const shared_string* field : mine)
        if (!field->empty())
            return false;
    return true;
}

// Reads the rows of the domain one by one and stops at the first match, so the cost grows with the
// number of its locations.
int32_t location_address::find(int32_t domain) const
{
    for (int32_t row : tables::locations.list("domain", decimal(domain)))
        if (equals(location_address(row)))
            return row;
    return 0;
}

void location_address::store(int32_t row) const
{
    const shared_string* mine[10];
    fields_of(*this, mine);
    for (int i = 0; i < 10; ++i)
        tables::locations.set(row, field_columns[i], *mine[i], false, false);
    // The ten fields are set with both flags false and only this last write passes true, so the
    // file is written once, with the complete record.
    tables::locations.set(row, "timestamp", now_seconds(), true, true);
}

int32_t location_reference_count(int32_t domain, int32_t row)
{
    // Every account of the domain counts, whatever its type: a hunt group
    // or an IVR node may name the row as well as an extension.
    int32_t count = tables::domains.get(domain, "default_location").to_int() == row ? 1 : 0;
    for (int32_t account : tables::users.list("domain", decimal(domain)))
        if (tables::users.get(account, "location").to_int() == row)
            ++count;
    return count;
}

void store_location(int32_t domain, int32_t account, const location_address& address)
{
    // A domain or account that does not exist gets no link (a write would
    // make the row).
    if (domain <= 0 || !tables::domains.exists(domain))
        return;
    if (account != 0 && !tables::users.exists(account))
        return;
    // One path serves both kinds of link: account 12 uses column "location" of users row 12,
    // account 0 uses "default_location" of the domain's row.
    const char* link_column = account != 0 ? "location" : "default_location";
    table& links = account != 0 ? tables::users : tables::domains;
    const int32_t link_row = account != 0 ? account : domain;

    const int32_t old = links.get(link_row, link_column).to_int();
    if (old > 0 && tables::locations.exists(old)) {
        // The same address again keeps row and link as they are, even when other accounts share
        // the row.
        if (location_address(old).equals(address)) {
            tables::locations.set(old, "timestamp", now_seconds(), true, true);
            return;
        }
        // The account's row file is written with the new link below.
        links.set(link_row, link_column, shared_string(), account == 0, account == 0);
        // The link has to be cleared before counting, or the old row would still count the link
        // being moved and never reach 0. If a second account names row 3, the count is 1 and the
        // row stays.
        if (location_reference_count(domain, old) == 0)
            tables::locations.remove(old);
    }
    shared_string link;
    // An existing row with equal fields is shared. Otherwise only a filled record creates a row,
    // so an empty one leaves the link text empty.
    if (const int32_t found = address.find(domain)) {
        link = decimal(found);
    } else if (!address.is_empty()) {
        const int32_t row = tables::locations.create(false);
        // If no row could be created, link stays empty and the write below stores a cleared link.
        if (row > 0) {
            // store does not write the domain, and without it find would not see the row for the
            // next account with this address.
            tables::locations.set(row, "domain", decimal(domain), false, false);
            address.store(row);
            link = decimal(row);
        }
    }
    links.set(link_row, link_column, link, true, true);
}

// setLocation(domain, account, name, comment, street, apartment, city,
// state, zip, country, latitude, longitude).
int js_set_location(duk_context* ctx)
{
    const int32_t domain =
        duk_is_number(ctx, 0) ? js_get_integer(ctx, 0) : find_domain(js_get_string(ctx, 0));
    if (domain <= 0)
        return 0;
    const shared_string alias = js_get_string(ctx, 1);
    // An empty alias selects the domain's default location.
    const int32_t account = alias.empty() ? 0 : find_account(domain, alias);
    location_address address;
    shared_string* fields[10] = {&address.name,  &address.comment, &address.street,  &address.apartment,
                                 &address.city,  &address.state,   &address.zip,     &address.country,
                                 &address.latitude, &address.longitude};
    // The texts are arguments 2 to 11, in the same order as the fields above.
    for (int i = 0; i < 10; ++i)
        *fields[i] = js_get_string(ctx, 2 + i);
    store_location(domain, account, address);
    return 0;
}

} // namespace pbx
