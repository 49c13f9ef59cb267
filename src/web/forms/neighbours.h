#pragma once
// The actions of the web forms that other parts of the web interface and
// later subsystems carry out. The form dispatcher (form_dispatch.h) picks at
// most one action word of a submitted form and calls the member named after
// that word with the request: its form (vars), its session (get_session),
// and the session's account and domain (account, domain) are all there.
//
// Default of every action member: null, nothing happens and the page is
// served. The owners assign their functions in wire_web_forms() (wire.h);
// tests assign fakes.
#include <vector>

#include "web/http_request.h"

namespace pbx {

// An action of one word. It answers nothing: the dispatcher serves the
// page afterwards.
using form_action = void (*)(http_request& request);
// An action that may answer the request itself (a download); true when it
// did, and then no page follows.
using answering_form_action = bool (*)(http_request& request);

// What an ActiveSync client is started with.
struct activesync_login {
    shared_string domain;   // the domain id, decimal
    shared_string account;  // the account id, decimal
    shared_string username;
    shared_string password;
    shared_string address;  // the server address
    bool verify_certificate = true;
    bool calendar = false;
    shared_string room;
    shared_string timer;    // decimal seconds
};

struct web_forms_neighbours {
    // ---- phone provisioning (subsystem 27) ----

    // rps_sync_system: resets the redirect service's list of phones and
    // adds every phone of the table "macs" again. Default (never null):
    // nothing happens, logged at WEBSERVER 5 "syncmacs: provisioning not
    // available".
    void (*rps_sync_system)();

    // ---- system maintenance ----
    form_action save;        // administrator settings form
    form_action savetar;     // configuration restore from the field "tar"
    form_action savepnp;     // plug-and-play parameter values
    form_action importcert;  // certificate import
    form_action savemoh;     // music-on-hold upload (the dispatcher then clears the form's variables)
    form_action saveaudio;   // audio upload
    form_action restart;     // reboot of the host
    form_action upload;      // file upload
    form_action templates;   // web template edit
    form_action translation; // translation entries

    // ---- dial plans, trunks, conferences, address book ----
    form_action adddialplan;   // new dial plan named by the field "name"
    form_action addconf;       // scheduled conference
    form_action searchadrbook; // address-book search variables of the session
    form_action activesync;    // ActiveSync start for the session's account
    form_action loadadrbook;   // address-book import

    // ---- ActiveSync clients (contact and calendar synchronisation) ----
    // The REST layer's wire_rest() forwards both to the members of the same
    // name in rest_resources_hooks, where their owner wires them.

    // activesync_is_valid (key "domain:account"): the client stored under
    // the key has been started before. Default (null): false.
    bool (*activesync_is_valid)(const shared_string& key);
    // activesync_start (key, copy, login): starts a copy of the stored
    // client (copy true) or a newly constructed one, which stores itself
    // under the key. Default (null): nothing is started.
    void (*activesync_start)(const shared_string& key, bool copy, const activesync_login& login);

    // ---- caches and call ports ----
    form_action clear_wavcache; // one entry of the audio cache (field "file")
    form_action clear_callport; // one call port (field "port")
    form_action deletecert;     // certificate removal

    // ---- account and domain editing ----
    form_action editaccount;
    form_action addacc;
    form_action editdomain;  // called only for a session that administers the request's domain
    form_action addreg;      // static registration
    form_action sendim;      // instant message to extensions
    form_action clearlog;    // log clearing
    form_action clearreg;    // registrations of the session's account
    form_action welcome;     // welcome e-mail to the session's account
    form_action testemail;   // test e-mail
    form_action checksync;   // configuration re-read request to one registration
    form_action trunkreg;    // trunk re-registration
    form_action adrbookdel;  // address-book entry deletion
    form_action domaindel;   // domain name removal
    form_action gotodomain;  // switch of the session's domain
    form_action domainedit;  // switch of the session's domain for its edit page
    form_action dialplandel; // dial plan deletion
    form_action dialentrydel; // dial plan entry deletion
    form_action send_cdr;    // CDR report mail of the session's domain
    form_action sq;          // agent-group selection of the session's account
    form_action msgdel;      // message deletion
    form_action pagedel;     // web page copy deletion
    form_action delete_conf; // scheduled conference deletion
    answering_form_action sched_conf; // iCalendar invitation download
    answering_form_action load_conf;  // conference recording download
    form_action delete_call; // call hang-up

    // ---- selections on lists ----
    form_action delete_selected;
    form_action reboot_selected;
    form_action disable_selected;
    form_action enable_selected;
    form_action disable_trunks;
    form_action enable_trunks;
    form_action delete_address;
    form_action white_list;
    form_action black_list;
    // The next four are called only for an administrator of the domain.
    form_action clear_reg;
    form_action remove_cellphone;
    form_action remove_email;
    form_action remove_mac;
    form_action delete_voicemail;
    form_action delete_recording;
    form_action delete_outbound;
    form_action reset_outbound;
    form_action edit_texts;      // translation edit mode
    form_action delete_dialplan;
    form_action delete_domain;   // the domains listed in the field "domains"
    form_action domain_log_level;
    form_action deletemoh;       // the music-on-hold sources listed in the field "moh"
    form_action deleteaudio;     // the audio files listed in the field "audio"
    form_action acc_action;      // bulk action on accounts
    form_action addob;           // numbers added to an agent group's outbound list
    form_action setloc;          // location of the session's account

    // ---- services of later subsystems for the list actions ----

    // web_base_url (domain): "scheme://host" of the domain's web interface.
    // Default (null): "http://" followed by the request's host name.
    shared_string (*web_base_url)(int32_t domain);
    // email_welcome (account, base URL): the welcome e-mail of the account.
    // Default (null): nothing is sent.
    void (*email_welcome)(int32_t account, const shared_string& base_url);
    // greeting_image_url (account): the local file of the account's
    // uploaded picture, empty when it has none. Default (null): empty, no
    // file is deleted.
    shared_string (*greeting_image_url)(int32_t account);
    // hoot_stop (account, message): ends the paging the account runs for
    // the message. Default (null): nothing is stopped.
    void (*hoot_stop)(int32_t account, int32_t message);
    // set_account_buttons (phone row, text): replaces the phone's button
    // list; the empty text erases it. Default (null): buttons unchanged.
    void (*set_account_buttons)(int32_t phone, const shared_string& text);

    // ---- scheduled conferences (subsystem 23) and the CDR report mail ----

    // conference_create (values): creates a scheduled conference from the
    // moderator's account id as text followed by the form fields "room",
    // "date", "start", "end", "name", "emails", "numbers", "record",
    // "mod_enter", "mod_exit" and "initiate_call", in this order (12 texts).
    // Default (null): nothing is created.
    void (*conference_create)(const std::vector<shared_string>& values);
    // conference_invitation_ics (schedules row): the conference's iCalendar
    // invitation. Default (null): none, and the page is served.
    shared_string (*conference_invitation_ics)(int32_t schedule);
    // conference_recording_name (the row's "mpin"): the recording's file.
    // Default (null): empty, and the page is served.
    shared_string (*conference_recording_name)(const shared_string& mpin);
    // send_cdr_report (domain, address, days, the domain's "cdr_as_att"
    // form): mails the domain's CDR report. Wired by the program's start to
    // the report mails. Default (null): nothing is sent.
    void (*send_cdr_report)(int32_t domain, const shared_string& address, int32_t days, const shared_string& form);

    // ---- system maintenance: web templates and the test e-mail ----

    // reload_web_file_system (file name): applies a changed file of the
    // system level at once (area codes, dial plans, ring tones, script
    // modules, the provisioning rules). Wired by wire_rest(). Default
    // (null): nothing is reloaded; the stored copy counts from the next
    // start.
    void (*reload_web_file_system)(const shared_string& name);
    // send_mail (recipients ';'-separated, subject, body, attachment text or
    // empty). Wired by wire_mail(). Default (never null): the mail is not
    // sent, logged at EMAIL 3 "Mail to %s not sent: no mail service".
    void (*send_mail)(const shared_string& to, const shared_string& subject, const shared_string& body,
                      const shared_string& attachment);

    // ---- agent groups (subsystem 22) ----

    // acd_calls_table_rows (out, domain, group, connected, ringing,
    // waiting): the HTML rows of the group's live calls, each labelled with
    // the text of its state. Wired by wire_apps(). Default (null): no rows.
    void (*acd_calls_table_rows)(shared_string& out, int32_t domain, int32_t group, const shared_string& connected,
                                 const shared_string& ringing, const shared_string& waiting);

    // ---- the domain form ----

    // domain_setting_reserved (column): the "domains" column is one of the
    // hosting settings only system administrators set (the domain
    // configuration keys). Wired by wire_rest(). Default (null): every
    // column counts as reserved, so a domain administrator's domain form
    // writes nothing but the caller id where that is open to him.
    bool (*domain_setting_reserved)(const shared_string& column);
};

extern web_forms_neighbours web_forms;

} // namespace pbx
