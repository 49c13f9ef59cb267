#pragma once
// Services that the REST API takes from subsystems built after it: the
// resources of the media, messaging, configuration and account handlers,
// the agent groups, the scripts, the phone provisioning and the mailboxes.
// Each member has a documented default; its owner assigns its own function
// in its wire function at start-up and tests assign fakes.
//
// A null member means its default. The resource handlers answer the
// request themselves, exactly once, and the router sends nothing after
// them; a null handler's default is the router's answer 404 "Not Found"
// with the refusal "not_found" (rest_common.h).
#include <cstdint>
#include <map>

#include "core/resultset.h"
#include "core/shared_string.h"
#include "web/forms/account_save.h" // account_form, adrbook_form

namespace pbx {

class http_request;

struct rest_neighbours {
    // ---- resources of the media, messaging, configuration and account
    // handlers (the router passes what each line names) ----

    // /rest/system/audio: (method, body, segment 3).
    void (*rest_system_audio)(http_request& c, const shared_string& method, const shared_string& body,
                              const shared_string& name);
    // /rest/domain/<domain>/audio: (domain, method, body, segment 4).
    void (*rest_domain_audio)(http_request& c, int32_t domain, const shared_string& method,
                              const shared_string& body, const shared_string& name);
    // /rest/system/pcap: (method, query).
    void (*rest_system_pcap)(http_request& c, const shared_string& method, const shared_string& query);
    // /rest/system/cdr: (method, segment 3).
    void (*rest_system_cdr)(http_request& c, const shared_string& method, const shared_string& name);
    // /rest/system/sms: (method).
    void (*rest_system_sms)(http_request& c, const shared_string& method);
    // /rest/domain/<domain>/sms: (domain, method).
    void (*rest_domain_sms)(http_request& c, int32_t domain, const shared_string& method);
    // /rest/domain/<domain>/credit: (domain, method, body, query).
    void (*rest_domain_credit)(http_request& c, int32_t domain, const shared_string& method,
                               const shared_string& body, const shared_string& query);
    // /rest/domain/<domain>/calls: (domain, method).
    void (*rest_domain_calls)(http_request& c, int32_t domain, const shared_string& method);
    // /rest/domain/<domain>/cdr: (domain, method, body, segment 4, query).
    void (*rest_domain_cdr)(http_request& c, int32_t domain, const shared_string& method,
                            const shared_string& body, const shared_string& name, const shared_string& query);
    // /rest/system/trunks: (method).
    void (*rest_system_trunks)(http_request& c, const shared_string& method);
    // /rest/system/swupdate: (method, body).
    void (*rest_system_swupdate)(http_request& c, const shared_string& method, const shared_string& body);
    // /rest/system/webtempl: (method, body, query).
    void (*rest_system_webtempl)(http_request& c, const shared_string& method, const shared_string& body,
                                 const shared_string& query);
    // /rest/domain/<domain>/webtempl: (domain, method, body, query).
    void (*rest_domain_webtempl)(http_request& c, int32_t domain, const shared_string& method,
                                 const shared_string& body, const shared_string& query);
    // /rest/user/<user>/webtempl: (account, method, body, query).
    void (*rest_user_webtempl)(http_request& c, int32_t account, const shared_string& method,
                               const shared_string& body, const shared_string& query);
    // /rest/system/domains: (method, body, segment 3).
    void (*rest_system_domains)(http_request& c, const shared_string& method, const shared_string& body,
                                const shared_string& name);
    // /rest/system/parameters: (method, body).
    void (*rest_system_parameters)(http_request& c, const shared_string& method, const shared_string& body);
    // /rest/domain/<domain>/parameters: (domain, method, body, query).
    void (*rest_domain_parameters)(http_request& c, int32_t domain, const shared_string& method,
                                   const shared_string& body, const shared_string& query);
    // /rest/user/<user>/parameters: (account, method, body, query).
    void (*rest_user_parameters)(http_request& c, int32_t account, const shared_string& method,
                                 const shared_string& body, const shared_string& query);
    // /rest/system/script: (method, body).
    void (*rest_system_script)(http_request& c, const shared_string& method, const shared_string& body);
    // /rest/system/domaininfo: (method, body).
    void (*rest_system_domaininfo)(http_request& c, const shared_string& method, const shared_string& body);
    // /rest/system/getip: (method, segment 4, segment 3, segment 4).
    void (*rest_system_getip)(http_request& c, const shared_string& method, const shared_string& a,
                              const shared_string& b, const shared_string& d);
    // /rest/system/http: (method, body).
    void (*rest_system_http)(http_request& c, const shared_string& method, const shared_string& body);
    // /rest/system/prov_phones: (method, body).
    void (*rest_system_prov_phones)(http_request& c, const shared_string& method, const shared_string& body);
    // /rest/system/users: (method).
    void (*rest_system_users)(http_request& c, const shared_string& method);
    // /rest/system/did: (method, body).
    void (*rest_system_did)(http_request& c, const shared_string& method, const shared_string& body);
    // /rest/domain/<domain>/did: (domain, method, body).
    void (*rest_domain_did)(http_request& c, int32_t domain, const shared_string& method,
                            const shared_string& body);
    // /rest/system/billing: (method, body, query).
    void (*rest_system_billing)(http_request& c, const shared_string& method, const shared_string& body,
                                const shared_string& query);
    // /rest/domain/<domain>/config: (domain, method, body).
    void (*rest_domain_config)(http_request& c, int32_t domain, const shared_string& method,
                               const shared_string& body);
    // /rest/domain/<domain>/admin: (domain, method, body).
    void (*rest_domain_admin)(http_request& c, int32_t domain, const shared_string& method,
                              const shared_string& body);
    // /rest/system/location: (method, query).
    void (*rest_system_location)(http_request& c, const shared_string& method, const shared_string& query);
    // /rest/domain/<domain>/locations: (domain, method, body, query).
    void (*rest_domain_locations)(http_request& c, int32_t domain, const shared_string& method,
                                  const shared_string& body, const shared_string& query);
    // /rest/domain/<domain>/location: (domain, method, body).
    void (*rest_domain_location)(http_request& c, int32_t domain, const shared_string& method,
                                 const shared_string& body);
    // /rest/domain/<domain>/actionurl_settings: (domain, method, body).
    void (*rest_domain_actionurl_settings)(http_request& c, int32_t domain, const shared_string& method,
                                           const shared_string& body);
    // /rest/domain/<domain>/room/<room>/<action>: (domain, method, body,
    // the room's account name, the action); only with both segments.
    void (*rest_domain_room)(http_request& c, int32_t domain, const shared_string& method,
                             const shared_string& body, const shared_string& room, const shared_string& action);
    // /rest/user/<user>/log: (account, method).
    void (*rest_user_log)(http_request& c, int32_t account, const shared_string& method);
    // /rest/user/<user>/pwhist: (account, method, query).
    void (*rest_user_pwhist)(http_request& c, int32_t account, const shared_string& method,
                             const shared_string& query);
    // /rest/user/<user>/pnp: (account, method, body).
    void (*rest_user_pnp)(http_request& c, int32_t account, const shared_string& method,
                          const shared_string& body);
    // /rest/domain/<domain>/account/<account>/acd_login: (domain, account,
    // method, body, query).
    void (*rest_account_acd_login)(http_request& c, int32_t domain, int32_t account, const shared_string& method,
                                   const shared_string& body, const shared_string& query);
    // /rest/user/<user>/wallboard: (account, method, segment 4).
    void (*rest_user_wallboard)(http_request& c, int32_t account, const shared_string& method,
                                const shared_string& name);
    // /rest/user/<user>/acdinfo: (account, method, query).
    void (*rest_user_acdinfo)(http_request& c, int32_t account, const shared_string& method,
                              const shared_string& query);
    // /rest/user/<user>/acdcalls: (account, method, body, query); the body
    // passed is always empty.
    void (*rest_user_acdcalls)(http_request& c, int32_t account, const shared_string& method,
                               const shared_string& body, const shared_string& query);
    // /rest/user/<user>/acdcdr: (account, method, body, query).
    void (*rest_user_acdcdr)(http_request& c, int32_t account, const shared_string& method,
                             const shared_string& body, const shared_string& query);
    // /rest/acd/<group>/wallboard: (agent group, method).
    void (*rest_acd_wallboard)(http_request& c, int32_t group, const shared_string& method);
    // /rest/user/<user>/accounts: (the account's domain, account, method,
    // body, query).
    void (*rest_user_accounts)(http_request& c, int32_t domain, int32_t account, const shared_string& method,
                               const shared_string& body, const shared_string& query);
    // /rest/domain/<domain>/account/<account>/user_settings: (domain,
    // account, method, body).
    void (*rest_user_settings)(http_request& c, int32_t domain, int32_t account, const shared_string& method,
                               const shared_string& body);
    // /rest/domain/<domain>/account/<account>/login_cred: (account, method).
    void (*rest_account_login_cred)(http_request& c, int32_t account, const shared_string& method);
    // /rest/account/<address>/alias: (account, method, body, media type:
    // the Content-Type up to its first ";", lower-cased and trimmed,
    // segment 4).
    void (*rest_account_alias)(http_request& c, int32_t account, const shared_string& method,
                               const shared_string& body, const shared_string& media_type,
                               const shared_string& name);
    // /rest/user/<user>/greetings: (account, method, segment 4, body).
    void (*rest_user_greetings)(http_request& c, int32_t account, const shared_string& method,
                                const shared_string& name, const shared_string& body);
    // /rest/domain/<domain>/account/<account>/list/<name>: (domain,
    // account, method, body, the list's name); only with the name.
    void (*rest_account_list)(http_request& c, int32_t domain, int32_t account, const shared_string& method,
                              const shared_string& body, const shared_string& list);
    // /rest/domain/<domain>/account/<account>/msgtempl: (domain, account,
    // method).
    void (*rest_account_msgtempl)(http_request& c, int32_t domain, int32_t account, const shared_string& method);
    // /rest/domain/<domain>/account/<account>/update_cdrs: (account,
    // method, body).
    void (*rest_account_update_cdrs)(http_request& c, int32_t account, const shared_string& method,
                                     const shared_string& body);
    // /rest/hunt/<group>/dial/<number>: (hunt group, method, segment 4).
    void (*rest_hunt_dial)(http_request& c, int32_t hunt, const shared_string& method,
                           const shared_string& number);
    // /rest/ivrnode/<node>/dial/<number>: (IVR node, method, segment 4,
    // query).
    void (*rest_ivrnode_dial)(http_request& c, int32_t node, const shared_string& method,
                              const shared_string& number, const shared_string& query);

    // ---- agent groups ----

    // Mails the agent group's report to the address for that many periods,
    // with the domain's attachment setting ("cdr_as_att"). Default: nothing
    // is sent.
    void (*send_queue_report)(int32_t group, const shared_string& to, int32_t periods,
                              const shared_string& attachment);

    // ---- scripts ----

    // Hands the guest login (connection id, body) to the script, which
    // answers the connection later. Default: there is no script to answer,
    // so the connection, when it is still open, gets 404 "Not Found" with
    // the refusal "not_found" at once.
    void (*jsEmitGuestLogin)(int32_t connection, const shared_string& body);

    // ---- phone provisioning ----

    // jsGetButtons (vendor, model): the script's button template (JSON) of
    // that phone model. Default: the empty text, as when no script answers.
    shared_string (*jsGetButtons)(const shared_string& vendor, const shared_string& model);
    // jsGetVendorAndModels: every vendor and model the script has buttons
    // for (JSON). Default: the empty text.
    shared_string (*jsGetVendorAndModels)();

    // The JSON array of the ring tones ("value", "text", "intercom" per
    // tone), the texts for the given name (empty: the default). Default:
    // "[]", no ring tones.
    shared_string (*get_ringtone_list_json)(const shared_string& name);

    // ---- account forms of the web administration ----

    // save_account (request, domain, the account form): creates the
    // accounts the form describes, or imports and updates them from its CSV
    // texts, in the request's cached domain; what it created and the first
    // account it refused. Default: nothing is created or changed.
    account_save_outcome (*save_account)(http_request& c, int32_t domain, const account_form& form);
    // list_action (domain, list, action, selection): "delete_selected",
    // "enable_selected" or "disable_selected" on the selected rows of a
    // domain list ("accounts", "trunks", "adrbooks", "dialplans"); the
    // selection holds form fields as the list's web form sends them.
    // Default: nothing changes.
    void (*list_action)(int32_t domain, const shared_string& list, const shared_string& action,
                        const std::map<shared_string, shared_string>& selection);
    // account_bulk_action (request, domain, action, accounts): one bulk
    // action of the account list on the accounts (the form field "accounts",
    // blank-separated ids). Default: nothing happens.
    void (*account_bulk_action)(http_request& c, int32_t domain, const shared_string& action,
                                const shared_string& accounts);

    // save_adrbook_entry (request, domain, domain book, entry): stores one
    // "adrbook" entry of the domain: an existing entry of the domain is
    // updated, another domain's changes nothing, an empty id or "0" creates
    // one (shared with the domain-book flag, else the session's user's).
    // Default: nothing is stored.
    void (*save_adrbook_entry)(http_request& c, int32_t domain, bool domain_book, const adrbook_form& entry);

    // ---- scripts and the service flags of account and domain settings ----

    // jsEmitCallback (setting name, account, domain, value): tells the
    // scripts that a soft-phone setting ("counterpath", "zoiper") changed.
    // Default: nothing.
    void (*jsEmitCallback)(const shared_string& name, int32_t account, int32_t domain,
                           const shared_string& value);
    // service_flag_update (now in ms since 1970, account): the service flag
    // re-evaluates its state. Default: nothing.
    void (*service_flag_update)(uint64_t now_ms, int32_t account);

    // ---- mailboxes and messaging ----

    // email_password_reset (account, temporary password): mails the
    // password-reset template with the temporary password to the account's
    // e-mail address; false when the account has none. Default: false, no
    // mail, so no reset is stored.
    bool (*email_password_reset)(int32_t account, const shared_string& password);
    // The first account of an e-mail address in the map of e-mail addresses
    // to accounts; 0 for none. Default: 0, no address belongs to an account.
    int32_t (*email_address_account)(const shared_string& address);
    // voicemail_email (message row): sends the message's voicemail e-mail
    // to its owner, as the mailbox does after a new message (subsystem 24).
    // Default: no mail.
    void (*voicemail_email)(int32_t message);

    // ---- chat over SMS and the account setting policy ----

    // sms_sender_number (account): the number the account sends SMS from;
    // empty when SMS is not enabled for it. Default: empty, so a chat
    // message to an outside number is deleted and not sent.
    shared_string (*sms_sender_number)(int32_t account);
    // jsSendSmsNoResult (from, to, text): hands an SMS to the script hook.
    // Default: there is no script, nothing is sent.
    void (*jsSendSmsNoResult)(const shared_string& from, const shared_string& to, const shared_string& text);
    // jsSendSms (from, to, text, content type, attachment address): hands an
    // MMS to the script hook. Default: there is no script, nothing is sent.
    void (*jsSendSms)(const shared_string& from, const shared_string& to, const shared_string& text,
                      const shared_string& content_type, const shared_string& attachment_url);
    // ---- system administration: the syslog store, the failover monitor,
    // the ring tones and the scripts ----

    // syslog_json (out, account): the account's device syslog messages as
    // a JSON array, oldest first. Assigned by the syslog store. Default:
    // out is left as the caller set it ("[]").
    void (*syslog_json)(shared_string& out, int32_t account);
    // The failover monitor's settings and state as one JSON object, and its
    // update from a JSON body (writes its settings file). Assigned by the
    // failover monitor. Defaults: the object of a monitor that is off
    // (interval 0, empty texts, "actionurl" {}, "state" ""); the update
    // changes nothing.
    shared_string (*failover_json)();
    void (*failover_update)(const shared_string& json);
    // load_ringtones_xml (text): the ring-tone list of the provisioning,
    // from the text of its description file. Assigned by the ring-tone
    // loader of the provisioning. Default: nothing is loaded.
    void (*load_ringtones_xml)(const shared_string& text);
    // reload_script (name): fetches the script file of that name from the
    // web-page store and loads it into the system script context, which
    // runs it again only when its text changed. Assigned by the scripting
    // host. Default: nothing runs.
    void (*reload_script)(const shared_string& name);

    // ---- the translation dictionary's service and the performance mail ----

    // dict_submit_translation (page key, entry, language, text, submit):
    // stores the translation and, with submit, offers it to the dictionary
    // service when one is configured. Assigned by the dictionary service.
    // Default: the text is stored in the dictionary and the dictionary is
    // saved; nothing is sent anywhere.
    void (*dict_submit_translation)(const shared_string& page_key, const shared_string& entry,
                                    const shared_string& language, const shared_string& text, bool submit);
    // dict_fetch_latest: refreshes the dictionary from the dictionary
    // service. Default: nothing, the dictionary stays as it is.
    void (*dict_fetch_latest)();
    // dict_export_missing (language): exports the entries the language
    // still lacks, for translators. Default: nothing is exported.
    void (*dict_export_missing)(const shared_string& language);
    // jsPerformanceEmail: the script hook that mails the performance report
    // at once. Assigned by the scripting host. Default: no mail.
    void (*jsPerformanceEmail)();
};

extern rest_neighbours rest_hooks;

} // namespace pbx
