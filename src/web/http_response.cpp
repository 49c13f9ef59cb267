// The HTTP answers of the web server: every answer writes its status line
// and a fixed set of header lines in a fixed order, decides whether its body
// goes out deflated, and leaves through http_request::send.
#include "web/http_response.h"

#include <cstring>
#include <string_view>

#include "core/deflate.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_escape.h"
#include "core/text_utils.h"
#include "media/wav_files.h"
#include "plat/clock.h"
#include "web/connection_table.h"
#include "web/http_request.h"
#include "web/neighbours.h"
#include "web/request_dispatch.h"
#include "web/request_log.h"
#include "web/request_origin.h"
#include "web/server_log.h"

namespace pbx {

namespace {

// REST bodies are logged up to this many bytes.
constexpr int rest_log_limit = 4096;

// Bodies of file contents up to this many bytes go out uncompressed.
constexpr int small_content = 1024;

// Indexed by the weekday number with Sunday as 0, so the order is fixed; index 4 is "Thu".
const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Months count from 1 in broken_time, so the lookup subtracts one: month 11 reads entry 10, "Nov".
const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// An answer written in one piece: the texts are collected (they must stay
// alive meanwhile), then copied once into a string of the whole length.
class answer_writer {
public:
    // Notes the address of the bytes and copies nothing, so the string must also stay unchanged
    // until text() has run. An empty text takes no slot.
    answer_writer& add(const shared_string& text)
    {
        if (!text.empty())
            push(text.data(), text.length());
        return *this;
    }
    // The array size n counts the closing zero byte, so "\r\n" has n = 3 and 2 bytes are pushed. A
    // char buffer passed here would be taken at its full size, not up to its first zero.
    template <size_t n>
    answer_writer& add(const char (&literal)[n])
    {
        push(literal, int(n - 1));
        return *this;
    }
    answer_writer& add_number(int64_t value)
    {
        // With all four digit buffers in use, flush copies their digits into held_ first, since
        // earlier pieces still point at them.
        if (numbers_used_ == number_capacity)
            flush();
        // Digits are written from the end of the buffer towards its front: 302 stores '2', '0',
        // '3' and p ends on the '3'. The longest value has 19 digits and a sign, 20 of the 24
        // bytes.
        char* end = numbers_[numbers_used_] + sizeof numbers_[0];
        char* p = end;
        // Negating in unsigned arithmetic also works for the lowest int64_t, whose magnitude
        // 9223372036854775808 does not fit the signed type.
        uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
        // The test comes after the first digit, so that 0 is written as "0" and not as nothing.
        do {
            *--p = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0)
            *--p = '-';
        ++numbers_used_;
        push(p, int(end - p));
        return *this;
    }
    // Joins the pieces in the order they were added. The length is known from total_, so the
    // string is extended once; with nothing collected the result is the empty string.
    shared_string text() const
    {
        shared_string out;
        if (total_ == 0)
            return out;
        char* p = out.extend(int(total_));
        for (int i = 0; i < count_; ++i) {
            std::memcpy(p, pieces_[i].bytes, size_t(pieces_[i].length));
            p += pieces_[i].length;
        }
        return out;
    }

private:
    static constexpr int piece_capacity = 32;
    static constexpr int number_capacity = 4;
    // A borrowed run of bytes without a closing zero; length alone marks its end.
    struct piece {
        const char* bytes;
        int length;
    };
    // Ignoring lengths of zero or less keeps empty texts from using up slots. When all 32 are
    // taken, flush turns them into one piece and leaves 31 free.
    void push(const char* bytes, int length)
    {
        if (length <= 0)
            return;
        if (count_ == piece_capacity)
            flush();
        pieces_[count_++] = piece{bytes, length};
        total_ += length;
    }
    // Joins what was collected so far into one piece of its own.
    void flush()
    {
        // The join must come before the resets, because text() reads count_ and total_. It must
        // also come before held_ is replaced, because after an earlier flush the first piece
        // points into the old held_.
        shared_string joined = text();
        count_ = 0;
        total_ = 0;
        numbers_used_ = 0;
        held_ = joined;
        // count_ is 0 by now, so this push cannot start another flush.
        push(held_.data(), held_.length());
    }

    // The first count_ entries are valid. They may point into numbers_ and held_ of this same
    // object, so a writer is used in place and not copied.
    piece pieces_[piece_capacity];
    int count_ = 0;
    // Sum of the lengths of the collected pieces; push and flush keep it in step with pieces_, and
    // text() sizes its result by it.
    int64_t total_ = 0;
    char numbers_[number_capacity][24];
    int numbers_used_ = 0;
    shared_string held_;
};

// The whole accept_encoding value must equal "deflate"; a value of "gzip, deflate" does not match
// and the body goes out plain.
bool deflate_accepted(const http_request& c, const shared_string& type)
{
    return is_compressible_type(type) && c.accept_encoding.equals("deflate");
}

// A file name for filename="...": the bytes that would end the quoted
// string or the header line are left out.
shared_string quoted_file_name(const shared_string& name)
{
    shared_string out;
    for (int i = 0; i < name.length(); ++i) {
        const char c = name.at(i);
        // A backslash would escape the byte after it, and as the last byte of the name the closing
        // quote itself. The name a"b\c.wav becomes abc.wav.
        if (c != '\r' && c != '\n' && c != '"' && c != '\\')
            out.append(c);
    }
    return out;
}

bool has_control_bytes(const shared_string& text)
{
    for (int i = 0; i < text.length(); ++i) {
        // Without the unsigned cast a UTF-8 byte such as 0xC3 could be negative where char is
        // signed, and would count as a control byte.
        const unsigned char c = static_cast<unsigned char>(text.at(i));
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// Whether the Origin of the request may read its answers.
bool origin_allowed(const http_request& c) { return origin_is_allowed(c, c.origin); }

// The header block of send_file_content and send_head; length < 0 leaves
// out Content-Length.
shared_string file_content_headers(http_request& c, const shared_string& type, const shared_string& last_modified,
                                   bool deflated, int length, const shared_string& extra_headers = shared_string())
{
    // Taking the common headers empties set_cookies, so this is done once per answer.
    const shared_string common = c.common_headers();
    shared_string out, line;
    // The number after the format is the count of arguments that follow and has to change along
    // with them.
    format_text(out, "%s 200 Ok\r\nDate: %s\r\n", 2, format_arg_string(c.version), format_arg_string(http_date()));
    if (deflated)
        out.append("Content-Encoding: deflate\r\n");
    // Zero is a real length and is written; a negative one stands for "not stated", as send_head
    // passes it.
    if (length >= 0)
        out.append(format_text(line, "Content-Length: %d\r\n", 1, format_arg_int(length)));
    out.append("Server: ");
    out.append(http_server_name);
    out.append("\r\n");
    out.append(common);
    out.append("Connection: Keep-Alive\r\nKeep-Alive: timeout=15\r\n");
    // Content without a modification time is marked no-cache; with one, caches may keep it and the
    // time is sent along.
    if (last_modified.empty())
        out.append("Cache-Control: no-cache\r\n");
    else
        out.append(format_text(line, "Last-Modified: %s\r\nCache-Control: public\r\n", 1,
                               format_arg_string(last_modified)));
    if (!type.empty())
        out.append(format_text(line, "Content-Type: %s\r\n", 1, format_arg_string(type)));
    // Extra header lines must bring their own line ends, because the blank line that closes the
    // block follows directly.
    out.append(extra_headers);
    out.append("\r\n");
    return out;
}

// The header block of the two audio answers.
shared_string wav_headers(http_request& c, const shared_string* file_name)
{
    // Without an open audio file the length stays 0 and the answer announces 44 bytes; with 16000
    // bytes of PCM it announces 16044.
    int64_t length = 0;
    if (c.audio_file)
        length = c.audio_file->pcm_length;
    const shared_string common = c.common_headers();
    shared_string out, line;
    format_text(out, "%s 200 Ok\r\nDate: %s\r\nServer: %s\r\nCache-Control: no-cache\r\n", 3,
                format_arg_string(c.version), format_arg_string(http_date()), format_arg_text(http_server_name));
    // A null file_name, as send_wav passes it, leaves the attachment line out.
    if (file_name)
        out.append(format_text(line, "Content-Disposition: attachment; filename=\"%s\"\r\n", 1,
                               format_arg_string(quoted_file_name(*file_name))));
    out.append("Content-Type: audio/wav\r\n");
    out.append(common);
    // The stream starts with the 44-byte WAV header.
    out.append(format_text(line, "Content-Length: %d\r\n\r\n", 1, format_arg_int64(length + 44)));
    return out;
}

} // namespace

bool is_compressible_type(const shared_string& type)
{
    static constexpr std::string_view types[] = {"text/plain",       "text/xml",        "text/html",
                                                 "text/css",         "application/javascript",
                                                 "application/json", "application/xml", "image/svg+xml"};
    // The lengths are compared first, so "text/html; charset=utf-8" with 24 bytes fails against
    // the 9 of "text/html".
    for (std::string_view t : types)
        if (size_t(type.length()) == t.size() && type.equals(t.data(), int(t.size())))
            return true;
    return false;
}

shared_string http_date_at(time_ms instant)
{
    plat::broken_time t;
    bool ok;
    // The time zone service is used when one is assigned, otherwise the platform's UTC conversion,
    // which takes milliseconds; whole seconds times 1000 drop the fraction.
    if (web_neighbours.get_localtime3)
        ok = web_neighbours.get_localtime3(instant.seconds(), "GMT", t);
    else
        ok = plat::utc_time(uint64_t(instant.seconds()) * 1000, t);
    // Both values index the name tables below, so a failed conversion or one out of range is
    // replaced by the epoch, giving "Thu, 01-Jan-1970 00:00:00 GMT".
    if (!ok || t.weekday < 0 || t.weekday > 6 || t.month < 1 || t.month > 12)
        t = plat::broken_time{1970, 1, 1, 0, 0, 0, 0, 4};
    shared_string out;
    return format_text(out, "%s, %02d-%s-%d %02d:%02d:%02d GMT", 7, format_arg_text(weekdays[t.weekday]),
                       format_arg_int(t.day), format_arg_text(months[t.month - 1]), format_arg_int(t.year),
                       format_arg_int(t.hour), format_arg_int(t.minute), format_arg_int(t.second));
}

shared_string http_date() { return http_date_at(time_ms::now()); }

// The request's own host passes without a look at the setting; other origins must be a word of the
// configured list. Allowed origins are granted answers with credentials by common_headers.
bool origin_is_allowed(const http_request& c, const shared_string& origin)
{
    return origin_is_this_host(c, view_of(origin)) ||
           word_in_list(ctrl_read_registry(setting_allowed_origins), origin);
}

// Hands out the pending cookies and clears them, so a second call gives none. Callers keep the
// result in a variable and insert it at their own place in the header block.
shared_string http_request::common_headers()
{
    shared_string out, line;
    for (const shared_string& cookie : set_cookies)
        out.append(format_text(line, "Set-Cookie: %s\r\n", 1, format_arg_string(cookie)));
    set_cookies.clear();
    // The origin is echoed rather than answered with "*", because browsers refuse the wildcard for
    // requests with credentials.
    if (!origin.empty() && origin_allowed(*this))
        out.append(format_text(line, "Access-Control-Allow-Origin: %s\r\nAccess-Control-Allow-Credentials: true\r\n",
                               1, format_arg_string(origin)));
    return out;
}

void http_request::send_response(int code, const shared_string& reason, const shared_string& type,
                                 const shared_string& body)
{
    // "%s %d %s\r\n[Content-Encoding: deflate\r\n]Content-Type: %s\r\nContent-Length: %d\r\n%s\r\n"
    const bool deflated = deflate_accepted(*this, type);
    // Compression comes before the headers are written, since Content-Length must count the bytes
    // that really go out. Unlike file contents, short bodies are deflated too.
    const shared_string sent = deflated ? deflate_compress_final(body) : body;
    const shared_string common = common_headers();
    // The writer points into sent and common, which is why both are named locals that outlive it.
    // At most 15 pieces and two numbers are added here, so no flush happens.
    answer_writer answer;
    answer.add(version).add(" ").add_number(code).add(" ").add(reason).add("\r\n");
    if (deflated)
        answer.add("Content-Encoding: deflate\r\n");
    answer.add("Content-Type: ").add(type).add("\r\nContent-Length: ").add_number(sent.length()).add("\r\n");
    answer.add(common).add("\r\n").add(sent);
    send(answer.text());
}

void http_request::send_rest_response(int code, const shared_string& reason, const shared_string& type,
                                      const shared_string& body)
{
    // "%s %d %s\r\nCache-Control: no-cache\r\n[Content-Encoding: deflate\r\n]Content-Type: %s\r\n"
    // "Content-Length: %d\r\n%s\r\n"
    const bool deflated = deflate_accepted(*this, type);
    const shared_string sent = deflated ? deflate_compress_final(body) : body;
    const shared_string common = common_headers();
    answer_writer answer;
    answer.add(version).add(" ").add_number(code).add(" ").add(reason).add("\r\nCache-Control: no-cache\r\n");
    if (deflated)
        answer.add("Content-Encoding: deflate\r\n");
    answer.add("Content-Type: ").add(type).add("\r\nContent-Length: ").add_number(sent.length()).add("\r\n");
    answer.add(common).add("\r\n").add(sent);
    send(answer.text());

    if (webserver_log_on(domain, 8)) {
        shared_string text;
        // The log shows the body before compression, either replaced whole when the handler marked
        // it secret or passed through redaction. The limit is applied to that result, so the cut
        // comes after the redaction.
        const shared_string shown = answer_body_secret ? shared_string(redacted_body_text) : redact_logged_body(body);
        if (body.empty())
            format_text(text, "REST: Return %d %s", 2, format_arg_int(code), format_arg_string(reason));
        else if (shown.length() < rest_log_limit)
            format_text(text, "REST: Return %d %s (%s)", 3, format_arg_int(code), format_arg_string(reason),
                        format_arg_string(shown));
        else
            format_text(text, "REST: Return %d %s (%s) ...", 3, format_arg_int(code), format_arg_string(reason),
                        format_arg_string(shown.left(rest_log_limit)));
        webserver_log(domain, 8, text);
    }
    // The secret mark covers one answer; it is cleared even when logging is off, so that it does
    // not hide the next body.
    answer_body_secret = false;
    // Keeps the uncompressed body of a 2xx answer, even an empty one; after a 404 the earlier body
    // stays.
    if (code >= 200 && code <= 299)
        last_rest_body = body;
}

// Sends the header block alone. The audio bytes it announces are not written here but come from
// the open audio file.
void http_request::send_wav() { send(wav_headers(*this, nullptr)); }

void http_request::send_wav_attachment(const shared_string& file_name) { send(wav_headers(*this, &file_name)); }

void http_request::send_file_content(const shared_string& content, const shared_string& type,
                                     const shared_string& last_modified, const shared_string& extra_headers)
{
    // Content of exactly 1024 bytes stays plain; from 1025 on the type and the request decide.
    const bool deflated = content.length() > small_content && deflate_accepted(*this, type);
    const shared_string sent = deflated ? deflate_compress_final(content) : content;
    shared_string answer = file_content_headers(*this, type, last_modified, deflated, sent.length(), extra_headers);
    answer.append(sent);
    send(answer);
}

void http_request::send_head(const shared_string& content, const shared_string& type,
                             const shared_string& last_modified)
{
    // The same test as in send_file_content, so that both announce the same encoding for the same
    // content. The content serves for this test alone and is not sent, and with -1 there is no
    // need to compress it for its length.
    const bool deflated = content.length() > small_content && deflate_accepted(*this, type);
    send(file_content_headers(*this, type, last_modified, deflated, -1));
}

// The body is whatever was collected in output_pieces; the list is empty afterwards. The header
// block goes out first, then the pieces in order.
void http_request::send_download(const shared_string& type, const shared_string& file_name)
{
    const bool deflated = deflate_accepted(*this, type);
    int64_t length = 0;
    // The pieces are joined before compressing so that the body is one deflate stream; compressing
    // them one by one would give several under a single Content-Encoding.
    if (deflated) {
        shared_string whole;
        for (const shared_string& piece : output_pieces)
            whole.append(piece);
        output_pieces.clear();
        output_pieces.push_back(deflate_compress_final(whole));
    }
    // Counted after the possible compression: pieces of 3000 and 500 bytes give 3500 when plain,
    // and the size of the single deflated piece otherwise.
    for (const shared_string& piece : output_pieces)
        length += piece.length();

    const shared_string common = common_headers();
    shared_string head, line;
    format_text(head, "%s 200 Ok\r\nDate: %s\r\nContent-Type: %s\r\n", 3, format_arg_string(version),
                format_arg_string(http_date()), format_arg_string(type));
    if (type.equals("text/html"))
        head.append("Cache-Control: no-cache\r\nCache-Control: no-store\r\n");
    head.append("Server: ");
    head.append(http_server_name);
    head.append("\r\n");
    head.append(common);
    // When deflated is true, accept_encoding equals "deflate", so echoing it names the encoding
    // used.
    if (deflated)
        head.append(format_text(line, "Content-Encoding: %s\r\n", 1, format_arg_string(accept_encoding)));
    if (!file_name.empty())
        head.append(format_text(line, "Content-Disposition: attachment; filename=\"%s\"\r\n", 1,
                                format_arg_string(quoted_file_name(file_name))));
    head.append(format_text(line, "Content-Length: %d\r\n\r\n", 1, format_arg_int64(length)));

    send(head);
    // Taken off the list first: a piece's send may not see it twice.
    std::list<shared_string> pieces;
    pieces.swap(output_pieces);
    for (const shared_string& piece : pieces)
        send(piece);
}

// status_text carries code and reason together, such as "500 Internal Server Error". The page is
// sent uncompressed, and pending cookies go out with it through common_headers.
void http_request::send_error_page(const shared_string& status_text, const shared_string& heading,
                                   const shared_string& detail)
{
    if (webserver_log_on(domain, 9)) {
        shared_string text;
        webserver_log(domain, 9, format_text(text, "Return error %s", 1, format_arg_string(status_text)));
    }
    shared_string body;
    format_text(body,
                "<html><head>\r\n<title>Error</title>\r\n</head><body>\r\n<h1>%s</h1>\r\n<b>%s</b>\r\n"
                "<p>Please ask your system administrator to check the log file.</p>\r\n</body></html>\r\n",
                2, format_arg_string(heading), format_arg_string(detail));
    const shared_string common = common_headers();
    shared_string answer;
    format_text(answer,
                "%s %s\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\nCache-Control: no-store\r\n"
                "%sContent-Length: %d\r\n\r\n",
                4, format_arg_string(version), format_arg_string(status_text), format_arg_string(common),
                format_arg_int(body.length()));
    answer.append(body);
    send(answer);
}

void http_request::redirect(const shared_string& location, bool with_cookies)
{
    // Checked before anything is built: a location such as "/a\r\nX: 1" ends in the error page and
    // no redirect is sent.
    if (has_control_bytes(location)) {
        // It would split the Location line and let the target write headers.
        if (webserver_log_on(domain, 3))
            webserver_log(domain, 3, shared_string("Redirect refused: the location holds control characters"));
        send_error_page(shared_string("500 Internal Server Error"), shared_string("Invalid redirect location"),
                        shared_string());
        return;
    }
    slowdown(1);
    shared_string body;
    // The location is escaped here because it stands in an HTML attribute, where & becomes &amp;.
    // The Location header below takes it unescaped.
    format_text(body,
                "<html><head>\r\n<title>Redirect</title>\r\n</head><body>\r\nIf you don't get redirected "
                "automatically, please click <a href=\"%s\">here</a>\r\n</body></html>\r\n",
                1, format_arg_string(xml_escape(location)));
    shared_string cookies, line;
    // Cookies are written here instead of through common_headers, so the answer has no
    // Access-Control lines. Without with_cookies they stay in set_cookies for a later answer.
    if (with_cookies) {
        for (const shared_string& cookie : set_cookies)
            cookies.append(format_text(line, "Set-Cookie: %s\r\n", 1, format_arg_string(cookie)));
        set_cookies.clear();
    }
    shared_string answer;
    format_text(answer,
                "%s 302 Moved Temporarily\r\nLocation: %s\r\nContent-Type: text/html\r\nCache-Control: "
                "no-cache\r\nCache-Control: no-store\r\n%sContent-Length: %d\r\n\r\n",
                4, format_arg_string(version), format_arg_string(location), format_arg_string(cookies),
                format_arg_int(body.length()));
    answer.append(body);
    send(answer);
}

} // namespace pbx
