#pragma once
// The SMTP client: one client per relay server text, delivering the queued
// mails of that server one after the other, each in a session of its own
// (greeting, EHLO or HELO, STARTTLS, AUTH PLAIN or LOGIN, MAIL FROM, one
// RCPT TO per envelope pair, DATA, the message, QUIT).
//
// Nothing blocks: a client is driven by the main loop (connect completion,
// input, the close of the connection, the removal of idle clients), by the
// DNS answers that come back over the bus, by its 60-second timer on the
// control timer queue and by add_email. All of it runs in the control half
// under ctrl_run_mutex; the clients keep no lock of their own.
//
// A failed attempt (an error reply, a DNS failure, a time-out) stores the
// mail again with one more attempt counted; the tenth failure drops it. The
// next session to that server starts when the 60-second timer runs out;
// after a mail the server accepted, the next starts as soon as the
// connection closes.
#include <cstdint>
#include <map>
#include <memory>

#include "core/shared_string.h"
#include "core/timeout.h"
#include "crypto/tls/tls_connection.h"
#include "mail/smtp/email_message.h"
#include "net/tcp_socket.h"

namespace pbx {

namespace plat {
class poll_set;
}

// Seconds of the client's timer: every wait ends after this long.
constexpr int smtp_timeout_seconds = 60;
// Failed attempts after which a mail is dropped.
constexpr int smtp_max_attempts = 10;
// Received text without a complete reply above this size fails the attempt.
constexpr int smtp_receive_limit = 65536;

class smtp_client {
public:
    enum state_type {
        idle = 0,
        dns = 1,
        connect_wait = 2,
        connected = 3,
        ehlo = 4,
        helo = 5,
        starttls = 6,
        ehlo2 = 7,
        auth_login = 8,
        from_to = 9,
        data = 10,
        body = 11,
        quit = 12,
    };

    // "PLAIN", "LOGIN" or empty: chosen from the last EHLO reply.
    shared_string auth_mechanism;
    // An EHLO reply offered STARTTLS while smtp_starttls was "true"; kept
    // for the client's life.
    bool starttls_offered = false;
    // The traffic passes through tls.
    bool tls_active = false;
    tls_connection tls;
    // The server text: host or address literal, optionally ":port".
    shared_string name;
    tcp_connection connection;
    shared_string user;
    shared_string password;
    // The STARTTLS setting in force; "tls" is TLS from the first byte.
    shared_string starttls_mode;
    // DATA was sent at least once in the client's life.
    bool data_reached = false;
    // A failed attempt was counted and the timer runs: no session starts
    // before it runs out, neither for the mail stored again nor for a new
    // one, so that every retry keeps its 60 seconds.
    bool retry_wait = false;
    // The address text connected to, and the port.
    shared_string address;
    int port = 0;
    int state = idle;
    shared_string receive_buffer;
    timeout timer;
    // The mail being delivered; none while its body is empty.
    email_message current;
    // The envelope pairs of current already sent. The pairs themselves
    // stay, so that a mail stored again after a failure keeps its whole
    // envelope.
    size_t envelope_sent = 0;

    // The registry's client for the server text, created (with its name
    // set) when missing.
    static smtp_client& get(const shared_string& server);

    // Queues a mail for this server (private headers and header names that
    // could break the head are left out) and starts it when idle and not
    // waiting out a failed attempt.
    void add_email(const email_message& message);
    // Takes the first queued mail of this server and starts its session.
    void start_sending();
    void on_dns(const shared_string& type, const shared_string& host, const shared_string& answer);
    void connect();
    void on_connected();
    void on_receive(const shared_string& bytes);
    // Writes SMTP text (through TLS when active) and re-arms the timer;
    // log_as, when given, is logged in place of the text.
    void send(const shared_string& text, const char* log_as = nullptr);
    // Counts a failed attempt of current: stored again, or dropped at the
    // limit; an open connection is ended with QUIT.
    void retry();
    void load_settings(int domain);

    // "EHLO <email_domain or localhost>\r\n" (or HELO).
    static shared_string greeting_line(const char* verb);
    // The code of the complete reply at the front of buffer, 0 while it is
    // incomplete. Capability lines set the AUTH mechanism (PLAIN wins) and
    // the STARTTLS flag (only while smtp_starttls is "true"). A complete
    // reply is taken off the buffer; blank lines carry nothing and are
    // passed over.
    static int parse_ehlo(shared_string& buffer, shared_string& mechanism, bool& starttls);
    // Sends MAIL FROM or RCPT TO for the next envelope pair.
    void send_from_to();
    // Base64 of NUL, user, NUL, password.
    shared_string auth_plain_credentials() const;
    // The head and the body of current as they go after DATA, with the
    // closing "\r\n.\r\n"; the date text is the Date header's value.
    shared_string message_text(const shared_string& date) const;

private:
    void reply(int code, const shared_string& challenge);
    void fail(int code);
    void envelope_step();
    void send_auth();
    void arm_timer();
    void close_connection();
};

using smtp_client_map = std::map<shared_string, std::unique_ptr<smtp_client>>;
extern smtp_client_map smtp_clients;

// Mails whose text a server accepted, and mails dropped after their last
// attempt, since start.
extern int64_t email_sent;
extern int64_t email_rejected;

// The timer's callback (argument: the server text).
void smtp_client_timeout(const shared_string& server);
// A DNS answer for the client of the server key; no client: nothing.
void smtp_on_dns(const shared_string& key, const shared_string& type, const shared_string& host,
                 const shared_string& answer);

// One head line without its line end: "Name:value" when the value is short
// printable ASCII without "=?"; otherwise address headers encode only the
// display name as RFC 2047 words and keep "<address>" literal, Content-*,
// MIME-Version and Date are only folded at "; ", and every other header
// becomes "Q" encoded words, folded so that no line exceeds 72 characters.
shared_string encode_header_word(const shared_string& name, const shared_string& value);
// "<text>" unless empty or already starting with "<".
shared_string smtp_angle_address(const shared_string& text);
// The bracketed address of a normalised address text.
shared_string smtp_envelope_address(const shared_string& text);
// At least 16 bytes, each CR, LF or 32..127.
bool is_printable_text(const shared_string& text);
// The body as it goes after DATA: every bare CR or LF becomes CR LF and a
// line that begins with "." gets one more.
shared_string smtp_data_body(const shared_string& body);

// The status listing of all clients (JSON).
shared_string smtp_clients_json();

// The main loop's duties: before the wait, clients idle with nothing
// queued are removed (and, once at the first pass and after any removal,
// the first queued row's server gets a client that starts it); the others'
// sockets join the set. After the wait, writable sockets are flushed or
// complete their connect, readable ones are read.
void smtp_loop_add_to_set(plat::poll_set& set);
void smtp_loop_serve(const plat::poll_set& set, int64_t now);
// Forgets that the first pass was made (tests, restart).
void smtp_loop_reset();

} // namespace pbx
