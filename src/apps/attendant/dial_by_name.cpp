// Dial by name: the caller spells a name on the keypad, one key per letter;
// every word of the first and display names of the domain's visible
// extensions is turned into keypad digits and matched by its beginning.
// Runs on every key under ctrl_run_mutex, so the directory walk works on
// the bytes in place and makes no text per word.
#include <set>
#include <string>

#include "accounts/account_accessors.h"
#include "apps/attendant/attendant.h"
#include "apps/common/call_app.h"
#include "bus/media_cmds.h"
#include "call/incall_ctrl.h"
#include "db/schema.h"

namespace pbx {

namespace {

// The keypad digit of every byte.
struct atd_name_keypad {
    char digit[256];
    atd_name_keypad()
    {
        for (char& d : digit)
            d = '1';
        digit[int('0')] = '0';
        const char* const letters[] = {"2abc", "3def", "4ghi", "5jkl", "6mno", "7pqrs", "8tuv", "9wxyz"};
        for (const char* group : letters)
            for (const char* c = group; *c != 0; ++c) {
                digit[static_cast<unsigned char>(*c)] = group[0];
                if (*c >= 'a' && *c <= 'z')
                    digit[static_cast<unsigned char>(*c - 'a' + 'A')] = group[0];
            }
    }
};

const atd_name_keypad atd_name_table;

// The blank-separated words of a setting.
std::set<std::string> atd_name_words(const shared_string& text)
{
    std::set<std::string> out;
    for (int n = 0;; ++n) {
        const shared_string word = text.field(n, ' ');
        if (word.empty()) {
            if (text.field(n + 1, ' ').empty())
                break;
            continue;
        }
        out.insert(std::string(word.data(), size_t(word.length())));
    }
    return out;
}

// Scans the words of the text (split at blanks); for
// each word whose keypad digits begin with the typed ones, matched gets the
// word's digits.
template <class Matched>
void atd_name_scan(const shared_string& text, const char* typed, int typed_length, Matched matched)
{
    const char* p = text.data();
    const int length = text.length();
    int i = 0;
    while (i < length) {
        while (i < length && p[i] == ' ')
            ++i;
        const int start = i;
        while (i < length && p[i] != ' ')
            ++i;
        const int word_length = i - start;
        if (word_length == 0 || word_length < typed_length)
            continue;
        bool begins = true;
        for (int k = 0; k < typed_length && begins; ++k)
            begins = atd_name_table.digit[static_cast<unsigned char>(p[start + k])] == typed[k];
        if (!begins)
            continue;
        shared_string digits;
        digits.reserve(word_length);
        for (int k = 0; k < word_length; ++k)
            digits.append(atd_name_table.digit[static_cast<unsigned char>(p[start + k])]);
        matched(digits);
    }
}

} // namespace

char attendant_keypad_digit(char c) { return atd_name_table.digit[static_cast<unsigned char>(c)]; }

void attendant_name_directory(int32_t settings_row, int32_t domain, attendant_name_map& out,
                              const shared_string& typed)
{
    const auto excluded = atd_name_words(attendant_setting(settings_row, "excluded"));
    const auto limited = atd_name_words(attendant_setting(settings_row, "limited"));
    const bool everyone = excluded.empty() && limited.empty();
    // The columns are looked up once for the whole walk.
    const int32_t visible_column = tables::users.column_index(shared_string("visible"));
    const int32_t id_column = tables::users.column_index(shared_string("id"));
    const int32_t first_column = tables::extensions.column_index(shared_string("first_name"));
    const int32_t display_column = tables::extensions.column_index(shared_string("display_name"));
    const auto cell = [](const table& rows, int32_t id, int32_t column) {
        const table_row& row = rows.get_row_slot(id);
        return column >= 0 && size_t(column) < row.values.size() ? row.values[size_t(column)] : shared_string();
    };
    const shared_string blanks(" \t\r\n");
    const resultset accounts =
        search_users(shared_string("domain"), shared_string(domain), shared_string("type"), shared_string("extensions"));
    for (const int32_t account : accounts) {
        if (cell(tables::users, account, visible_column).equals("false"))
            continue;
        const int32_t row = cell(tables::users, account, id_column).to_int();
        const shared_string first = cell(tables::extensions, row, first_column);
        const shared_string display = cell(tables::extensions, row, display_column);
        bool named = false, allowed = everyone;
        const auto matched = [&](const shared_string& digits) {
            if (!named && !everyone) {
                named = true;
                const shared_string name = account_name(account);
                const std::string key(name.data(), size_t(name.length()));
                allowed = excluded.count(key) == 0 && (limited.empty() || limited.count(key) != 0);
            }
            if (allowed)
                out[account] = digits;
        };
        // The words of "first display" with the blanks at its ends trimmed.
        // The scan skips the blanks between words itself, so the two names
        // are scanned in place unless a tab or line break ends the text.
        const shared_string& head = first.empty() ? display : first;
        const shared_string& tail = display.empty() ? first : display;
        const auto soft = [](char c) { return c == '\t' || c == '\r' || c == '\n'; };
        if ((head.empty() || !soft(head.at(0))) && (tail.empty() || !soft(tail.at(tail.length() - 1)))) {
            atd_name_scan(first, typed.data(), typed.length(), matched);
            atd_name_scan(display, typed.data(), typed.length(), matched);
        } else {
            shared_string text = first;
            text.append(" ");
            text.append(display);
            atd_name_scan(text.trim_set(blanks), typed.data(), typed.length(), matched);
        }
    }
}

void join_words(shared_string& out, const attendant_name_map& candidates)
{
    out = shared_string();
    for (const auto& [account, digits] : candidates) {
        if (!out.empty())
            out.append(" ");
        out.append(shared_string(account));
    }
}

shared_string attendant::key_action(const shared_string& key)
{
    if (attendant_setting(settings_row, "name_trigger").to_lower().equals("start")) {
        const shared_string earlier = number;
        number = name_letters;
        bool partial = false;
        for (int entry = 0; entry < 10; ++entry) {
            shared_string action;
            if (language_key(entry, key, partial, action))
                return action;
        }
        number = earlier;
    }
    if (name_letters.length() < attendant_setting(settings_row, "min_digits").to_int())
        return shared_string();
    attendant_name_map candidates;
    attendant_name_directory(settings_row, domain, candidates, name_letters);
    if (candidates.empty()) {
        target_account = 0;
        return shared_string("c");
    }
    if (candidates.size() == 1 && !attendant_setting(settings_row, "name_confirm").equals("true")) {
        target_account = candidates.begin()->first;
        return shared_string("c");
    }
    const shared_string& first = candidates.begin()->second;
    for (const auto& [account, digits] : candidates)
        if (!digits.equals(first))
            return shared_string();
    join_words(collected, candidates);
    return shared_string("s");
}

void attendant::dtmf_search_name(const shared_string& key)
{
    const char k = key.at(0);
    if (k >= '0' && k <= '9') {
        if (state.equals("name_not_existing")) {
            // A new name: its further letters extend it (the prompt stops
            // at its first letter).
            name_letters = shared_string();
            state = shared_string("search_name");
        }
        if (name_letters.empty())
            post_dialog_state(leg, call_id, shared_string(), false, false, false, shared_string(), 200,
                              shared_string("Ok"), false);
        name_letters.append(key);
        const shared_string result = key_action(key);
        if (result.equals("c")) {
            if (target_account == 0) {
                name_letters = shared_string();
                play_state(shared_string("name_not_existing"));
            } else {
                number = account_name(target_account);
                action_verify();
            }
        } else if (result.equals("s")) {
            play_state(shared_string("select_name"));
        } else if (result.equals("r")) {
            hold_caller();
        } else if (result.equals("l")) {
            name_letters = shared_string();
            play_state(shared_string("search_name"));
        }
        return;
    }
    if (k == '*') {
        if (name_letters.empty() && attendant_setting(settings_row, "name_trigger").to_lower().equals("start")) {
            number = shared_string();
            play_state(shared_string("ask_extension"));
        } else {
            name_letters = shared_string();
            play_state(shared_string("search_name"));
        }
        return;
    }
    if (k == '#' && !name_letters.empty()) {
        attendant_name_map candidates;
        attendant_name_directory(settings_row, domain, candidates, name_letters);
        join_words(collected, candidates);
        play_state(shared_string("select_name"));
    }
}

void attendant::dtmf_select_name(const shared_string& key)
{
    const char k = key.at(0);
    if (k >= '1' && k <= '9') {
        target_account = collected.field(k - '1', ' ').to_int();
        if (target_account != 0) {
            number = account_name(target_account);
            action_verify();
        }
        return;
    }
    if (k == '0' || attendant_setting(settings_row, "name_trigger").to_lower().equals("start")) {
        collected = shared_string();
        name_letters = shared_string();
        play_state(shared_string("search_name"));
        return;
    }
    play_state(shared_string("ask_extension"));
}

} // namespace pbx
