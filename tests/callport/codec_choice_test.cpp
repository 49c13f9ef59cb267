// Codec choice of a call port: the preference list the control half sets,
// the list offered before and after the remote side's SDP (with and
// without a model port), and the report of the sending codec.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "callport/call_port.h"
#include "core/logging.h"
#include "callport/local_sdp.h"
#include "rtp_support.h"
#include "support/log_capture.h"

namespace codec_choice_test_cpp {

using namespace pbx;
using namespace rtp_test;

namespace {

class codec_choice : public rtp_fixture {
protected:
    void SetUp() override
    {
        rtp_fixture::SetUp();
        drain();
    }
    void TearDown() override
    {
        drain();
        rtp_fixture::TearDown();
    }
    static void drain()
    {
        const auto handlers = bus_handlers.to_control;
        bus_handlers.to_control = {};
        telmond_soap();
        bus_handlers.to_control = handlers;
    }

    static std::vector<std::string> names(const std::vector<int32_t>& codecs)
    {
        std::vector<std::string> out;
        for (int32_t c : codecs)
            out.push_back(text_of(codec_name(c)));
        return out;
    }

    // A port whose remote side listed the codecs (in an SDP of that state).
    static call_port& port_with_remote(const std::string& call_id, const std::vector<int32_t>& remote,
                                       int32_t sdp_state)
    {
        call_port& port = open_port(call_id);
        port.payloads.clear();
        for (int32_t c : remote)
            port.payloads.set(default_payload_map.payload_type_of(c) >= 0 ? default_payload_map.payload_type_of(c) : 101,
                              c);
        port.sdp_state = sdp_state;
        port.codec_prefs = {codec_pcmu, codec_pcma, codec_g729, codec_telephone_event};
        return port;
    }
};

TEST_F(codec_choice, the_control_half_sets_the_preference_list)
{
    test_support::log_capture log(log_category_media, 7);
    set_setting("codec_preference", "8 18");
    load_codec_setting();
    call_port& port = open_port("prefs");

    struct case_ {
        const char* text;
        int32_t limit;
        std::vector<std::string> prefs;
        const char* line;
    };
    const case_ cases[] = {
        {"0 8", 1, {"PCMU/8000", "telephone-event/8000"}, "Set codecs to 0 8 preference count 2"},
        {"g729 opus  pcma", 256, {"G729/8000", "opus/48000", "PCMA/8000", "telephone-event/8000"},
         "Set codecs to g729 opus  pcma preference count 4"},
        // Words that name no codec are skipped; the limit may be 0.
        {"nothing 77 0", 256, {"PCMU/8000", "telephone-event/8000"}, "Set codecs to nothing 77 0 preference count 2"},
        {"0 8", 0, {"telephone-event/8000"}, "Set codecs to 0 8 preference count 1"},
        {"", 1, {"PCMA/8000", "G729/8000", "telephone-event/8000"}, "Set codec preference count 3"},
    };
    for (const case_& c : cases) {
        log.clear();
        port.set_codec_preference(str(c.text), true, str("false"), c.limit);
        EXPECT_EQ(names(port.codec_prefs), c.prefs) << c.text;
        EXPECT_EQ(log.lines(), std::vector<std::string>{"7 Port " + std::to_string(port.port_index) + ": " + c.line});
        EXPECT_TRUE(port.codec_prefs_strict);
        EXPECT_EQ(text_of(port.dtmf_detect_mode), "false");
    }
    port.set_codec_preference(str(""), false, str("auto"), 256);
    EXPECT_FALSE(port.codec_prefs_strict);
    EXPECT_EQ(text_of(port.dtmf_detect_mode), "auto");
}

TEST_F(codec_choice, the_list_follows_the_remote_side_and_the_model_port)
{
    test_support::log_capture log(log_category_media, 9);
    const std::vector<int32_t> all = {codec_pcmu, codec_pcma, codec_g729, codec_telephone_event};
    call_port& a = port_with_remote("a", {codec_pcma, codec_g729}, 1);
    call_port& b = port_with_remote("b", all, 5);
    b.codec_model_port = a.port_index;

    struct case_ {
        const char* name;
        int32_t own_state;
        int32_t model_state;
        bool own_remote_listed;
        std::vector<std::string> list;
    };
    const case_ cases[] = {
        {"renegotiation with the model's codecs first", 5, 1, true,
         {"PCMA/8000", "G729/8000", "PCMU/8000", "telephone-event/8000"}},
        {"the model's own offer is unanswered", 5, 3, true,
         {"PCMU/8000", "PCMA/8000", "G729/8000", "telephone-event/8000"}},
        {"the model has exchanged nothing", 2, 0, true,
         {"PCMU/8000", "PCMA/8000", "G729/8000", "telephone-event/8000"}},
        // No SDP received yet: the whole preference list, whatever the
        // model lists.
        {"no SDP yet", 0, 1, false, {"PCMU/8000", "PCMA/8000", "G729/8000", "telephone-event/8000"}},
    };
    for (const case_& c : cases) {
        b.sdp_state = c.own_state;
        a.sdp_state = c.model_state;
        b.payloads.clear();
        if (c.own_remote_listed)
            for (int32_t codec : all)
                b.payloads.set(default_payload_map.payload_type_of(codec), codec);
        b.build_codec_list();
        EXPECT_EQ(names(b.codec_list), c.list) << c.name;
    }
    // A model index outside the table is no model.
    for (int32_t codec : all)
        b.payloads.set(default_payload_map.payload_type_of(codec), codec);
    b.codec_model_port = 4711;
    b.sdp_state = 5;
    b.build_codec_list();
    EXPECT_EQ(names(b.codec_list), names(all));

    // Answering a remote side that lists PCMU only.
    call_port& c = port_with_remote("c", {codec_pcmu}, 1);
    log.clear();
    c.build_codec_list();
    EXPECT_EQ(names(c.codec_list), std::vector<std::string>{"PCMU/8000"});
    const std::string p = "Port " + std::to_string(c.port_index) + ": ";
    ASSERT_EQ(default_payload_map.payload_type_of(codec_telephone_event), 101);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "9 " + p + "Adding codec PCMU/8000 to available list",
                               "9 " + p + "Connected device does not support codec PCMA/8000",
                               "9 " + p + "Connected device does not support codec G729/8000",
                               "9 " + p + "Connected device does not support codec telephone-event/8000",
                               "9 " + p + "Update codecs preference size 4, available codecs size 1",
                           }));
}

TEST_F(codec_choice, no_common_codec_leaves_the_list_empty_and_the_sdp_without_rtpmap)
{
    test_support::log_capture log(log_category_media, 3);
    call_port& port = port_with_remote("none", {codec_gsm, codec_telephone_event}, 1);
    port.prepare(str("none"));
    port.codec_prefs = {codec_pcmu, codec_telephone_event};
    port.payloads.clear();
    port.payloads.set(3, codec_gsm);
    port.payloads.set(101, codec_telephone_event);
    port.sdp_state = 1;
    port.build_codec_list();
    EXPECT_TRUE(port.codec_list.empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"3 Port " + std::to_string(port.port_index) +
                                                    ": Update codecs preference size 2, available codecs list is empty"});
    build_sdp(port);
    const std::string text = text_of(port.local_sdp.write(false));
    EXPECT_NE(text.find("m=audio {x-pre-lport} RTP/AVP 0\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("a=rtpmap"), std::string::npos) << text;
}

TEST_F(codec_choice, the_sending_codec_is_reported_to_the_control_half)
{
    call_port& port = open_port("send");
    port.set_send_codec(codec_g722);
    EXPECT_EQ(port.send_codec, codec_g722);
    const std::vector<shared_string> entries = bus_queue_entries(out_queue);
    ASSERT_EQ(entries.size(), 1u);
    shared_string entry = entries[0], body;
    int type = 0;
    ASSERT_TRUE(tlv_read(entry, type, body));
    EXPECT_EQ(type, 49);
    std::vector<std::string> fields;
    int tag = 0;
    shared_string value;
    while (tlv_read(body, tag, value))
        fields.push_back(std::to_string(tag) + "=" + text_of(value));
    EXPECT_EQ(fields, (std::vector<std::string>{"19=" + std::to_string(port.port_index), "27=G722/8000"}));
}

} // namespace

} // namespace codec_choice_test_cpp
