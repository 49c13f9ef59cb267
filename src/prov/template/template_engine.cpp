/*
 * Turns a provisioning template into the file for one phone. filter_configuration_file checks that
 * a rule exists and logs the attributes, get_pnp_parameter sets up the shared state, and a
 * renderer walks the text from one placeholder to the next, running directives itself and passing
 * other words to registered handlers. Loop bodies and parameter values are rendered by
 * pnp_render_nested, which starts a new renderer with its own output and condition stack but the
 * same attributes and budget. Going over the budget, or a failed credentials check, makes the
 * whole result empty instead of cutting it short. Positions of secrets are collected beside the
 * output, and each level moves the spans of its nested text to its own offsets. The caller must
 * hold ctrl_run_mutex.
 */
#include "prov/template/template_engine.h"

#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "core/domain_log.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/regex.h"
#include "core/run_mutexes.h"
#include "core/text_escape.h"
#include "db/schema.h"
#include "net/address.h"
#include "prov/delivery/phone_records.h"
#include "prov/delivery/pnp_delivery.h"
#include "prov/neighbours.h"
#include "prov/rules/pnp_rules.h"
#include "prov/template/named_values.h"
#include "web/request_log.h"

namespace pbx {

namespace {

// Renders nested deeper than this give nothing.
constexpr int max_render_depth = 16;

// What counts as a blank at the edges of placeholders and of the operands in conditions.
const shared_string blanks(" \t\r\n");

// The table lives inside the function so that it is built on first use, and words can be
// registered from any point of the program's start.
std::unordered_map<std::string, pnp_word_handler>& word_table()
{
    static std::unordered_map<std::string, pnp_word_handler> table;
    return table;
}

// Only the ASCII letters change; other bytes, such as those of UTF-8 characters, stay as they are
// whatever the locale.
shared_string lower_view(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return shared_string(out.data(), int(out.size()));
}

shared_string attribute_of(const pnp_attribute_map& attributes, const char* key)
{
    auto it = attributes.find(shared_string(key));
    return it == attributes.end() ? shared_string() : it->second;
}

// One set of closers serves all conditions: the stack does not record which word opened a level,
// so any of these closes the innermost one.
bool is_closer(std::string_view word)
{
    return word == "fi" || word == "fi_parm" || word == "fin_parm" || word == "fi_attr" || word == "fi_model" ||
           word == "fi_gt" || word == "fi_multicast";
}

// The placeholder text trimmed, without its first argument.
shared_string behind_word(const shared_string& trimmed)
{
    // Conditions are read from this text and not from the split arguments, so their blanks and
    // operators stay as written: "if a == b" gives "a == b".
    const int blank = trimmed.find(" ");
    return blank < 0 ? shared_string() : trimmed.substr_from(blank + 1).trim_set(blanks);
}

void log_prov(int32_t domain, int level, const shared_string& text)
{
    log_global_and_domain(domain, log_category_prov, level, [&] { return text; });
}

// Ends the whole render of which r is a part, with one log line.
void render_over_budget(pnp_render& r, const char* what, int64_t bound)
{
    // Levels above a stopped render may come here as well; the flag keeps the log to one line for
    // the whole render.
    if (r.budget->exceeded)
        return;
    r.budget->exceeded = true;
    log_global_and_domain(r.domain, log_category_prov, 2, [&] {
        shared_string line;
        return format_text(line, "PnP render of %s stopped: more than %s %s", 3, format_arg_string(r.template_name),
                           format_arg_string(shared_string(bound)), format_arg_text(what));
    });
}

// The value of a declared parameter for the current account, or its
// default; false when the name is not declared.
bool parameter_value(const pnp_render& r, const shared_string& name, shared_string& value)
{
    // Uses the same row order as the parameter word, but the stored text comes back unrendered, so
    // placeholders in it are not replaced before the comparison.
    auto definition = pnp_parameter_definitions.find(name);
    if (definition == pnp_parameter_definitions.end())
        return false;
    const int32_t row = find_pnp_parm(account_domain(r.account), r.account, name);
    value = row > 0 ? tables::pnp_parms.get(row, "value") : definition->second.value;
    return true;
}

// The index counts the domain's multicast groups from 0, in the order in which the search returns
// them.
bool in_multicast_group(const pnp_render& r, int32_t index)
{
    if (r.account == 0 || index < 0)
        return false;
    const resultset groups = search_users("domain", shared_string(r.domain), "type", "hoots");
    int32_t n = 0;
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        const int32_t row = tables::users.get(*it, "id").to_int();
        // Groups of another mode are passed over before counting, so they do not shift the index.
        if (!tables::hoots.get(row, "mode").equals("multicast"))
            continue;
        // With index 1 the first multicast group only raises n to 1, and the second one is taken.
        if (n++ < index)
            continue;
        const shared_string ext = tables::hoots.get(row, "ext");
        // A group without a list of extensions takes in every account of the domain.
        return ext.empty() || prov_neighbours.account_matches_list(r.account, ext);
    }
    return false;
}

// The address-book rows the accounts see: their personal entries and
// their domain's shared ones, as the extension's (else the domain's)
// preference allows.
std::set<int32_t> address_book_entries(const std::vector<int32_t>& accounts)
{
    // The set keeps an entry that several accounts share from appearing more than once, and puts
    // the rows in ascending order.
    std::set<int32_t> out;
    table& book = tables::adrbook;
    for (int32_t account : accounts) {
        const int32_t domain = account_domain(account);
        shared_string preference;
        const int32_t extension = tables::users.get(account, "id").to_int();
        // Only extensions have a preference. For other accounts it stays empty, which counts as
        // "both".
        if (tables::users.get(account, "type").equals("extensions") && extension != 0) {
            preference = tables::extensions.get(extension, "adrbook_pref");
            if (preference.empty())
                preference = tables::domains.get(domain, "adrbook_pref");
        }
        const bool any = preference.empty() || preference.equals("both");
        // A personal entry carries its account in "user", and a shared one leaves that column
        // empty. A preference other than "both", "personal" or "domain" selects neither kind.
        if (any || preference.equals("personal"))
            for (int32_t row : book.list2("domain", shared_string(domain), "user", shared_string(account)))
                out.insert(row);
        if (any || preference.equals("domain"))
            for (int32_t row : book.list2("domain", shared_string(domain), "user", shared_string()))
                out.insert(row);
    }
    return out;
}

// Works through one text for one render state. It keeps only a reference to that state, which must
// outlive it, and serves a single run, since the stack and the stop flag are not reset.
class renderer {
public:
    explicit renderer(pnp_render& r) : r_(r) {}

    shared_string run(const shared_string& text);

private:
    bool enabled() const { return pnp_output_enabled(stack_); }
    // A render without a budget has no bounds, so the pointer is tested first.
    bool over_budget() const { return r_.budget && r_.budget->exceeded; }
    void directive_or_word(const shared_string& raw, shared_string& rest);
    void loop(bool address_book, const string_vector& arguments, shared_string& rest);
    bool require_credentials();

    pnp_render& r_;
    // One number for each open condition: 0 while no branch has held yet, 1 inside the branch that
    // holds, 2 once a branch has been used up. Output needs a 1 on every level.
    std::vector<int32_t> stack_;
    // Set when the credentials check fails; it ends this run at the next placeholder.
    bool stop_ = false;
};

// Copies the text between placeholders and hands each placeholder on, until the text, the budget
// or the stop flag ends the walk.
shared_string renderer::run(const shared_string& text)
{
    shared_string rest = text;
    shared_string before, placeholder, after;
    while (!stop_ && !over_budget() && next_placeholder(rest, before, placeholder, after)) {
        // In a branch that is switched off the text is dropped, but its placeholder is still
        // handed on, because conditions inside it must open and close their levels.
        if (enabled())
            r_.output.append(before);
        // The rest must move on before the call: a loop reads its body from rest and moves it past
        // the end word.
        rest = after;
        directive_or_word(placeholder, rest);
    }
    // A run that was stopped returns nothing, although the output may already hold the part
    // written before.
    if (stop_ || over_budget())
        return shared_string();
    if (enabled())
        r_.output.append(rest);
    return r_.output;
}

// The order of the tests matters. The words before the test of on are acted on in switched-off
// text too: conditions must keep the stack balanced, and loops must take their body out of the
// text.
void renderer::directive_or_word(const shared_string& raw, shared_string& rest)
{
    const shared_string trimmed = raw.trim_set(blanks);
    string_vector args;
    pnp_split_arguments(trimmed, args);
    const shared_string word_text = pnp_argument(args, 0).to_lower();
    const std::string_view word = view_of(word_text);
    const bool on = enabled();
    // A function and not a value, so that a condition is evaluated only where its result is
    // needed. It uses the domain of the current account.
    auto condition = [&] {
        return pnp_condition_eval(account_domain(r_.account), r_.account, *r_.attributes, behind_word(trimmed));
    };
    // The argument is the name of a request attribute, and the result is that attribute's value,
    // empty when the request lacks it.
    auto named = [&](size_t i) {
        auto it = r_.attributes->find(pnp_argument(args, i));
        return it == r_.attributes->end() ? shared_string() : it->second;
    };

    if (word == "if") {
        stack_.push_back(condition() ? 1 : 0);
    } else if (word == "elif" && !stack_.empty()) {
        int32_t& top = stack_.back();
        // A level that had its branch goes to 2 and the condition is not evaluated. After an "if"
        // that held, the level runs 1, 2 through "elif" and stays 2 at "else"; after one that
        // failed, the condition decides between 1 and 0.
        top = top != 0 ? 2 : (condition() ? 1 : 0);
    } else if (word == "else" && !stack_.empty()) {
        int32_t& top = stack_.back();
        // Only a level where no branch has held opens here. An "else" outside any condition does
        // not come here and is treated like an ordinary word further down.
        top = top == 0 ? 1 : 2;
    } else if (is_closer(word) && !stack_.empty()) {
        stack_.pop_back();
    } else if (word == "if_parm" || word == "ifn_parm") {
        // The comparison ignores case, and an attribute that is absent equals an empty argument.
        // The inequality turns the result round for ifn_parm.
        const bool same = equals_nocase(view_of(named(1)), view_of(pnp_argument(args, 2)));
        stack_.push_back(same != (word == "ifn_parm") ? 1 : 0);
    } else if (word == "if_attr") {
        // An empty search result counts as no match, so a pattern that matches only empty text
        // does not open the branch.
        stack_.push_back(regex_search(named(1), pnp_argument(args, 2)).empty() ? 0 : 1);
    } else if (word == "if_model") {
        // Any of the listed models will do, compared without regard to case; with an empty list
        // the branch stays closed.
        const shared_string model = attribute_of(*r_.attributes, "model").to_upper();
        bool any = false;
        for (size_t i = 1; i < args.size(); ++i)
            any = any || args[i].to_upper().equals(model);
        stack_.push_back(any ? 1 : 0);
    } else if (word == "if_gt") {
        const shared_string name = pnp_argument(args, 1);
        shared_string value;
        // Both sides are compared as whole numbers, so 10 is greater than 9. A parameter that is
        // not declared is logged and counts as greater.
        if (parameter_value(r_, name, value)) {
            stack_.push_back(value.to_int() > pnp_argument(args, 2).to_int() ? 1 : 0);
        } else {
            shared_string line("PnP parameter ");
            line.append(name);
            line.append(" not found");
            log_prov(account_domain(r_.account), 7, line);
            stack_.push_back(1);
        }
    } else if (word == "if_multicast") {
        stack_.push_back(in_multicast_group(r_, pnp_argument(args, 1).to_int()) ? 1 : 0);
    } else if (word == "use-account") {
        // Accounts are numbered from 1 in the template. With two accounts, a number of 3 sets the
        // account to 0, and words that need an account then write nothing until another one is
        // chosen.
        const int32_t n = pnp_argument(args, 1).to_int();
        r_.account = n >= 1 && size_t(n) <= r_.accounts->size() ? (*r_.accounts)[size_t(n - 1)] : 0;
    } else if (word == "ere") {
        (*r_.attributes)[pnp_argument(args, 1)] = regex_substitute_plain(named(2), pnp_argument(args, 3));
    } else if (word == "password-start" || word == "password-end") {
        // Markers for the reader of the template; nothing to do.
    } else if (word == "loop-start" || word == "adrbook-start") {
        // The loop takes its body from rest and leaves rest behind its end word, so the walk in
        // run goes on after the loop.
        loop(word == "adrbook-start", args, rest);
    } else if (!on) {
        // Everything below writes or changes something only while enabled.
    } else if (word == "set") {
        // A template can change stored settings while it is rendered, so rendering is not a
        // read-only step. Without an account there is nothing to change, and only a log line is
        // left.
        if (r_.account == 0)
            log_prov(r_.domain, 7, shared_string::concat("PnP set without an account: ", pnp_argument(args, 1)));
        else
            set_account_setting(r_.account, pnp_argument(args, 1), pnp_argument(args, 2));
    } else if (word == "get") {
        // The lookup reports whether the value is stored encrypted; such a value must be written
        // through secret, or its place would be missing from the spans.
        bool encrypted = false;
        const shared_string value =
            provision_certificate(r_.domain, r_.account, *r_.attributes, pnp_argument(args, 1), encrypted);
        if (encrypted)
            r_.secret(value);
        else
            r_.encoded(value);
    } else if (word == "lc" || word == "loop-count") {
        // Adds the counter of the current pass to the argument: in the pass with counter 3 an
        // argument of 10 writes 13.
        r_.raw(shared_string(pnp_argument(args, 1).to_int() + r_.loop_index));
    } else if (word == "log") {
        string_vector values;
        for (size_t i = 2; i < args.size(); ++i)
            values.push_back(provision_certificate(r_.domain, r_.account, *r_.attributes, args[i]));
        log_prov(r_.domain, pnp_argument(args, 1).to_int(), shared_string::concat("LOG ", join(values, ' ')));
    } else if (word == "open-curly") {
        r_.raw("{");
    } else if (word == "close-curly") {
        r_.raw("}");
    } else if (word == "require-credentials") {
        // A request whose phone already has an account skips the check. Otherwise a failed check
        // ends the render with an empty result.
        if (r_.account == 0 && !require_credentials())
            stop_ = true;
    } else {
        // The whole placeholder is stored before the call, for handlers that need their text
        // unsplit.
        auto handler = word_table().find(std::string(word));
        if (handler != word_table().end()) {
            r_.placeholder = trimmed;
            handler->second(r_, args);
        }
        else
            r_.raw(raw);
    }
}

// Cuts the body out of the remaining text and renders it once for each account or address-book
// row. The body ends at the first end word, so a loop cannot hold another one of its own kind.
void renderer::loop(bool address_book, const string_vector& args, shared_string& rest)
{
    const char* end_word = address_book ? "adrbook-end" : "loop-end";
    shared_string body;
    shared_string scan = rest;
    shared_string before, placeholder, after;
    shared_string continue_at;
    bool ended = false;
    bool any = false;
    while (next_placeholder(scan, before, placeholder, after)) {
        body.append(before);
        // The end word is compared as it stands between the braces, without trimming or changing
        // case.
        if (placeholder.equals(end_word)) {
            ended = true;
            continue_at = after;
            break;
        }
        // The scanner strips the braces, so they are put back; the nested render needs them to
        // find the placeholders again.
        body.append("{");
        body.append(placeholder);
        body.append("}");
        any = true;
        scan = after;
        continue_at = after;
    }
    // Without an end word the body reaches as far as the last placeholder, and the text after it
    // follows the loop once. With no placeholder at all the body is dropped, and the text goes on
    // from where the loop began.
    if (!ended && !any)
        continue_at = rest;
    rest = continue_at;

    const shared_string start = pnp_argument(args, 1);
    const shared_string end = pnp_argument(args, 2);
    // The counter starts at 1 and the limit is 9999 unless the template says otherwise. The limit
    // itself is not reached: with 1 and 5 there are at most four passes, numbered 1 to 4.
    int32_t counter = start.empty() ? 1 : start.to_int();
    const int32_t limit = end.empty() ? 9999 : end.to_int();
    std::vector<int32_t> items;
    if (address_book) {
        // Each row's number takes the account's place in the nested render, so words inside the
        // body must expect an address-book row there.
        for (int32_t row : address_book_entries(*r_.accounts))
            items.push_back(row);
    } else {
        items = *r_.accounts;
    }
    // This counts the passes for the surrounding text, so a count word behind the loop starts from
    // the number of passes. It rises in switched-off text too, where nothing is rendered.
    r_.loop_index = 0;
    const bool on = enabled();
    for (size_t i = 0; i < items.size() && counter < limit; ++i) {
        if (on) {
            // Each pass collects its secrets in a map of its own, counted from the start of its
            // text. They are moved by the output's length before that text is appended: a secret
            // at 4 in a pass that starts at 200 is entered at 204.
            pnp_secret_spans inner;
            const int32_t at = r_.output.length();
            const shared_string text = pnp_render_nested(r_, body, {items[i]}, counter, inner);
            r_.output.append(text);
            for (const auto& [position, length] : inner)
                (*r_.spans)[position + at] = length;
        }
        ++r_.loop_index;
        ++counter;
    }
}

// Decides whether the request may go on without a known account. It accepts the phone's own
// password or an open pairing window, and then fills in the accounts that the render lacks.
bool renderer::require_credentials()
{
    pnp_attribute_map& attributes = *r_.attributes;
    const shared_string mac = attribute_of(attributes, "mac");
    // A request without a MAC address, or with one that has no row, leaves phone without a usable
    // row and is refused below.
    const int32_t phone = mac.empty() ? 0 : tables::macs.find("adr", mac);
    bool accepted = false;
    if (phone > 0) {
        const string_vector parts = split_words(attribute_of(attributes, "authorization"), ' ');
        if (parts.size() >= 2 && parts[0].to_lower().equals("basic")) {
            // Split at the first ':' only: a device password may hold ':'.
            const shared_string decoded = base64_decode(parts[1]);
            // The user name must equal the MAC address of the request. An empty stored password
            // never matches, so a phone without one can get in only through the pairing window.
            const int colon = decoded.find(":");
            const shared_string pass = tables::macs.get(phone, "pass");
            accepted = colon >= 0 && decoded.left(colon).equals(mac) && !pass.empty() &&
                       decoded.substr_from(colon + 1).equals(pass);
        }
        // The pairing window is looked up only when the password did not already match.
        accepted = accepted || pnp_pairing_open(phone);
    }
    if (!accepted) {
        // The attribute tells the caller to ask for credentials. The flag is shared by all levels,
        // so a refusal inside a nested text also empties the top-level result, although the stop
        // flag ends only its own renderer.
        attributes[shared_string("challenge")] = shared_string("true");
        if (r_.challenged)
            *r_.challenged = true;
        return false;
    }
    // The domain comes from the phone's row, because the render may have started without a
    // matching one.
    const int32_t domain = tables::macs.get(phone, "domain").to_int();
    const address_port remote(attribute_of(attributes, "ip"), 0);
    *r_.accounts = pnp_note_phone_request(domain, mac, remote, true, shared_string());
    // The list has just been replaced, so the current account must be chosen anew, and the domain
    // then follows from it. At the top level the list is the caller's own and the caller sees the
    // change.
    r_.account = r_.accounts->empty() ? 0 : r_.accounts->front();
    r_.domain = account_domain(r_.account);
    return true;
}

// Returns -1, 0 or 1. The most specific reading that fits both sides is used: IPv4 address, whole
// number, version, and last plain text.
int compare_values(const shared_string& left, const shared_string& right)
{
    if (is_ipv4_text(left) && is_ipv4_text(right)) {
        const shared_string a = ip_text_to_bytes(left);
        const shared_string b = ip_text_to_bytes(right);
        // Comparing byte by byte puts an address ending in 9 before one ending in 10, which text
        // order would turn round. The bytes are read as unsigned because a plain char may make
        // values from 128 up negative.
        for (int i = 0; i < 4; ++i) {
            const unsigned char x = (unsigned char)a.at(i);
            const unsigned char y = (unsigned char)b.at(i);
            if (x != y)
                return x < y ? -1 : 1;
        }
        return 0;
    }
    // As numbers 9 is less than 10; as text it would be greater.
    if (left.is_number() && right.is_number()) {
        const int32_t a = left.to_int();
        const int32_t b = right.to_int();
        return a < b ? -1 : a > b ? 1 : 0;
    }
    // "2.9.0" is less than "2.10.0", as the parts are compared as numbers. When neither side is
    // greater the versions are equal.
    if (is_version_number(left) && is_version_number(right))
        return version_greater(left, right) ? 1 : version_greater(right, left) ? -1 : 0;
    // Text is compared without regard to ASCII case, so "Phone" equals "phone".
    const shared_string a = lower_view(view_of(left));
    const shared_string b = lower_view(view_of(right));
    const int c = view_of(a).compare(view_of(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

} // namespace

// For values from outside the template: the file's encoding is applied so that they cannot break
// its syntax.
void pnp_render::encoded(const shared_string& value) { output.append(pnp_encode_value(value, encoding)); }

void pnp_render::secret(const shared_string& value)
{
    // The span is entered while the argument is evaluated, before the append, so the output's
    // length is still the start of the value.
    output.append(pnp_encode_list(value, encoding, output, *spans));
}

// Registering a name again replaces its handler. The name is stored as given, while lookups use
// lower case.
void pnp_register_word(const char* word, pnp_word_handler handler) { word_table()[word] = handler; }

// Tells whether the engine would understand a word, without rendering anything. A directive added
// to the renderer must be added to the list here too, or it will be reported as unknown.
bool pnp_placeholder_known(const shared_string& word)
{
    // The directives that renderer::directive_or_word reads itself.
    static constexpr std::string_view directives[] = {
        "if", "elif", "else", "if_parm", "ifn_parm", "if_attr", "if_model", "if_gt", "if_multicast",
        "use-account", "ere", "password-start", "password-end", "loop-start", "loop-end", "adrbook-start",
        "adrbook-end", "set", "get", "lc", "loop-count", "log", "open-curly", "close-curly", "require-credentials",
    };
    const shared_string lower = word.to_lower();
    const std::string_view w = view_of(lower);
    if (is_closer(w))
        return true;
    for (std::string_view d : directives)
        if (d == w)
            return true;
    return word_table().count(std::string(w)) != 0;
}

// Finds the first closing brace that has an opening one before it and pairs it with the nearest of
// those. In "a { b {mac} c" the placeholder is "mac", and "a { b " is the text before it. When
// nothing is found the three results are left untouched.
bool next_placeholder(const shared_string& text, shared_string& before, shared_string& placeholder,
                      shared_string& rest)
{
    const std::string_view t = view_of(text);
    size_t open = std::string_view::npos;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '{') {
            open = i;
        } else if (t[i] == '}' && open != std::string_view::npos) {
            before = text.left(int(open));
            placeholder = text.substr(int(open + 1), int(i - open - 1));
            rest = text.substr_from(int(i + 1));
            return true;
        }
    }
    return false;
}

// Splits at blanks outside quotes. Quotes and backslashes stay in the arguments: the text set name
// "a b" gives three, the last still with its quotes.
void pnp_split_arguments(const shared_string& text, string_vector& out)
{
    out.clear();
    const std::string_view t = view_of(text);
    std::string current;
    bool quoted = false;
    bool have = false;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        // A backslash takes the next character with it, so an escaped quote does not open or close
        // a quoted part and an escaped blank does not split. At the very end of the text it is an
        // ordinary character.
        if (c == '\\' && i + 1 < t.size()) {
            current += c;
            current += t[++i];
            have = true;
        } else if (c == '"') {
            quoted = !quoted;
            current += c;
            have = true;
        } else if (c == ' ' && !quoted) {
            // Repeated blanks give no empty arguments, because something must have been collected
            // first.
            if (have)
                out.push_back(shared_string(current.data(), int(current.size())));
            current.clear();
            have = false;
        } else {
            current += c;
            have = true;
        }
    }
    // The last argument has no blank behind it. A quote that is never closed runs to the end of
    // the text and ends up here.
    if (have)
        out.push_back(shared_string(current.data(), int(current.size())));
}

// A missing argument reads as empty, which spares the handlers a test of the count.
shared_string pnp_argument(const string_vector& arguments, size_t index)
{
    return index < arguments.size() ? arguments[index] : shared_string();
}

// Outside any condition the stack is empty and output is on. One level that is not 1 switches off
// everything within it.
bool pnp_output_enabled(const std::vector<int32_t>& stack)
{
    for (int32_t state : stack)
        if (state != 1)
            return false;
    return true;
}

shared_string pnp_encode_value(const shared_string& value, const shared_string& encoding)
{
    // Any encoding other than these two, including none, leaves the value as it is except for its
    // line breaks, which become blanks.
    if (encoding.equals("xml"))
        return xml_escape(value);
    if (encoding.equals("json"))
        return json_escape(value);
    // A line break in a value would add lines of its own to the file.
    if (value.find("\r") < 0 && value.find("\n") < 0)
        return value;
    return value.replace_all("\r", " ").replace_all("\n", " ");
}

// Returns the escaped text for the caller to append and notes where it will stand. The caller must
// append it to output next, with nothing in between.
shared_string pnp_encode_list(const shared_string& value, const shared_string& encoding,
                              const shared_string& output, pnp_secret_spans& spans)
{
    // The span needs the escaped length: in XML one character can become several, and a span of
    // the raw length would leave the end of the secret uncovered. An empty value gets no span.
    const shared_string escaped = pnp_encode_value(value, encoding);
    if (!escaped.empty())
        spans[output.length()] = escaped.length();
    return escaped;
}

// Splits a text into operands and operators that take turns, so the operands stand at the even
// places: "a >= 5" gives "a", ">=" and "5".
string_vector pnp_tokenize(const shared_string& text, const std::vector<const char*>& operators)
{
    string_vector out;
    const std::string_view t = view_of(text);
    size_t from = 0;
    size_t i = 0;
    while (i < t.size()) {
        const char* matched = nullptr;
        // The first operator in the list that fits is taken, so longer ones must come before their
        // own beginnings; with ">" ahead of ">=" the "=" would land in the operand.
        for (const char* op : operators)
            if (t.substr(i).starts_with(op)) {
                matched = op;
                break;
            }
        if (!matched) {
            ++i;
            continue;
        }
        out.push_back(text.substr(int(from), int(i - from)).trim_set(blanks));
        out.push_back(shared_string(matched));
        i += std::string_view(matched).size();
        from = i;
    }
    // The last operand is added even when it is empty, so the result is never empty and always has
    // an odd count.
    out.push_back(text.substr_from(int(from)).trim_set(blanks));
    return out;
}

// Needs at least two parts made of digits only: "7" is a plain number and "7." has an empty part,
// so neither is a version.
bool is_version_number(const shared_string& text)
{
    const string_vector parts = split(text, '.');
    if (parts.size() < 2)
        return false;
    for (const shared_string& p : parts) {
        if (p.empty())
            return false;
        for (char c : view_of(p))
            if (c < '0' || c > '9')
                return false;
    }
    return true;
}

// The first part that differs decides. If the shared parts are equal the longer version is
// greater, so "2.1.0" ranks above "2.1".
bool version_greater(const shared_string& a, const shared_string& b)
{
    const string_vector x = split(a, '.');
    const string_vector y = split(b, '.');
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        const int32_t p = x[i].to_int();
        const int32_t q = y[i].to_int();
        if (p != q)
            return p > q;
    }
    return x.size() > y.size();
}

bool pnp_condition_compare(int32_t domain, int32_t account, const pnp_attribute_map& attributes,
                           const shared_string& comparison)
{
    const string_vector t = pnp_tokenize(comparison, {"==", "!=", ">=", "<=", ">", "<"});
    // Exactly one operator is allowed: a bare name gives one token and a chained comparison five,
    // and both count as false.
    if (t.size() != 3)
        return false;
    // Both sides go through the same lookup of named values, so a name may stand on either side.
    const shared_string left = provision_certificate(domain, account, attributes, t[0]);
    const shared_string right = provision_certificate(domain, account, attributes, t[2]);
    const int c = compare_values(left, right);
    const std::string_view op = view_of(t[1]);
    if (op == "==")
        return c == 0;
    if (op == "!=")
        return c != 0;
    if (op == ">")
        return c > 0;
    if (op == "<")
        return c < 0;
    if (op == ">=")
        return c >= 0;
    // Only "<=" is left, since the tokens can hold no operator outside the list above.
    return c <= 0;
}

// "&&" binds closer than "||", and there are no brackets: "a==1 && b==2 || c==3" holds whenever c
// is 3. An empty condition is false.
bool pnp_condition_eval(int32_t domain, int32_t account, const pnp_attribute_map& attributes,
                        const shared_string& condition)
{
    const string_vector terms = pnp_tokenize(condition, {"||"});
    // Steps of two pass over the operators between the terms.
    for (size_t i = 0; i < terms.size(); i += 2) {
        const string_vector comparisons = pnp_tokenize(terms[i], {"&&"});
        bool all = true;
        // The first comparison that fails ends its group, and the remaining lookups are not made.
        for (size_t j = 0; j < comparisons.size() && all; j += 2)
            all = pnp_condition_compare(domain, account, attributes, comparisons[j]);
        if (all)
            return true;
    }
    return false;
}

// Renders a text within a running render and returns it without touching the outer output. The
// account list is a copy, so changes made to it inside do not reach the outer render; the
// attributes are shared, so changes to them do.
shared_string pnp_render_nested(pnp_render& outer, const shared_string& text, std::vector<int32_t> accounts,
                                 int32_t loop_index, pnp_secret_spans& spans)
{
    pnp_render_budget* budget = outer.budget;
    if (budget && budget->exceeded)
        return shared_string();
    // A parameter whose value names itself would go on without end; the depth stops it. The first
    // refusal is logged, and the flag in the budget keeps later ones quiet.
    if (outer.depth + 1 > max_render_depth) {
        if (!budget || !budget->depth_logged)
            log_prov(outer.domain, 2, shared_string::concat("PnP nesting too deep in ", outer.template_name));
        if (budget)
            budget->depth_logged = true;
        return shared_string();
    }
    // Depth alone does not bound the work, as loops inside loops multiply the renders. The count
    // covers all levels together, and the render that brings it to the bound still runs.
    if (budget && ++budget->renders > pnp_max_nested_renders) {
        render_over_budget(outer, "nested renders", pnp_max_nested_renders);
        return shared_string();
    }
    // Output and placeholder are not taken over, so the nested text starts empty. Whatever a
    // handler needs from the surrounding render has to be copied here.
    pnp_render inner;
    inner.domain = outer.domain;
    inner.template_name = outer.template_name;
    inner.encoding = outer.encoding;
    // Points to the parameter of this call, which lives until the nested run has ended.
    inner.accounts = &accounts;
    inner.account = accounts.empty() ? 0 : accounts.front();
    inner.attributes = outer.attributes;
    inner.loop_index = loop_index;
    inner.spans = &spans;
    inner.depth = outer.depth + 1;
    inner.challenged = outer.challenged;
    inner.budget = budget;
    inner.owner = outer.owner;
    renderer run(inner);
    const shared_string out = run.run(text);
    if (!budget)
        return out;
    // The text is counted at each level that it passes through, so 100 characters from a loop
    // inside a parameter add 200.
    budget->output += out.length();
    if (!budget->exceeded && budget->output > pnp_max_render_output)
        render_over_budget(outer, "bytes of nested output", pnp_max_render_output);
    // Once a bound is passed, the text made so far is dropped as well.
    return budget->exceeded ? shared_string() : out;
}

shared_string get_pnp_parameter(int32_t domain, const shared_string& text, const shared_string& template_name,
                                const shared_string& encoding, std::vector<int32_t>& accounts,
                                pnp_attribute_map& attributes, int32_t loop_index, pnp_secret_spans& spans,
                                pnp_text_owner owner)
{
    // The lookups and the tables behind them rely on this lock, and taking it is left to the
    // caller.
    ctrl_run_mutex.must_own("get_pnp_parameter", 1);
    if (!accounts.empty())
        accounts_neighbours.set_lastcall(accounts.front());
    bool challenged = false;
    pnp_render r;
    r.domain = domain;
    r.template_name = template_name;
    r.encoding = encoding;
    r.accounts = &accounts;
    r.account = accounts.empty() ? 0 : accounts.front();
    r.attributes = &attributes;
    r.loop_index = loop_index;
    r.spans = &spans;
    r.challenged = &challenged;
    // One budget for the whole call, passed to the nested renders by pointer; it must live until
    // the run below is over.
    pnp_render_budget budget;
    r.budget = &budget;
    r.owner = owner;
    renderer run(r);
    const shared_string out = run.run(text);
    // The budget counts nested output only, so the length of the whole file is checked here once
    // more.
    if (!budget.exceeded && out.length() > pnp_max_render_output)
        render_over_budget(r, "bytes of output", pnp_max_render_output);
    // After a refused check or a passed bound the caller gets an empty text and never a part of a
    // file.
    return challenged || budget.exceeded ? shared_string() : out;
}

// Renders a template only when a rule exists for its name, in the domain's set or, if the domain
// has none, in set 0. Without a rule the result is empty.
shared_string filter_configuration_file(int32_t domain, const shared_string& text,
                                        const shared_string& template_name, const shared_string& encoding,
                                        std::vector<int32_t>& accounts, pnp_attribute_map& attributes,
                                        pnp_secret_spans& spans, pnp_text_owner owner)
{
    auto set = pnp_rule_sets.find(domain);
    if (set == pnp_rule_sets.end())
        set = pnp_rule_sets.find(0);
    if (set == pnp_rule_sets.end())
        return shared_string();
    auto rule = set->second.find(template_name);
    if (rule == set->second.end())
        return shared_string();
    // The attributes are gathered only when one of the two logs takes level 9; domain 0 has no log
    // of its own.
    const bool global = log_enabled(log_category_prov, 9);
    const bool local = domain >= 1 && log_domain_enabled(domain, log_category_prov, 9);
    if (global || local) {
        string_vector lines;
        const shared_string& secret_name = rule->second.uri_password;
        for (const auto& [name, value] : attributes) {
            shared_string shown;
            if (name.equals("ip")) {
                shown = ip_to_string(value, true);
            } else if (name.equals("authorization") || (!secret_name.empty() && name.equals(secret_name)) ||
                       is_secret_field_name(view_of(name))) {
                shown = "****";
            } else {
                // The request's header lines and target ("header",
                // "resource") carry the credentials a second time.
                const shared_string masked = pnp_mask_query_value(mask_request_secrets(value), secret_name);
                // Line breaks are made visible so that each attribute stays on one log line. The
                // masking runs before this, while the header lines are still separate.
                shown = masked.replace_all("\r", "\\r").replace_all("\n", "\\n");
            }
            shared_string line(name);
            line.append(": ");
            line.append(shown);
            lines.push_back(line);
        }
        const shared_string message = shared_string::concat("Filter configuration file ", template_name);
        const shared_string extra = join_by(lines, "\r\n");
        if (global)
            log_add_message_global(0, message, extra, log_category_prov, 9);
        if (local)
            log_add_message_domain(domain, message, extra, log_category_prov, 9);
    }
    // The counter starts at 1, so a count word outside any loop adds 1 to its argument.
    return get_pnp_parameter(domain, text, template_name, encoding, accounts, attributes, 1, spans, owner);
}

// A plain replacement without directives, words or encoding. A placeholder that is not in the map
// is removed from the text.
shared_string replace_placeholders(const shared_string& text, const std::map<shared_string, shared_string>& values)
{
    shared_string out;
    shared_string rest = text;
    shared_string before, placeholder, after;
    while (next_placeholder(rest, before, placeholder, after)) {
        out.append(before);
        // The name is trimmed and lowered before the lookup, so the keys of the map must be in
        // lower case.
        auto it = values.find(placeholder.trim_set(blanks).to_lower());
        if (it != values.end())
            out.append(it->second);
        // The scan goes on behind the placeholder in the source text, so braces in an inserted
        // value are not replaced in turn.
        rest = after;
    }
    out.append(rest);
    return out;
}

} // namespace pbx
