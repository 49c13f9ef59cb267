#include "web/forms/account_bulk.h"

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_deletion.h"
#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "accounts/bulk_actions.h"
#include "accounts/domain_maintenance.h"
#include "accounts/domains.h"
#include "core/files.h"
#include "core/random.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/upgrade.h"
#include "presence/reg_policy.h"
#include "web/forms/list_selection.h"
#include "web/forms/neighbours.h"
#include "web/http_request.h"
#include "web/server_log.h"
#include "web/web_session.h"

namespace pbx {

namespace {

constexpr int bulk_setting_pnp_duration = 192;

enum class bulk_targets : uint8_t { all, extensions };

// A per-account action: the account, the session to name in audit lines.
using bulk_each = void (*)(int32_t account, const web_session& session);

void bulk_audited_setting(int32_t account, const web_session& session, const char* audit, const char* name,
                          const char* value)
{
    add_audit_log(account, session, shared_string(audit));
    set_account_setting(account, shared_string(name), shared_string(value));
}

void bulk_reset_dnd(int32_t a, const web_session& s) { bulk_audited_setting(a, s, "Reset DND", "dnd", "false"); }
void bulk_turnoff_vpa(int32_t a, const web_session& s) { bulk_audited_setting(a, s, "Turn VPA off", "no_vpa", "true"); }
void bulk_intercom_all(int32_t a, const web_session& s)
{
    bulk_audited_setting(a, s, "Enable intercom to all", "picom", "*");
}
void bulk_secure(int32_t a, const web_session& s) { secure_extension(a, s); }
void bulk_cleanup(int32_t a, const web_session& s) { cleanup_extension(a, s); }
void bulk_resync(int32_t a, const web_session&) { resync_accounts(a); }
void bulk_web_pass(int32_t a, const web_session&) { set_account_setting(a, shared_string("web_pass"), random_password()); }
void bulk_sip_pass(int32_t a, const web_session&) { set_account_setting(a, shared_string("password"), random_password()); }
void bulk_reset_pin(int32_t a, const web_session&) { set_account_setting(a, shared_string("mb_pin"), shared_string()); }
void bulk_reset_mailbox(int32_t a, const web_session&) { delete_extension_recordings(a); }

void bulk_reset_name(int32_t a, const web_session&)
{
    set_account_setting(a, shared_string("first_name"), shared_string());
    set_account_setting(a, shared_string("display_name"), shared_string());
    set_account_setting(a, shared_string("position"), shared_string());
    table& users = tables::users;
    if (!users.exists(a))
        return;
    users.set(a, shared_string("department"), shared_string(), false, false);
    users.set(a, shared_string("building"), shared_string(), true, true);
}

void bulk_clear_history(int32_t a, const web_session&)
{
    indexed_table& history = tables::cdre;
    history.remove_rows(history.list(shared_string("u"), shared_string(a)));
}

void bulk_clear_picture(int32_t a, const web_session&)
{
    const shared_string file = web_forms.greeting_image_url ? web_forms.greeting_image_url(a) : shared_string();
    if (!file.empty())
        remove_file(file);
    set_account_setting(a, shared_string("picture"), shared_string());
}

void bulk_reset_mac_pass(int32_t a, const web_session&)
{
    resultset phones;
    get_account_phones(a, phones);
    for (const int32_t phone : phones)
        tables::macs.set(phone, shared_string("pass"), random_token(16), true, true);
}

void bulk_reset_buttons(int32_t a, const web_session&)
{
    resultset phones;
    get_account_phones(a, phones);
    for (const int32_t phone : phones) {
        tables::macs.set(phone, shared_string("buttons"), shared_string(), false, false);
        tables::macs.set(phone, shared_string("templ"), shared_string(), true, true);
        if (web_forms.set_account_buttons)
            web_forms.set_account_buttons(phone, shared_string());
    }
}

void bulk_reset_adrbook(int32_t a, const web_session&)
{
    tables::adrbook.remove_where(shared_string("user"), shared_string(a));
}

struct bulk_row {
    const char* word;
    bulk_targets targets;
    bulk_each each;
};

// The per-account actions; the words handled by the list actions and those
// that need more of the request are tested before these in
// account_bulk_action.
const bulk_row bulk_rows[] = {
    {"resync_selected", bulk_targets::all, bulk_resync},
    {"reset_dnd", bulk_targets::extensions, bulk_reset_dnd},
    {"turnoff_vpa", bulk_targets::extensions, bulk_turnoff_vpa},
    {"intercom_all", bulk_targets::extensions, bulk_intercom_all},
    {"secure_extension", bulk_targets::extensions, bulk_secure},
    {"cleanup_ext", bulk_targets::extensions, bulk_cleanup},
    {"reset_web_pass", bulk_targets::all, bulk_web_pass},
    {"reset_sip_pass", bulk_targets::all, bulk_sip_pass},
    {"reset_pin", bulk_targets::all, bulk_reset_pin},
    {"reset_name", bulk_targets::all, bulk_reset_name},
    {"reset_mailbox", bulk_targets::all, bulk_reset_mailbox},
    {"clear_history", bulk_targets::all, bulk_clear_history},
    {"clear_picture", bulk_targets::all, bulk_clear_picture},
    {"reset_mac_pass", bulk_targets::all, bulk_reset_mac_pass},
    {"reset_buttons", bulk_targets::all, bulk_reset_buttons},
    {"reset_adrbook", bulk_targets::all, bulk_reset_adrbook},
};

// The accounts of the selection, only extensions when asked.
std::vector<int32_t> bulk_selection(int32_t domain, const selection_form& form, bulk_targets targets)
{
    std::vector<int32_t> out;
    const auto it = form.find(shared_string("accounts"));
    if (it == form.end())
        return out;
    for (const shared_string& name : split_list(it->second, ' ')) {
        if (name.empty())
            continue;
        const int32_t account = find_account(domain, name);
        if (account == 0 || (targets == bulk_targets::extensions && !is_extension(account)))
            continue;
        out.push_back(account);
    }
    return out;
}

shared_string bulk_field(const selection_form& form, const char* name)
{
    const auto it = form.find(shared_string(name));
    return it == form.end() ? shared_string() : it->second;
}

// The empty text, or a dial plan of the domain or a global one.
bool bulk_plan_allowed(const shared_string& plan, int32_t domain)
{
    return plan.empty() || dial_plan_of_domain(plan, domain);
}

void bulk_set_dialplan(int32_t domain, const selection_form& form)
{
    const shared_string plan = bulk_field(form, "set_dialplan");
    if (!bulk_plan_allowed(plan, domain)) {
        if (webserver_log_on(domain, 3)) {
            std::string line = "Dial plan ";
            line.append(view_of(plan));
            line += " does not belong to domain ";
            line += std::to_string(domain);
            webserver_log(domain, 3, shared_string(line.data(), int(line.size())));
        }
        return;
    }
    table& users = tables::users;
    for (const int32_t account : bulk_selection(domain, form, bulk_targets::all))
        if (users.exists(account))
            users.set(account, shared_string("dial_plan"), plan, true, true);
}

// The address the welcome mail links to.
shared_string bulk_base_url(http_request& request, int32_t domain)
{
    if (request.host.equals("localhost")) {
        if (web_forms.web_base_url)
            return web_forms.web_base_url(domain);
        return shared_string::concat(shared_string("http://"), request.host);
    }
    return shared_string::concat(shared_string(request.tls ? "https://" : "http://"), request.host);
}

} // namespace

void account_bulk_action(http_request& request, int32_t domain, const shared_string& word)
{
    const selection_form& form = request.vars;
    const web_session fresh;
    const web_session& session = request.has_session() ? request.get_session() : fresh;

    if (word.equals("reboot_selected")) {
        form_reboot_selected(domain, form);
    } else if (word.equals("open_pnp")) {
        int32_t minutes = ctrl_read_registry(bulk_setting_pnp_duration).to_int();
        if (minutes < 1)
            minutes = 10;
        for (const int32_t account : bulk_selection(domain, form, bulk_targets::extensions))
            set_pnp_open(account, minutes, session);
    } else if (word.equals("remove_cellphone")) {
        form_remove_cellphone(domain, session, form);
    } else if (word.equals("remove_email")) {
        form_remove_email(domain, session, form);
    } else if (word.equals("remove_mac")) {
        form_remove_mac(domain, session, form);
    } else if (word.equals("clear_reg")) {
        form_clear_reg(domain, form);
    } else if (word.equals("adrbook_on") || word.equals("adrbook_off")) {
        form_hide_accounts(domain, form, word.equals("adrbook_on"));
    } else if (word.equals("welcome_email")) {
        const shared_string base = bulk_base_url(request, domain);
        for (const int32_t account : bulk_selection(domain, form, bulk_targets::extensions))
            if (web_forms.email_welcome)
                web_forms.email_welcome(account, base);
    } else if (word.equals("delete_vmail")) {
        form_delete_all_voicemail(domain, form);
    } else if (word.equals("ext_type_hotel")) {
        form_set_extension_use(domain, form, shared_string("hotel"));
    } else if (word.equals("ext_type_class")) {
        form_set_extension_use(domain, form, shared_string("class"));
    } else if (word.equals("ext_type_none")) {
        form_set_extension_use(domain, form, shared_string());
    } else if (word.equals("set_dialplan")) {
        bulk_set_dialplan(domain, form);
    } else {
        for (const bulk_row& row : bulk_rows) {
            if (!word.equals(row.word))
                continue;
            for (const int32_t account : bulk_selection(domain, form, row.targets))
                row.each(account, session);
            return;
        }
    }
}

} // namespace pbx
