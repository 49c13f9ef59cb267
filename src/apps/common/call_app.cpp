/*
 * Turns a call object row into a typed object for one event and puts the changes back when that
 * object is destroyed. The base constructor reads the leg, account, Call-ID and slot snapshots,
 * and each derived constructor parses its fields from those snapshots. Each destructor lays the
 * fields out again in app_slot order and passes them to write_back with the class's slot mask.
 * Constructor, destructor and mask of a class must agree, because a text placed at the wrong index
 * lands in another column. The column names and indexes are cached in statics shared by all
 * objects, so the code relies on the control half's lock.
 */
#include "apps/common/call_app.h"

#include <charconv>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "accounts/account_accessors.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

uint64_t call_application_rows_written = 0;

namespace {

constexpr int slot_count = int(app_slot::count);

// The columns the objects read, made once.
struct row_columns {
    // The order must follow app_slot, as position s here names the column that read_slots reads
    // and write_back sets for slot s. Swapping two names would exchange the contents of two slots
    // without any error.
    shared_string slots[slot_count] = {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6", "i7", "i8"};
    shared_string leg{"leg"}, id{"id"}, iu{"iu"}, domain{"domain"}, ia{"ia"};
};
const row_columns& columns()
{
    // Built on the first call and kept, so that later events do not create these name texts again.
    static const row_columns made;
    return made;
}

// The indexes of the call object columns the objects read, resolved again
// whenever the table's columns changed (they are only ever added).
struct cobj_indexes {
    int32_t slots[slot_count] = {};
    int32_t leg = -1, iu = -1, domain = -1;
    // Starting at 0 makes the first call resolve the indexes as soon as the table has columns; the
    // zeros in slots are not meant as usable indexes before that.
    size_t columns_known = 0;
};
const cobj_indexes& cobj_columns()
{
    static cobj_indexes made;
    const table& cobjs = tables::cobjs;
    // Comparing the count is enough only while columns are added and not renamed or replaced: a
    // change that kept the count would leave old indexes in use.
    if (made.columns_known != cobjs.columns().size()) {
        const row_columns& c = columns();
        for (int s = 0; s < slot_count; ++s)
            made.slots[s] = cobjs.column_index(c.slots[s]);
        made.leg = cobjs.column_index(c.leg);
        made.iu = cobjs.column_index(c.iu);
        made.domain = cobjs.column_index(c.domain);
        made.columns_known = cobjs.columns().size();
    }
    return made;
}

// The value of the column in the row; empty for a missing row or column.
shared_string cell(const table_row& row, int32_t index)
{
    // The size check matters as well as the sign: a row may hold fewer values than the index asks
    // for, and such a column then reads as empty instead of past the end.
    return index < 0 || size_t(index) >= row.values.size() ? shared_string() : row.values[size_t(index)];
}

// The account's domain, 0 without an account.
int32_t domain_of(int32_t account) { return account == 0 ? 0 : account_domain(account); }
int32_t settings_row_of(int32_t account) { return account == 0 ? 0 : tables::users.get(account, columns().id).to_int(); }

// `is` ... `i7`: every slot but the orbit's `i8`.
constexpr unsigned all_slots = (1u << int(app_slot::i8)) - 1;

// Whether the text is the parts one after the other.
bool text_is(const shared_string& text, std::initializer_list<std::string_view> parts)
{
    const std::string_view whole = view_of(text);
    size_t at = 0;
    for (const std::string_view part : parts) {
        // The subtraction cannot wrap below zero, since at grows only by the sizes of parts that
        // have already matched inside whole.
        if (whole.size() - at < part.size() || whole.substr(at, part.size()) != part)
            return false;
        at += part.size();
    }
    // Rejects text left over after the last part: with the parts "12", " ", "40", " ", "0" the
    // text "12 40 0" matches and "12 40 07" does not.
    return at == whole.size();
}

// Formats an integer without making a shared_string. Twelve characters hold the longest value,
// "-2147483648", which takes eleven. The view points into the object's own buffer, so it is valid
// only while this object lives, and a copy would still refer to the first object's digits. The
// uses here are temporaries that last until text_is has returned.
struct decimal {
    char digits[12];
    std::string_view text;
    explicit decimal(int32_t value) : text(digits, size_t(std::to_chars(digits, digits + 12, value).ptr - digits)) {}
};

// The slot's text for an integer: the snapshot itself when it already is
// the value's decimal text (the common case of an unchanged slot, which
// then costs no new text), else that text.
shared_string int_text(int32_t value, const shared_string& snapshot)
{
    // The comparison is by text, not by value. An empty slot reads as 0 but is not the text "0",
    // so it comes back as "0" and counts as a change in write_back.
    return text_is(snapshot, {decimal(value).text}) ? snapshot : int_slot(value);
}

} // namespace

// ---- typed slots ----

int32_t slot_int(const shared_string& text) { return text.to_int(); }
shared_string int_slot(int32_t value) { return shared_string(value); }
// Anything but "true" reads as false, including an empty slot, which bool_slot then turns into
// "false".
bool slot_bool(const shared_string& text) { return text.equals("true"); }
shared_string bool_slot(bool value) { return shared_string(value ? "true" : "false"); }

// Splits at the outer blanks so that the number may contain blanks itself. For "12 40 41 3" the
// first blank is at 2 and the last at 8, which gives target 12, number "40 41" and alias 3. Text
// without a blank is taken as the target alone.
attendant_target read_attendant_target(const shared_string& text)
{
    attendant_target out;
    const int first = text.find(" ");
    if (first < 0) {
        out.target_account = text.to_int();
        return out;
    }
    int last = text.length() - 1;
    // Needs no lower bound: a blank was found at first, so the scan stops there at the latest.
    while (text.at(last) != ' ')
        --last;
    out.target_account = text.left(first).to_int();
    // With a single blank, first and last are the same and the number stays empty: "12 3" gives
    // target 12 and alias 3.
    if (last > first)
        out.number = text.substr(first + 1, last - first - 1);
    out.alias = text.substr_from(last + 1).to_int();
    return out;
}

// Both blanks are written even for an empty number, so target 12 and alias 3 become "12  3", which
// reads back to the same fields. The attendant's destructor compares its snapshot with this same
// layout piece by piece; a change of format has to be made in both places and in the reader.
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

namespace {

// The call object's row: one look-up for all its columns, as this runs on
// every call event.
const table_row& row_of(int32_t call) { return tables::cobjs.get_row_slot(call); }

// A slot outside the mask yields an empty snapshot even when the row holds text there. A class
// that starts using another slot must therefore add it to its mask, or it will see nothing.
shared_string slot_or_empty(const table_row& row, unsigned slots, int s)
{
    return slots & (1u << s) ? cell(row, cobj_columns().slots[s]) : shared_string();
}

// Each text made in its place in the object (a text moved into place
// would look up its buffer's owner: one more memory access per slot).
call_application::slot_texts read_slots(int32_t call, unsigned slots)
{
    const table_row& row = row_of(call);
    // One entry per app_slot, written out by hand. If the enum grows, a new entry is needed here,
    // otherwise the added slot's snapshot stays empty.
    return {{slot_or_empty(row, slots, 0), slot_or_empty(row, slots, 1), slot_or_empty(row, slots, 2),
             slot_or_empty(row, slots, 3), slot_or_empty(row, slots, 4), slot_or_empty(row, slots, 5),
             slot_or_empty(row, slots, 6), slot_or_empty(row, slots, 7), slot_or_empty(row, slots, 8),
             slot_or_empty(row, slots, 9)}};
}

} // namespace

// Members are initialised in the order the class declares them, and call_id depends on leg being
// set before it. With no leg argument and an empty `leg` column, leg is 0 and the look-up in the
// legs table is skipped, leaving call_id empty. An object built with reads_account false has
// account 0 whatever the row says.
call_application::call_application(int32_t call, int32_t leg_argument, bool reads_account, unsigned slots)
    : cobj(call),
      leg(leg_argument != 0 ? leg_argument : cell(row_of(call), cobj_columns().leg).to_int()),
      account(reads_account ? cell(row_of(call), cobj_columns().iu).to_int() : 0),
      call_id(leg != 0 ? tables::legs.get(leg, columns().id) : shared_string()),
      snapshots_(read_slots(call, slots))
{
}

// cobj is tested first because a method sets it to 0 when it hands the call on, and the row itself
// may well still exist then under its new owner.
bool call_application::row_alive() const { return cobj != 0 && tables::cobjs.exists(cobj); }

void call_application::write_back(const shared_string (&texts)[slot_count], unsigned slots, bool always)
{
    table& cobjs = tables::cobjs;
    const shared_string (&slot_columns)[slot_count] = columns().slots;
    bool changed = false;
    for (int s = 0; s < slot_count; ++s) {
        // The comparison is with the text read at construction, not with what the row holds now.
        // If a method sets a column directly and leaves the field alone, the field still equals
        // its snapshot and the direct change stays; with always set, the field's older text would
        // overwrite it.
        if (!(slots & (1u << s)) || (!always && texts[s].equals(snapshots_.text[s])))
            continue;
        cobjs.set(cobj, slot_columns[s], texts[s], false, false);
        changed = true;
    }
    if (!changed)
        return;
    // Comes after the loop so that several changed slots cost a single row write.
    cobjs.write_row(cobj, false);
    ++call_application_rows_written;
}

// ---- attendant ----

namespace {
constexpr unsigned attendant_reads = all_slots;
// Everything but `if`, which the attendant does not use.
constexpr unsigned attendant_writes = all_slots & ~(1u << int(app_slot::if_));
} // namespace

// The state is cut to its first word while the snapshot keeps the whole text. A slot holding
// "welcome x" thus gives the state "welcome", and the destructor sees a difference and stores the
// short form.
attendant::attendant(int32_t call)
    : call_application(call, 0, true, attendant_reads),
      domain(account != 0 ? domain_of(account) : cell(row_of(call), cobj_columns().domain).to_int()),
      settings_row(settings_row_of(account)),
      state(snapshot(app_slot::is).field(0, ' ')),
      name_file(snapshot(app_slot::i2)),
      destination(snapshot(app_slot::i3)),
      name_letters(snapshot(app_slot::i4)),
      return_extension(snapshot(app_slot::i5)),
      collected(snapshot(app_slot::i6)),
      loop_count(slot_int(snapshot(app_slot::i7)))
{
    // Done in the body because one slot fills three fields and is to be parsed only once; the
    // number can be moved out since target is a local.
    attendant_target target = read_attendant_target(snapshot(app_slot::i1));
    target_account = target.target_account;
    number = std::move(target.number);
    alias = target.alias;
}

attendant::~attendant()
{
    if (!row_alive())
        return;
    const shared_string& i1 = snapshot(app_slot::i1);
    // The position in this list is the slot number. The empty second entry only holds the place of
    // `if`, which attendant_writes leaves out, so that column is not cleared. The packed `i1` is
    // compared in pieces first, and a new text is built only when the target, number or alias
    // differs from the snapshot.
    const shared_string texts[slot_count] = {
        state,
        shared_string(),
        text_is(i1, {decimal(target_account).text, " ", view_of(number), " ", decimal(alias).text})
            ? i1
            : write_attendant_target({target_account, number, alias}),
        name_file,
        destination,
        name_letters,
        return_extension,
        collected,
        int_text(loop_count, snapshot(app_slot::i7))};
    write_back(texts, attendant_writes, false);
}

// ---- hunt ----

namespace {
constexpr unsigned hunt_slots = (1u << int(app_slot::is)) | (1u << int(app_slot::if_)) |
                                (1u << int(app_slot::i1)) | (1u << int(app_slot::i2));
} // namespace

// Keeps the state as the full slot text, unlike the attendant, which cuts it to one word.
hunt::hunt(int32_t call)
    : call_application(call, 0, true, hunt_slots),
      domain(domain_of(account)),
      state(snapshot(app_slot::is)),
      slot_if(snapshot(app_slot::if_)),
      slot_i1(snapshot(app_slot::i1)),
      click_number(snapshot(app_slot::i2))
{
}

hunt::~hunt()
{
    if (!row_alive())
        return;
    // The entries after the fourth are empty texts; hunt_slots keeps write_back from storing them
    // over `i3` and the later slots.
    const shared_string texts[slot_count] = {state, slot_if, slot_i1, click_number};
    write_back(texts, hunt_slots, false);
}

// ---- acd ----

acd::acd(int32_t call, int32_t leg_argument)
    : call_application(call, leg_argument, true, all_slots),
      domain(domain_of(account)),
      state(snapshot(app_slot::is)),
      slot_if(snapshot(app_slot::if_)),
      slot_i1(snapshot(app_slot::i1)),
      slot_i2(snapshot(app_slot::i2)),
      slot_i3(snapshot(app_slot::i3)),
      contact_row(slot_int(snapshot(app_slot::i4))),
      outbound_entry(slot_int(snapshot(app_slot::i5))),
      agent_prompt(slot_bool(snapshot(app_slot::i6))),
      entry_time(time_ms::parse(snapshot(app_slot::i7)))
{
}

acd::~acd()
{
    if (!row_alive())
        return;
    // Plain int_slot is enough here, as nothing is gained by reusing a snapshot when every slot is
    // set anyway.
    const shared_string texts[slot_count] = {
        state,   slot_if,           slot_i1, slot_i2, slot_i3, int_slot(contact_row), int_slot(outbound_entry),
        bool_slot(agent_prompt), entry_time.to_text()};
    // Passing true skips the comparison, so even the slots carried unchanged are set again from
    // the fields. A method that changes one of these columns in the row during the event must
    // update the field too, or its change is overwritten here.
    write_back(texts, all_slots, true);
}

// ---- ivr_node ----

namespace {
// Shared by ivr_node, alert and service_flag. Adding a slot for one of them would make the other
// two write an empty text over that slot wherever it held something, unless they carry it as well.
constexpr unsigned node_slots = (1u << int(app_slot::is)) | (1u << int(app_slot::if_)) | (1u << int(app_slot::i1));
} // namespace

ivr_node::ivr_node(int32_t call)
    : call_application(call, 0, true, node_slots),
      settings_row(settings_row_of(account)),
      state(snapshot(app_slot::is)),
      prompt_list(snapshot(app_slot::if_)),
      input(snapshot(app_slot::i1))
{
}

ivr_node::~ivr_node()
{
    if (!row_alive())
        return;
    const shared_string texts[slot_count] = {state, prompt_list, input};
    write_back(texts, node_slots, false);
}

// ---- alert ----

alert::alert(int32_t call)
    : call_application(call, 0, true, node_slots),
      domain(domain_of(account)),
      settings_row(settings_row_of(account)),
      slot_is(snapshot(app_slot::is)),
      play_list(snapshot(app_slot::if_)),
      slot_i1(snapshot(app_slot::i1))
{
}

// `is` and `i1` pass through unchanged, so in practice a write happens when play_list or one of
// those fields was altered during the event.
alert::~alert()
{
    if (!row_alive())
        return;
    const shared_string texts[slot_count] = {slot_is, play_list, slot_i1};
    write_back(texts, node_slots, false);
}

// ---- mailbox ----

namespace {
// `is`, `if` and `i1` ... `i6`.
constexpr unsigned mailbox_slots = all_slots & ~(1u << int(app_slot::i7));
} // namespace

// The initialisers follow the order of the members, with `if` last, while the destructor's list
// follows app_slot. The two orders differ, so neither can be copied from the other.
mailbox::mailbox(int32_t call)
    : call_application(call, 0, true, mailbox_slots),
      domain(domain_of(account)),
      state(snapshot(app_slot::is)),
      message_queue(snapshot(app_slot::i1)),
      digits(snapshot(app_slot::i2)),
      counts(snapshot(app_slot::i3)),
      message_id(slot_int(snapshot(app_slot::i4))),
      speed(snapshot(app_slot::i5)),
      pin_failures(slot_int(snapshot(app_slot::i6))),
      prompts(snapshot(app_slot::if_))
{
}

mailbox::~mailbox()
{
    if (!row_alive())
        return;
    // prompts stands second because `if` is slot 1. The two integers go through int_text, which
    // reuses the snapshot when the number is unchanged.
    const shared_string texts[slot_count] = {state,
                                             prompts,
                                             message_queue,
                                             digits,
                                             counts,
                                             int_text(message_id, snapshot(app_slot::i4)),
                                             speed,
                                             int_text(pin_failures, snapshot(app_slot::i6))};
    write_back(texts, mailbox_slots, false);
}

// ---- conference ----

namespace {
// Without `i5` and `i7`, which this class neither reads nor writes; their contents in the row
// survive the event.
constexpr unsigned conference_slots = all_slots & ~(1u << int(app_slot::i5)) & ~(1u << int(app_slot::i7));
} // namespace

// The domain comes from the call object's own column and not from the account, unlike most classes
// here. `i3` is split into two fields at the blank: "chair 12" gives the role "chair" and schedule
// 12, and "chair" alone gives schedule 0.
conference::conference(int32_t call)
    : call_application(call, 0, true, conference_slots),
      domain(cell(row_of(call), cobj_columns().domain).to_int()),
      state(snapshot(app_slot::is)),
      prompts(snapshot(app_slot::if_)),
      digits(snapshot(app_slot::i1)),
      command(snapshot(app_slot::i2)),
      role(snapshot(app_slot::i3).field(0, ' ')),
      schedule(snapshot(app_slot::i3).field(1, ' ').to_int()),
      room(snapshot(app_slot::i4)),
      name_file(snapshot(app_slot::i6))
{
}

conference::~conference()
{
    if (!row_alive())
        return;
    shared_string role_text = role;
    // Schedule 0 is left out of the text, so a slot that held "chair 0" is stored again as
    // "chair".
    if (schedule != 0) {
        role_text.append(" ");
        role_text.append(shared_string(schedule));
    }
    const shared_string& i3 = snapshot(app_slot::i3);
    // The empty text before name_file stands in for `i5` and keeps name_file at `i6`; removing it
    // would shift the name into the wrong slot.
    const shared_string texts[slot_count] = {
        state, prompts, digits, command, role_text.equals(i3) ? i3 : role_text, room, shared_string(), name_file};
    write_back(texts, conference_slots, false);
}

// ---- hoot ----

namespace {
constexpr unsigned hoot_slots = (1u << int(app_slot::is)) | (1u << int(app_slot::if_)) | (1u << int(app_slot::i1)) |
                                (1u << int(app_slot::i2)) | (1u << int(app_slot::i3));
} // namespace

hoot::hoot(int32_t call)
    : call_application(call, 0, true, hoot_slots),
      state(snapshot(app_slot::is)),
      prompts(snapshot(app_slot::if_)),
      members(snapshot(app_slot::i1)),
      pending(slot_int(snapshot(app_slot::i2))),
      message(snapshot(app_slot::i3))
{
}

hoot::~hoot()
{
    if (!row_alive())
        return;
    // Covers slots 0 to 4 without a gap, so no placeholder is needed.
    const shared_string texts[slot_count] = {state, prompts, members, int_text(pending, snapshot(app_slot::i2)),
                                             message};
    write_back(texts, hoot_slots, false);
}

// ---- orbit ----

namespace {
// The only mask with `i8`, which all_slots excludes, so the classes that build their masks from
// all_slots leave an orbit's value alone.
constexpr unsigned orbit_slots = (1u << int(app_slot::is)) | (1u << int(app_slot::if_)) | (1u << int(app_slot::i1)) |
                                 (1u << int(app_slot::i8));
} // namespace

// `ia` is not among the cached indexes and is looked up by name each time an orbit is built.
orbit::orbit(int32_t call, int32_t leg_argument)
    : call_application(call, leg_argument, true, orbit_slots),
      domain(domain_of(account)),
      parker(cell(row_of(call), tables::cobjs.column_index(columns().ia)).to_int()),
      state(snapshot(app_slot::is)),
      prompts(snapshot(app_slot::if_)),
      slot_i1(snapshot(app_slot::i1)),
      slot_i8(snapshot(app_slot::i8))
{
}

orbit::~orbit()
{
    if (!row_alive())
        return;
    // Not const, because `i8` is filled in by index afterwards. Listing it would take six empty
    // placeholders for `i2` to `i7`, which the mask skips in any case.
    shared_string texts[slot_count] = {state, prompts, slot_i1};
    texts[int(app_slot::i8)] = slot_i8;
    write_back(texts, orbit_slots, false);
}

// ---- service_flag ----

service_flag::service_flag(int32_t call)
    : call_application(call, 0, true, node_slots),
      domain(domain_of(account)),
      state(snapshot(app_slot::is)),
      prompts(snapshot(app_slot::if_)),
      digits(snapshot(app_slot::i1))
{
}

service_flag::~service_flag()
{
    if (!row_alive())
        return;
    const shared_string texts[slot_count] = {state, prompts, digits};
    write_back(texts, node_slots, false);
}

// ---- caller ----

namespace {
// `is` and `i1` ... `i6`.
constexpr unsigned caller_slots = all_slots & ~(1u << int(app_slot::if_)) & ~(1u << int(app_slot::i7));
} // namespace

// Passes false for reads_account, so account stays 0 here. The account of such a call must not be
// taken from that field.
caller::caller(int32_t call)
    : call_application(call, 0, false, caller_slots),
      kind(snapshot(app_slot::is)),
      owner(slot_int(snapshot(app_slot::i1))),
      answer_timeout(slot_int(snapshot(app_slot::i2))),
      party(snapshot(app_slot::i3)),
      target(snapshot(app_slot::i4)),
      param(slot_int(snapshot(app_slot::i5))),
      caller_id(snapshot(app_slot::i6))
{
}

caller::~caller()
{
    if (!row_alive())
        return;
    // The empty second entry holds the place of `if`, which caller_slots leaves out. An integer
    // slot that was empty when read is stored as "0", even if the event did not touch its field.
    const shared_string texts[slot_count] = {kind,
                                             shared_string(),
                                             int_text(owner, snapshot(app_slot::i1)),
                                             int_text(answer_timeout, snapshot(app_slot::i2)),
                                             party,
                                             target,
                                             int_text(param, snapshot(app_slot::i5)),
                                             caller_id};
    write_back(texts, caller_slots, false);
}

} // namespace pbx
