#pragma once
// The identity headers of an outbound trunk call: From, To,
// P-Asserted-Identity, P-Preferred-Identity, Remote-Party-ID, Privacy,
// P-Charging-Vector, Diversion, the request URI, the outbound proxy,
// Geolocation and further header lines, made from the trunk's header
// templates (trunks "hf", "ht", "hpai", "hppi", "hrpi", "hpr", "hcv", "hd",
// "hru", "user_defined_hdr") or, for a trunk with a script ("code"), by the
// script.
//
// A template is text with variables in braces and conditional parts:
//
//   "{from-display}" <{from-uri}>                      the default From
//   {if clip true}{trunk}{fi clip true}{ifn clip true}{ext}{fin clip true}
//   icid-value={icid-value};orig-ioi={orig-ioi}
//
// "{if NAME VALUE}" ... "{fi NAME VALUE}" keeps the text between only when
// the variable equals VALUE (missing VALUE: the empty text); "ifn"/"fin"
// when it differs. A name no variable has stays in the output as written.
// Inside double quotes the '"' and '\' of values are escaped with '\'.
// "{open}" and "{close}" give the braces themselves.
//
// Values never bring line breaks into a header: every CR and LF of a value
// is dropped where it is inserted (only a template's own line breaks
// separate the further header lines). The trunk password is offered to the
// templates but never logged.
//
// Control half, under ctrl_run_mutex; reads tables only (the rule sets may
// store an account's new EPID).
#include <cstdint>
#include <map>

#include "core/shared_string.h"

namespace pbx {

class name_addr;

// Variable name -> value, in byte order of the names; names are
// case-sensitive.
using header_variables = std::map<shared_string, shared_string>;

// What the start-dialog request of a trunk call carries; an empty optional
// header is left out.
struct trunk_headers {
    shared_string from;
    shared_string to;
    shared_string p_asserted_identity;
    shared_string p_preferred_identity;
    shared_string remote_party_id;
    shared_string privacy;
    shared_string p_charging_vector;
    shared_string request_uri;
    shared_string outbound_proxy;
    // Header lines separated by the template's own line breaks.
    shared_string other;
    shared_string diversion;
    shared_string geolocation;
};

// The headers of the call object's trunk call to the request target (the
// dial string: a URI). clip: the caller's identity is to be withheld.
// Missing trunk, account, leg or location rows read as empty values.
void trunk_request_headers(int32_t trunk, int32_t domain, int32_t account, int32_t call,
                           const shared_string& target, bool clip, trunk_headers& out);

// The template with its variables and conditions expanded.
shared_string header_variable_expand(const header_variables& variables, const shared_string& templ);

// The trunk's template in the column (else the default template), expanded
// and written as a name-addr whose URI has a scheme ("sip" when it had
// none); empty when both templates are empty.
shared_string make_trunk_header(int32_t trunk, const header_variables& variables,
                                const shared_string& default_template, const shared_string& column);

// The variables of one party (prefix "from", "to", "ppi", "pai", "rpi"):
// display, scheme, user, host, port and URI forms, and the party itself
// (the anonymous identity when clip is set). to: the party is the called
// one, whose number is the target's global number in the trunk's style.
void add_party_variables(const shared_string& prefix, const name_addr& party, header_variables& variables,
                         int32_t call, int32_t trunk, bool clip, const shared_string& global_uri_number, bool to);

// The "locations" row of the account (an extension's own, when it belongs
// to the domain), else the domain's default location; 0 when neither.
int32_t get_account_location(int32_t domain, int32_t account);

} // namespace pbx
