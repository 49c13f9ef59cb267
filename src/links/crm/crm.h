#pragma once
// CRM links: an extension's calls reported to its CRM account. Two kinds:
// "sf" (also an empty crm_type), which logs in through the SOAP partner
// API and then uses the REST data API with the session as bearer token
// (contact query, a Task for the contact found, the query's answer pushed
// to the user's web clients as "crmcontact"); and any other type, a CRM
// that speaks the SugarCRM REST API in its JSON form (login, a Calls
// record made or updated, a Contacts query by work phone, a relationship
// from the contact to the record).
//
// Every link state lives in a registry keyed "domain:account". Each step
// works on a copy, writes it back before its request goes out and each
// answer finds its copy again by the request's context, the key. Entries
// stay until the process ends. Passwords, their digests and session ids
// never reach a log in the clear. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"
#include "net/neighbours.h"

namespace pbx {

// The marker of a registry entry that a login has filled.
constexpr int32_t crm_valid_marker = 123456;

struct crm {
    shared_string domain;
    shared_string account;
    shared_string user;
    shared_string password;
    shared_string address;     // Salesforce login host, or the REST endpoint's URL
    shared_string session_id;
    shared_string user_id;
    shared_string number;      // the other party; the Calls record's name
    shared_string description;
    shared_string direction;   // "Inbound" or "Outbound"
    shared_string duration;    // talk time in milliseconds
    shared_string call_record_id;
    shared_string spare;
    shared_string contact_id;
    shared_string spare2;
    shared_string type;        // "sf" when given empty
    shared_string server_url;  // "https://" and the Salesforce instance host
    int32_t valid = 0;
    bool update = false;

    // Fills the fields, marks the object valid and sends the login of its
    // kind.
    void login(const shared_string& domain, const shared_string& account, const shared_string& user,
               const shared_string& password, const shared_string& address, const shared_string& number,
               const shared_string& description, const shared_string& direction, const shared_string& duration,
               const shared_string& spare, bool update, const shared_string& type);
    // Stores a copy in the registry; returns the key.
    shared_string update_object() const;
    shared_string key() const;

    void rest_request(const char* method, const shared_string& rest_data, webclient_callback callback);
    void soap_request(const char* verb, bool login, const shared_string& path, const shared_string& body,
                      webclient_callback callback);
    void login_answer(const shared_string& body);
    void log_call_entry();
    void find_contact();
    void log_call_task(const shared_string& answer);
    // The text with the password, its digest and the session id masked.
    shared_string masked(const shared_string& text) const;
};

// A copy of the registry entry (an empty entry is inserted when absent).
crm get_crm_object(const shared_string& key);
// The registry entry itself (inserted empty when absent).
crm& crm_map_get(const shared_string& key);
// The entry's validity marker (call_control.crm_map_get).
int32_t crm_map_valid(const shared_string& key);
// One login hook for call reports and "add-to-crm" (call_control.crm_login):
// on the registry's copy when from_registry, else on a new object.
void crm_login_hook(const shared_string& key, bool from_registry, int32_t domain, int32_t account,
                    const shared_string& user, const shared_string& password, const shared_string& address,
                    const shared_string& number, const shared_string& text, const shared_string& direction,
                    const shared_string& duration, const shared_string& cmc, bool end,
                    const shared_string& crm_type);
// Empties the registry (tests).
void crm_registry_clear();

// The SOQL condition of the Salesforce contact query for a number in the
// domain's international form: four groups (Phone, MobilePhone, HomePhone,
// OtherPhone) joined by "+OR+", the literals escaped for SOQL, then URL
// encoded.
shared_string crm_soql_condition(const shared_string& normalized);
// "'" doubled: the number as a literal of the SugarCRM query condition.
shared_string crm_sql_literal(const shared_string& text);
// The first four characters and "****".
shared_string crm_mask(const shared_string& secret);

} // namespace pbx
