#pragma once
// The dialog state on the registrar's control fixture: domain "example.com"
// with its feature codes, extensions 12 and 40, helpers that make call
// objects and legs, and the later subsystems the dialog state calls
// replaced by recorders. The NOTIFYs the dialog state sends are kept whole
// in notifies.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "control_fixture.h"
#include "db/schema.h"
#include "presence/dialog_neighbours.h"
#include "presence/dialog_state.h"
#include "presence/pickup_groups.h"
#include "support/seam_override.h"

namespace presence_test {

// One NOTIFY handed to notify_account.
struct sent_notify {
    int32_t account = 0;
    int32_t registration = 0;
    std::string event, content_type, body;
};

inline std::vector<sent_notify> notifies;
inline bool dnd_on = false;
inline std::string service_flag = "false";
// Called from the fake check_auto_callback (a callback that starts a call).
inline void (*on_auto_callback)(int32_t account) = nullptr;

class dialog_fixture : public control_fixture {
protected:
    void SetUp() override
    {
        control_fixture::SetUp();
        notifies.clear();
        dnd_on = false;
        service_flag = "false";
        on_auto_callback = nullptr;
        pbx::clear_dialog_states();
        pbx::clear_pickup_state();
        pbx::tables::domains.set(domain_, "code_pickup", "*87", false, false);
        pbx::tables::domains.set(domain_, "code_retrieve", "*88", false, false);
        pbx::tables::domains.set(domain_, "code_intercom", "*90", false, false);

        pbx::accounts_neighbours.notify_account = [](int32_t account, int32_t row, const pbx::shared_string& event,
                                                     const pbx::shared_string& type, const pbx::shared_string& body) {
            notifies.push_back({account, row, str(event), str(type), str(body)});
        };
        pbx::accounts_neighbours.service_flag_state = [](int32_t) { return ss(service_flag); };
        pbx::dialog_state_services& d = pbx::dialog_neighbours;
        d.extension_dnd_active = [](int32_t, int32_t) { return dnd_on; };
        d.check_auto_callback = [](int32_t account) {
            record("auto_callback " + id(account));
            if (on_auto_callback)
                on_auto_callback(account);
        };
        d.acd_report_event = [](int32_t group, int32_t call, const pbx::shared_string& state,
                                const pbx::shared_string& reason) {
            record("acd_report " + id(group) + " " + id(call) + " " + str(state) + " " + str(reason));
        };
        d.jsEmitDialogState = [](int32_t domain, int32_t account, const pbx::dialog_list& list) {
            record("js " + id(domain) + " " + id(account) + " v" + id(list.version));
        };
        d.csta_notify_extension = [](int32_t account, const pbx::dialog_list& list) {
            record("csta_ext " + id(account) + " v" + id(list.version));
        };
        d.csta_notify_ivr_node = [](int32_t account, const pbx::dialog_list& list) {
            record("csta_ivr " + id(account) + " v" + id(list.version));
        };
        calls.clear();
    }

    void TearDown() override
    {
        pbx::clear_dialog_states();
        pbx::clear_pickup_state();
        control_fixture::TearDown();
    }

    // A row of "cobjs" with the values.
    static int32_t add_call(const std::map<std::string, std::string>& values)
    {
        const int32_t row = pbx::tables::cobjs.create(false);
        for (const auto& [column, value] : values)
            pbx::tables::cobjs.set(row, ss(column), ss(value), false, false);
        return row;
    }

    // A row of "legs" of the call object with the values; the call object's
    // main leg when it has none yet.
    static int32_t add_leg(int32_t call, const std::map<std::string, std::string>& values)
    {
        const int32_t row = pbx::tables::legs.create(false);
        pbx::tables::legs.set(row, "ref", pbx::shared_string(call), false, false);
        for (const auto& [column, value] : values)
            pbx::tables::legs.set(row, ss(column), ss(value), false, false);
        if (pbx::tables::cobjs.get(call, "leg").empty())
            pbx::tables::cobjs.set(call, "leg", pbx::shared_string(row), false, false);
        return row;
    }

    // A live "dialog" subscription of the subscriber to the user text.
    int32_t add_subscription(int32_t subscriber, const std::string& tuser, const std::string& user_agent = "phone/1")
    {
        return add_registration({{"domain", id(domain_)},
                                 {"fuser", id(subscriber)},
                                 {"tuser", tuser},
                                 {"event", "dialog"},
                                 {"to", "<sip:" + tuser + "@example.com>"},
                                 {"user_agent", user_agent},
                                 {"contact", "<sip:" + id(subscriber) + "@192.0.2.7>"}});
    }

    static const pbx::dialog_list& state_of(int32_t account) { return pbx::dialog_states.at(account); }

    // The recorded lines that start with the prefix.
    static std::vector<std::string> calls_of(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }

    test_support::seam_override<pbx::dialog_state_services> saved_dialog_{pbx::dialog_neighbours};
};

} // namespace presence_test
