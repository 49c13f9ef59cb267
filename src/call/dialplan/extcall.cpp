#include "call/dialplan/extcall.h"

#include "db/schema.h"
#include "db/table.h"

namespace pbx {

namespace {

const shared_string col_leg("leg");
const shared_string col_id("id");
const shared_string col_iu("iu");
const shared_string col_is("is");
const shared_string col_if("if");
const shared_string col_i1("i1");
const shared_string col_i2("i2");
const shared_string col_i3("i3");
const shared_string col_i5("i5");
const shared_string col_i6("i6");
const shared_string col_i7("i7");
const shared_string col_domain("domain");

} // namespace

extcall::extcall(int32_t call_id, int32_t leg_id) : call(call_id), leg(leg_id)
{
    table& cobjs = tables::cobjs;
    if (leg == 0)
        leg = cobjs.get(call, col_leg).to_int();
    port_ref = tables::legs.get(leg, col_id);
    account = cobjs.get(call, col_iu).to_int();
    state = loaded_is_ = cobjs.get(call, col_is);
    prompts = loaded_if_ = cobjs.get(call, col_if);
    dial_alias = loaded_i1_ = cobjs.get(call, col_i1);
    pin = loaded_i2_ = cobjs.get(call, col_i2);
    loaded_i3_ = cobjs.get(call, col_i3);
    talk_limit = loaded_i5_ = cobjs.get(call, col_i5);
    digits = loaded_i6_ = cobjs.get(call, col_i6);
    wrong_pins = loaded_i7_ = cobjs.get(call, col_i7).to_int();
    domain = cobjs.get(call, col_domain).to_int();
    const int blank = loaded_i3_.find(" ");
    if (blank < 0) {
        number = loaded_i3_;
    } else {
        number = loaded_i3_.left(blank);
        alternatives = loaded_i3_.substr_from(blank + 1);
    }
}

extcall::~extcall()
{
    table& cobjs = tables::cobjs;
    if (call == 0 || !cobjs.exists(call))
        return;
    shared_string i3 = number;
    if (!alternatives.empty()) {
        i3.append(" ");
        i3.append(alternatives);
    }
    bool changed = false;
    const auto store = [&](const shared_string& column, const shared_string& loaded, const shared_string& now) {
        if (now.equals(loaded))
            return;
        cobjs.set(call, column, now, false, false);
        changed = true;
    };
    store(col_is, loaded_is_, state);
    store(col_if, loaded_if_, prompts);
    store(col_i1, loaded_i1_, dial_alias);
    store(col_i2, loaded_i2_, pin);
    store(col_i3, loaded_i3_, i3);
    store(col_i5, loaded_i5_, talk_limit);
    store(col_i6, loaded_i6_, digits);
    if (wrong_pins != loaded_i7_) {
        cobjs.set(call, col_i7, wrong_pins == 0 ? shared_string() : shared_string(wrong_pins), false, false);
        changed = true;
    }
    if (changed)
        cobjs.write_row(call, false);
}

void extcall::start(const shared_string&) {}
void extcall::ask_for_pin() {}
void extcall::ask_for_number() {}
void extcall::dial_number(const shared_string&, const shared_string&) {}
bool extcall::dial(const shared_string&, int32_t, bool) { return false; }
void extcall::set_state(const shared_string& new_state) { state = new_state; }
shared_string extcall::get_prompts() { return shared_string(); }
bool extcall::play_prompts() { return false; }
void extcall::send_progress() {}
void extcall::on_provisional(bool, bool) {}
void extcall::on_final_response(int32_t, const shared_string&, const shared_string&) {}
void extcall::on_hangup(int32_t, int32_t) {}
void extcall::on_timeout(const shared_string&, const shared_string&, int32_t) {}
void extcall::on_prompt_end() {}
bool extcall::owner_is_calling_card() const { return false; }
int32_t extcall::calling_card_row() const { return 0; }
shared_string extcall::caller_number() const { return shared_string(); }

void extcall_on_provisional(int32_t call, bool has_body) { extcall(call, 0).on_provisional(false, has_body); }
void extcall_set_state(int32_t call, const shared_string& state) { extcall(call, 0).set_state(state); }
void extcall_on_final_response(int32_t call, int32_t code, const shared_string& reason, const shared_string& port)
{
    extcall(call, 0).on_final_response(code, reason, port);
}
void extcall_on_hangup(int32_t call, int32_t leg, int32_t main_leg) { extcall(call, 0).on_hangup(leg, main_leg); }
void extcall_on_prompt_end(int32_t call) { extcall(call, 0).on_prompt_end(); }
void extcall_on_dtmf(int32_t call, const shared_string& key) { extcall(call, 0).on_dtmf(key); }
void extcall_on_timeout(int32_t call, const shared_string& name, const shared_string& argument, int32_t leg)
{
    extcall(call, 0).on_timeout(name, argument, leg);
}

} // namespace pbx
