#include "db/moh_mask.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text_of.h"
#include "db/neighbours.h"
#include "schema_root.h"
#include "sip/wire.h"
#include "support/seam_override.h"

namespace moh_mask_test_cpp {

using namespace pbx;

namespace {

class moh_mask : public db_test::schema_root {
protected:
    static int32_t add_moh(const char* domain, const char* type, const char* file, const char* seek = "",
                           const char* volume = "")
    {
        table& mohs = tables::mohs;
        int32_t id = mohs.create(false);
        mohs.set(id, "domain", domain, false, false);
        mohs.set(id, "type", type, false, false);
        mohs.set(id, "file", file, false, false);
        mohs.set(id, "seek", seek, false, false);
        mohs.set(id, "volume", volume, false, false);
        return id;
    }

    static int32_t add_domain(const std::string& moh)
    {
        int32_t id = tables::domains.create(false);
        tables::domains.set(id, "moh", moh.c_str(), false, false);
        return id;
    }

    test_support::seam_override<decltype(db_neighbours.name_addr_number)> saved_number_{db_neighbours.name_addr_number};
    test_support::seam_override<decltype(db_neighbours.name_addr_with_number)> saved_with_{
        db_neighbours.name_addr_with_number};
};

TEST_F(moh_mask, source_strings)
{
    struct case_ {
        const char* type;
        const char* file;
        const char* source;
    };
    const case_ cases[] = {
        {"rtp", "5004:PCMU", "rtp:5004:PCMU"}, {"wavein", "ignored.wav", "wavein"}, {"", "F", ":F"},
        {"file", "music.wav", "file:music.wav"}, {"RTP", "F", "RTP:F"},           {"wavein ", "F", "wavein :F"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(text_of(moh_source_string(c.type, c.file)), c.source) << c.type;
}

TEST_F(moh_mask, domain_source)
{
    // Rows 1..4: another domain's, a system row, the domain's own, a second system row.
    add_moh("9", "rtp", "5004:PCMU", "1", "3");
    int32_t system = add_moh("", "file", "system.wav", "5", "");
    int32_t own_row = add_moh("", "", "", "", "");
    int32_t later_system = add_moh("", "wavein", "x", "", "7");
    int32_t d1 = add_domain("");
    tables::mohs.set(own_row, "domain", shared_string(d1), false, false);
    tables::mohs.set(own_row, "type", "rtp", false, false);
    tables::mohs.set(own_row, "file", "6000:G722", false, false);
    tables::mohs.set(own_row, "volume", "-4", false, false);

    struct case_ {
        std::string moh;
        const char* source;
        const char* seek;
        int volume;
        int32_t row;
    };
    const case_ cases[] = {
        // The domain's own row.
        {std::to_string(own_row), "rtp:6000:G722", "", -4, own_row},
        // A system row named by the domain, without volume: the caller's stays.
        {std::to_string(later_system), "wavein", "", 7, later_system},
        {std::to_string(system), "file:system.wav", "5", 99, system},
        // Another domain's row, no row, no such row: the first system row.
        {"1", "file:system.wav", "5", 99, system},
        {"", "file:system.wav", "5", 99, system},
        {"77", "file:system.wav", "5", 99, system},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.moh);
        tables::domains.set(d1, "moh", c.moh.c_str(), false, false);
        shared_string source("before"), seek("before");
        int volume = 99;
        int32_t row = -5;
        domain_moh_source(d1, source, seek, volume, row);
        EXPECT_EQ(text_of(source), c.source);
        EXPECT_EQ(text_of(seek), c.seek);
        EXPECT_EQ(volume, c.volume);
        EXPECT_EQ(row, c.row);
    }

    // Without any system row: "moh.wav", and the rest as the caller put it.
    tables::mohs.remove(system);
    tables::mohs.remove(later_system);
    tables::domains.set(d1, "moh", "1", false, false);
    shared_string source, seek("keep");
    int volume = 12;
    int32_t row = 33;
    domain_moh_source(d1, source, seek, volume, row);
    EXPECT_EQ(text_of(source), "moh.wav");
    EXPECT_EQ(text_of(seek), "keep");
    EXPECT_EQ(volume, 12);
    EXPECT_EQ(row, 33);
}

TEST_F(moh_mask, mask_number_through_the_name_address)
{
    // The SIP core's name-address, as start-up wires it.
    wire_sip();
    struct case_ {
        const char* text;
        int n;
        const char* masked;
    };
    const case_ cases[] = {
        // "+" and eleven digits in both places.
        {"\"+12125551234\" <sip:+12125551234@pbx.example.com>", 4,
         "\"+1212555XXXX\" <sip:+1212555XXXX@pbx.example.com>"},
        // A display name of letters keeps its text.
        {"\"Alice\" <sip:+12125551234@pbx.example.com>", 4, "\"Alice\" <sip:+1212555XXXX@pbx.example.com>"},
        // Seven digits (n + 3): three remain.
        {"<sip:5551234@pbx.example.com>", 4, "<sip:555XXXX@pbx.example.com>"},
        {"\"5551234\" <sip:5551234@pbx.example.com>", 4, "\"555XXXX\" <sip:555XXXX@pbx.example.com>"},
        // Six digits: unchanged.
        {"<sip:555123@pbx.example.com>", 4, "<sip:555123@pbx.example.com>"},
        // "+" and two digits: only X remain.
        {"<sip:+12@pbx.example.com>", 4, "<sip:XXXX@pbx.example.com>"},
        // Letters: unchanged.
        {"\"Bob\" <sip:bob@pbx.example.com>", 4, "\"Bob\" <sip:bob@pbx.example.com>"},
        {"<sip:12a4567@pbx.example.com>", 4, "<sip:12a4567@pbx.example.com>"},
        // "tel": the number is the host part; the user part stays empty.
        {"<tel:+12125551234>", 4, "<tel:+1212555XXXX>"},
        // A display name that ends like the number is masked by the same cut.
        {"\"Ext 1234\" <sip:+4971234@pbx.example.com>", 4, "\"Ext XXXX\" <sip:+497XXXX@pbx.example.com>"},
        {"\"234\" <sip:+4971234@pbx.example.com>", 3, "\"XXX\" <sip:+4971XXX@pbx.example.com>"},
        // No number, n of 0 or less, no name-address: unchanged.
        {"<sip:pbx.example.com>", 4, "<sip:pbx.example.com>"},
        {"<sip:5551234@pbx.example.com>", 0, "<sip:5551234@pbx.example.com>"},
        {"<sip:5551234@pbx.example.com>", -2, "<sip:5551234@pbx.example.com>"},
        {"not an address", 4, "not an address"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(text_of(mask_number(c.text, c.n)), c.masked) << c.text << " n=" << c.n;
}

TEST_F(moh_mask, mask_number_waits_for_the_sip_core)
{
    // Until the SIP core assigns its name-address, numbers stay as they are.
    EXPECT_EQ(text_of(mask_number("<sip:5551234@pbx.example.com>", 4)), "<sip:5551234@pbx.example.com>");
}

} // namespace

} // namespace moh_mask_test_cpp
