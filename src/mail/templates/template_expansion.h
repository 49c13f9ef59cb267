#pragma once
// The template language of the e-mail and web templates: brace groups whose
// first word is "ssi" are directives (variables, conditional sections,
// includes, click-to-dial links, value labels, branding texts, captured
// mail headers), "lng" groups insert dictionary texts, every other brace
// group is plain text. substitute_variables is the plain "{name}" form that
// translated texts, action URLs, dial plans and provisioning texts use.
//
// Control half, under ctrl_run_mutex (settings, tables and account values
// are read during the expansion). Neither operation reports errors: what
// cannot be resolved gives empty text or is copied as it stands.
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "core/shared_string.h"
#include "mail/smtp/email_message.h"

namespace pbx {

// Byte-wise order of variable names; lookups by a view of the name need no
// copy of it.
struct template_name_less {
    using is_transparent = void;
    static std::string_view view(const shared_string& s) { return std::string_view(s.data(), size_t(s.length())); }
    bool operator()(const shared_string& a, const shared_string& b) const { return view(a) < view(b); }
    bool operator()(std::string_view a, const shared_string& b) const { return a < view(b); }
    bool operator()(const shared_string& a, std::string_view b) const { return view(a) < b; }
};

// The variables of one template mail, name -> value. "lang" is the
// language of dictionary texts ("en" when absent; an empty value is passed
// on as it is), "user" the decimal account id of the click-to-dial links,
// and "images" collects the blank-separated names of the inline images the
// expansion linked.
using template_variables = std::map<shared_string, shared_string, template_name_less>;

// Includes nest at most this deep (the outer template is depth 0), and a
// file that is already being expanded further out is not included again: a
// template that includes itself, directly or through other files, ends. A
// refused include contributes nothing and is logged (EMAIL, level 4).
constexpr int template_include_depth_limit = 8;

// Expands the template. page is the template's file name (its dictionary
// page, "email_cdr.htm" for example); includes are read from the web page
// store of the domain. Captured headers are appended to headers, image
// names to variables["images"]. The result has blanks, tabs, CR and LF
// removed from both ends.
shared_string expand_template(const shared_string& text, int32_t domain, template_variables& variables,
                              const shared_string& page, mail_header_list& headers);

// Replaces each "{name}" or "{name/default}" (blanks, tabs, CR and LF
// around it ignored) by the variable's value, by the default when the
// variable is present and empty, and leaves the group as it stands when
// the variable is absent. A "{" with another "{" before its "}" is copied
// as an ordinary character.
shared_string substitute_variables(const shared_string& text, const template_variables& variables);
// The same over a list of pairs (the first pair of a name counts).
shared_string substitute_variables(const shared_string& text,
                                   const std::vector<std::pair<shared_string, shared_string>>& variables);

// The year of this program's build date ("Dec 18 2026" -> "2026").
shared_string template_build_year();

} // namespace pbx
