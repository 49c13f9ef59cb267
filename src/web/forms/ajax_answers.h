#pragma once
// The XML answers of the older web pages' "ajax.htm" requests: whether an
// account name exists, type-ahead suggestions of accounts, speed-dial codes
// and address-book entries, the live calls of an agent group and a web
// template's text. The dispatch itself is ajax_action (web/ajax_actions.h).
//
// The domain and account ids come as decimal texts. Names typed by users
// and imported address-book entries are XML-escaped wherever they go into
// an answer. Rows are visited in ascending row id.
//
// Control half, under "ctrl_run_mutex".
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct web_session;

// ---- checks of a typed name: "<params><code>..." answers ----

// 404 "Not Found" with the first blank-separated name that is no account of
// the domain as "extension"; 200 "Ok" when all are (or there are none).
shared_string ajax_verify_agents(const shared_string& names, const shared_string& domain);
// 200 "Already Exists" when the name is an account of the domain (taken),
// else 404 "Not Found".
shared_string ajax_verify_extension(const shared_string& name, const shared_string& domain);
// 200 "Ok" when the name is a service flag of the domain, else 404.
shared_string ajax_verify_service_flag(const shared_string& name, const shared_string& domain);

// ---- suggestions: "<ResultSet>" lists of the accounts whose alias name
// begins with the prefix, compared exactly ----

shared_string ajax_suggest_extensions(const shared_string& prefix, const shared_string& domain);
shared_string ajax_suggest_attendants(const shared_string& prefix, const shared_string& domain);
shared_string ajax_suggest_conferences(const shared_string& prefix, const shared_string& domain);
shared_string ajax_suggest_service_flags(const shared_string& prefix, const shared_string& domain);
shared_string ajax_suggest_ivrnodes(const shared_string& prefix, const shared_string& domain);
// The domain's speed-dial codes that begin with the prefix ("8": those
// that begin with "*"), after the item "Codes in Use".
shared_string ajax_speed_codes(const shared_string& prefix, const shared_string& domain);
// The address-book entries of the account (the domain's shared ones for no
// account) whose first name or name begins with the prefix, ignoring case:
// one item for the number and one for the mobile number.
shared_string ajax_suggest_adrbook(const shared_string& prefix, const shared_string& domain,
                                   const shared_string& account);
// The domain's accounts whose first name, display or alias name begins
// with the prefix, ignoring case; the empty list for an empty prefix.
shared_string ajax_suggest_accounts(const shared_string& prefix, const shared_string& domain,
                                    const shared_string& account);
// The display text of an account in the table of its kind; empty for
// extensions, calling cards and unknown kinds.
shared_string account_type_display(int32_t row, const shared_string& type);

// ---- agent-group calls and web templates ----

// The live calls of the agent group as escaped HTML rows in "<Calls>", for
// the session's "domain" and "queue", with the texts c (connected), r
// (ringing) and w (waiting), which the rows carry HTML-escaped. The answer
// is kept for 5 s per group and texts, and handed meanwhile to every
// caller that asks with the same texts; f is not used.
shared_string ajax_acd_calls(int32_t group, web_session& session, const shared_string& f, const shared_string& c,
                             const shared_string& r, const shared_string& w);
// Forgets every kept agent-group answer (tests).
void ajax_acd_calls_forget();

// The text of the web page template as the domain and account see it, or
// the built-in text with use_default (deleting the stored copy first with
// remove), in "<resultSet><content>"; empty unless the access type may
// (0 and 1; 2 for a domain other than 0).
shared_string ajax_load_template(const shared_string& domain, const shared_string& account, const shared_string& page,
                                 bool use_default, int32_t type, bool remove);

} // namespace pbx
