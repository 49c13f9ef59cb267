/*
 * Handles a call to an emergency number in one pass without early exits: it settles the
 * destination and the caller's location, sends the notices, then prepares the call and the
 * account. emergency_call reads From and To out of the call object, and the helpers above it turn
 * these and the location row into notice text. Mails and action URLs name the number the caller
 * dialled, while the number handed back may be the account's own destination. What stays behind is
 * the priority text on the call object, which is_priority_911 reads, and two changed account
 * settings.
 */
#include "call/routing/emergency.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "bus/incall_msgs.h"
#include "call/call_log.h"
#include "call/neighbours.h"
#include "core/time_ms.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "net/neighbours.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

constexpr int setting_email_emergency_call = 50;

shared_string emergency_text(const char* value) { return shared_string(value); }

// The number of a name-addr text: the user part, the host part of a "tel"
// URI. Line breaks are taken out: the number goes into mail headers, and no
// valid number holds one.
shared_string number_of(const name_addr& address)
{
    const sip_uri& uri = address.uri();
    const shared_string& part = uri.scheme().equals("tel") ? uri.host() : uri.user();
    if (part.find("\r") < 0 && part.find("\n") < 0)
        return part;
    // Reached only when a line break is present, so the usual number is returned without being
    // rebuilt; "9\r\n11" becomes "911".
    shared_string clean;
    for (int i = 0; i < part.length(); ++i)
        if (part.at(i) != '\r' && part.at(i) != '\n')
            clean.append(part.at(i));
    return clean;
}

// The columns of a location, in the order of the action URL variables.
constexpr const char* location_columns[] = {"name",  "comment", "street", "apartment", "city",
                                            "state", "zip",     "country", "latitude", "longitude"};

// The format must hold exactly one %s, because the argument count handed to format_text is fixed
// at 1.
void append_line(shared_string& body, const char* format, const shared_string& value)
{
    shared_string line;
    format_text(line, format, 1, format_arg_string(value));
    body.append(line);
}

// The location lines of the notice, after the line naming the caller.
void append_location(shared_string& body, int32_t location, const shared_string& account_text)
{
    // An empty account_text stands for a caller without an account, which is how emergency_call
    // passes it.
    table& locations = tables::locations;
    if (account_text.empty())
        body.append("Set location:\n");
    else
        append_line(body, "Set location for %s:\n", account_text);
    // Name and comment are printed even when empty, unlike the columns below; the name is known to
    // be filled because emergency_call tests it before coming here.
    append_line(body, "Caller Name: %s\n", locations.get(location, emergency_text("name")));
    append_line(body, "Comment: %s\n", locations.get(location, emergency_text("comment")));
    struct optional_line {
        const char* column;
        const char* format;
    };
    // The order of this table is the order of the lines in the mail. Each format takes one %s, as
    // append_line requires.
    static constexpr optional_line optional[] = {
        {"street", "Street: %s\n"}, {"apartment", "Additional Info: %s\n"}, {"city", "City: %s\n"},
        {"state", "State: %s\n"},   {"zip", "Zip code: %s\n"},              {"country", "Country: %s\n"},
    };
    for (const optional_line& o : optional) {
        const shared_string value = locations.get(location, emergency_text(o.column));
        if (!value.empty())
            append_line(body, o.format, value);
    }
    const shared_string latitude = locations.get(location, emergency_text("latitude"));
    const shared_string longitude = locations.get(location, emergency_text("longitude"));
    // One coordinate alone is of no use, so a row with a latitude but no longitude gets no line.
    if (!latitude.empty() && !longitude.empty()) {
        shared_string line;
        format_text(line, "Coordinates: %s,%s\n", 2, format_arg_string(latitude), format_arg_string(longitude));
        body.append(line);
    }
}

} // namespace

void emergency_call(int32_t call, int32_t leg, int32_t domain, int32_t account, int32_t index, shared_string& number)
{
    table& cobjs = tables::cobjs;
    table& users = tables::users;
    table& domains = tables::domains;

    // What was dialled is taken from the call's To, not from the number parameter, which is
    // written near the end and never read here.
    const name_addr to = name_addr::from_text(cobjs.get(call, emergency_text("to")));
    const shared_string dialled = number_of(to);

    shared_string destination;
    if (account != 0) {
        // The setting is a space-separated list parallel to the domain's emergency numbers. With
        // "100 200", index 1 gives "200"; index 2 finds nothing and falls back to the first entry,
        // "100". A negative index goes straight to the first entry.
        const shared_string entries = get_account_setting(account, emergency_text("edest"));
        if (index >= 0)
            destination = entries.field(index, ' ');
        if (destination.empty())
            destination = entries.field(0, ' ');
    }
    if (destination.empty())
        destination = dialled;

    // A caller without an account, or an account whose location is 0, uses the domain's default
    // location.
    int32_t location = account != 0 ? users.get(account, emergency_text("location")).to_int() : 0;
    if (location == 0)
        location = domains.get(domain, emergency_text("default_location")).to_int();
    // A location row without a name counts as no location: the mail then leaves out the location
    // block and the action URL fields stay empty.
    const bool located = location > 0 && !tables::locations.get(location, emergency_text("name")).empty();

    const name_addr from = name_addr::from_text(cobjs.get(call, emergency_text("from")));
    const shared_string caller = number_of(from);

    // The clock is read once, so the local time in the mail and the epoch field of the action URLs
    // describe the same second.
    const uint32_t seconds = time_ms::now().seconds();
    const shared_string local = accounts_neighbours.format_local_time_numeric(seconds, db_neighbours.get_domain_timezone(domain));

    // With the display name "Office", caller 101 and dialled number 911, the subject reads
    // "Office: 101 is calling 911"; without a display name the prefix is dropped.
    shared_string subject;
    const shared_string display = domains.get(domain, emergency_text("display"));
    if (!display.empty())
        format_text(subject, "%s: ", 1, format_arg_string(display));
    shared_string who;
    format_text(who, "%s is calling %s", 2, format_arg_string(caller), format_arg_string(dialled));
    subject.append(who);

    const shared_string account_text = account != 0 ? account_name(account) : shared_string();
    shared_string body;
    if (account != 0) {
        // The names are kept in the extensions table, whose row is found through the account's id
        // column.
        const int32_t row = users.get(account, emergency_text("id")).to_int();
        format_text(body, "Account %s (%s %s) is calling the emergency number %s at %s/%s/%s %s.\n", 8,
                    format_arg_string(account_text),
                    format_arg_string(tables::extensions.get(row, emergency_text("first_name"))),
                    format_arg_string(tables::extensions.get(row, emergency_text("display_name"))),
                    format_arg_string(dialled), format_arg_string(local.field(0, ' ')),
                    format_arg_string(local.field(1, ' ')), format_arg_string(local.field(2, ' ')),
                    format_arg_string(local.field(3, ' ')));
    } else {
        format_text(body, "Someone is calling the emergency number %s at %s/%s/%s %s.\n", 5, format_arg_string(dialled),
                    format_arg_string(local.field(0, ' ')), format_arg_string(local.field(1, ' ')),
                    format_arg_string(local.field(2, ' ')), format_arg_string(local.field(3, ' ')));
    }
    if (located)
        append_location(body, location, account_text);

    call_control.send_domain_notification(domain, subject, body);
    // notify_admin is a replaceable hook that may be unset, so it is tested before the call.
    if (net_neighbours.notify_admin)
        net_neighbours.notify_admin(domain, setting_email_emergency_call, subject, body, shared_string());

    action_url_fields fields;
    fields.emplace_back(emergency_text("epoch"), shared_string(int64_t(seconds)));
    fields.emplace_back(emergency_text("emergencynumber"), dialled);
    fields.emplace_back(emergency_text("domain"), domain_name(domain));
    fields.emplace_back(emergency_text("extension"), account_text);
    fields.emplace_back(emergency_text("parm1"),
                        account != 0 ? users.get(account, emergency_text("param1")) : shared_string());
    fields.emplace_back(emergency_text("parm2"),
                        account != 0 ? users.get(account, emergency_text("param2")) : shared_string());
    fields.emplace_back(emergency_text("parm3"),
                        account != 0 ? users.get(account, emergency_text("param3")) : shared_string());
    // Location fields are added even without a location, with empty values, so the set of field
    // names is the same for each emergency call.
    for (const char* column : location_columns) {
        shared_string name = emergency_text("location-");
        name.append(column);
        fields.emplace_back(name, located ? tables::locations.get(location, emergency_text(column)) : shared_string());
    }
    // The account's URL goes first, then the domain's. They do not replace each other: when both
    // are set, both are sent with the same fields.
    const shared_string urls[] = {account != 0 ? users.get(account, emergency_text("acturl_emergency"))
                                               : shared_string(),
                                  domains.get(domain, emergency_text("acturl_emergency"))};
    for (const shared_string& url : urls)
        if (!url.empty())
            call_neighbours.action_url_send(domain, url, fields);

    // The destination is empty only when To holds no number either; number then keeps what the
    // caller of this function put in.
    if (!destination.empty()) {
        log_call_line(domain, log_category_app, 4, "Calling emergency number %s from extension %s", dialled, caller);
        // The caller's phone is told about the other party only when the account's destination
        // replaces the dialled number. The message is addressed by the leg's id column, not by its
        // table row.
        if (destination.not_equals(dialled)) {
            name_addr shown = name_addr::from_uri(sip_uri::from_parts(from.uri().scheme(), destination, domain_name(domain)));
            shown.set_display_name(destination);
            post_dialog_cid(tables::legs.get(leg, emergency_text("id")), shown.to_string());
        }
        number = destination;
    }

    // This exact text is what is_priority_911 compares with.
    cobjs.set(call, emergency_text("priority"), emergency_text("911"), false, false);
    // A call back to the account must ring it, so do-not-disturb and forwarding must not stand in
    // the way. Both are account settings, and nothing here puts the old values back after the
    // call.
    if (account != 0) {
        set_account_setting(account, emergency_text("dnd"), emergency_text("false"));
        set_account_setting(account, emergency_text("cfa"), shared_string());
    }

    // The announcement needs a paging group that passes is_hoot and an audio file that still
    // exists; if either is missing the page is skipped and the call goes on unaffected.
    const int32_t paging_group = domains.get(domain, emergency_text("epage")).to_int();
    const int32_t file = domains.get(domain, emergency_text("efile")).to_int();
    if (paging_group > 0 && is_hoot(paging_group) && file > 0 && tables::audiofiles.exists(file))
        call_neighbours.hoot_request(paging_group, domain, account_name(paging_group),
                                     tables::audiofiles.get(file, emergency_text("name")), 0);
}

bool is_priority_911(int32_t call) { return tables::cobjs.get(call, emergency_text("priority")).equals("911"); }

} // namespace pbx
