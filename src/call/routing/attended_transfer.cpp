#include "call/routing/attended_transfer.h"

#include "bus/catalogue.h"
#include "bus/incall_msgs.h"
#include "bus/media_cmds.h"
#include "bus/media_conn_msgs.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/hangup.h"
#include "call/neighbours.h"
#include "call/routing/ring.h"
#include "core/logging.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

namespace {

// The server's state move: the port `target` takes over the call port
// state of the port `source`.
constexpr int tag_move_source = 57;
constexpr int tag_move_target = 144;

const shared_string attended_transfer_busy_here("Busy Here");

shared_string leg_value(int32_t leg, const char* column) { return tables::legs.get(leg, shared_string(column)); }
shared_string call_value(int32_t call, const char* column) { return tables::cobjs.get(call, shared_string(column)); }
void set_leg_value(int32_t leg, const char* column, const shared_string& value)
{
    tables::legs.set(leg, shared_string(column), value, true, false);
}
void set_call_value(int32_t call, const char* column, const shared_string& value)
{
    tables::cobjs.set(call, shared_string(column), value, true, false);
}

struct transfer {
    int32_t call1, leg1, call2, leg2;
    const shared_string& port;
    uint32_t cseq;
    int32_t domain = 0;

    void answer(int32_t code, const char* reason) const
    {
        if (!port.empty())
            post_refer_response(port, cseq, code, shared_string(reason));
    }
    template <class... Args>
    void log(const char* format, const Args&... args) const
    {
        log_call_line(domain, log_category_sip, 4, format, args...);
    }
};

// A leg that names an existing row.
bool leg_exists(int32_t leg) { return leg > 0 && tables::legs.exists(leg); }

// Whether the user of leg 1 may join the call of leg 2: the same domain, and
// leg 2 of the same account, or (leg 1 without one) through the same trunk.
bool may_join(const transfer& t)
{
    const int32_t domain1 = call_value(t.call1, "domain").to_int();
    if (domain1 == 0 || call_value(t.call2, "domain").to_int() != domain1)
        return false;
    const int32_t account = leg_value(t.leg1, "ext").to_int();
    if (account != 0)
        return leg_value(t.leg2, "ext").to_int() == account;
    const int32_t trunk = leg_value(t.leg1, "trunk").to_int();
    return trunk != 0 && leg_value(t.leg2, "trunk").to_int() == trunk;
}

void post_move_state(const shared_string& source, const shared_string& target)
{
    tlv_builder b(16 + source.length() + target.length());
    b.add(tag_move_source, source);
    b.add(tag_move_target, target);
    pbxsrv_post(b.message(to_server::move_ivr));
}

} // namespace

void attended_transfer(int32_t call1, int32_t leg1, int32_t call2, int32_t leg2, const shared_string& port,
                       uint32_t cseq)
{
    transfer t{call1, leg1, call2, leg2, port, cseq};
    t.domain = leg_value(leg1, "domain").to_int();
    if (!leg_exists(leg1) || !leg_exists(leg2)) {
        t.log("Attended transfer requires two legs");
        t.answer(404, "Not Found");
        return;
    }
    if (!may_join(t)) {
        t.log("Attended transfer not allowed for %s", leg_value(leg2, "cid"));
        t.answer(403, "Forbidden");
        return;
    }
    const int32_t other1 = find_other_leg(call1, leg1);
    const int32_t other2 = find_other_leg(call2, leg2);
    if (other1 == 0 && other2 == 0) {
        t.log("Attended transfer requires at least one party");
        t.answer(404, "Not Found");
        return;
    }

    // S survives with the user's leg `user` replaced by R; X goes.
    int32_t s = 0, user = 0, r = 0, q = 0, x = 0;
    const shared_string state1 = leg_value(leg1, "state");
    const shared_string state2 = leg_value(leg2, "state");
    if (other1 == 0) {
        s = call1, user = leg1, r = other2, x = call2;
    } else if (other2 == 0) {
        s = call2, user = leg2, r = other1, x = call1;
    } else if (state1.equals(leg_state_holding)) {
        s = call2, user = leg2, r = other1, q = other2, x = call1;
    } else if (state2.equals(leg_state_holding)) {
        s = call1, user = leg1, r = other2, q = other1, x = call2;
    } else {
        t.log("Attended transfer cannot determine transfer destination 1=%s 2=%s", state1, state2);
        t.answer(404, "Not Found");
        return;
    }

    t.answer(202, "Accepted");
    const shared_string r_port = leg_value(r, "id");
    post_move_state(leg_value(user, "id"), r_port);

    const shared_string user_call_id = leg_value(user, "cid");
    set_call_value(s, "cdrid", user_call_id);
    set_call_value(x, "cdrid", user_call_id);
    hangup_leg(s, user, 486, attended_transfer_busy_here);

    set_leg_value(r, "ref", shared_string(s));
    if (call_value(s, "leg").to_int() == user)
        set_call_value(s, "leg", shared_string(r));
    hangup_call(x, 486, attended_transfer_busy_here, false);

    if (q == 0) {
        if (call_value(s, "type").equals(call_type_mailbox))
            call_control.mailbox_announcement_state(s);
        return;
    }

    const shared_string q_port = leg_value(q, "id");
    const shared_string held_from = call_value(x, "from");
    if (!is_active_leg_state(leg_value(q, "state"))) {
        // Q still rings: it stays in S beside R.
        set_call_value(s, "from", held_from);
    } else {
        post_set_moh(q_port, shared_string(), shared_string(), 0, -512);
        set_leg_state(q, leg_state_connected);
        row_values row;
        tables::cobjs.get_row(s, row);
        const int32_t joined = tables::cobjs.create(false);
        tables::cobjs.set_row(joined, row, false);
        tables::cobjs.set(joined, shared_string("leg"), shared_string(q), false, false);
        tables::cobjs.write_row(joined, false);
        set_call_value(s, "leg", shared_string());
        set_leg_value(q, "ref", shared_string(joined));
        set_leg_value(r, "ref", shared_string(joined));
        post_connect_calls(q_port, r_port);
        hangup_call(s, 486, attended_transfer_busy_here, false);
    }
    post_dialog_cid(r_port, call_value(s, "to"));
    post_reinvite(q_port, held_from);
    set_leg_state(r, leg_state_connected);
}

} // namespace pbx
