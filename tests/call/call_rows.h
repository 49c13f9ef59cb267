#pragma once
// A fresh database (every table defined, in a temporary data root) for the
// call handling, with the call objects' neighbours and the applications
// replaced by recorders that write one line per call into `seen` (and one
// for each busy-lamp state the presence publishes, for each call state
// reported to an account, and for each dialog state posted to the server
// half), and no call timer left over from an earlier test.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "call/call_timers.h"
#include "call/neighbours.h"
#include "core/shared_string.h"
#include "core/text_of.h"
#include "core/timeout.h"
#include "db/indexed_table.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "accounts/account_fixture.h"
#include "presence_watch.h"
#include "support/dialog_states.h"
#include "support/number_rows.h"
#include "support/seam_override.h"

namespace call_test {

// The calls into the neighbours, in order, as "name arguments", with the
// dialog states posted to the server half among them.
inline test_support::note_log seen;
// What the fake acd_select_next_call answers.
inline int32_t next_acd_call = 0;

using accounts_test::str;
inline std::string num(int64_t n) { return std::to_string(n); }

inline void note(std::initializer_list<std::string> parts)
{
    std::string line;
    for (const std::string& p : parts)
        line += (line.empty() ? "" : " ") + p;
    seen.push_back(line);
}

inline void install_recorders()
{
    using pbx::shared_string;
    pbx::call_object_services& n = pbx::call_neighbours;
    n.jsEmitCallEvent = [](const char* event, int32_t, int32_t leg, int32_t) { note({"event", event, num(leg)}); };
    seen.keep_dialog_states([](const test_support::dialog_state& d) { return d.line(); });
    n.write_cdr = [](int32_t call, int32_t leg) { note({"write_cdr", num(call), num(leg)}); };
    n.action_url_send = [](int32_t domain, const shared_string& url, const pbx::action_url_fields& fields) {
        std::string all;
        for (const auto& [name, value] : fields)
            all += (all.empty() ? "" : "&") + str(name) + "=" + str(value);
        note({"action_url", num(domain), str(url), all});
    };
    n.get_account_timezone_in_domain = [](int32_t domain, int32_t account) {
        return text("zone" + num(domain) + "." + num(account));
    };

    pbx::call_application_services& a = pbx::call_applications;
    a.attendant_on_timeout = [](int32_t call, const shared_string& name, const shared_string& argument) {
        note({"attendant_on_timeout", num(call), str(name), str(argument)});
    };
    a.hunt_next_stage = [](int32_t call) { note({"hunt_next_stage", num(call)}); };
    a.hoot_on_timeout = [](int32_t call, int32_t leg, const shared_string& name, const shared_string& argument) {
        note({"hoot_on_timeout", num(call), num(leg), str(name), str(argument)});
    };
    a.conference_on_timeout = [](int32_t call) { note({"conference_on_timeout", num(call)}); };
    a.acd_on_timeout = [](int32_t call, const shared_string& name, const shared_string& argument) {
        note({"acd_on_timeout", num(call), str(name), str(argument)});
    };
    a.mailbox_on_timeout = [](int32_t call, const shared_string& name) {
        note({"mailbox_on_timeout", num(call), str(name)});
    };
    a.caller_on_timeout = [](int32_t call, int32_t leg) { note({"caller_on_timeout", num(call), num(leg)}); };
    a.ivr_node_on_event = [](int32_t call, const shared_string& event) {
        note({"ivr_node_on_event", num(call), str(event)});
    };
    a.orbit_on_timeout = [](int32_t call, const shared_string& name) {
        note({"orbit_on_timeout", num(call), str(name)});
    };
    a.acd_select_next_call = [](int32_t group, int32_t call) {
        note({"acd_select_next_call", num(group), num(call)});
        return next_acd_call;
    };
    a.acd_next_stage = [](int32_t call) { note({"acd_next_stage", num(call)}); };

    // A call state reported to an account: the screen pop of its web
    // clients and its CRM link.
    pbx::call_control_services& c = pbx::call_control;
    c.send_websocket_to_account_in_domain = [](int32_t account, int32_t domain, const shared_string& frame) {
        note({"screen_pop", num(account), num(domain), str(frame)});
    };
    c.crm_login = [](const shared_string& key, bool, int32_t, int32_t, const shared_string&, const shared_string&,
                     const shared_string&, const shared_string& number, const shared_string&,
                     const shared_string& direction, const shared_string& duration, const shared_string& cmc,
                     bool end, const shared_string&) {
        note({"crm", str(key), str(number), str(direction), "duration=" + str(duration), "cmc=" + str(cmc),
              end ? "end" : "change"});
    };

    pbx::db_neighbours.format_yyyymmdd = [](int64_t seconds, const shared_string& zone) {
        return text("day " + num(seconds) + " " + str(zone));
    };
}

class call_rows : public number_rows {
protected:
    void SetUp() override
    {
        number_rows::SetUp();
        seen.clear();
        next_acd_call = 0;
        install_recorders();
        pbx::cancel_all_call_timers();
        pbx::call_timers.next_id = 1;
        // Nothing else of this process waits on the control timer queue.
        queued_before_ = pbx::ctrl_timer_queue.size();
    }

    void TearDown() override
    {
        test_support::note_log::keep_none();
        pbx::cancel_all_call_timers();
        number_rows::TearDown();
    }

    // A row of t with the given column values.
    static int32_t row(pbx::table& t, std::initializer_list<std::pair<const char*, std::string>> values)
    {
        const int32_t id = t.create(false);
        for (const auto& [column, value] : values)
            t.set(id, pbx::shared_string(column), text(value), false, false);
        return id;
    }
    static int32_t row(pbx::indexed_table& t, std::initializer_list<std::pair<const char*, std::string>> values)
    {
        const int32_t id = t.create(false);
        for (const auto& [column, value] : values)
            t.set(id, pbx::shared_string(column), text(value), false);
        t.write_row(id);
        return id;
    }

    static std::string get(pbx::table& t, int32_t id, const char* column)
    {
        return str(t.get(id, pbx::shared_string(column)));
    }
    static std::string get(pbx::indexed_table& t, int32_t id, const char* column)
    {
        return str(t.get(id, pbx::shared_string(column)));
    }

    // Timers armed on the control queue by this test.
    std::size_t queued() const { return pbx::ctrl_timer_queue.size() - queued_before_; }

    // Runs the due-first entry of the control timer queue, as the control
    // timer thread does once its deadline has passed.
    static void fire_next() { pbx::ctrl_timer_queue.next(); }

    test_support::seam_override<pbx::call_object_services> saved_neighbours_{pbx::call_neighbours};
    test_support::seam_override<pbx::call_application_services> saved_applications_{pbx::call_applications};
    test_support::seam_override<pbx::call_control_services> saved_call_control_{pbx::call_control};
    test_support::seam_override<pbx::database_neighbours> saved_db_{pbx::db_neighbours};
    // A published busy-lamp state is noted as "dialog_state <account>".
    presence_watch presence_{[](int32_t account) { note({"dialog_state", num(account)}); }, nullptr};
    std::size_t queued_before_ = 0;
};

} // namespace call_test
