/*
 * Writes the contents of a domain backup into the tables of an existing domain, giving new ids to
 * the rows it creates. import_domain_xml walks the children of the document's root in order and
 * hands accounts, dial plans and phones to their own functions, which parse with the read_xml
 * helpers and take files from the archive's members. Some references stay as names during this
 * walk, because the row they mean may stand further down; the ids of dial plan entries and
 * CO-lines and the texts of conversations are collected on the way. Only after the walk are
 * conversations imported, and then fix_up turns the remaining names into ids. Phones are
 * different: their accounts and templates are looked up at once, so those must come earlier in the
 * document.
 */
#include "accounts/domain_import.h"

#include <deque>
#include <utility>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_creation.h"
#include "accounts/account_settings.h"
#include "accounts/change_log.h"
#include "accounts/domain_rows.h"
#include "accounts/neighbours.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/string_lists.h"
#include "core/xml_element.h"
#include "db/neighbours.h"
#include "db/schema.h"

namespace pbx {

namespace {

// Restored files can be read and written by their owner, read by the group and not opened by
// others.
constexpr unsigned restored_file_mode = 0640;

// The 1 is the number of arguments, so format must hold exactly one placeholder:
// "recordings/msg%d.wav" with id 12 gives "recordings/msg12.wav".
shared_string text_with_id(const char* format, int32_t id)
{
    shared_string out;
    format_text(out, format, 1, format_arg_int(id));
    return out;
}

// Fills two placeholders in the order a, b: account 12 and position 3 turn
// "recordings/personal%d-%d.wav" into "recordings/personal12-3.wav".
shared_string text_with_ids(const char* format, int32_t a, int32_t b)
{
    shared_string out;
    format_text(out, format, 2, format_arg_int(a), format_arg_int(b));
    return out;
}

// Calls f with every child element of text, in document order; a remainder
// without a complete element counts as one more.
template <class F>
void for_each_child(const shared_string& text, F&& f)
{
    // Elements are taken off a copy, so the caller's text stays whole and can be walked again.
    shared_string rest = text;
    while (!rest.empty()) {
        const xml_element child(xml_take_element(rest));
        f(child);
    }
}

// restore_backup_file for a column that holds a file name: when no file
// was written the column is emptied, so that the archive's text never
// becomes a path.
void restore_file_column(const shared_string& column, row_values& fields, const tar_members& archive,
                         const shared_string& file)
{
    if (!restore_backup_file(column, fields, archive, file))
        fields[column] = shared_string();
}

// Answers null for an empty name and for a name the archive does not hold. A found pointer points
// into archive, so it is valid only while that map keeps the member. A member can exist and be
// empty, which callers that write files mostly check for themselves.
const shared_string* member_of(const tar_members& archive, const shared_string& name)
{
    if (name.empty())
        return nullptr;
    auto it = archive.find(std::string(view_of(name)));
    return it == archive.end() ? nullptr : &it->second;
}

// A new row of t with the fields and the domain, written.
void add_domain_row(table& t, const row_values& fields, const shared_string& d)
{
    // The domain is set after the fields, so a "domain" column that came with the archive cannot
    // put the row into another domain.
    const int32_t id = t.create(true);
    t.set_row(id, fields, false);
    t.set(id, "domain", d, false, true);
    t.write_row(id, true);
}

// The trunk of the domain with that name, else the global one.
int32_t trunk_by_name(const shared_string& name, const shared_string& d, bool global_too)
{
    // Within the domain a name wins over the same name among the global trunks. The result is 0
    // when neither search finds one.
    table& trunks = tables::trunks;
    int32_t id = trunks.find2("name", name, "domain", d);
    if (id == 0 && global_too)
        id = trunks.find2("name", name, "global", "true");
    return id;
}

// The domain's own plan wins over a global one of the same name; 0 means that neither exists.
int32_t dial_plan_by_name(const shared_string& name, const shared_string& d)
{
    table& plans = tables::dial_plan;
    int32_t id = plans.find2("name", name, "domain", d);
    if (id == 0)
        id = plans.find2("name", name, "global", "true");
    return id;
}

// For a single column changed on its own, with no write_row to follow. Runs of several set calls
// pass false as the fourth argument instead and leave the saving to their last call or to
// write_row.
void set_saved(table& t, int32_t id, const char* column, const shared_string& value)
{
    t.set(id, column, value, true, true);
}

void restore_macs(int32_t domain, const shared_string& d, row_values& fields)
{
    table& macs = tables::macs;
    // A phone address that is already in the table is left exactly as it is, whichever domain
    // holds it, and nothing else of this element is restored.
    if (macs.find("adr", value_of(fields, "adr")) != 0)
        return;
    // The archive lists the phone's accounts by name, separated by spaces. They become ids here
    // and not in fix_up, so the accounts must already have been created. The set drops duplicates,
    // as when two names lead to the same account.
    string_set ids;
    for (const shared_string& name : split_set(value_of(fields, "user"), ' '))
        ids.insert(shared_string(find_account(domain, name)));
    const shared_string users = join_set(ids, ' ');
    fields[shared_string("user")] = users;
    fields[shared_string("domain")] = d;
    // The template travels by name and is searched among this domain's templates only. If several
    // carry the name, the last one listed is taken; if none does, the column is emptied so that no
    // foreign name stays where an id belongs.
    const shared_string templ = value_of(fields, "templ");
    int32_t template_id = 0;
    for (int32_t id : ids_of(tables::btmpl.list("domain", d)))
        if (tables::btmpl.get(id, "name").equals(templ))
            template_id = id;
    fields[shared_string("templ")] = template_id ? shared_string(template_id) : shared_string();
    // The row must exist and be filled before the calls below, which work with its id. The account
    // index gets an empty old list because the phone is new.
    const int32_t phone = macs.create(true);
    macs.set_row(phone, fields, false);
    macs.write_row(phone, true);
    accounts_neighbours.rps_sync_mac_list(domain, value_of(fields, "adr"), true);
    db_neighbours.set_phone_buttons(phone, value_of(fields, "buttons"));
    db_neighbours.update_phone_account_index(phone, shared_string(), users);
}

void restore_dial_plan(const shared_string& content, const shared_string& d, resultset& entries)
{
    // The plan's own columns go to fields, while each "dial_plan_entry" is kept as raw XML in list
    // and parsed only after the plan has its id.
    row_values fields;
    string_vector list;
    read_xml_fields_and_list(content, fields, "dial_plan_entry", list);
    table& plans = tables::dial_plan;
    table& rows = tables::dial_plan_entry;
    const int32_t plan = plans.create(true);
    plans.set_row(plan, fields, false);
    plans.set(plan, "domain", d, true, true);
    plans.write_row(plan, true);
    for (const shared_string& text : list) {
        // This clears fields before filling it, so the columns of the plan or of the previous
        // entry do not leak into this one.
        read_xml_fields(text, fields);
        const int32_t entry = rows.create(true);
        rows.set_row(entry, fields, false);
        // The "id" column of an entry holds the id of its plan, not of the entry. It is set after
        // set_row to replace whatever the archive carried there.
        rows.set(entry, "id", shared_string(plan), true, true);
        rows.write_row(entry, true);
        // Remembered for fix_up: the entry's "trunk" still holds a name, and that trunk may come
        // later in the document.
        entries.insert(entry);
    }
}

// Names of the backup back into ids.
void fix_up(int32_t domain, const shared_string& d, const resultset& entries, const resultset& colines)
{
    // Only entries created by this import are visited, so entries of plans that existed before
    // keep their trunk. A name without a matching trunk stays in the column unchanged. For
    // example, an entry with trunk "carrier" ends up with "7" if the trunk of that name has id 7.
    for (int32_t entry : ids_of(entries)) {
        const int32_t trunk = trunk_by_name(tables::dial_plan_entry.get(entry, "trunk"), d, true);
        if (trunk)
            set_saved(tables::dial_plan_entry, entry, "trunk", shared_string(trunk));
    }
    table& aliases = tables::user_alias;
    // Unlike the entries above, these are looked up by domain, so numbers that the domain had
    // before the import are visited too.
    for (int32_t did : ids_of(aliases.list2("domain", d, "type", "did"))) {
        const int32_t trunk = trunk_by_name(aliases.get(did, "trunk"), d, true);
        if (trunk)
            set_saved(aliases, did, "trunk", shared_string(trunk));
    }
    table& lines = tables::colines;
    for (int32_t line : ids_of(colines)) {
        const shared_string name = lines.get(line, "trunk");
        // A CO-line accepts only a trunk of its own domain, hence false for the global search.
        // Without one the row is removed below instead of keeping a name where an id is expected.
        const int32_t trunk = trunk_by_name(name, d, false);
        if (trunk) {
            set_saved(lines, line, "trunk", shared_string(trunk));
            continue;
        }
        // The "id" column of a user is the id of the row in its type's table, so id and type
        // together lead back to the account. It is needed only to name the account in the log.
        const int32_t account = tables::users.find2("id", shared_string(line), "type", "colines");
        log_change(domain, log_category_general, 3, [&] {
            shared_string text;
            format_text(text, "Trunk %s not found, removing CO-line %s", 2, format_arg_string(name),
                        format_arg_string(account_name(account)));
            return text;
        });
        // Removed last, after the log text had its chance to use the row's data.
        lines.remove(line);
    }

    table& users = tables::users;
    // Visits the accounts of the whole domain, whether or not this import created them. A name
    // that finds nothing is left as it stands.
    for (int32_t account : ids_of(users.list("domain", d))) {
        // An empty reference stays empty: it means the domain's default.
        const shared_string plan_name = users.get(account, "dial_plan");
        if (!plan_name.empty())
            if (const int32_t plan = dial_plan_by_name(plan_name, d))
                set_saved(users, account, "dial_plan", shared_string(plan));
        const shared_string location_name = users.get(account, "location");
        if (!location_name.empty())
            if (const int32_t location = tables::locations.find2("name", location_name, "domain", d))
                set_saved(users, account, "location", shared_string(location));
        const shared_string type = users.get(account, "type");
        if (type.equals("extensions")) {
            db_neighbours.update_pickup_state(account, domain);
        } else if (type.equals("hoots")) {
            // The two audio columns live in the hoots row, whose id is in the user's "id" column;
            // the account's own id would address the wrong row.
            const int32_t hoot = users.get(account, "id").to_int();
            for (const char* column : {"start_page_audio", "end_page_audio"}) {
                const shared_string desc = tables::hoots.get(hoot, column);
                if (desc.empty() || !tables::hoots.exists(hoot))
                    continue;
                // The archive names an audio file by its "desc" column. The lookup has to wait
                // until the document has been walked, since the file's row may have been restored
                // after this account.
                if (const int32_t audio = tables::audiofiles.find2("domain", d, "desc", desc))
                    set_saved(tables::hoots, hoot, column, shared_string(audio));
            }
        }
    }

    // The domain's own defaults follow the same pattern: empty stays empty, a name that is found
    // becomes an id, and one that is not found stays.
    table& domains = tables::domains;
    const shared_string plan_name = domains.get(domain, "default_dialplan");
    if (!plan_name.empty())
        if (const int32_t plan = dial_plan_by_name(plan_name, d))
            set_saved(domains, domain, "default_dialplan", shared_string(plan));
    const shared_string moh = domains.get(domain, "moh");
    // Music on hold is searched by name alone, across domains, while the location below must
    // belong to this domain.
    if (!moh.empty())
        if (const int32_t source = tables::mohs.find("name", moh))
            set_saved(domains, domain, "moh", shared_string(source));
    const shared_string location = domains.get(domain, "default_location");
    if (!location.empty())
        if (const int32_t id = tables::locations.find2("name", location, "domain", d))
            set_saved(domains, domain, "default_location", shared_string(id));
}

// ---- accounts ----

struct recording {
    // The column of the type's row which holds a member name in the archive and the path of the
    // restored file afterwards.
    const char* column;
    const char* file; // %d: the account id
};

// Ties the "type" text of an account to the table of its type row and to the files that row can
// refer to. An empty recordings list means that the generic path has no files to restore.
struct account_type {
    const char* type;
    table* rows;
    std::vector<recording> recordings;
};

// Built once on the first call and then shared. The entries point at the global tables, so
// import_account_xml can recognise a type by comparing table addresses. A new account type needs
// an entry here, or its accounts are created without a type row and logged.
const std::vector<account_type>& account_types()
{
    static const std::vector<account_type> types = {
        {"extensions", &tables::extensions, {}},
        {"acds",
         &tables::acds,
         {{"wavfile0", "recordings/acd0_%d.wav"},
          {"wavfile1", "recordings/acd1_%d.wav"},
          {"wavfile2", "recordings/acd2_%d.wav"},
          {"wavfile3", "recordings/acd3_%d.wav"},
          {"wavfile4", "recordings/acd4_%d.wav"},
          {"wavfile5", "recordings/acd5_%d.wav"},
          {"wavfile6", "recordings/acd6_%d.wav"},
          {"wavfile7", "recordings/acd7_%d.wav"},
          {"wavfile8", "recordings/acd8_%d.wav"},
          {"wavfile9", "recordings/acd9_%d.wav"}}},
        {"attendants",
         &tables::attendants,
         {{"wavfile", "recordings/att%d.wav"},
          {"wf1", "recordings/att1_%d.wav"},
          {"wf2", "recordings/att2_%d.wav"},
          {"wf3", "recordings/att3_%d.wav"},
          {"wf4", "recordings/att4_%d.wav"},
          {"wf5", "recordings/att5_%d.wav"}}},
        {"callingcards", &tables::callingcards, {}},
        {"colines", &tables::colines, {}},
        {"conferences", &tables::conferences, {}},
        {"orbits", &tables::orbits, {}},
        {"hoots", &tables::hoots, {}},
        {"hunts", &tables::hunts, {}},
        {"ivrnodes", &tables::ivrnodes, {{"wavfile", "recordings/ivr%d.wav"}}},
        {"alerts", &tables::alerts, {}},
        {"srvflags", &tables::srvflags, {}},
    };
    return types;
}

// The extension's row, recordings, messages, phones, address book and web
// pages.
void restore_extension(int32_t domain, int32_t account, row_values& fields, const account_body_lists& lists,
                       const tar_members& archive)
{
    // Two ids are in play: account is the row in users and goes into file names and "user"
    // columns, while row is the extension's own row. The users row points to the latter through
    // its "id" column.
    const shared_string d(domain);
    const shared_string uid(account);
    table& extensions = tables::extensions;
    const int32_t row = extensions.create(false);
    set_saved(tables::users, account, "id", shared_string(row));

    // In the archive this column holds a member name. Once the recording is saved it only says
    // "true", because the file's name follows from the account id.
    if (const shared_string* name = member_of(archive, value_of(fields, "name_use")); name && !name->empty()) {
        save_file(*name, text_with_id("recordings/name%d.wav", account), restored_file_mode);
        fields[shared_string("name_use")] = "true";
    }

    shared_string greetings;
    shared_string words = value_of(fields, "personal_greetings");
    // Files keep the position the greeting had in the list, also when one before it is missing.
    // With "4 7 9" and no member "7", positions 1 and 3 are written and the column becomes "1 3".
    // The first empty word ends the list.
    for (int32_t position = 1;; position++) {
        const shared_string word = words.field(0, ' ');
        if (word.empty())
            break;
        words = words.rest(1, ' ');
        const shared_string* member = member_of(archive, word);
        if (!member || member->empty())
            continue;
        save_file(*member, text_with_ids("recordings/personal%d-%d.wav", account, position), restored_file_mode);
        if (!greetings.empty())
            greetings.append(' ');
        greetings.append(shared_string(position));
    }
    fields[shared_string("personal_greetings")] = greetings;

    // The image is stored under recordings/, but the column holds a web address under /images/
    // with the same file name. For account 12 both end in "extensions12.bmp". The "{x-pre-http}"
    // part is stored literally.
    const shared_string picture = value_of(fields, "picture");
    if (!picture.empty()) {
        const shared_string image = text_with_id("extensions%d.bmp", account);
        if (const shared_string* member = member_of(archive, picture); member && !member->empty()) {
            shared_string path("recordings/");
            path.append(image);
            save_file(*member, path, restored_file_mode);
        }
        shared_string address("http://{x-pre-http}/images/");
        address.append(image);
        fields[shared_string("picture")] = address;
    }

    // The phone list is taken out before the row is written, because phones are attached through
    // the macs table further down. "pnp_open" is dropped too, so the archive's value does not
    // reach the new row.
    const shared_string mac_list = value_of(fields, "mac");
    fields.erase(shared_string("mac"));
    fields.erase(shared_string("pnp_open"));
    extensions.set_row(row, fields, true);
    extensions.write_row(row, true);

    table& messages = tables::messages;
    for (const shared_string& text : lists.messages) {
        read_xml_fields(text, fields);
        // The row is created before its columns are known because its id is part of the file
        // names. The file columns must be settled before set_row, which copies them into the row.
        const int32_t message = messages.create(false);
        restore_file_column("filename", fields, archive, text_with_id("recordings/msg%d.wav", message));
        restore_file_column("mp3", fields, archive, text_with_id("recordings/msg%d.mp3", message));
        fields[shared_string("user")] = uid;
        messages.set_row(message, fields, true);
        messages.write_row(message, true);
    }

    // Counted only now, after the messages have been restored, so that the indicator includes
    // them. Counts of 3, 1, 0 and 0 give "3/1 (0/0)".
    int32_t counts[6] = {};
    db_neighbours.mailbox_count_messages(account, counts);
    shared_string indicator;
    format_text(indicator, "%d/%d (%d/%d)", 4, format_arg_int(counts[0]), format_arg_int(counts[1]),
                format_arg_int(counts[2]), format_arg_int(counts[3]));
    set_account_setting(account, "vm_indicator", indicator);
    // These values are read back from the extension row written above and passed on as account
    // settings, so this has to follow set_row.
    for (const char* name : {"cell_dis", "cell_in", "wakeup"})
        set_account_setting(account, name, extensions.get(row, name));

    table& macs = tables::macs;
    for (const shared_string& entry : split(mac_list, ' ')) {
        // Words of any other length are not taken as a phone address, and no phone is created for
        // them.
        if (entry.length() != 12)
            continue;
        int32_t phone = macs.find("adr", entry);
        if (phone) {
            // A phone that belongs to another domain is not touched: an archive cannot attach its
            // accounts to it. A phone of this domain keeps its present accounts and gets this one
            // added.
            if (macs.get(phone, "domain").not_equals(d))
                continue;
            const shared_string before = macs.get(phone, "user");
            string_set set = split_set(before, ' ');
            // Inserting into a set keeps the account from being listed twice if the phone already
            // had it. The index is given the lists from before and after the change.
            set.insert(uid);
            const shared_string after = join_set(set, ' ');
            macs.set(phone, "user", after, true, true);
            db_neighbours.update_phone_account_index(phone, before, after);
            continue;
        }
        // The list carries nothing but addresses, so a new phone gets a freshly drawn password.
        // The first three columns are set with false and the last with true, which saves the row
        // once.
        phone = macs.create(false);
        macs.set(phone, "adr", entry, false, true);
        macs.set(phone, "pass", random_token(16), false, true);
        macs.set(phone, "user", uid, false, true);
        macs.set(phone, "domain", d, true, true);
        db_neighbours.update_phone_account_index(phone, shared_string(), uid);
    }

    // Both kinds of entry are restored alike. Account and domain are put into fields before
    // set_row, so they replace the values from the archive.
    const std::pair<const string_vector*, table*> own[] = {{&lists.adrbook, &tables::adrbook},
                                                           {&lists.webpages, &tables::webpages}};
    for (const auto& [texts, t] : own) {
        for (const shared_string& text : *texts) {
            read_xml_fields(text, fields);
            const int32_t id = t->create(false);
            fields[shared_string("user")] = uid;
            fields[shared_string("domain")] = d;
            t->set_row(id, fields, true);
            t->write_row(id, true);
        }
    }
}

} // namespace

// Creates one row in chist and one in chat for each "c" element, tied together by the chat row's
// "r" column. Accounts are looked up by name at once, so this must run after the accounts have
// been restored. If no chist row can be created, the conversation is skipped.
void import_chat_xml(int32_t domain, const shared_string& text)
{
    indexed_table& chist = tables::chist;
    indexed_table& chat = tables::chat;
    const int32_t history = chist.create(false);
    if (history == 0)
        return;
    for_each_child(text, [&](const xml_element& child) {
        const shared_string& tag = child.name;
        if (tag.equals("c")) {
            const int32_t message = chat.create(false);
            // This leaves only the lambda: the one message is skipped and the walk goes on with
            // the next element.
            if (message == 0)
                return;
            chat.set(message, "r", shared_string(history), false);
            for_each_child(child.content, [&](const xml_element& part) {
                // Only the listed names are copied, so other elements in the archive cannot reach
                // the table. The content of "t" is Base64 inside the XML and is decoded once more.
                const shared_string& n = part.name;
                if (n.equals("i") || n.equals("c") || n.equals("p") || n.equals("m"))
                    chat.set(message, n, part.decoded_text(), false);
                else if (n.equals("t"))
                    chat.set(message, n, base64_decode(part.decoded_text()), false);
            });
            chat.write_row(message);
        } else if (tag.equals("remote") || tag.equals("local")) {
            shared_string v = child.decoded_text();
            // A leading "@" marks an account by name. "@reception" becomes "@12" when that account
            // exists here with id 12; otherwise the text is kept as it came.
            if (v.at(0) == '@') {
                const int32_t account = find_account(domain, v.substr_from(1));
                if (tables::users.exists(account))
                    v = text_with_id("@%d", account);
            }
            chist.set(history, tag.equals("remote") ? "n" : "e", v, false);
        } else if (tag.equals("user") || tag.equals("last")) {
            const int32_t account = find_account(domain, child.decoded_text());
            // An unknown account leaves the column unset instead of storing 0.
            if (account != 0)
                chist.set(history, tag.equals("user") ? "u" : "l", shared_string(account), false);
        } else if (tag.equals("new")) {
            chist.set(history, "r", child.decoded_text(), false);
        }
    });
    // Written after the walk, since the columns may come in any order between the messages.
    chist.write_row(history);
}

// Earlier contents of out are discarded, which lets callers reuse one map for many rows. If an
// element occurs twice, the later value wins.
void read_xml_fields(const shared_string& text, row_values& out)
{
    out.clear();
    for_each_child(text, [&](const xml_element& child) { out[child.name] = child.decoded_text(); });
}

void read_xml_fields_and_list(const shared_string& text, row_values& out, const shared_string& list_tag,
                              string_vector& list)
{
    // Only out is cleared; list is appended to, so callers pass an empty one. Its texts stay
    // undecoded because they are XML that will be parsed again, and decoding them here would turn
    // escaped characters into markup.
    out.clear();
    for_each_child(text, [&](const xml_element& child) {
        if (child.name.equals(list_tag))
            list.push_back(child.content);
        else
            out[child.name] = child.decoded_text();
    });
}

// Splits the body of an account: elements that can repeat go to lists as raw XML, and the others
// become columns in out. Without this split, repeated elements would overwrite each other in the
// map. Both outputs are reset first.
void read_xml_body_lists(const shared_string& text, row_values& out, account_body_lists& lists)
{
    out.clear();
    lists = account_body_lists();
    for_each_child(text, [&](const xml_element& child) {
        const shared_string& tag = child.name;
        if (tag.equals("messages"))
            lists.messages.push_back(child.content);
        else if (tag.equals("adrbook"))
            lists.adrbook.push_back(child.content);
        else if (tag.equals("webpages"))
            lists.webpages.push_back(child.content);
        else if (tag.equals("macs"))
            lists.macs.push_back(child.content);
        else if (tag.equals("chat"))
            lists.chat.push_back(child.content);
        else
            out[tag] = child.decoded_text();
    });
}

// On success the column changes from the member's name to file and the content is saved there. On
// false neither the column nor the disk has changed, so the caller must decide what becomes of the
// old text; restore_file_column empties it.
bool restore_backup_file(const shared_string& column, row_values& fields, const tar_members& archive,
                         const shared_string& file)
{
    const shared_string* member = member_of(archive, value_of(fields, column));
    if (!member || member->empty())
        return false;
    fields[column] = file;
    save_file(*member, file, restored_file_mode);
    return true;
}

void import_account_xml(int32_t domain, const shared_string& content, const tar_members& archive,
                        account_restore_state& state)
{
    // A deque because the primary name goes to the front wherever it stands in the document. The
    // order matters below, as create_user receives the names in this sequence.
    std::deque<row_values> aliases;
    row_values fields;
    string_vector legacy_names;
    string_vector legacy_displays;
    shared_string body;
    shared_string epid;
    shared_string type;
    // Conversations stand directly inside "users" in our own backups, and
    // inside "body" in older ones: both are restored.
    string_vector chats;
    for_each_child(content, [&](const xml_element& child) {
        const shared_string& tag = child.name;
        if (tag.equals("primary-name") || tag.equals("alias-name")) {
            row_values alias;
            read_xml_fields(child.content, alias);
            if (tag.equals("primary-name"))
                aliases.push_front(std::move(alias));
            else
                aliases.push_back(std::move(alias));
        } else if (tag.equals("primary")) {
            row_values alias;
            alias[shared_string("name")] = child.decoded_text();
            // Older form with the name alone. A following "pd" puts its display text on the front
            // entry, so it has to come after the primary name and is not used when there are no
            // aliases yet.
            aliases.push_front(std::move(alias));
        } else if (tag.equals("pd") && !aliases.empty()) {
            aliases.front()[shared_string("display")] = child.decoded_text();
        } else if (tag.equals("secondary")) {
            legacy_names = split(child.decoded_text(), ' ');
        } else if (tag.equals("ad")) {
            legacy_displays = split(child.decoded_text(), ' ');
        } else if (tag.equals("body")) {
            body = child.content;
        } else if (tag.equals("epid")) {
            epid = child.decoded_text();
        } else if (tag.equals("chat")) {
            chats.push_back(child.content);
        } else {
            fields[tag] = child.decoded_text();
            if (tag.equals("type"))
                type = fields[tag];
        }
    });
    // Names and display texts from "secondary" and "ad" are paired by position. With three names
    // and two texts, the third alias gets an empty display.
    for (size_t i = 0; i < legacy_names.size(); i++) {
        if (legacy_names[i].empty())
            continue;
        row_values alias;
        alias[shared_string("name")] = legacy_names[i];
        alias[shared_string("display")] = i < legacy_displays.size() ? legacy_displays[i] : shared_string();
        aliases.push_back(std::move(alias));
    }

    string_vector names;
    for (const row_values& alias : aliases)
        names.push_back(value_of(alias, "name"));
    // create_user answers with the new id as text. Anything that is not a positive number means no
    // account was made, and the function returns before its conversations are handed to state, so
    // they are not imported either.
    const shared_string answer = create_user(domain, 0, names, type, true, true, true);
    const int32_t account = answer.to_int();
    if (!answer.is_number() || account <= 0)
        return;

    table& users = tables::users;
    const shared_string uid(account);
    // These columns were settled for the new account or are set further down; the archive's values
    // belong to the system that wrote it.
    for (const char* column : {"alias", "domain", "id"})
        fields.erase(shared_string(column));
    users.set_row(account, fields, false);

    table& alias_rows = tables::user_alias;
    for (row_values& alias : aliases) {
        // create_user made the alias rows from the names, so here they are only found again and
        // completed. A name without a row under this account is skipped.
        const int32_t row = alias_rows.find2("user", uid, "name", value_of(alias, "name"));
        if (row == 0)
            continue;
        alias_rows.set(row, "display", value_of(alias, "display"), false, true);
        alias_rows.set(row, "text", value_of(alias, "text"), false, true);
        // The file name is built from the id of the new alias row. That path goes into the column
        // in place of the archive's text, which is only used to find the member.
        if (!value_of(alias, "wav").empty()) {
            const shared_string file = text_with_id("recordings/alias%d.wav", row);
            restore_backup_file("wav", alias, archive, file);
            alias_rows.set(row, "wav", file, false, true);
        }
        alias_rows.set(row, "comment", value_of(alias, "comment"), false, true);
        alias_rows.set(row, "type", value_of(alias, "type"), false, true);
        // The last column saves the row. It may still hold the name of a trunk, which fix_up
        // replaces for aliases of type "did".
        alias_rows.set(row, "trunk", value_of(alias, "trunk"), true, true);
    }

    // The value is taken over only if no account in the table has it yet, so restoring a backup
    // next to its source does not give two accounts the same one.
    if (!epid.empty() && users.find("epid", epid) == 0)
        users.set(account, "epid", epid, false, true);

    // From here on fields holds the columns of the type's row; those of the users row were stored
    // above. Conversations found in the body join the ones found directly in the element.
    account_body_lists lists;
    read_xml_body_lists(body, fields, lists);
    chats.insert(chats.end(), lists.chat.begin(), lists.chat.end());

    const account_type* found = nullptr;
    for (const account_type& t : account_types())
        if (type.equals(t.type))
            found = &t;
    // An unknown type is only logged. The account and its aliases stay, and its conversations are
    // still handed on.
    if (!found) {
        log_change_text(domain, log_category_general, 0, "Cannot load type %s", type);
    } else if (found->rows == &tables::extensions) {
        restore_extension(domain, account, fields, lists, archive);
    } else {
        table& rows = *found->rows;
        // The type's row comes first and the account is linked to it through "id", but the
        // recordings are named by the account's id.
        const int32_t row = rows.create(false);
        set_saved(users, account, "id", shared_string(row));
        for (const recording& r : found->recordings)
            restore_file_column(r.column, fields, archive, text_with_id(r.file, account));
        // Resolved here and not in fix_up, because this import creates no rows in mohs that would
        // have to be waited for. An unknown name stays in the column.
        if (rows.has_column("moh") && found->rows == &tables::acds) {
            const shared_string moh = value_of(fields, "moh");
            if (!moh.empty())
                if (const int32_t source = tables::mohs.find("name", moh))
                    fields[shared_string("moh")] = shared_string(source);
        }
        rows.set_row(row, fields, true);
        rows.write_row(row, true);
        // The line's trunk is still a name and may be restored later, so fix_up decides whether
        // the line can stay.
        if (found->rows == &tables::colines)
            state.colines.insert(row);
    }

    // Conversations name other accounts, which may not exist yet, so they are only collected here.
    state.chats.insert(state.chats.end(), chats.begin(), chats.end());
    // The account's own columns are in its file also when no later step
    // saved the row.
    users.write_row(account, true);
}

domain_restore_result import_domain_xml(int32_t domain, const shared_string& archive)
{
    table& domains = tables::domains;
    // Checked first, so a wrong domain id ends the import before the archive is read or a row is
    // written.
    if (!domains.exists(domain))
        return domain_restore_result::no_domain;
    const shared_string d(domain);
    tar_members members;
    read_tar(archive, members);
    // The result starts as success and the first reason found is kept: an empty archive is
    // reported as such and not as a missing document, and a wrong root element is reported only if
    // nothing else was wrong.
    domain_restore_result result = domain_restore_result::restored;
    const shared_string* document = member_of(members, "domain.xml");
    if (members.empty())
        result = domain_restore_result::no_archive;
    else if (!document)
        result = domain_restore_result::no_document;

    const xml_element root(document ? *document : shared_string(), true);
    resultset entries;
    account_restore_state accounts;
    if (root.name.equals("domain")) {
        row_values fields;
        // Elements take effect in document order. The return statements inside the lambda only
        // move on to the next element.
        for_each_child(root.content, [&](const xml_element& child) {
            const shared_string& tag = child.name;
            if (tag.equals("users")) {
                import_account_xml(domain, child.content, members, accounts);
                return;
            }
            if (tag.equals("dial_plan")) {
                restore_dial_plan(child.content, d, entries);
                return;
            }
            read_xml_fields(child.content, fields);
            if (tag.equals("domains")) {
                // The target domain keeps its own name; the other columns of the archive are laid
                // over its existing row.
                fields.erase(shared_string("name"));
                domains.set_row(domain, fields, false);
                domains.write_row(domain, true);
            } else if (tag.equals("admins") || tag.equals("btmpl")) {
                add_domain_row(tag.equals("admins") ? tables::admins : tables::btmpl, fields, d);
            } else if (tag.equals("adrbook") || tag.equals("webpages")) {
                // The domain's own entries: they belong to no account.
                fields[shared_string("user")] = shared_string();
                add_domain_row(tag.equals("adrbook") ? tables::adrbook : tables::webpages, fields, d);
            } else if (tag.equals("weblogin")) {
                indexed_table& weblogin = tables::weblogin;
                const int32_t id = weblogin.create(true);
                if (id == 0)
                    return;
                // Only columns the table knows are copied. The domain is set after them, so it
                // wins over the archive's value.
                for (const auto& [column, value] : fields)
                    if (weblogin.columns.count(column))
                        weblogin.set(id, column, value, false);
                weblogin.set(id, "domain", d, false);
                weblogin.write_row(id);
            } else if (tag.equals("images")) {
                fields[shared_string("domain")] = d;
                // Images keep their data in the row itself, so the member's content replaces its
                // name in the column and no file is written.
                if (const shared_string* member = member_of(members, value_of(fields, "content")))
                    fields[shared_string("content")] = *member;
                // An account of another system or tenant is nobody here.
                const int32_t user = value_of(fields, "user").to_int();
                if (!tables::users.exists(user) || tables::users.get(user, "domain").not_equals(d))
                    fields[shared_string("user")] = shared_string();
                table& images = tables::images;
                const int32_t id = images.create(true);
                images.set_row(id, fields, false);
                images.write_row(id, true);
            } else if (tag.equals("audiofiles")) {
                table& audiofiles = tables::audiofiles;
                // Created first because the id is part of the path. The "name" column then changes
                // from the member's name to that path, and hoots find the row through "desc" in
                // fix_up.
                const int32_t id = audiofiles.create(true);
                const shared_string file = text_with_id("audio_upload/audio-%d.wav", id);
                if (const shared_string* member = member_of(members, value_of(fields, "name")))
                    save_file(*member, file, restored_file_mode);
                fields[shared_string("domain")] = d;
                fields[shared_string("name")] = file;
                audiofiles.set_row(id, fields, false);
                audiofiles.write_row(id, true);
            } else if (tag.equals("macs")) {
                restore_macs(domain, d, fields);
            } else if (tag.equals("did")) {
                table& aliases = tables::user_alias;
                const int32_t id = aliases.create(false);
                fields[shared_string("domain")] = d;
                // An unassigned number: no account of any domain owns it.
                fields[shared_string("user")] = shared_string();
                if (!value_of(fields, "wav").empty()) {
                    const shared_string file = text_with_id("recordings/alias%d.wav", id);
                    restore_backup_file("wav", fields, members, file);
                    fields[shared_string("wav")] = file;
                }
                aliases.set_row(id, fields, false);
                aliases.write_row(id, true);
            } else if (tag.equals("trunks")) {
                table& trunks = tables::trunks;
                const int32_t id = trunks.create(true);
                trunks.set_row(id, fields, false);
                trunks.set(id, "domain", d, true, true);
                trunks.write_row(id, true);
            }
        });
    } else if (result == domain_restore_result::restored) {
        result = domain_restore_result::not_a_domain;
    }

    // By now the whole document has been walked, so names in a conversation can be matched with
    // accounts that came after it.
    for (const shared_string& text : accounts.chats)
        import_chat_xml(domain, text);
    // Must follow the walk, when trunks, plans, locations and audio files have their rows. The
    // number map is rebuilt once at the end instead of after each row.
    fix_up(domain, d, entries, accounts.colines);
    db_neighbours.sms_number_map_rebuild();
    return result;
}

} // namespace pbx
