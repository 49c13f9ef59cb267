#include "sip/message_soundness.h"

#include <gtest/gtest.h>

#include <string>

namespace message_soundness_test_cpp {

using namespace pbx;

namespace {

const std::string head = "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-1\r\n"
                         "Call-ID: x\r\n";

} // namespace

TEST(message_soundness, faults_of_framing_and_numbers)
{
    struct case_ {
        const char* name;
        std::string text;
        const char* fault; // nullptr: sound
    } const cases[] = {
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
        {"empty", "", nullptr},
        {"first header line starts with a blank",
         std::string("S\0\0\0\0?\r CSeq:3333333333k\0" "333\r\n\r\n", 32), "Bad CSeq"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        const char* fault = message_fault(shared_string(c.text.data(), int(c.text.size())));
        if (c.fault)
            EXPECT_STREQ(fault, c.fault);
        else
            EXPECT_EQ(fault, nullptr) << fault;
    }
}

} // namespace message_soundness_test_cpp
