#pragma once
// sdp_session: the session description of SIP bodies of type
// "application/sdp". It keeps what the system uses: the origin, name,
// timing, bandwidth and connection address of the session, its attribute
// lines, and per media section the m= line, the direction line and every
// other line verbatim. The call ports make the offer/answer decisions; this
// record parses, writes, and answers small look-ups.
//
// The writer puts the placeholder "{x-pre-ipv}" where the address family of
// the o= and c= lines goes; the packet assembly fills it in for the socket
// the packet leaves by.
#include <string_view>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// One m= section.
struct sdp_media {
    // The first three words of the m= line: "audio", "4000" (or "4000/2"),
    // "RTP/AVP".
    shared_string media_type;
    shared_string port;
    shared_string protocol;
    // The remaining words of the m= line.
    std::vector<shared_string> formats;
    // Every other line of the section ("a=", "c=", "b=", ...), whole, in order.
    std::vector<shared_string> lines;
    // "a=sendonly", "a=recvonly", "a=sendrecv" or "a=inactive"; empty when
    // the section has none. Never written: a session that is to carry a
    // direction has it among the lines.
    shared_string direction;

    // The value of the first "a=<name>:value" line whose name equals name
    // byte for byte (the text behind the colons); empty when there is none
    // or the attribute has no value.
    shared_string get_attribute(std::string_view name) const;
    // The values behind "a=crypto:" of every such line, in order.
    std::vector<shared_string> crypto_attributes() const;
};

class sdp_session {
public:
    // A fresh local session (see reset).
    sdp_session();
    // The record parsed from text.
    static sdp_session from_text(const shared_string& text);

    // A fresh local session: origin user and session name "-", timing
    // "0 0", a random session id 0..65535 with the same version, everything
    // else empty.
    void reset();
    // Fills the record from SDP text. Never fails: missing lines leave
    // fields empty, a text without "m=" lines gives no media.
    void parse(const shared_string& text);
    // The SDP text, lines ended by CR LF. Without keep_key_lines, "a=crypto"
    // lines are left out and secure RTP profiles are written as "RTP/AVP".
    // The role and the direction fields are never written.
    shared_string write(bool keep_key_lines) const;

    // The first audio section's direction without its "a=" (empty when it
    // has none); "sendrecv" when there is no audio section.
    shared_string audio_direction() const;
    // Sets the direction of every audio section to "a=" direction.
    void set_audio_direction(const shared_string& direction);
    // get_attribute over the session-level attribute lines.
    shared_string get_attribute(std::string_view name) const;

    // "offer" or "answer" on a session the call ports send; empty otherwise.
    shared_string role;
    // Words 1, 2, 3 and 6 of the o= line.
    shared_string origin_user;
    shared_string session_id;
    shared_string session_version;
    shared_string origin_address;
    // The values of the t=, s= and b= lines; the third word of the c= line.
    shared_string timing;
    shared_string session_name;
    shared_string bandwidth;
    shared_string connection_address;
    // Session-level "a=" lines other than direction lines, whole.
    std::vector<shared_string> attributes;
    std::vector<sdp_media> media;

private:
    struct parsed_tag {};
    explicit sdp_session(parsed_tag);
};

} // namespace pbx
