#include "web/request_log.h"

#include <string_view>

#include "core/text_utils.h"

namespace pbx {

namespace {

bool equals_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool secret_header(std::string_view name)
{
    for (std::string_view h : {"authorization", "proxy-authorization", "cookie"})
        if (equals_nocase(name, h))
            return true;
    return false;
}

bool secret_field(std::string_view name)
{
    for (std::string_view f : {"password", "pass", "login_password", "auth", "authorization", "token"})
        if (equals_nocase(name, f))
            return true;
    return false;
}

bool field_start(char c) { return c == '?' || c == '&' || c == ';' || c == ' ' || c == '\t'; }
bool value_end(char c) { return c == '&' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Appends one line (without its end) with its secret field values masked.
void mask_fields(std::string_view line, std::string& out)
{
    size_t i = 0;
    while (i < line.size()) {
        const bool at_start = i == 0 || field_start(line[i - 1]);
        if (!at_start || field_start(line[i])) {
            out.push_back(line[i++]);
            continue;
        }
        size_t name_end = i;
        while (name_end < line.size() && line[name_end] != '=' && !value_end(line[name_end]) &&
               !field_start(line[name_end]))
            ++name_end;
        if (name_end < line.size() && line[name_end] == '=' && secret_field(line.substr(i, name_end - i))) {
            out.append(line.substr(i, name_end + 1 - i));
            out.append("***");
            i = name_end + 1;
            while (i < line.size() && !value_end(line[i]))
                ++i;
            continue;
        }
        // A field that starts with "=" or a value end has no name: the
        // byte is copied and the scan goes on behind it.
        if (name_end == i)
            name_end = i + 1;
        out.append(line.substr(i, name_end - i));
        i = name_end;
    }
}

} // namespace

shared_string mask_request_secrets(const shared_string& text)
{
    const std::string_view all = view_of(text);
    std::string out;
    out.reserve(all.size());
    bool changed = false;
    bool masking_header = false;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        end = end == std::string_view::npos ? all.size() : end + 1;
        std::string_view line = all.substr(pos, end - pos);
        std::string_view ending;
        size_t body = line.size();
        while (body > 0 && (line[body - 1] == '\r' || line[body - 1] == '\n'))
            --body;
        ending = line.substr(body);
        line = line.substr(0, body);
        pos = end;

        // A folded continuation of a hidden header line goes with it.
        if (masking_header && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            changed = true;
            continue;
        }
        masking_header = false;
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && secret_header(trim(line.substr(0, colon)))) {
            out.append(line.substr(0, colon + 1));
            out.append(" ***");
            out.append(ending);
            masking_header = true;
            changed = true;
            continue;
        }
        const size_t before = out.size();
        mask_fields(line, out);
        if (out.size() - before != line.size() || out.compare(before, line.size(), line) != 0)
            changed = true;
        out.append(ending);
    }
    if (!changed)
        return text;
    return shared_string(out.data(), int(out.size()));
}

} // namespace pbx
