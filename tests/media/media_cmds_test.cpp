#include "media/media_cmds.h"

#include <gtest/gtest.h>

#include <string>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/tlv.h"
#include "core/text_of.h"
#include "media/media_files.h"
#include "support/mutex_trace.h"
#include "support/seam_override.h"

namespace media_cmds_test_cpp {

using namespace pbx;

// Message 2 hands the media file worker a request to forget every cached
// copy of the named file, checking the server mutex on the way.
TEST(media_cmds, audio_flush_forgets_the_named_file)
{
    test_support::seam_override<bus_handler_table> saved_handlers(bus_handlers);
    register_audio_flush();
    media_requests.clear();
    const std::string report = test_support::server_mutex_report([] {
        tlv_builder b;
        b.add(53, "audio_en/welcome.wav");
        pbxsrv_dispatch(b.message(to_server::audio_flush));
    });
    for (const char* line : {"Must own: soap_audio_flush 0", "Must own: audio_flush 1"})
        EXPECT_NE(report.find(line), std::string::npos) << line;
    ASSERT_EQ(media_requests.size(), 1u);
    EXPECT_EQ(media_requests.front().type, media_request_forget);
    EXPECT_EQ(text_of(media_requests.front().file_name), "audio_en/welcome.wav");
    media_requests.clear();
}

} // namespace media_cmds_test_cpp
