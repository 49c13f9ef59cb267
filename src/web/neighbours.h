#pragma once
// Services that the web server's connection objects take from subsystems
// built after them, and from later parts of the web server itself. Each has
// a documented default; the owner assigns its own at start-up and tests
// assign fakes. A null member always means its default.
#include <cstdint>
#include <map>
#include <vector>

#include "core/shared_string.h"
#include "net/address.h"
#include "plat/clock.h"

namespace pbx {

class http_request;
struct web_session;

struct web_server_neighbours {
    // ---- the other protocols of a connection ----

    // csta_process_request: the CSTA frames in the connection's input.
    // Default: null, the input stays.
    void (*csta_process_request)(http_request& request);
    // csta_remove_session: drops the CSTA monitors and the web session of a
    // CSTA connection that ends. Default: null, nothing to remove.
    void (*csta_remove_session)(const shared_string& session_id);
    // ldap_process_request: the LDAP messages in the connection's input.
    // Default: null, the input stays.
    void (*ldap_process_request)(http_request& request);

    // ---- files and audio ----

    // http_request::send_file_chunk: sends the next piece of the open audio
    // file or download file. Default: null, and both files are closed
    // unsent (nothing can open them yet).
    void (*send_file_chunk)(http_request& request);

    // ---- time zones ----

    // timezone_entry::get_localtime3: utc_seconds broken down in the named
    // zone. Default: null, and "GMT" is broken down by the platform's UTC
    // conversion.
    bool (*get_localtime3)(uint32_t utc_seconds, const char* zone, plat::broken_time& out);
};

extern web_server_neighbours web_neighbours;

// The handlers that request dispatch, sessions, authentication and the
// WebSocket hand work to, owned by later parts of the web server and by
// later subsystems. A null member means its default.
struct web_dispatch_neighbours {
    // ---- REST router (subsystem 17) ----

    // http_request::rest_dispatch (method, path without query, body,
    // Content-Type header, Host header in lower case, query): routes and
    // answers a request under "/rest/"; it may throw. Default: the REST
    // answer 404 "Not Found" with an empty body.
    void (*rest_dispatch)(http_request& request, const shared_string& method, const shared_string& path,
                          const shared_string& body, const shared_string& content_type, const shared_string& host,
                          const shared_string& query);
    // http_request::is_domain_admin: the request's session (or its Basic
    // credentials) may administer the domain. Default: false.
    bool (*is_domain_admin)(http_request& request, int32_t domain);
    // http_request::is_user: the request may act as the account. Default:
    // false.
    bool (*is_user)(http_request& request, int32_t account);
    // get_form_fields2: the two form-decoded fields of a query. Default:
    // both empty.
    void (*get_form_fields2)(const shared_string& query, const char* name1, shared_string& value1,
                             const char* name2, shared_string& value2);

    // ---- REST sessions and logins (subsystem 18) ----

    // login_statistics_update: records a login attempt of the session made
    // through the request in "weblogin". Default: nothing recorded.
    void (*login_statistics_update)(http_request& request, web_session& session, bool success);

    // ---- web administration pages (subsystem 20) ----

    // choose_web_language: the language when it is a word of the allowed
    // blank-separated list, else the list's first word. Default: the
    // language unchanged.
    shared_string (*choose_web_language)(const shared_string& allowed, const shared_string& language);
    // json_request (request, access, body, status, reason, answer): runs a
    // JSON request of the web interface. Access 0 when the request carried
    // the administrator's Basic credentials (it acts as a built-in
    // administrator session), else 4 (the request's session counts).
    // Default: status 404, reason "Not Found", empty answer.
    void (*json_request)(http_request& request, int access, const shared_string& body, int& status,
                         shared_string& reason, shared_string& answer);
    // http_request::send_disk_file: streams a large file from disk.
    // Default: the file is read whole and sent with send_file_content.
    void (*send_disk_file)(http_request& request, const shared_string& path, const shared_string& type);

    // ---- scripts (subsystem 25) ----

    // jsAcmeChallenge: the key authorisation for an ACME HTTP-01 target.
    // Default: empty.
    shared_string (*jsAcmeChallenge)(const shared_string& target);
    // jsReceiveSms: hands an SMS callback to the script hook. Default:
    // nothing.
    void (*jsReceiveSms)(const shared_string& method, const shared_string& path, const shared_string& body);

    // ---- SOAP (subsystem 26) ----

    // soap_process_request: runs a SOAP or CSTA-over-HTTP request as the
    // session; sets status, reason and answer. A non-empty only_operation
    // (the "cmd" of the web interface's call) runs the operation element of
    // that name alone. Default: 500 "Not Implemented" with an empty answer.
    void (*soap_process_request)(web_session& session, const shared_string& body, const shared_string& only_operation,
                                 int& status, shared_string& reason, shared_string& answer);

    // ---- provisioning (subsystem 27) ----

    // match_pnp_request: a plug-and-play rule matches (host, path without
    // query, user agent); gives the file to render. Default: false.
    bool (*match_pnp_request)(const shared_string& host, const shared_string& path,
                              const shared_string& user_agent, shared_string& file_name);
    // is_safe_file_name: false for an empty name, names with "..", a
    // leading '.', '/' or '\', or text on both sides of a ':'. Default: false for every name, so the TFTP folder and
    // the page store are not offered.
    bool (*is_safe_file_name)(const shared_string& name);
    // Whether a lower-case user-agent product word is listed as
    // "prefix-user-agent" in the plug-and-play rules (served from the
    // "tftp/" folder). Default: false.
    bool (*is_tftp_user_agent)(const shared_string& product_word);

    // ---- e-mail and reports (subsystem 28) ----

    // is_printable_text: at least 16 characters, each 0x20..0x7F, CR or
    // LF. Default: false (sent WebSocket frames are logged in hex).
    bool (*is_printable_text)(const shared_string& text);

    // ---- page templates: dictionary, languages, time stamps ----

    // http_request::translate (page key, entry): the dictionary text of the
    // entry for the page in the request's language. Default: empty.
    shared_string (*translate)(http_request& request, const shared_string& page_key, const shared_string& entry);
    // dict_page_key: the dictionary page of a file name. Default: the name
    // without its last extension, "g" for an empty name.
    shared_string (*dict_page_key)(const shared_string& file_name);
    // dict_translate (page key, entry, language). Default: empty.
    shared_string (*dict_translate)(const shared_string& page_key, const shared_string& entry,
                                    const shared_string& language);
    // get_account_web_language: the web-interface language of an account.
    // Default: the setting "language_web", "en" when that is empty.
    shared_string (*get_account_web_language)(int32_t account);
    // format_gmt_month_date: the modification-time text of a file of the
    // page store for UTC seconds. Default: the UTC time written like the
    // built-in stamp, "Aug, 18 2020 10:48:26 GMT".
    shared_string (*format_gmt_month_date)(uint32_t utc_seconds);

    // ---- phone provisioning (subsystem 27): provisioning files, FTP ----

    // pnp_extract_mac (domain, file name, scheme "http"/"https", user agent,
    // out template, out authentication-required flag, out MAC, out match
    // text, out challenge flag, request variables): whether the file is a
    // provisioning file at all. It may write "curr_user" into the variables
    // after checking credentials of its own. Default: false, no file is a
    // provisioning file.
    bool (*pnp_extract_mac)(int32_t domain, const shared_string& file_name, const shared_string& scheme,
                            const shared_string& user_agent, shared_string& template_name, bool& auth_required,
                            shared_string& mac, shared_string& match, bool& challenge,
                            std::map<shared_string, shared_string>& vars);
    // pnp_note_phone_request (domain, MAC, remote address, account-known
    // flag, user agent): the accounts of the phone with that MAC. Default:
    // none.
    std::vector<int32_t> (*pnp_note_phone_request)(int32_t domain, const shared_string& mac,
                                                   const address_port& remote, bool account_known,
                                                   const shared_string& user_agent);
    // pnp_detect_http (MAC, user agent, remote address): records a phone
    // seen for the first time. Default: nothing recorded.
    void (*pnp_detect_http)(const shared_string& mac, const shared_string& user_agent, const address_port& remote);
    // pnp_deliver_file (domain, accounts, template, request variables): the
    // rendered file, empty when there is none; may set "content-type" and
    // "challenge" in the variables. Default: empty.
    shared_string (*pnp_deliver_file)(int32_t domain, const std::vector<int32_t>& accounts,
                                      const shared_string& template_name,
                                      std::map<shared_string, shared_string>& vars);
    // pnp_detect_tftp (file name, user name, remote address, out MAC, out
    // template, out encoding): recognises a TFTP or FTP file request.
    // Default: nothing recognised (every FTP file is "not found").
    void (*pnp_detect_tftp)(const shared_string& file_name, const shared_string& user_name,
                            const address_port& remote, shared_string& mac, shared_string& template_name,
                            shared_string& encoding);
    // get_pnp_parameter (domain, template text, file name, encoding,
    // accounts, attributes, filter flag, extra): renders the text of a
    // provisioning template (the model script's response for FTP, a page
    // for the script binding). Default: empty.
    shared_string (*get_pnp_parameter)(int32_t domain, const shared_string& template_name,
                                       const shared_string& file_name, const shared_string& encoding,
                                       const std::vector<int32_t>& accounts,
                                       const std::map<shared_string, shared_string>& attributes, bool filter,
                                       const shared_string& extra);
    // extract_mac_address (text, separator characters): the first run of
    // 12 hexadecimal digits, the separators skipped between them; empty
    // when there is none. Default: empty, so no "app/" device is found.
    shared_string (*extract_mac_address)(const shared_string& text, const shared_string& separators);

    // ---- scripts (subsystem 25): "app/" requests ----

    // jsApp (domain, account, method, base URL, path, body, content type,
    // in/out status, out reason, out content type, out body): the script
    // hook of "app/" requests. The caller passes status 500, which stays
    // when the script fails or answers no object; an object answer without
    // a numeric code gives 200. Default: nothing is run (500).
    void (*jsApp)(int32_t domain, int32_t account, const shared_string& method, const shared_string& base_url,
                  const shared_string& path, const shared_string& body, const shared_string& content_type,
                  int& status, shared_string& reason, shared_string& answer_type, shared_string& answer);

    // ---- logins, action pages and recording commands: later subsystems ----

    // connected_leg_of_extension (subsystem 23): the "legs" row of the
    // account's connected call, 0 when it is in none. Default: 0, so the
    // recording commands of web pages find no call.
    int32_t (*connected_leg_of_extension)(int32_t account);

    // http_request::client_address_in (subsystem 17): the peer matches the
    // address list ("adr", pw_adr). Default: true for an empty list, else
    // whether the peer's address is in the blank-separated list of
    // addresses and networks.
    bool (*client_address_in)(http_request& request, const shared_string& list);
    // user_setting_allowed (domain, account, setting name, new value)
    // (subsystem 17): whether a user may write that account setting.
    // Default: false for every name, so the Basic login writes no setting.
    bool (*user_setting_allowed)(int32_t domain, int32_t account, const shared_string& name,
                                 const shared_string& value);
    // http_request::admin_link (session, language, admins row) (subsystem
    // 20): prepares an administrator session and gives the page to show
    // after the login. Default: type 1 with the row, else 0; "lang" the
    // language or "en"; the session's "reg_link".
    shared_string (*admin_link)(http_request& request, web_session& session, const shared_string& language,
                                int32_t admin_row);
    // complete_login_address (login name, host) (subsystem 20): the name in
    // name@domain form. Default: kept when it has "@", else name "@" host.
    shared_string (*complete_login_address)(const shared_string& name, const shared_string& host);

    // click_to_dial (Call-ID, account, source, destination, extra): starts
    // a click-to-dial call for the account; the other variant is
    // call_control.click_to_dial2. Default: no call is started.
    void (*click_to_dial)(const shared_string& call_id, int32_t account, const shared_string& source,
                          const shared_string& destination, const shared_string& extra);

    // The AJAX handlers of the web interface (subsystem 20): each gives the
    // XML text of its answer. The lookups take the parameter's value and
    // the domain id as text; the address book and account suggestions also
    // the session's "id". Default: each null handler gives an empty text.
    shared_string (*ajax_verify_agents)(const shared_string& value, const shared_string& domain);
    shared_string (*ajax_verify_extension)(const shared_string& value, const shared_string& domain);
    shared_string (*ajax_verify_service_flag)(const shared_string& value, const shared_string& domain);
    shared_string (*ajax_suggest_extensions)(const shared_string& value, const shared_string& domain);
    shared_string (*ajax_suggest_attendants)(const shared_string& value, const shared_string& domain);
    shared_string (*ajax_suggest_conferences)(const shared_string& value, const shared_string& domain);
    shared_string (*ajax_suggest_service_flags)(const shared_string& value, const shared_string& domain);
    shared_string (*ajax_suggest_ivrnodes)(const shared_string& value, const shared_string& domain);
    shared_string (*ajax_speed_codes)(const shared_string& value, const shared_string& domain);
    shared_string (*ajax_suggest_adrbook)(const shared_string& value, const shared_string& domain,
                                          const shared_string& account);
    shared_string (*ajax_suggest_accounts)(const shared_string& value, const shared_string& domain,
                                           const shared_string& account);
    // ajax_acd_calls (queue, session, "f", "c", "r", "w").
    shared_string (*ajax_acd_calls)(int32_t queue, web_session& session, const shared_string& f,
                                    const shared_string& c, const shared_string& r, const shared_string& w);
    // ajax_remove (domain, account, page, default, session type, remove).
    shared_string (*ajax_remove)(const shared_string& domain, const shared_string& account,
                                 const shared_string& page, bool use_default, int32_t type, bool remove);
    // ajax_lang (page, default, language, session type).
    shared_string (*ajax_lang)(const shared_string& page, bool use_default, const shared_string& language,
                               int32_t type);

    // ---- audio and download pages: later subsystems ----

    // http_request::send_audio_range (file) (subsystem 18): answers a
    // request for a byte range of the audio file with 206 and says so.
    // Default: false, the whole file is sent.
    bool (*send_audio_range)(http_request& request, const shared_string& file);
    // messages_mark_read_by_call (Call-ID, message row) (subsystem 24): the
    // messages of that call become read; with an empty Call-ID only the
    // given row. Default: nothing is marked.
    void (*messages_mark_read_by_call)(const shared_string& call_id, int32_t message);
    // The file names of recordings of application accounts and greetings
    // (subsystems 21 to 24): attendant_recording_name (account, column),
    // attendant_recording_name1 (account, number as text),
    // attendant_recording_name2 (account), ivr_node_recording_name
    // (account, field), acd_recording_name (account, name),
    // hoot_recording_name (account, name) and greeting_file (account,
    // kind). Default: each null one gives the empty text, so there is
    // nothing to play.
    shared_string (*attendant_recording_name)(int32_t account, const shared_string& column);
    shared_string (*attendant_recording_name1)(int32_t account, const shared_string& number);
    shared_string (*attendant_recording_name2)(int32_t account);
    shared_string (*ivr_node_recording_name)(int32_t account, const shared_string& field);
    shared_string (*acd_recording_name)(int32_t account, const shared_string& name);
    shared_string (*hoot_recording_name)(int32_t account, const shared_string& name);
    shared_string (*greeting_file)(int32_t account, const shared_string& kind);
    // web_session::can_access_domain (session, domain) (subsystem 20): the
    // session may act in the domain. Default: types 0 and 1, and type 2
    // when the domain is the session's "domain".
    bool (*can_access_domain)(const web_session& session, int32_t domain);
};

extern web_dispatch_neighbours web_dispatch;

} // namespace pbx
