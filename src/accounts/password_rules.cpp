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

const char* const password_digits = "0123456789";
const char* const password_upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char* const password_lower = "abcdefghijklmnopqrstuvwxyz";
const char* const password_specials = ";:-_=+\\|/?^&!.@#*()%~<$>{}[]";

namespace {

int byte_distance(char a, char b)
{
    const int d = int(static_cast<unsigned char>(a)) - int(static_cast<unsigned char>(b));
    return d < 0 ? -d : d;
}

shared_string history_entry_of(const shared_string& password) { return hex_encode(sha256(password), false); }

} // namespace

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
    int score = 0;
    for (const char* c : {password_digits, password_upper, password_lower, password_specials})
        score += class_score(password, c);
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
    if (duration > 0) {
        entry.append('/');
        entry.append(time_ms(time_ms::now().value + uint64_t(duration) * 1000u).to_text());
    }
    string_list entries = split_list(tables::extensions.get(row, column), ' ');
    entries.push_front(entry);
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
