// Trunk set-up, the REGISTER text, the handling of the registrar's answers,
// the refresh after a time-out and the commit of the trunk's addresses.
#include <gtest/gtest.h>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "core/logging.h"
#include "crypto/hash.h"
#include "presence/trunk_identification.h"
#include "sip/dialog_keys.h"
#include "support/log_capture.h"
#include "trunk_fixture.h"

namespace trunk_registration_test_cpp {

using namespace pbx;
using namespace trunk_test;

namespace {

// Recomputes the expected token from its source text, the first eight hex digits of the MD5, so a
// test can compare a trunk's line or wrtc_id without reading the expected value from the record
// under test.
std::string md5_8(const char* text) { return str(md5_hex(text).left(8)); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Adds nothing to the shared fixture; it gives the tests below a suite name of their own, which
// TEST_F takes from the class.
class trunk_registration : public trunk_fixture {};

// Sets up four trunks that take different ways through set-up and tells them apart by what is
// posted, what is logged and what the record holds afterwards.
TEST_F(trunk_registration, set_up_registers_at_once_or_after_the_discovery_and_never_when_disabled)
{
    test_support::log_capture log(log_category_trunk, 9);
    // Neither outbound proxy nor further addresses: no discovery, REGISTER at once.
    setup("7", {});
    // Taking the posted messages also empties the queue, so the REGISTER of trunk 7 is not counted
    // again for trunk 8 below.
    std::vector<posted_message> posted = take_posted();
    EXPECT_TRUE(log.has("8 Trunk 7: no need to send discover message")) << log.all();
    EXPECT_EQ(requests(posted, "REGISTER").size(), 1u);
    // State 5 is what a set-up leaves once the REGISTER is out. The time-out test further down
    // relies on it and sets state 4 by hand where it needs the other case.
    EXPECT_EQ(record("7").request_state, 5);
    // The token depends on the trunk's key alone here, so a trunk set up again under "7" gets the
    // same line. Later tests use this to write the Contact of an answer in advance.
    EXPECT_EQ(str(record("7").line), md5_8("7"));

    // With "aadr": the DISCOVER is routed (state 3 while it is), the inbound
    // address is committed and the REGISTER follows.
    log.clear();
    setup("8", {{f_aadr, "127.0.0.9"}});
    posted = take_posted();
    EXPECT_TRUE(log.has("8 Trunk 8: sending discover message for 127.0.0.1:5070")) << log.all();
    EXPECT_EQ(requests(posted, "DISCOVER").size(), 0u) << "a DISCOVER never reaches the wire";
    ASSERT_EQ(requests(posted, "REGISTER").size(), 1u);
    EXPECT_EQ(record("8").inbound, std::set<shared_string>{"127.0.0.9"});
    EXPECT_TRUE(log.has("8 Trunk 8 (Provider 8) is associated with the following addresses: 127.0.0.9"))
        << log.all();

    // A browser-phone gateway trunk: its line token is made of the uuid.
    setup("9", {{f_type, "wrtc"}, {f_uuid, "urn:uuid:1234"}}, false);
    EXPECT_TRUE(requests(take_posted(), "REGISTER").empty());
    EXPECT_EQ(str(record("9").wrtc_id), md5_8("urn:uuid:1234"));

    // A disabled trunk says so, at set-up and from its refresh timer.
    log.clear();
    setup("10", {{f_dis, "true"}});
    trunk_refresh_procedure("10");
    EXPECT_TRUE(requests(take_posted(), "REGISTER").empty());
    // The log was cleared before the set-up, so the count is exact: one line from setup and one
    // from the refresh procedure.
    EXPECT_EQ(log.count("5 Trunk Provider 10 is disabled. Not sending registration"), 2) << log.all();
}

// Reads the REGISTER in five situations: plain, with and without the instance id, through an
// outbound proxy, and as a refresh after a 200. The trunks are cleared in between because all of
// them use the key "7".
TEST_F(trunk_registration, the_register_carries_identity_contact_routing_and_the_kept_challenge)
{
    test_support::log_capture log(log_category_trunk, 9);
    // The SIP category is captured too, so that the password check further down also covers what
    // the SIP core logs while the REGISTER is built.
    log.also(log_category_sip, 9);
    const posted_message reg = registered_request(
        "7", {{f_uuid, "urn:uuid:abc"}, {f_require, "sec-agree"}, {f_user, "auth-7"}});
    EXPECT_TRUE(contains(reg.header("From"), ";tag=")) << reg.header("From");
    // A REGISTER opens no dialog from the trunk's side: the sender puts its tag in From, and a tag
    // in To is for the registrar to add in its answer.
    EXPECT_FALSE(contains(reg.header("To"), "tag=")) << reg.header("To");
    EXPECT_TRUE(contains(reg.header("From"), "sip:4930555@127.0.0.1:5070")) << reg.header("From");
    // The request URI names the registrar without a user part, as SIP asks of a REGISTER; the
    // account number appears in From instead.
    EXPECT_EQ(reg.start_line(), "REGISTER sip:127.0.0.1:5070 SIP/2.0");
    const std::string contact = reg.header("Contact");
    // The Contact takes the user from f_user ("auth-7") while From keeps 4930555. The names in
    // braces are still placeholders at this stage: the posted text holds no local address, port or
    // transport yet.
    EXPECT_TRUE(contains(contact, "<sip:auth-7@{x-pre-adr}:{x-pre-port};transport={x-pre-trans};line=" +
                                      md5_8("7") + ">"))
        << contact;
    EXPECT_TRUE(contains(contact, "+sip.instance=\"<urn:uuid:abc>\"")) << contact;
    EXPECT_EQ(reg.header("Expires"), "3600");
    // Comparing the whole list, and not a single value, also catches a second Proxy-Require
    // header.
    EXPECT_EQ(headers(reg, "Proxy-Require"), std::vector<std::string>{"sec-agree"});
    EXPECT_EQ(reg.header("Supported"), "outbound");
    EXPECT_EQ(reg.header("Route"), "");
    // The password never reaches a log line.
    EXPECT_FALSE(contains(log.all(), "s3cret-pw")) << log.all();

    // Tag 157 in the column's sense: "false" drops the instance id, "true"
    // keeps it.
    const struct case_ {
        const char* use_uuid;
        bool instance;
    } cases[] = {{"false", false}, {"true", true}};
    for (const case_& c : cases) {
        // Without the clearing the second pass would meet the record of the first, and the result
        // could depend on the order of the cases.
        trunk_clear_all();
        const posted_message r = registered_request("7", {{f_uuid, "urn:uuid:abc"}, {f_use_uuid, c.use_uuid}});
        EXPECT_EQ(contains(r.header("Contact"), "+sip.instance"), c.instance) << c.use_uuid;
    }

    // A loose-routing outbound proxy gets a Route entry; the REGISTER comes
    // after the discovery of the proxy's address.
    trunk_clear_all();
    const posted_message proxied = registered_request("7", {{f_proxy, "sip:127.0.0.1:5080;lr"}});
    EXPECT_EQ(proxied.header("Route"), "<sip:127.0.0.1:5080;lr>");
    // The proxy's address is trusted after the discovery, written as transport, host and port. The
    // URI names no transport, and the entry comes out as udp.
    EXPECT_EQ(record("7").trusted, std::set<shared_string>{"udp:127.0.0.1:5080"});

    // After a 200 from the registrar, the refresh is pinned to it, answers
    // the kept challenge and announces the firewall option.
    trunk_clear_all();
    const posted_message first = registered_request("7", {});
    trunk& t = record("7");
    // The challenge is planted by hand, as if a 401 had already been answered once. With auth_nc
    // at 1, the next request has to count on to 2.
    t.challenge.auth_qop = "auth";
    t.challenge.auth_realm = "example";
    t.challenge.auth_nonce = "n-1";
    t.challenge.auth_user = "4930555";
    t.challenge.auth_password = "s3cret-pw";
    t.challenge.auth_header = "Authorization";
    t.challenge.auth_nc = 1;
    // The Contact names port 5061 on purpose, while the REGISTER went to 5070; the destination
    // check at the end tells the two apart. Of the two options in Supported, the firewall one is
    // expected back and "path" is not.
    sip_message ok = answer(first, 200, "OK",
                            "Contact: <sip:4930555@127.0.0.1:5061>;expires=3600\r\n"
                            "Supported: path, com.nortelnetworks.firewall\r\n");
    trunk_on_register_response("7", ok);
    ASSERT_TRUE(t.registered);
    trunk_refresh_procedure("7");
    const std::vector<posted_message> refresh = requests(take_posted(), "REGISTER");
    // This has to be an ASSERT: it leaves the test when nothing was posted, before refresh[0] is
    // read from an empty vector.
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_TRUE(contains(refresh[0].header("Authorization"), "nonce=\"n-1\"")) << refresh[0].header("Authorization");
    // The nonce count is written as eight hex digits and must rise with each use of the same
    // nonce, or a registrar may take the request for a replay.
    EXPECT_TRUE(contains(refresh[0].header("Authorization"), "nc=00000002")) << refresh[0].header("Authorization");
    EXPECT_EQ(headers(refresh[0], "Proxy-Require"), std::vector<std::string>{"com.nortelnetworks.firewall"});
    // The refresh goes back to the registrar at 5070, not to the port 5061 that the Contact of the
    // 200 named.
    EXPECT_EQ(str(t.last_register.destination), "udp 127.0.0.1 5070");
}

// The registrar's final answers, one trunk per case.
TEST_F(trunk_registration, answers_set_the_refresh_interval_the_status_and_the_retry)
{
    test_support::log_capture log(log_category_trunk, 9);
    log.also(log_category_sip, 9);
    log.also(log_category_register, 9);
    const std::string line = md5_8("7");
    // One row holds the trunk's settings, the answer and the expected outcome. Both a status and a
    // refresh are given because a 200 alone does not register: without an expiry, or with expiry
    // 0, the trunk stays unregistered and tries again after 60 seconds.
    const struct case_ {
        const char* name;
        field_list fields;
        int status;
        const char* reason;
        // Raw header lines put into the answer; each one has to end with its own line break.
        std::string extra;
        const char* status_text; // field 73 of message 78
        const char* detail;      // field 77
        // The fraction counts in 256ths: 3600 * 240 / 256 = 3375, and the default gives half,
        // 1800. A reg_keep of 30 replaces that result. With two bindings the one with our line
        // counts (2000 / 2 = 1000); with no line left, 350 is half of 700, not of 900. The grant
        // of 4,000,000,000 is first capped at 2147483647, whose half, rounded down, is 1073741823.
        int refresh;             // seconds until the refresh timer
        bool registered;
        const char* logged;      // a line the case logs, or ""
        // Rows that leave this out look for their line in the trunk category; the row about the
        // erased line names the SIP category, where that warning is logged.
        int category = log_category_trunk;
    } cases[] = {
        {"default fraction", {}, 200, "OK", "Contact: <sip:a@h>;expires=3600\r\n", "200 OK", "1800 s", 1800, true,
         "8 Trunk 7: setup callback to send re-registration after 1800 seconds"},
        {"fraction 240", {{f_fraction, "240"}}, 200, "OK", "Contact: <sip:a@h>;expires=3600\r\n", "200 OK",
         "3375 s", 3375, true, ""},
        {"Expires header", {}, 200, "OK", "Contact: <sip:a@h>\r\nExpires: 600\r\n", "200 OK", "300 s", 300, true,
         ""},
        {"reg_keep 30", {{f_keep, "30"}}, 200, "OK", "Contact: <sip:a@h>;expires=3600\r\n", "200 OK", "30 s", 30,
         true, ""},
        {"no expiry", {}, 200, "OK", "", "200 OK", "No refresh interval", 60, false, ""},
        {"expires 0", {}, 200, "OK", "Contact: <sip:a@h>;expires=0\r\n", "200 OK", "No refresh interval", 60,
         false, ""},
        {"forbidden", {}, 403, "Forbidden", "", "403 Forbidden", "Registration failed, retry after 60 seconds", 60,
         false, "5 Registration on trunk 7 (Provider 7) failed with code 403. Retry in 60 seconds"},
        {"our line among two", {}, 200, "OK",
         "Contact: <sip:a@h;line=ffffffff>;expires=100\r\nContact: <sip:a@h;line=" + line +
             ">;expires=2000\r\n",
         "200 OK", "1000 s", 1000, true, ""},
        {"line erased", {}, 200, "OK", "Contact: <sip:a@h>;expires=900\r\nContact: <sip:b@h>;expires=700\r\n",
         "200 OK", "350 s", 350, true, "4 Registrar returned 2 bindings, but line parameter has been erased",
         log_category_sip},
        // An empty fraction halves; the minimum holds there too, and nothing
        // is scheduled below one second.
        {"expiry 1, empty fraction", {{f_fraction, ""}}, 200, "OK", "Contact: <sip:a@h>;expires=1\r\n", "200 OK",
         "10 s", 10, true, ""},
        {"expiry 1, no minimum", {{f_fraction, ""}, {f_minimum, "0"}}, 200, "OK", "Contact: <sip:a@h>;expires=1\r\n",
         "200 OK", "1 s", 1, true, ""},
        // A huge grant neither overflows nor wraps negative.
        {"expiry 4,000,000,000", {}, 200, "OK", "Contact: <sip:a@h>;expires=4000000000\r\n", "200 OK",
         "1073741823 s", 1073741823, true, ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        trunk_clear_all();
        // An old line must not satisfy a later row, since the log outlives the pass.
        log.clear();
        const posted_message reg = registered_request("7", c.fields);
        sip_message s = answer(reg, c.status, c.reason, c.extra);
        trunk_on_register_response("7", s);
        const std::vector<posted_message> reports = of_type(take_posted(), 78);
        // One answer yields exactly one status report. A failure here ends the whole test, so the
        // remaining rows do not run.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].get(146), "7");
        EXPECT_EQ(reports[0].get(73), c.status_text);
        EXPECT_EQ(reports[0].get(77), c.detail);
        // Fetched anew in each pass, because trunk_clear_all has removed the record that the
        // previous pass referred to.
        trunk& t = record("7");
        EXPECT_EQ(t.registered, c.registered);
        // One second of tolerance covers the time that passes between arming the timer and reading
        // it.
        EXPECT_NEAR(t.registration_timer.remaining_seconds(), c.refresh, 1);
        if (*c.logged) {
            EXPECT_TRUE(log.has(c.logged, c.category)) << log.all();
        }
    }
}

// Runs through a registration, a refused refresh and the retry, and checks that nothing learnt
// from the first 200 outlives the refusal.
TEST_F(trunk_registration, a_failure_clears_challenge_and_pin_and_the_retry_starts_with_a_discovery)
{
    test_support::log_capture log(log_category_trunk, 9);
    log.also(log_category_register, 9);
    const posted_message reg = registered_request("7", {{f_reregister_dns, "false"}});
    sip_message ok = answer(reg, 200, "OK", "Contact: <sip:a@h>;expires=3600\r\n");
    trunk_on_register_response("7", ok);
    trunk& t = record("7");
    // The 200 pins the trunk to the transport and connection it came in on; later refreshes go out
    // there.
    EXPECT_EQ(t.pinned_transport, 1);
    EXPECT_EQ(str(t.pinned_socket), "udp:1");
    // Planted so that the clearing can be seen: in this test no challenge was received, and the
    // header would be empty anyway.
    t.challenge.auth_header = "Authorization";
    take_posted();

    trunk_refresh_procedure("7");
    const std::vector<posted_message> refresh = requests(take_posted(), "REGISTER");
    ASSERT_EQ(refresh.size(), 1u);
    sip_message forbidden = answer(refresh[0], 403, "Forbidden");
    trunk_on_register_response("7", forbidden);
    EXPECT_TRUE(log.has("5 Clearing outbound proxy for trunk 7 (Provider 7)", log_category_register)) << log.all();
    EXPECT_EQ(t.pinned_transport, 0);
    EXPECT_TRUE(t.challenge.auth_header.empty());
    EXPECT_FALSE(t.keepalive_timer.armed());

    // The retry after 60 s discovers the registrar again.
    log.clear();
    // The log is cleared first because set-up writes the same line. Seeing it again shows that the
    // retry went through the discovery step, which a pinned refresh skips; with neither proxy nor
    // further addresses, that step finds nothing to send.
    trunk_refresh_procedure("7");
    EXPECT_TRUE(log.has("8 Trunk 7: no need to send discover message")) << log.all();
}

TEST_F(trunk_registration, late_answers_are_ignored_and_a_nextnonce_is_adopted)
{
    test_support::log_capture log(log_category_register, 9);
    const posted_message first = registered_request("7", {});
    // Called without waiting for the timer, this sends a second REGISTER while the first is
    // unanswered, and from then on the answer to the second is the one that counts.
    trunk_refresh_procedure("7");
    const std::vector<posted_message> second = requests(take_posted(), "REGISTER");
    ASSERT_EQ(second.size(), 1u);
    trunk& t = record("7");

    // The answer to the first REGISTER comes after the second was sent.
    sip_message late = answer(first, 200, "OK", "Contact: <sip:a@h>;expires=3600\r\n");
    trunk_on_register_response("7", late);
    EXPECT_TRUE(log.has("5 Received out of sequence response on trunk 7 (Provider 7)")) << log.all();
    EXPECT_FALSE(t.registered);
    // An ignored answer leaves no trace outside the log: neither the registered flag nor a status
    // report changes.
    EXPECT_TRUE(of_type(take_posted(), 78).empty());

    t.challenge.auth_header = "Authorization";
    t.challenge.auth_nonce = "old";
    sip_message ok = answer(second[0], 200, "OK",
                            "Contact: <sip:a@h>;expires=3600\r\n"
                            "Authentication-Info: qop=auth, nextnonce=\"fresh-1\", rspauth=\"x\"\r\n");
    trunk_on_register_response("7", ok);
    EXPECT_TRUE(t.registered);
    // The nonce from Authentication-Info replaces the kept one, so the next refresh can answer it
    // at once instead of drawing a new 401.
    EXPECT_EQ(str(t.challenge.auth_nonce), "fresh-1");
}

// Five trunks each differ from the refreshed one in a single respect, so that a condition dropped
// from the selection shows up as an additional log line and REGISTER.
TEST_F(trunk_registration, refresh_after_timeout_touches_only_enabled_unregistered_timed_out_account_trunks)
{
    // Level 1 keeps the chatty set-up lines out, which is what lets the test compare the complete
    // list of lines below.
    test_support::log_capture log(log_category_trunk, 1);
    setup("1", {});                                  // registering, state 4: refreshed
    setup("2", {});                                  // registered: left
    setup("3", {{f_dis, "true"}});                   // disabled: left
    setup("4", {{f_account, ""}}, true);             // no account: left
    setup("5", {});                                  // state 5: left
    record("1").request_state = 4;
    record("2").request_state = 4;
    record("2").registered = true;
    record("3").request_state = 4;
    record("4").request_state = 4;
    // Drops the REGISTERs that the set-ups posted; the one counted at the end can then come only
    // from the refresh.
    take_posted();
    // Goes in through the bus dispatcher, so the routing of the message to the trunks is tested
    // along with the selection.
    pbxsrv_dispatch(tlv_builder().message(to_server::refresh_trunk_registration));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"1 Re-Register after timeout on trunk 1"});
    EXPECT_EQ(requests(take_posted(), "REGISTER").size(), 1u);
}

TEST_F(trunk_registration, finish_trusted_address_commits_trusts_reports_and_registers)
{
    test_support::log_capture log(log_category_trunk, 9);
    setup("7", {});
    trunk& t = record("7");
    take_posted();
    // A pin is planted to show that committing new addresses releases it; otherwise the REGISTER
    // would still go to the old registrar.
    t.pinned_transport = 1;
    t.pinned_socket = "udp:1";
    // Addresses come in as bytes with a transport number and are kept as text: 1 becomes "udp:", 3
    // becomes "tls:", and an IPv6 address is put in brackets so that its colons do not run into
    // the port.
    add_to_trusted("7", 1, ip_text_to_bytes("192.0.2.1"), 5060);
    add_to_trusted("7", 3, ip_text_to_bytes("::1"), 5061);
    add_to_inbound("7", "198.51.100.7:5060");
    add_to_trusted("nope", 1, ip_text_to_bytes("192.0.2.9"), 5060); // unknown: nothing
    finish_trusted_address("nope");
    finish_trusted_address("7");
    EXPECT_EQ(t.trusted, (std::set<shared_string>{"udp:192.0.2.1:5060", "tls:[::1]:5061"}));
    EXPECT_EQ(t.inbound, std::set<shared_string>{"198.51.100.7:5060"});
    EXPECT_EQ(t.pinned_transport, 0);
    EXPECT_TRUE(t.pinned_socket.empty());

    const std::vector<posted_message> posted = take_posted();
    // Inbound: UDP and TCP for the address alone; trusted: by transport, with port.
    std::vector<std::string> trusts;
    for (const posted_message& m : of_type(posted, 3)) {
        EXPECT_EQ(m.get(117), "Trunk Provider 7");
        trusts.push_back(m.get(107));
    }
    // The inbound address comes first with 1 and 2 for UDP and TCP. The trusted ones follow in the
    // order of the set, where "tls:" sorts before "udp:": TLS is given as 2, like TCP, and UDP as
    // 1.
    EXPECT_EQ(trusts, (std::vector<std::string>{"1", "2", "2", "1"}));
    const std::vector<posted_message> reports = of_type(posted, 78);
    ASSERT_EQ(reports.size(), 1u);
    std::vector<std::string> addresses;
    // Field 4 is repeated, once per address, so the test walks through the fields instead of
    // asking for a single value.
    for (const auto& [tag, value] : reports[0].fields)
        if (tag == 4)
            addresses.push_back(value);
    EXPECT_EQ(addresses, (std::vector<std::string>{"tls:[::1]:5061", "udp:192.0.2.1:5060"}));
    // Field 73 carries the status text of a registrar's answer. None has arrived here, so the
    // report must leave it out and not send an empty status.
    EXPECT_FALSE(reports[0].has(73));
    EXPECT_TRUE(log.has("8 Trunk 7 (Provider 7) is associated with the following addresses: "
                        "tls:[::1]:5061 udp:192.0.2.1:5060"))
        << log.all();
    EXPECT_EQ(requests(posted, "REGISTER").size(), 1u);
}

TEST_F(trunk_registration, delete_and_reset_drop_the_indexes_and_the_dialog_key)
{
    setup("7", {});
    // Both strings are copied before the deletion, since the record they come from is gone
    // afterwards.
    const shared_string call_id = record("7").registration_call_id;
    const shared_string tag = record("7").tag;
    // Shows that the dialog key existed; without this the lookup after the deletion would succeed
    // even if set-up had never entered one.
    ASSERT_NE(find_dialog_entry(call_id, tag), nullptr);
    tlv_builder b;
    b.add(85, "7");
    soap_delete_trunk(b.body());
    EXPECT_EQ(find_dialog_entry(call_id, tag), nullptr);
    EXPECT_TRUE(trunk_line_index.empty());
    EXPECT_TRUE(trunk_callid_index.empty());

    setup("8", {});
    // The reset takes the bus hook and not the delete request, and has to empty the same indexes.
    bus_neighbours.clear_trunks();
    EXPECT_TRUE(trunk_map.empty());
    EXPECT_TRUE(trunk_callid_index.empty());
    // A refresh timer of a deleted trunk only logs.
    test_support::log_capture log(log_category_trunk, 1);
    trunk_refresh_procedure("8");
    EXPECT_TRUE(log.has("1 Refresh Procedure: could not find the trunk 8")) << log.all();
}

} // namespace

namespace {

// The hooks of the SIP core, the call ports and the bus reach the trunks.
TEST_F(trunk_registration, the_wired_hooks_reach_the_trunks)
{
    // Comparing addresses shows which function a hook holds without running it. Hooks whose target
    // is not named here are called further down and judged by their effect.
    EXPECT_EQ(sip_neighbours.add_to_trusted, &add_to_trusted);
    EXPECT_EQ(sip_neighbours.add_to_inbound, &add_to_inbound);
    EXPECT_EQ(sip_neighbours.finish_trusted_address, &finish_trusted_address);
    EXPECT_EQ(sip_neighbours.set_trunk_state, &trunk_set_request_state);
    EXPECT_EQ(callport_neighbours.find_trunk, &find_trunk);
    EXPECT_EQ(callport_neighbours.trunk_registration_response, &trunk_on_register_response);
    EXPECT_EQ(sip_neighbours.trunk_start_registration, &trunk_start_registration);
    EXPECT_EQ(sip_neighbours.trunk_send_discover, &trunk_send_discover);
    EXPECT_EQ(sip_neighbours.trunk_refresh_procedure, &trunk_refresh_procedure);
    EXPECT_EQ(sip_neighbours.forget_registration_call_id, &trunk_forget_registration);
    EXPECT_EQ(bus_neighbours.clear_trunks, &trunk_clear_all);

    const posted_message reg = registered_request("7", {{129, "5099"}});
    trunk& t = record("7");
    EXPECT_EQ(sip_neighbours.trunk_sip_port("7"), 5099);
    EXPECT_EQ(sip_neighbours.trunk_sip_port("8"), 0);
    // The hook hands out the challenge inside the trunk's record, not a copy, so what the
    // transaction layer writes there is what the next refresh answers. An unknown Call-ID gives a
    // null pointer, which the caller has to expect.
    EXPECT_EQ(sip_neighbours.trunk_challenge(t.registration_call_id), &t.challenge);
    EXPECT_EQ(sip_neighbours.trunk_challenge("other@pbx"), nullptr);
    EXPECT_EQ(callport_neighbours.find_trunk_of_registration(t.registration_call_id), shared_string("7"));
    sip_neighbours.set_trunk_state("7", 4);
    EXPECT_EQ(t.request_state, 4);

    // The call ports count INVITEs that got no ringing per trunk; "lo" and
    // unknown keys count nothing and make no record.
    for (const char* key : {"7", "7", "lo", "9"})
        callport_neighbours.increase_service_access_fail_count(key);
    EXPECT_EQ(callport_neighbours.service_access_fail_count("7"), 2);
    EXPECT_EQ(callport_neighbours.service_access_fail_count("lo"), 0);
    EXPECT_EQ(callport_neighbours.service_access_fail_count("9"), 0);
    // A lookup that inserts missing keys would leave an empty trunk "9" behind, so the map itself
    // is checked and not just the count.
    EXPECT_EQ(trunk_map.count("9"), 0u);
    callport_neighbours.reset_service_access_fail_count("7");
    EXPECT_EQ(t.service_access_fail_count, 0);

    // Before a registrar answered there is no flow; afterwards the call
    // ports send through the pinned registrar.
    shared_string address;
    int32_t port = 0, transport = 0;
    EXPECT_FALSE(callport_neighbours.trunk_flow("7", address, port));
    sip_message ok = answer(reg, 200, "OK", "Contact: <sip:a@h>;expires=3600\r\n");
    trunk_on_register_response("7", ok);
    ASSERT_TRUE(callport_neighbours.trunk_flow("7", address, port));
    // The flow returns the address as bytes, hence the conversion; the registration address below
    // fills the same variable with text that already includes the port.
    EXPECT_EQ(str(ip_to_string(address, false)), "127.0.0.1");
    EXPECT_EQ(port, 5070);
    ASSERT_TRUE(callport_neighbours.trunk_registration_address("7", transport, address));
    EXPECT_EQ(transport, 1);
    EXPECT_EQ(str(address), "127.0.0.1:5070");

    // The receive filter's question leaves domain-only matches out.
    record("7").domain_names.insert("localhost");
    // The request carries no line token, and the test sets no source address on it, which leaves
    // the two strongest marks of a trunk out.
    const sip_message options = sip_message::from_text(
        "OPTIONS sip:x@pbx.example SIP/2.0\r\nVia: SIP/2.0/UDP 203.0.113.1;branch=z9hG4bK2\r\n"
        "From: <sip:a@b>;tag=1\r\nTo: <sip:x@pbx.example>\r\nCall-ID: o1\r\nCSeq: 1 OPTIONS\r\n\r\n");
    // The same message is put to both lookups: the call ports find trunk 7, while the receive
    // filter gets an empty key and so cannot let a request in on the strength of a domain name.
    EXPECT_EQ(str(callport_neighbours.find_trunk(options, false)), "7");
    EXPECT_EQ(str(sip_neighbours.find_trunk(options)), "");
}

} // namespace

} // namespace trunk_registration_test_cpp
