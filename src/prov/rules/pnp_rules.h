#pragma once
// The provisioning rules: the rules file ("pnp.xml" by default, the setting
// pnp_description) loaded into one rule set per domain (0: the system), the
// template parameters it declares, the user-agent prefixes served from the
// TFTP folder, the message-waiting patterns, and the test whether a request
// path is a provisioning file. Everything here runs under "ctrl_run_mutex"
// and has no lock of its own.

#include <cstdint>
#include <map>
#include <set>

#include "core/shared_string.h"

namespace pbx {

// One rule, from one "file" element; its name is the key it is stored under.
struct pnp_file_definition {
    shared_string encoding;  // "tar", "image", "binary", "xml", else plain text
    shared_string category;
    shared_string resolution;
    std::map<shared_string, int32_t> patterns;  // pattern -> MAC position (-1: none)
    shared_string vendor;
    shared_string user_agent;  // expression that the User-Agent must contain; empty: any
    bool tftp = true;
    bool http = true;
    bool https = true;
    bool anonymous = false;
    bool log = false;
    int32_t uamac = 0;
    bool digest = false;
    shared_string uri_username;
    shared_string uri_password;
};

using pnp_rule_set = std::map<shared_string, pnp_file_definition>;

struct pnp_parameter_definition {
    shared_string value;  // the default text
    bool textarea = false;
    shared_string display;
    shared_string vendor;
};

// Domain id (0: system) -> its rules. A domain has an entry only after a
// top-level load for it.
extern std::map<int32_t, pnp_rule_set> pnp_rule_sets;
// Declared template parameters, filled by the system's file only.
extern std::map<shared_string, pnp_parameter_definition> pnp_parameter_definitions;
// Lower-case user-agent prefixes by the domain whose top-level load named
// them; a load replaces only its own domain's set.
extern std::map<int32_t, std::set<shared_string>> pnp_prefix_user_agents;
// Message-waiting expressions by loading domain; rebuilt by each top-level
// load of that domain.
extern std::map<int32_t, std::set<shared_string>> pnp_mwi_notify_patterns;
// Every name an "include" named; only grows.
extern std::set<shared_string> pnp_included_files;

// Loads one rules text for a domain (0: system). top is true for a file
// loaded on its own, false for an included one; rows are the "pnp_parms"
// row ids still unclaimed, shared by a top-level load and its includes.
void load_pnp_xml(int32_t domain, const shared_string& text, bool top, std::set<int32_t>& rows);

// Reads the rules file named by pnp_description and loads it for the
// domain: the system's text, then the domain's own copy where it has one.
// For the system, every domain holding a copy is loaded again; a domain
// without a copy drops its set and so uses the system's.
void reload_pnp_rules(int32_t domain);
// For the configuration reload: reloads the domain's rules when name is the
// rules file or a file it included; answers whether it did.
bool pnp_rules_file_changed(int32_t domain, const shared_string& name);

// Whether the request (host name, path without query, User-Agent) asks
// for a provisioning file: the host's domain rules, then the system's. On
// true file_name is the matched tail of the path.
bool match_pnp_request(const shared_string& host, const shared_string& path, const shared_string& user_agent,
                       shared_string& file_name);
// The same test against one domain's rules.
bool match_pnp_rules(int32_t domain, const shared_string& path, const shared_string& user_agent,
                     shared_string& file_name);
// File-name pattern: '?' matches any character and captures it, '#' a hex
// digit, anything else itself in either ASCII case; lengths must agree.
bool pnp_pattern_match(const shared_string& text, const shared_string& pattern, shared_string& captured);
// Whether a registration with this User-Agent in the domain gets the
// message-summary NOTIFY by the rules' patterns.
bool pnp_mwi_notify_match(int32_t domain, const shared_string& user_agent);
// Whether the lower-case product word of a User-Agent is a
// "prefix-user-agent" of any loaded rules file.
bool pnp_is_prefix_user_agent(const shared_string& product_word);

// Forgets every rule set and side table (tests and shutdown).
void pnp_rules_clear();

} // namespace pbx
