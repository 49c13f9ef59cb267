/*
 * Drives digest authentication from both ends: the server side that challenges a request and
 * checks its answer, and the client side that answers a challenge it was sent. On the server side
 * a nonce_set is the shared state: a refusal puts a new nonce in, the right answer takes its nonce
 * out, so the order of the checks within a test matters. The checks return true when they refused
 * the request and posted an answer, and false when it passed. Tests then read the posted packets
 * through answers() and pick single parameters out of header values with parameter(). Client tests
 * look instead at the challenges stored in tw, from which later requests are authorized without a
 * new round trip.
 */
#include "sip/digest_auth.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "crypto/hmac.h"
#include "sip/name_addr.h"
#include "transaction_fixture.h"

namespace digest_auth_test_cpp {

using namespace pbx;
using sip_test::packet_message;
using sip_test::posted_message;
using sip_test::server_setting;
using sip_test::ss;
using sip_test::str;

namespace {

using digest_auth = sip_test::transaction_fixture;

const char* const peer_via = "SIP/2.0/UDP 192.0.2.20:5062;branch=z9hG4bK-1;received=192.0.2.20";

// Keeps the posted messages of the one type the tests look at, in the order they were posted, and
// moves them out of the list passed by value. Anything else posted along with them is dropped, so
// a size check on the result counts answers alone.
std::vector<posted_message> answers(std::vector<posted_message> all)
{
    std::vector<posted_message> out;
    for (posted_message& m : all)
        if (m.type == 57)
            out.push_back(std::move(m));
    return out;
}

// Upper-case digits fail here as well as a wrong length: nonces and cnonces are expected as
// exactly 32 lower-case hex digits.
bool hex32(const std::string& s) { return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos; }

// Skips the scheme word before it looks for the name: in "Digest realm=..." the blank is at 6, so
// the list starts at 7. With no blank at all, find gives npos, npos + 1 wraps to 0 and the whole
// value is read as the list.
std::string parameter(const std::string& value, const char* name)
{
    return str(get_list_parameter(ss(value.substr(value.find(' ') + 1)), name, ','));
}

// A phone's Authorization value (no qop) for the challenge value.
std::string authorization(const std::string& challenge, const char* user, const char* password,
                          const char* uri = "sip:201@pbx.example")
{
    // Nonce and realm come out of the challenge itself, so the answer fits the nonce that the
    // server side has just stored. The method is fixed to REGISTER and is part of the digest,
    // which makes the result useless for a request of another method.
    const std::string nonce = parameter(challenge, "nonce");
    const std::string realm = parameter(challenge, "realm");
    const std::string response = str(digest_response(ss(nonce), user, ss(realm), password, "REGISTER", uri, "", "", ""));
    // The three empty strings given to digest_response stand where qop, nonce count and cnonce
    // would go; the value therefore carries none of them either.
    return "Digest username=\"" + std::string(user) + "\",realm=\"" + realm + "\",nonce=\"" + nonce + "\",uri=\"" +
           uri + "\",response=\"" + response + "\",algorithm=MD5";
}

} // namespace

// Follows one nonce_set through a run of requests, and each step relies on what the one before
// left there: 1 nonce after the bare request, 0 after the right answer, 1 after the replay is
// challenged, 2 after the wrong password.
TEST_F(digest_auth, a_challenge_is_answered_once_and_a_wrong_password_gets_the_warning)
{
    tw.user_agent = "telmond-test";
    nonce_set nonces;
    const sip_credentials credentials = {{"201", "secret"}};

    sip_message bare = received(peer_via, "REGISTER");
    // True means refused: the check has posted its 401 and the caller has nothing more to do with
    // the request.
    EXPECT_TRUE(check_authorization(bare, nonces, "pbx.example", credentials));
    auto sent = answers(take_posted());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].start_line(), "SIP/2.0 401 Authentication Required");
    EXPECT_EQ(sent[0].header("User-Agent"), "telmond-test");
    const std::string challenge = sent[0].header("WWW-Authenticate");
    const std::string nonce_text = parameter(challenge, "nonce");
    EXPECT_TRUE(hex32(nonce_text)) << challenge;
    EXPECT_EQ(challenge, "Digest realm=\"pbx.example\",nonce=\"" + nonce_text +
                             "\",domain=\"sip:201@pbx.example\",algorithm=MD5");
    EXPECT_EQ(nonces.size(), 1u);

    // The right answer passes once; its replay is challenged afresh.
    sip_message good = received(peer_via, "REGISTER");
    good.add_header("Authorization", ss(authorization(challenge, "201", "secret")));
    // Copied before the check, so that the second request carries the very same Authorization. Its
    // digest is still right; what fails it is that the first pass removed the nonce.
    sip_message replay = good;
    EXPECT_FALSE(check_authorization(good, nonces, "pbx.example", credentials));
    EXPECT_TRUE(answers(take_posted()).empty());
    EXPECT_TRUE(nonces.empty());
    EXPECT_TRUE(check_authorization(replay, nonces, "pbx.example", credentials));
    sent = answers(take_posted());
    ASSERT_EQ(sent.size(), 1u);
    const std::string fresh = sent[0].header("WWW-Authenticate");
    EXPECT_NE(parameter(fresh, "nonce"), parameter(challenge, "nonce"));

    // A known nonce with a wrong password: the Warning and a new challenge
    // (every 401 carries one), the answered nonce kept.
    sip_message wrong = received(peer_via, "REGISTER");
    wrong.add_header("Authorization", ss(authorization(fresh, "201", "guess")));
    // An empty user agent must leave the header out, and header() gives an empty string for a
    // header that is not there.
    tw.user_agent.clear();
    EXPECT_TRUE(check_authorization(wrong, nonces, "pbx.example", credentials));
    sent = answers(take_posted());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].start_line(), "SIP/2.0 401 Authentication Required");
    EXPECT_EQ(sent[0].header("Warning"), "399 pbx.example Password does not match");
    const std::string renewed = sent[0].header("WWW-Authenticate");
    EXPECT_EQ(renewed.rfind("Digest realm=\"pbx.example\",nonce=\"", 0), 0u) << renewed;
    EXPECT_NE(parameter(renewed, "nonce"), parameter(fresh, "nonce"));
    EXPECT_EQ(sent[0].header("User-Agent"), "");
    // One nonce from the replay's challenge, which the wrong password did not use up, and one from
    // the new challenge. If a wrong guess removed the nonce, anyone sending guesses could spoil
    // the answer a phone is about to give.
    EXPECT_EQ(nonces.size(), 2u);

    // Another user name in the header does not count for the credential;
    // an answer computed with qop (not offered) fails.
    sip_message other_user = received(peer_via, "REGISTER");
    // The nonce from the replay's challenge is still in the set and the digest is right for "202"
    // with this password, so the user name is what the refusal rests on.
    other_user.add_header("Authorization", ss(authorization(fresh, "202", "secret")));
    EXPECT_TRUE(check_authorization(other_user, nonces, "pbx.example", credentials));
    sip_message with_qop = received(peer_via, "REGISTER");
    const std::string nonce = parameter(fresh, "nonce");
    // The response is computed correctly for qop=auth with the right user, password and a known
    // nonce. It is refused because the check computes the form without qop, whose digest differs.
    with_qop.add_header("Authorization",
                        ss("Digest username=\"201\",realm=\"pbx.example\",nonce=\"" + nonce +
                           "\",uri=\"sip:201@pbx.example\",qop=auth,nc=00000001,cnonce=\"0a4f113b\",response=\"" +
                           str(digest_response(ss(nonce), "201", "pbx.example", "secret", "REGISTER",
                                               "sip:201@pbx.example", "auth", "00000001", "0a4f113b")) +
                           "\""));
    EXPECT_TRUE(check_authorization(with_qop, nonces, "pbx.example", credentials));
    take_posted();
}

// The registrar's check takes the fields of a refused request into its
// answer; what goes out is what the copying check sends: the same lines in
// the same order (only the new nonce differs), the same pass or refusal.
TEST_F(digest_auth, the_taking_check_answers_as_the_copying_one)
{
    // Set so that the User-Agent line is among the lines compared between the two checks.
    tw.user_agent = "telmond-test";
    // At most one of right_answer and wrong_answer is set in a case; with neither, the request
    // goes out without an Authorization.
    struct case_ {
        const char* what;
        sip_credentials credentials;
        bool right_answer; // an Authorization with the right password
        bool wrong_answer; // one with a wrong password
        bool refused;
    };
    const case_ cases[] = {
        {"no Authorization", {{"201", "secret"}}, false, false, true},
        {"wrong password", {{"201", "secret"}}, false, true, true},
        {"right password", {{"201", "secret"}}, true, false, false},
        {"only an empty password", {{"201", ""}}, false, false, true},
    };
    // The lines of the one answer sent, the nonce of a challenge blanked.
    auto sent_lines = [&]() {
        // Taking the posted messages empties the queue, so each call returns the lines of the
        // latest check alone. The result is empty when the request passed.
        std::vector<std::string> lines;
        for (const posted_message& m : answers(take_posted()))
            for (std::string line : m.packet_lines()) {
                // The text nonce=" is 7 characters long, so the digits start at at + 7, and the 32
                // of them become one N. Without this the random nonces would make any two
                // challenges differ.
                const size_t at = line.find("nonce=\"");
                if (at != std::string::npos)
                    line.replace(at + 7, 32, "N");
                lines.push_back(line);
            }
        return lines;
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        // Index 0 holds the lines of the copying check, index 1 those of the taking one.
        std::vector<std::string> got[2];
        bool refused[2] = {};
        for (int taking = 0; taking < 2; ++taking) {
            // Each run has its own set and fetches its own challenge, so the second run cannot
            // lean on a nonce the first one left or used up.
            nonce_set nonces;
            sip_message bare = received(peer_via, "REGISTER");
            // The same fixed To tag in both runs keeps the To line comparable.
            bare.to().set_tag("to-1");
            check_authorization(bare, nonces, "pbx.example", c.credentials);
            const std::string challenge = answers(take_posted()).at(0).header("WWW-Authenticate");
            sip_message request = received(peer_via, "REGISTER");
            request.to().set_tag("to-1");
            // Computed in every case but attached in just two of them. For the empty password the
            // first answer is a 403 without a challenge, so nonce and realm are empty here and the
            // value goes unused.
            const std::string value = authorization(challenge, "201", c.right_answer ? "secret" : "guess");
            if (c.right_answer || c.wrong_answer)
                request.add_header("Authorization", ss(value));
            // The taking check also tells the value that passed and its
            // user name, and nothing for a request it refuses.
            digest_pass passed;
            // The copying check has no place for a digest_pass, so passed keeps its empty fields
            // in run 0. That is why the expectations below ask for the value when taking is 1 and
            // the answer was right.
            refused[taking] = taking ? check_authorization_taking(request, nonces, "pbx.example", c.credentials,
                                                                  &passed)
                                     : check_authorization(request, nonces, "pbx.example", c.credentials);
            got[taking] = sent_lines();
            EXPECT_EQ(str(passed.value), taking && c.right_answer ? value : "");
            EXPECT_EQ(str(passed.username), taking && c.right_answer ? "201" : "");
        }
        EXPECT_EQ(refused[0], c.refused);
        EXPECT_EQ(refused[1], c.refused);
        EXPECT_EQ(got[1], got[0]);
        // A pass must post nothing at all and a refusal must post something; comparing the two
        // runs alone would also succeed if both were silent.
        EXPECT_EQ(got[0].empty(), !c.refused);
    }
}

// Issues 300 nonces into one set: 257 remain, so 43 were dropped. The bound is 256 after the cut
// plus the one just inserted.
TEST_F(digest_auth, the_nonce_set_keeps_at_most_257_and_drops_the_smallest)
{
    nonce_set nonces;
    std::set<std::string> issued;
    for (int i = 0; i < 300; ++i) {
        const std::string n = str(issue_nonce(nonces));
        EXPECT_TRUE(hex32(n)) << n;
        issued.insert(n);
    }
    // Guards the counts below: a repeated nonce would make the std::set smaller than the number of
    // calls.
    ASSERT_EQ(issued.size(), 300u);
    EXPECT_EQ(nonces.size(), 257u);
    // Each insert first cuts to 256 by the smallest: the last one issued
    // always stays, and every other survivor is larger than every nonce
    // that was dropped.
    std::set<std::string> kept;
    for (const shared_string& n : nonces)
        kept.insert(str(n));
    // Lower-case hex digits sort as text in the order of their values, so a plain string
    // comparison finds the largest nonce that was dropped.
    std::string largest_dropped;
    for (const std::string& n : issued)
        if (!kept.count(n))
            largest_dropped = std::max(largest_dropped, n);
    int smaller_kept = 0;
    for (const std::string& n : kept)
        smaller_kept += n < largest_dropped;
    // Just the last nonce may be smaller than a dropped one, since no cut came after it. Suppose
    // the set holds 2 to 258 and 1 is issued: 2 is cut, then 1 goes in and stays although it is
    // smaller than 2.
    EXPECT_LE(smaller_kept, 1);
}

TEST_F(digest_auth, sources_outside_the_pattern_are_refused_before_any_digest_check)
{
    struct case_ {
        const char* pattern;
        const char* source;
        bool refused;
        bool trusted;
    };
    const case_ cases[] = {
        {"", "192.0.2.20", false, false},
        {" \t\r\n", "192.0.2.20", false, false},
        {"192.0.2.0/24", "192.0.2.20", false, true},
        {"10.0.0.1 192.0.2.20", "192.0.2.20", false, true},
        {"10.0.0.0/8", "192.0.2.20", true, false},
        {"2001:db8::/32", "2001:db8::5", false, true},
        {"2001:db8::/32", "192.0.2.20", true, false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.source);
        sip_message request = received(peer_via, "REGISTER");
        request.source = sip_test::ap(c.source, 5062);
        EXPECT_EQ(check_allowed_address(request, c.pattern), c.refused);
        // A refused request must be left untrusted, just as one that met no pattern.
        EXPECT_EQ(request.trusted, c.trusted);
        const auto sent = answers(take_posted());
        ASSERT_EQ(sent.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(sent[0].start_line(), "SIP/2.0 403 Forbidden");
        }
    }
}

TEST_F(digest_auth, an_empty_password_passes_only_by_the_setting_and_never_by_its_digest)
{
    struct case_ {
        const char* allow;
        sip_credentials credentials;
        bool digest_of_empty; // the request answers for "201" with the empty password
        const char* answer;   // empty: passes
    };
    // With the empty password as the sole credential and the setting off, no answer could ever be
    // right, so the refusal is a 403 without a challenge. With "202" beside it a right answer is
    // still possible and a 401 invites one. With the setting on, an empty password in any place of
    // the list lets the request pass without an Authorization.
    const case_ cases[] = {
        {"true", {{"201", ""}}, false, ""},
        {"false", {{"201", ""}}, false, "SIP/2.0 403 Forbidden"},
        {"false", {{"201", ""}}, true, "SIP/2.0 403 Forbidden"},
        // Several credentials: the empty one must not let its digest in.
        {"false", {{"201", ""}, {"202", "pw"}}, true, "SIP/2.0 401 Authentication Required"},
        {"true", {{"202", "pw"}, {"201", ""}}, false, ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.allow) + " " + std::to_string(c.credentials.size()) + " " +
                     std::to_string(c.digest_of_empty));
        server_setting("allow_empty_passwords", c.allow);
        nonce_set nonces;
        sip_message request = received(peer_via, "REGISTER");
        if (c.digest_of_empty) {
            // A nonce of this set, as a challenge of a sibling would give.
            const std::string nonce = str(issue_nonce(nonces));
            // Only the nonce and realm are read from this made-up challenge. The digest is the
            // true one for an empty password over a known nonce, so a check that compared it would
            // let the request in.
            request.add_header("Authorization",
                               ss(authorization("Digest realm=\"pbx.example\",nonce=\"" + nonce + "\"", "201", "")));
        }
        // The answer column doubles as the expected verdict: an empty text means a pass, which is
        // false from the check.
        EXPECT_EQ(check_authorization(request, nonces, "pbx.example", c.credentials), *c.answer != 0);
        const auto sent = answers(take_posted());
        ASSERT_EQ(sent.size(), *c.answer ? 1u : 0u);
        if (*c.answer) {
            EXPECT_EQ(sent[0].start_line(), c.answer);
            if (sent[0].start_line().find("403") != std::string::npos) {
                EXPECT_EQ(sent[0].header("WWW-Authenticate"), "");
            }
        }
        // The single-credential check never runs a digest for an empty password.
        sip_message pending = received(peer_via, "REGISTER");
        // The password handed in is empty in every round, so the setting alone determines the
        // verdict, whatever the case's credentials are.
        EXPECT_EQ(check_authorization_pending(pending, nonces, "pbx.example", "201", ""),
                  std::string(c.allow) != "true");
        // Empties the queue, or this check's answer would be counted in the next round.
        take_posted();
    }
}

TEST_F(digest_auth, qop_challenges_are_answered_with_a_growing_nonce_count_and_a_fresh_cnonce)
{
    // The Basic value stands first to show that it is passed over, not answered. The Digest value
    // offers two kinds of qop, of which the answer uses auth.
    const std::vector<shared_string> www = {
        "Basic realm=\"other\"",
        "Digest realm=\"example.net\", nonce=\"dcd98b71\", qop=\"auth,auth-int\", opaque=\"5ccc069c\""};
    // The last argument is the port: the challenge is kept in tw.port_challenges[4] for the later
    // requests of that call.
    const shared_string a = answer_challenge_header("Authorization", "trunk-call", www, "pbx.example", "INVITE",
                                                    "sip:300@example.net", "alice", "secret", 4);
    // The answer as written, from its own cnonce and response.
    auto expected_answer = [](const std::string& answer, const char* nc) {
        return "Digest realm=\"example.net\",nonce=\"dcd98b71\",response=\"" + parameter(answer, "response") +
               "\",username=\"alice\",uri=\"sip:300@example.net\",qop=auth,nc=" + nc + ",cnonce=\"" +
               parameter(answer, "cnonce") + "\",opaque=\"5ccc069c\",algorithm=MD5";
    };
    // The random parts are read back out of the answer, which proves the layout but not the
    // digest. The response is therefore computed again below from the cnonce the answer gives.
    const std::string first = str(a);
    EXPECT_EQ(first, expected_answer(first, "00000001"));
    EXPECT_TRUE(hex32(parameter(first, "cnonce"))) << first;
    EXPECT_EQ(parameter(first, "response"),
              str(digest_response("dcd98b71", "alice", "example.net", "secret", "INVITE", "sip:300@example.net", "auth",
                                  "00000001", ss(parameter(first, "cnonce")))));

    // The first answer already used count 1. The next call raises the count to 2 before it writes
    // it, draws another cnonce and puts BYE into the digest, all without a new challenge from the
    // peer.
    sip_auth_challenge& stored = tw.port_challenges[4];
    EXPECT_EQ(str(stored.auth_header), "Authorization");
    EXPECT_EQ(stored.auth_nc, 1);
    const std::string next = str(stored.make_authorization("BYE", "sip:300@example.net"));
    EXPECT_EQ(next, expected_answer(next, "00000002"));
    EXPECT_TRUE(hex32(parameter(next, "cnonce"))) << next;
    EXPECT_NE(parameter(next, "cnonce"), parameter(first, "cnonce"));
    EXPECT_EQ(parameter(next, "response"),
              str(digest_response("dcd98b71", "alice", "example.net", "secret", "BYE", "sip:300@example.net", "auth",
                                  "00000002", ss(parameter(next, "cnonce")))));

    // A REGISTER stores the challenge in the trunk filed under the Call-ID.
    tw.trunk_challenges["reg-call"];
    // The port is -1 here. The trunk's entry is created beforehand, so the challenge has a place
    // to go; the nc=00000002 asked for afterwards shows that this answer was counted as the first.
    answer_challenge_header("Proxy-Authorization", "reg-call", www, "pbx.example", "REGISTER", "sip:example.net",
                            "trunk", "pw", -1);
    EXPECT_EQ(str(tw.trunk_challenges["reg-call"].auth_header), "Proxy-Authorization");
    EXPECT_EQ(str(tw.trunk_challenges["reg-call"].make_authorization("REGISTER", "sip:example.net"))
                  .find("nc=00000002") != std::string::npos,
              true);

    // Without qop: answered once, nothing stored.
    tw.port_challenges.clear();
    // The scheme is accepted in small letters, and the missing realm is filled with the host
    // passed in, "pbx.example".
    const shared_string plain = answer_challenge_header("Authorization", "x", {"digest nonce=\"n\""}, "pbx.example",
                                                        "INVITE", "sip:a@b", "u", "p", 4);
    EXPECT_EQ(str(plain), "Digest realm=\"pbx.example\",nonce=\"n\",response=\"" +
                              str(digest_response("n", "u", "pbx.example", "p", "INVITE", "sip:a@b", "", "", "")) +
                              "\",username=\"u\",uri=\"sip:a@b\",algorithm=MD5");
    // The index operator creates an entry when none is there, so these lines read a blank
    // challenge. One without qop yields an empty value instead of an answer that repeats a nonce.
    EXPECT_TRUE(tw.port_challenges[4].auth_qop.empty());
    EXPECT_TRUE(tw.port_challenges[4].make_authorization("BYE", "sip:a@b").empty());
}

// make_authorization draws its own cnonce, so it cannot give the published response. The test
// first ties its answer to digest_response, then checks digest_response against the example with
// the example's cnonce.
TEST_F(digest_auth, the_rfc_2617_example_gives_its_response)
{
    sip_auth_challenge c;
    c.auth_qop = "auth";
    c.auth_nc = 0;
    c.auth_realm = "testrealm@host.com";
    c.auth_nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    c.auth_user = "Mufasa";
    c.auth_password = "Circle Of Life";
    const std::string answer = str(c.make_authorization("GET", "/dir/index.html"));
    const std::string cnonce = parameter(answer, "cnonce");
    EXPECT_EQ(parameter(answer, "nc"), "00000001");
    EXPECT_EQ(parameter(answer, "response"),
              str(digest_response(c.auth_nonce, "Mufasa", "testrealm@host.com", "Circle Of Life", "GET",
                                  "/dir/index.html", "auth", "00000001", ss(cnonce))));
    // With the example's own cnonce.
    EXPECT_EQ(str(digest_response("dcd98b7102dd2f0e8b11d0f600bfb0c093", "Mufasa", "testrealm@host.com",
                                  "Circle Of Life", "GET", "/dir/index.html", "auth", "00000001", "0a4f113b")),
              "6629fae49393a05397450978507c4ef1");
}

TEST_F(digest_auth, malformed_challenges_and_answers_are_answered_as_any_other)
{
    const std::string big(8192, 'x');
    struct case_ {
        std::string challenge;
        bool answered;
    };
    // What decides whether there is an answer is the scheme word: "Digest" alone is enough, while
    // "Digestive" must not match by its beginning. Damaged, oversized or repeated parameters do
    // not stop the answer.
    const case_ challenges[] = {
        {"Digest realm=\"unterminated, nonce=\"n\"", true},
        {"Digest realm=\"r\"", true},    // no nonce: answered with an empty one
        {"Digest nonce=\"n\"", true},    // no realm: the From host
        {"Digest realm=\"" + big + "\",nonce=\"" + big + "\",qop=\"" + big + "\"", true},
        {"Digest nonce=\"a\",nonce=\"b\",realm=\"r\",realm=\"s\"", true},
        {"Digest", true},
        {"", false},
        {"Basic realm=\"r\"", false},
        {"Digestive realm=\"r\"", false},
    };
    for (const case_& c : challenges) {
        SCOPED_TRACE(c.challenge.substr(0, 60));
        // The host is written in mixed case on purpose: when the challenge has no realm, the one
        // used is the host in small letters, "from.example".
        sip_message request = sip_message::make_request("INVITE", name_addr::from_text("<sip:a@From.Example>;tag=1"),
                                                        name_addr::from_text("<sip:b@example.net>"), "m-1", "");
        request.request_uri() = sip_uri::from_text("sip:b@example.net");
        EXPECT_EQ(build_challenge_answer(request, {ss(c.challenge)}, {}, "a", "pw", -1), c.answered);
        const shared_string value = request.get_header("Authorization", "");
        EXPECT_EQ(value.empty(), !c.answered);
        if (c.challenge == "Digest nonce=\"n\"") {
            EXPECT_EQ(parameter(str(value), "realm"), "from.example");
        }
    }

    nonce_set nonces;
    const std::string nonce = str(issue_nonce(nonces));
    // Some of these name the one known nonce with a wrong or broken response, the others have an
    // unknown nonce or none. None may pass, and the set must still hold its nonce after all of
    // them.
    const std::string values[] = {
        "Digest username=\"201\",nonce=\"" + nonce + "\",response=\"unterminated",
        "Digest username=\"201\",response=\"00\"",
        "Digest username=\"201\",nonce=\"" + big + "\",response=\"" + big + "\"",
        "Digest nonce=\"" + nonce + "\",nonce=\"" + nonce + "\",response=\"x\",response=\"y\"",
        "Digest",
        "",
        big,
    };
    for (const std::string& v : values) {
        bool found = false;
        EXPECT_FALSE(digest_expected_response(ss(v), "REGISTER", "sip:201@pbx.example", "pbx.example", "201", "pw",
                                              nonces, found));
    }
    EXPECT_EQ(nonces.size(), 1u);
}

// The challenge's value quotes its parts as quote_string does, escapes
// included; only the right response, in its exact bytes, passes.
TEST_F(digest_auth, challenge_values_quote_as_quote_string_and_only_the_exact_response_passes)
{
    const std::string nonce(32, 'a');
    const std::string texts[] = {"pbx.example", "", "a\"b", "back\\slash", "tab\there", "caf\xc3\xa9",
                                 std::string(300, 'r')};
    for (const std::string& realm : texts) {
        // The text is tried as the realm beside a plain domain, then in both places, so the
        // quoting of each is covered.
        for (const std::string& domain : {std::string("sip:201@pbx.example"), realm}) {
            SCOPED_TRACE(realm + " / " + domain);
            const std::string expected = "Digest realm=" + str(quote_string(ss(realm))) + ",nonce=\"" + nonce +
                                         "\",domain=" + str(quote_string(ss(domain))) + ",algorithm=MD5";
            EXPECT_EQ(str(challenge_value(ss(realm), ss(nonce), ss(domain))), expected);
        }
    }

    const std::string right =
        str(digest_response(ss(nonce), "201", "pbx.example", "pw", "REGISTER", "sip:201@pbx.example", "", "", ""));
    std::string upper = right;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    std::string flipped = right;
    // Changes the last of the 32 digits and makes sure it really differs: a '0' becomes '1',
    // anything else becomes '0'. A comparison that stops early would miss it.
    flipped[31] = flipped[31] == '0' ? '1' : '0';
    struct case_ {
        std::string response;
        bool passes;
    };
    const case_ cases[] = {
        {right, true},
        {upper, false},
        {flipped, false},
        {right.substr(0, 31), false},
        {right + "0", false},
        {"", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.response);
        // Filled again for each case, since a pass removes the nonce.
        nonce_set nonces = {ss(nonce)};
        bool found = false;
        const std::string value = "Digest username=\"201\",nonce=\"" + nonce + "\",response=\"" + c.response + "\"";
        EXPECT_EQ(digest_expected_response(ss(value), "REGISTER", "sip:201@pbx.example", "pbx.example", "201", "pw",
                                           nonces, found),
                  c.passes);
        // found tells that the nonce was known even when the response is wrong, which keeps a
        // wrong password apart from a stale nonce.
        EXPECT_TRUE(found);
        // The nonce is used up only by the right answer.
        EXPECT_EQ(nonces.size(), c.passes ? 0u : 1u);
    }
}

TEST_F(digest_auth, pending_password_answers_need_a_stored_request_and_expire)
{
    // Nothing stored under the key: no answer, no entry left behind.
    pending_auth_answer("empty-key", "201", "secret");
    EXPECT_TRUE(answers(take_posted()).empty());
    EXPECT_TRUE(pending_auth_map.empty());

    // A stored request without Expires: challenged, then answered once the
    // Authorization fits; the entry lives one transaction time-out.
    pending_auth_record& entry = pending_auth_entry("k1");
    entry.request = received(peer_via, "PUBLISH");
    entry.etag = "etag-1";
    pending_auth_answer("k1", "201", "secret");
    auto sent = answers(take_posted());
    ASSERT_EQ(sent.size(), 1u);
    const std::string challenge = sent[0].header("WWW-Authenticate");
    ASSERT_FALSE(challenge.empty());
    EXPECT_EQ(parameter(challenge, "realm"), "pbx.example");
    // Being challenged must not start the time-out; the timer is armed once the request has been
    // answered with a 200.
    EXPECT_FALSE(pending_auth_map["k1"].expiry.armed());

    const std::string nonce = parameter(challenge, "nonce");
    // Added to the stored request itself, as if the phone had sent it again with its answer. The
    // digest is built here because authorization() computes one for REGISTER, and this request is
    // a PUBLISH.
    pending_auth_map["k1"].request.add_header(
        "Authorization", ss("Digest username=\"201\",nonce=\"" + nonce + "\",uri=\"sip:201@pbx.example\",response=\"" +
                            str(digest_response(ss(nonce), "201", "pbx.example", "secret", "PUBLISH",
                                                "sip:201@pbx.example", "", "", "")) +
                            "\""));
    pending_auth_answer("k1", "201", "secret");
    sent = answers(take_posted());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].start_line(), "SIP/2.0 200 Ok");
    EXPECT_EQ(sent[0].header("SIP-ETag"), "etag-1");
    pending_auth_record& answered = pending_auth_map["k1"];
    ASSERT_TRUE(answered.expiry.armed());
    // Turns the remaining counter ticks into seconds. Adding half a second's ticks first rounds to
    // the nearest one, so 31.9 seconds left give 32 where plain division would give 31.
    EXPECT_EQ((answered.expiry.position->first - tw.now + counter_frequency / 2) / counter_frequency, 32);

    // With Expires the timer takes it, and the 200 says what is left;
    // when it fires the entry goes.
    pending_auth_record& timed = pending_auth_entry("k2");
    timed.request = received(peer_via, "PUBLISH");
    timed.request.expires() = "60";
    // This request has no Authorization and the password is empty; it is marked trusted before it
    // is answered.
    timed.request.trusted = true;
    pending_auth_answer("k2", "201", "");
    sent = answers(take_posted());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Expires"), "60");
    // Takes the first entry's timer out of the queue. It is due after 32 seconds and would
    // otherwise come before the 60 second one, and the count below expects a single timer more
    // than at the start.
    answered.expiry.clear();
    clear_pending_packets();
    ASSERT_EQ(srv_timer_queue.size(), timers_ + 1);
    srv_timer_queue.next();
    EXPECT_EQ(pending_auth_map.count("k2"), 0u);
}

} // namespace digest_auth_test_cpp
