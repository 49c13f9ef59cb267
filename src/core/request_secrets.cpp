/*
 * Walks a request text line by line and builds a second string in which secret values read "***".
 * A secret header loses the rest of its line and its folded continuations. Other lines pass
 * through the link step first, and its result, if there is one, becomes the input of the field
 * step, so a signed link with secret query fields gets both treatments. Line ends are set aside
 * before the masking and put back behind it. If nothing differed, the caller's string is returned
 * and the built one dropped.
 */
#include "core/request_secrets.h"

#include <string>
#include <string_view>

#include "core/text_utils.h"

namespace pbx {

namespace {

bool rs_secret_header(std::string_view name)
{
    for (std::string_view h : {"authorization", "proxy-authorization", "cookie"})
        if (equals_nocase(name, h))
            return true;
    return false;
}

bool rs_contains_nocase(std::string_view text, std::string_view word)
{
    // The sum on the left keeps the unsigned arithmetic from wrapping: a text shorter than the
    // word gives no round at all.
    for (size_t i = 0; i + word.size() <= text.size(); ++i)
        if (equals_nocase(text.substr(i, word.size()), word))
            return true;
    return false;
}

bool rs_field_start(char c) { return c == '?' || c == '&' || c == ';' || c == ' ' || c == '\t'; }
// "?" starts a field but does not end a value, so "pin=1?2" becomes "pin=***" with nothing of the
// value left over.
bool rs_value_end(char c) { return c == '&' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#'; }

std::string_view rs_trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Appends one line (without its end) with its secret field values masked.
void rs_mask_fields(std::string_view line, std::string& out)
{
    size_t i = 0;
    while (i < line.size()) {
        // A name is looked for only at the line start or behind a separator; bytes inside a field
        // and the separators themselves are copied one at a time.
        const bool at_start = i == 0 || rs_field_start(line[i - 1]);
        if (!at_start || rs_field_start(line[i])) {
            out.push_back(line[i++]);
            continue;
        }
        size_t name_end = i;
        while (name_end < line.size() && line[name_end] != '=' && !rs_value_end(line[name_end]) &&
               !rs_field_start(line[name_end]))
            ++name_end;
        // In "GET /a?pin=12&x=3" the pieces "GET" and "/a" stop at a separator without "=" and are
        // copied; "pin" is followed by "=" and gives "pin=***"; "x" is no secret name, so "=3"
        // follows bytewise.
        if (name_end < line.size() && line[name_end] == '=' && is_secret_field_name(line.substr(i, name_end - i))) {
            out.append(line.substr(i, name_end + 1 - i));
            out.append("***");
            i = name_end + 1;
            while (i < line.size() && !rs_value_end(line[i]))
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


// The signature segment of a signed mailbox link,
// "/rest/user/<account>/message/<id>/<expiry>/<signature>", masked in the
// line; false when the line holds none.
bool rs_mask_message_link(std::string_view line, std::string& out)
{
    const size_t user = line.find("/rest/user/");
    if (user == std::string_view::npos)
        return false;
    // 11 is the length of "/rest/user/" and 9 below that of "/message/", so each search starts
    // behind the part already matched.
    const size_t message = line.find("/message/", user + 11);
    if (message == std::string_view::npos)
        return false;
    auto segment_end = [&](size_t from) {
        while (from < line.size() && line[from] != '/' && line[from] != '?' && line[from] != ' ' &&
               line[from] != '\t' && line[from] != '#')
            ++from;
        return from;
    };
    const size_t id_end = segment_end(message + 9);
    if (id_end >= line.size() || line[id_end] != '/')
        return false;
    const size_t expiry_end = segment_end(id_end + 1);
    if (expiry_end >= line.size() || line[expiry_end] != '/')
        return false;
    const size_t signature_end = segment_end(expiry_end + 1);
    if (signature_end == expiry_end + 1)
        return false;
    out.assign(line.substr(0, expiry_end + 1));
    out.append("***");
    out.append(line.substr(signature_end));
    return true;
}

} // namespace

bool is_secret_field_name(std::string_view name)
{
    // These words count anywhere in a name, so "old_password2" matches; the list at the end needs
    // the whole name, so "values" does not.
    for (std::string_view word : {"pass", "secret", "token"})
        if (rs_contains_nocase(name, word))
            return true;
    // "pin", "mb_pin", "admin_pin": a name that is or ends in a PIN.
    if (name.size() >= 3 && equals_nocase(name.substr(name.size() - 3), "pin") &&
        (name.size() == 3 || name[name.size() - 4] == '_'))
        return true;
    // "code": the authorization code of OAuth 2.0, in a redirect's query
    // and in the form that changes it for tokens.
    for (std::string_view f : {"auth", "authorization", "value", "sig", "signature", "code"})
        if (equals_nocase(name, f))
            return true;
    return false;
}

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
            // The line is dropped with its line end, and the flag stays set for further
            // continuations. An empty line or one without a leading blank clears it.
            changed = true;
            continue;
        }
        masking_header = false;
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && rs_secret_header(rs_trim(line.substr(0, colon)))) {
            out.append(line.substr(0, colon + 1));
            out.append(" ***");
            out.append(ending);
            masking_header = true;
            changed = true;
            continue;
        }
        // Declared outside the if because line becomes a view of it and is still read by
        // rs_mask_fields and the comparison below.
        std::string unsigned_link;
        if (rs_mask_message_link(line, unsigned_link)) {
            changed = true;
            line = unsigned_link;
        }
        const size_t before = out.size();
        rs_mask_fields(line, out);
        // Comparing the output also covers a value that already was "***": it counts as unchanged.
        if (out.size() - before != line.size() || out.compare(before, line.size(), line) != 0)
            changed = true;
        out.append(ending);
    }
    if (!changed)
        return text;
    return shared_string(out.data(), int(out.size()));
}

} // namespace pbx
