/*
 * Creates, renames and deletes domains, whose state lives in the database tables; the column names
 * and answer words come from one static struct. Creation and renaming check the whole list of
 * names before the first write, so a refused call leaves the tables as they were. Deletion takes
 * the dependent rows first and the domain's own rows near the end, since files, trunks and
 * accounts are found through rows that still carry the domain id. Whenever the domain list
 * changes, it is posted to the server half after the writes. The remaining functions check ids
 * that arrive as text and edit dial plans for a web session.
 */
#include "accounts/domains.h"

#include <iterator>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_deletion.h"
#include "accounts/account_phones.h"
#include "accounts/change_log.h"
#include "accounts/data_files.h"
#include "accounts/neighbours.h"
#include "accounts/server_messages.h"
#include "accounts/trunks.h"
#include "bus/media_cmds.h"
#include "bus/queues.h"
#include "core/string_lists.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/upgrade.h"

namespace pbx {

// Each entry pairs a code with the "domains" column that receives it, so "*61" goes into
// "code_credit". The size 57 stands here and in the header: one entry too many does not compile,
// but one too few leaves null pointers at the end, which default_star_codes would still pass on.
const default_star_code default_star_code_table[57] = {
    {"*00", "code_callcell"},     {"*51", "code_c1"},          {"*52", "code_c2"},
    {"*608", "code_c3"},          {"*53", "code_conf"},        {"*54", "code_cm"},
    {"*55", "code_ob"},           {"*57", "code_roomcleaned"}, {"*58", "code_play_recs"},
    {"*601", "code_connect"},     {"*602", "code_seize"},      {"*603", "code_unseize"},
    {"*604", "code_readvm"},      {"*61", "code_credit"},      {"*62", "code_wakeup"},
    {"*63", "code_trace"},        {"*59", "code_sa"},

    {"*64", "code_agent_login"},  {"*65", "code_agent_logout"}, {"*605", "code_agent_toggle"},
    {"*66", "code_redial"},       {"*67", "code_bcide"},        {"*68", "code_bcidd"},
    {"*69", "code_return"},       {"*70", "code_cfr"},          {"*71", "code_cfae"},
    {"*72", "code_cfad"},         {"*607", "code_cfat"},        {"*73", "code_cfbe"},
    {"*74", "code_cfbd"},         {"*75", "code_cfne"},         {"*76", "code_cfnd"},
    {"*77", "code_transfer"},     {"*78", "code_dnde"},         {"*79", "code_dndd"},
    {"*606", "code_dndt"},        {"*80", "code_cfaa"},

    {"*81", "code_barge"},        {"*82", "code_teach"},       {"*83", "code_listen"},
    {"*84", "code_cleanup"},      {"*85", "code_park"},        {"*86", "code_retrieve"},
    {"*87", "code_pickup"},       {"*88", "code_banoe"},       {"*89", "code_banod"},
    {"*90", "code_intercom"},     {"*91", "code_white"},       {"*92", "code_black"},
    {"*50", "code_dnc"},          {"*95", "code_vme"},         {"*96", "code_vmd"},
    {"*97", "code_govm"},         {"*98", "code_rec"},         {"*99", "code_clrvm"},
    {"*93", "record_start"},      {"*94", "record_end"},
};

namespace {

// Ready-made strings for columns, session variables, answers and prefixes. Some texts occur twice
// because their roles differ: file is a column, while file_type is the value of the "type" column
// that marks a row naming a file.
struct domains_names_type {
    shared_string name{"name"};
    shared_string domain{"domain"};
    shared_string trunk{"trunk"};
    shared_string id{"id"};
    shared_string d{"d"};
    shared_string f{"f"};
    shared_string pcap{"pcap"};
    shared_string type{"type"};
    shared_string file{"file"};
    shared_string file_type{"file"};
    shared_string audio_moh{"audio_moh/"};
    shared_string empty_answer{"empty"};
    shared_string name_answer{"name"};
    shared_string exists_answer{"exists"};
    shared_string invalid_answer{"invalid"};
    shared_string ok_answer{"ok"};
    shared_string dom_exists{"dom_exists"};
    shared_string dom_name{"dom_name"};
    shared_string true_text{"true"};
    shared_string blanks{" \t\r\n"};
};

const domains_names_type& domains_names()
{
    // Built on the first call and then shared, so it does not depend on the order in which globals
    // of different source files are initialised.
    static const domains_names_type n;
    return n;
}

// True when a "domain_alias" row carries the name for a domain other than
// keep; with zero_free set, rows whose domain reads 0 do not count.
bool name_taken(const shared_string& name, int32_t keep, bool zero_free)
{
    const domains_names_type& n = domains_names();
    table& aliases = tables::domain_alias;
    const resultset rows = aliases.list(n.name, name);
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        const int32_t owner = aliases.get(*it, n.domain).to_int();
        // With keep 5, a row of domain 5 does not count and a row of domain 7 does. A row of
        // domain 0 counts too, unless zero_free is set.
        if (owner != keep && !(zero_free && owner == 0))
            return true;
    }
    return false;
}

// The names lower-cased; false when one is no valid domain name.
bool lower_names(const string_vector& names, string_vector& out)
{
    out.clear();
    out.reserve(names.size());
    for (const shared_string& name : names) {
        shared_string lower = name.to_lower();
        // The check sees the lower-cased form, which is also the form that gets stored. On false,
        // out still holds the names before the bad one, so callers may use it only after true.
        if (!is_valid_domain_name(lower))
            return false;
        out.push_back(std::move(lower));
    }
    return true;
}

// Creates one row per name in list order and checks nothing, so the names must already have passed
// lower_names and name_taken. The name is set last, with both flags true, so the row is written
// once both columns are filled.
void add_alias_rows(int32_t domain, const string_vector& lower)
{
    const domains_names_type& n = domains_names();
    table& aliases = tables::domain_alias;
    const shared_string domain_text(domain);
    for (const shared_string& name : lower) {
        const int32_t row = aliases.create(false);
        aliases.set(row, n.domain, domain_text, false, false);
        aliases.set(row, n.name, name, true, true);
    }
}

// Removes the rows of an indexed record table whose column holds the value,
// through the column's value index.
void remove_records(indexed_table& records, const shared_string& column, const shared_string& value)
{
    records.remove_rows(records.list(column, value));
}

bool plain_dial_plan_name(const shared_string& name)
{
    // Works byte by byte, so a letter outside ASCII fails. An empty name runs through the loop
    // untouched and gives true; add_dial_plan tests for that case itself.
    for (int i = 0; i < name.length(); ++i) {
        const char c = name.at(i);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != ' ' && c != '-' && c != '_' && c != '+' && c != '.' && c != '/' && c != '&')
            return false;
    }
    return true;
}

// Deletes a file named by a row of the domain's music on hold or audio
// files; a bare music-on-hold name lies in "audio_moh/".
void remove_moh_file(const shared_string& file)
{
    // Without this return, an empty name would turn into the bare directory "audio_moh/" below.
    if (file.empty())
        return;
    // The field after the first slash tells the two forms apart: "hold.wav" has none and becomes
    // "audio_moh/hold.wav", while "audio_moh/hold.wav" is used as it stands.
    if (file.field(1, '/').empty())
        remove_data_file(shared_string::concat(domains_names().audio_moh, file), false);
    else
        remove_data_file(file, false);
}

// Handles the file of each row before removing the row, because the path is known only from column
// "f". A path that may be deleted goes out as a posted request.
void delete_recordings(int32_t domain, const shared_string& domain_text)
{
    const domains_names_type& n = domains_names();
    indexed_table& recs = tables::recs;
    const resultset rows = recs.list(n.d, domain_text);
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        const shared_string file = recs.get(*it, n.f);
        log_change_text(domain, log_category_general, 7, "Deleting recording %s", file);
        if (deletable_data_path(file))
            post_delete_file(file, false);
        else
            remove_data_file(file, true); // logs the refusal; deletes nothing
        recs.remove(*it);
    }
}

} // namespace

void default_star_codes(int32_t domain)
{
    table& domains = tables::domains;
    const int count = int(std::size(default_star_code_table));
    for (int i = 0; i < count; ++i) {
        const default_star_code& s = default_star_code_table[i];
        // The count comes from the table, so last is true only at i = 56. The 56 sets before it
        // leave the writing of the row to that final one.
        const bool last = i == count - 1;
        domains.set(domain, s.column, s.code, last, last);
    }
}

shared_string create_domain(const string_vector& list)
{
    const domains_names_type& n = domains_names();
    if (list.empty())
        return n.empty_answer;
    string_vector lower;
    if (!lower_names(list, lower))
        return n.name_answer;
    // With keep 0 and zero_free set, a name is taken only when one of its rows reads a domain
    // other than 0. This loop finishes before the domain row is created, so a taken name leaves no
    // half-made domain behind.
    for (const shared_string& name : lower)
        if (name_taken(name, 0, true))
            return n.exists_answer;

    table& domains = tables::domains;
    const int32_t domain = domains.create(false);
    default_star_codes(domain);
    domains.set(domain, "prov_user", "admin", false, false);
    domains.set(domain, "prov_pass", random_password(), false, false);
    domains.set(domain, "prov_pin", random_digits(), false, false);
    domains.set(domain, "cfn_timeout", "10", false, false);
    domains.set(domain, "mb_timeout", "30", false, false);
    domains.set(domain, "mb_pinsize", "4", false, false);
    domains.set(domain, "mb_prefix", "8", false, false);
    domains.set(domain, "mb_size", "20", false, false);
    // The primary name is the first of the list, and add_alias_rows stores the same text as an
    // alias row. delete_domain_alias depends on that match to notice that the primary name is
    // going.
    domains.set(domain, n.name, lower.front(), false, false);
    // The true flags write the defaults set since default_star_codes wrote the row. A default
    // added below this line would need a write of its own.
    domains.set(domain, "orbits", "*", true, true);
    add_alias_rows(domain, lower);

    // Both notices follow the writes, so the domain and its names are already in the tables when
    // they go out.
    accounts_neighbours.post_replicate_domains();
    db_neighbours.jsAcmeCreate(lower);
    return n.ok_answer;
}

shared_string set_domain_aliases(int32_t domain, const string_vector& list)
{
    const domains_names_type& n = domains_names();
    if (list.empty())
        return n.empty_answer;
    string_vector lower;
    if (!lower_names(list, lower))
        return n.invalid_answer;
    // Names the domain already has pass, because keep is the domain itself. Unlike in
    // create_domain, a row that reads domain 0 blocks the name here.
    for (const shared_string& name : lower)
        if (name_taken(name, domain, false))
            return n.invalid_answer;

    const shared_string domain_text(domain);
    // Names that stay on the list are dropped and created again as well, so an alias row id taken
    // before this call must not be used after it.
    tables::domain_alias.remove_where(n.domain, domain_text);
    add_alias_rows(domain, lower);
    tables::domains.set(domain, n.name, lower.front(), true, true);

    // The server half's names of the domain and the trunks' field of them.
    accounts_neighbours.post_replicate_domains();
    // Must follow the write of the primary name, as the trunks take over the new names here.
    reinit_domain_trunks(domain);
    return n.ok_answer;
}

void delete_domain_alias(int32_t alias)
{
    const domains_names_type& n = domains_names();
    table& aliases = tables::domain_alias;
    if (aliases.exists(alias)) {
        // The domain, the name and the primary name are read before the row is removed, since they
        // decide what happens next.
        const int32_t domain = aliases.get(alias, n.domain).to_int();
        const shared_string name = aliases.get(alias, n.name);
        const shared_string primary = tables::domains.get(domain, n.name);
        aliases.remove(alias);
        if (domain > 0 && name.equals(primary)) {
            // The removed row is gone by now, so find can return only a remaining one. With "a" in
            // row 3 as primary and "b" in row 8, removing row 3 makes "b" primary, while removing
            // row 8 never gets here and leaves "a" in place.
            const int32_t next = aliases.find(n.domain, shared_string(domain));
            if (next > 0) {
                tables::domains.set(domain, n.name, aliases.get(next, n.name), true, true);
            } else {
                log_change(domain, log_category_webserver, 2,
                           [] { return shared_string("Deleting last alias, removing all domain data"); });
                delete_domain(domain);
            }
        }
    }
    // Also runs when the id names no row. After the last name it is a second post, because
    // delete_domain has already sent one.
    accounts_neighbours.post_replicate_domains();
}

void delete_domain(int32_t domain)
{
    // Rows of id 0 are the system's own (global trunks, unbound names).
    if (domain <= 0)
        return;
    const domains_names_type& n = domains_names();
    const shared_string domain_text(domain);
    table& domains = tables::domains;
    table& user_alias = tables::user_alias;
    table& trunks = tables::trunks;

    // Logged before anything is removed, while the domain row can still supply its name.
    log_change_text(domain, log_category_webserver, 2, "Delete domain %s", domains.get(domain, n.name));

    // The certificates of its names.
    {
        table& aliases = tables::domain_alias;
        std::vector<shared_string> lower;
        const resultset rows = aliases.list(n.domain, domain_text);
        // The names have to be collected now, because the alias rows themselves are removed at the
        // end of this function.
        for (resultset::iterator it = rows.begin(); *it > 0; it.next())
            lower.push_back(aliases.get(*it, n.name).to_lower());
        db_neighbours.jsAcmeDelete(lower);
    }

    // Accounts: the last name of each takes the account with it.
    for (int32_t a = user_alias.find(n.domain, domain_text); a > 0; a = user_alias.find(n.domain, domain_text))
        delete_alias(a);

    // Dial plans with their entries.
    const resultset plans = tables::dial_plan.list(n.domain, domain_text);
    for (resultset::iterator it = plans.begin(); *it > 0; it.next())
        delete_dial_plan(*it);

    // Trunks: the server half tears each down; names of any domain bound to
    // them go; then the rows, without the change hook, whose removal
    // messages were just posted.
    const resultset domain_trunks = trunks.list(n.domain, domain_text);
    for (resultset::iterator it = domain_trunks.begin(); *it > 0; it.next())
        pbxsrv_post(delete_trunk_message(*it));
    // This search goes by trunk id and not by domain. If trunk 4 belongs to domain 5, an account
    // name of domain 9 bound to trunk 4 is deleted along with domain 5.
    for (resultset::iterator it = domain_trunks.begin(); *it > 0; it.next()) {
        const shared_string trunk_text(*it);
        // Searches again after each deletion instead of walking a list, so a row that went
        // together with an earlier one is not visited. The loop ends only because delete_alias
        // takes away the row that was found.
        for (int32_t a = user_alias.find(n.trunk, trunk_text); a > 0; a = user_alias.find(n.trunk, trunk_text))
            delete_alias(a);
    }
    {
        // The hook is switched off for this single call and put back at once, so later changes to
        // trunks of other domains are still reported.
        const table_change_hook hook = trunks.change_hook;
        trunks.change_hook = nullptr;
        trunks.remove_where(n.domain, domain_text);
        trunks.change_hook = hook;
    }

    delete_registrations_where(n.domain, domain_text);
    tables::adrbook.remove_where(n.domain, domain_text);
    tables::admins.remove_where(n.domain, domain_text);

    // Call records: capture files first, then the rows, all through the
    // value index of "d".
    {
        indexed_table& cdr = tables::cdr;
        // This pass only reads the capture paths and leaves the rows alone, so stepping from row
        // to row stays valid. remove_records then drops the same rows by the same value.
        for (int32_t row = cdr.first_where(n.d, domain_text); row > 0; row = cdr.next(row))
            remove_data_file(cdr.get(row, n.pcap), true);
        remove_records(cdr, n.d, domain_text);
    }
    remove_records(tables::cdre, n.d, domain_text);
    remove_records(tables::cdrt, n.d, domain_text);
    remove_records(tables::cdri, n.d, domain_text);
    tables::syncedcontacts.remove_where(n.domain, domain_text);
    tables::locations.remove_where(n.domain, domain_text);
    remove_records(tables::billcdr, n.d, domain_text);

    delete_recordings(domain, domain_text);

    {
        table& mohs = tables::mohs;
        for (int32_t row = mohs.find(n.domain, domain_text); row > 0;) {
            // The successor is fetched first, because next_same starts from the current row, which
            // is about to be removed.
            const int32_t next = mohs.next_same(row, n.domain);
            // Only rows of type "file" name something to delete on disk; rows of other types just
            // lose their row.
            if (mohs.get(row, n.type).equals(n.file_type))
                remove_moh_file(mohs.get(row, n.file));
            mohs.remove(row);
            row = next;
        }
    }
    {
        table& audio = tables::audiofiles;
        for (int32_t row = audio.find(n.domain, domain_text); row > 0;) {
            const int32_t next = audio.next_same(row, n.domain);
            // The name is taken as the path as it stands; the "audio_moh/" prefix of
            // remove_moh_file does not apply to this table.
            remove_data_file(audio.get(row, n.name), false);
            audio.remove(row);
            row = next;
        }
    }

    tables::images.remove_where(n.domain, domain_text);
    tables::webpages.remove_where(n.domain, domain_text);
    accounts_neighbours.provisioning_history_erase_domain(domain);
    tables::btmpl.remove_where(n.domain, domain_text);
    // Placed after delete_recordings, which still writes log entries under this domain id.
    log_delete_domain(domain);
    remove_records(tables::weblogin, n.domain, domain_text);
    domains.remove(domain);
    tables::domain_alias.remove_where(n.domain, domain_text);

    // Comes after both the domain row and its names are removed, so the list sent no longer has
    // the domain.
    accounts_neighbours.post_replicate_domains();
}

void reinit_domain_trunks(int32_t domain)
{
    const resultset rows = tables::trunks.list(domains_names().domain, shared_string(domain));
    for (resultset::iterator it = rows.begin(); *it > 0; it.next())
        init_trunk(*it);
}

void domain_global_numbers(int32_t domain, string_set& out)
{
    const domains_names_type& n = domains_names();
    table& aliases = tables::user_alias;
    const resultset rows = aliases.list(n.domain, shared_string(domain));
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        const shared_string name = aliases.get(*it, n.name);
        // Only adds to out and never clears it, so a caller can gather the numbers of several
        // domains in one set; a number found twice is kept once.
        if (name.at(0) == '+')
            out.insert(name);
    }
}

bool maps_differ(const string_set& a, const string_set& b)
{
    // Equal sizes make the one-way search below sufficient: if every element of a is in b and
    // neither has more, the sets are the same. {1, 2} and {1, 3} pass this test and differ at 2.
    if (a.size() != b.size())
        return true;
    for (const shared_string& element : a)
        if (b.find(element) == b.end())
            return true;
    return false;
}

namespace {

// The row the text names by its plain decimal id in the table; 0 for none.
int32_t row_named_by_id(table& rows, const shared_string& id)
{
    const int32_t row = id.to_int();
    // Turning the number back into text rejects other spellings of the same id: "7" gives 7 and
    // "7" again, while "07" also gives 7 but does not equal "7". Zero and negative ids are refused
    // before the table is asked.
    if (row <= 0 || !shared_string(row).equals(id) || !rows.exists(row))
        return 0;
    return row;
}

} // namespace

bool dial_plan_of_domain(const shared_string& plan, int32_t domain)
{
    const int32_t row = row_named_by_id(tables::dial_plan, plan);
    // A global plan passes for whichever domain asks; otherwise the plan's "domain" column must
    // hold the id of the domain as text.
    return row != 0 && (tables::dial_plan.get(row, shared_string("domain")).equals(shared_string(domain)) ||
                        tables::dial_plan.get(row, shared_string("global")).equals("true"));
}

bool location_of_domain(const shared_string& location, int32_t domain)
{
    const int32_t row = row_named_by_id(tables::locations, location);
    // Without the test for domain > 0, a location row whose "domain" reads 0 would match a caller
    // that has no domain. There is no global exception as there is for dial plans.
    return row != 0 && domain > 0 && tables::locations.get(row, shared_string("domain")).equals(shared_string(domain));
}

bool is_account_type(const shared_string& type)
{
    static const char* const types[] = {"extensions", "attendants", "callingcards", "hunts",
                                        "hoots",      "srvflags",   "ivrnodes",     "alerts",
                                        "colines",    "acds",       "conferences",  "orbits"};
    // Compares whole names, so "extensions" is accepted, while "extension" and an empty text are
    // not.
    for (const char* t : types)
        if (type.equals(t))
            return true;
    return false;
}

void add_dial_plan(web_session& session, const shared_string& text)
{
    const domains_names_type& n = domains_names();
    const account_neighbours& a = accounts_neighbours;
    // The flags of an earlier attempt are cleared first, so what is set afterwards belongs to this
    // call.
    a.remove_session_variable(session, n.dom_exists);
    a.remove_session_variable(session, n.dom_name);
    const shared_string name = text.trim_set(n.blanks);
    if (name.empty() || !plain_dial_plan_name(name)) {
        a.set_session_variable(session, n.dom_name, n.true_text);
        a.set_session_variable(session, n.name, name);
        return;
    }
    // The owner is taken from the session and not from the submitted text.
    const shared_string domain = a.session_variable(session, n.domain);
    table& plans = tables::dial_plan;
    // Uniqueness holds per domain: two domains may each have a plan "Sales". The name is already
    // trimmed, so " Sales " collides with "Sales".
    if (plans.find2(n.domain, domain, n.name, name) != 0) {
        a.set_session_variable(session, n.dom_exists, n.true_text);
        a.set_session_variable(session, n.name, name);
        return;
    }
    const int32_t plan = plans.create(false);
    plans.set(plan, n.domain, domain, false, false);
    plans.set(plan, n.name, name, true, true);
    // After a success none of the three variables is left; "name" stays only beside one of the two
    // error flags.
    a.remove_session_variable(session, n.name);
}

void delete_dial_plan(int32_t plan)
{
    if (plan <= 0)
        return;
    // In this table "id" holds the id of the owning plan, not of the entry, so one call removes
    // all entries of the plan. delete_dial_plan_entry, by contrast, takes the entry's row id.
    tables::dial_plan_entry.remove_where(domains_names().id, shared_string(plan));
    tables::dial_plan.remove(plan);
}

void delete_dial_plan_entry(int32_t entry) { tables::dial_plan_entry.remove(entry); }

shared_string html_table_row(const std::map<shared_string, shared_string>& cells)
{
    shared_string out;
    // The key only decides the order of the rows and is not written out; the value has to bring
    // the markup of its cells with it.
    for (const auto& [key, value] : cells) {
        out.append("<tr>");
        out.append(value);
        out.append("</tr>\r\n");
    }
    return out;
}

} // namespace pbx
