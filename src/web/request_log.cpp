#include "web/request_log.h"

#include <string_view>
#include <vector>

#include "core/encoding.h"
#include "core/text_utils.h"
#include "db/settings_catalogue.h"
#include "db/settings_store.h"

namespace pbx {

namespace {

// ---- JSON bodies ----

bool json_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The index behind the JSON string that starts with the quote at i (the
// end of the text for one cut short).
size_t string_end(std::string_view s, size_t i)
{
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }
    return s.size();
}

// The index behind the JSON value that starts at i: a string, an object or
// list with everything nested in it, or a bare word.
size_t value_end_json(std::string_view s, size_t i)
{
    if (i >= s.size())
        return i;
    if (s[i] == '"')
        return string_end(s, i);
    if (s[i] == '{' || s[i] == '[') {
        int depth = 0;
        while (i < s.size()) {
            const char c = s[i];
            if (c == '"') {
                i = string_end(s, i);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return i + 1;
            ++i;
        }
        return i;
    }
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !json_blank(s[i]))
        ++i;
    return i;
}

// The lower-case text of a member name between its quotes, escapes of
// ASCII characters decoded (a name spelt with escapes is the same name to
// the parser that reads the body).
std::string member_name(std::string_view quoted)
{
    std::string out;
    for (size_t i = 0; i < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '\\' && i + 1 < quoted.size()) {
            c = quoted[++i];
            if (c == 'u' && i + 4 < quoted.size()) {
                int value = 0;
                bool hex = true;
                for (size_t k = 1; k <= 4; ++k) {
                    const int d = hex_value(quoted[i + k]);
                    hex = hex && d >= 0;
                    value = value * 16 + (d < 0 ? 0 : d);
                }
                if (hex) {
                    i += 4;
                    c = value < 0x80 ? char(value) : '?';
                }
            }
        }
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        out.push_back(c);
    }
    return out;
}

bool secret_member(const std::string& name)
{
    // "oauth" and "authcode": the authorization codes of the services an
    // account links; "credential": a token that signs somebody in.
    for (const char* word : {"pass", "pin", "secret", "private", "token", "key", "oauth", "authcode", "credential"})
        if (name.find(word) != std::string::npos)
            return true;
    // The accounts of a bulk add, one line each with its passwords; an
    // OAuth 2.0 authorization code, also the calendar's.
    if (name == "csv" || name == "code" || name == "google_calendar_code")
        return true;
    // The names of the settings stored encrypted (a name in a settings
    // body names its setting).
    for (int i = 0; i < setting_count; ++i) {
        if (!ctrl_is_encrypted_setting(i))
            continue;
        const shared_string& setting = global_settings.names[i];
        if (setting.length() == int(name.size()) && setting.equals_nocase(shared_string(name.data(), int(name.size()))))
            return true;
    }
    return false;
}

// The text of the JSON string value that starts at i (after blanks), as
// member_name reads a name; empty when no string starts there.
std::string string_value_at(std::string_view s, size_t i)
{
    while (i < s.size() && json_blank(s[i]))
        ++i;
    if (i >= s.size() || s[i] != '"')
        return std::string();
    const size_t end = string_end(s, i);
    return end - i >= 2 ? member_name(s.substr(i + 1, end - i - 2)) : std::string();
}

shared_string redact_json(const shared_string& body)
{
    const std::string_view s = view_of(body);
    std::string out;
    bool changed = false;
    // Per open object: whether its "name" member names a secret, so that
    // its "value" member is one ({"name": "web_pass", "value": ...}, as
    // the settings lists of the pages send them).
    std::vector<bool> named_secret;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '"') {
            if (s[i] == '{')
                named_secret.push_back(false);
            else if (s[i] == '}' && !named_secret.empty())
                named_secret.pop_back();
            out.push_back(s[i++]);
            continue;
        }
        const size_t end = string_end(s, i);
        size_t k = end;
        while (k < s.size() && json_blank(s[k]))
            ++k;
        const bool closed = end - i >= 2 && s[end - 1] == '"';
        const bool is_name = k < s.size() && s[k] == ':' && closed;
        if (!is_name && closed) {
            // A text value (an address with a query, header lines) keeps
            // its secret fields out as a request text does.
            const shared_string value(s.data() + i + 1, int(end - i - 2));
            const shared_string masked = mask_request_secrets(value);
            if (!masked.equals(value)) {
                out.push_back('"');
                out.append(view_of(masked));
                out.push_back('"');
                changed = true;
                i = end;
                continue;
            }
        }
        out.append(s.substr(i, end - i));
        const std::string name = is_name ? member_name(s.substr(i + 1, end - i - 2)) : std::string();
        if (name == "name" && !named_secret.empty() && secret_member(string_value_at(s, k + 1)))
            named_secret.back() = true;
        const bool secret = is_name && (secret_member(name) ||
                                        (name == "value" && !named_secret.empty() && named_secret.back()));
        if (!secret) {
            i = end;
            continue;
        }
        ++k;
        while (k < s.size() && json_blank(s[k]))
            ++k;
        out.append(s.substr(end, k - end));
        const size_t value = value_end_json(s, k);
        if (value > k) {
            out.append("\"********\"");
            changed = true;
        }
        i = value;
    }
    return changed ? shared_string(out.data(), int(out.size())) : body;
}

} // namespace

shared_string redact_logged_body(const shared_string& body)
{
    int first = 0;
    while (first < body.length() && json_blank(body.at(first)))
        ++first;
    if (first < body.length() && (body.at(first) == '{' || body.at(first) == '['))
        return redact_json(body);
    return mask_request_secrets(body);
}

} // namespace pbx
