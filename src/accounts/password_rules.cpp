/*
 * Scores passwords and PINs against the policy setting and keeps a history of password digests in
 * a column of an extension's row. Both strength tests read the policy anew at each call and
 * compare neighbouring bytes through byte_distance. Writing and searching the history share
 * history_entry_of, so a change to the digest form would make stored passwords unrecognisable. The
 * two history functions don't call each other: a test for reuse has to come before the add, since
 * afterwards a kept entry matches the password itself.
 */
#include "accounts/password_rules.h"

#include <cstring>
#include <string_view>

#include "core/encoding.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "crypto/hash.h"
#include "db/schema.h"

namespace pbx {

namespace {

constexpr std::string_view digits_text = "0123456789";
constexpr std::string_view upper_text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view lower_text = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view specials_text = ";:-_=+\\|/?^&!.@#*()%~<$>{}[]";

// Byte -> the weight of its class (0 outside the classes; byte 0 never
// counts). No byte is in two classes, so a password's score is one walk
// over its bytes instead of one walk per class.
struct class_weights {
    // Zero marks a byte outside the classes, which is also how make_class_weights notices a second
    // claim on a byte. The largest weight, 28, fits int8_t; a class of more than 127 characters
    // would not.
    int8_t of[256] = {};
    bool disjoint = true;
};

constexpr class_weights make_class_weights()
{
    class_weights w;
    for (std::string_view chars : {digits_text, upper_text, lower_text, specials_text})
        for (char c : chars) {
            const unsigned char b = static_cast<unsigned char>(c);
            if (w.of[b] != 0)
                w.disjoint = false;
            w.of[b] = int8_t(chars.size());
        }
    return w;
}

constexpr class_weights password_class_weights = make_class_weights();
static_assert(password_class_weights.disjoint, "a byte in two password classes would count twice");
static_assert(password_class_weights.of[0] == 0);

// Compares unsigned values: bytes 127 and 128 are 1 apart here, but would be 255 apart as signed
// chars.
int byte_distance(char a, char b)
{
    const int d = int(static_cast<unsigned char>(a)) - int(static_cast<unsigned char>(b));
    return d < 0 ? -d : d;
}

shared_string history_entry_of(const shared_string& password) { return hex_encode(sha256(password), false); }

} // namespace

// Usable as C strings because each view covers a whole literal, so a terminating zero follows the
// last character; class_score needs that zero to find the length.
const char* const password_digits = digits_text.data();
const char* const password_upper = upper_text.data();
const char* const password_lower = lower_text.data();
const char* const password_specials = specials_text.data();

int class_score(const shared_string& text, const char* character_class)
{
    const std::string_view v = view_of(text);
    const std::string_view chars(character_class);
    const int weight = int(chars.size());
    int score = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0 && byte_distance(v[i], v[i - 1]) < 2)
            continue;
        if (v[i] != 0 && chars.find(v[i]) != std::string_view::npos)
            score += weight;
    }
    return score;
}

bool password_strength(const shared_string& password)
{
    const shared_string policy = ctrl_read_registry(setting_password_policy);
    int needed = 0;
    if (policy.equals("medium"))
        needed = 120;
    else if (policy.equals("high"))
        needed = 200;
    else
        return true;
    // The sum of the four class scores: a byte counts (in its own class)
    // where class_score counts it.
    const std::string_view v = view_of(password);
    // For example, "acegi" counts all five bytes, 5 * 26 = 130, and passes "medium"; "abcde"
    // counts only its first byte, 26, and fails.
    int score = 0;
    for (size_t i = 0; i < v.size(); ++i)
        if (i == 0 || byte_distance(v[i], v[i - 1]) >= 2)
            score += password_class_weights.of[static_cast<unsigned char>(v[i])];
    return score >= needed;
}

bool is_strong_password(const shared_string& pin)
{
    const shared_string policy = ctrl_read_registry(setting_password_policy);
    int needed = 0;
    if (policy.equals("medium"))
        needed = 4;
    else if (policy.equals("high"))
        needed = 6;
    else
        return true;
    const std::string_view v = view_of(pin);
    // For example, "1234" varies by 1 + 1 + 1 = 3 and fails "medium"; "1357" varies by 2 + 2 + 2 =
    // 6 and passes it, but is too short for "high".
    int variation = 0;
    for (size_t i = 1; i < v.size(); ++i) {
        const int d = byte_distance(v[i], v[i - 1]);
        variation += d == 0 ? 0 : d == 1 ? 1 : 2;
    }
    return int(v.size()) >= needed && variation >= needed;
}

void add_password_history(int32_t row, const shared_string& column, const shared_string& password)
{
    const int keep = ctrl_read_registry(setting_password_history).to_int();
    const int duration = ctrl_read_registry(setting_password_duration).to_int();
    shared_string entry = history_entry_of(password);
    // The setting is in seconds and the clock in milliseconds. The factor is widened before
    // multiplying, as a 32-bit int would overflow above 2147483 seconds.
    if (duration > 0) {
        entry.append('/');
        entry.append(time_ms(time_ms::now().value + uint64_t(duration) * 1000u).to_text());
    }
    string_list entries = split_list(tables::extensions.get(row, column), ' ');
    entries.push_front(entry);
    // A limit of 0 or below drops the new entry too; the test for emptiness is what ends the loop
    // when the limit is negative.
    while (int(entries.size()) > keep && !entries.empty())
        entries.pop_back();
    tables::extensions.set(row, column, join_list(entries, ' '), true, true);
}

bool password_in_history(int32_t row, const shared_string& column, const shared_string& password)
{
    const shared_string entry = history_entry_of(password);
    for (const shared_string& stored : split_list(tables::extensions.get(row, column), ' '))
        if (stored.field(0, '/').equals(entry))
            return true;
    return false;
}

} // namespace pbx
