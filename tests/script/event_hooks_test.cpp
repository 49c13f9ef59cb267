// The script events of calls, CDRs, settings and dialog states: what reaches
// system.emit (names, shapes and values of the objects) and what a missing
// emitter logs.
#include "script/hooks/event_hooks.h"

#include <gtest/gtest.h>

#include <duktape.h>

#include <functional>
#include <map>
#include <string>

#include "db/schema.h"
#include "presence/dialog_state.h"
#include "script/hooks/trunk_hooks.h"
#include "script_fixture.h"
#include "support/log_capture.h"
#include "support/shared_string_probe.h"

namespace event_hooks_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

// Creates a record and sets the given columns as text, returning the id that the tests hand to the
// emit functions. The map is walked in order of column name, not in the order written at the call,
// so a test can't rely on one column being set before another. Columns left out are never set.
int32_t add_record(indexed_table& t, const std::map<std::string, std::string>& values)
{
    const int32_t id = t.create(false);
    for (const auto& [column, value] : values)
        t.set(id, ss(column), ss(value), false);
    return id;
}

// The same for a plain table, whose set takes one more flag. The tests use it for the rows of
// calls and legs.
int32_t add_row(table& t, const std::map<std::string, std::string>& values)
{
    const int32_t id = t.create(false);
    for (const auto& [column, value] : values)
        t.set(id, ss(column), ss(value), false, false);
    return id;
}

// A stored line of the script category that begins with prefix.
bool logged(const test_support::log_capture& log, const std::string& prefix)
{
    // rfind with position 0 can match only at the start of the line, so the same words further
    // inside a line don't count.
    for (const std::string& line : log.lines())
        if (line.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// Records what the C++ side emits: SetUp puts a recorder in place of system.emit, the test calls a
// jsEmit function, then evaluates script against events_seen and compares the result as text.
// Values are thus seen as a listener in script would see them.
class event_hooks : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        // An emitter that keeps each event's name and object, and a shape
        // writer: "key:type" per property, in order, arrays as "array".
        eval("var events_seen = [];"
             "system.emit = function (name, o) { events_seen.push({name: name, o: o}); };"
             "function shape_of(o) { return Object.keys(o).map(function (k) {"
             "  return k + ':' + (Array.isArray(o[k]) ? 'array' : typeof o[k]); }).join(','); }");
    }
    void TearDown() override
    {
        // Takes off system whatever a test may have put there, before the base class tears down.
        // Deleting a property that doesn't exist is harmless in JavaScript, so tests that never
        // set events or getAcdInfo need no case of their own.
        eval("delete system.emit; delete system.events; delete system.getAcdInfo;");
        script_fixture::TearDown();
    }
};

TEST_F(event_hooks, cdr_carries_every_record_of_the_call_in_order)
{
    const int32_t domain = add_domain("cdr.example");
    const int32_t alice = add_account(domain, "extensions", "41");
    // The start time doesn't fit in 32 bits and must still arrive as 1700000000123. The "x" in t2
    // isn't a number, and the event's end is expected to be 0.
    const int32_t cdr = add_record(tables::cdr, {{"i", "call-1"}, {"f", "sip:a@x"}, {"t", "sip:b@x"}, {"w", "w1"},
                                                 {"r", "r1"}, {"t0", "1700000000123"}, {"t1", "12"}, {"t2", "x"}});
    // The recording is tied to the call by "c". Its "a" holds alice's id and arrives as her name,
    // 41; its "e" of 777 names no account, so the extension is empty, which gives "41||rec.wav"
    // below.
    add_record(tables::recs, {{"c", "call-1"}, {"t", "5"}, {"f", "rec.wav"}, {"a", accounts_test::id(alice)},
                              {"e", "777"}});
    // Covers both account cases in one row: "u" is an id without an account, "e" is alice's. The
    // two blanks in "im" would give an empty word in the middle if it were split at every blank.
    add_record(tables::cdri, {{"cid", "call-1"}, {"y", "ext"}, {"im", "a  b"}, {"u", "999"}, {"e", accounts_test::id(alice)},
                              {"c", "200"}, {"dt", "33"}});
    // A second state of the same call: states must hold both, in the order in which they were
    // added.
    add_record(tables::cdri, {{"cid", "call-1"}, {"y", "second"}});
    // This one has another call's id. If the records were not selected by call, states would have
    // three elements instead of two.
    add_record(tables::cdri, {{"cid", "other"}, {"y", "not this call"}});
    // The leg names alice in "x" and still belongs to trunklegs, where her name 41 is the
    // extension; extensionlegs stays empty.
    add_record(tables::cdrt, {{"cid", "call-1"}, {"o", "out"}, {"x", accounts_test::id(alice)}, {"k", "486"}});

    jsEmitCdr(domain, cdr);

    EXPECT_EQ(eval("events_seen.length + ' ' + events_seen[0].name"), "1 cdr");
    // Object.keys lists the properties in the order they were stored, so these strings fix the
    // order as well as the names and types. Adding, moving or retyping a property of the event
    // means changing the string here.
    EXPECT_EQ(eval("shape_of(events_seen[0].o)"),
              "domain:string,callid:string,from:string,to:string,wuc:string,rating:string,start:number,"
              "connect:number,end:number,recordings:array,states:array,trunklegs:array,extensionlegs:array");
    EXPECT_EQ(eval("var c = events_seen[0].o; [c.domain, c.callid, c.start, c.connect, c.end,"
                   " c.recordings.length, c.states.length, c.trunklegs.length, c.extensionlegs.length].join('|')"),
              "cdr.example|call-1|1700000000123|12|0|1|2|1|0");
    EXPECT_EQ(eval("shape_of(events_seen[0].o.recordings[0])"),
              "time:number,file:string,account:string,extension:string");
    EXPECT_EQ(eval("shape_of(events_seen[0].o.states[0])"),
              "type:string,from:string,to:string,language:string,code:number,start:number,durationivr:number,"
              "durationring:number,durationtalk:number,durationhold:number,durationidle:number,missed:array,"
              "reason:string,account:string,accountuser:string,extension:string,extensionuser:string");
    EXPECT_EQ(eval("shape_of(events_seen[0].o.trunklegs[0])"),
              "direction:string,from:string,to:string,remoteparty:string,localparty:string,trunk:string,"
              "cost:string,start:number,connect:number,end:number,code:number,ipadr:string,quality:string,"
              "cmc:string,extension:string,codec:string,mos:string");
    // Words of "im" without the empty one; an unknown account id keeps its
    // stored text beside the empty name.
    EXPECT_EQ(eval("var s = events_seen[0].o.states[0]; JSON.stringify([s.missed, s.account, s.accountuser,"
                   " s.extension, s.extensionuser === '" + accounts_test::id(alice) + "', s.code, s.durationtalk])"),
              "[[\"a\",\"b\"],\"\",\"999\",\"41\",true,200,33]");
    EXPECT_EQ(eval("var r = events_seen[0].o.recordings[0]; [r.account, r.extension, r.file].join('|')"), "41||rec.wav");
    EXPECT_EQ(eval("events_seen[0].o.states[1].type + ' ' + events_seen[0].o.trunklegs[0].extension"), "second 41");
}

TEST_F(event_hooks, cdr_of_a_bare_call_has_four_empty_arrays)
{
    // Only the call id is set and no other table has a record for it. The arrays must be there all
    // the same, so that a listener can loop over them without a check.
    const int32_t domain = add_domain("bare.example");
    const int32_t cdr = add_record(tables::cdr, {{"i", "lonely"}});
    jsEmitCdr(domain, cdr);
    EXPECT_EQ(eval("var c = events_seen[0].o; JSON.stringify([c.recordings, c.states, c.trunklegs, c.extensionlegs])"),
              "[[],[],[],[]]");
}

TEST_F(event_hooks, a_missing_or_throwing_emitter_is_reported_and_the_call_goes_on)
{
    test_support::log_capture log(log_category_script, 9);
    eval("delete system.emit;");
    jsEmitCdr(add_domain("x.example"), add_record(tables::cdr, {{"i", "c"}}));
    EXPECT_TRUE(logged(log, "2 Script error CDR")) << log.all();
    eval("system.emit = function () { throw 'nope'; };");
    // Call, leg and user are all 0 here, and the event is still attempted: the log line names the
    // action.
    jsEmitCallEvent("call-hungup", 0, 0, 0);
    EXPECT_TRUE(log.has("2 Script error Action call-hungup")) << log.all();
}

// The built-in emitter (the fixture's own is replaced by it here): an event
// no listener hears is not made and reports nothing; a listener gets the
// whole object, and only the events it listens to.
TEST_F(event_hooks, the_builtin_emitter_makes_an_event_only_for_its_listeners)
{
    eval(asset("internals.js"));
    const int32_t domain = add_domain("x.example");
    const int32_t call = add_row(tables::cobjs, {{"id", "c1"}, {"domain", std::to_string(domain)}});
    const int32_t leg = add_row(tables::legs, {{"ref", std::to_string(call)}, {"cid", "c1"}});
    const int32_t cdr = add_record(tables::cdr, {{"i", "c1"}});
    test_support::log_capture log(log_category_script, 9);
    // typeof binds tighter than +, so this joins "function" and "false" without a blank. It shows
    // that the built-in emitter is in place and that nobody listens yet.
    EXPECT_EQ(eval("typeof system.emit.listening + system.emit.listening('call-answered')"), "functionfalse");
    jsEmitCallEvent("call-answered", call, leg, 0);
    jsEmitCdr(domain, cdr);
    EXPECT_TRUE(log.lines().empty()) << log.all();
    eval("var heard = [];"
         "system.on('call-answered', function (o) { heard.push(o.call.id + ' ' + o.leg.cid + ' ' + o.user); });"
         "system.on('cdr', function (o) { heard.push(o.callid + ' ' + o.domain); });");
    jsEmitCallEvent("call-answered", call, leg, 7);
    // Nobody listens to this event, so it must add nothing to heard between the two entries
    // expected below.
    jsEmitCallEvent("call-hungup", call, leg, 7);
    jsEmitCdr(domain, cdr);
    EXPECT_EQ(eval("heard.join('|')"), "c1 c1 7|c1 x.example");
    EXPECT_TRUE(log.lines().empty()) << log.all();
}

// A listener that wants only some domains' records: the record of another
// domain is not made for it. Once a listener without wants is there, every
// record is made, and reaches every listener, as an emitted event does.
TEST_F(event_hooks, a_record_is_made_only_for_a_domain_a_listener_wants)
{
    eval(asset("internals.js"));
    const int32_t wanted = add_domain("wanted.example");
    const int32_t other = add_domain("other.example");
    const int32_t cdr = add_record(tables::cdr, {{"i", "c1"}});
    test_support::log_capture log(log_category_script, 9);
    eval("var heard = [], asked = [];"
         "function picky(o) { heard.push('picky ' + o.domain); }"
         "picky.wants = function (domain) { asked.push(domain); return domain === 'wanted.example'; };"
         "system.on('cdr', picky);");
    // The unwanted domain comes first: wants is asked and says no, so picky isn't called. The two
    // entries in asked show that wants is consulted once for each record, not again when the event
    // is delivered.
    jsEmitCdr(other, cdr);
    jsEmitCdr(wanted, cdr);
    EXPECT_EQ(eval("heard.join('|') + ' / ' + asked.join('|')"),
              "picky wanted.example / other.example|wanted.example");
    // Asked without a domain, it counts as listening.
    EXPECT_EQ(eval("system.emit.listening('cdr') + ' ' + system.emit.listening('cdr', 'other.example')"),
              "true false");
    // This listener has no wants. The next record of other.example is therefore made, and picky
    // hears it too: wants decides whether a record is made, not who receives it, so a listener
    // must still check the domain itself.
    eval("system.on('cdr', function (o) { heard.push('all ' + o.domain); });");
    jsEmitCdr(other, cdr);
    EXPECT_EQ(eval("heard.join('|')"), "picky wanted.example|picky other.example|all other.example");
    EXPECT_TRUE(log.lines().empty()) << log.all();
}

// A script that throws while an event's object is built (a setter it put on
// Object.prototype) or in the emitter ends the body by longjmp: no copy of a
// table cell that the body was storing or selecting by stays behind in the
// ring of the cell's buffer.
TEST_F(event_hooks, a_throw_while_an_event_is_built_leaves_no_viewer_of_a_cell_behind)
{
    const int32_t domain = add_domain("ring.example");
    const int32_t call =
        add_row(tables::cobjs, {{"id", "c1"}, {"ofrom", "sip:a@x"}, {"domain", std::to_string(domain)}});
    const int32_t leg = add_row(tables::legs, {{"ref", std::to_string(call)}, {"id", "leg-1"}, {"cid", "c1"}});
    const int32_t cdr = add_record(tables::cdr, {{"i", "c1"}, {"f", "sip:a@x"}});
    struct case_ {
        const char* script;  // makes the emit throw
        bool cdr;            // the CDR, else a call event
        std::function<shared_string()> cell;
    };
    // Storing a property on a plain object calls a setter of that name inherited from
    // Object.prototype, so the C++ code throws at exactly the chosen key. It is configurable
    // because otherwise the delete in the loop could not remove it.
    const auto throwing_setter = [](const char* key) {
        return "Object.defineProperty(Object.prototype, '" + std::string(key) +
               "', {set: function () { throw new Error('no'); }, configurable: true});";
    };
    // Named strings, because the cases keep only their c_str() pointers; those of temporaries
    // would dangle by the time the loop runs.
    const std::string on_leg_id = throwing_setter("id"), on_ofrom = throwing_setter("ofrom"),
                      on_from = throwing_setter("from");
    // Each case pairs the place of the throw with the cell in use there. The first three throw
    // while that cell's value is stored under the key; in the last the object is complete and the
    // emitter throws, and the cell is the call id by which the other records are selected.
    const case_ cases[] = {
        {on_leg_id.c_str(), false, [&] { return tables::legs.get(leg, ss("id")); }},
        {on_ofrom.c_str(), false, [&] { return tables::cobjs.get(call, ss("ofrom")); }},
        {on_from.c_str(), true, [&] { return tables::cdr.get(cdr, ss("f")); }},
        {"system.emit = function () { throw new Error('no'); };", true, [&] { return tables::cdr.get(cdr, ss("i")); }},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.script);
        // This copy is itself a viewer of the cell. It lives until after the second count and so
        // is in both numbers; only a copy left behind by the emit can make them differ.
        const shared_string before = c.cell();
        const int viewers = shared_string_probe::ring_size(before);
        eval(c.script);
        // A new capture for each case, so that an error logged by one case can't satisfy the check
        // of the next.
        test_support::log_capture log(log_category_script, 9);
        if (c.cdr)
            jsEmitCdr(domain, cdr);
        else
            jsEmitCallEvent("call-answered", call, leg, 0);
        // Has to happen before the next case: a setter left on Object.prototype would make later
        // objects throw at the wrong key.
        eval("delete Object.prototype.id; delete Object.prototype.ofrom; delete Object.prototype.from;");
        EXPECT_TRUE(logged(log, "2 Script error")) << log.all();
        EXPECT_EQ(shared_string_probe::ring_size(before), viewers);
    }
}

// The same for a trunk's script: a setter that throws while the trunk's
// settings are stored, and a getter of its answer that throws while the
// headers are read (the header's name must not leak).
TEST_F(event_hooks, a_throw_while_a_trunk_script_is_called_or_read_leaves_no_viewer_of_a_cell_behind)
{
    put_file("trunks.js", "");
    // The trunk's code, "ring", selects this script. Its header function installs the throwing
    // setter only when it runs, after the settings of that first call have been stored.
    put_file("trunk-ring.js", "function header() {"
                              "  Object.defineProperty(Object.prototype, 'name', {set: function () { throw 1; },"
                              "                        configurable: true});"
                              "  return {}; }");
    const int32_t trunk = tables::trunks.create(false);
    tables::trunks.set(trunk, "name", "Ring carrier", false, false);
    tables::trunks.set(trunk, "code", "ring", false, false);
    const shared_string name = tables::trunks.get(trunk, ss("name"));
    const int viewers = shared_string_probe::ring_size(name);
    variable_list headers;
    // The first call goes through and leaves the setter behind in the trunk's context. The second
    // call below uses the same context and throws when it stores the trunk's name.
    EXPECT_TRUE(jsTrunkHeaders(trunk, 0, 0, false, ss(""), ss(""), ss(""), ss(""), headers));
    {
        test_support::log_capture log(log_category_script, 9);
        EXPECT_TRUE(jsTrunkHeaders(trunk, 0, 0, false, ss(""), ss(""), ss(""), ss(""), headers));
        EXPECT_TRUE(logged(log, "2 Script error Trunk headers Ring carrier")) << log.all();
        EXPECT_EQ(shared_string_probe::ring_size(name), viewers);
    }
    duk_context* ctx = trunk_script_contexts.at(trunk);
    // Removes the setter so that the settings can be stored again, and moves the throw to the
    // reading of the answer: the value of X-A has a getter that throws. The protected eval returns
    // 0 on success and leaves its result on the stack, hence the pop.
    EXPECT_EQ(duk_peval_string(ctx, "delete Object.prototype.name;"
                                    "header = function () { return {'X-A': {get name() { throw 2; }}}; };"),
              0);
    duk_pop(ctx);
    test_support::log_capture log(log_category_script, 9);
    EXPECT_TRUE(jsTrunkHeaders(trunk, 0, 0, false, ss(""), ss(""), ss(""), ss(""), headers));
    EXPECT_TRUE(logged(log, "2 Script error Trunk headers Ring carrier")) << log.all();
    // An answer that fails while it is read must not leave a partly filled header list.
    EXPECT_TRUE(headers.empty());
    EXPECT_EQ(shared_string_probe::ring_size(name), viewers);
    // The map outlives the test and holds plain pointers, so each heap is destroyed before the
    // entries are dropped. Otherwise a later test could find a context of this one.
    for (auto& [id, trunk_ctx] : trunk_script_contexts)
        duk_destroy_heap(trunk_ctx);
    trunk_script_contexts.clear();
}

TEST_F(event_hooks, call_event_passes_leg_call_and_user_and_a_gone_row_reads_empty)
{
    const int32_t domain = add_domain("ev.example");
    const int32_t alice = add_account(domain, "extensions", "42");
    const int32_t call = add_row(tables::cobjs, {{"id", "c-7"}, {"leg", "3"}, {"from", "sip:x@y"}, {"domain",
                                 accounts_test::id(domain)}, {"iu", accounts_test::id(alice)}, {"loop", "2"}});
    const int32_t leg = add_row(tables::legs, {{"ref", accounts_test::id(call)}, {"cid", "sip-call"},
                                               {"ext", accounts_test::id(alice)}, {"state", "ringing"}});
    jsEmitCallEvent("call-received", call, leg, alice);
    // The ids are pasted in without quotes, so === also checks that ref and leg are numbers.
    // Domain and accounts inside the call and leg arrive as names (ev.example, 42), while user at
    // the top stays the id.
    EXPECT_EQ(eval("var e = events_seen[0]; [e.name, Object.keys(e.o).join(','), e.o.user, e.o.call.id, e.o.call.leg,"
                   " e.o.call.domain, e.o.call.iu, e.o.call.loop, e.o.leg.ref === " + accounts_test::id(call) +
                   ", e.o.leg.leg === " + accounts_test::id(leg) + ", e.o.leg.cid, e.o.leg.ext, e.o.leg.state].join('|')"),
              "call-received|leg,call,user|" + accounts_test::id(alice) + "|c-7|3|ev.example|42|2|true|true|sip-call|42|ringing");
    EXPECT_EQ(eval("Object.keys(events_seen[0].o.call).length + ' ' + Object.keys(events_seen[0].o.leg).length"),
              "46 43");

    // The event is still sent after the call's row is gone, with text fields empty and numbers 0.
    // The text fields are compared with === because join would print undefined as an empty string
    // too.
    tables::cobjs.remove(call);
    jsEmitCallEvent("call-hungup", call, leg, alice);
    EXPECT_EQ(eval("var c = events_seen[1].o.call; [c.id === '', c.leg, c.sc, c.domain === '', c.iu === ''].join('|')"),
              "true|0|0|true|true");
}

TEST_F(event_hooks, settings_and_login_events_carry_their_objects)
{
    // The event's name is an argument here and for jsEmitCallback, while jsEmitGuestLogin brings
    // its own. JSON.stringify keeps the order of the keys, so that is checked as well.
    jsEmitOAuthCode(ss("google-oauth-code"), 5, 2, ss("code-x"));
    jsEmitGuestLogin(17, ss(""));
    jsEmitCallback(ss("zoiper"), 6, 3, ss("on"));
    EXPECT_EQ(eval("events_seen.map(function (e) { return e.name + JSON.stringify(e.o); }).join(' ')"),
              "google-oauth-code{\"user\":5,\"domain\":2,\"authdata\":\"code-x\"} "
              "guest-login{\"id\":17,\"data\":\"\"} zoiper{\"user\":6,\"domain\":3,\"data\":\"on\"}");
    // getAcdInfo is a guarded call of a function of system.
    jsGetAcdInfo(9, 4, 1, ss("{}"));
    // In strict mode a function called without a this value sees undefined; otherwise it would see
    // the global object. The "undefined" at the end of the expected text relies on this.
    eval("var acd_seen = ''; system.getAcdInfo = function (o) { 'use strict'; acd_seen = JSON.stringify(o) + typeof this; };");
    jsGetAcdInfo(9, 4, 1, ss("{}"));
    EXPECT_EQ(eval("acd_seen"), "{\"id\":9,\"user\":4,\"domain\":1,\"data\":\"{}\"}undefined");
}

TEST_F(event_hooks, dialog_state_is_emitted_only_while_events_dialog_is_defined)
{
    const int32_t domain = add_domain("blf.example");
    const int32_t alice = add_account(domain, "extensions", "43");
    dialog_list list;
    list.version = 4;
    dialog_list_entry d;
    d.id = ss("12");
    d.cid = ss("cid-1");
    d.dir = ss("initiator");
    d.state = 5;
    d.user = alice;
    d.local.display = ss("Alice");
    d.remote.tag = ss("rt");
    d.rendering = false;
    // push_back copies d, so changing its state afterwards makes a second entry that differs in
    // nothing else. State 5 is expected as "terminated", dialog_early as "early".
    list.entries.push_back(d);
    d.state = dialog_early;
    list.entries.push_back(d);

    // Two emits that must be dropped: one without system.events, one with it but without a dialog
    // property. Neither may raise an error or reach the recorder.
    jsEmitDialogState(domain, alice, list);
    eval("system.events = {};");
    jsEmitDialogState(domain, alice, list);
    EXPECT_EQ(eval("events_seen.length"), "0");

    eval("system.events = {dialog: 1};");
    jsEmitDialogState(domain, alice, list);
    EXPECT_EQ(eval("var e = events_seen[0]; [e.name, e.o.version, e.o.domain, e.o.user, e.o.state.length,"
                   " e.o.state[0].state, e.o.state[1].state].join('|')"),
              "dialog|4|blf.example|43|2|terminated|early");
    // The nested local and remote parts are flattened into keys with a hyphen, which a script can
    // read only with brackets, as in s['local-display'].
    EXPECT_EQ(eval("shape_of(events_seen[0].o.state[0])"),
              "id:string,cid:string,dir:string,state:string,user:string,local-display:string,local-identity:string,"
              "local-target:string,local-tag:string,remote-display:string,remote-identity:string,"
              "remote-target:string,remote-tag:string,rendering:boolean,resume:boolean");
    EXPECT_EQ(eval("var s = events_seen[0].o.state[0]; [s.user, s['local-display'], s['remote-tag'], s.rendering].join('|')"),
              "43|Alice|rt|false");
}

} // namespace

} // namespace event_hooks_test_cpp
