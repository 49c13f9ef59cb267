#include "web/forms/wire.h"

#include "accounts/neighbours.h"
#include "call/dialplan/languages.h"
#include "call/neighbours.h"
#include "db/neighbours.h"
#include "presence/neighbours.h"
#include "web/forms/account_edit_forms.h"
#include "web/forms/account_parameters.h"
#include "web/forms/adrbook_forms.h"
#include "web/forms/ajax_answers.h"
#include "web/forms/dictionary.h"
#include "web/forms/json_requests.h"
#include "web/forms/list_form_actions.h"
#include "web/forms/list_selection.h"
#include "web/forms/maintenance_forms.h"
#include "web/forms/neighbours.h"
#include "web/forms/page_translations.h"
#include "web/forms/personal_forms.h"
#include "web/forms/session_files.h"
#include "web/forms/phone_number.h"
#include "web/forms/web_hangup_uploads.h"
#include "web/http_request.h"
#include "web/neighbours.h"
#include "web/web_session.h"
#include "web/ws_neighbours.h"

namespace pbx {

namespace {

shared_string translate_for_request(http_request& request, const shared_string& page_key,
                                    const shared_string& reference)
{
    return request.translate_reference(page_key, reference);
}

void send_next_piece(http_request& request) { send_download_piece(request); }

// A file that cannot be opened any more (gone since the dispatcher saw it)
// is answered as missing.
void send_disk_file_or_missing(http_request& request, const shared_string& path, const shared_string& type)
{
    if (!send_disk_file(request, path, type))
        request.send_response(404, shared_string("Not Found"), shared_string("text/plain"), shared_string());
}

bool session_can_access_domain(const web_session& session, int32_t domain)
{
    return session.can_access_domain(domain);
}

} // namespace

void wire_web_forms()
{
    db_neighbours.normalize_phone_number = normalize_phone_number;

    web_dispatch.get_account_web_language = get_account_web_language;
    web_dispatch.translate = translate_for_request;
    web_dispatch.dict_page_key = dict_page_key;
    web_dispatch.dict_translate = dict_translate;
    web_dispatch.choose_web_language = select_listed_language;
    accounts_neighbours.dict_translate = dict_translate_file;
    call_neighbours.dict_get = dict_get;

    // Static registrations, uploads and the hang-up from the web.
    web_forms.addreg = add_registration_action;
    web_forms.savemoh = save_moh_action;
    web_forms.saveaudio = save_audio_action;
    ws_neighbours.hang_up_call_from_web = hang_up_call_from_web;
    // Selections on the lists and the account list's bulk actions.
    wire_list_form_actions();
    presence_neighbours.set_pnp_open = set_pnp_open_unattended;

    // Logins, sessions and downloads from disk.
    web_neighbours.send_file_chunk = send_next_piece;
    web_dispatch.send_disk_file = send_disk_file_or_missing;
    web_dispatch.admin_link = admin_link;
    web_dispatch.complete_login_address = resolve_login_name;
    web_dispatch.can_access_domain = session_can_access_domain;
    // The personal and domain form actions.
    wire_personal_forms();
    // The address books and the ActiveSync start.
    web_forms.searchadrbook = search_adrbook_action;
    web_forms.activesync = activesync_action;
    web_forms.loadadrbook = load_adrbook_action;
    web_forms.adrbookdel = delete_adrbook_entry_action;
    // The account, new-account and domain settings forms.
    wire_account_edit_forms();
    // System maintenance, the administrator settings and the host.
    wire_maintenance_forms();
    // The JSON requests and the AJAX answers of the web pages.
    web_dispatch.json_request = json_request;
    web_dispatch.ajax_verify_agents = ajax_verify_agents;
    web_dispatch.ajax_verify_extension = ajax_verify_extension;
    web_dispatch.ajax_verify_service_flag = ajax_verify_service_flag;
    web_dispatch.ajax_suggest_extensions = ajax_suggest_extensions;
    web_dispatch.ajax_suggest_attendants = ajax_suggest_attendants;
    web_dispatch.ajax_suggest_conferences = ajax_suggest_conferences;
    web_dispatch.ajax_suggest_service_flags = ajax_suggest_service_flags;
    web_dispatch.ajax_suggest_ivrnodes = ajax_suggest_ivrnodes;
    web_dispatch.ajax_speed_codes = ajax_speed_codes;
    web_dispatch.ajax_suggest_adrbook = ajax_suggest_adrbook;
    web_dispatch.ajax_suggest_accounts = ajax_suggest_accounts;
    web_dispatch.ajax_acd_calls = ajax_acd_calls;
    web_dispatch.ajax_remove = ajax_load_template;
    web_dispatch.ajax_lang = ajax_lang;
}

} // namespace pbx
