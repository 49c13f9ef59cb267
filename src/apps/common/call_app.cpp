#include "apps/common/call_app.h"

#include "accounts/account_accessors.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

uint64_t call_application_rows_written = 0;

namespace {

constexpr int slot_count = int(app_slot::count);

// The columns the objects read, made once.
struct row_columns {
    shared_string slots[slot_count] = {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6", "i7"};
    shared_string leg{"leg"}, id{"id"}, iu{"iu"}, domain{"domain"};
};
const row_columns& columns()
{
    static const row_columns made;
    return made;
}

// The account's domain, 0 without an account.
int32_t domain_of(int32_t account) { return account == 0 ? 0 : account_domain(account); }
int32_t settings_row_of(int32_t account) { return account == 0 ? 0 : tables::users.get(account, columns().id).to_int(); }

constexpr unsigned all_slots = (1u << slot_count) - 1;

} // namespace

// ---- typed slots ----

int32_t slot_int(const shared_string& text) { return text.to_int(); }
shared_string int_slot(int32_t value) { return shared_string(value); }
bool slot_bool(const shared_string& text) { return text.equals("true"); }
shared_string bool_slot(bool value) { return shared_string(value ? "true" : "false"); }

attendant_target read_attendant_target(const shared_string& text)
{
    attendant_target out;
    const int first = text.find(" ");
    if (first < 0) {
        out.target_account = text.to_int();
        return out;
    }
    int last = text.length() - 1;
    while (text.at(last) != ' ')
        --last;
    out.target_account = text.left(first).to_int();
    if (last > first)
        out.number = text.substr(first + 1, last - first - 1);
    out.alias = text.substr_from(last + 1).to_int();
    return out;
}

shared_string write_attendant_target(const attendant_target& fields)
{
    shared_string out(fields.target_account);
    out.append(" ");
    out.append(fields.number);
    out.append(" ");
    out.append(shared_string(fields.alias));
    return out;
}

// ---- the common part ----

call_application::call_application(int32_t call, int32_t leg_argument, bool reads_account, unsigned slots)
    : cobj(call)
{
    const table& cobjs = tables::cobjs;
    const row_columns& c = columns();
    leg = leg_argument != 0 ? leg_argument : cobjs.get(call, c.leg).to_int();
    if (leg != 0)
        call_id = tables::legs.get(leg, c.id);
    if (reads_account)
        account = cobjs.get(call, c.iu).to_int();
    for (int s = 0; s < slot_count; ++s)
        if (slots & (1u << s))
            snapshots_[s] = cobjs.get(call, c.slots[s]);
}

bool call_application::row_alive() const { return cobj != 0 && tables::cobjs.exists(cobj); }

void call_application::write_back(const shared_string (&texts)[slot_count], unsigned slots, bool always)
{
    table& cobjs = tables::cobjs;
    const shared_string (&slot_columns)[slot_count] = columns().slots;
    bool changed = false;
    for (int s = 0; s < slot_count; ++s) {
        if (!(slots & (1u << s)) || (!always && texts[s].equals(snapshots_[s])))
            continue;
        cobjs.set(cobj, slot_columns[s], texts[s], false, false);
        changed = true;
    }
    if (!changed)
        return;
    cobjs.write_row(cobj, false);
    ++call_application_rows_written;
}

// ---- attendant ----

namespace {
constexpr unsigned attendant_reads = all_slots;
// Everything but `if`, which the attendant does not use.
constexpr unsigned attendant_writes = all_slots & ~(1u << int(app_slot::if_));
} // namespace

attendant::attendant(int32_t call) : call_application(call, 0, true, attendant_reads)
{
    domain = account != 0 ? domain_of(account) : tables::cobjs.get(call, columns().domain).to_int();
    settings_row = settings_row_of(account);
    state = snapshot(app_slot::is).field(0, ' ');
    const attendant_target target = read_attendant_target(snapshot(app_slot::i1));
    target_account = target.target_account;
    number = target.number;
    alias = target.alias;
    name_file = snapshot(app_slot::i2);
    destination = snapshot(app_slot::i3);
    name_letters = snapshot(app_slot::i4);
    return_extension = snapshot(app_slot::i5);
    collected = snapshot(app_slot::i6);
    loop_count = slot_int(snapshot(app_slot::i7));
}

attendant::~attendant()
{
    if (!row_alive())
        return;
    const shared_string texts[slot_count] = {
        state,          shared_string(), write_attendant_target({target_account, number, alias}),
        name_file,      destination,     name_letters,
        return_extension, collected,     int_slot(loop_count)};
    write_back(texts, attendant_writes, false);
}

// ---- hunt ----

namespace {
constexpr unsigned hunt_slots = (1u << int(app_slot::is)) | (1u << int(app_slot::if_)) |
                                (1u << int(app_slot::i1)) | (1u << int(app_slot::i2));
} // namespace

hunt::hunt(int32_t call) : call_application(call, 0, true, hunt_slots)
{
    domain = domain_of(account);
    state = snapshot(app_slot::is);
    slot_if = snapshot(app_slot::if_);
    slot_i1 = snapshot(app_slot::i1);
    click_number = snapshot(app_slot::i2);
}

hunt::~hunt()
{
    if (!row_alive())
        return;
    const shared_string texts[slot_count] = {state, slot_if, slot_i1, click_number};
    write_back(texts, hunt_slots, false);
}

// ---- acd ----

acd::acd(int32_t call, int32_t leg_argument) : call_application(call, leg_argument, true, all_slots)
{
    domain = domain_of(account);
    state = snapshot(app_slot::is);
    slot_if = snapshot(app_slot::if_);
    slot_i1 = snapshot(app_slot::i1);
    slot_i2 = snapshot(app_slot::i2);
    slot_i3 = snapshot(app_slot::i3);
    contact_row = slot_int(snapshot(app_slot::i4));
    outbound_entry = slot_int(snapshot(app_slot::i5));
    agent_prompt = slot_bool(snapshot(app_slot::i6));
    entry_time = time_ms::parse(snapshot(app_slot::i7));
}

acd::~acd()
{
    if (!row_alive())
        return;
    const shared_string texts[slot_count] = {
        state,   slot_if,           slot_i1, slot_i2, slot_i3, int_slot(contact_row), int_slot(outbound_entry),
        bool_slot(agent_prompt), entry_time.to_text()};
    write_back(texts, all_slots, true);
}

// ---- ivr_node ----

namespace {
constexpr unsigned node_slots = (1u << int(app_slot::is)) | (1u << int(app_slot::if_)) | (1u << int(app_slot::i1));
} // namespace

ivr_node::ivr_node(int32_t call) : call_application(call, 0, true, node_slots)
{
    settings_row = settings_row_of(account);
    state = snapshot(app_slot::is);
    prompt_list = snapshot(app_slot::if_);
    input = snapshot(app_slot::i1);
}

ivr_node::~ivr_node()
{
    if (!row_alive())
        return;
    const shared_string texts[slot_count] = {state, prompt_list, input};
    write_back(texts, node_slots, false);
}

// ---- alert ----

alert::alert(int32_t call) : call_application(call, 0, true, node_slots)
{
    domain = domain_of(account);
    settings_row = settings_row_of(account);
    slot_is = snapshot(app_slot::is);
    play_list = snapshot(app_slot::if_);
    slot_i1 = snapshot(app_slot::i1);
}

alert::~alert()
{
    if (!row_alive())
        return;
    const shared_string texts[slot_count] = {slot_is, play_list, slot_i1};
    write_back(texts, node_slots, false);
}

// ---- caller ----

namespace {
// `is` and `i1` ... `i6`.
constexpr unsigned caller_slots = all_slots & ~(1u << int(app_slot::if_)) & ~(1u << int(app_slot::i7));
} // namespace

caller::caller(int32_t call) : call_application(call, 0, false, caller_slots)
{
    kind = snapshot(app_slot::is);
    owner = slot_int(snapshot(app_slot::i1));
    answer_timeout = slot_int(snapshot(app_slot::i2));
    party = snapshot(app_slot::i3);
    target = snapshot(app_slot::i4);
    param = slot_int(snapshot(app_slot::i5));
    caller_id = snapshot(app_slot::i6);
}

caller::~caller()
{
    if (!row_alive())
        return;
    const shared_string texts[slot_count] = {kind,   shared_string(),       int_slot(owner), int_slot(answer_timeout),
                                             party,  target, int_slot(param), caller_id};
    write_back(texts, caller_slots, false);
}

} // namespace pbx
