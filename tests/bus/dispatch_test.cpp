#include "bus/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/tlv.h"
#include "core/text_of.h"
#include "support/seam_override.h"

namespace dispatch_test_cpp {

using namespace pbx;

namespace {

std::vector<std::string> handled;

shared_string msg(int type, const char* value)
{
    tlv_builder b;
    b.add(19, shared_string(value));
    return b.message(type);
}

// Records "<name> <value of field 19>".
template <const char* name>
void recorder(const shared_string& body)
{
    shared_string value;
    tlv_each(body, [&](int tag, const shared_string& v) {
        if (tag == 19)
            value = v;
    });
    handled.push_back(std::string(name) + " " + text_of(value));
}

constexpr char dtmf[] = "dtmf";
constexpr char hangup[] = "hangup";
constexpr char mute[] = "mute";
constexpr char reset[] = "reset";

class dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus_handlers = {};
        handled.clear();
    }

private:
    test_support::seam_override<bus_handler_table> saved_{bus_handlers};
};

} // namespace

// A handler is registered per direction and type; a type the direction's
// catalogue does not have is refused, and a later registration replaces an
// earlier one.
TEST_F(dispatch, registration_follows_the_catalogue_of_each_direction)
{
    struct case_ {
        bus_direction direction;
        int type;
        bool taken;
    } cases[] = {
        {bus_direction::to_control, to_control::dtmf, true},
        {bus_direction::to_control, to_control::hangup, true},
        {bus_direction::to_server, to_server::call_mute, true},
        {bus_direction::to_server, 18, false},  // 18 is a hangup only toward the control half
        {bus_direction::to_control, to_server::call_mute, false},
        {bus_direction::to_server, 255, false},
        {bus_direction::to_control, 256, false},
        {bus_direction::to_control, -1, false},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(register_bus_handler(c.direction, c.type, recorder<dtmf>), c.taken) << c.type;
        const auto& table = c.direction == bus_direction::to_server ? bus_handlers.to_server : bus_handlers.to_control;
        if (c.type >= 0 && c.type < 256) {
            EXPECT_EQ(table[size_t(c.type)] != nullptr, c.taken) << c.type;
        }
    }
    EXPECT_TRUE(register_bus_handler(bus_direction::to_control, to_control::dtmf, recorder<hangup>));
    ctrl_dispatch(msg(to_control::dtmf, "17"));
    EXPECT_EQ(handled, std::vector<std::string>{"hangup 17"});
}

// Every message of an entry reaches its handler in order; types without a
// handler and types the catalogue does not know are consumed without effect
// and the rest of the entry is still handled. Each direction has its own
// table.
TEST_F(dispatch, an_entry_is_handled_in_order_past_what_has_no_handler)
{
    register_bus_handler(bus_direction::to_control, to_control::dtmf, recorder<dtmf>);
    register_bus_handler(bus_direction::to_control, to_control::hangup, recorder<hangup>);
    register_bus_handler(bus_direction::to_server, to_server::call_mute, recorder<mute>);
    register_bus_handler(bus_direction::to_server, to_server::reset, recorder<reset>);

    shared_string entry;
    for (const shared_string& m : {msg(to_control::dtmf, "1"), msg(2, "x"), msg(99, "y"), msg(to_control::hold, "z"),
                                   msg(to_control::hangup, "2"), msg(to_control::dtmf, "3")})
        entry.append(m);
    ctrl_dispatch(entry);
    EXPECT_EQ(handled, (std::vector<std::string>{"dtmf 1", "hangup 2", "dtmf 3"}));

    handled.clear();
    entry = shared_string();
    for (const shared_string& m : {msg(to_server::call_mute, "4"), msg(to_control::hangup, "5"),
                                   msg(to_server::reset, "6")})
        entry.append(m);
    pbxsrv_dispatch(entry);
    EXPECT_EQ(handled, (std::vector<std::string>{"mute 4", "reset 6"}));

    // A cut entry handles what is whole and the cut message with what is
    // there of it.
    handled.clear();
    entry = msg(to_control::dtmf, "7");
    entry.append(msg(to_control::hangup, "8").left(7));
    ctrl_dispatch(entry);
    EXPECT_EQ(handled, (std::vector<std::string>{"dtmf 7", "hangup "}));
}

// The types of a direction's catalogue that have no handler, in catalogue
// order.
TEST_F(dispatch, unhandled_types_are_listed_in_catalogue_order)
{
    std::vector<int> all;
    for (const bus_catalogue_entry& e : to_server_catalogue)
        all.push_back(e.type);
    EXPECT_EQ(unhandled_bus_types(bus_direction::to_server), all);

    for (const bus_catalogue_entry& e : to_control_catalogue)
        register_bus_handler(bus_direction::to_control, e.type, recorder<dtmf>);
    EXPECT_EQ(unhandled_bus_types(bus_direction::to_control), std::vector<int>{});
    bus_handlers.to_control[size_t(to_control::hangup)] = nullptr;
    bus_handlers.to_control[size_t(to_control::admin_email)] = nullptr;
    EXPECT_EQ(unhandled_bus_types(bus_direction::to_control),
              (std::vector<int>{to_control::admin_email, to_control::hangup}));
}

} // namespace dispatch_test_cpp
