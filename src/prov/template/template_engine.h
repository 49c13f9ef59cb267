#pragma once
// The provisioning template language: placeholders in curly braces are
// replaced by values of the phone being provisioned; directive placeholders
// make parts conditional, repeat a part per account or address-book entry,
// rewrite request attributes or demand credentials. Value words are looked
// up in a registration table, so the word families add themselves without
// touching the engine; any other word is output as written. Runs under
// "ctrl_run_mutex".

#include <cstdint>
#include <map>
#include <vector>

#include "core/shared_string.h"
#include "core/text_utils.h"

namespace pbx {

using pnp_attribute_map = std::map<shared_string, shared_string>;
// Output position -> length of a secret value written there.
using pnp_secret_spans = std::map<int32_t, int32_t>;

// Whose text a render runs: the system's (the system administrators'
// copies and the files of the installation) or the copy that a domain's
// administrators stored. What a user stored is never rendered at all.
enum class pnp_text_owner : uint8_t { system, domain };

// The bounds of the work of one render with every render nested in it
// (loop bodies, parameter templates, hashed files): a template that names
// itself several times would otherwise grow as the count to the power of
// the nesting depth, under the control mutex.
constexpr int32_t pnp_max_nested_renders = 50000;
constexpr int64_t pnp_max_render_output = 16 * 1024 * 1024; // bytes, nested outputs summed

// The work of one top-level render so far, shared by its nested renders.
struct pnp_render_budget {
    int32_t renders = 0;
    int64_t output = 0;
    bool exceeded = false;        // a bound was passed: the whole render gives ""
    bool depth_logged = false;    // the nesting limit is logged once per render
};

// One render in progress, as the value words see it.
struct pnp_render {
    int32_t domain = 0;  // the current domain
    int32_t account = 0; // the current account, 0 for none
    shared_string template_name;
    shared_string encoding;
    std::vector<int32_t>* accounts = nullptr;
    pnp_attribute_map* attributes = nullptr;
    int32_t loop_index = 0;
    pnp_secret_spans* spans = nullptr;
    shared_string output;
    int depth = 0;                // nesting of renders
    bool* challenged = nullptr;   // set when a render demanded credentials
    pnp_render_budget* budget = nullptr;
    pnp_text_owner owner = pnp_text_owner::system; // whose text this render runs
    shared_string placeholder;    // the word's placeholder text, trimmed

    // The three ways a word writes its value.
    void encoded(const shared_string& value);
    void secret(const shared_string& value);
    void raw(const shared_string& value) { output.append(value); }
};

// A value word: handler(render, arguments), argument 0 being the word.
using pnp_word_handler = void (*)(pnp_render& render, const string_vector& arguments);
void pnp_register_word(const char* word, pnp_word_handler handler);
// Whether the template language reads the word (a directive or a
// registered value word); any other word is written out as it stands.
bool pnp_placeholder_known(const shared_string& word);

// Renders template text for a phone. The account list and the attributes
// are the caller's: "require-credentials" replaces the list, directives
// write attributes. loop_index is 1 for HTTP delivery, 0 for TFTP/FTP.
// A render whose work passes the bounds above gives "" (logged once).
shared_string get_pnp_parameter(int32_t domain, const shared_string& text, const shared_string& template_name,
                                const shared_string& encoding, std::vector<int32_t>& accounts,
                                pnp_attribute_map& attributes, int32_t loop_index, pnp_secret_spans& spans,
                                pnp_text_owner owner = pnp_text_owner::system);
// A nested render inside a word (a parameter's template, a hashed file):
// the current domain, template name, encoding, attributes, owner and
// budget, its own stack; beyond the nesting limit it gives "" and logs
// once, past the budget it ends the whole render.
shared_string pnp_render_nested(pnp_render& outer, const shared_string& text, std::vector<int32_t> accounts,
                                 int32_t loop_index, pnp_secret_spans& spans);
// The HTTP delivery's entry: "" for a template the domain's rules (the
// system's when the domain has none) do not name; otherwise the request is
// logged (credentials masked) and rendered with loop index 1.
shared_string filter_configuration_file(int32_t domain, const shared_string& text,
                                        const shared_string& template_name, const shared_string& encoding,
                                        std::vector<int32_t>& accounts, pnp_attribute_map& attributes,
                                        pnp_secret_spans& spans, pnp_text_owner owner = pnp_text_owner::system);
// Placeholders replaced by the map's values (names trimmed, lower case);
// unknown names vanish. No directives, no escaping.
shared_string replace_placeholders(const shared_string& text, const std::map<shared_string, shared_string>& values);

// The placeholder between the last '{' before the first '}' and that '}'.
bool next_placeholder(const shared_string& text, shared_string& before, shared_string& placeholder,
                      shared_string& rest);
// Arguments split at single blanks outside double quotes; a backslash makes
// the next character ordinary. Quotes and backslashes stay.
void pnp_split_arguments(const shared_string& text, string_vector& out);
shared_string pnp_argument(const string_vector& arguments, size_t index);
bool pnp_output_enabled(const std::vector<int32_t>& stack);
shared_string pnp_encode_value(const shared_string& value, const shared_string& encoding);
// Encodes, records the span of a non-empty result at output's length.
shared_string pnp_encode_list(const shared_string& value, const shared_string& encoding,
                              const shared_string& output, pnp_secret_spans& spans);
string_vector pnp_tokenize(const shared_string& text, const std::vector<const char*>& operators);
bool pnp_condition_compare(int32_t domain, int32_t account, const pnp_attribute_map& attributes,
                           const shared_string& comparison);
bool pnp_condition_eval(int32_t domain, int32_t account, const pnp_attribute_map& attributes,
                        const shared_string& condition);
bool is_version_number(const shared_string& text);
bool version_greater(const shared_string& a, const shared_string& b);

} // namespace pbx
