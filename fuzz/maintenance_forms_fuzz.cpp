// The system maintenance actions and the administrator settings form with
// any field names and values: the first byte picks the action and the
// session (the main administrator or a further system administrator); the
// rest is name/value pairs between the bytes 0xff 0xfe. The tables live in
// memory with the domains "localhost" and "pbx.test", a domain
// administrator (of a domain that never exists, so no deletion takes it)
// and a certificate row without subject; files go to a directory of their
// own.
//
// Checked: an upload name that is let through stays below the root; a
// further administrator never changes the main login; the main password is
// kept, emptied or a digest, never stored as posted; no system
// administrator is left without a password; a domain administrator's row
// and a certificate row without subject stay; a name that is not a number
// removes no other alias than its own; the session's domain is a domain.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/schema.h"
#include "db/settings_catalogue.h"
#include "db/settings_store.h"
#include "db/table.h"
#include "fuzz_reads.h"
#include "fuzz_tables.h"
#include "web/forms/admin_settings.h"
#include "web/forms/form_dispatch.h"
#include "web/forms/maintenance_forms.h"
#include "web/http_request.h"
#include "web/web_logins.h"
#include "web/web_session.h"

// Last: check is a macro.
#include "fuzz_check.h"

namespace maintenance_forms_fuzz_cpp {

using namespace pbx;
using fuzz_check::check;

namespace {

std::filesystem::path mff_root;
int32_t mff_domain_admin = 0, mff_unnamed_certificate = 0;

int32_t mff_add_domain(const char* name)
{
    const int32_t d = fuzz_tables::add_row(tables::domains, {{"name", shared_string(name)}});
    fuzz_tables::add_row(tables::domain_alias, {{"domain", shared_string(d)}, {"name", shared_string(name)}});
    return d;
}

bool mff_setup()
{
    char dir[] = "/tmp/maintenance_forms_fuzz.XXXXXX";
    if (!::mkdtemp(dir) || ::chdir(dir) != 0)
        std::abort();
    mff_root = std::filesystem::current_path();
    ctrl_load_settings();
    fuzz_tables::define_catalogue_columns();
    mff_domain_admin = fuzz_tables::add_row(tables::admins, {{"name", shared_string("dom")},
                                                             {"domain", shared_string("99999999")},
                                                             {"password", shared_string("dom-pw")}});
    mff_unnamed_certificate = fuzz_tables::add_row(tables::certificates, {{"type", shared_string("domain")}});
    return true;
}

// The settings the form may reach here: those without effects beyond the
// value (a log file name, ports or addresses would reach outside the
// fuzzer's directory).
bool mff_setting_allowed(const shared_string& name)
{
    const int index = ctrl_find_setting(name);
    if (index == setting_not_found)
        return true;
    static const char* const allowed[] = {"pw_user", "pw_pass", "email_pass", "provredirect", "password_policy",
                                          "sys_name", "provuser", "provpass", "provuser2", "provpass2"};
    for (const char* a : allowed)
        if (index == ctrl_find_setting(shared_string(a)))
            return true;
    return false;
}

bool mff_is_digest(const shared_string& s)
{
    if (s.length() != 32)
        return false;
    for (int i = 0; i < 32; ++i) {
        const char c = s.at(i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The upload name, when it is let through, names a place below the root.
void mff_check_upload_name(const shared_string& name)
{
    if (!upload_path_allowed(name))
        return;
    const std::string text(name.data(), size_t(name.length()));
    const std::filesystem::path rel = (mff_root / text).lexically_normal().lexically_relative(mff_root);
    check(!rel.empty() && rel.begin()->string() != "..");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = mff_setup();
    (void)ready;
    if (size < 1)
        return 0;
    if (!tables::domain_alias.find("name", shared_string("localhost")))
        mff_add_domain("localhost");
    if (!tables::domain_alias.find("name", shared_string("pbx.test")))
        mff_add_domain("pbx.test");

    const int action = data[0] % 9;
    const bool main_admin = (data[0] >> 4) & 1;
    const shared_string id("fuzzsession");
    web_session& session = find_or_create_session(id);
    session.type = main_admin ? session_builtin_admin : session_system_admin;
    session.set("domain", shared_string(tables::domain_alias.get(tables::domain_alias.find("name", "pbx.test"),
                                                                 "domain")));
    http_request c;
    c.set_session(id);
    form_map fields;
    shared_string name;
    bool have_name = false;
    fuzz_reads::for_each_read(data + 1, data + size, [&](const shared_string& piece) {
        if (have_name) {
            if (mff_setting_allowed(name))
                fields[name] = piece.left(256);
        } else {
            name = piece;
        }
        have_name = !have_name;
        return fields.size() < 32;
    });
    c.vars = fields;

    const shared_string user_before = ctrl_read_registry(setting_pw_user);
    const shared_string pass_before = ctrl_read_registry(setting_pw_pass);
    const int32_t localhost_alias = tables::domain_alias.find("name", shared_string("localhost"));
    const shared_string value = form_value(c.vars, "domaindel");
    switch (action) {
    case 0:
        save_admin_settings(c.vars, session);
        break;
    case 1: {
        const shared_string target = form_value(c.vars, "name");
        mff_check_upload_name(target);
        upload_action(c);
        if (upload_path_allowed(target)) {
            std::error_code ignored;
            const std::string text(target.data(), size_t(target.length()));
            std::filesystem::remove_all(mff_root / std::filesystem::path(text).begin()->string(), ignored);
        }
        break;
    }
    case 2:
        savepnp_action(c);
        break;
    case 3:
        domaindel_action(c);
        break;
    case 4:
        gotodomain_action(c);
        break;
    case 5:
        domainedit_action(c);
        break;
    case 6:
        clearlog_action(c);
        break;
    case 7:
        templates_action(c);
        break;
    default:
        deletecert_action(c);
        break;
    }

    const shared_string pass_after = ctrl_read_registry(setting_pw_pass);
    if (!main_admin) {
        check(ctrl_read_registry(setting_pw_user).equals(user_before));
        check(pass_after.equals(pass_before));
    }
    check(pass_after.equals(pass_before) || pass_after.empty() || mff_is_digest(pass_after));
    for (const int32_t row : tables::admins.list_all())
        if (tables::admins.get(row, "domain").empty())
            check(!tables::admins.get(row, "password").empty());
    check(tables::admins.get(mff_domain_admin, "password").equals("dom-pw"));
    check(tables::certificates.exists(mff_unnamed_certificate));
    if (action == 3 && localhost_alias > 0 && !tables::domain_alias.exists(localhost_alias)) {
        // Only the number of its row or its own name removes it.
        check(value.to_int() == localhost_alias || value.trim_set(shared_string(" \t")).to_int() == localhost_alias ||
              value.to_lower().equals("localhost"));
    }
    if (action == 4)
        check(tables::domains.exists(session.get("domain").to_int()));
    remove_session(id);
    return 0;
}

} // namespace maintenance_forms_fuzz_cpp
