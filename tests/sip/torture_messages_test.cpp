// The torture messages of RFC 4475 at the parser: each is read without a
// fault of the sanitizers, and the soundness check refuses exactly those the
// RFC calls malformed, with the status the RFC expects (responses that it
// refuses are dropped).
#include <gtest/gtest.h>

#include <string>

#include "sip/message_soundness.h"
#include "sip/sip_message.h"
#include "support/torture_messages.h"

namespace torture_messages_test_cpp {

using namespace pbx;

TEST(torture_messages, each_is_read_and_refused_as_the_rfc_says)
{
    const std::vector<torture::message> all = torture::messages();
    EXPECT_EQ(all.size(), 49u);
    for (const torture::message& m : all) {
        SCOPED_TRACE(m.name);
        const shared_string text(m.text.data(), int(m.text.size()));
        // Every header and the body read, as the receive path may.
        sip_message parsed = sip_message::from_text(text);
        (void)parsed.call_id();
        (void)parsed.from().uri().to_string();
        (void)parsed.to().tag();
        (void)parsed.contact();
        (void)parsed.via();
        (void)parsed.cseq_method();
        (void)parsed.body();
        const char* fault = message_fault(text, true);
        EXPECT_EQ(fault == nullptr ? 0 : fault_status(fault), m.refused) << (fault ? fault : "sound");
    }
}

} // namespace torture_messages_test_cpp
