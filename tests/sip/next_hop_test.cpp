/*
 * Routes one pending packet through its list of text steps and checks what comes out: the message
 * posted to the transport, the steps still listed and the DNS queries awaited. A step either
 * sends, is replaced at the front of the list by more precise steps, is dropped, or waits for an
 * answer and runs again. The tests seed the resolver's cache to decide which of these happens, and
 * one test resolves over loopback against a real DNS server. The cache, the pending packets, the
 * random source and the timer clock are global, so cases clear or restore what they change.
 */
#include "sip/next_hop.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/logging.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "net/dns_message.h"
#include "send_fixture.h"
#include "support/log_capture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"
#include "net/client_loop.h"

namespace next_hop_test_cpp {

using namespace pbx;
using sip_test::posted_message;
using sip_test::ss;
using sip_test::str;

namespace {

// Where a run of route steps got to: what was posted ("udp 192.0.2.7 5060"),
// the steps left ("|"-separated) and the DNS queries awaited.
struct outcome {
    // Several posts are joined with a comma, so an unwanted second send fails the comparison as
    // well.
    std::string sent;
    std::string steps;
    std::string waits;
};

// Fixture that owns one reference to the packet under test. run() starts a packet from scratch and
// now() reads its state again after a test has answered a query or routed it once more.
struct next_hop : sip_test::send_fixture {
    // The test's own reference. It keeps the packet readable after the driver has erased it, as
    // happens to a DISCOVER whose steps are done. It is null until the first run().
    sip_pending_packet* packet = nullptr;

    void TearDown() override
    {
        // Given back before the base fixture takes down its own state.
        release();
        send_fixture::TearDown();
    }
    void release()
    {
        // release gets a pointer of the base type, hence the copy; packet itself is cleared below
        // so that the same reference is not given back twice.
        pending_packet* head = packet;
        pending_packet::release(head);
        packet = nullptr;
    }

    // A pending packet of method (filed under its Call-ID) with these
    // steps, run by the driver; the test keeps a reference to look at it.
    outcome run(std::vector<std::string> steps, const char* method = "OPTIONS",
                const char* uri = "sip:300@example.net")
    {
        // Drops the packet of an earlier run, so one test can call run() repeatedly. The entry
        // filed under the Call-ID is separate and needs clear_pending_packets().
        release();
        packet = sip_pending_packet::make();
        packet->message = request(method, uri);
        // The name the DISCOVER test expects back in its recorded calls, as in "finish gw".
        packet->message.trunk_name = "gw";
        packet->needs_retransmission = true;
        for (const std::string& s : steps)
            packet->route_steps.push_back(ss(s));
        // Linked before it is routed, because routing may already erase the entry. Each of the two
        // calls is handed a reference of its own, which leaves the test's reference untouched.
        link_pending_packet(sip_pending_packet::of(pending_packet::add_reference(packet)),
                            packet->message.call_id());
        route_pending_packet(sip_pending_packet::of(pending_packet::add_reference(packet)));
        return now();
    }
    // Reads the state without running anything. The posted messages are taken out of the queue, so
    // a second now() shows just what was posted since the first.
    outcome now()
    {
        outcome o;
        for (const posted_message& m : take_posted()) {
            // Other message types may be posted along the way; they carry no destination to
            // compare and are passed over.
            if (m.type != 57)
                continue;
            if (!o.sent.empty())
                o.sent += ", ";
            // A message without element 145 is read as udp. The true asks for brackets around an
            // IPv6 address, which gives "tcp [2001:db8::5] 5070".
            o.sent += (m.has(145) ? m.get(145) : "udp") + " " + str(ip_to_string(ss(m.get(4)), true)) + " " +
                      m.get(101);
        }
        for (const shared_string& s : packet->route_steps)
            o.steps += (o.steps.empty() ? "" : "|") + str(s);
        for (const std::string& q : dns_waits())
            o.waits += (o.waits.empty() ? "" : "|") + q;
        return o;
    }
};

// Puts answers into the cache: {name, type, answer}.
struct cached {
    const char* name;
    int type;
    // SRV and NAPTR answers hold one record per line, each ended by CR LF.
    const char* answer;
};
// Adds to what is cached already, so a loop that reuses a name clears the cache first; otherwise
// records of an earlier case could answer.
void cache(std::initializer_list<cached> answers)
{
    // add_cache takes the answer before the type, the other way round from the struct.
    for (const cached& c : answers)
        the_dns_resolver.add_cache(c.name, c.answer, 300, c.type);
}

} // namespace

// A literal IPv4 address is what has_ipv4_form and not is_host_name say,
// told in one pass: numbers past 255 (also wrapping at 32 bits as to_int
// reads them), empty fields, runs of dots, dots at the ends, blanks and
// other bytes.
TEST(ipv4_literal, is_a_dotted_quad_that_needs_no_lookup)
{
    // The large numbers are chosen for their 32-bit remainders: 4294967296 is 2^32 and wraps to 0,
    // 4294967551 wraps to 255, and 2147483648 is 2^31, which turns negative. A check made after
    // wrapping would accept the first two.
    const char* const texts[] = {"127.0.0.1", "255.255.255.255", "0.0.0.0", "192.0.2.7", "01.002.3.4",
                                 "256.0.0.1", "1.2.3.999", "4294967296.0.0.1", "4294967551.1.1.1", "2147483648.1.1.1",
                                 "1..2.3", ".1.2.3", "1.2.3.", "1.2.3", "1.2.3.4.5", "1.2.3.4.", "a.b.c.d",
                                 "1.2.3.4a", " 1.2.3.4", "1.2.3.4 ", "", ".", "...", "1.2.3.-4", "[1.2.3.4]"};
    for (const char* text : texts) {
        const shared_string t(text);
        EXPECT_EQ(is_ipv4_literal(t), has_ipv4_form(t) && !is_host_name(t)) << '"' << text << '"';
    }
    // The loop only compares two ways of asking, and would pass if both said false throughout.
    // These two lines pin one answer of each kind.
    EXPECT_TRUE(is_ipv4_literal(shared_string("127.0.0.1")));
    EXPECT_FALSE(is_ipv4_literal(shared_string("256.0.0.1")));
}
TEST_F(next_hop, steps_from_urls_and_addresses)
{
    // Lives across the whole loop, so the refusals checked at the end may come from any of the
    // cases.
    test_support::log_capture log(log_category_sip, 9);
    // The table follows a url step into its successors. A literal address is sent at once, with
    // port 5060, or 5061 for TLS. A host name without a port becomes a naptr step, in lower case
    // and with the transport as a filter word. A host name with a port skips NAPTR and SRV and
    // becomes an a and an aaaa step. transport=ws gives the same steps as no transport at all.
    struct case_ {
        const char* step;
        outcome expected;
    } cases[] = {
        {"url sip:300@192.0.2.7", {"udp 192.0.2.7 5060", "", ""}},
        {"url sip:300@192.0.2.7;transport=TLS", {"tls 192.0.2.7 5061", "", ""}},
        {"url sips:300@192.0.2.7:5071", {"tls 192.0.2.7 5071", "", ""}},
        {"url sip:300@[2001:db8::5]:5070;transport=tcp", {"tcp [2001:db8::5] 5070", "", ""}},
        {"url sips:300@example.net", {"", "naptr example.net tls", "NAPTR example.net"}},
        {"url sip:300@example.net;transport=ws", {"", "naptr example.net", "NAPTR example.net"}},
        {"url sip:300@Example.NET;transport=tcp", {"", "naptr example.net tcp", "NAPTR example.net"}},
        {"url sip:300@example.net;transport=udp", {"", "naptr example.net udp", "NAPTR example.net"}},
        {"url sip:300@example.net:5070", {"", "a udp example.net 5070|aaaa udp example.net 5070", "A example.net"}},
        {"url sip:300@example.net:5070;transport=ws", {"", "a udp example.net 5070|aaaa udp example.net 5070", "A example.net"}},
        // Literal hosts need no query; the wrong family is dropped.
        {"a udp 192.0.2.9 5062", {"udp 192.0.2.9 5062", "", ""}},
        {"aaaa tcp [2001:db8::9] 5062", {"tcp [2001:db8::9] 5062", "", ""}},
        {"a udp 2001:db8::1 5060", {"", "", ""}},
        {"aaaa udp 192.0.2.1 5060", {"", "", ""}},
        {"a udp 192.0.2.9", {"udp 192.0.2.9 5060", "", ""}},
        {"a sctp example.net 5060", {"", "", ""}},
        {"srv ? _sip._udp.example.net", {"", "", ""}},
        {"bogus example.net", {"", "", ""}},
    };
    for (const case_& c : cases) {
        // With nothing cached a host name must miss, so the step that needs DNS stays at the front
        // of the list where it can be compared.
        the_dns_resolver.clear_cache();
        const outcome o = run({c.step});
        EXPECT_EQ(o.sent, c.expected.sent) << c.step;
        EXPECT_EQ(o.steps, c.expected.steps) << c.step;
        EXPECT_EQ(o.waits, c.expected.waits) << c.step;
        // Ends the queries this case left open and then drops its packet; otherwise both would
        // still be there when the next case files its packet under the same Call-ID.
        finish_dns_waits();
        clear_pending_packets();
    }
    EXPECT_TRUE(log.has("0 Unknown transport layer sctp")) << log.all();
    EXPECT_TRUE(log.has("0 Unknown transport layer ?")) << log.all();
    EXPECT_TRUE(log.has("0 Internal error: Unknown DNS resolve type bogus")) << log.all();

    // Only the families in use are asked for.
    ipv6_enabled = false;
    // The a step has to miss again, or it would be used up before the list is compared.
    the_dns_resolver.clear_cache();
    EXPECT_EQ(run({"url sip:300@example.net:5070"}).steps, "a udp example.net 5070");
}

TEST_F(next_hop, the_udp_step_arms_the_retransmission_and_keeps_the_alternatives)
{
    // Deadlines count from a clock that stands still, so a loaded machine
    // cannot eat into the interval before it is read.
    static int64_t fixed = 0;
    fixed = ticks_now();
    int64_t (*const saved_clock)() = sip_timer_clock;
    sip_timer_clock = [] { return fixed; };
    const outcome o = run({"udp 192.0.2.7 5060", "tcp 192.0.2.8 5060"});
    // The deadline is stored in the timer by now, so the real clock can return before the checks.
    sip_timer_clock = saved_clock;
    EXPECT_EQ(o.sent, "udp 192.0.2.7 5060");
    EXPECT_EQ(o.steps, "tcp 192.0.2.8 5060");
    // The number for udp; the DISCOVER test shows the same 1 for its udp step and 3 for tls.
    EXPECT_EQ(packet->transport, 1);
    EXPECT_EQ(packet->retransmit_factor, 1);
    EXPECT_TRUE(packet->retransmit_timer.armed());
    // position->first is the deadline in ticks. Less the frozen start it is the first interval,
    // exactly 500 ms while the factor is 1.
    EXPECT_EQ(ms_from_ticks(packet->retransmit_timer.position->first - fixed), 500);
    EXPECT_FALSE(packet->packet_text.empty()) << "kept for the expiry line";
    // TCP clears it.
    route_pending_packet(sip_pending_packet::of(pending_packet::add_reference(packet)));
    EXPECT_EQ(now().sent, "tcp 192.0.2.8 5060");
    // TCP repeats lost data by itself, so a timer left over from the UDP attempt would send the
    // request a second time for nothing.
    EXPECT_FALSE(packet->retransmit_timer.armed());
}

TEST_F(next_hop, a_dns_miss_waits_at_the_front_and_the_answer_runs_the_step_again)
{
    // Only the alias is cached. Its target has no A record yet, so the lookup gets one name
    // further and misses there.
    cache({{"alias.example.net", dns_type_cname, "host.example.net"}});
    outcome o = run({"a udp alias.example.net 5070", "udp 192.0.2.99 5060"});
    EXPECT_EQ(o.waits, "A host.example.net") << "CNAMEs in the cache are followed";
    // The step goes back with the alias in it, not the name being queried. When it runs again it
    // follows the CNAME once more and then finds the new A record.
    EXPECT_EQ(o.steps, "a udp alias.example.net 5070|udp 192.0.2.99 5060");
    EXPECT_EQ(packet->route_count, 1);
    answer_dns("host.example.net", dns_type_a, "192.0.2.9");
    o = now();
    // The address comes from the answer, the transport and the port from the step.
    EXPECT_EQ(o.sent, "udp 192.0.2.9 5070");
    EXPECT_EQ(o.steps, "udp 192.0.2.99 5060");
    EXPECT_EQ(packet->route_count, 3) << "both runs of the a step count, then the final step";

    // A name answered by a name is looked up in turn; an empty answer drops
    // the step.
    cache({{"one.example", dns_type_a, "two.example"}, {"two.example", dns_type_a, "192.0.2.12"},
           {"none.example", dns_type_a, ""}});
    EXPECT_EQ(run({"a tcp one.example 5080"}).sent, "tcp 192.0.2.12 5080");
    // The dropped step does not end the run: the next one in the list is taken straight away.
    EXPECT_EQ(run({"a tcp none.example 5080", "udp 192.0.2.13 5060"}).sent, "udp 192.0.2.13 5060");
}

TEST_F(next_hop, dns_records_are_ordered_by_priority_and_drawn_weight)
{
    // The random source is a global function pointer. The EXPECT checks do not leave the test when
    // they fail, so the line that restores it at the end is reached.
    uint32_t (*saved)() = srv_weight_random;
    // r = 2^15 draws the weight itself.
    srv_weight_random = [] { return 32768u; };
    struct case_ {
        const char* answer;
        // True for SRV records, where the larger drawn weight goes first within a priority: 60,
        // 20, 0 in the first case. False for NAPTR, where the smaller second number goes first. In
        // both, the smaller first number leads. A blank line ends the answer, so a record behind
        // it is not seen.
        bool randomise;
        std::vector<std::string> expected;
    } cases[] = {
        {"10 0 zero.example 5060\r\n10 60 big.example 5060\r\n5 1 first.example 5060\r\n10 20 small.example 5060\r\n",
         true, {"5 1 first.example 5060", "10 60 big.example 5060", "10 20 small.example 5060", "10 0 zero.example 5060"}},
        {"1 0 a 1\r\n1 0 b 2\r\n1 0 c 3\r\n", true, {"1 0 a 1", "1 0 b 2", "1 0 c 3"}},
        // NAPTR: order, then preference; ties keep the answer's order.
        {"20 10 S SIP+D2T - b\r\n10 50 S SIP+D2U - c\r\n10 10 S SIPS+D2T - a\r\n10 50 S SIP+D2U - d\r\n", false,
         {"10 10 S SIPS+D2T - a", "10 50 S SIP+D2U - c", "10 50 S SIP+D2U - d", "20 10 S SIP+D2T - b"}},
        {"1 1 x\r\n\r\n2 2 lost\r\n", false, {"1 1 x"}},
        {"", false, {}},
    };
    for (const case_& c : cases) {
        std::vector<std::string> got;
        for (const shared_string& line : order_dns_records(c.answer, c.randomise))
            got.push_back(str(line));
        EXPECT_EQ(got, c.expected) << c.answer;
    }
    // Drawn weight (w x r + 16384) >> 15: with r = 3000, weight 10 draws 1
    // and weight 5 draws 0, tying with weight 0 (answer order).
    srv_weight_random = [] { return 3000u; };
    std::vector<std::string> got;
    // 10 x 3000 + 16384 is 46384, which shifted right by 15 gives 1; 5 x 3000 + 16384 is 31384 and
    // gives 0. So t leads, and z stays before f as in the answer.
    for (const shared_string& line : order_dns_records("1 0 z 1\r\n1 5 f 1\r\n1 10 t 1\r\n", true))
        got.push_back(str(line));
    EXPECT_EQ(got, (std::vector<std::string>{"1 10 t 1", "1 0 z 1", "1 5 f 1"}));
    srv_weight_random = saved;
}

TEST_F(next_hop, srv_records_become_address_and_final_steps_in_their_order)
{
    uint32_t (*saved)() = srv_weight_random;
    // With this value a weight draws itself, which makes sip1 with 60 come before sip2 with 20.
    srv_weight_random = [] { return 32768u; };
    cache({{"_sip._udp.example.net", dns_type_srv,
            "20 0 192.0.2.30 5063\r\n10 20 sip2.example.net 5062\r\n10 60 sip1.example.net 5061\r\n"}});
    // Priority 10 comes first and its two host names become an a and an aaaa step each. The
    // literal address of priority 20 needs no lookup and becomes a final udp step at once. All of
    // them go in front of the step that was already waiting.
    const outcome o = run({"srv udp _sip._udp.example.net", "udp 192.0.2.99 5060"});
    EXPECT_EQ(o.steps, "a udp sip1.example.net 5061|aaaa udp sip1.example.net 5061|a udp sip2.example.net 5062|"
                       "aaaa udp sip2.example.net 5062|udp 192.0.2.30 5063|udp 192.0.2.99 5060");
    EXPECT_EQ(o.waits, "A sip1.example.net");
    srv_weight_random = saved;
}

TEST_F(next_hop, naptr_records_choose_the_first_usable_one)
{
    test_support::log_capture log(log_category_sip, 1);
    // The TLS record stands second but has the lowest order, 10, so it wins when nothing filters.
    // The word udp leaves only the record of order 30, and tcp the one of order 20, whose small s
    // shows that flags match in either case.
    const char* three = "30 10 S SIP+D2U - _sip._udp.svc.test\r\n"
                        "10 10 S SIPS+D2T - _sips._tcp.svc.test\r\n"
                        "20 10 s SIP+D2T - _sip._tcp.svc.test\r\n";
    struct case_ {
        const char* name;
        const char* answer;
        const char* step;
        // The chosen record's step runs at once and misses the cache, so it is still listed.
        const char* steps; // what the NAPTR step left at the front
    } cases[] = {
        {"SIPS+D2T beats the others", three, "naptr svc.test", "srv tls _sips._tcp.svc.test"},
        {"the transport word filters", three, "naptr svc.test udp", "srv udp _sip._udp.svc.test"},
        {"tcp", three, "naptr svc.test tcp", "srv tcp _sip._tcp.svc.test"},
        {"the A flag: a before aaaa", "10 10 A SIP+D2U - host.svc.test\r\n", "naptr svc.test",
         "a udp host.svc.test 5060|aaaa udp host.svc.test 5060"},
        {"A over TLS takes 5061", "10 10 a SIPS+D2T - host.svc.test\r\n", "naptr svc.test",
         "a tls host.svc.test 5061|aaaa tls host.svc.test 5061"},
        {"the U flag", "10 10 U SIP+D2U - sip:gw@gw.svc.test\r\n", "naptr svc.test", "naptr gw.svc.test"},
        {"no flag, then P only, then a usable one",
         "10 10 - SIP+D2U - a.svc.test\r\n10 20 P SIP+D2U - b.svc.test\r\n10 30 S SIP+D2U - c.svc.test\r\n",
         "naptr svc.test", "srv udp c.svc.test"},
        {"services that do not match yield nothing",
         "10 10 S SIP+D2X - a.svc.test\r\n10 20 S E2U+sip - b.svc.test\r\n10 30 S - - c.svc.test\r\n", "naptr svc.test", ""},
        {"a regexp that does not match: the replacement",
         "10 10 S SIP+D2U !^9(.*)$!\\1.x! fallback.svc.test\r\n", "naptr svc.test", "srv udp fallback.svc.test"},
        {"a regexp that matches: its result", "10 10 S SIP+D2U !^3(.*)$!r\\1.svc.test! fallback.svc.test\r\n",
         "naptr svc.test", "srv udp r00.svc.test"},
        {"an empty target is skipped", "10 10 S SIP+D2U - \r\n10 20 S SIP+D2U - next.svc.test\r\n",
         "naptr svc.test", "srv udp next.svc.test"},
    };
    for (const case_& c : cases) {
        // Every case stores its records under svc.test, so those of the case before have to go.
        the_dns_resolver.clear_cache();
        cache({{"svc.test", dns_type_naptr, c.answer}});
        log.clear();
        // The regexp cases work on the user part, 300. The pattern ^3(.*)$ captures 00, which
        // turns r\1.svc.test into r00.svc.test; ^9 does not match, and the record's replacement
        // name is taken instead.
        const outcome o = run({c.step}, "OPTIONS", "sip:300@svc.test");
        // The step after it waits for DNS (or nothing is left).
        EXPECT_EQ(o.steps, c.steps) << c.name;
        finish_dns_waits();
        clear_pending_packets();
    }
    the_dns_resolver.clear_cache();
    cache({{"svc.test", dns_type_naptr, "10 10 - SIP+D2U - a.svc.test\r\n10 20 P SIP+D2U - b.svc.test\r\n"}});
    log.clear();
    run({"naptr svc.test"});
    // Both records are passed over, each with its own line. The whole log is compared, so any
    // further line at this level fails too.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"1 NAPTR: No flag set", "1 P Flag on NAPTR record ignored"}));
}

TEST_F(next_hop, without_naptr_records_the_srv_services_then_the_addresses_are_tried)
{
    // Without a transport word the services go TLS, TCP, UDP, and the address steps use udp. A
    // word keeps only its own services. A port in the step, such as 5099, reaches the address
    // steps alone, since SRV records bring their own. The address steps put aaaa before a, the
    // reverse of what the A flag of a NAPTR record gives.
    struct case_ {
        const char* step;
        // No SRV record is cached, so the first srv step waits and the whole list behind it can be
        // seen.
        const char* steps;
    } cases[] = {
        {"naptr svc.test", "srv tls _sip._tls.svc.test|srv tls _sips._tcp.svc.test|srv tcp _sip._tcp.svc.test|"
                           "srv udp _sip._udp.svc.test|aaaa udp svc.test 5060|a udp svc.test 5060"},
        {"naptr svc.test tls", "srv tls _sip._tls.svc.test|srv tls _sips._tcp.svc.test|aaaa tls svc.test 5061|"
                               "a tls svc.test 5061"},
        {"naptr svc.test:5099 tcp", "srv tcp _sip._tcp.svc.test|aaaa tcp svc.test 5099|a tcp svc.test 5099"},
        // An ENUM domain without records: its own SRV and address steps.
        {"enum 4.3.2.1.e164.test", "srv tls _sip._tls.4.3.2.1.e164.test|srv tls _sips._tcp.4.3.2.1.e164.test|"
                                   "srv tcp _sip._tcp.4.3.2.1.e164.test|srv udp _sip._udp.4.3.2.1.e164.test|"
                                   "aaaa udp 4.3.2.1.e164.test 5060|a udp 4.3.2.1.e164.test 5060"},
    };
    for (const case_& c : cases) {
        the_dns_resolver.clear_cache();
        cache({{"svc.test", dns_type_naptr, ""}, {"4.3.2.1.e164.test", dns_type_naptr, ""}});
        // Every SRV query comes back empty, so the list is walked in order.
        const outcome o = run({c.step});
        EXPECT_EQ(o.steps, c.steps) << c.step;
        finish_dns_waits();
        clear_pending_packets();
    }
}

TEST_F(next_hop, an_enum_u_record_rewrites_the_request_uri)
{
    test_support::log_capture log(log_category_sip, 1);
    cache({{"4.3.2.1.e164.test", dns_type_naptr,
            "10 10 u E2U+sip !^(.*)$!sip:\\1@192.0.2.77! -\r\n"
            "20 10 u E2U+sip !^(.*)$!sip:other@192.0.2.78! -\r\n"}});
    const outcome o = run({"enum 4.3.2.1.e164.test", "udp 192.0.2.99 5060"}, "INVITE", "sip:1234@e164.test;enum=true");
    // The record of order 10 is applied and yields a URI with a literal address, which is sent
    // without a further lookup. The record of order 20 is not used.
    EXPECT_EQ(o.sent, "udp 192.0.2.77 5060");
    EXPECT_EQ(o.steps, "") << "the rest of the list was emptied";
    // The group captures the user part 1234. The request URI is replaced as a whole, so the enum
    // parameter goes with the old one.
    EXPECT_EQ(str(packet->message.request_uri().to_string()), "sip:1234@192.0.2.77");
    // run() has already taken the posted messages, so anything found here would have been posted
    // after the single send.
    const std::vector<posted_message> none = take_posted();
    EXPECT_TRUE(none.empty());
    // An S record of ENUM names no transport: its step is refused.
    cache({{"5.3.2.1.e164.test", dns_type_naptr, "10 10 S E2U+sip - _sip._udp.x.test\r\n"}});
    // The service E2U+sip gives no transport, so the srv step made from the record carries a
    // question mark and is dropped, as in the table of the first routing test.
    EXPECT_EQ(run({"enum 5.3.2.1.e164.test"}).steps, "");
    EXPECT_TRUE(log.has("0 Unknown transport layer ?")) << log.all();
}

TEST_F(next_hop, the_52nd_step_is_refused_and_a_used_up_list_answers_404)
{
    test_support::log_capture log(log_category_sip, 6);
    // An IPv6 address in an a step is dropped on the spot without a query, so these 60 steps use
    // up the limit and nothing else.
    std::vector<std::string> dropped(60, "a udp 2001:db8::1 5060");
    run(dropped);
    // 51 steps are counted. The 52nd is refused without being counted, and the 8 behind it are
    // thrown away with it.
    EXPECT_EQ(packet->route_count, 51);
    EXPECT_TRUE(packet->route_steps.empty());
    EXPECT_TRUE(log.has("1 Cannot route packet " + std::to_string(packet->id) +
                        " (too many iterations): a udp 2001:db8::1 5060"))
        << log.all();
    EXPECT_TRUE(w.backward.empty()) << "the limit makes no answer";

    struct case_ {
        const char* method;
        // SIP has no response to an ACK, so its failed routing must stay silent, while an INVITE
        // gets its 404.
        size_t answers;
    } cases[] = {{"INVITE", 1}, {"ACK", 0}};
    for (const case_& c : cases) {
        w.backward.clear();
        run({"a udp 2001:db8::1 5060"}, c.method);
        EXPECT_TRUE(log.has("6 Could not determine destination address on " + std::to_string(packet->id)));
        // An ASSERT, because the checks below index the first answer.
        ASSERT_EQ(w.backward.size(), c.answers) << c.method;
        if (c.answers) {
            EXPECT_EQ(w.backward[0].status, 404);
            EXPECT_EQ(str(w.backward[0].reason), "Not Found");
            EXPECT_TRUE(w.backward[0].local_response);
            EXPECT_EQ(str(w.backward[0].call_id()), "call-1@pbx");
        }
    }
}

TEST_F(next_hop, a_discover_collects_addresses_and_is_never_sent)
{
    cache({{"trunk.example", dns_type_a, "192.0.2.61"}, {"trunk.example", dns_type_aaaa, ""},
           {"alias.example", dns_type_a, "trunk.example"}, {"alias.example", dns_type_aaaa, "[2001:db8::61]"}});
    // A discover step reports each address with its port as inbound; a final step reports its
    // transport number and address as trusted, without a port. For alias.example the AAAA answer
    // is used first. Its A answer names trunk.example, which leads on to 192.0.2.61.
    const outcome o = run({"discover 192.0.2.60:5070", "discover alias.example:5080", "udp 192.0.2.62 5060",
                           "tls [2001:db8::62] 5061"},
                          "DISCOVER");
    EXPECT_EQ(o.sent, "");
    EXPECT_EQ(w.calls, (std::vector<std::string>{"inbound gw 192.0.2.60:5070", "inbound gw [2001:db8::61]:5080",
                                                 "inbound gw 192.0.2.61:5080", "trusted gw 1 192.0.2.62",
                                                 "trusted gw 3 2001:db8::62", "finish gw"}));
    EXPECT_EQ(pending_packets.count(ss("call-1@pbx")), 0u) << "erased when its steps are done";

    // Beyond the limit: neither finished nor erased.
    w.calls.clear();
    run(std::vector<std::string>(60, "a udp 2001:db8::1 5060"), "DISCOVER");
    EXPECT_TRUE(w.calls.empty());
    EXPECT_EQ(pending_packets.count(ss("call-1@pbx")), 1u);
}

TEST_F(next_hop, bad_dns_answers_end_in_a_dropped_step_the_replacement_the_limit_or_the_404)
{
    test_support::log_capture log(log_category_general, 2);
    // One answer that gives far more steps than a packet may run, so the limit has to end it.
    std::string thousand;
    for (int i = 0; i < 1000; ++i)
        thousand += "1 1 h" + std::to_string(i) + ".example " + std::to_string(5000 + i) + "\r\n";
    // Twenty nested stars and then a b, matched against 5000 times the letter a. No b is there, so
    // a backtracking engine would try an enormous number of ways to split the run before it could
    // fail.
    std::string pathological = "10 10 S SIP+D2U !";
    for (int i = 0; i < 20; ++i)
        pathological += "(a*)*";
    pathological += "b!x.example! replaced.example\r\n";
    struct case_ {
        const char* name;
        // The entries hold plain pointers into thousand and pathological, so both strings must
        // stay alive and unchanged while the table is used.
        std::vector<cached> answers;
        std::string step;
        std::string uri;
    } cases[] = {
        {"SRV lines with missing fields", {{"_s.example", dns_type_srv, "10\r\n10 5\r\n10 5 h.example\r\n"}},
         "srv udp _s.example", "sip:300@x.example"},
        {"non-numeric and huge ports", {{"_s.example", dns_type_srv, "1 1 192.0.2.5 50x\r\n1 1 192.0.2.6 99999\r\n"}},
         "srv udp _s.example", "sip:300@x.example"},
        {"a name that answers with itself", {{"self.example", dns_type_a, "self.example"}}, "a udp self.example 5060",
         "sip:300@x.example"},
        {"a CNAME loop", {{"l1.example", dns_type_cname, "l2.example"}, {"l2.example", dns_type_cname, "l1.example"}},
         "a udp l1.example 5060", "sip:300@x.example"},
        {"1,000 SRV records", {{"_big.example", dns_type_srv, thousand.c_str()}}, "srv udp _big.example",
         "sip:300@x.example"},
        {"NAPTR lines with missing fields", {{"n.example", dns_type_naptr, "10\r\n10 10 S\r\n10 10 S SIP+D2U\r\n"}},
         "naptr n.example", "sip:300@x.example"},
        {"a regexp past the engine's budget", {{"n.example", dns_type_naptr, pathological.c_str()}}, "naptr n.example",
         "sip:" + std::string(5000, 'a') + "@x.example"},
        {"a final step of no address", {{"bad.example", dns_type_a, "[not-an-address]"}}, "a udp bad.example 5060",
         "sip:300@x.example"},
    };
    for (const case_& c : cases) {
        the_dns_resolver.clear_cache();
        // cache() takes an initializer list, which cannot be made from a vector, so the entries
        // are added one by one.
        for (const cached& a : c.answers)
            the_dns_resolver.add_cache(a.name, a.answer, 300, a.type);
        w.backward.clear();
        run({c.step}, "INVITE", c.uri.c_str());
        // Whatever the resolver still owes gives up; the run ends.
        finish_dns_waits();
        // Discards what the last steps posted, so that it does not turn up in the next case.
        take_posted();
        // The table pins no exact result. Each case must end with its steps used up or with the
        // limit passed, with the counter at most one beyond the limit, and with no more than one
        // answer.
        EXPECT_TRUE(packet->route_steps.empty() || packet->route_count > packet->route_limit) << c.name;
        EXPECT_LE(packet->route_count, packet->route_limit + 1) << c.name;
        EXPECT_LE(w.backward.size(), 1u) << c.name;
        clear_pending_packets();
    }
    // The regexp's budget ran out: the replacement was used.
    the_dns_resolver.clear_cache();
    cache({{"n.example", dns_type_naptr, pathological.c_str()}});
    const std::string uri = "sip:" + std::string(5000, 'a') + "@x.example";
    EXPECT_EQ(run({"naptr n.example"}, "INVITE", uri.c_str()).steps, "srv udp replaced.example");
    EXPECT_TRUE(log.has("2 Regular expression too complex", log_category_general)) << log.all();
}

// dnsmasq on loopback as the DNS server: sip:x@svc.test resolves NAPTR
// SIPS+D2T, then SRV, then A, to a TLS destination.
TEST_F(next_hop, dnsmasq_resolves_naptr_srv_and_a_to_a_tls_destination)
{
    const int port = net_test::free_port(SOCK_DGRAM);
    // mkdtemp writes the final name into its argument, so this has to be a writable array.
    char dir_template[] = "/tmp/pbx_dnsmasq_XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    // exec puts dnsmasq in the place of the shell, so the process held here is the server itself.
    // With --no-resolv and --no-hosts it answers from the records on this command line alone. The
    // numbers of --srv-host are port, priority and weight.
    peer::process dnsmasq("exec dnsmasq --keep-in-foreground --no-daemon --no-resolv --no-hosts --no-poll "
                          "--listen-address=127.0.0.1 --bind-interfaces --port=" + std::to_string(port) +
                          " --user=root --pid-file=" + dir + "/pid"
                          " --naptr-record=svc.test,10,10,S,SIPS+D2T,,_sips._tcp.svc.test"
                          " --naptr-record=svc.test,20,10,S,SIP+D2U,,_sip._udp.svc.test"
                          " --srv-host=_sips._tcp.svc.test,pbx1.svc.test,5071,10,20"
                          " --srv-host=_sip._udp.svc.test,pbx2.svc.test,5060,10,20"
                          " --host-record=pbx1.svc.test,127.0.0.21"
                          " --host-record=pbx2.svc.test,127.0.0.22");
    const int saved_port = dns_server_port;
    dns_server_port = port;
    the_dns_resolver.current_dns_server = ip_text_to_bytes("127.0.0.1");
    ASSERT_TRUE(dns_resolver::open_sockets());
    ipv6_enabled = false; // dnsmasq listens on 127.0.0.1 only; no AAAA step
    // A query sent before the server has bound its port would be lost.
    ASSERT_TRUE(net_test::wait_udp_bound(port)) << "dnsmasq did not start";
    // Starts a chain of three queries: NAPTR order 10 picks _sips._tcp.svc.test, its SRV record
    // gives pbx1.svc.test and port 5071, and the A record gives 127.0.0.21.
    send_packet(request("OPTIONS", "sip:x@svc.test"));
    // The SIP thread's part: datagrams to the resolver, answers run the
    // steps again.
    std::vector<posted_message> sent;
    // An upper limit for a server that does not answer; normally the loop ends with the first
    // packet posted.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (sent.empty() && std::chrono::steady_clock::now() < end) {
        for (udp_socket* s : {&dns_socket_ipv4}) {
            pollfd p{s->handle, POLLIN, 0};
            if (poll(&p, 1, 20) != 1)
                continue;
            shared_string data;
            address_port sender;
            // Reads until the socket is empty. Each answer runs the waiting step again, which
            // either sends the next query or posts the packet.
            while (s->receive(data, sender))
                the_dns_resolver.on_pdu_available(data, sender);
        }
        for (const posted_message& m : take_posted())
            if (m.type == 57)
                sent.push_back(m);
    }
    // Closed and restored before the checks, since a failing ASSERT_EQ returns from the test.
    dns_resolver::close_sockets();
    dns_server_port = saved_port;
    ASSERT_EQ(sent.size(), 1u) << dnsmasq.output();
    EXPECT_EQ(sent[0].get(145), "tls");
    EXPECT_EQ(str(ip_to_string(ss(sent[0].get(4)), false)) + " " + sent[0].get(101), "127.0.0.21 5071");
    // The domain that was asked for, not the host name the SRV record led to.
    EXPECT_EQ(sent[0].get(128), "svc.test");
    // The request URI names no transport, so TLS in the Via comes from the NAPTR record that was
    // chosen.
    EXPECT_EQ(sent[0].via().substr(0, 12), "SIP/2.0/TLS ");
    std::filesystem::remove_all(dir);
}

} // namespace next_hop_test_cpp
