#include "call/wiring.h"

#include <gtest/gtest.h>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/tlv.h"
#include "call/call_request.h"
#include "call/dialplan/number_display.h"
#include "db/neighbours.h"
#include "db/upgrade.h"
#include "number_rows.h"

using namespace pbx;
using call_test::text;

namespace {

class wiring : public call_test::number_rows {
protected:
    void SetUp() override
    {
        number_rows::SetUp();
        saved_ = db_neighbours;
    }

    void TearDown() override
    {
        db_neighbours = saved_;
        number_rows::TearDown();
    }

    database_neighbours saved_{};
};

} // namespace

TEST_F(wiring, repair_pass_shows_alias_numbers_as_the_domain_writes_them)
{
    wire_call();
    EXPECT_EQ(db_neighbours.format_phone_number, &format_phone_number);

    const int32_t berlin = add_domain("49", "030");
    tables::domains.set(berlin, "name", "berlin.example", false, false);
    const int32_t extension = tables::extensions.create(false);
    const int32_t account = tables::users.create(false);
    tables::users.set(account, "type", "extensions", false, false);
    tables::users.set(account, "id", shared_string(extension), false, false);
    tables::users.set(account, "domain", shared_string(berlin), false, false);
    auto add_alias = [&](const char* name, const char* display) {
        const int32_t id = tables::user_alias.create(false);
        tables::user_alias.set(id, "name", name, false, false);
        tables::user_alias.set(id, "type", "did", false, false);
        tables::user_alias.set(id, "user", shared_string(account), false, false);
        tables::user_alias.set(id, "domain", shared_string(berlin), false, false);
        tables::user_alias.set(id, "display", display, false, false);
        return id;
    };
    const int32_t munich = add_alias("+49895550100", "");
    const int32_t local = add_alias("+49305550101", "");
    const int32_t named = add_alias("+49895550102", "Reception");
    tables::users.set(account, "alias", shared_string(munich), false, false);

    upgrade_database();

    EXPECT_EQ(text_of(tables::user_alias.get(munich, "display")), "089-5550100");
    EXPECT_EQ(text_of(tables::user_alias.get(local, "display")), "5550101");
    EXPECT_EQ(text_of(tables::user_alias.get(named, "display")), "Reception");
}

namespace {

call_request* seen_request = nullptr;
bool seen_empty = false;

} // namespace

// Messages 31 and 32 get records of the new call from here once wired; each
// is handed to routing fresh and released afterwards (the leak check sees a
// record that is not).
TEST(call_wiring, new_calls_get_a_fresh_record)
{
    const message_bus_neighbours saved = bus_neighbours;
    wire_call();
    bus_neighbours.incoming_call = [](call_request& r) {
        seen_request = &r;
        seen_empty = r.port.empty() && r.call_id.empty() && r.from.text().empty() && r.history.empty() &&
                     !r.privacy_id && r.address_port == 0;
    };
    tlv_builder message;
    message.add(19, "4");
    ctrl_dispatch(message.message(to_control::incoming_call));
    EXPECT_NE(seen_request, nullptr);
    EXPECT_TRUE(seen_empty);
    bus_neighbours = saved;
}
