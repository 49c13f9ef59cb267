#pragma once
// The function keys ("buttons") of desk phones: the record of one key, the
// in-memory lists of phones, button templates and per-model defaults, the
// choice of the list a phone actually receives, and the text a phone shows
// on a key. The tables ("macs", "btmpl") are written by their callers; the
// setters here only mirror them. The stores have no lock of their own:
// every caller runs on the control side under "ctrl_run_mutex".

#include <cstdint>
#include <map>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// One key, seven texts; an absent field is the empty text.
struct phone_button {
    shared_string number;     // the key's name on the phone; the match key of "default"
    shared_string type;       // "private", "speed", "default" ...
    shared_string parameter;  // destination or argument; may hold {cell} and {account}
    shared_string pickup;
    shared_string label;      // empty: resolve_button derives one
    shared_string identity;   // 1-based line of the phone, as text
    shared_string mode;
};

using phone_button_list = std::vector<phone_button>;

// A template's declaration of the keys a model gets by default.
struct model_default_entry {
    int32_t template_id = 0;
    std::vector<shared_string> numbers;
};

// The stores, process-wide.
extern std::map<int32_t, phone_button_list> phone_buttons;     // "macs" row -> own list
extern std::map<int32_t, phone_button_list> template_buttons;  // "btmpl" row -> list
// Domain -> "<vendor> <model>" -> entry.
extern std::map<int32_t, std::map<shared_string, model_default_entry>> model_defaults;
extern std::map<int32_t, int32_t> legacy_account_lists;                 // account -> legacy list id
extern std::map<int32_t, phone_button_list> legacy_button_lists;        // legacy list id -> keys
extern std::map<int32_t, std::map<shared_string, int32_t>> legacy_named_lists;  // domain -> name -> list id

// The keys of a key-list text ({"buttons":[{...}, ...]}): members that are
// not strings read as "", elements that are not objects give empty keys.
phone_button_list parse_button_list(const shared_string& text);

// Replaces the phone's own list; an empty text removes the phone's entry.
void set_account_buttons(int32_t phone, const shared_string& text);
// The start-up load and the account code know the setter by this name.
inline constexpr auto& set_phone_buttons = set_account_buttons;
// The same for a button template.
void set_button_template(int32_t template_id, const shared_string& text);
// Replaces the model defaults that the template declares in the domain by
// those of the text; an empty text only removes them.
void set_default_buttons(int32_t domain, int32_t template_id, const shared_string& text);

// Appends the keys that the domain's default for "<vendor> <model>" picks
// from its template.
void find_default_buttons(int32_t domain, const shared_string& vendor, const shared_string& model,
                          phone_button_list& out);
// The effective keys of the phone whose "macs" adr is the MAC text, for the
// account that uses it; an unknown MAC leaves the list unchanged.
void build_phone_buttons(int32_t domain, int32_t account, const shared_string& mac, phone_button_list& out);
// {cell} and {account} expanded in every key's parameter.
void expand_button_variables(int32_t domain, int32_t account, phone_button_list& list);

// The text a phone shows on the key.
void resolve_button(shared_string& out, int32_t account, int32_t domain, const phone_button& key);
// An account of the domain by number, as "blf_private_format" writes it;
// the number itself when no account has it.
void button_account_label(shared_string& out, int32_t domain, const shared_string& number);
// A line key's label, "line_private_format" of the account (of the
// hot-desk extension it sits at, followed by " (@<account>)").
void button_private_label(shared_string& out, int32_t domain, int32_t account, const shared_string& parameter);

// The number of keys of type "private" in the phone's list for the account.
void count_private_buttons(int32_t account, const shared_string& mac, int32_t& count);
// The keys of a template as the phone and account would get them, as JSON;
// "false" for a MAC that is not in "macs".
void get_buttons_json(shared_string& out, int32_t domain, int32_t account, int32_t template_id,
                      const shared_string& mac);
// The account's legacy key list converted by the upgrade script; "" when
// there is none.
void get_account_buttons(shared_string& out, int32_t domain, int32_t account, const shared_string& vendor,
                         const shared_string& model);
// Loads the legacy key files "buttons/<n>.xml" and "button_lists/<n>.xml"
// of the working directory; only the first call does anything.
void read_button_file();

// Empties every store and lets read_button_file read again (tests).
void phone_buttons_reset();

} // namespace pbx
