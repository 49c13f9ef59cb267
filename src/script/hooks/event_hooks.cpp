/*
 * Turns table rows, dialog lists and plain request values into script objects and hands them to
 * system.emit or, for getAcdInfo, to a function of system that is called only if it is callable.
 * Each jsEmit entry point and jsGetAcdInfo fills a record in its own frame and passes it with a
 * body to call_script_body. The body pushes system, then a function or method name, then the
 * arguments. Constant field lists decide which columns become which properties. Table texts pass
 * through the record's script_object_texts, whose text is overwritten again and again, so a value
 * needed later must sit in another member.
 */
#include "script/hooks/event_hooks.h"

#include <duktape.h>

#include <algorithm>
#include <vector>

#include "accounts/account_accessors.h"
#include "core/text_utils.h"
#include "core/usage.h"
#include "db/schema.h"
#include "presence/dialog_state.h"
#include "script/hooks/script_call.h"
#include "script/script_host.h"
#include "script/script_values.h"

namespace pbx {

namespace {

// How a property is read from its column.
enum event_field_kind { event_text, event_number, event_account, event_words };

// Maps one script property to a column and a conversion. One column may serve two properties: in
// the state list, u gives accountuser as stored and account as the name looked up for that number.
struct event_field {
    const char* property;
    const char* column;
    event_field_kind kind;
};

// Column letters have meaning only within their table: t is a time here, read as a number, while
// the state and leg lists read t as the text of "to".
constexpr event_field event_recording_fields[] = {
    {"time", "t", event_number}, {"file", "f", event_text}, {"account", "a", event_account},
    {"extension", "e", event_account}};

// missed is split at spaces, so a cell with "41 42" reaches the script as an array of two strings,
// not as one text.
constexpr event_field event_state_fields[] = {
    {"type", "y", event_text},           {"from", "f", event_text},          {"to", "t", event_text},
    {"language", "l", event_text},       {"code", "c", event_number},        {"start", "s", event_number},
    {"durationivr", "di", event_number}, {"durationring", "dr", event_number}, {"durationtalk", "dt", event_number},
    {"durationhold", "dh", event_number}, {"durationidle", "dl", event_number}, {"missed", "im", event_words},
    {"reason", "r", event_text},         {"account", "u", event_account},    {"accountuser", "u", event_text},
    {"extension", "e", event_account},   {"extensionuser", "e", event_text}};

constexpr event_field event_trunk_leg_fields[] = {
    {"direction", "o", event_text}, {"from", "f", event_text},        {"to", "t", event_text},
    {"remoteparty", "r", event_text}, {"localparty", "l", event_text}, {"trunk", "i", event_text},
    {"cost", "u", event_text},      {"start", "s", event_number},     {"connect", "c", event_number},
    {"end", "e", event_number},     {"code", "k", event_number},      {"ipadr", "p", event_text},
    {"quality", "vq", event_text},  {"cmc", "cmc", event_text},       {"extension", "x", event_account},
    {"codec", "tc", event_text},    {"mos", "mos", event_text}};

// The letters differ from the trunk list: u is the extension's account here and the cost there,
// and r is redirect here and remoteparty there.
constexpr event_field event_extension_leg_fields[] = {
    {"callid", "i", event_text},    {"from", "f", event_text},      {"to", "t", event_text},
    {"direction", "o", event_text}, {"extension", "u", event_account}, {"redirect", "r", event_text},
    {"idle", "idle", event_number}, {"start", "s", event_number},   {"connect", "c", event_number},
    {"end", "e", event_number},     {"ipadr", "p", event_text},     {"quality", "vq", event_text},
    {"type", "ct", event_text},     {"read", "rd", event_text},     {"deleted", "dl", event_text},
    {"cmc", "cmc", event_text},     {"codec", "xc", event_text}};

// The times t0, t1 and t2 go out as numbers here, whereas the call object passes its own t0 and t1
// as text.
constexpr event_field event_cdr_fields[] = {
    {"callid", "i", event_text}, {"from", "f", event_text},     {"to", "t", event_text},
    {"wuc", "w", event_text},    {"rating", "r", event_text},   {"start", "t0", event_number},
    {"connect", "t1", event_number}, {"end", "t2", event_number}};

// The list order is the order in which the properties are created, and so the order a script sees
// when it enumerates the object. js_push_call_object puts domain between this list and the tail
// list.
constexpr event_field event_call_fields[] = {
    {"id", "id", event_text},     {"leg", "leg", event_number},   {"ofrom", "ofrom", event_text},
    {"oto", "oto", event_text},   {"from", "from", event_text},   {"to", "to", event_text},
    {"t0", "t0", event_text},     {"t1", "t1", event_text},       {"sc", "sc", event_number},
    {"ss", "ss", event_number},   {"st", "st", event_text},       {"dw", "dw", event_number},
    {"dr", "dr", event_number},   {"dt", "dt", event_number},     {"hs", "hs", event_number},
    {"dh", "dh", event_number},   {"tr", "tr", event_text},       {"state", "state", event_text},
    {"type", "type", event_text}, {"is", "is", event_text},       {"if", "if", event_text},
    {"i1", "i1", event_text},     {"i2", "i2", event_text},       {"i3", "i3", event_text},
    {"i4", "i4", event_text},     {"i5", "i5", event_text},       {"i6", "i6", event_text},
    {"i7", "i7", event_text},     {"i8", "i8", event_text},       {"iu", "iu", event_account},
    {"il", "il", event_account},  {"ia", "ia", event_account}};

constexpr event_field event_call_tail_fields[] = {
    {"clip", "clip", event_text},     {"disa", "disa", event_text},   {"lang", "lang", event_text},
    {"diversion", "diversion", event_text}, {"loop", "loop", event_number}, {"cmc", "cmc", event_text},
    {"priority", "priority", event_text}, {"tp", "tp", event_text},   {"cdrid", "cdrid", event_text},
    {"dialplan", "dialplan", event_text}, {"history", "history", event_text}, {"wuc", "wuc", event_text},
    {"score", "score", event_text}};

// Each name is both column and property, and the values go out unconverted. So start and connect
// of a leg object are strings, while the legs inside a call data record carry them as numbers.
constexpr const char* event_leg_text_columns[] = {
    "trunk", "reg",   "inbound", "from",     "to",     "ppi",    "pai",    "rpi",    "state",     "code",
    "start", "connect", "stamp", "last",     "dtmfhist", "cu",   "cr",     "cl",     "cp",        "cd",
    "cc",    "rate",  "cn",      "sec",      "codec",  "tap",    "listener", "source", "reci",    "rm",
    "prio",  "stat",  "number",  "party",    "reason", "redirect", "cell_leg", "history"};

// The detour through int64_t drops the fraction towards zero: 12.7 becomes 12 and -12.7 becomes
// -12.
double event_number_of(const shared_string& text) { return double(int64_t(text.to_double())); }

// One property from its column's text, read into texts.text.
void event_put_field(duk_context* ctx, const event_field& f, script_object_texts& texts)
{
    // Each case must leave exactly one new value above the object being filled, because the put
    // after the switch is shared by all of them.
    switch (f.kind) {
    case event_text:
        js_push_string(ctx, texts.text);
        break;
    case event_number:
        duk_push_number(ctx, event_number_of(texts.text));
        break;
    case event_account:
        // The number is taken out before the assignment replaces the text, so one string serves as
        // input and output.
        texts.text = account_name(texts.text.to_int());
        js_push_string(ctx, texts.text);
        break;
    case event_words:
        // The assignment replaces the words of an earlier row, so nothing carries over into this
        // array.
        texts.words = split_words(texts.text, ' ');
        duk_push_array(ctx);
        for (size_t i = 0; i < texts.words.size(); ++i) {
            js_push_string(ctx, texts.words[i]);
            duk_put_prop_index(ctx, -2, duk_uarridx_t(i));
        }
        break;
    }
    // Takes the value off the stack and stores it in the object at -2, which leaves the object on
    // top for the next field.
    duk_put_prop_string(ctx, -2, f.property);
}

template <class Table, size_t N>
void event_put_fields(duk_context* ctx, Table& rows, int32_t id, const event_field (&fields)[N],
                      script_object_texts& texts)
{
    // N is deduced from the array, so a new entry in a field list is picked up without another
    // change. The loop overwrites texts.text but leaves texts.key and texts.ids alone, which
    // event_put_rows depends on.
    for (const event_field& f : fields) {
        texts.text = rows.get(id, f.column);
        event_put_field(ctx, f, texts);
    }
}

// The array of the rows of an indexed table whose column holds texts.key,
// in ascending id.
template <size_t N>
void event_put_rows(duk_context* ctx, indexed_table& rows, const char* column, const char* property,
                    const event_field (&fields)[N], script_object_texts& texts)
{
    // One record serves all four lists of a call data record. Without the clear, row numbers of
    // the recordings would be looked up again in the states table.
    texts.ids.clear();
    // The row numbers are copied out first, so the walk over the table's list has ended before an
    // engine call can leave the body.
    for (int32_t id : rows.list(column, texts.key))
        texts.ids.push_back(id);
    // Array positions follow the sorted row numbers: rows 19, 7 and 12 are stored as 7, 12 and 19
    // at indexes 0, 1 and 2. With no rows the property is still set, to an empty array.
    std::sort(texts.ids.begin(), texts.ids.end());
    duk_push_array(ctx);
    for (size_t i = 0; i < texts.ids.size(); ++i) {
        duk_push_object(ctx);
        event_put_fields(ctx, rows, texts.ids[i], fields, texts);
        duk_put_prop_index(ctx, -2, duk_uarridx_t(i));
    }
    duk_put_prop_string(ctx, -2, property);
}

// Whether system (at the index) has the built-in emitter and it has no
// listener for the event: emitting it would then do nothing, and the event's
// object, filled from the tables, is not made. Any other emit function (a
// script's own) or a missing one is called as always.
bool emit_unheard(duk_context* ctx, duk_idx_t system, const char* event, const shared_string* domain = nullptr)
{
    // False means "go ahead", so a system that is no object is left to the caller's duk_call_prop.
    if (!duk_is_object(ctx, system))
        return false;
    duk_get_prop_string(ctx, system, "emit");
    bool unheard = false;
    if (duk_is_function(ctx, -1)) {
        // listening is looked up on the emit function itself, not on system. If it is no function,
        // unheard stays false and the event is sent.
        duk_get_prop_string(ctx, -1, "listening");
        if (duk_is_function(ctx, -1)) {
            duk_push_string(ctx, event);
            // The domain's name: a listener may want none of its events.
            if (domain)
                js_push_string(ctx, *domain);
            // This runs script code and can throw out of the body. The call replaces the function
            // and its arguments with one result, so the single pop below fits whether or not the
            // call was made.
            duk_call(ctx, domain ? 2 : 1);
            unheard = !duk_to_boolean(ctx, -1);
        }
        duk_pop(ctx);
    }
    // Removes emit too, so the stack is again as the caller left it.
    duk_pop(ctx);
    return unheard;
}

struct cdr_event {
    int32_t domain;
    int32_t row;
    script_object_texts texts;
};

// Joins five tables through the call id in column i of the cdr row: recs holds it in column c, and
// cdri, cdrt and cdre hold it in cid.
void cdr_event_body(duk_context* ctx, void* data)
{
    auto& e = *static_cast<cdr_event*>(data);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    // An absolute index stays right while names and objects are pushed on top; a negative one
    // would shift with each push.
    const duk_idx_t system = duk_get_top_index(ctx);
    // Kept in the caller's texts: a throw from the script ends this body
    // without running its destructors.
    e.texts.text = tables::domains.get(e.domain, "name");
    if (emit_unheard(ctx, system, "cdr", &e.texts.text)) {
        // Takes the place that the result of emit has on the other path.
        duk_push_false(ctx);
        return;
    }
    // duk_call_prop expects the method name below its arguments, so the name is pushed before the
    // object is built. The 2 passed at the end counts the event name and the object.
    duk_push_string(ctx, "emit");
    duk_push_string(ctx, "cdr");
    duk_push_object(ctx);
    // The domain's name is still in texts.text from the check above and must be stored before
    // event_put_fields overwrites it.
    js_put_string_property(ctx, "domain", e.texts.text);
    event_put_fields(ctx, tables::cdr, e.row, event_cdr_fields, e.texts);
    // Kept in key rather than text, since it has to survive the filling of every row in the four
    // lists that follow.
    e.texts.key = tables::cdr.get(e.row, "i");
    event_put_rows(ctx, tables::recs, "c", "recordings", event_recording_fields, e.texts);
    event_put_rows(ctx, tables::cdri, "cid", "states", event_state_fields, e.texts);
    event_put_rows(ctx, tables::cdrt, "cid", "trunklegs", event_trunk_leg_fields, e.texts);
    event_put_rows(ctx, tables::cdre, "cid", "extensionlegs", event_extension_leg_fields, e.texts);
    duk_call_prop(ctx, system, 2);
}

// event is a borrowed pointer and must stay valid until the protected call returns.
struct call_event {
    const char* event;
    int32_t call;
    int32_t leg;
    int32_t account;
    script_object_texts texts;
};

void call_event_body(duk_context* ctx, void* data)
{
    auto& e = *static_cast<call_event*>(data);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    const duk_idx_t system = duk_get_top_index(ctx);
    // No domain is passed, so listening gets the event name as its only argument.
    if (emit_unheard(ctx, system, e.event)) {
        duk_push_false(ctx);
        return;
    }
    duk_push_string(ctx, "emit");
    duk_push_string(ctx, e.event);
    duk_push_object(ctx);
    // Leg and call can share one texts record because they are built one after the other, and each
    // text is pushed before the next one is read.
    js_push_leg_object(ctx, e.leg, e.texts);
    duk_put_prop_string(ctx, -2, "leg");
    js_push_call_object(ctx, e.call, e.texts);
    duk_put_prop_string(ctx, -2, "call");
    // user is the account's number here, whereas the dialog event sends the account's name.
    duk_push_number(ctx, e.account);
    duk_put_prop_string(ctx, -2, "user");
    duk_call_prop(ctx, system, 2);
}

// An event with an object of string and number members, for emit (method)
// or a guarded function of system.
struct simple_event {
    const char* function;  // "emit", or the guarded function
    const shared_string* name;  // the event name for emit; null: guarded call with the object only
    // Key and text are borrowed, so an entry point may point only at values that outlive the call,
    // such as its parameters and locals.
    struct member {
        const char* key;
        const shared_string* text;  // null: number
        double number;
    } members[4];
    // Must match the number of members filled in. With three filled, a count of 4 would reach a
    // zeroed member whose key is null.
    int member_count;
};

void simple_event_body(duk_context* ctx, void* data)
{
    const auto& e = *static_cast<simple_event*>(data);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    const duk_idx_t system = duk_get_top_index(ctx);
    if (e.name) {
        duk_push_string(ctx, e.function);
        js_push_string(ctx, *e.name);
    } else {
        // The guarded path ends quietly if system is no object or the function is not callable.
        // The emit path has no such check and leaves a missing emit to duk_call_prop.
        if (!duk_is_object(ctx, system))
            return;
        duk_get_prop_string(ctx, system, e.function);
        if (!duk_is_callable(ctx, -1))
            return;
    }
    duk_push_object(ctx);
    for (int i = 0; i < e.member_count; ++i) {
        if (e.members[i].text)
            js_push_string(ctx, *e.members[i].text);
        else
            duk_push_number(ctx, e.members[i].number);
        duk_put_prop_string(ctx, -2, e.members[i].key);
    }
    // duk_call_prop calls emit with system as its this value; duk_call does not, so a guarded
    // function cannot count on this being system.
    if (e.name)
        duk_call_prop(ctx, system, 2);
    else
        duk_call(ctx, 1);
}

// list is borrowed from the caller and its strings are pushed straight from it. Only the looked-up
// domain and account names need texts.
struct dialog_event {
    int32_t domain;
    int32_t account;
    const dialog_list* list;
    script_object_texts texts;
};

void dialog_event_body(duk_context* ctx, void* data)
{
    auto& e = *static_cast<dialog_event*>(data);
    push_system_property(ctx, "events", "dialog");
    // Only undefined stops the event; a null or false value in system.events.dialog still counts
    // as defined.
    const bool defined = !duk_is_undefined(ctx, -1);
    duk_pop(ctx);
    if (!defined)
        return;
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    const duk_idx_t system = duk_get_top_index(ctx);
    duk_push_string(ctx, "emit");
    duk_push_string(ctx, "dialog");
    duk_push_object(ctx);
    duk_push_number(ctx, e.list->version);
    duk_put_prop_string(ctx, -2, "version");
    e.texts.text = tables::domains.get(e.domain, "name");
    js_put_string_property(ctx, "domain", e.texts.text);
    e.texts.text = account_name(e.account);
    js_put_string_property(ctx, "user", e.texts.text);
    duk_push_array(ctx);
    duk_uarridx_t n = 0;
    // An empty list still leads to an event, with state as an empty array.
    for (const dialog_list_entry& d : e.list->entries) {
        duk_push_object(ctx);
        js_put_string_property(ctx, "id", d.id);
        js_put_string_property(ctx, "cid", d.cid);
        js_put_string_property(ctx, "dir", d.dir);
        duk_push_string(ctx, dialog_state_word(d.state));
        duk_put_prop_string(ctx, -2, "state");
        // This user belongs to the single dialog and may differ from the event's user, which comes
        // from e.account.
        e.texts.text = account_name(d.user);
        js_put_string_property(ctx, "user", e.texts.text);
        js_put_string_property(ctx, "local-display", d.local.display);
        js_put_string_property(ctx, "local-identity", d.local.identity);
        js_put_string_property(ctx, "local-target", d.local.target);
        js_put_string_property(ctx, "local-tag", d.local.tag);
        js_put_string_property(ctx, "remote-display", d.remote.display);
        js_put_string_property(ctx, "remote-identity", d.remote.identity);
        js_put_string_property(ctx, "remote-target", d.remote.target);
        js_put_string_property(ctx, "remote-tag", d.remote.tag);
        duk_push_boolean(ctx, d.rendering);
        duk_put_prop_string(ctx, -2, "rendering");
        duk_push_boolean(ctx, d.resume);
        duk_put_prop_string(ctx, -2, "resume");
        duk_put_prop_index(ctx, -2, n++);
    }
    // On the outer object state is the array of dialogs, while within an entry it is the word for
    // that dialog's state.
    duk_put_prop_string(ctx, -2, "state");
    duk_call_prop(ctx, system, 2);
}

} // namespace

void js_push_call_object(duk_context* ctx, int32_t call, script_object_texts& texts)
{
    duk_push_object(ctx);
    table& rows = tables::cobjs;
    event_put_fields(ctx, rows, call, event_call_fields, texts);
    // The domain cell holds a row number, and scripts get the name instead. The temporary cell
    // text ends with this statement, before the next engine call.
    texts.text = tables::domains.get(rows.get(call, "domain").to_int(), "name");
    js_put_string_property(ctx, "domain", texts.text);
    event_put_fields(ctx, rows, call, event_call_tail_fields, texts);
}

void js_push_leg_object(duk_context* ctx, int32_t leg, script_object_texts& texts)
{
    table& rows = tables::legs;
    // For a missing row both ref and leg are sent as 0, so the script does not get back the number
    // that was asked for.
    const bool exists = rows.exists(leg);
    const int ref = exists ? rows.get(leg, "ref").to_int() : 0;
    const int ext = rows.get(leg, "ext").to_int();
    duk_push_object(ctx);
    duk_push_number(ctx, ref);
    duk_put_prop_string(ctx, -2, "ref");
    duk_push_number(ctx, exists ? leg : 0);
    duk_put_prop_string(ctx, -2, "leg");
    texts.text = rows.get(leg, "id");
    js_put_string_property(ctx, "id", texts.text);
    texts.text = rows.get(leg, "cid");
    js_put_string_property(ctx, "cid", texts.text);
    texts.text = account_name(ext);
    js_put_string_property(ctx, "ext", texts.text);
    for (const char* column : event_leg_text_columns) {
        texts.text = rows.get(leg, column);
        js_put_string_property(ctx, column, texts.text);
    }
}

void jsEmitCdr(int32_t domain, int32_t cdr_row)
{
    // The scope stands outside the protected call, so its destructor runs even when a script
    // throws.
    usage_scope scope("Emit CDR");
    cdr_event e{domain, cdr_row, {}};
    call_script_body(script_context, cdr_event_body, &e, shared_string("CDR"));
}

void jsEmitCallEvent(const char* event, int32_t call, int32_t leg, int32_t account)
{
    // The name serves the usage scope and the label; the body itself works with the plain event
    // pointer.
    const shared_string name(event);
    usage_scope scope("Action %s", name);
    call_event e{event, call, leg, account, {}};
    shared_string label;
    label.append("Action ");
    label.append(name);
    call_script_body(script_context, call_event_body, &e, label);
}

void jsEmitOAuthCode(const shared_string& event, int32_t account, int32_t domain, const shared_string& code)
{
    usage_scope scope("OAuth code");
    // A null text marks a member as a number, so user and domain go out as numbers and authdata as
    // a string.
    simple_event e{"emit", &event, {{"user", nullptr, double(account)}, {"domain", nullptr, double(domain)},
                                     {"authdata", &code, 0}}, 3};
    call_script_body(script_context, simple_event_body, &e, shared_string("OAuth code"));
}

void jsEmitGuestLogin(int32_t connection, const shared_string& body)
{
    usage_scope scope("Guest login");
    // The record stores only the address of this string, so it has to be a local that lives until
    // the call is done.
    const shared_string event("guest-login");
    simple_event e{"emit", &event, {{"id", nullptr, double(connection)}, {"data", &body, 0}}, 2};
    call_script_body(script_context, simple_event_body, &e, shared_string("Guest login"));
}

void jsEmitCallback(const shared_string& event, int32_t account, int32_t domain, const shared_string& data)
{
    usage_scope scope("JS Callback");
    // The same shape as the authorisation code event, except that the text goes out under data.
    simple_event e{"emit", &event, {{"user", nullptr, double(account)}, {"domain", nullptr, double(domain)},
                                     {"data", &data, 0}}, 3};
    call_script_body(script_context, simple_event_body, &e, shared_string("JS Callback"));
}

void jsGetAcdInfo(int32_t connection, int32_t account, int32_t domain, const shared_string& body)
{
    usage_scope scope("Get ACD Info");
    // The null name selects the guarded path, so getAcdInfo receives the object as its only
    // argument.
    simple_event e{"getAcdInfo", nullptr, {{"id", nullptr, double(connection)}, {"user", nullptr, double(account)},
                                            {"domain", nullptr, double(domain)}, {"data", &body, 0}}, 4};
    call_script_body(script_context, simple_event_body, &e, shared_string("system.getAcdInfo"));
}

void jsEmitDialogState(int32_t domain, int32_t account, const dialog_list& list)
{
    // Without a script context nothing is built and no usage scope is opened.
    if (!script_context)
        return;
    usage_scope scope("Emit dialog state");
    dialog_event e{domain, account, &list, {}};
    call_script_body(script_context, dialog_event_body, &e, shared_string("dialog"));
}

} // namespace pbx
