#pragma once
// One mail on its way out, its header list and the small routines that the
// mail-producing features share: address parsing and formatting, setting a
// header, the title of an HTML template, and the mail's row in the table
// "emails" (the persistent queue of the SMTP clients).
//
// Control half, under ctrl_run_mutex.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// Setting indexes of the mail settings.
constexpr int setting_email_from = 268;
constexpr int setting_email_user = 269;
constexpr int setting_email_pass = 270;
constexpr int setting_email_smtp = 271;
constexpr int setting_smtp_starttls = 272;  // default "true"
constexpr int setting_email_global = 273;   // default "false"
constexpr int setting_email_domain = 274;
constexpr int setting_email_certs = 275;    // default "true"

// An ordered list of (name, value) pairs; a name may occur more than once.
// Names that begin with "-", and the name "sms", are the caller's own and
// never reach the queue or the wire.
using mail_header = std::pair<shared_string, shared_string>;
using mail_header_list = std::vector<mail_header>;

// Sets a header: the first pair whose name equals name without regard to
// case gets the value when replace is on (and is left alone when it is
// off); without such a pair, (name, value) is appended.
void header_list_set(const shared_string& name, const shared_string& value, mail_header_list& list, bool replace);

// True for a private header name: it begins with "-" or is exactly "sms".
bool is_private_header(const shared_string& name);

// Splits an address text into display name and bare address: a quoted
// display name (backslash escapes the next character) followed by the
// rest, or a name followed by "<address>" (or "[address]"), or a bare
// address. The address must have a non-empty part before and after its
// at-sign run, and holds no control byte, DEL, "<" or ">". On failure the
// name is empty and address holds the text last examined as an address.
bool parse_email_address(const shared_string& text, shared_string& name, shared_string& address);
// The display name directly followed by "<address>"; empty when the text
// holds no valid address. A name holding a quote, a backslash, an angle or
// a square bracket is written as a quoted string with backslash escapes.
shared_string format_email_address(const shared_string& text);

// The text between the last "<title>" before the first "</title>" and that
// end tag (tags in any letter case), unchanged. Empty, with the log line
// "Could not find title tag in html document", when there is no such pair.
shared_string html_title(const shared_string& html);

// A web page or mail template file as the web page store gives it for the
// domain (no user).
shared_string read_web_file(const shared_string& name, int32_t domain);

// The mail log: category EMAIL into the system log, and into the domain's
// log for a domain above 0, each when its level reaches level.
bool email_log_on(int domain, int level);
void email_log(int domain, int level, const shared_string& text, const shared_string& extra = shared_string());

struct email_message {
    // The row of "emails" that holds the message; 0 while it has none.
    int32_t row_id = 0;
    // The whole body, MIME text already built by the caller.
    shared_string body;
    // SMTP envelope pairs (header name, "name<address>"): From first, then
    // each To, Cc and Bcc in header order.
    mail_header_list envelope;
    // The caller's headers with From and To set.
    mail_header_list headers;
    // Failed delivery attempts so far.
    int32_t retry = 0;
    // 0 for system mail.
    int32_t domain = 0;
    // The normalised addresses of the To headers.
    std::vector<shared_string> recipients;

    // The value of the first envelope pair whose lower-cased name equals
    // lower_name; empty when there is none.
    shared_string get_header(const char* lower_name) const;

    // Writes the message as a new row of "emails" for the server and
    // returns its id (row_id is not changed).
    int32_t store(const shared_string& server) const;
    // Reads the first valid row of the server (lowest id); invalid rows met
    // on the way (no recipient or no body) are deleted. 0, with the message
    // unchanged, when the server has no valid row.
    int32_t load(const shared_string& server);
    void clear();
};

// The JSON text of a list of texts: ["a","b"].
shared_string json_string_array(const std::vector<shared_string>& list);
// The JSON text of a pair list: [["name","value"],...].
shared_string json_pair_array(const mail_header_list& list);

} // namespace pbx
