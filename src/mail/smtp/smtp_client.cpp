/*
 * Delivers the queued mails of each relay over a connection that the main loop drives without
 * blocking. add_email writes a row to the table "emails", start_sending loads a row back, resolves
 * the host and connects, and smtp_loop_serve passes received bytes to on_receive, which cuts them
 * into whole replies for the state machine in reply. A session carries one mail; a failure goes
 * through retry, which stores the mail again or drops it. The per-client timer ends waits that
 * take too long and starts the next attempt. The map smtp_clients is keyed by the server text,
 * which also marks the client's rows, timer and DNS queries.
 */
#include "mail/smtp/smtp_client.h"

#include <sys/socket.h>

#include <cctype>
#include <string_view>

#include "bus/dns_bus.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_escape.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "crypto/tls/tls_parameters.h"
#include "db/schema.h"
#include "db/table.h"
#include "mail/neighbours.h"
#include "net/address.h"
#include "plat/clock.h"
#include "plat/poll_set.h"

namespace pbx {

// Timer and DNS callbacks carry the key and look the client up here again, so one that comes after
// the client was erased finds nothing and does no harm to memory.
smtp_client_map smtp_clients;
// Counts mails whose body the server accepted with a 2xx reply; a mail merely queued or under way
// is not in it.
int64_t email_sent = 0;
// Counts mails dropped after the last permitted attempt, not single refusals by a server.
int64_t email_rejected = 0;

namespace {

// Indexed by the client's state, so the order must follow the state enum. A new state needs its
// name at the same place and a wider range check in smtp_clients_json.
const char* const state_names[] = {"idle",       "dns",  "connect", "connected", "ehlo", "helo", "starttls",
                                   "ehlo2",      "auth_login", "from_to", "data", "body", "quit"};

const shared_string blank_set(" \t\r\n");

// Set after the main loop's first pass ran the backlog step.
bool first_pass_done = false;

bool setting_is(int index, const char* value) { return ctrl_read_registry(index).equals(value); }

void log_line(int domain, int level, const shared_string& text, const shared_string& extra = shared_string())
{
    email_log(domain, level, text, extra);
}

// "%s: <text> %s" style lines with the client's name and one more text.
void log_name_text(int domain, int level, const char* format, const shared_string& name, const shared_string& text)
{
    // The level is tested before formatting, so a silent log costs no text building.
    if (!email_log_on(domain, level))
        return;
    shared_string line;
    log_line(domain, level, format_text(line, format, 2, format_arg_string(name), format_arg_string(text)));
}

// "%s: <text>" lines with the client's name only.
void log_name(int domain, int level, const char* format, const shared_string& name)
{
    if (!email_log_on(domain, level))
        return;
    shared_string line;
    log_line(domain, level, format_text(line, format, 1, format_arg_string(name)));
}

shared_string first_to(const email_message& m) { return m.get_header("to"); }

// A header name that is safe in the head: no control byte, DEL or colon.
bool safe_header_name(const shared_string& name)
{
    if (name.empty())
        return false;
    for (const char c : view_of(name)) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == ':')
            return false;
    }
    return true;
}

// The plain form needs printable ASCII and a line under 72 characters: with the name Subject (7) a
// value of 63 gives 71 and passes, one of 64 gives 72 and does not. A value holding "=?" is
// refused because a reader could take it for the start of an encoded word.
bool plain_form_allowed(const shared_string& name, const shared_string& value)
{
    const std::string_view v = view_of(value);
    for (const char c : v) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b > 126)
            return false;
    }
    return v.find("=?") == std::string_view::npos && int(v.size()) + name.length() + 1 < 72;
}

shared_string plain_header(const shared_string& name, const shared_string& value)
{
    shared_string out = name;
    out.append(':');
    out.append(value);
    return out;
}

// Bytes of the UTF-8 sequence that starts with lead (1 for anything that
// is no lead byte), so that a fold never cuts a character in two.
int sequence_length(unsigned char lead)
{
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    // Values from 0xF8 up also arrive here and give 1, as they start no UTF-8 sequence.
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// Appends "Q" encoded words of text to out, whose current line already
// holds running characters (counted as the encoder of the head counts
// them). In a phrase (a display name) only letters, digits and "!*+-/"
// stay literal.
void append_encoded_words(shared_string& out, int& running, const shared_string& text, bool phrase)
{
    out.append("=?UTF-8?Q?");
    const std::string_view v = view_of(text);
    size_t i = 0;
    while (i < v.size()) {
        // Text that is not valid UTF-8 still gets through: a sequence cut off by the end of the
        // text, or one with a wrong continuation byte, is reduced to its first byte, which is then
        // encoded alone.
        size_t n = size_t(sequence_length(static_cast<unsigned char>(v[i])));
        if (i + n > v.size())
            n = 1;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(v[i + k]) & 0xC0) != 0x80)
                n = 1;
        // The whole character must fit before the closing "?=".
        int width = 0;
        // The width is worked out before anything is written, since an escaped byte takes three
        // columns: a two-byte character takes 6, a space 1. The literal test must stay the same as
        // in the writing loop below, or running no longer matches the output.
        for (size_t k = 0; k < n; ++k) {
            const auto b = static_cast<unsigned char>(v[i + k]);
            const bool literal = phrase ? (std::isalnum(b) && b < 128) || std::string_view("!*+-/").find(char(b)) !=
                                                                                  std::string_view::npos
                                        : b >= 33 && b <= 126 && b != '=' && b != '?' && b != '_';
            width += (b == ' ' || literal) ? 1 : 3;
        }
        // The word is closed and a new one opened on a folded line when the character would pass
        // column 69, which leaves two columns for the closing mark. At running 65 a three-byte
        // character would reach 74, so it moves to the next line; there the count starts at 11,
        // the fold's blank plus the ten characters of the opening.
        if (running >= 67 || running + width > 69) {
            out.append("?=\r\n =?UTF-8?Q?");
            running = 11;
        }
        for (size_t k = 0; k < n; ++k) {
            const auto b = static_cast<unsigned char>(v[i + k]);
            const bool literal = phrase ? (std::isalnum(b) && b < 128) || std::string_view("!*+-/").find(char(b)) !=
                                                                                  std::string_view::npos
                                        : b >= 33 && b <= 126 && b != '=' && b != '?' && b != '_';
            if (b == ' ') {
                // In Q encoding an underscore stands for a space, which is why a real underscore
                // is not literal and goes out as "=5F".
                out.append('_');
                running += 1;
            } else if (literal) {
                out.append(char(b));
                running += 1;
            } else {
                static const char hex[] = "0123456789ABCDEF";
                out.append('=');
                out.append(hex[b >> 4]);
                out.append(hex[b & 15]);
                running += 3;
            }
        }
        i += n;
    }
    out.append("?=");
    running += 2;
}

// The whole value becomes encoded words, so a CR LF inside it leaves as "=0D=0A" and cannot begin
// a header line of its own.
shared_string unstructured_header(const shared_string& name, const shared_string& value)
{
    shared_string out = name;
    out.append(": ");
    int running = name.length() + 11;
    append_encoded_words(out, running, value, false);
    return out;
}

// Content-*, MIME-Version, Date: never encoded, folded at "; ".
shared_string structured_header(const shared_string& name, const shared_string& value)
{
    shared_string out = name;
    out.append(':');
    int line = name.length() + 1;
    bool first = true;
    for (const shared_string& piece : split_by(value, shared_string("; "))) {
        if (!first) {
            // The 2 is the "; " before the piece. With line at 40, a piece of 30 gives 72 and
            // stays, one of 31 gives 73 and moves to a new line, whose leading blank counts as 1.
            // A single piece longer than the limit is not cut.
            if (line + 2 + piece.length() > 72) {
                out.append(";\r\n ");
                line = 1;
            } else {
                out.append("; ");
                line += 2;
            }
        }
        out.append(piece);
        line += piece.length();
        first = false;
    }
    return out;
}

// From, To, Cc, Bcc, Reply-To: the display name as encoded words, the
// address literal (folded onto a line of its own when it does not fit).
shared_string address_header(const shared_string& name, const shared_string& value)
{
    shared_string display, address;
    // A value that does not parse as an address is still sent, as encoded text.
    if (!parse_email_address(value, display, address))
        return unstructured_header(name, value);
    shared_string out = name;
    out.append(':');
    int running = name.length() + 1;
    if (!display.empty()) {
        out.append(' ');
        running += 1;
        append_encoded_words(out, running, display, true);
    }
    // The 3 covers the blank and the two angle brackets. Only the line end is written here; the
    // blank appended next makes the new line a continuation. Without a display name there is no
    // fold, as the first line would then hold nothing but the header name.
    if (running + 3 + address.length() > 72 && !display.empty()) {
        out.append("\r\n");
        running = 0;
    }
    out.append(' ');
    out.append('<');
    out.append(address);
    out.append('>');
    return out;
}

// A line end or other control byte inside a value would start a header
// of its own: such values always take the encoded form.
bool has_control_byte(const shared_string& value)
{
    for (const char c : view_of(value)) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127)
            return true;
    }
    return false;
}

// Expects the name already in lower case, as does is_structured_header.
bool is_address_header(const shared_string& lower)
{
    return lower.equals("from") || lower.equals("to") || lower.equals("cc") || lower.equals("bcc") ||
           lower.equals("reply-to");
}

bool is_structured_header(const shared_string& lower)
{
    return lower.left(8).equals("content-") || lower.equals("mime-version") || lower.equals("date");
}

// What a log line shows in place of a command that carries a secret.
shared_string masked(const char* log_as) { return shared_string(log_as); }

} // namespace

// ---- helpers ----

shared_string encode_header_word(const shared_string& name, const shared_string& value)
{
    // The checks run from the plainest form to the most general. A short ASCII address header goes
    // out as it stands, and a structured header with a control byte falls through to the encoded
    // form, where that byte is escaped.
    if (value.empty() || plain_form_allowed(name, value))
        return plain_header(name, value);
    const shared_string lower = name.to_lower();
    if (is_address_header(lower))
        return address_header(name, value);
    if (is_structured_header(lower) && !has_control_byte(value))
        return structured_header(name, value);
    return unstructured_header(name, value);
}

shared_string smtp_angle_address(const shared_string& text)
{
    if (text.empty() || text.at(0) == '<')
        return text;
    shared_string out("<");
    out.append(text);
    out.append('>');
    return out;
}

shared_string smtp_envelope_address(const shared_string& text)
{
    if (text.empty())
        return text;
    const std::string_view v = view_of(text);
    // In a text that starts with a quoted name, brackets within the quotes must not be taken for
    // the address, so whatever follows the last quote is used: "Doe <x>" <a@b> gives <a@b>.
    if (v.front() == '"') {
        const size_t q = v.rfind('"');
        return smtp_angle_address(text.substr_from(int(q) + 1).trim_set(blank_set));
    }
    // A normalised address ends with "<address>", and the address holds
    // no bracket: the last "<" opens it, whatever brackets the display
    // name holds.
    const size_t open = v.rfind('<');
    shared_string out;
    if (open != std::string_view::npos && v.back() == '>') {
        out = text.substr_from(int(open));
    } else {
        // The text does not end with a bracket pair. Ann <a@b> x still yields <a@b>, while a bare
        // a@b has no brackets to find and is wrapped.
        const size_t close = v.find('>', 1);
        out = close != std::string_view::npos && open != std::string_view::npos && open < close
                  ? text.substr(int(open), int(close - open) + 1)
                  : smtp_angle_address(text);
    }
    // Nothing that could end the command line goes out.
    return has_control_byte(out) ? shared_string() : out;
}

bool is_printable_text(const shared_string& text)
{
    if (text.length() < 16)
        return false;
    for (const char c : view_of(text)) {
        const auto b = static_cast<unsigned char>(c);
        if (b != '\r' && b != '\n' && (b < 32 || b > 127))
            return false;
    }
    return true;
}

// Brings the body into the form DATA needs: line ends become CR LF and a dot at the start of a
// line is doubled, because a line with a single dot ends the message. The server takes the extra
// dot off again. For example, a LF . LF b becomes a CR LF .. CR LF b.
shared_string smtp_data_body(const shared_string& body)
{
    const std::string_view v = view_of(body);
    shared_string out;
    out.reserve(body.length() + body.length() / 32 + 8);
    // Starts as true so that a dot in the very first byte of the body is doubled as well.
    bool line_start = true;
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '\r' || c == '\n') {
            out.append("\r\n");
            // CR LF counts as one line end; without the skip, the LF would produce a second, empty
            // line.
            if (c == '\r' && i + 1 < v.size() && v[i + 1] == '\n')
                ++i;
            line_start = true;
            continue;
        }
        if (line_start && c == '.')
            out.append('.');
        out.append(c);
        line_start = false;
    }
    return out;
}

// ---- the client ----

smtp_client& smtp_client::get(const shared_string& server)
{
    // The lookup itself creates an empty slot for an unknown server. The name has to be set before
    // the client is used, as its rows, its timer and its DNS key are built from it.
    std::unique_ptr<smtp_client>& slot = smtp_clients[server];
    if (!slot) {
        slot = std::make_unique<smtp_client>();
        slot->name = server;
    }
    return *slot;
}

// The callback gets the server's name, not a pointer to the client, because smtp_loop_add_to_set
// may erase the client.
void smtp_client::arm_timer()
{
    timer.callback(ctrl_timer_queue, ticks_from_seconds(smtp_timeout_seconds),
                   callback_argument(&smtp_client_timeout, name));
}

void smtp_client::close_connection() { connection.close(); }

// The mail goes into the table before anything is sent, so it survives a restart. start_sending
// then loads the server's first valid row, which need not be this mail. While a session runs or a
// retry is pending, the row just waits its turn.
void smtp_client::add_email(const email_message& message)
{
    email_message copy = message;
    mail_header_list kept;
    // Drops the caller's private headers, and names that would break the head of the message, such
    // as one with a colon or a line end.
    for (const mail_header& h : copy.headers)
        if (!is_private_header(h.first) && safe_header_name(h.first))
            kept.push_back(h);
    copy.headers = kept;
    copy.store(name);
    if (state != idle || retry_wait) {
        log_name_text(copy.domain, 7, "%s: Adding email to %s", name, first_to(copy));
        return;
    }
    log_name_text(copy.domain, 7, "%s: Scheduling email to %s", name, first_to(copy));
    start_sending();
}

void smtp_client::load_settings(int domain)
{
    user = ctrl_read_registry(setting_email_user);
    password = ctrl_read_registry(setting_email_pass);
    starttls_mode = ctrl_read_registry(setting_smtp_starttls);
    // User, password and STARTTLS mode change together and only when the domain has a user of its
    // own. The system's password is therefore never paired with a domain's user, even if the
    // domain's password is empty.
    if (domain != 0 && !setting_is(setting_email_global, "true")) {
        const shared_string domain_user = tables::domains.get(domain, "email_user");
        if (!domain_user.empty()) {
            user = domain_user;
            password = tables::domains.get(domain, "email_pass");
            starttls_mode = tables::domains.get(domain, "email_starttls");
        }
    }
}

// Begins one delivery attempt. The caller must have cleared or stored away the current mail first,
// because load leaves it unchanged when the server has no valid row, and the body test would then
// take the old mail for a new one.
void smtp_client::start_sending()
{
    retry_wait = false;
    current.load(name);
    // The envelope is sent from its first pair in every attempt, as a new session knows nothing of
    // commands sent in an earlier one.
    envelope_sent = 0;
    if (current.body.empty())
        return;
    log_name_text(current.domain, 7, "%s: Start sending to %s", name, first_to(current));
    load_settings(current.domain);
    // Armed before the DNS query, so an answer that never comes ends in smtp_client_timeout.
    arm_timer();
    const shared_string host = get_host_part(name);
    port = get_port_part(name).to_int();
    // The mode "tls" means TLS from the first byte. The mode "true" starts in clear text and
    // changes over with STARTTLS.
    tls_active = starttls_mode.equals("tls");
    // A port outside 1 to 65535 is replaced by the usual one: 70000 becomes 465 in mode "tls" and
    // 25 otherwise.
    if (port <= 0 || port > 65535)
        port = tls_active ? 465 : 25;
    // An address literal needs no lookup and connects at once; for a name, on_dns goes on with
    // connect.
    if (is_host_name(host)) {
        state = dns;
        shared_string key("email ");
        key.append(name);
        post_dns_request(host, key, shared_string("a"));
        return;
    }
    address = host;
    connect();
}

void smtp_client::on_dns(const shared_string& type, const shared_string& host, const shared_string& answer)
{
    // When the answer lists several addresses separated by blanks, the first one is used.
    const shared_string found = answer.field(0, ' ');
    if (email_log_on(current.domain, 7)) {
        shared_string line;
        log_line(current.domain, 7,
                 format_text(line, "%s: DNS %s returned %s", 3, format_arg_string(name),
                             format_arg_string(type.to_upper()), format_arg_string(found)));
    }
    // An answer that arrives after the timer gave up, or after an earlier answer already led to a
    // connection, is logged and then dropped.
    if (state != dns)
        return;
    if (found.empty()) {
        // IPv4 is asked for first and IPv6 only when that gives nothing. When both are empty, the
        // attempt counts as failed.
        if (type.equals("a")) {
            shared_string key("email ");
            key.append(name);
            post_dns_request(host, key, shared_string("aaaa"));
        } else if (type.equals("aaaa")) {
            log_name(current.domain, 7, "%s: Could not locate server", name);
            retry();
            // Set after retry, which may have changed the state to quit. The timer that retry
            // armed then starts the next attempt.
            state = idle;
            close_connection();
        }
        return;
    }
    if (!type.equals("a") && !type.equals("aaaa"))
        return;
    address = found;
    connect();
}

void smtp_client::connect()
{
    if (email_log_on(current.domain, 7)) {
        shared_string line;
        log_line(current.domain, 7,
                 format_text(line, "%s: Connect to %s:%d", 3, format_arg_string(name), format_arg_string(address),
                             format_arg_int(port)));
    }
    // The connection is not usable yet: smtp_loop_add_to_set asks for writability in this state,
    // and smtp_loop_serve calls on_connected once the socket reports success.
    state = connect_wait;
    connection.connect(address_port(ip_text_to_bytes(address), port));
    arm_timer();
}

// Prepares a new session once the socket is connected. The TLS object is set up for a clear-text
// start too, because a later STARTTLS uses the same object with the server name and address stored
// here.
void smtp_client::on_connected()
{
    log_name(current.domain, 7, "%s: Connected", name);
    receive_buffer = shared_string();
    tls.reset();
    set_tls_parameters(tls);
    tls.domain_id = current.domain;
    shared_string prefix;
    tls.log_prefix = format_text(prefix, "SMTP %s: ", 1, format_arg_string(name));
    // Only the exact text "false" turns the certificate check off; an empty or any other value
    // leaves it on.
    tls.verify_peer = setting_is(setting_email_certs, "false") ? 0 : 1;
    const shared_string host = get_host_part(name);
    // An address literal is no server name: the certificate must carry the
    // address instead.
    tls.server_name = is_ip_text(host) ? shared_string() : host;
    tls.server_address = is_ip_text(host) ? ip_text_to_bytes(host) : shared_string();
    // With TLS from the first byte the client speaks first. Encrypting an empty text collects the
    // handshake bytes that send_client_hello produced, and on_receive uses the same call for later
    // handshake answers.
    if (tls_active) {
        tls.security.role = tls_role_client;
        tls.send_client_hello();
        shared_string out;
        tls.encrypt(out, shared_string());
        if (!out.empty())
            connection.send(out);
    }
    state = connected;
}

// Sends a command or the message text and restarts the timer, so the limit applies to each step
// and not to the session as a whole. log_as, when given, takes the text's place in the log and
// must be passed for lines that carry credentials.
void smtp_client::send(const shared_string& text, const char* log_as)
{
    arm_timer();
    if (email_log_on(current.domain, 8)) {
        const shared_string shown = log_as ? masked(log_as) : text;
        // From 500 bytes on, the log gets the size and the first 500 bytes, which keeps a whole
        // message out of it.
        if (shown.length() >= 500) {
            shared_string line;
            log_line(current.domain, 8,
                     format_text(line, "Send SMTP traffic (%d bytes)", 1, format_arg_int(shown.length())),
                     shown.left(500));
        } else {
            log_line(current.domain, 8, shared_string("Send SMTP traffic"), shown);
        }
    }
    if (tls_active) {
        shared_string out;
        tls.encrypt(out, text);
        if (!out.empty())
            connection.send(out);
    } else {
        connection.send(text);
    }
}

shared_string smtp_client::greeting_line(const char* verb)
{
    shared_string host = ctrl_read_registry(setting_email_domain);
    if (host.empty())
        host = "localhost";
    shared_string out;
    return format_text(out, "%s %s\r\n", 2, format_arg_text(verb), format_arg_string(host));
}

int smtp_client::parse_ehlo(shared_string& buffer, shared_string& mechanism, bool& starttls)
{
    const std::string_view v = view_of(buffer);
    int code = 0;
    size_t from = 0;
    while (from < v.size()) {
        const size_t lf = v.find('\n', from);
        if (lf == std::string_view::npos)
            return 0; // the last line has not ended yet
        std::string_view line = v.substr(from, lf - from);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        from = lf + 1;
        const bool digits = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                            std::isdigit(static_cast<unsigned char>(line[1])) &&
                            std::isdigit(static_cast<unsigned char>(line[2]));
        if (line.size() == 3 && digits) {
            // A bare code is a final reply line.
            code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
            break;
        }
        if (line.empty())
            continue; // a blank line, sent ahead of or inside a reply
        if (line.size() < 4)
            return 0;
        if (line.substr(0, 3) == "250" && (line[3] == ' ' || line[3] == '-')) {
            const shared_string words = shared_string(line.data() + 4, int(line.size() - 4)).to_upper();
            const string_vector list = split_words(words, ' ');
            if (!list.empty() && list[0].equals("AUTH")) {
                // A newly read AUTH line replaces what an earlier one offered. PLAIN wins over
                // LOGIN in either order, and if neither is listed the mechanism stays empty, which
                // makes the client send without login.
                mechanism = shared_string();
                for (size_t i = 1; i < list.size(); ++i) {
                    if (list[i].equals("PLAIN"))
                        mechanism = "PLAIN";
                    else if (list[i].equals("LOGIN") && mechanism.empty())
                        mechanism = "LOGIN";
                }
            } else if (!list.empty() && list[0].equals("STARTTLS") && setting_is(setting_smtp_starttls, "true")) {
                starttls = true;
            }
        }
        // A blank after the code marks the last line of a reply, a hyphen says that more lines
        // follow.
        if (line[3] == ' ') {
            code = shared_string(line.data(), 3).to_int();
            break;
        }
    }
    if (code == 0)
        return 0;
    // Cuts only the lines read, so a further reply that came in the same bytes stays for the next
    // pass of the loop in on_receive.
    buffer = buffer.substr_from(int(from));
    return code;
}

void smtp_client::send_from_to()
{
    if (envelope_sent >= current.envelope.size())
        return;
    // One pair goes out per call and the index moves on at once, so each 2xx reply in state
    // from_to leads to the next pair. send_email puts From first, which makes MAIL FROM the first
    // command.
    const mail_header pair = current.envelope[envelope_sent++];
    shared_string line(pair.first.to_lower().equals("from") ? "MAIL FROM:" : "RCPT TO:");
    line.append(smtp_envelope_address(pair.second));
    line.append("\r\n");
    send(line);
}

// The PLAIN form is an empty identity, the user and the password, separated by zero bytes. User u
// with password p gives the bytes 00 75 00 70, in base64 AHUAcA==.
shared_string smtp_client::auth_plain_credentials() const
{
    shared_string raw(char(0), 1);
    raw.append(user);
    raw.append(char(0));
    raw.append(password);
    return base64_encode(raw, 1 << 30);
}

// Builds what follows the DATA command: the headers, an empty line, the body and the closing dot
// line. Date is the moment of this attempt, so a repeated mail carries a new one.
shared_string smtp_client::message_text(const shared_string& date) const
{
    shared_string text;
    for (const mail_header& h : current.headers) {
        if (h.first.at(0) == '-')
            continue;
        // Blind copies stay blind: the envelope carries them, the head not.
        if (h.first.to_lower().equals("bcc"))
            continue;
        text.append(encode_header_word(h.first, h.second.trim_set(blank_set)));
        text.append("\r\n");
    }
    text.append("Date:");
    text.append(date);
    text.append("\r\nMIME-Version:1.0\r\nContent-Length:");
    text.append(shared_string(current.body.length()));
    text.append("\r\n\r\n");
    text.append(smtp_data_body(current.body));
    // The dot alone on its line ends the message. It can't occur earlier, because smtp_data_body
    // doubled the leading dots of the body.
    text.append("\r\n.\r\n");
    return text;
}

// Ends the current attempt as failed. The mail is dropped when its count reaches smtp_max_attempts
// and is otherwise stored as a new row with the higher count; then the old row goes, the mail is
// cleared and an open connection gets a QUIT. With no mail held, nothing but the QUIT is left to
// do.
void smtp_client::retry()
{
    if (!current.body.empty()) {
        current.retry += 1;
        if (current.retry >= smtp_max_attempts) {
            email_rejected += 1;
            if (email_log_on(current.domain, 3)) {
                shared_string line;
                log_line(current.domain, 3,
                         format_text(line, "Dropping email to %s after %d retries", 2,
                                     format_arg_string(first_to(current)), format_arg_int(current.retry)));
            }
        } else {
            if (email_log_on(current.domain, 7)) {
                shared_string line;
                log_line(current.domain, 7,
                         format_text(line, "%d retries to %s", 2, format_arg_int(current.retry),
                                     format_arg_string(first_to(current))));
            }
            // Stored before the old row is removed further down, so a stop in between can leave
            // the mail twice but cannot lose it.
            current.store(name);
        }
        // While this is set, add_email only queues, so new mail does not shorten the pause before
        // the next attempt.
        retry_wait = true;
        arm_timer();
        if (current.row_id > 0)
            tables::emails.remove(current.row_id);
    }
    // Has to follow the log lines and the removal of the row, which still need the recipient, the
    // count and the row id.
    current.clear();
    if (connection.handle() >= 0) {
        send(shared_string("QUIT\r\n"));
        state = quit;
    }
}

void smtp_client::fail(int code)
{
    if (email_log_on(current.domain, 5)) {
        shared_string line;
        log_line(current.domain, 5, format_text(line, "SMTP Server returned %d", 1, format_arg_int(code)));
    }
    retry();
}

void smtp_client::envelope_step()
{
    // Reached with the index at 0, so this is true only for a mail without a usable address in its
    // envelope. It counts as a failed attempt and is dropped in the end like any other.
    if (envelope_sent >= current.envelope.size()) {
        retry();
        return;
    }
    send_from_to();
    state = from_to;
}

// PLAIN carries the credentials in the command itself. For LOGIN only the mechanism is named here,
// and reply answers the server's questions one by one.
void smtp_client::send_auth()
{
    if (auth_mechanism.equals("PLAIN")) {
        shared_string line("AUTH PLAIN ");
        line.append(auth_plain_credentials());
        line.append("\r\n");
        send(line, "AUTH PLAIN ****");
    } else {
        shared_string line("AUTH ");
        line.append(auth_mechanism);
        line.append("\r\n");
        send(line);
    }
    state = auth_login;
}

void smtp_client::on_receive(const shared_string& bytes)
{
    usage_scope scope("Email");
    if (email_log_on(current.domain, 9)) {
        shared_string line;
        log_line(current.domain, 9, format_text(line, "Received %d SMTP bytes", 1, format_arg_int(bytes.length())));
    }
    if (state == connected) {
        const shared_string seen = shared_string::concat(receive_buffer, bytes);
        // Both checks only write a hint about a likely wrong TLS setting to the log; the session
        // goes on and ends by itself if the two sides don't understand each other.
        if (tls_active && is_printable_text(seen))
            log_line(current.domain, 4,
                     shared_string("Email server responded to TLS connection with plain text, please change email "
                                   "settings"));
        else if (!tls_active && !is_printable_text(seen) && email_log_on(current.domain, 4))
            log_line(current.domain, 4,
                     shared_string("Email server responded to plain text connection with binary data, please change "
                                   "email settings"));
    }
    if (tls_active) {
        shared_string plain;
        tls.decrypt(plain, bytes);
        shared_string out;
        // Decrypting handshake bytes can leave an answer to be sent, which this call collects.
        // Without it the handshake would stall, even when no mail text has arrived yet.
        tls.encrypt(out, shared_string());
        if (!out.empty())
            connection.send(out);
        if (plain.empty())
            return;
        receive_buffer.append(plain);
    } else {
        receive_buffer.append(bytes);
    }
    for (;;) {
        // Bounds the memory a server can take by never finishing a reply. Going over the limit
        // costs the mail one attempt.
        if (receive_buffer.length() > smtp_receive_limit) {
            receive_buffer = shared_string();
            log_name(current.domain, 4, "%s: Reply too long", name);
            retry();
            return;
        }
        // Read before parse_ehlo cuts the reply off the buffer; the copy below is kept for the
        // same reason, so that the log can show the exact bytes consumed.
        const shared_string challenge = receive_buffer.trim_set_left(shared_string("\r\n")).field(1, ' ');
        const shared_string before = receive_buffer;
        bool offered = false;
        const int code = parse_ehlo(receive_buffer, auth_mechanism, offered);
        if (code == 0)
            return;
        if (email_log_on(current.domain, 8))
            log_line(current.domain, 8, shared_string("Received SMTP traffic"),
                     before.left(before.length() - receive_buffer.length()));
        // Kept in the member because reply decides on STARTTLS from it; a reply without an offer
        // does not take it back.
        if (offered)
            starttls_offered = true;
        reply(code, challenge);
        // Another whole reply may already wait (a server that answers
        // ahead); a state change to idle or quit ends the loop.
        if (receive_buffer.empty() || state == idle || state == quit)
            return;
    }
}

// Each state names the command whose answer is awaited; a case checks the code, sends the next
// command and sets the next state. The usual path is connected, ehlo, from_to, data, body, quit,
// with starttls, ehlo2 and auth_login in between when offered and configured. A code that does not
// fit goes through fail or retry, which give up this session.
void smtp_client::reply(int code, const shared_string& challenge)
{
    const bool ok = code >= 200 && code <= 299;
    const bool more = code >= 300 && code <= 399;
    switch (state) {
    case connect_wait:
        on_connected();
        return;
    case connected:
        if (!ok)
            return fail(code);
        send(greeting_line("EHLO"));
        load_settings(current.domain);
        state = ehlo;
        return;
    case ehlo:
        if (ok) {
            // STARTTLS comes before any login, so that the credentials travel encrypted.
            if (!tls_active && starttls_offered) {
                send(shared_string("STARTTLS\r\n"));
                state = starttls;
            } else if (!auth_mechanism.empty() && !user.empty()) {
                if (!tls_active && starttls_mode.equals("true")) {
                    // The offer may have been stripped on the way: no
                    // credentials in clear text.
                    log_line(current.domain, 4,
                             shared_string("SMTP: Server did not offer STARTTLS, not sending credentials"));
                    retry();
                    return;
                }
                send_auth();
            } else {
                envelope_step();
            }
            return;
        }
        // A 5xx answer means the server does not know EHLO, so the older HELO is tried. That reply
        // offers no extensions, and the mail then goes out without STARTTLS and without login.
        if (code >= 500 && code <= 599) {
            send(greeting_line("HELO"));
            state = helo;
            return;
        }
        return fail(code);
    case helo:
        if (!ok)
            return fail(code);
        return envelope_step();
    case starttls:
        if (!ok)
            return fail(code);
        // Set before the EHLO below, so that send passes it through TLS and not out in clear text.
        tls_active = true;
        // The mechanism was learned in clear text and no longer counts; the second EHLO has to
        // offer it again under TLS.
        auth_mechanism = shared_string();
        tls.security.role = tls_role_client;
        tls.verify_peer = setting_is(setting_email_certs, "false") ? 0 : 1;
        tls.send_client_hello();
        // Bytes that came in clear text behind the 220 must not be read as replies of the
        // encrypted session.
        receive_buffer = shared_string();
        send(greeting_line("EHLO"));
        state = ehlo2;
        return;
    // A state of its own, so that a server offering STARTTLS again under TLS is not asked for it a
    // second time.
    case ehlo2:
        if (!ok)
            return fail(code);
        if (!auth_mechanism.empty() && !user.empty())
            return send_auth();
        return envelope_step();
    case auth_login:
        if (ok)
            return envelope_step();
        if (more) {
            // PLAIN has already sent everything in its command, so a further question from the
            // server cannot be answered and fails the attempt.
            if (!auth_mechanism.equals("LOGIN")) {
                if (email_log_on(current.domain, 5)) {
                    shared_string line;
                    log_line(current.domain, 5,
                             format_text(line, "SMTP Server returned unexpected authentication result %d", 1,
                                         format_arg_int(code)));
                }
                return retry();
            }
            // The first known challenge is answered with the user, the second with the password,
            // both hidden in the log. To any other challenge nothing is sent, and the timer ends
            // the wait if the server stays silent.
            if (challenge.equals("VXNlcm5hbWU6")) {
                shared_string line = base64_encode(user, 1 << 30);
                line.append("\r\n");
                send(line, "****");
            } else if (challenge.equals("UGFzc3dvcmQ6")) {
                shared_string line = base64_encode(password, 1 << 30);
                line.append("\r\n");
                send(line, "****");
            }
            return;
        }
        return fail(code);
    // With From and two recipients, the reply to MAIL FROM sends the first RCPT TO, the next reply
    // the second, and the third reply leads to DATA. A single refused recipient fails the whole
    // mail.
    case from_to:
        if (!ok)
            return fail(code);
        if (envelope_sent < current.envelope.size())
            return send_from_to();
        send(shared_string("DATA\r\n"));
        // Tells connection_ended that the server took the envelope, which is one condition for
        // starting the next mail without a pause.
        data_reached = true;
        state = data;
        return;
    case data:
        if (!more)
            return fail(code);
        send(message_text(mail_neighbours.format_rfc2822_date(uint32_t(plat::system_time_ms() / 1000))));
        state = body;
        return;
    case body: {
        if (!ok)
            return fail(code);
        send(shared_string("QUIT\r\n"));
        if (email_log_on(current.domain, 7)) {
            shared_string line;
            log_line(current.domain, 7,
                     format_text(line, "Sent email to %s", 1,
                                 format_arg_string(join(current.recipients, ' '))));
        }
        email_sent += 1;
        // The row is removed only now that the server has accepted the body. If the program stops
        // before this point, the mail is still queued and will be sent again.
        if (current.row_id > 0)
            tables::emails.remove(current.row_id);
        // The empty body is how connection_ended and the timer recognise that no mail is left
        // open.
        current.clear();
        state = quit;
        return;
    }
    // Whatever the server answers to QUIT is ignored; its closing of the connection, or the timer,
    // ends the session.
    case quit:
        return;
    default:
        if (log_enabled(log_category_email, 0) || (current.domain > 0 && email_log_on(current.domain, 0))) {
            shared_string line;
            log_line(current.domain, 0,
                     format_text(line, "SMTP: Illegal state %d (%s)", 2, format_arg_int(state),
                                 format_arg_string(shared_string(code))));
        }
        retry();
        return;
    }
}

// ---- timer, DNS, registry ----

void smtp_client_timeout(const shared_string& server)
{
    auto it = smtp_clients.find(server);
    if (it == smtp_clients.end())
        return;
    smtp_client& c = *it->second;
    if (c.state != smtp_client::idle) {
        if (email_log_on(c.current.domain, 3)) {
            shared_string line;
            email_log(c.current.domain, 3,
                      format_text(line, "Timeout to %s:%d", 2, format_arg_string(c.address), format_arg_int(c.port)));
        }
        // State and connection are reset before retry, which then finds no open handle and does
        // not send a QUIT to a server that stopped answering.
        c.state = smtp_client::idle;
        c.connection.close();
        if (!c.current.body.empty()) {
            c.retry();
            return;
        }
        // A relay that never closed after QUIT: its session is over and the
        // wait has run its 60 seconds, so the next queued mail starts now.
        if (tables::emails.count("adr", c.name) > 0)
            c.start_sending();
        else
            c.retry_wait = false;
        return;
    }
    // The client is idle but still holds a mail: the connection ended before the server took it.
    // The pause has just run out, so the attempt is counted and the next one starts at once.
    if (!c.current.body.empty()) {
        c.retry();
        c.start_sending();
        return;
    }
    // A mail stored again after a failure, or left by an earlier run, is
    // taken up here, so it does not wait for the next new mail.
    c.retry_wait = false;
    if (tables::emails.count("adr", c.name) > 0)
        c.start_sending();
}

void smtp_on_dns(const shared_string& key, const shared_string& type, const shared_string& host,
                 const shared_string& answer)
{
    auto it = smtp_clients.find(key);
    if (it != smtp_clients.end())
        it->second->on_dns(type, host, answer);
}

shared_string smtp_clients_json()
{
    shared_string out("[");
    bool first = true;
    for (const auto& [key, c] : smtp_clients) {
        if (!first)
            out.append(',');
        first = false;
        // Stays null while no mail is under way. Otherwise it becomes a finished JSON object,
        // which is why it goes into the item through %s and not as a quoted text.
        shared_string next("null");
        if (!c->current.body.empty()) {
            format_text(next, "{\"to\":%j,\"from\":%j,\"attempts\":%j}", 3,
                        format_arg_string(c->current.get_header("to")),
                        format_arg_string(c->current.get_header("from")), format_arg_int(c->current.retry));
        }
        // Keeps the index inside state_names; a value outside 0 to 12 is shown as idle.
        const int state = c->state >= 0 && c->state <= 12 ? c->state : 0;
        shared_string item;
        format_text(item, "{\"name\":%j,\"state\":%j,\"address\":%j,\"port\":%j,\"pending\":%j,\"next\":%s}", 6,
                    format_arg_string(key), format_arg_string(shared_string(state_names[state])), format_arg_string(c->address),
                    format_arg_int(c->port), format_arg_int(tables::emails.count("adr", c->name)),
                    format_arg_string(next));
        out.append(item);
    }
    out.append(']');
    return out;
}

// ---- the main loop ----

namespace {

// The first queued row's server gets a client, which starts at once.
void backlog_step()
{
    const int32_t id = tables::emails.first();
    if (id == 0)
        return;
    const shared_string server = tables::emails.get(id, "adr");
    // When the first row's server already has a client, that client works through its rows and
    // nothing is started here. Rows of other servers get their turn when smtp_loop_add_to_set
    // removes a client and calls this again.
    if (server.empty() || smtp_clients.count(server))
        return;
    smtp_client::get(server).start_sending();
}

int connect_error(int fd)
{
    // A non-blocking connect reports its result through SO_ERROR: 0 means connected. A failed
    // query gives -1, which the caller treats as a failed connection too.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return -1;
    return error;
}

// The connection ended: after a session whose mail the server accepted
// the next mail starts at once; after a failed attempt (stored again or
// dropped) the timer that retry armed starts it; a mail still held (the
// server closed before it took it) waits for the timer, which counts the
// attempt. So neither a relay that refuses every mail for now nor one that
// closes every session keeps the client reconnecting in a loop.
void connection_ended(smtp_client& c)
{
    c.connection.close();
    c.state = smtp_client::idle;
    if (c.data_reached && !c.retry_wait && c.current.body.empty())
        c.start_sending();
    else
        c.timer.callback(ctrl_timer_queue, ticks_from_seconds(smtp_timeout_seconds),
                         callback_argument(&smtp_client_timeout, c.name));
}

} // namespace

// Runs before each poll: it removes clients that have nothing left to do, gives the backlog a
// chance and registers the open connections. A client waiting for a retry still has a row and
// therefore stays.
void smtp_loop_add_to_set(plat::poll_set& set)
{
    bool removed = false;
    for (auto it = smtp_clients.begin(); it != smtp_clients.end();) {
        smtp_client& c = *it->second;
        if (c.state == smtp_client::idle && tables::emails.count("adr", c.name) == 0) {
            if (log_enabled(log_category_email, 7)) {
                shared_string line;
                log_add_message_global(0, format_text(line, "Closing connection %s", 1, format_arg_string(it->first)),
                                       shared_string(), log_category_email, 7);
            }
            // Cleared before the client is destroyed, so no timer stays behind for a name that has
            // left the map.
            c.timer.clear();
            it = smtp_clients.erase(it);
            removed = true;
            continue;
        }
        ++it;
    }
    // The first pass takes up rows left by an earlier run. After that a removed client makes room
    // for the next server, so the relays of a backlog are started one after another.
    if (removed || !first_pass_done)
        backlog_step();
    first_pass_done = true;
    for (const auto& [key, c] : smtp_clients) {
        const int fd = c->connection.handle();
        // Writability is asked for only while connecting or with unsent bytes; an idle socket is
        // nearly always writable and would make the poll return at once each time.
        if (fd >= 0)
            set.add(fd, true, c->state == smtp_client::connect_wait || c->connection.wants_write());
    }
}

void smtp_loop_serve(const plat::poll_set& set, int64_t)
{
    for (auto& [key, cp] : smtp_clients) {
        smtp_client& c = *cp;
        const int fd = c.connection.handle();
        // Skips a connection opened after the set was built, for which the poll has no result.
        if (fd < 0 || set.index_of(fd) < 0)
            continue;
        usage_scope scope("Email client");
        if (set.writable_fd(fd)) {
            if (c.state == smtp_client::connect_wait) {
                if (connect_error(fd) != 0) {
                    if (email_log_on(c.current.domain, 5)) {
                        shared_string line;
                        email_log(c.current.domain, 5,
                                  format_text(line, "%s: Could not connect to %s:%d", 3, format_arg_string(c.name),
                                              format_arg_string(c.address), format_arg_int(c.port)));
                    }
                    connection_ended(c);
                    continue;
                }
                c.on_connected();
            } else {
                // Sending an empty text pushes out bytes that the socket did not take earlier.
                c.connection.send(shared_string());
            }
        }
        // The handle is compared again because the write step may have closed or replaced the
        // connection, and the poll result belongs to the old one.
        if (c.connection.handle() == fd && set.readable_fd(fd)) {
            // A readable socket that yields no data has been closed or has failed, so the session
            // is over.
            const shared_string data = c.connection.receive();
            if (!data.empty())
                c.on_receive(data);
            else
                connection_ended(c);
        }
    }
}

// Makes the next pass of smtp_loop_add_to_set look at the backlog again, as after a start.
void smtp_loop_reset() { first_pass_done = false; }

} // namespace pbx
