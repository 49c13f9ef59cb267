/*
 * Carries out the maintenance forms of the web interface: restoring a configuration, storing
 * certificates, files, templates and translations, clearing logs, and switching or removing
 * domains. An action reads its fields from the request, and several test the session's type before
 * changing anything. Certificates and web templates exist twice, as a table row and in a part of
 * the running system that uses them, so their actions update both. The domain actions also change
 * the session, which carries the choice over to later requests. wire_maintenance_forms connects
 * the actions to web_forms and has to run before such a form is dispatched.
 */
#include "web/forms/maintenance_forms.h"

#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/domains.h"
#include "core/clock_source.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "crypto/certificate_record.h"
#include "crypto/certificate_store.h"
#include "db/config_backup.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "web/forms/admin_settings.h"
#include "web/forms/dict_service.h"
#include "web/forms/form_dispatch.h"
#include "web/forms/host_maintenance.h"
#include "web/forms/neighbours.h"
#include "web/forms/page_translations.h"
#include "web/http_request.h"
#include "web/web_pages.h"
#include "web/web_session.h"

namespace pbx {

namespace {

constexpr int setting_email_list_performance = 253;

// The setting's decimal text of an id, empty for 0.
shared_string mf_id_text(int32_t id) { return id == 0 ? shared_string() : shared_string(id); }

// A decimal number with an optional sign, blanks allowed around it.
bool mf_is_number(const shared_string& text, int32_t& out)
{
    // The text " -12 " is a number and gives -12; "", "+" and "12a" are not. On false, out is left
    // as the caller set it.
    const shared_string t = text.trim_set(shared_string(" \t"));
    int k = 0;
    if (k < t.length() && (t.at(k) == '+' || t.at(k) == '-'))
        ++k;
    if (k == t.length())
        return false;
    for (int i = k; i < t.length(); ++i)
        if (t.at(i) < '0' || t.at(i) > '9')
            return false;
    out = t.to_int();
    return true;
}

void mf_log_general(const shared_string& line)
{
    log_add_message_global(0, line, shared_string(), log_category_general, 0);
}

// What only the main administrator may do: replace the whole
// configuration (which holds the key of the stored secrets and his own
// password digest), write files anywhere below the root, and store the
// scripts that run with every right of the system.
bool mf_main_admin(http_request& request)
{
    // The session is only fetched once has_session has confirmed that there is one, so a request
    // without a session simply counts as not being the main administrator.
    return request.has_session() && request.get_session().type == session_builtin_admin;
}

// The session and the request act in domain d from now on, for no account.
void mf_switch_domain(http_request& request, int32_t d, bool clear_account)
{
    // Both places are changed because the request is used for the rest of this request and the
    // session for those that follow. clear_account concerns only the session's "id"; the request's
    // account becomes 0 in either case.
    web_session& session = request.get_session();
    session.set("domain", shared_string(d));
    if (clear_account)
        session.set("id", shared_string());
    request.domain = d;
    request.account = 0;
}

} // namespace

// A relative name such as "pages/a.htm" passes, while "", "../a" and "pages\a" do not. The check
// must come before the path is used for writing.
bool upload_path_allowed(const shared_string& path)
{
    // safe_join refuses the empty name, NUL, a leading separator and ".."
    // components; a backslash would become a separator on the way to disk.
    return !safe_join(shared_string("."), path).empty() && path.find("\\") < 0;
}

void savetar_action(http_request& request)
{
    // The restore checks the whole archive before it touches anything and
    // restarts the system itself once the files are in place.
    const shared_string archive = form_value(request.vars, "tar");
    // A form without an archive ends before the rights are tested, so it leaves no refusal in the
    // log.
    if (archive.empty())
        return;
    if (!mf_main_admin(request)) {
        mf_log_general(shared_string("Configuration: Only the main administrator restores a configuration"));
        return;
    }
    restore_configuration(archive);
}

void savepnp_action(http_request& request)
{
    // Only parameters that already have a row are updated. Other fields of the form find no row
    // and are ignored, so posting a new name does not create a parameter.
    static const shared_string name_column("name"), value_column("value");
    table& parms = tables::pnp_parms;
    for (const auto& [name, value] : request.vars) {
        const int32_t row = parms.find(name_column, name);
        if (row > 0)
            parms.set(row, value_column, value, true, false);
    }
}

void importcert_action(http_request& request)
{
    const shared_string key = form_value(request.vars, "private");
    const shared_string chain = form_value(request.vars, "public");
    const shared_string type = form_value(request.vars, "type");
    certificate_record record;
    // Chain and key must parse before anything is stored, so an unreadable upload leaves the table
    // and the certificate store as they were.
    if (!record.read_pem(shared_string("default"), chain, key))
        return;
    std::vector<shared_string> names;
    asn1_parse(names, record.subject, record.extensions);
    if (names.empty())
        return;
    // The first name found in the certificate identifies it from here on, and deletecert_action
    // later uses the stored subject to take it out of the store.
    const shared_string& subject = names.front();
    static const shared_string subject_column("subject"), type_column("type"), private_column("private"),
        public_column("public");
    table& certificates = tables::certificates;
    // Subject and type together identify a row. Importing a renewed certificate of the same type
    // replaces key and chain in place, while the same subject under another type gets a row of its
    // own.
    int32_t row = certificates.find2(subject_column, subject, type_column, type);
    if (row <= 0) {
        row = certificates.create(false);
        certificates.set(row, subject_column, subject, false, false);
    }
    certificates.set(row, private_column, key, false, false);
    certificates.set(row, public_column, chain, false, false);
    certificates.set(row, type_column, type, true, true);
    certificate_record stored;
    certificate_store_add(stored, type, subject, chain, key);
}

void deletecert_action(http_request& request)
{
    const int32_t row = form_value(request.vars, "deletecert").to_int();
    table& certificates = tables::certificates;
    if (row <= 0 || !certificates.exists(row))
        return;
    // Subject and type are the key for the certificate store, so both are read before the row is
    // removed. A row without a subject cannot be matched there and is left in place.
    const shared_string subject = certificates.get(row, shared_string("subject"));
    if (subject.empty())
        return;
    certificate_store_remove(certificates.get(row, shared_string("type")), subject);
    certificates.remove(row);
}

void upload_action(http_request& request)
{
    const shared_string path = form_value(request.vars, "name");
    const shared_string content = form_value(request.vars, "file");
    if (content.empty())
        return;
    if (!mf_main_admin(request)) {
        shared_string line;
        mf_log_general(format_text(line, "Uploaded file %s refused: only the main administrator uploads files", 1,
                                   format_arg_string(path)));
        return;
    }
    // The verdict is kept because it is needed twice: it decides whether the file is written and
    // which of the two log lines is built.
    const bool allowed = upload_path_allowed(path);
    if (allowed)
        save_file(content, path);
    // Only the log line follows, so leaving here has no effect on the upload itself.
    if (!log_enabled(log_category_general, 0))
        return;
    shared_string line;
    if (allowed)
        format_text(line, "Uploaded file %s (%d bytes)", 2, format_arg_string(path), format_arg_int(content.length()));
    else
        format_text(line, "Uploaded file %s refused", 1, format_arg_string(path));
    mf_log_general(line);
}

void templates_action(http_request& request)
{
    const shared_string content = form_value(request.vars, "content");
    const shared_string page = form_value(request.vars, "page");
    if (!request.has_session() || page.empty())
        return;
    const int32_t type = request.get_session().type;
    // Ordinary accounts cannot store templates, and the request ends without a log line. Domain
    // administrators pass here; the next test still keeps system-wide scripts from everybody but
    // the main administrator.
    if (type != session_builtin_admin && type != session_system_admin && type != session_domain_admin)
        return;
    // A script of the system runs with every right of the system.
    if (request.domain == 0 && type != session_builtin_admin && web_pages::runs_as_script(page)) {
        shared_string line;
        mf_log_general(format_text(line, "Web template %s refused: only the main administrator stores scripts", 1,
                                   format_arg_string(page)));
        return;
    }
    static const shared_string name_column("name"), domain_column("domain"), user_column("user"),
        timestamp_column("timestamp"), original_column("original"), content_column("content");
    // An id of 0 is stored as empty text, not as "0". A page of domain 3 without an account has
    // "3" and an empty user; a system page has both empty. The search and the creation below must
    // use the same texts, or each save would add another row.
    const shared_string domain = mf_id_text(request.domain);
    const shared_string user = mf_id_text(request.account);
    // The clock value is divided by 1000 before it is narrowed to 32 bits; the undivided value
    // would not fit.
    const shared_string now = page_time_text(uint32_t(wall_clock() / 1000));
    table& pages = tables::webpages;
    int32_t row = pages.find3(name_column, page, domain_column, domain, user_column, user);
    if (row <= 0) {
        // Read before the new row exists, which would be found as a copy.
        const shared_string original = web_pages::get_default_file(page, 0);
        row = pages.create(false);
        pages.set(row, name_column, page, false, false);
        pages.set(row, domain_column, domain, false, false);
        pages.set(row, user_column, user, false, false);
        // Written only when the row is created. Later saves change content and timestamp, so the
        // column keeps the default page as it was when the customizing began.
        pages.set(row, original_column, original, false, false);
    }
    pages.set(row, timestamp_column, now, false, false);
    pages.set(row, content_column, content, false, false);
    pages.write_row(row, true);
    // The reload comes after write_row, so that the page is complete in the table by then. A page
    // of a domain and a page of the system go to different hooks, and an unset hook is skipped.
    if (request.domain != 0) {
        if (db_neighbours.reload_web_file)
            db_neighbours.reload_web_file(request.domain, page);
    } else if (web_forms.reload_web_file_system) {
        web_forms.reload_web_file_system(page);
    }
}

void translation_action(http_request& request)
{
    if (!request.has_session() || !is_system_admin_type(request.get_session().type))
        return;
    save_translation_lines(form_value(request.vars, "content"), form_value(request.vars, "page"),
                           form_value(request.vars, "lang"));
}

void edit_texts_action(http_request& request)
{
    request.get_session().set("editmode", form_value(request.vars, "editmode"));
    // Runs for every value of "editmode", also when the mode is being switched off.
    dict_fetch_latest();
}

void clearlog_action(http_request& request)
{
    const int32_t d = form_value(request.vars, "clearlog").to_int();
    if (d > 0 && tables::domains.exists(d) && request.get_session().can_access_domain(d))
        clear_domain_log(d);
    else
        clear_log();
}

void testemail_action(http_request&)
{
    web_forms.send_mail(ctrl_read_registry(setting_email_list_performance), shared_string("Test"),
                        shared_string("This is a test email."), shared_string());
}

void domaindel_action(http_request& request)
{
    const shared_string value = form_value(request.vars, "domaindel");
    int32_t alias = 0;
    // Text that reads as a number is taken as the row id of an alias: "12" removes alias 12. An
    // alias whose name consists of digits alone can therefore only be removed by its id.
    if (mf_is_number(value, alias)) {
        delete_domain_alias(alias);
        return;
    }
    // A name removes only the alias of exactly that name: a typo must not
    // fall back to the name "localhost".
    alias = tables::domain_alias.find(shared_string("name"), value.to_lower());
    if (alias > 0)
        delete_domain_alias(alias);
}

void gotodomain_action(http_request& request)
{
    const shared_string value = form_value(request.vars, "gotodomain");
    int32_t d = value.to_int();
    // The value is tried as a domain id first and as a name second. If neither leads to an
    // existing domain, the function returns before the switch, so session and request stay in the
    // domain they were in.
    if (!tables::domains.exists(d)) {
        d = find_domain(value);
        if (!tables::domains.exists(d))
            return;
    }
    mf_switch_domain(request, d, true);
}

void domainedit_action(http_request& request)
{
    const int32_t d = form_value(request.vars, "domainedit").to_int();
    // Unlike gotodomain_action, this keeps the "id" stored in the session, while the request
    // itself goes on without an account.
    mf_switch_domain(request, d, false);
    static const shared_string name_column("name"), domain_column("domain");
    const shared_string primary = tables::domains.get(d, name_column);
    web_session& session = request.get_session();
    session.set("primary_name", primary);
    // Collects the other names of the domain, separated by blanks. With the primary name "main"
    // and the aliases "main", "one" and "two" the session gets "one two"; a domain with only its
    // primary name gets empty text, which also clears what an earlier domain left there.
    shared_string aliases;
    for (const int32_t row : tables::domain_alias.list(domain_column, shared_string(d))) {
        const shared_string name = tables::domain_alias.get(row, name_column);
        if (name.equals(primary))
            continue;
        if (!aliases.empty())
            aliases.append(' ');
        aliases.append(name);
    }
    session.set("alias_name", aliases);
}

void wire_maintenance_forms()
{
    web_forms.save = save_action;
    web_forms.savetar = savetar_action;
    web_forms.savepnp = savepnp_action;
    web_forms.importcert = importcert_action;
    web_forms.restart = restart_action;
    web_forms.upload = upload_action;
    web_forms.templates = templates_action;
    web_forms.translation = translation_action;
    web_forms.clear_wavcache = clear_wavcache_action;
    web_forms.clear_callport = clear_callport_action;
    web_forms.deletecert = deletecert_action;
    web_forms.clearlog = clearlog_action;
    web_forms.testemail = testemail_action;
    web_forms.domaindel = domaindel_action;
    web_forms.gotodomain = gotodomain_action;
    web_forms.domainedit = domainedit_action;
    web_forms.edit_texts = edit_texts_action;
}

} // namespace pbx
