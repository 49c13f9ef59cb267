#include "call/charging.h"

#include <vector>

#include "accounts/account_settings.h"
#include "bus/media_cmds.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "call/call_log.h"
#include "call/call_timers.h"
#include "call/dialplan/decimal_amount.h"
#include "call/dialplan/rates.h"
#include "call/hangup.h"
#include "call/leg_event.h"
#include "call/routing/ring.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_escape.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

namespace {

const shared_string charging_col_ref("ref");
const shared_string col_cd("cd");
const shared_string col_cc("cc");

// Bus message 50 (soap_send_aoc): 19 the leg's call port reference, 8 the
// document.
constexpr int message_send_aoc = 50;
constexpr int tag_aoc_body = 8;

void log_bill(int32_t domain, const char* format, const shared_string& argument)
{
    log_for_call(domain, log_category_bill, 8, [&] {
        shared_string text;
        format_text(text, format, 1, format_arg_string(argument));
        return text;
    });
}

void disconnect(int32_t call, int32_t domain, const char* message)
{
    log_for_call(domain, log_category_app, 5, [&] { return shared_string(message); });
    hangup_call(call, 402, shared_string("Payment Required"), false);
}

// The currency of the domain's bill plan; empty when it names none.
shared_string plan_currency(int32_t domain)
{
    const int32_t plan = tables::domains.get(domain, shared_string("bill_plan")).to_int();
    if (plan <= 0 || !tables::billcfg.exists(plan))
        return shared_string();
    const json_value data(tables::billcfg.get(plan, shared_string("data")));
    return data.type == json_object ? data.get_string("currency") : shared_string();
}

bool advice_wanted(const shared_string& rate)
{
    const shared_string policy = ctrl_read_registry(setting_aoc_policy);
    if (policy.equals("true"))
        return true;
    // The rate's second "/"-separated field, empty ones counted.
    const int slash = rate.find("/");
    shared_string second;
    if (slash >= 0) {
        second = rate.substr_from(slash + 1);
        const int next = second.find("/");
        if (next >= 0)
            second = second.left(next);
    }
    return second.empty() && policy.not_equals("false");
}

void send_advice(int32_t call, int32_t domain, const shared_string& cost)
{
    const shared_string document = aoc_document(plan_currency(domain), cost);
    table& legs = tables::legs;
    for (int32_t leg : legs.list(charging_col_ref, shared_string(call))) {
        if (!legs.get(leg, shared_string("trunk")).empty())
            continue;
        tlv_builder b(document.length() + 32);
        b.add(tag_reference, legs.get(leg, shared_string("id")));
        b.add(tag_aoc_body, document);
        pbxsrv_post(b.message(message_send_aoc));
    }
}

} // namespace

// The call objects hand amounts of money as text; one that does not read
// as an amount is logged and neither passes a credit check nor is taken.
static bool read_amount(const shared_string& text, decimal_amount& amount)
{
    if (decimal_amount::parse(text, amount))
        return true;
    log_call_global(log_category_bill, 1, "Amount %s does not fit", text);
    return false;
}

bool credit_covers(int32_t account, const shared_string& amount)
{
    decimal_amount a;
    return read_amount(amount, a) && has_enough_credit(account, a);
}

void take_credit(int32_t account, const shared_string& amount)
{
    decimal_amount a;
    if (read_amount(amount, a))
        deduct_credit(account, a);
}

shared_string add_amounts(const shared_string& a, const shared_string& b)
{
    decimal_amount x, y, sum;
    if (read_amount(a, x) && read_amount(b, y) && decimal_add(x, y, sum))
        return sum.to_string();
    log_call_global(log_category_bill, 1, "Sum of %s and %s does not fit", a, b);
    return a;
}

int amount_sign(const shared_string& amount)
{
    decimal_amount a;
    return read_amount(amount, a) ? a.sign() : 0;
}

shared_string aoc_document(const shared_string& currency, const shared_string& cost)
{
    shared_string out("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<aoc><aoc-d><charging-info>subtotal</charging-info>"
                      "<recorded-charges><recorded-currency-units><currency-id>");
    out.append(xml_escape(currency));
    out.append("</currency-id><currency-amount>");
    out.append(xml_escape(cost));
    out.append("</currency-amount></recorded-currency-units></recorded-charges><billing-id>normal-charging"
               "</billing-id></aoc-d></aoc>");
    return out;
}

void charge_tick(int32_t call, int32_t leg, const shared_string& port, const shared_string& connect, bool first,
                 bool debit)
{
    table& legs = tables::legs;
    const int32_t domain = tables::cobjs.get(call, shared_string("domain")).to_int();
    log_for_call(domain, log_category_bill, 8, [&] {
        shared_string text;
        format_text(text, "Port %d: Charge tick", 1, format_arg_int(call));
        return text;
    });

    int32_t charged = leg;
    if (legs.get(leg, col_cd).empty()) {
        charged = 0;
        for (int32_t other : legs.list(charging_col_ref, shared_string(call)))
            if (other != leg) {
                charged = other;
                break;
            }
        if (charged == 0) {
            log_for_call(domain, log_category_bill, 8, [] { return shared_string("No trunk for charge"); });
            return;
        }
        if (legs.get(charged, col_cd).empty()) {
            log_for_call(domain, log_category_bill, 8, [] { return shared_string("No duration for charge"); });
            return;
        }
    }

    const int64_t tick = legs.get(charged, col_cd).to_int();
    const int32_t account = legs.get(charged, shared_string("cu")).to_int();
    const shared_string price = legs.get(charged, shared_string("cp"));
    const shared_string rate = legs.get(charged, shared_string("rate"));

    const int connect_sign = amount_sign(connect);
    if (first && debit && connect_sign > 0) {
        if (!credit_covers(account, connect)) {
            disconnect(call, domain, "Disconnect call because account does not have enough money left for connect charge");
            return;
        }
        take_credit(account, connect);
    }
    if (connect_sign <= 0 && !credit_covers(account, price)) {
        disconnect(call, domain, "Disconnect call because account does not have enough money left");
        return;
    }
    if (debit && connect_sign == 0)
        take_credit(account, price);

    const shared_string cost = add_amounts(legs.get(charged, col_cc), price);
    legs.set(charged, col_cc, cost, true, false);
    log_bill(domain, "Set cost to %s", cost);

    set_leg_timer(call, leg, tick * 1000, shared_string("tocrg"), shared_string(debit ? "true" : "false"), true);

    if (!first) {
        const shared_string beep = tables::domains.get(domain, shared_string("charge_beep"));
        if (beep.not_equals("never")) {
            if (!credit_covers(account, price))
                post_play_file(port, shared_string("$m/bi_charge3.wav"), true, -1);
            else if (beep.equals("always"))
                post_play_file(port, shared_string("$m/bi_charge1.wav"), true, -1);
        }
    }

    if (advice_wanted(rate))
        send_advice(call, domain, cost);
}

void connect_answered_leg(int32_t call, int32_t main_leg, const shared_string& port, int32_t answered,
                          const leg_event& event)
{
    table& legs = tables::legs;
    const int32_t extension = legs.get(main_leg, shared_string("ext")).to_int();
    if (extension != 0)
        set_account_setting(extension, shared_string("call_return"), shared_string());
    clear_call_timers(call, false);
    const shared_string col_teamshold("teamshold");
    std::vector<int32_t> others;
    for (int32_t leg : legs.list(charging_col_ref, shared_string(call)))
        if (leg != main_leg && leg != answered && leg != event.joined)
            others.push_back(leg);
    for (int32_t leg : others)
        if (!legs.get(leg, col_teamshold).equals("true"))
            hangup_leg(call, leg, 1487, shared_string("Request Terminated"));
    bridge_legs(event.joined != 0 ? legs.get(event.joined, shared_string("id")) : port, event.port);
}

} // namespace pbx
