/*
 * Cuts a Via value into protocol, transport, sent-by and parameters. One overload scans the text
 * and records offsets, the other calls it and turns the offsets into strings, so the scanning
 * rules stand in one place. Both write their output only once the whole value has been accepted.
 */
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

// For "SIP/2.0/UDP a:5060 ;b=1" the words are 0-3, 4-7 and 8-11, the sent-by is 12-18 and the
// semicolon 19. End offsets are exclusive.
bool split_via(std::string_view v, via_spans& out)
{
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
    // The third word can also stop at "/" or ";", as in "SIP/2.0/UDP;x". A value that ends here
    // passes this test and fails below for its empty sent-by.
    if (from == i && i < v.size())
        return false; // the transport runs into the sent-by
    const size_t semicolon = v.find(';', from);
    size_t to = semicolon == std::string_view::npos ? v.size() : semicolon;
    while (to > from && is_space(v[to - 1]))
        --to;
    if (to == from)
        return false;
    for (int k = 0; k < 3; ++k) {
        out.words[k][0] = words[k][0];
        out.words[k][1] = words[k][1];
    }
    out.sent_by_from = from;
    out.sent_by_to = to;
    out.semicolon = semicolon;
    return true;
}

bool split_via(const shared_string& value, via_parts& out)
{
    via_spans s;
    if (!split_via(std::string_view(value.data(), size_t(value.length())), s))
        return false;
    // Each part is one view of the value; only a protocol written with
    // white space around its slashes gets a text of its own.
    if (s.plain_protocol()) {
        out.protocol = value.substr(int(s.words[0][0]), int(s.words[2][1] - s.words[0][0]));
    } else {
        // Joins the words with bare slashes, so "SIP / 2.0 / UDP" becomes "SIP/2.0/UDP".
        shared_string protocol;
        for (int k = 0; k < 3; ++k) {
            if (k > 0)
                protocol.append('/');
            protocol.append(value.substr(int(s.words[k][0]), int(s.words[k][1] - s.words[k][0])));
        }
        out.protocol = std::move(protocol);
    }
    out.transport = value.substr(int(s.words[2][0]), int(s.words[2][1] - s.words[2][0]));
    out.sent_by = value.substr(int(s.sent_by_from), int(s.sent_by_to - s.sent_by_from));
    if (s.semicolon != std::string_view::npos)
        out.parameters = value.substr_from(int(s.semicolon + 1));
    else
        out.parameters.clear();
    return true;
}

} // namespace pbx
