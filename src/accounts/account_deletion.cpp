#include "accounts/account_deletion.h"

#include <initializer_list>
#include <iterator>

#include "accounts/account_accessors.h"
#include "accounts/account_phones.h"
#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "accounts/change_log.h"
#include "accounts/data_files.h"
#include "accounts/neighbours.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "db/schema.h"

namespace pbx {

namespace {

struct deletion_names_type {
    shared_string user{"user"};
    shared_string alias{"alias"};
    shared_string domain{"domain"};
    shared_string type{"type"};
    shared_string id{"id"};
    shared_string e{"e"};
    shared_string u{"u"};
    shared_string r{"r"};
    shared_string tuser{"tuser"};
    shared_string fuser{"fuser"};
    shared_string location{"location"};
    shared_string revoke{"revoke"};
    shared_string filename{"filename"};
    shared_string mp3{"mp3"};
    shared_string wavfile{"wavfile"};
    shared_string record{"record"};
    shared_string static_record{"static"};
    shared_string buttons{"buttons"};
    shared_string templ{"templ"};
    shared_string personal_greetings{"personal_greetings"};
    shared_string extensions{"extensions"};
    shared_string attendants{"attendants"};
    shared_string hoots{"hoots"};
    shared_string ivrnodes{"ivrnodes"};
    shared_string acds{"acds"};
    shared_string conferences{"conferences"};
};

const deletion_names_type& deletion_names()
{
    static const deletion_names_type n;
    return n;
}

// The settings an extension keeps across a reset (with keep_password) and
// a cleanup, in the order they are set back.
constexpr const char* reset_kept[] = {"password", "web_pass", "mb_pin", "euse", "max_regs"};
constexpr const char* cleanup_kept[] = {"password", "web_pass", "ldap_pass", "mb_pin", "euse"};

// The types whose row is only removed, with their tables.
struct plain_type {
    const char* type;
    table* rows;
};
const plain_type plain_types[] = {
    {"colines", &tables::colines}, {"callingcards", &tables::callingcards}, {"hunts", &tables::hunts},
    {"srvflags", &tables::srvflags}, {"alerts", &tables::alerts},           {"orbits", &tables::orbits},
};

void delete_files_of_row(table& rows, int32_t row, std::initializer_list<const char*> columns)
{
    for (const char* column : columns)
        remove_data_file(rows.get(row, column), true);
}

// The recorded name and the personal greetings of an extension.
void delete_recording_files(int32_t account)
{
    shared_string path;
    format_text(path, "recordings/name%d.wav", 1, format_arg_int(account));
    remove_data_file(path, true);
    const shared_string greetings = get_account_setting(account, deletion_names().personal_greetings);
    for (const shared_string& word : split_list(greetings, ' ')) {
        // A word is a greeting name, never a path of its own.
        if (word.find("/") >= 0 || word.find("\\") >= 0)
            continue;
        format_text(path, "recordings/personal%d-%s.wav", 2, format_arg_int(account), format_arg_string(word));
        remove_data_file(path, true);
    }
}

// The voicemail messages with their files and MP3 copies.
void delete_voicemail(const shared_string& account_text)
{
    const deletion_names_type& n = deletion_names();
    table& messages = tables::messages;
    const resultset rows = messages.list(n.user, account_text);
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        remove_data_file(messages.get(*it, n.filename), true);
        remove_data_file(messages.get(*it, n.mp3), true);
        messages.remove(*it);
    }
}

// The type row of the account with what hangs on it.
void delete_type_row(int32_t account, int32_t domain, const shared_string& type, int32_t row)
{
    const deletion_names_type& n = deletion_names();
    if (type.equals(n.extensions)) {
        set_account_phones(account, domain, string_vector());
        delete_recording_files(account);
        indexed_table& histories = tables::chist;
        const resultset chats = histories.list(n.u, shared_string(account));
        for (resultset::iterator it = chats.begin(); *it > 0; it.next()) {
            tables::chat.remove_rows(tables::chat.list(n.r, shared_string(*it)));
            histories.remove(*it);
        }
        tables::extensions.remove(row);
    } else if (type.equals(n.attendants)) {
        delete_files_of_row(tables::attendants, row, {"wavfile", "wf1", "wf2", "wf3", "wf4", "wf5"});
        tables::attendants.remove(row);
    } else if (type.equals(n.hoots)) {
        if (tables::hoots.get(row, n.record).equals(n.static_record))
            remove_data_file(tables::hoots.get(row, n.wavfile), true);
        tables::hoots.remove(row);
    } else if (type.equals(n.ivrnodes)) {
        remove_data_file(tables::ivrnodes.get(row, n.wavfile), true);
        tables::ivrnodes.remove(row);
    } else if (type.equals(n.acds)) {
        delete_files_of_row(tables::acds, row,
                            {"wavfile0", "wavfile1", "wavfile2", "wavfile3", "wavfile4", "wavfile5", "wavfile6",
                             "wavfile7", "wavfile8", "wavfile9"});
        tables::acds.remove(row);
    } else if (type.equals(n.conferences)) {
        const resultset schedules = tables::schedules.list(n.id, shared_string(row));
        for (resultset::iterator it = schedules.begin(); *it > 0; it.next())
            accounts_neighbours.schedule_remove(*it);
        tables::conferences.remove(row);
    } else {
        for (const plain_type& t : plain_types)
            if (type.equals(t.type))
                t.rows->remove(row);
    }
}

// Sets the kept settings back, in order.
template <size_t N>
void restore_settings(int32_t account, const char* const (&columns)[N], const shared_string (&values)[N])
{
    for (size_t i = 0; i < N; ++i)
        set_account_setting(account, columns[i], values[i]);
}

template <size_t N>
void read_settings(int32_t account, const char* const (&columns)[N], shared_string (&values)[N])
{
    for (size_t i = 0; i < N; ++i)
        values[i] = get_account_setting(account, columns[i]);
}

// Empties an account for reuse: its recordings and voicemail go, then
// clear_more runs; an extension's row is cleared and, with keep, the kept
// settings get their values back. The audit log names the action.
template <size_t N, class F>
void empty_account(int32_t account, const web_session& session, const char* const (&kept_columns)[N], bool keep,
                   const char* action, F&& clear_more)
{
    shared_string kept[N];
    read_settings(account, kept_columns, kept);
    delete_recording_files(account);
    delete_voicemail(shared_string(account));
    clear_more();
    // "users.id" names an "extensions" row only for an extension.
    if (is_extension(account)) {
        clear_extension_row(tables::extensions, tables::users.get(account, deletion_names().id).to_int());
        if (keep)
            restore_settings(account, kept_columns, kept);
    }
    add_audit_log(account, session, action);
}

} // namespace

void delete_user(int32_t account)
{
    if (account <= 0)
        return;
    const deletion_names_type& n = deletion_names();
    const account_neighbours& a = accounts_neighbours;
    const shared_string account_text(account);
    table& users = tables::users;
    const int32_t domain = account_domain(account);

    delete_registrations_where(n.tuser, account_text);
    delete_registrations_where(n.fuser, account_text);
    tables::login.remove_rows(tables::login.list(n.e, account_text));
    tables::adrbook.remove_where(n.user, account_text);
    tables::webpages.remove_where(n.user, account_text);
    a.jsLocationChange(domain, n.revoke, account);
    if (users.exists(account))
        users.set(account, n.location, shared_string(), true, true);
    tables::extlog.remove_rows(tables::extlog.list(n.u, account_text));
    tables::images.remove_where(n.user, account_text);

    const int32_t row = users.get(account, n.id).to_int();
    if (row > 0)
        delete_type_row(account, domain, users.get(account, n.type), row);

    delete_voicemail(account_text);
    a.provisioning_history_erase_account(domain, account);
    tables::fcmregs.remove_where(n.user, account_text);
    users.remove(account);
    tables::user_alias.remove_where(n.user, account_text);
    a.erase_user_feature_states(account);
    db_neighbours.update_pickup_state(account, domain);
    log_change_ids(domain, log_category_config, 1, "Deleted user with id %d", account);
}

void delete_alias(int32_t alias)
{
    const deletion_names_type& n = deletion_names();
    table& aliases = tables::user_alias;
    table& users = tables::users;
    const int32_t account = aliases.get(alias, n.user).to_int();
    const int32_t primary = users.get(account, n.alias).to_int();
    const int32_t domain = account_domain(account);
    log_change_text(domain, log_category_config, 1, "Deleting user with alias %s", account_address(account));
    aliases.remove(alias);
    if (alias <= 0 || alias != primary)
        return;
    const int32_t next = aliases.find(n.user, shared_string(account));
    if (next > 0) {
        users.set(account, n.alias, shared_string(next), false, false);
        users.set(account, n.domain, aliases.get(next, n.domain), true, true);
    } else {
        delete_user(account);
    }
}

void delete_account_aliases(int32_t account)
{
    if (account <= 0)
        return;
    const shared_string account_text(account);
    table& aliases = tables::user_alias;
    for (int32_t row = aliases.find(deletion_names().user, account_text); row > 0;
         row = aliases.find(deletion_names().user, account_text))
        delete_alias(row);
}

void reset_extension(int32_t account, const web_session& session, bool keep_password)
{
    empty_account(account, session, reset_kept, keep_password, "Reset extension", [&] {
        const deletion_names_type& n = deletion_names();
        const shared_string account_text(account);
        tables::cdre.remove_rows(tables::cdre.list(n.u, account_text));
        tables::adrbook.remove_where(n.user, account_text);
    });
}

void cleanup_extension(int32_t account, const web_session& session)
{
    empty_account(account, session, cleanup_kept, true, "Cleanup extension", [&] {
        const deletion_names_type& n = deletion_names();
        tables::adrbook.remove_where(n.user, shared_string(account));
        table& macs = tables::macs;
        const resultset phones = accounts_neighbours.phones_of_account(account);
        for (resultset::iterator it = phones.begin(); *it > 0; it.next()) {
            if (!macs.exists(*it))
                continue;
            macs.set(*it, n.buttons, shared_string(), false, false);
            macs.set(*it, n.templ, shared_string(), true, true);
            db_neighbours.set_phone_buttons(*it, shared_string());
        }
    });
}

void delete_extension_recordings(int32_t account)
{
    delete_recording_files(account);
    const account_neighbours& a = accounts_neighbours;
    const resultset rows = tables::messages.list(deletion_names().user, shared_string(account));
    for (resultset::iterator it = rows.begin(); *it > 0; it.next())
        a.message_delete(*it);
    a.mwi_update(account);
}

} // namespace pbx
