/*
 * Cuts multipart bodies apart and builds them by appending to a caller's text. Splitting makes one
 * forward pass: a prefix-table search finds each delimiter, and the bytes between two finds become
 * a part. Building keeps no state between calls, so the caller sets the order: a boundary line,
 * extra headers, the part itself, and the end boundary after the last part.
 */
#include "core/mime.h"

#include <cstring>

#include "core/random.h"
#include "core/text_utils.h"

namespace pbx {

namespace {

// Finds the delimiter in a text with the Knuth-Morris-Pratt table, so that a
// long boundary over a long body never costs their product.
class delimiter_search {
public:
    explicit delimiter_search(std::string_view needle) : needle_(needle), skip_(needle.size() + 1, 0)
    {
        const size_t n = needle.size();
        size_t k = 0;
        for (size_t i = 1; i < n; ++i) {
            while (k > 0 && needle[i] != needle[k])
                k = skip_[k];
            if (needle[i] == needle[k])
                ++k;
            // Length of the longest proper prefix of the needle that also ends its first i + 1
            // characters. "--b--" gives 1 at index 2 and 2 at index 5.
            skip_[i + 1] = k;
        }
    }

    // Offset of the first occurrence at or after from, npos when none.
    size_t find(std::string_view text, size_t from) const
    {
        const size_t n = needle_.size();
        size_t k = 0;
        for (size_t i = from; i < text.size(); ++i) {
            // A mismatch shortens the match instead of moving back in the text: "--b" in "---b"
            // falls from 2 to 1 at the third dash, grows again and is found at 1.
            while (k > 0 && text[i] != needle_[k])
                k = skip_[k];
            if (text[i] == needle_[k])
                ++k;
            if (k == n)
                return i + 1 - n;
        }
        return std::string_view::npos;
    }

private:
    // A view, so the characters must outlive the search object.
    std::string_view needle_;
    std::vector<size_t> skip_;
};

void append_bytes(shared_string& text, const char* bytes, int n)
{
    if (n <= 0)
        return;
    char* p = text.extend(n);
    // The length already includes the n new bytes here, so they start n before the end.
    std::memcpy(p + text.length() - n, bytes, size_t(n));
}

void mime_append_text(shared_string& text, const char* literal)
{
    append_bytes(text, literal, int(std::strlen(literal)));
}

} // namespace

std::vector<shared_string> mime_split_parts(const shared_string& body, const shared_string& boundary)
{
    std::vector<shared_string> parts;
    std::string delimiter("--");
    delimiter.append(view_of(boundary));
    const delimiter_search search(delimiter);
    const std::string_view text = view_of(body);
    size_t at = 0;
    while (at < text.size()) {
        const size_t found = search.find(text, at);
        if (found == std::string_view::npos)
            break; // the rest has no delimiter behind it
        // Adjacent delimiters yield no empty part.
        if (found > at)
            parts.push_back(body.substr(int(at), int(found - at)));
        at = found + delimiter.size();
        if (text.substr(at, 2) == "--")
            break;
        if (text.substr(at, 2) == "\r\n")
            at += 2;
    }
    return parts;
}

shared_string mime_make_boundary()
{
    shared_string boundary("b-");
    boundary.append(random_token(26));
    return boundary;
}

void mime_add_boundary(shared_string& text, const shared_string& boundary)
{
    mime_append_text(text, "--");
    text.append(boundary);
    mime_append_text(text, "\r\n");
}

void mime_add_header(shared_string& text, const shared_string& name, const shared_string& value)
{
    text.append(name);
    mime_append_text(text, ": ");
    text.append(value);
    mime_append_text(text, "\r\n");
}

void mime_add_part(shared_string& text, const shared_string& content_type, const shared_string& body, bool line_mode)
{
    mime_append_text(text, "Content-Type: ");
    text.append(content_type);
    // The empty line closes the part's headers, so further ones must be appended before this call.
    mime_append_text(text, "\r\n\r\n");
    if (!line_mode) {
        text.append(body);
    } else {
        // A line ends at CR LF, a bare CR or a bare LF (so LF CR is two).
        const std::string_view in = view_of(body);
        size_t from = 0;
        while (from < in.size()) {
            size_t end = in.find_first_of("\r\n", from);
            const size_t stop = end == std::string_view::npos ? in.size() : end;
            append_bytes(text, in.data() + from, int(stop - from));
            mime_append_text(text, "\r\n");
            // An unended last line gets its CR LF too, so "a" and "a\n" give the same output.
            if (end == std::string_view::npos)
                break;
            from = end + (in[end] == '\r' && end + 1 < in.size() && in[end + 1] == '\n' ? 2 : 1);
        }
    }
    // Puts the next boundary at the start of a line, even behind an empty body.
    mime_append_text(text, "\r\n");
}

void mime_end_boundary(shared_string& text, const shared_string& boundary)
{
    mime_append_text(text, "--");
    text.append(boundary);
    mime_append_text(text, "--\r\n");
}

} // namespace pbx
