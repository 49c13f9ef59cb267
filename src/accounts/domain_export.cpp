#include "accounts/domain_export.h"

#include <string>
#include <utility>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/change_log.h"
#include "accounts/domain_rows.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_escape.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/upgrade.h"
#include "plat/clock.h"

namespace pbx {

namespace {

// Base64 of chat texts breaks after every 18 groups (72 characters).
constexpr int chat_groups_per_line = 18;

void erase(row_values& row, std::initializer_list<const char*> columns)
{
    for (const char* c : columns)
        row.erase(shared_string(c));
}

// The column's value read as a row id of t becomes that row's name_column;
// a value that names no row becomes empty, and so drops out of the element.
void to_name(row_values& row, const char* column, const table& t, const char* name_column)
{
    auto it = row.find(shared_string(column));
    if (it == row.end())
        return;
    const int32_t id = it->second.to_int();
    it->second = t.exists(id) ? t.get(id, name_column) : shared_string();
}

void append_format(shared_string& xml, const char* format, const shared_string& a)
{
    shared_string text;
    format_text(text, format, 1, format_arg_string(a));
    xml.append(text);
}

// "@" and an account id becomes "@" and the account's name (a bare "@" for
// an id that names no account); other values stay.
shared_string participant(const shared_string& value)
{
    if (value.at(0) != '@')
        return value;
    shared_string out("@");
    out.append(account_name(value.substr_from(1).to_int()));
    return out;
}

void append_chats(domain_backup& b, const shared_string& uid)
{
    indexed_table& chist = tables::chist;
    indexed_table& chat = tables::chat;
    for (int32_t h : ids_of(chist.list("u", uid))) {
        const shared_string remote = participant(chist.get(h, "n"));
        const shared_string local = participant(chist.get(h, "e"));
        const shared_string user = account_name(chist.get(h, "u").to_int());
        const shared_string last = account_name(chist.get(h, "l").to_int());
        const shared_string fresh = chist.get(h, "r");
        string_vector messages;
        for (int32_t m : ids_of(chat.list("r", shared_string(h)))) {
            shared_string text;
            format_text(text, "<c><i>%m</i><c>%m</c><t>%s</t><p>%m</p><m>%m</m></c>", 5,
                        format_arg_string(chat.get(m, "i")), format_arg_string(chat.get(m, "c")),
                        format_arg_string(base64_encode(chat.get(m, "t"), chat_groups_per_line)),
                        format_arg_string(chat.get(m, "p")), format_arg_string(chat.get(m, "m")));
            messages.push_back(text);
        }
        shared_string element;
        format_text(element, "<chat><remote>%m</remote><local>%m</local><user>%m</user><last>%m</last><new>%m</new>%s</chat>",
                    6, format_arg_string(remote), format_arg_string(local), format_arg_string(user),
                    format_arg_string(last), format_arg_string(fresh),
                    format_arg_string(join_by(messages, shared_string())));
        b.xml.append(element);
    }
}

// The extension's "body": its row with recordings, greetings and picture
// as members, its own address book, web pages and voicemail messages.
void append_extension_body(domain_backup& b, int32_t account, int32_t row_id)
{
    const shared_string uid(account);
    b.xml.append("<body>");
    row_values row;
    tables::extensions.get_row(row_id, row);
    erase(row, {"dial_plan", "email_status", "vm_indicator", "avail", "active_calls"});

    if (value_of(row, "name_use").equals("true")) {
        shared_string path;
        format_text(path, "recordings/name%d.wav", 1, format_arg_int(account));
        attach_backup_file(path, "name_use", row, b);
    } else {
        row.erase(shared_string("name_use"));
    }

    // Greetings become member numbers; the selected one travels as its
    // position in the new list, which is the number the restore gives its
    // file. A selection whose greeting has no file is written as stored.
    const shared_string selected = get_account_setting(account, "personal");
    shared_string position;
    string_vector kept;
    shared_string words = get_account_setting(account, "personal_greetings");
    while (!words.empty()) {
        const shared_string g = words.field(0, ' ');
        words = words.rest(1, ' ');
        if (g.empty())
            continue;
        shared_string path;
        format_text(path, "recordings/personal%d-%s.wav", 2, format_arg_int(account), format_arg_string(g));
        const shared_string content = load_backup_file(path);
        if (content.empty())
            continue;
        kept.push_back(add_backup_member(content, b));
        if (position.empty() && g.equals(selected))
            position = shared_string(int(kept.size()));
    }
    row[shared_string("personal_greetings")] = join(kept, ' ');
    row[shared_string("personal")] = position.empty() ? selected : position;

    const shared_string picture = get_account_setting(account, "picture");
    const shared_string prefix("http://{x-pre-http}/images");
    const int at = picture.find(prefix);
    if (at >= 0) {
        shared_string path("recordings");
        path.append(picture.substr_from(at + prefix.length()));
        const shared_string content = load_backup_file(path);
        if (!content.empty())
            row[shared_string("picture")] = add_backup_member(content, b);
    }
    b.xml.append(row_to_xml(shared_string(), row));

    const std::pair<const char*, table*> own[] = {{"adrbook", &tables::adrbook}, {"webpages", &tables::webpages}};
    for (const auto& [name, rows] : own) {
        table& t = *rows;
        for (int32_t id : ids_of(t.list("user", uid))) {
            row_values entry;
            t.get_row(id, entry);
            erase(entry, {"user", "domain"});
            b.xml.append(row_to_xml(name, entry));
        }
    }

    table& messages = tables::messages;
    for (int32_t id : ids_of(messages.list("user", uid))) {
        row_values m;
        messages.get_row(id, m);
        m[shared_string("filename")] = add_backup_member(load_backup_file(value_of(m, "filename")), b);
        const shared_string mp3 = value_of(m, "mp3");
        if (!mp3.empty())
            m[shared_string("mp3")] = add_backup_member(load_backup_file(mp3), b);
        m.erase(shared_string("user"));
        b.xml.append(row_to_xml("messages", m));
    }
    b.xml.append("</body>");
}

// The type row of one of the other account types as "body".
void append_type_body(domain_backup& b, table& t, const shared_string& type, int32_t row_id)
{
    row_values row;
    t.get_row(row_id, row);
    if (type.equals("acds")) {
        erase(row, {"last_state", "usage"});
        for (int k = 0; k < 10; k++) {
            shared_string column("wavfile");
            column.append(shared_string(k));
            attach_backup_file(value_of(row, column), column, row, b);
        }
        to_name(row, "moh", tables::mohs, "name");
    } else if (type.equals("attendants")) {
        for (const char* column : {"wavfile", "wf1", "wf2", "wf3", "wf4", "wf5"})
            attach_backup_file(value_of(row, column), column, row, b);
    } else if (type.equals("colines")) {
        erase(row, {"user", "ts", "leg"});
        to_name(row, "trunk", tables::trunks, "name");
    } else if (type.equals("hoots")) {
        to_name(row, "start_page_audio", tables::audiofiles, "desc");
        to_name(row, "end_page_audio", tables::audiofiles, "desc");
    } else if (type.equals("ivrnodes")) {
        attach_backup_file(value_of(row, "wavfile"), "wavfile", row, b);
    }
    b.xml.append(row_to_xml("body", row));
}

struct domain_export_type_table {
    const char* type;
    table* rows;
};

} // namespace

shared_string row_to_xml(const shared_string& tag, const row_values& row)
{
    shared_string out;
    if (!tag.empty()) {
        out.append('<');
        out.append(tag);
        out.append('>');
    }
    for (const auto& [column, value] : row) {
        if (value.empty())
            continue;
        out.append('<');
        out.append(column);
        out.append('>');
        out.append(xml_escape(value));
        out.append("</");
        out.append(column);
        out.append('>');
    }
    if (!tag.empty()) {
        out.append("</");
        out.append(tag);
        out.append('>');
    }
    return out;
}

bool readable_backup_path(const shared_string& path) { return deletable_recording_path(path); }

shared_string load_backup_file(const shared_string& path)
{
    if (path.empty())
        return shared_string();
    if (!readable_backup_path(path)) {
        if (log_enabled(log_category_general, 1)) {
            shared_string text;
            format_text(text, "Backup: File %s is outside the data folders and is left out", 1,
                        format_arg_string(path));
            log_add_message_global(0, text, shared_string(), log_category_general, 1);
        }
        return shared_string();
    }
    return load_file(path);
}

shared_string add_backup_member(const shared_string& content, domain_backup& backup)
{
    const shared_string name(backup.next_member++);
    backup.files[std::string(view_of(name))] = content;
    return name;
}

void attach_backup_file(const shared_string& path, const shared_string& column, row_values& row,
                        domain_backup& backup)
{
    const shared_string content = load_backup_file(path);
    if (content.empty()) {
        row.erase(column);
        return;
    }
    row[column] = add_backup_member(content, backup);
}

void export_account_xml(int32_t account, domain_backup& b)
{
    table& users = tables::users;
    const shared_string uid(account);
    row_values row;
    users.get_row(account, row);
    const shared_string type = value_of(row, "type");
    const int32_t type_row = value_of(row, "id").to_int();
    const int32_t primary = value_of(row, "alias").to_int();
    const int32_t domain = value_of(row, "domain").to_int();
    erase(row, {"alias", "domain", "id"});
    to_name(row, "dial_plan", tables::dial_plan, "name");
    to_name(row, "location", tables::locations, "name");
    b.xml.append("<users>");
    b.xml.append(row_to_xml(shared_string(), row));

    table& aliases = tables::user_alias;
    for (int32_t a : ids_of(aliases.list("user", uid))) {
        row_values alias;
        aliases.get_row(a, alias);
        attach_backup_file(value_of(alias, "wav"), "wav", alias, b);
        to_name(alias, "trunk", tables::trunks, "name");
        erase(alias, {"user", "domain"});
        b.xml.append(row_to_xml(a == primary ? "primary-name" : "alias-name", alias));
    }

    append_chats(b, uid);

    static const domain_export_type_table types[] = {
        {"extensions", &tables::extensions}, {"acds", &tables::acds},
        {"attendants", &tables::attendants}, {"callingcards", &tables::callingcards},
        {"colines", &tables::colines},       {"conferences", &tables::conferences},
        {"orbits", &tables::orbits},         {"hoots", &tables::hoots},
        {"hunts", &tables::hunts},           {"ivrnodes", &tables::ivrnodes},
        {"alerts", &tables::alerts},         {"srvflags", &tables::srvflags},
    };
    const domain_export_type_table* found = nullptr;
    for (const domain_export_type_table& t : types)
        if (type.equals(t.type))
            found = &t;
    if (!found)
        log_change_text(domain, log_category_general, 0, "Cannot serialize type %s", type);
    else if (found->rows == &tables::extensions)
        append_extension_body(b, account, type_row);
    else
        append_type_body(b, *found->rows, type, type_row);
    b.xml.append("</users>");
}

void export_domain_xml(int32_t domain, std::vector<shared_string>& out)
{
    domain_backup b;
    const shared_string d(domain);
    b.xml = "<?xml version=\"1.0\"?>\r\n";
    append_format(b.xml, "<domain version=\"%m\">", domain_backup_version);

    row_values row;
    tables::domains.get_row(domain, row);
    to_name(row, "default_dialplan", tables::dial_plan, "name");
    to_name(row, "moh", tables::mohs, "name");
    to_name(row, "default_location", tables::locations, "name");
    b.xml.append(row_to_xml("domains", row));

    table& domain_alias = tables::domain_alias;
    for (int32_t id : ids_of(domain_alias.list("domain", d)))
        append_format(b.xml, "<alias>%m</alias>", domain_alias.get(id, "name"));

    auto plain_rows = [&](table& t, const char* tag, resultset ids, std::initializer_list<const char*> dropped) {
        for (int32_t id : ids_of(ids)) {
            row_values r;
            t.get_row(id, r);
            erase(r, dropped);
            b.xml.append(row_to_xml(tag, r));
        }
    };
    plain_rows(tables::admins, "admins", tables::admins.list("domain", d), {"domain"});

    indexed_table& weblogin = tables::weblogin;
    for (int32_t id : ids_of(weblogin.list("domain", d))) {
        row_values r;
        if (weblogin.exists(id))
            for (const auto& [column, index] : weblogin.columns)
                r[column] = weblogin.get(id, column);
        r.erase(shared_string("domain"));
        b.xml.append(row_to_xml("weblogin", r));
    }

    plain_rows(tables::adrbook, "adrbook", tables::adrbook.list2("domain", d, "user", shared_string()),
               {"user", "domain"});
    plain_rows(tables::webpages, "webpages", tables::webpages.list2("domain", d, "user", shared_string()),
               {"user", "domain"});
    plain_rows(tables::btmpl, "btmpl", tables::btmpl.list("domain", d), {"domain"});

    table& aliases = tables::user_alias;
    for (int32_t id : ids_of(aliases.list2("type", "did", "domain", d))) {
        if (!aliases.get(id, "user").empty())
            continue;
        row_values r;
        aliases.get_row(id, r);
        to_name(r, "trunk", tables::trunks, "name");
        attach_backup_file(value_of(r, "wav"), "wav", r, b);
        erase(r, {"user", "domain"});
        b.xml.append(row_to_xml("did", r));
    }

    for (int32_t id : ids_of(tables::users.list("domain", d)))
        export_account_xml(id, b);

    // The domain's rows of t without their domain column, each changed by
    // edit(id, row) before it is written as tag.
    auto edited_rows = [&](table& t, const char* tag, auto&& edit) {
        for (int32_t id : ids_of(t.list("domain", d))) {
            row_values r;
            t.get_row(id, r);
            r.erase(shared_string("domain"));
            edit(id, r);
            b.xml.append(row_to_xml(tag, r));
        }
    };
    edited_rows(tables::macs, "macs", [&](int32_t, row_values& r) {
        string_set names;
        for (const shared_string& account : split_set(value_of(r, "user"), ' '))
            names.insert(account_name(account.to_int()));
        r[shared_string("user")] = join_set(names, ' ');
        to_name(r, "templ", tables::btmpl, "name");
    });
    edited_rows(tables::images, "images", [&](int32_t, row_values& r) {
        r[shared_string("content")] = add_backup_member(value_of(r, "content"), b);
    });
    edited_rows(tables::audiofiles, "audiofiles", [&](int32_t id, row_values& r) {
        shared_string path = value_of(r, "name");
        if (path.empty())
            format_text(path, "audio_upload/audio-%d.wav", 1, format_arg_int(id));
        r[shared_string("name")] = add_backup_member(load_backup_file(path), b);
    });

    plain_rows(tables::trunks, "trunks", tables::trunks.list("domain", d), {"domain", "uuid", "status", "minor"});

    table& plans = tables::dial_plan;
    table& entries = tables::dial_plan_entry;
    for (int32_t plan : ids_of(plans.list("domain", d))) {
        row_values r;
        plans.get_row(plan, r);
        r.erase(shared_string("domain"));
        b.xml.append("<dial_plan>");
        b.xml.append(row_to_xml(shared_string(), r));
        for (int32_t e : ids_of(entries.list("id", shared_string(plan)))) {
            row_values entry;
            entries.get_row(e, entry);
            entry.erase(shared_string("id"));
            if (value_of(entry, "trunk").to_int() != 0)
                to_name(entry, "trunk", tables::trunks, "name");
            b.xml.append(row_to_xml("dial_plan_entry", entry));
        }
        b.xml.append("</dial_plan>");
    }
    b.xml.append("</domain>");

    tar_writer writer(int64_t(plat::system_time_ms() / 1000), 0);
    writer.add_file("domain.xml", b.xml);
    for (const auto& [name, content] : b.files)
        writer.add_file(shared_string(name.data(), int(name.size())), content);
    out.clear();
    writer.finish(out);
}

} // namespace pbx
