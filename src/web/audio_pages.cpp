/*
 * Sends sound files, a certificate and tar archives to a session. The page name selects a function
 * that turns request variables into a table row or file name, checks the session against it, and
 * hands the result to a shared sender. Access depends on the session's own account, on the domains
 * it may act in, or on its administrator type. The lookups signal refusal with an empty file name,
 * which the senders turn into false, so a new branch can refuse simply by leaving the name empty.
 */
#include "web/audio_pages.h"

#include <list>
#include <memory>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_list.h"
#include "accounts/domain_export.h"
#include "call/neighbours.h"
#include "core/format_text.h"
#include "crypto/certificate_record.h"
#include "db/config_backup.h"
#include "db/schema.h"
#include "media/wav_files.h"
#include "web/forms/form_dispatch.h"
#include "web/http_request.h"
#include "web/neighbours.h"
#include "web/server_log.h"
#include "web/web_session.h"

namespace pbx {

namespace {

shared_string audio_pages_var(const http_request& c, const char* name)
{
    const auto it = c.vars.find(shared_string(name));
    return it == c.vars.end() ? shared_string() : it->second;
}

// A row id of a request variable: its decimal value, 0 when it is no
// positive number.
int32_t row_of(const shared_string& text)
{
    // At most nine digits keep the value below the 32-bit limit. "17" gives 17, while "-5", "12a"
    // and "1234567890" give 0, which callers treat as no row.
    if (text.empty() || text.length() > 9)
        return 0;
    for (int i = 0; i < text.length(); ++i)
        if (text.at(i) < '0' || text.at(i) > '9')
            return 0;
    return text.to_int();
}

bool is_system_admin(const web_session& s)
{
    // Both administrator types count alike here; pbx_tar tells them apart itself.
    return s.type == session_builtin_admin || s.type == session_system_admin;
}

bool can_access_domain(const web_session& s, int32_t domain)
{
    // An installed check decides alone; the rule below applies only without one. Its test for a
    // positive domain keeps a session without a domain from matching a row without one.
    if (web_dispatch.can_access_domain)
        return web_dispatch.can_access_domain(s, domain);
    return is_system_admin(s) || (s.type == session_domain_admin && domain > 0 && s.get("domain").to_int() == domain);
}

// The account holds the permission "playrec" over the other account.
bool may_play_recordings_of(int32_t account, int32_t other)
{
    // Only extensions can hold this right, and without an installed permission check the answer is
    // no.
    return is_extension(account) && call_control.check_permission &&
           call_control.check_permission(account, other, shared_string("playrec"), 0);
}

// The account is one of the two a recording belongs to, or may play the
// recordings of its second account.
bool recording_of(int32_t account, int32_t e, int32_t a)
{
    // With e = 12 and a = 40, accounts 12 and 40 pass, and account 55 passes only with "playrec"
    // over 40; a right over 12 does not help. Requiring a positive account keeps a session without
    // one from matching a recording whose e or a is 0.
    return account > 0 && (account == e || account == a || (a > 0 && may_play_recordings_of(account, a)));
}

shared_string named(shared_string (*name)(int32_t, const shared_string&), int32_t account, const shared_string& arg)
{
    // A name handler that is not installed gives an empty path, so the page ends unanswered.
    return name ? name(account, arg) : shared_string();
}

// The senders call this as their last step, after the response has been handed over.
void unbind(http_request& c) { c.set_session(shared_string()); }

// Opens the file as the connection's audio file and answers with it.
bool send_audio(http_request& c, const shared_string& file)
{
    if (file.empty())
        return false;
    // Held by unique_ptr until it is open, so a failed open frees it and leaves the connection's
    // current audio file in place.
    auto audio = std::make_unique<wav_file>();
    audio->open(file);
    if (!audio->is_open())
        return false;
    // The connection owns its audio file through a raw pointer, so the old one is deleted before
    // ownership of the new one passes over. send_wav takes no argument, which is why the file must
    // be stored first.
    delete c.audio_file;
    c.audio_file = audio.release();
    c.send_wav();
    unbind(c);
    return true;
}

// A byte range of the file, or else the whole file.
bool send_ranged_audio(http_request& c, const shared_string& file)
{
    if (file.empty())
        return false;
    // The range handler gets the first try; if it is not installed or returns false, the whole
    // file is sent.
    if (web_dispatch.send_audio_range && web_dispatch.send_audio_range(c, file))
        return true;
    return send_audio(c, file);
}

void mark_read(int32_t message)
{
    // Only a row still flagged as new reaches the handler, so playing a message again changes
    // nothing here.
    if (tables::messages.get(message, shared_string("new")).equals("true") && web_dispatch.messages_mark_read_by_call)
        web_dispatch.messages_mark_read_by_call(tables::messages.get(message, shared_string("callid")), message);
}

// The file of a row of a domain's table, when the session may act in the
// row's domain.
shared_string domain_row_file(const web_session& s, table& rows, int32_t row, const char* column)
{
    // The row must exist before its domain is read. A missing row and a refused domain both come
    // back as empty, so the caller cannot tell them apart.
    if (row <= 0 || !rows.exists(row) || !can_access_domain(s, rows.get(row, shared_string("domain")).to_int()))
        return shared_string();
    return rows.get(row, shared_string(column));
}

bool audio_wav(http_request& c)
{
    web_session& s = c.get_session();
    const int32_t account = s.get("id").to_int();
    const shared_string type = audio_pages_var(c, "type");
    const int32_t row = row_of(audio_pages_var(c, "id"));
    // Stays empty for an unknown type, a missing row or a refused session, and send_ranged_audio
    // then returns false.
    shared_string file;
    if (type.equals("voicemail")) {
        if (row > 0 && tables::messages.exists(row)) {
            const int32_t owner = tables::messages.get(row, shared_string("user")).to_int();
            // Voicemail opens only to the extension that owns it; administrator rights are not
            // consulted. The owner must be positive so that a message without an owner does not
            // match a session without an account.
            if (owner > 0 && owner == account && is_extension(owner)) {
                file = tables::messages.get(row, shared_string("filename"));
                mark_read(row);
            }
        }
    } else if (type.equals("attendant")) {
        if (account > 0 && is_attendant(account)) {
            // "number=3" asks for the recording by that number; a missing number or one below 1
            // asks for the attendant's recording without a number.
            const int32_t number = audio_pages_var(c, "number").to_int();
            if (number >= 1)
                file = named(web_dispatch.attendant_recording_name1, account, shared_string(number));
            else if (web_dispatch.attendant_recording_name2)
                file = web_dispatch.attendant_recording_name2(account);
        }
    } else if (type.equals("recording")) {
        if (row > 0 && tables::recs.exists(row)) {
            const int32_t e = tables::recs.get(row, shared_string("e")).to_int();
            const int32_t a = tables::recs.get(row, shared_string("a")).to_int();
            // Three separate ways in: a system administrator, a session that may act in the
            // recording's domain, or a user session whose account still exists and passes
            // recording_of.
            const bool allowed = is_system_admin(s) ||
                                 can_access_domain(s, tables::recs.get(row, shared_string("d")).to_int()) ||
                                 (s.type == session_user && tables::users.exists(account) && recording_of(account, e, a));
            if (allowed)
                file = tables::recs.get(row, shared_string("f"));
        }
    } else if (type.equals("moh")) {
        file = domain_row_file(s, tables::mohs, row, "file");
        // A bare name lies in the music folder: "jazz.wav" becomes "audio_moh/jazz.wav", while
        // "custom/jazz.wav" already has a folder and is kept.
        if (!file.empty() && file.find("/") < 0) {
            shared_string in_folder("audio_moh/");
            in_folder.append(file);
            file = in_folder;
        }
    } else if (type.equals("audio")) {
        file = domain_row_file(s, tables::audiofiles, row, "name");
    } else if (type.equals("name")) {
        file = domain_row_file(s, tables::user_alias, row, "wav");
    }
    return send_ranged_audio(c, file);
}

bool message_wav(http_request& c)
{
    const int32_t row = row_of(audio_pages_var(c, "msg"));
    if (row <= 0 || !tables::messages.exists(row))
        return false;
    const int32_t owner = tables::messages.get(row, shared_string("user")).to_int();
    const shared_string file = tables::messages.get(row, shared_string("filename"));
    // Sending comes before marking, so a message whose file cannot be opened stays new. The test
    // for owner 0 keeps a session without an account away from messages without an owner.
    if (owner == 0 || owner != c.get_session().get("id").to_int() || file.empty() || !send_audio(c, file))
        return false;
    mark_read(row);
    return true;
}

bool playback_wav(http_request& c)
{
    const shared_string file = audio_pages_var(c, "file");
    // The name flows into file names of recordings.
    if (file.empty() || !web_dispatch.is_safe_file_name || !web_dispatch.is_safe_file_name(file))
        return false;
    web_session& s = c.get_session();
    const int32_t account = s.get("id").to_int();
    shared_string path;
    // The kind of account decides which handler turns the name into a path, so the same name can
    // lead to different files for different accounts.
    if (is_extension(account)) {
        path = named(web_dispatch.greeting_file, account, file);
    } else if (is_attendant(account)) {
        path = named(web_dispatch.attendant_recording_name, account, file);
    } else if (is_ivrnode(account)) {
        path = named(web_dispatch.ivr_node_recording_name, account, file);
    } else if (is_acd(account)) {
        path = named(web_dispatch.acd_recording_name, account, file);
    } else if (is_hoot(account)) {
        path = named(web_dispatch.hoot_recording_name, account, file);
    } else {
        // Other sessions can name a stored audio file by row: "audiofile_17" leads to row 17. The
        // split is at the first underscore, so "audiofile_17_b" leaves "17_b", which row_of turns
        // into 0.
        const int underscore = file.find("_");
        if (underscore > 0 && file.left(underscore).equals("audiofile")) {
            const int32_t row = row_of(file.substr_from(underscore + 1));
            // An audio file of a domain the session may act in, or of the
            // account's own domain.
            if (row > 0 && tables::audiofiles.exists(row)) {
                const int32_t domain = tables::audiofiles.get(row, shared_string("domain")).to_int();
                // The second condition lets an account without domain rights hear the files of its
                // own domain.
                if (can_access_domain(s, domain) || (account > 0 && account_domain(account) == domain))
                    path = tables::audiofiles.get(row, shared_string("name"));
            }
        }
    }
    return send_audio(c, path);
}

bool playrec_wav(http_request& c)
{
    web_session& s = c.get_session();
    const int32_t account = s.get("id").to_int();
    // A session without account plays recordings only with the account
    // right of the forms.
    if (account == 0 && !may_edit_accounts(c))
        return false;
    const int32_t row = row_of(audio_pages_var(c, "file"));
    if (row <= 0 || !tables::recs.exists(row))
        return false;
    const int32_t e = tables::recs.get(row, shared_string("e")).to_int();
    const int32_t a = tables::recs.get(row, shared_string("a")).to_int();
    // The domain tested here is that of the account in "e", not the recording's "d" column that
    // audio_wav reads.
    if (!recording_of(account, e, a) && !can_access_domain(s, account_domain(e)))
        return false;
    const shared_string file = tables::recs.get(row, shared_string("f"));
    // The level is tested first so that the line is built only when it will be logged. It is
    // written before the file is opened and so records the request, not its success.
    if (webserver_log_on(c.domain, 5)) {
        shared_string line;
        format_text(line, "Play request received for %s", 1, format_arg_string(file));
        webserver_log(c.domain, 5, line);
    }
    return send_audio(c, file);
}

bool certificate_cert(http_request& c)
{
    const int32_t row = row_of(audio_pages_var(c, "id"));
    if (!c.session_is_system_admin() || row <= 0 || !tables::certificates.exists(row))
        return false;
    certificate_record record;
    // Only the "public" column is read, and the last argument stays empty. Just the first
    // certificate of the record goes out.
    record.read_pem(shared_string("default"), tables::certificates.get(row, shared_string("public")), shared_string());
    c.send_file_content(record.first_certificate(), shared_string("application/x-x509-ca-cert"), shared_string());
    unbind(c);
    return true;
}

void send_tar(http_request& c, const std::vector<shared_string>& pieces)
{
    // send_download receives only the content type, so the pieces must be on the connection before
    // the call.
    c.output_pieces.assign(pieces.begin(), pieces.end());
    c.send_download(shared_string("application/x-tar"), shared_string());
    unbind(c);
}

bool pbx_tar(http_request& c)
{
    // Sessions without system administrator rights get false and fall through to the ordinary
    // pages. A system administrator who is not the built-in one gets an explicit refusal below,
    // which counts as answered.
    if (!c.session_is_system_admin())
        return false;
    // The whole configuration holds the key of the stored secrets and the
    // main administrator's password digest, which the login takes: it is
    // the main administrator's alone.
    if (c.get_session().type != session_builtin_admin) {
        if (webserver_log_on(0, 4))
            webserver_log(0, 4, shared_string("Web Server: pbx.tar is the main administrator's alone"));
        c.send_error_page(shared_string("403 Permission Denied"),
                          shared_string("Please log in with the appropriate permissions"), shared_string());
        unbind(c);
        return true;
    }
    std::vector<shared_string> pieces;
    shared_string error;
    // The error page is itself the answer, hence true; any pieces already gathered are dropped.
    if (!backup_configuration(pieces, error)) {
        // An archive that lacks members is never handed out.
        c.send_error_page(shared_string("500 Internal Server Error"), shared_string("Backup failed"), error);
        unbind(c);
        return true;
    }
    send_tar(c, pieces);
    return true;
}

// A domain by id or by one of its names; 0 when there is none.
int32_t existing_domain(const shared_string& text)
{
    // A number is tried as an id first. If no domain has that id, the same text is still looked up
    // as a name, so a domain named "12" is found unless a domain with id 12 exists.
    const int32_t id = row_of(text);
    if (id > 0 && tables::domains.exists(id))
        return id;
    if (text.empty())
        return 0;
    const int32_t alias = tables::domain_alias.find(shared_string("name"), text.to_lower());
    return alias == 0 ? 0 : tables::domain_alias.get(alias, shared_string("domain")).to_int();
}

bool domain_tar(http_request& c)
{
    if (!c.session_is_system_admin())
        return false;
    const int32_t domain = existing_domain(audio_pages_var(c, "domain"));
    // Checked again because a name leads here through the alias row, whose domain value is not
    // verified by existing_domain.
    if (domain <= 0 || !tables::domains.exists(domain))
        return false;
    std::vector<shared_string> pieces;
    export_domain_xml(domain, pieces);
    send_tar(c, pieces);
    return true;
}

} // namespace

bool audio_page(http_request& c, const shared_string& page)
{
    // Names are compared whole, and an unlisted page falls through to false. A new page needs its
    // own branch here and must unbind the connection whenever it returns true.
    if (page.equals("audio.wav"))
        return audio_wav(c);
    if (page.equals("message.wav"))
        return message_wav(c);
    if (page.equals("playback.wav"))
        return playback_wav(c);
    if (page.equals("playrec.wav"))
        return playrec_wav(c);
    if (page.equals("certificate.cert"))
        return certificate_cert(c);
    if (page.equals("pbx.tar"))
        return pbx_tar(c);
    if (page.equals("domain.tar"))
        return domain_tar(c);
    return false;
}

} // namespace pbx
