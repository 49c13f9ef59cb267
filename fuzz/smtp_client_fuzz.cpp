// Outside text through the SMTP client's readers and writers: relay
// replies, address texts, header values and bodies. What goes on the wire
// must keep the command and head framing whatever the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text_utils.h"
#include "mail/smtp/email_message.h"
#include "mail/smtp/smtp_client.h"

namespace smtp_client_fuzz_cpp {

using namespace pbx;

namespace {

void require(bool ok)
{
    if (!ok)
        std::abort();
}

// Every CR is followed by LF and every LF follows a CR.
bool crlf_only(std::string_view v)
{
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\r' && (i + 1 >= v.size() || v[i + 1] != '\n'))
            return false;
        if (v[i] == '\n' && (i == 0 || v[i - 1] != '\r'))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const shared_string input(reinterpret_cast<const char*>(data), int(size));

    // A reply: taken off the buffer only when complete.
    shared_string buffer = input, mechanism;
    bool starttls = false;
    const int code = smtp_client::parse_ehlo(buffer, mechanism, starttls);
    require(code == 0 ? buffer.length() <= input.length() : buffer.length() < input.length());
    require(mechanism.empty() || mechanism.equals("PLAIN") || mechanism.equals("LOGIN"));

    // An address never carries a line end or bracket into a command.
    shared_string name, address;
    if (parse_email_address(input, name, address)) {
        for (const char c : view_of(address))
            require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && c != '<' && c != '>');
        const shared_string bracketed = smtp_envelope_address(format_email_address(input));
        require(view_of(bracketed).find_first_of("\r\n") == std::string_view::npos);
    }
    (void)html_title(input);

    // A header line: no bare line end, every fold followed by a blank.
    for (const char* header : {"Subject", "To", "Content-Type"}) {
        const shared_string text = encode_header_word(header, input);
        const std::string_view line = view_of(text);
        require(crlf_only(line));
        for (size_t at = line.find("\r\n"); at != std::string_view::npos; at = line.find("\r\n", at + 2))
            require(at + 2 < line.size() && line[at + 2] == ' ');
    }

    // The body: CR LF line ends only, and no line that is a lone dot.
    const shared_string wire = smtp_data_body(input);
    const std::string_view w = view_of(wire);
    require(crlf_only(w));
    require(w != "." && w.rfind(".\r\n", 0) != 0 && w.find("\r\n.\r\n") == std::string_view::npos &&
            (w.size() < 3 || w.substr(w.size() - 3) != "\n."));
    return 0;
}

} // namespace smtp_client_fuzz_cpp
