/*
 * Builds the login snapshot by appending to one string. Each list builder walks the rows of a
 * table query, formats an entry and puts the separator in front of it, while the caller writes the
 * keys and brackets around the lists. The account's domain is looked up once and passed to the
 * builders that need it for settings or filtering. The layouts carry no quotes around their %j
 * values, so the formatter has to supply them.
 */
#include "apps/messaging/domain_state.h"

#include <set>

#include "accounts/account_accessors.h"
#include "accounts/account_list.h"
#include "accounts/account_settings.h"
#include "apps/messaging/neighbours.h"
#include "core/format_text.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/dialog_info.h"
#include "presence/user_state.h"
#include "web/connection_table.h"
#include "web/http_request.h"

namespace pbx {

namespace {

// Column names and the values compared with them, made once so that the row loops build no strings
// for them.
struct ds_names {
    shared_string user{"user"}, type{"type"}, vmail{"vmail"}, start{"start"}, from{"from"}, duration{"duration"},
        new_{"new"}, urgent{"urgent"}, code_readvm{"code_readvm"}, u{"u"}, s{"s"}, f{"f"}, t{"t"}, o{"o"}, c{"c"},
        e{"e"}, domain{"domain"}, disabled{"disabled"}, true_{"true"}, id{"id"}, tagline{"tagline"},
        extensions{"extensions"}, online{"online"}, offline{"offline"};
};

// The names are made on first use and never freed, so they depend on no order of static
// initialisation and stay usable during exit.
const ds_names& ds_name()
{
    static const ds_names* names = new ds_names;
    return *names;
}

// Appends the separator before every entry but the first.
void ds_next_entry(shared_string& out, bool& first)
{
    if (!first)
        out.append(",\r\n");
    first = false;
}

// Appends the voicemail entries of the account. The domain is used for the retrieval code and for
// the display text of the caller.
void ds_messages(shared_string& out, int32_t account, int32_t domain)
{
    const ds_names& n = ds_name();
    table& messages = tables::messages;
    const shared_string to = account_name_addr(account);
    const shared_string code = tables::domains.get(domain, n.code_readvm);
    const resultset rows = messages.list2(n.user, shared_string(account), n.type, n.vmail);
    bool first = true;
    shared_string entry, retrieve;
    // The iterator gives a negative number after the last row, which ends the loop; an empty
    // result leaves the list as "[]".
    for (resultset::iterator it = rows.begin(); *it >= 0; it.next()) {
        const int32_t id = *it;
        retrieve = shared_string();
        // The number to dial for this message is the domain's code directly followed by the
        // message id: code "*97" and id 12 give "*9712". Without a code the field stays empty.
        if (!code.empty())
            format_text(retrieve, "%s%d", 2, format_arg_string(code), format_arg_int(id));
        format_text(entry,
                    "{\"timestamp\":%j,\"from\":%j,\"to\":%j,\"duration\":%j,\"new\":%j,\"attribute\":%j,"
                    "\"retrieve\":%j}",
                    7,
                    format_arg_string(messaging_neighbours.format_rfc1123_date(
                        uint32_t(messages.get(id, n.start).to_unsigned()))),
                    format_arg_string(caller_display_text(messages.get(id, n.from), domain, shared_string())),
                    format_arg_string(to), format_arg_string(format_duration(messages.get(id, n.duration))),
                    format_arg_string(messages.get(id, n.new_)), format_arg_string(messages.get(id, n.urgent)),
                    format_arg_string(retrieve));
        ds_next_entry(out, first);
        out.append(entry);
    }
}

// Appends the entries of the cdre rows whose u column is the account's id; the domain plays no
// part here.
void ds_calls(shared_string& out, int32_t account)
{
    const ds_names& n = ds_name();
    indexed_table& cdre = tables::cdre;
    const resultset rows = cdre.list(n.u, shared_string(account));
    bool first = true;
    shared_string entry, duration;
    for (resultset::iterator it = rows.begin(); *it >= 0; it.next()) {
        const int32_t id = *it;
        const shared_string connected = cdre.get(id, n.c);
        const shared_string ended = cdre.get(id, n.e);
        // The string is shared by all rows, so it must be emptied here, or a row without times
        // would show the duration of the row before it.
        duration = shared_string();
        // With both columns empty the duration is an empty text, not "0". With c at 1000 and e at
        // 1060 it is "60".
        if (!connected.empty() || !ended.empty())
            format_text(duration, "%u", 1, format_arg_unsigned(ended.to_unsigned() - connected.to_unsigned()));
        format_text(entry, "{\"timestamp\":%j,\"from\":%j,\"to\":%j,\"direction\":%j,\"duration\":%j}", 5,
                    format_arg_string(
                        messaging_neighbours.format_rfc1123_date(uint32_t(cdre.get(id, n.s).to_unsigned()))),
                    format_arg_string(cdre.get(id, n.f)), format_arg_string(cdre.get(id, n.t)),
                    format_arg_string(cdre.get(id, n.o)), format_arg_string(duration));
        ds_next_entry(out, first);
        out.append(entry);
    }
}

void ds_accounts(shared_string& out, int32_t account, int32_t domain)
{
    const ds_names& n = ds_name();
    // Collected before the row loop, so the connections are walked once and not once per user.
    // Several sockets of one account collapse into one name.
    std::set<shared_string> online;
    for_each_websocket([&](http_request& c) {
        // The set holds bare account names, so the domain test keeps an account of another domain
        // from marking a namesake here as online. Sockets without an account are passed over.
        if (c.domain == domain && c.account > 0)
            online.insert(account_name(c.account));
    });
    table& users = tables::users;
    const resultset rows = users.list(n.domain, shared_string(domain));
    bool first = true;
    shared_string entry;
    for (resultset::iterator it = rows.begin(); *it >= 0; it.next()) {
        const int32_t id = *it;
        // Skipped rows must leave before the separator is written, or the list would get a stray
        // comma.
        if (users.get(id, n.disabled).equals(n.true_) || !may_subscribe_dialog(id, account))
            continue;
        const shared_string name = account_name(id);
        const shared_string type = users.get(id, n.type);
        // The object is left open here: the tag and the call state are still to come, and the
        // closing brace is appended last.
        format_text(entry, "{\"account\":%j,\"type\":%j,\"name\":%j,\"chatstatus\":%j", 4, format_arg_string(name),
                    format_arg_string(type), format_arg_string(account_display_name(id)),
                    format_arg_string(online.count(name) != 0 ? n.online : n.offline));
        ds_next_entry(out, first);
        out.append(entry);
        if (type.equals(n.extensions)) {
            // Only users of this type have a tag; their id column gives the row in the extensions
            // table. The entry buffer can be reused because its first text is already in the
            // output.
            format_text(entry, ",\"tag\":%j", 1,
                        format_arg_string(tables::extensions.get(users.get(id, n.id).to_int(), n.tagline)));
            out.append(entry);
        }
        // Nothing is put in between, so this text has to bring its own leading comma when it is
        // not empty.
        out.append(call_status_json(id));
        out.append('}');
    }
}

} // namespace

shared_string domain_state_json(int32_t account)
{
    const int32_t domain = account_domain(account);
    shared_string out;
    // A starting size only; a longer text makes the buffer grow.
    out.reserve(4096);
    out.append("{ \"action\": \"domain-state\",\r\n\"messages\": [");
    ds_messages(out, account, domain);
    out.append("],\r\n\"calls\": [");
    ds_calls(out, account);
    out.append("],\r\n\"accounts\": [");
    ds_accounts(out, account, domain);
    out.append("]}");
    return out;
}

} // namespace pbx
