#pragma once
// Digest authentication of SIP requests (MD5), both ways.
//
// Server side: the registrar, the call ports and the trunks hold a
// nonce_set each and ask check_allowed_address and check_authorization
// whether a request may pass; when it may not, the answer (403, or 401 with
// a challenge) has been sent. Challenges carry no qop; a nonce can be
// answered once and the set keeps at most 257 of them.
//
// Client side: a 401 or 407 to a request we sent is answered with the
// request's first credential (build_challenge_answer); when the challenge
// offers qop "auth", it is stored in the request's call port or trunk
// (sip_auth_challenge) so that their later requests carry a fresh answer
// with a growing nonce count.
//
// Server half, under srv_run_mutex.
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/shared_string.h"
#include "core/timeout.h"
#include "sip/sip_message.h"

namespace pbx {

// Nonces issued by one authenticator and not answered yet, in byte order.
using nonce_set = std::set<shared_string>;
// (user, password) pairs, tried in order.
using sip_credentials = std::vector<std::pair<shared_string, shared_string>>;

// Setting read through the server half's copy.
constexpr int setting_allow_empty_passwords = 121;

// Whether the setting lets a credential with an empty password pass
// without a digest.
bool empty_passwords_allowed();

// 32 lower-case hex digits from the kernel's generator.
shared_string make_nonce();
shared_string make_cnonce();

// Inserts a fresh nonce after cutting the set down to 256 entries (the
// smallest go first); returns the nonce.
shared_string issue_nonce(nonce_set& nonces);

// The WWW-Authenticate value of a challenge: realm, nonce and domain
// quoted, algorithm=MD5.
shared_string challenge_value(const shared_string& realm, const shared_string& nonce, const shared_string& domain);

// Whether the Authorization value answers the digest (without qop) for user
// and password: its username is empty or the user, its nonce is in nonces
// and its response matches (then the nonce is used up). found tells whether
// the nonce was known; it is left alone when the username does not fit.
// When it answers, username (when given) gets its username field.
bool digest_expected_response(const shared_string& value, const shared_string& method, const shared_string& uri,
                              const shared_string& realm, const shared_string& user, const shared_string& password,
                              nonce_set& nonces, bool& found, shared_string* username = nullptr);

// An empty pattern allows every source. A source inside the blank-separated
// list of addresses and networks marks the request trusted. Otherwise 403
// "Forbidden" is sent and the result is true.
bool check_allowed_address(sip_message& request, const shared_string& pattern);

// False when one credential passes (an empty password passes without a
// digest only while allow_empty_passwords is "true", and never by a digest
// of the empty password otherwise). Else the answer is sent and the result
// is true: 403 when the only credential has an empty password, 401 with a
// Warning for a known nonce answered wrongly, else 401 with a new challenge.
bool check_authorization(sip_message& request, nonce_set& nonces, const shared_string& realm,
                         const sip_credentials& credentials);
// The same for a request the caller drops when it is refused: the answer
// takes the request's fields instead of copies (make_response from a
// request given up, or for a 401 the request itself turned into the answer,
// sip_message::become_response), and a refused request is left without
// them.
//
// passed (when given) gets, for a request that passes by the digest of its
// only Authorization value, that value and its username field (empty when
// it names none), so that a reader of the user name needs no second walk of
// the value; it is left alone otherwise.
struct digest_pass {
    shared_string value;
    shared_string username;
};
bool check_authorization_taking(sip_message& request, nonce_set& nonces, const shared_string& realm,
                                const sip_credentials& credentials, digest_pass* passed = nullptr);
// The same for one credential; an empty password is never checked by
// digest: it passes or gets 403 by the setting alone.
bool check_authorization_pending(sip_message& request, nonce_set& nonces, const shared_string& realm,
                                 const shared_string& user, const shared_string& password);

// A challenge answered with qop "auth", kept by a call port or a trunk for
// the answers of their later requests.
struct sip_auth_challenge {
    // "auth" once such a challenge was answered; empty before.
    shared_string auth_qop;
    // Nonce count of the last answer.
    int32_t auth_nc = 0;
    shared_string auth_realm;
    shared_string auth_nonce;
    shared_string auth_user;
    shared_string auth_password;
    shared_string auth_opaque;
    // "Authorization" or "Proxy-Authorization"; empty while nothing is
    // stored.
    shared_string auth_header;

    // The next answer for a request of method to uri (nonce count raised, a
    // new cnonce); empty while no qop challenge is stored. A trunk passes
    // "REGISTER".
    shared_string make_authorization(const shared_string& method, const shared_string& uri);
};

// The answer value: realm, nonce, response, username, uri, then
// qop/nc/cnonce when qop is not empty, opaque when not empty, and
// algorithm=MD5.
shared_string write_challenge_answer(const shared_string& realm, const shared_string& nonce,
                                     const shared_string& response, const shared_string& user,
                                     const shared_string& uri, const shared_string& qop, const shared_string& nc,
                                     const shared_string& cnonce, const shared_string& opaque);

// Answers the first Digest challenge of values; empty when there is none.
// A challenge offering qop "auth" is answered with it and stored into call
// port port (0..1023) and, for a REGISTER, into the trunk filed under key
// (the Call-ID).
shared_string answer_challenge_header(const shared_string& header, const shared_string& key,
                                      const std::vector<shared_string>& values, const shared_string& default_realm,
                                      const shared_string& method, const shared_string& uri,
                                      const shared_string& user, const shared_string& password, int32_t port);

// Adds Authorization (from the WWW-Authenticate values) or else
// Proxy-Authorization (from the Proxy-Authenticate values) to request;
// false when no Digest challenge was found.
bool build_challenge_answer(sip_message& request, const std::vector<shared_string>& www,
                            const std::vector<shared_string>& proxy, const shared_string& user,
                            const shared_string& password, int32_t port);

// ---- pending password answers ----

struct pending_auth_record {
    // Sent as SIP-ETag with the 200.
    shared_string etag;
    timeout expiry;
    nonce_set nonces;
    shared_string user;
    shared_string password;
    sip_message request;
};
extern std::map<shared_string, pending_auth_record> pending_auth_map;

// The entry of key, made empty on first access.
pending_auth_record& pending_auth_entry(const shared_string& key);
// A password for the request stored under key arrived: the request is
// checked with it and, when it passes, answered 200 with SIP-ETag and the
// remaining seconds. An entry without a stored request is dropped without
// an answer; an entry whose request has no Expires lives one transaction
// time-out (32 s).
void pending_auth_answer(const shared_string& key, const shared_string& user, const shared_string& password);
// Empties the store (tests, server reset).
void clear_pending_auth();

} // namespace pbx
