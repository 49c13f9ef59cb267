/*
 * Turns an SDP text into session fields and media sections and writes them back as text. Parsing
 * works in two passes: the single session values are searched by name in the whole text, then the
 * lines are walked once, going to the session until the first m= line and to the latest section
 * after it. Direction lines are taken out and kept in a field of their own. Writing puts
 * placeholders where the address family belongs and drops the key lines unless told to keep them.
 */
#include "sip/sdp_session.h"

#include <string>

#include "core/random.h"
#include "core/text_utils.h"

namespace pbx {

namespace {

// Exact comparison: a line with a trailing blank or in other case stays an ordinary attribute.
bool is_direction_line(std::string_view line)
{
    return line == "a=sendonly" || line == "a=recvonly" || line == "a=sendrecv" || line == "a=inactive";
}

// A line whose text before the first ':' is "a=crypto".
bool is_crypto_line(std::string_view line)
{
    // Without a ':' the whole line is compared, so a bare "a=crypto" counts too, while
    // "a=cryptox:1" does not.
    return line.substr(0, line.find(':')) == "a=crypto";
}

bool has_crypto_line(const sdp_media& m)
{
    for (const shared_string& line : m.lines)
        if (is_crypto_line(view_of(line)))
            return true;
    return false;
}

// The first match wins. For "a=ptime:20" the colon is at 7, the name is the five characters from
// 2, and "20" is returned. A flag without a value gives an empty text, just like a missing
// attribute, so callers cannot tell the two apart.
shared_string attribute_of(const std::vector<shared_string>& lines, std::string_view name)
{
    for (const shared_string& line : lines) {
        const std::string_view v = view_of(line);
        if (v.size() <= 2 || v[0] != 'a' || v[1] != '=')
            continue;
        const size_t colon = v.find(':', 2);
        if (v.substr(2, colon == std::string_view::npos ? std::string_view::npos : colon - 2) != name)
            continue;
        if (colon == std::string_view::npos)
            return shared_string();
        // Skips a run of colons, so "a=x::1" gives "1".
        size_t from = colon;
        while (from < v.size() && v[from] == ':')
            ++from;
        return line.substr_from(int(from));
    }
    return shared_string();
}

// Static, so that the returned reference stays valid after the call.
const shared_string& no_trim()
{
    static const shared_string empty;
    return empty;
}

// The value of the first line "<name>=" anywhere in the text, media
// sections included.
shared_string sdp_value(const shared_string& text, const shared_string& name)
{
    return text.get_parameter(name, '=', no_trim());
}

void sdp_session_append(std::string& out, const shared_string& s) { out.append(view_of(s)); }

// Line ends are included, so a CR left at the end of the value does not become part of the last
// format.
bool is_format_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The m= line's value: three words at blanks, then the formats.
void read_media_line(sdp_media& m, const shared_string& value)
{
    // "audio 4000 RTP/AVP 0 8" gives the type audio, the port 4000, the protocol RTP/AVP and the
    // formats 0 and 8. The port stays text and is not checked.
    m.media_type = value.field(0, ' ');
    m.port = value.field(1, ' ');
    m.protocol = value.field(2, ' ');
    const shared_string rest = value.rest(3, ' ');
    const std::string_view v = view_of(rest);
    const int n = int(v.size());
    int i = 0;
    while (i < n) {
        while (i < n && is_format_separator(v[size_t(i)]))
            ++i;
        const int from = i;
        while (i < n && !is_format_separator(v[size_t(i)]))
            ++i;
        // Trailing separators leave from at n, which must not add an empty format.
        if (i > from)
            m.formats.push_back(rest.substr(from, i - from));
    }
}

} // namespace

shared_string sdp_media::get_attribute(std::string_view name) const { return attribute_of(lines, name); }

// Returns the part behind the nine characters "a=crypto:", in line order. A bare "a=crypto" has no
// value and is left out, though write treats it as a key line.
std::vector<shared_string> sdp_media::crypto_attributes() const
{
    std::vector<shared_string> out;
    for (const shared_string& line : lines)
        if (view_of(line).substr(0, 9) == "a=crypto:")
            out.push_back(line.substr_from(9));
    return out;
}

sdp_session::sdp_session() { reset(); }

// Skips reset, so the object holds no usable defaults until parse has run.
sdp_session::sdp_session(parsed_tag) {}

sdp_session sdp_session::from_text(const shared_string& text)
{
    // parse sets every field, so a received session draws no random id.
    sdp_session s{parsed_tag{}};
    s.parse(text);
    return s;
}

void sdp_session::reset()
{
    role.clear();
    origin_address.clear();
    bandwidth.clear();
    connection_address.clear();
    // SDP does not allow these two to be empty, and "-" is its customary filler.
    origin_user = "-";
    session_name = "-";
    // Zero for start and stop means a session without time limits.
    timing = "0 0";
    // random_int draws 30 bits from the kernel's generator; the low 16 are
    // as uniform as the whole.
    session_id = shared_string(random_int() & 0xffff);
    session_version = session_id;
    attributes.clear();
    media.clear();
}

void sdp_session::parse(const shared_string& text)
{
    static const shared_string o("o"), s("s"), t("t"), b("b"), c("c");
    const shared_string origin = sdp_value(text, o);
    // In "- 7 8 IN IP4 host" the words 0, 1, 2 and 5 are user, id, version and address. Words 3
    // and 4 are not kept, as write puts its own in their place.
    origin_user = origin.field(0, ' ');
    session_id = origin.field(1, ' ');
    session_version = origin.field(2, ' ');
    origin_address = origin.field(5, ' ');
    session_name = sdp_value(text, s);
    timing = sdp_value(text, t);
    bandwidth = sdp_value(text, b);
    // The third word of "IN IP4 host". If the session part has no c= line, the one of the first
    // section that has it is found.
    connection_address = sdp_value(text, c).field(2, ' ');
    role.clear();
    attributes.clear();
    media.clear();

    shared_string session_direction;
    // Points into media and is set anew after each emplace_back, because growth of the vector may
    // move the sections.
    sdp_media* section = nullptr;
    media.reserve(size_t(text.find("m=") >= 0 ? 2 : 0));
    shared_string rest = text;
    while (!rest.empty()) {
        const shared_string line = rest.next_line();
        const std::string_view v = view_of(line);
        // Leaves out blank lines and whatever is not of the form letter and '='.
        if (v.size() < 2 || v[1] != '=')
            continue;
        if (v[0] == 'm') {
            media.emplace_back();
            section = &media.back();
            read_media_line(*section, line.substr_from(2));
            if (media.size() == 1)
                section->direction = session_direction;
        } else if (section) {
            // With several direction lines in a section the last one wins.
            if (is_direction_line(v))
                section->direction = line;
            else
                section->lines.push_back(line);
        } else if (v[0] == 'a') {
            if (is_direction_line(v))
                session_direction = line;
            else
                attributes.push_back(line);
        }
    }
}

// The lines come in the order SDP prescribes: o, s, c, b, t, attributes, then media. The
// {x-pre-ipv} markers are left in the result and must be filled in before it is sent.
shared_string sdp_session::write(bool keep_key_lines) const
{
    std::string out;
    out.reserve(512);
    out.append("v=0\r\no=");
    sdp_session_append(out, origin_user);
    out.push_back(' ');
    sdp_session_append(out, session_id);
    out.push_back(' ');
    sdp_session_append(out, session_version);
    out.append(" IN {x-pre-ipv} ");
    sdp_session_append(out, origin_address);
    out.append("\r\ns=");
    sdp_session_append(out, session_name);
    out.append("\r\nc=IN {x-pre-ipv} ");
    sdp_session_append(out, connection_address);
    out.append("\r\n");
    // The only optional session line: the others are written even when their value is empty.
    if (!bandwidth.empty()) {
        out.append("b=");
        sdp_session_append(out, bandwidth);
        out.append("\r\n");
    }
    out.append("t=");
    sdp_session_append(out, timing);
    out.append("\r\n");
    for (const shared_string& line : attributes) {
        sdp_session_append(out, line);
        out.append("\r\n");
    }
    for (const sdp_media& m : media) {
        out.append("m=");
        sdp_session_append(out, m.media_type);
        out.push_back(' ');
        sdp_session_append(out, m.port);
        out.push_back(' ');
        const std::string_view protocol = view_of(m.protocol);
        // RTP/SAVP promises keys, so it survives only when the key lines are kept and the section
        // has one; otherwise it is written as RTP/AVP. Other protocols pass unchanged.
        if ((protocol == "RTP/AVP" || protocol == "RTP/SAVP") && !(keep_key_lines && has_crypto_line(m)))
            out.append("RTP/AVP");
        else
            out.append(protocol);
        // An m= line needs at least one format.
        if (m.formats.empty())
            out.append(" 0");
        for (const shared_string& f : m.formats) {
            out.push_back(' ');
            sdp_session_append(out, f);
        }
        out.append("\r\n");
        for (const shared_string& line : m.lines) {
            if (!keep_key_lines && is_crypto_line(view_of(line)))
                continue;
            sdp_session_append(out, line);
            out.append("\r\n");
        }
    }
    return shared_string(out.data(), int(out.size()));
}

// The first audio section decides. Its direction is stored as a whole line, so "a=sendonly" is cut
// to "sendonly"; without an audio section the SDP default is returned.
shared_string sdp_session::audio_direction() const
{
    for (const sdp_media& m : media)
        if (m.media_type.equals("audio"))
            return m.direction.substr_from(2);
    return shared_string("sendrecv");
}

// Takes the bare word and stores it with "a=", the form parse keeps and audio_direction cuts. All
// audio sections change, other media do not.
void sdp_session::set_audio_direction(const shared_string& direction)
{
    shared_string line("a=");
    line.append(direction);
    for (sdp_media& m : media)
        if (m.media_type.equals("audio"))
            m.direction = line;
}

// Looks only at session lines; those of a section are reached through sdp_media::get_attribute.
shared_string sdp_session::get_attribute(std::string_view name) const { return attribute_of(attributes, name); }

} // namespace pbx
