/*
 * Feeds raw message texts to message_fault, which returns nullptr for a sound message or the text
 * that names the first fault. Most tests are tables of a text and its expected fault, with sound
 * neighbours that differ in little, so that a check which is too strict fails as well. For
 * requests the fault is also turned into a response status by fault_status, and
 * unsupported_requirements lists the tags behind a 420. An optional second argument tells
 * message_fault that the text is a whole datagram, so a body that is too short counts as a fault.
 */
#include "sip/message_soundness.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text_of.h"

namespace message_soundness_test_cpp {

using namespace pbx;

namespace {

// Has no CSeq, so that each case can bring its own, and already holds a Call-ID, so that one more
// in a case makes it a repeated header. It ends with a line break and can be followed directly by
// further header lines.
const std::string head = "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-1\r\n"
                         "Call-ID: x\r\n";

// A message and the fault the check names for it.
struct fault_case {
    const char* name;
    std::string text;
    const char* fault; // nullptr: sound
};

// N is deduced from the array, so a table can grow without a count to keep in step.
template <size_t N>
void expect_faults(const fault_case (&cases)[N])
{
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The length is passed along because a text may hold zero bytes, at which a plain C string
        // would end.
        const char* fault = message_fault(shared_string(c.text.data(), int(c.text.size())));
        // The two outcomes need different checks: a sound message is a null pointer, not an empty
        // text. The fault is printed only when the second check fails, and then it is not null.
        if (c.fault)
            EXPECT_STREQ(fault, c.fault);
        else
            EXPECT_EQ(fault, nullptr) << fault;
    }
}

} // namespace

// Several numbers are chosen so that they would look harmless after wrapping. A length of
// 4294967296 is 2^32 and would become 0 in 32 bits, a CSeq of 36893488147419103232 is 2^65 and
// would become 0 in 64 bits, and the status 4294967301 would become 5. The highest CSeq taken is
// 2147483647; one more is refused.
TEST(message_soundness, faults_of_framing_and_numbers)
{
    // In "l: 2", CR, CR LF the first CR ends the line and the CR LF is the empty line, so "l: 3"
    // belongs to the body and does not conflict. The last case is 32 bytes with zero bytes inside,
    // hence the explicit length. Its literal is split because \0 followed directly by 333 would be
    // read as the octal escape \033. Its first header line starts with a blank but has no header
    // to continue, and its CSeq is still checked.
    const fault_case cases[] = {
        {"plain request", "OPTIONS sip:a@b SIP/2.0\r\n" + head + "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
         nullptr},
        {"lengths equal, compact and long", "MESSAGE sip:a@b SIP/2.0\r\n" + head +
                                                "CSeq: 1 MESSAGE\r\nl:  3\r\nCONTENT-LENGTH:3 \r\n\r\nabc",
         nullptr},
        {"lengths differ", "MESSAGE sip:a@b SIP/2.0\r\n" + head + "CSeq: 1 MESSAGE\r\nContent-Length: 3\r\n"
                                                                   "Content-Length: 53\r\n\r\nabc",
         "Conflicting Content-Length"},
        {"compact length differs", "MESSAGE sip:a@b SIP/2.0\r\n" + head + "l: 0\r\nCSeq: 1 MESSAGE\r\nL: 1\r\n\r\n",
         "Conflicting Content-Length"},
        {"length in the body is not a header", "MESSAGE sip:a@b SIP/2.0\r\n" + head +
                                                   "CSeq: 1 MESSAGE\r\nl: 19\r\n\r\nContent-Length: 99",
         nullptr},
        {"length not a number", "OPTIONS sip:a@b SIP/2.0\r\n" + head + "CSeq: 1 OPTIONS\r\nl: 1x\r\n\r\n",
         "Bad Content-Length"},
        {"negative length", "OPTIONS sip:a@b SIP/2.0\r\n" + head + "CSeq: 1 OPTIONS\r\nl: -1\r\n\r\n",
         "Bad Content-Length"},
        {"length of ten digits", "OPTIONS sip:a@b SIP/2.0\r\n" + head + "CSeq: 1 OPTIONS\r\nl: 4294967296\r\n\r\n",
         "Bad Content-Length"},
        {"largest CSeq", "OPTIONS sip:a@b SIP/2.0\r\n" + head + "CSeq: 2147483647 OPTIONS\r\n\r\n", nullptr},
        {"CSeq of 2^31", "OPTIONS sip:a@b SIP/2.0\r\n" + head + "CSeq: 2147483648 OPTIONS\r\n\r\n", "Bad CSeq"},
        {"CSeq past 64 bits", "OPTIONS sip:a@b SIP/2.0\r\n" + head + "cseq: 36893488147419103232 OPTIONS\r\n\r\n",
         "Bad CSeq"},
        {"CSeq without number", "OPTIONS sip:a@b SIP/2.0\r\n" + head + "CSeq: OPTIONS\r\n\r\n", "Bad CSeq"},
        {"folded CSeq", "OPTIONS sip:a@b SIP/2.0\r\n" + head + "CSeq: 7\r\n OPTIONS\r\n\r\n", nullptr},
        {"status past 32 bits", "SIP/2.0 4294967301 Ok\r\n" + head + "CSeq: 1 INVITE\r\n\r\n", "Bad status code"},
        {"status of two digits", "SIP/2.0 20 Ok\r\n" + head + "CSeq: 1 INVITE\r\n\r\n", "Bad status code"},
        {"plain response", "SIP/2.0 180 Ringing\r\n" + head + "CSeq: 1 INVITE\r\n\r\n", nullptr},
        {"Request-URI in angle brackets",
         "INVITE <sip:user@example.com> SIP/2.0\r\n" + head + "CSeq: 1 INVITE\r\n\r\n", "Bad Request-URI"},
        {"closing bracket in the host", "INVITE sip:user@example.com> SIP/2.0\r\n" + head + "CSeq: 1 INVITE\r\n\r\n",
         "Bad Request-URI"},
        {"bare LF lines", "OPTIONS sip:a@b SIP/2.0\n" + std::string("Call-ID: x\nl: 2\nl: 3\n\n"),
         "Conflicting Content-Length"},
        // Lines end at CR, LF, CR LF or LF CR, in any mix.
        {"bare CR lines", "OPTIONS sip:a@b SIP/2.0\rCall-ID: x\rl: 2\rl: 3\r\r", "Conflicting Content-Length"},
        {"LF CR breaks", "OPTIONS sip:a@b SIP/2.0\n\rCall-ID: x\n\rl: 2\n\rl: 3\n\r\n\r",
         "Conflicting Content-Length"},
        {"a CR alone behind LF lines", "OPTIONS sip:a@b SIP/2.0\nCall-ID: x\nl: 2\nX: a\rl: 3\n\n",
         "Conflicting Content-Length"},
        {"CR CR LF: a break, then the empty line", "OPTIONS sip:a@b SIP/2.0\r\nCall-ID: x\nl: 2\r\r\nl: 3\r\n\r\n",
         nullptr},
        {"folded with a tab behind LF", "OPTIONS sip:a@b SIP/2.0\nCall-ID: x\nCSeq: 7\n\tOPTIONS\n\n", nullptr},
        {"folded method differs", "OPTIONS sip:a@b SIP/2.0\nCall-ID: x\nCSeq: 7\n\t INVITE\n\n",
         "CSeq method differs"},
        {"empty", "", nullptr},
        {"first header line starts with a blank",
         std::string("S\0\0\0\0?\r CSeq:3333333333k\0" "333\r\n\r\n", 32), "Bad CSeq"},
    };
    expect_faults(cases);
}


// Requests that RFC 4475's torture messages showed answered as if sound:
// each names its fault (the status the receive filter answers with), a
// sound neighbour passes.
TEST(message_soundness, faults_of_requests_and_their_status)
{
    // Has semicolons inside a quoted name and inside angle brackets, and a quoted string that is
    // closed, none of which may be taken for a fault.
    const std::string tail = "From: \"A ; B\" <sip:a@b;x=1>;tag=1\r\nTo: <sip:c@d>\r\nContact: <sip:a@192.0.2.1>\r\n";
    // A repeated header is a fault even when the second uses the compact name, as "i" does for
    // Call-ID. Numbers are judged by value, so a Max-Forwards of 0068 is 68 and passes while 300
    // exceeds 255. An Expires of 10000000000 is past 32 bits and fails, but a date in its place is
    // let through. Require is not held against an ACK, and the request checks do not apply to a
    // response, which may even repeat its Call-ID.
    struct case_ {
        const char* name;
        std::string text;
        const char* fault; // nullptr: sound
        // Compared for the faulty cases; the 0 of a sound one is a filler.
        int status;
    } const cases[] = {
        {"sound", "INVITE sip:a@b SIP/2.0\r\n" + head + tail + "CSeq: 1 INVITE\r\nMax-Forwards: 70\r\n\r\n", nullptr,
         0},
        {"tel URI", "INVITE tel:+14155550100 SIP/2.0\r\n" + head + "CSeq: 1 INVITE\r\n\r\n", nullptr, 0},
        {"other version", "OPTIONS sip:a@b SIP/7.0\r\n" + head + "CSeq: 1 OPTIONS\r\n\r\n", "Unsupported SIP version",
         505},
        {"other scheme", "OPTIONS nope:a@b SIP/2.0\r\n" + head + "CSeq: 1 OPTIONS\r\n\r\n", "Unsupported URI scheme",
         416},
        {"two Call-IDs", "OPTIONS sip:a@b SIP/2.0\r\n" + head + "i: y\r\nCSeq: 1 OPTIONS\r\n\r\n", "Repeated header",
         400},
        {"two Max-Forwards", "OPTIONS sip:a@b SIP/2.0\r\n" + head + "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
                                                                    "Max-Forwards: 69\r\n\r\n",
         "Repeated header", 400},
        {"open quote", "INVITE sip:a@b SIP/2.0\r\n" + head + "To: \"Mr. J. User <sip:j@b>\r\nCSeq: 1 INVITE\r\n\r\n",
         "Unterminated quoted string", 400},
        {"empty Via parameters",
         "INVITE sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.15;;,;,,\r\nCall-ID: x\r\nCSeq: 8 INVITE\r\n\r\n",
         "Empty parameter", 400},
        {"empty Contact parameters",
         "INVITE sip:a@b SIP/2.0\r\n" + head + "Contact: \"Joe\" <sip:joe@example.org>;;;;\r\nCSeq: 8 INVITE\r\n\r\n",
         "Empty parameter", 400},
        // Where the walk's bytes stand sixteen bytes and more into a value.
        {"empty parameter far into the value",
         "INVITE sip:a@b SIP/2.0\r\n" + head +
             "Contact: <sip:a-long-user-name@host.example.org>;expires=60;;\r\nCSeq: 8 INVITE\r\n\r\n",
         "Empty parameter", 400},
        {"quote opened far into the value",
         "INVITE sip:a@b SIP/2.0\r\n" + head +
             "Contact: <sip:a-long-user-name@host.example.org>;x=\"open\r\nCSeq: 8 INVITE\r\n\r\n",
         "Unterminated quoted string", 400},
        {"semicolons in long quotes and brackets",
         "INVITE sip:a@b SIP/2.0\r\n" + head +
             "Contact: \"A long display ;; name \\\" still\" <sip:user;;x@host.example.org;lr>\r\n"
             "CSeq: 8 INVITE\r\n\r\n",
         nullptr, 0},
        {"Max-Forwards past 255", "OPTIONS sip:a@b SIP/2.0\r\n" + head + "CSeq: 1 OPTIONS\r\nMax-Forwards: 300\r\n\r\n",
         "Bad Max-Forwards", 400},
        {"Expires past 32 bits", "REGISTER sip:b SIP/2.0\r\n" + head + "CSeq: 1 REGISTER\r\nExpires: 10000000000\r\n\r\n",
         "Bad Expires", 400},
        {"Expires as a date", "REGISTER sip:b SIP/2.0\r\n" + head +
                                  "CSeq: 1 REGISTER\r\nExpires: Sat, 01 Jan 2000 00:00:00 GMT\r\n\r\n",
         nullptr, 0},
        {"CSeq of another method", "OPTIONS sip:a@b SIP/2.0\r\n" + head + "CSeq: 1 INVITE\r\n\r\n",
         "CSeq method differs", 400},
        {"unknown requirement", "INVITE sip:a@b SIP/2.0\r\n" + head + "Require: 100rel, nothingyet\r\nCSeq: 1 INVITE\r\n\r\n",
         "Unsupported requirement", 420},
        {"known requirement", "INVITE sip:a@b SIP/2.0\r\n" + head + "Require: 100rel\r\nCSeq: 1 INVITE\r\n\r\n", nullptr,
         0},
        {"ACK requires nothing", "ACK sip:a@b SIP/2.0\r\n" + head + "Require: nothingyet\r\nCSeq: 1 ACK\r\n\r\n",
         nullptr, 0},
        {"responses are not requests", "SIP/2.0 200 OK\r\n" + head + "i: y\r\nCSeq: 1 INVITE\r\n\r\n", nullptr, 0},
        {"folded CSeq of another method", "INVITE sip:a@b SIP/2.0\r\n" + head + "CSeq: 1\r\n OPTIONS\r\n\r\n",
         "CSeq method differs", 400},
        {"CSeq without its method", "INVITE sip:a@b SIP/2.0\r\n" + head + "CSeq: 1\r\n\r\n", "CSeq method differs",
         400},
        {"folded Max-Forwards with leading zeros",
         "OPTIONS sip:a@b SIP/2.0\r\n" + head + "CSeq: 1 OPTIONS\r\nMax-Forwards:\r\n 0068\r\n\r\n", nullptr, 0},
        {"blank inside the Request-URI", "INVITE sip:a@b; lr SIP/2.0\r\n" + head + "CSeq: 1 INVITE\r\n\r\n",
         "Bad Request-Line", 400},
        {"two blanks between the parts", "INVITE  sip:a@b  SIP/2.0\r\n" + head + "CSeq: 1 INVITE\r\n\r\n",
         "Bad Request-Line", 400},
        {"blanks after the version", "OPTIONS sip:a@b SIP/2.0  \r\n" + head + "CSeq: 1 OPTIONS\r\n\r\n",
         "Bad Request-Line", 400},
        {"no version", "OPTIONS sip:a@b\r\n" + head + "CSeq: 1 OPTIONS\r\n\r\n", "Bad Request-Line", 400},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        const char* fault = message_fault(shared_string(c.text.data(), int(c.text.size())));
        // A sound case ends here, since there is no fault to ask a status for.
        if (!c.fault) {
            EXPECT_EQ(fault, nullptr) << fault;
            continue;
        }
        EXPECT_STREQ(fault, c.fault);
        EXPECT_EQ(fault_status(fault), c.status);
    }
    // The tags are gathered over both Require lines: 100rel and replaces are known and fall out,
    // foo and bar remain in their order. The missing blank in "replaces,bar" makes no difference
    // to the result.
    const std::string required =
        "INVITE sip:a@b SIP/2.0\r\n" + head + "Require: 100rel, foo\r\nRequire: replaces,bar\r\nCSeq: 1 INVITE\r\n\r\n";
    EXPECT_EQ(text_of(unsupported_requirements(shared_string(required.data(), int(required.size())))),
              "foo, bar");
    // A Require folded onto the next line names its tags as the check
    // reads them; a line folded onto another header is no Require.
    const std::string folded = "INVITE sip:a@b SIP/2.0\r\n" + head +
                               "Require:\r\n foo\r\nSubject: x\r\n Require: bar\r\nCSeq: 1 INVITE\r\n\r\n";
    // The line after "Require:" begins with a blank and so continues it, giving foo. " Require:
    // bar" begins with a blank too and is therefore part of the Subject, so bar must not show up.
    // The check and the list have to agree on this, or a 420 would name the wrong tags.
    const shared_string folded_text(folded.data(), int(folded.size()));
    EXPECT_EQ(fault_status(message_fault(folded_text)), 420);
    EXPECT_EQ(text_of(unsupported_requirements(folded_text)), "foo");

    // A datagram carries the whole message: a body shorter than its length
    // is refused there, and waited for on a stream.
    const std::string short_body = "MESSAGE sip:a@b SIP/2.0\r\n" + head + "CSeq: 1 MESSAGE\r\nl: 9999\r\n\r\nabc";
    // The body has 3 bytes where 9999 are announced. With true the text is a datagram and nothing
    // more can come, so this is a fault; with false the rest may still arrive on the stream.
    EXPECT_STREQ(message_fault(shared_string(short_body.data(), int(short_body.size())), true),
                 "Content-Length larger than message");
    EXPECT_EQ(message_fault(shared_string(short_body.data(), int(short_body.size())), false), nullptr);
}

// The names the check knows are read without the case of their letters,
// and only of their letters: a byte that differs from a digit, a '/' or a
// '.' only in the bit that tells a letter's case is another byte.
TEST(message_soundness, names_and_version_compare_letters_without_case)
{
    // Sound by itself, so a fault in a case that starts with it comes from the lines added.
    const std::string options = "OPTIONS sip:a@b SIP/2.0\r\n";
    // The case bit is 0x20. Clearing it turns '2' (0x32) into 0x12, '.' (0x2e) into 0x0e and '/'
    // (0x2f) into 0x0f, so a comparison that ignores this bit in every byte would accept them.
    // Without its slash the last word is no version at all, and the fault is that of the request
    // line instead. Max_Forwards is an unknown name, so its 300 is not held to the limit. Two
    // literals are split so that the digit after the hex escape is not read as part of it.
    const fault_case cases[] = {
        {"Call-ID in capitals", options + head + "CALL-ID: y\r\nCSeq: 1 OPTIONS\r\n\r\n", "Repeated header"},
        {"compact Call-ID in capitals", options + head + "I: y\r\nCSeq: 1 OPTIONS\r\n\r\n", "Repeated header"},
        {"Max-Forwards in mixed case", options + head + "CSeq: 1 OPTIONS\r\nmAX-fORWARDS: 300\r\n\r\n",
         "Bad Max-Forwards"},
        {"Max_Forwards is another header", options + head + "CSeq: 1 OPTIONS\r\nMax_Forwards: 300\r\n\r\n",
         nullptr},
        {"Expires in capitals", options + head + "CSeq: 1 OPTIONS\r\nEXPIRES: 10000000000\r\n\r\n", "Bad Expires"},
        {"Require in mixed case", options + head + "rEqUiRe: nothingyet\r\nCSeq: 1 OPTIONS\r\n\r\n",
         "Unsupported requirement"},
        {"Contact in mixed case", options + head + "cOnTaCt: <sip:a@b>;;\r\nCSeq: 1 OPTIONS\r\n\r\n",
         "Empty parameter"},
        {"CSEQ in capitals", options + head + "CSEQ: 1 INVITE\r\n\r\n", "CSeq method differs"},
        {"From and FROM", options + head + "From: <sip:a@b>\r\nFROM: <sip:a@b>\r\nCSeq: 1 OPTIONS\r\n\r\n",
         "Repeated header"},
        {"Content-Length in capitals", options + head + "CSeq: 1 OPTIONS\r\nCONTENT-LENGTH: 1\r\nl: 2\r\n\r\n",
         "Conflicting Content-Length"},
        {"version in small letters", "OPTIONS sip:a@b sip/2.0\r\n" + head + "CSeq: 1 OPTIONS\r\n\r\n", nullptr},
        {"version with 0x12 for its 2", "OPTIONS sip:a@b SIP/\x12.0\r\n" + head + "CSeq: 1 OPTIONS\r\n\r\n",
         fault_version},
        {"version with 0x0e for its dot", "OPTIONS sip:a@b SIP/2\x0e" "0\r\n" + head + "CSeq: 1 OPTIONS\r\n\r\n",
         fault_version},
        {"version with 0x0f for its slash", "OPTIONS sip:a@b SIP\x0f" "2.0\r\n" + head + "CSeq: 1 OPTIONS\r\n\r\n",
         "Bad Request-Line"},
        {"schemes in capitals", "OPTIONS SIPS:a@b SIP/2.0\r\n" + head + "CSeq: 1 OPTIONS\r\n\r\n", nullptr},
        {"TEL in capitals", "OPTIONS TEL:+1 SIP/2.0\r\n" + head + "CSeq: 1 OPTIONS\r\n\r\n", nullptr},
    };
    expect_faults(cases);
}

// Every line break is found wherever it falls in the bytes the reader
// takes at a time: two Content-Length lines that differ are told apart
// behind header lines of every length up to three such steps, with each
// form of break.
TEST(message_soundness, line_breaks_found_at_every_offset)
{
    // Four forms of break with 49 paddings each make 196 rounds, and each round checks one faulty
    // and one sound text.
    for (const char* brk : {"\r\n", "\n", "\r", "\n\r"}) {
        // From 0 to 48 the padding moves the breaks behind it one byte at a time, so each falls on
        // every position within a step, its edges included. A break of two bytes is thereby also
        // split across two steps.
        for (size_t pad = 0; pad <= 48; ++pad) {
            // Compared as std::string, since comparing two char pointers would compare addresses.
            // Both two-byte forms are traced as "pair".
            SCOPED_TRACE(std::string(brk == std::string("\r") ? "CR" : brk == std::string("\n") ? "LF" : "pair") +
                         " pad " + std::to_string(pad));
            const std::string b = brk;
            // The padding grows in two lines, so the second length moves by two bytes a round and
            // the first by one. At 0 both padded values are empty, which must not count as a fault
            // either. The text has no Via and no CSeq; the check does not complain about headers
            // that are absent.
            const std::string text = "OPTIONS sip:a@b SIP/2.0" + b + "X: " + std::string(pad, 'p') + b + "l: 2" + b +
                                     "Call-ID: " + std::string(pad, 'c') + b + "l: 3" + b + b;
            EXPECT_STREQ(message_fault(shared_string(text.data(), int(text.size()))), "Conflicting Content-Length");
            // The same head with one length only is sound: no line runs
            // into another.
            const std::string sound = "OPTIONS sip:a@b SIP/2.0" + b + "X: " + std::string(pad, 'p') + b + "l: 2" + b +
                                      "Call-ID: " + std::string(pad, 'c') + b + b + "ab";
            // The body "ab" is exactly the 2 bytes announced, and the text is checked as a
            // datagram. If the empty line were found too late, the body would come out shorter
            // than its length and be refused.
            EXPECT_EQ(message_fault(shared_string(sound.data(), int(sound.size())), true), nullptr);
        }
    }
}

} // namespace message_soundness_test_cpp
