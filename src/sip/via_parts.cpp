#include "sip/via_parts.h"

#include <string_view>
#include <utility>

namespace pbx {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skip_space(std::string_view v, size_t i)
{
    while (i < v.size() && is_space(v[i]))
        ++i;
    return i;
}

// A word of the protocol: up to white space, "/" or ";".
size_t word_end(std::string_view v, size_t i)
{
    while (i < v.size() && !is_space(v[i]) && v[i] != '/' && v[i] != ';')
        ++i;
    return i;
}

} // namespace

bool split_via(const shared_string& value, via_parts& out)
{
    const std::string_view v(value.data(), size_t(value.length()));
    size_t words[3][2];
    size_t i = skip_space(v, 0);
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            i = skip_space(v, i);
            if (i >= v.size() || v[i] != '/')
                return false;
            i = skip_space(v, i + 1);
        }
        words[k][0] = i;
        i = word_end(v, i);
        words[k][1] = i;
        if (words[k][0] == words[k][1])
            return false;
    }
    const size_t from = skip_space(v, i);
    if (from == i && i < v.size())
        return false; // the transport runs into the sent-by
    size_t semicolon = v.find(';', from);
    size_t to = semicolon == std::string_view::npos ? v.size() : semicolon;
    while (to > from && is_space(v[to - 1]))
        --to;
    if (to == from)
        return false;

    // Each part is one view of the value; only a protocol written with
    // white space around its slashes gets a text of its own.
    if (words[1][0] == words[0][1] + 1 && words[2][0] == words[1][1] + 1) {
        out.protocol = value.substr(int(words[0][0]), int(words[2][1] - words[0][0]));
    } else {
        shared_string protocol;
        for (int k = 0; k < 3; ++k) {
            if (k > 0)
                protocol.append('/');
            protocol.append(value.substr(int(words[k][0]), int(words[k][1] - words[k][0])));
        }
        out.protocol = std::move(protocol);
    }
    out.transport = value.substr(int(words[2][0]), int(words[2][1] - words[2][0]));
    out.sent_by = value.substr(int(from), int(to - from));
    if (semicolon != std::string_view::npos)
        out.parameters = value.substr_from(int(semicolon + 1));
    else
        out.parameters.clear();
    return true;
}

} // namespace pbx
