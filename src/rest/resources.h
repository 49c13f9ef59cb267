#pragma once
// The handlers of the REST resources of this folder, as the router reaches
// them: one member per resource, holding the free function rest_* of that
// resource. A resource that is not built yet holds null, and the router
// answers it 404 "Not Found" with the refusal "not_found", as it answers
// an unknown name. Building a resource means writing its function and naming
// it in the table's initialiser (resources.cpp); nothing else changes.
//
// Every handler answers the request itself, exactly once, and the router
// sends nothing after it. The ids come first (domain, account, group: 0 for
// none), then the method, then what each line names; segments are numbered
// from 0 ("rest") and passed decoded, an absent segment as the empty text.
// "x", "y" and "z" are segments 3, 4 and 5 in the system scope, "x"
// segment 4 in the domain and user scopes.
#include <cstdint>

#include "core/shared_string.h"
#include "core/string_lists.h"

namespace pbx {

class http_request;

struct rest_resource_handlers {
    using text = const shared_string&;
    using text_list = const string_list&;

    // ---- several scopes ----

    // CDR lists: (domain, account, method, body, query); system: 0, 0;
    // domain: the domain, 0; user: the account's domain and the account.
    void (*rest_cdrs)(http_request& c, int32_t domain, int32_t account, text method, text body, text query);
    // Recordings, same arguments; agent group: its domain and the group.
    void (*rest_recs)(http_request& c, int32_t domain, int32_t account, text method, text body, text query);
    // Images, same arguments; also /rest/domain/<unknown>/account/<a>/image
    // with 0, 0.
    void (*rest_image)(http_request& c, int32_t domain, int32_t account, text method, text body, text query);
    // Music on hold: (domain, method, body, query); the router has tested
    // the administrator first.
    void (*rest_moh)(http_request& c, int32_t domain, text method, text body, text query);

    // ---- domain scope: (domain, method, ...) ----

    void (*rest_domain_billing)(http_request& c, int32_t domain, text method, text body, text query);
    void (*rest_domain_settings)(http_request& c, int32_t domain, text method, text body);
    void (*rest_domain_user_settings)(http_request& c, int32_t domain, text method, text body, text x);
    void (*rest_domain_domain_trunks)(http_request& c, int32_t domain, text method, text body, text query);
    void (*rest_domain_edit_trunk)(http_request& c, int32_t domain, text method, text body, text x);
    void (*rest_domain_log)(http_request& c, int32_t domain, text method);
    void (*rest_domain_audiofiles)(http_request& c, int32_t domain, text method);
    // (domain, method, segment 4, segment 5, body); only with segment 5.
    void (*rest_domain_wave)(http_request& c, int32_t domain, text method, text name, text file, text body);
    void (*rest_domain_pnp_dialplans)(http_request& c, int32_t domain, text method, text x);
    void (*rest_domain_weblogin)(http_request& c, int32_t domain, text method, text query);
    void (*rest_domain_syncrpc)(http_request& c, int32_t domain, text method);
    void (*rest_domain_registrations)(http_request& c, int32_t domain, text method);
    void (*rest_domain_macs)(http_request& c, int32_t domain, text method, text body, text query);
    void (*rest_domain_check_sync)(http_request& c, int32_t domain, text method, text query);
    void (*rest_domain_extensions)(http_request& c, int32_t domain, text method, text body);
    void (*rest_domain_dialplans)(http_request& c, int32_t domain, text method, text body, text query);
    void (*rest_domain_button_templates)(http_request& c, int32_t domain, text method, text body, text query);
    void (*rest_domain_edit_dialplan)(http_request& c, int32_t domain, text method, text body, text query);
    void (*rest_domain_adrbook)(http_request& c, int32_t domain, text method, text body, text query);
    void (*rest_domain_edit_adrbook)(http_request& c, int32_t domain, text method, text body, text x);
    void (*rest_domain_status)(http_request& c, int32_t domain, text method, text body, text x);
    // The body passed is always empty.
    void (*rest_domain_userlist)(http_request& c, int32_t domain, text method, text body, text x);
    void (*rest_domain_system_setting)(http_request& c, int32_t domain, text method, text x);
    void (*rest_domain_domain_action)(http_request& c, int32_t domain, text method, text body);
    void (*rest_domain_addacc)(http_request& c, int32_t domain, text method, text body, text x);
    void (*rest_domain_users)(http_request& c, int32_t domain, text method, text body);
    void (*rest_domain_srvflags)(http_request& c, int32_t domain, text method);
    void (*rest_domain_paging)(http_request& c, int32_t domain, text method);
    void (*rest_domain_callingcards)(http_request& c, int32_t domain, text method);
    void (*rest_domain_orbits)(http_request& c, int32_t domain, text method);
    void (*rest_domain_acds)(http_request& c, int32_t domain, text method);
    void (*rest_domain_hunts)(http_request& c, int32_t domain, text method);
    void (*rest_domain_conferences)(http_request& c, int32_t domain, text method);
    void (*rest_domain_attendants)(http_request& c, int32_t domain, text method);
    void (*rest_domain_ivrnodes)(http_request& c, int32_t domain, text method);
    void (*rest_domain_colines)(http_request& c, int32_t domain, text method);
    void (*rest_domain_stats)(http_request& c, int32_t domain, text method, text query);
    void (*rest_domain_trunk_stats)(http_request& c, int32_t domain, text method, text query);
    void (*rest_domain_demo)(http_request& c, int32_t domain, text method, text body, text x);
    void (*rest_domain_email)(http_request& c, int32_t domain, text method, text body);

    // ---- system scope: (method, ...) ----

    void (*rest_system_config)(http_request& c, text method, text body);
    void (*rest_system_failover)(http_request& c, text method, text body);
    void (*rest_system_administrators)(http_request& c, text method, text body);
    void (*rest_system_certs)(http_request& c, text method, text body, text query);
    // (method, x, y split at "," without empty items); only with y.
    void (*rest_system_translation)(http_request& c, text method, text x, text_list y);
    void (*rest_system_audiofiles)(http_request& c, text method);
    void (*rest_system_log)(http_request& c, text method);
    void (*rest_system_textedit)(http_request& c, text method, text body, text query);
    void (*rest_system_dns)(http_request& c, text method);
    void (*rest_system_audiocache)(http_request& c, text method);
    void (*rest_system_stats)(http_request& c, text method, text query);
    // Only with x.
    void (*rest_system_pagetemplate)(http_request& c, text method, text body, text x);
    void (*rest_system_usage)(http_request& c, text method);
    void (*rest_system_visibility)(http_request& c, text method, text query);
    void (*rest_system_css)(http_request& c, text method);
    void (*rest_system_localization)(http_request& c, text method, text x);
    void (*rest_system_numbers)(http_request& c, text method);
    void (*rest_system_session)(http_request& c, text method, text body, text host);
    void (*rest_system_weblogin)(http_request& c, text method, text query);
    void (*rest_system_status)(http_request& c, text method, text x);
    void (*rest_system_langedit)(http_request& c, text method, text body);
    void (*rest_system_syncrpc)(http_request& c, text method);
    void (*rest_system_testemail)(http_request& c, text method, text body);
    void (*rest_system_access)(http_request& c, text method, text body, text query);
    // (method, x, y, body); only with y.
    void (*rest_system_wave)(http_request& c, text method, text x, text y, text body);
    // (method, body, three names): 6 or more segments x, y, z; 5: x, "",
    // y; 4: x, "", ""; 3: all empty.
    void (*rest_system_dict)(http_request& c, text method, text body, text a, text b, text d);
    // (method, x, y split at "," without empty items); only with y.
    void (*rest_system_help)(http_request& c, text method, text x, text_list y);

    // ---- user scope: (account, method, ...) ----

    void (*rest_user_messages)(http_request& c, int32_t account, text method, text body, text query);
    void (*rest_user_stats)(http_request& c, int32_t account, text method, text query);
    void (*rest_user_starcodes)(http_request& c, int32_t account, text method);
    void (*rest_user_orbits)(http_request& c, int32_t account, text method);
    void (*rest_user_generated)(http_request& c, int32_t account, text method, text query);
    void (*rest_user_history)(http_request& c, int32_t account, text method, text body, text query);
    void (*rest_user_chat)(http_request& c, int32_t account, text method, text body, text content_type,
                           text query);
    void (*rest_user_chat_history)(http_request& c, int32_t account, text method, text query);
    void (*rest_user_sip)(http_request& c, int32_t account, text method, text body, text query);
    void (*rest_user_adrbook)(http_request& c, int32_t account, text method, text body, text query);
    void (*rest_user_buttons)(http_request& c, int32_t account, text method, text body);
    void (*rest_user_check_sync)(http_request& c, int32_t account, text method, text query);
    void (*rest_user_syncrpc)(http_request& c, int32_t account, text method);
    void (*rest_user_registration)(http_request& c, int32_t account, text method, text query, text body);
    void (*rest_user_reghist)(http_request& c, int32_t account, text method, text query);
    void (*rest_user_syslog)(http_request& c, int32_t account, text method);
    // (account, method, segment 4, segment 5, segment 6, segment 5 again,
    // query); only with segment 4.
    void (*rest_user_message)(http_request& c, int32_t account, text method, text message, text action,
                              text extra, text action_again, text query);
    void (*rest_user_acd)(http_request& c, int32_t account, text method);

    // ---- agent groups: (group, method, ...) ----

    void (*rest_acd_cdr)(http_request& c, int32_t group, text method, text query);
    void (*rest_acd_stat)(http_request& c, int32_t group, text method, text body, text query);
    void (*rest_acd_outbound)(http_request& c, int32_t group, text method, text body, text query);
    // (group, segment 4, method, body); only with segment 4.
    void (*rest_acd_wave)(http_request& c, int32_t group, text name, text method, text body);

    // ---- attendants, IVR nodes, paging groups, conferences ----

    void (*rest_attendant_settings)(http_request& c, int32_t account, text method, text body);
    // (attendant, segment 4, method, body); only with segment 4.
    void (*rest_attendant_wave)(http_request& c, int32_t account, text name, text method, text body);
    void (*rest_ivrnode_settings)(http_request& c, int32_t account, text method, text body);
    void (*rest_ivrnode_wave)(http_request& c, int32_t account, text method, text body);
    void (*rest_page_playback)(http_request& c, int32_t account, text method, text body);
    void (*rest_page_wave)(http_request& c, int32_t account, text method, text body);
    void (*rest_conference_list)(http_request& c, int32_t account, text method);
};

extern rest_resource_handlers rest_resources;

} // namespace pbx
