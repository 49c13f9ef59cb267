#pragma once
// Storing what the form for new accounts and the domain address-book
// editor send, for the web forms and the REST API alike.
//
// save_account acts in the request's domain in the name of a temporary
// session that carries only the type of the request's own session and the
// variable "domain": account creation records its outcome there, and
// nothing of it reaches the request's session.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"
#include "core/text_utils.h"

namespace pbx {

class http_request;

// The fields of the account form (absent ones empty; the two passwords
// already replaced by random ones when they came empty).
struct account_form {
    shared_string account_ext; // "/"-separated names of a new extension
    shared_string account;     // blank-separated new accounts of other types
    shared_string type;        // account type; empty: CSV import; "modify": CSV update
    shared_string first_name;
    shared_string last_name;
    shared_string position;
    shared_string department;
    shared_string building;
    shared_string password;
    shared_string web_pass;
    shared_string mb_pin;
    shared_string cell;
    shared_string email;
    shared_string mac;
    shared_string vendor;
    shared_string model;
    shared_string pnp; // the form's plug-and-play choice; not read (the system settings decide)
    shared_string dialplan;
    shared_string location;
    shared_string csv;
    shared_string csv1;
};

// The fields of one address-book entry (absent ones empty).
struct adrbook_form {
    shared_string id; // the entry's row id; empty or "0" for a new entry
    shared_string number;
    shared_string mobile;
    shared_string fax;
    shared_string first;
    shared_string last; // column "name"
    shared_string type;
    shared_string cmc;
    shared_string comment;
    shared_string speed;
    shared_string email;
    shared_string company;
    shared_string position;
    bool dnc = false;
    shared_string melody;
    shared_string category;
};

// What save_account made of the form: the primary names of the accounts
// it created, and the first account it refused with the answer word of
// account creation ("user_exists", "invalid_username", "no_username",
// "invalid_user_type"; "too_long" with the name of the form's field that
// is longer than an account takes) and the text that named it. A CSV import or update
// reports nothing here (its lines are logged one by one).
struct account_save_outcome {
    string_vector created;
    shared_string refusal;
    shared_string refused;
};

// By type: "extensions" makes the one account of account_ext ("201/alice":
// one account, primary name 201) with its personal data, phones (mac,
// blank-separated; vendor and model onto their "macs" rows) and, for a mac
// of 12 characters or more while pnp_open_on_creation is "true", an open
// plug-and-play window of pnp_duration minutes (10 when 0 or less); the
// empty type imports form.csv, "modify" updates from form.csv1; any other
// type makes one account per blank-separated word of form.account (a
// "colines" row gets the request's form field "trunk"), skipping refused
// names. A dial plan is stored only when it is the domain's or a global
// one, a location only when it is one of the domain's. An account is made
// whole or not at all: a refused one leaves every table, and any account
// that has one of the names, as it was.
account_save_outcome save_account(http_request& request, const account_form& form);

// The longest value an account takes in one of its personal text columns,
// far beyond what a person types: a number or name of 64 characters ("cell"
// too), a first, last or display name, position, department, building,
// vendor or model of 100, an e-mail address ("email", "email_address") of 254 (the most a mail server relays), a
// password, web password or PIN of 128. 0 for any other column, which these
// limits leave alone. Creation and the settings resource refuse longer.
int account_text_limit(const shared_string& column);
// True when value is longer than account_text_limit allows column.
bool account_text_too_long(const shared_string& column, const shared_string& value);

// Creates (id empty or "0") or updates the entry of the domain: the typed
// numbers go to "display_*", their normal forms to "number", "mobile" and
// "fax"; the speed code is then taken from every other entry of the domain.
// An id of another domain's entry, or of no entry, saves nothing. A new
// entry belongs to the domain, or with personal to the account of the
// request's session.
void save_adrbook_entry(http_request& request, int32_t domain, const adrbook_form& entry, bool personal = false);

} // namespace pbx
