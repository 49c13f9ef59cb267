#pragma once
// Provisioning files over HTTP: the rule and MAC of a request, the produced
// answer (a rendered template, a raw file, a picture or a tar archive with a
// picture), its masked copy on disk and in the history, and the small text
// helpers that the TFTP server and the web server share. Runs under
// "ctrl_run_mutex".

#include <cstdint>
#include <map>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

struct pnp_file_definition;

// Content of this size or more is never copied to disk.
constexpr int pnp_copy_limit = 0x40000;
// A history file of this size or more receives no further lines.
constexpr int pnp_history_file_limit = 16384;

// Whether a rule of the domain's rule set (the system's when the domain has
// none) admits the file for the transport ("http", "https" or "tftp") and
// user agent. Outputs: the rule's name, whether it needs credentials, the
// MAC (user agent, URL credentials, or the file name), the '?' characters
// of the pattern, and the rule's digest flag. May set "curr_user" after
// checking credentials in the URL or a Basic header; a "curr_user" already
// present stays only when it names an account of the domain.
bool pnp_extract_mac(int32_t domain, const shared_string& file_name, const shared_string& transport,
                     const shared_string& user_agent, shared_string& template_name, bool& auth_required,
                     shared_string& mac, shared_string& captured, bool& digest,
                     std::map<shared_string, shared_string>& attributes);

// The first run of exactly 12 hexadecimal digits (separator skipped inside
// a run, 0: none), upper case; empty when there is none.
shared_string extract_mac_address(const shared_string& text, char separator);
// The MAC written at the start of the text, '-' and ':' skipped; empty when
// anything else comes before 12 digits.
shared_string pnp_mac_from_text(const shared_string& text);
// The text before its first NUL; empty when it holds none.
shared_string text_before_nul(const shared_string& text);
// Whether a requested name may be used as a path below a served folder.
bool is_safe_file_name(const shared_string& name);
// The content with every span (position -> length) written as '*'.
shared_string pnp_mask_secret_spans(const shared_string& content, const std::map<int32_t, int32_t>& spans);

// The answer for the rule named template_name; sets "content-type". An
// anonymous picture rule may append the phone's first account to the list.
// Templates and raw files come from the administrators' copies (system,
// domain) or the installation's files, never from a user's own copy.
shared_string pnp_deliver_file(int32_t domain, std::vector<int32_t>& accounts, const shared_string& template_name,
                               std::map<shared_string, shared_string>& attributes);
// A tar archive holding the picture of the rule as one file named entry.
shared_string pnp_tar_image(int32_t domain, int32_t account, const shared_string& entry,
                            const pnp_file_definition& rule, std::map<shared_string, shared_string>& attributes);

// The header text with the Authorization value and the "uri-password"
// query value written as "****".
shared_string pnp_mask_header(const shared_string& header);
// The value of name=... in the text (name at the start, or behind '?' or
// '&') written as "****", up to '&', blank, CR, LF or the end. The rules
// name the URL's password field freely, so it is masked by its name.
shared_string pnp_mask_query_value(const shared_string& text, const shared_string& name);

} // namespace pbx
