#pragma once
// The call application objects: the per-event view of a call owned by an
// auto attendant, a hunt group, an agent group, an IVR node, an alert call or
// a call the system places itself. A call keeps no object of its own between
// events; its owner's state lives in the slots of its call object row
// ("cobjs": `is`, `if`, `i1` ... `i8`). For each event the dispatcher builds
// the owner's object on its stack from the row, calls one method and lets
// it go; the destructor writes back what the event changed:
//
//     attendant a(call);
//     a.state = "welcome";
//     // ~attendant: sets `is` (and nothing else), then writes the row once
//
// Construction reads the common fields (the primary leg's Call-ID, the
// owning account) and the class's slots, each kept as its snapshot (the
// text as read) beside the working field the methods use: integers read
// with the decimal reader (0 without digits), booleans as "true", the
// attendant's `i1` split into its three packed fields, its state cut to the
// first word. Destruction formats every written slot back and sets it where
// the text differs from the snapshot, without saving, and then writes the
// row once; an event that changed nothing sets no column and writes no row.
// The agent group's object sets all its slots and writes the row on every
// event.
//
// A call that ended during the event (its row removed), or that the method
// handed to another owner (cobj set to 0), is never written: setting a
// column of a missing row would make the row again, and the new owner's
// slots are its own.
//
// Control half, under ctrl_run_mutex; the objects take no lock of their own.
#include <cstdint>
#include <map>
#include <vector>

#include "core/resultset.h"
#include "core/shared_string.h"
#include "core/time_ms.h"

namespace pbx {

struct account_contacts;
class header_list;

// Rows written back by call application objects since the start (the
// per-event cost stays visible to the tests and the benchmark).
extern uint64_t call_application_rows_written;

// The slot columns of a call object row, in the order of `app_slot`.
enum class app_slot : int { is, if_, i1, i2, i3, i4, i5, i6, i7, i8, count };

// The common part of every class: the fields all of them carry and the
// slot snapshots.
class call_application {
public:
    call_application(const call_application&) = delete;
    call_application& operator=(const call_application&) = delete;

    // The call object row; 0 once the call was handed on (nothing is
    // written back then).
    int32_t cobj = 0;
    // The leg given to the constructor, else the row's `leg`.
    int32_t leg = 0;
    // The row's `iu`: the owning account (0 for none; not read by the
    // caller object).
    int32_t account = 0;
    // The SIP Call-ID of `leg`: how call ports and bus messages address the
    // caller's dialog.
    shared_string call_id;

    // The text the slot held when the object was built.
    const shared_string& snapshot(app_slot slot) const { return snapshots_.text[int(slot)]; }

protected:
    // Sets cobj, leg (leg_argument, or the row's `leg` for 0), call_id and,
    // when asked, account; then reads the snapshots of the slots in mask
    // (bit n for app_slot n).
    call_application(int32_t call, int32_t leg_argument, bool reads_account, unsigned slots);
    ~call_application() = default;

    // The row may be written: cobj is not 0 and the row still exists.
    bool row_alive() const;
    // The texts of the slots in mask, in app_slot order (an entry per slot,
    // unused ones ignored). Unless always, only those that differ from their
    // snapshot are set; the row is written once when any was set (always:
    // every slot is set and the row is written). Call on a live row only.
    void write_back(const shared_string (&texts)[int(app_slot::count)], unsigned slots, bool always);

    static constexpr unsigned bit(app_slot slot) { return 1u << unsigned(slot); }

public:
    // The slot texts as read (built in place: the objects are made on
    // every call event).
    struct slot_texts {
        shared_string text[int(app_slot::count)];
    };

private:
    slot_texts snapshots_;
};

// Reading and writing the typed slots.
int32_t slot_int(const shared_string& text);
shared_string int_slot(int32_t value);
bool slot_bool(const shared_string& text);
shared_string bool_slot(bool value);

// The attendant's packed `i1`: "%d %s %d" of the target account, the typed
// number (may be empty, may hold blanks) and the alias row. Read back at the
// first and the last blank; missing fields read as 0 or empty.
struct attendant_target {
    int32_t target_account = 0;
    shared_string number;
    int32_t alias = 0;
};
attendant_target read_attendant_target(const shared_string& text);
shared_string write_attendant_target(const attendant_target& fields);

// An auto attendant's call ("attendant").
class attendant : public call_application {
public:
    explicit attendant(int32_t call);
    ~attendant();

    // users `domain` of the account; the row's `domain` without an account.
    int32_t domain = 0;
    // The account's row in "attendants"; 0 without an account.
    int32_t settings_row = 0;

    shared_string state;           // `is`: first word only
    int32_t target_account = 0;    // `i1`, before the first blank
    shared_string number;          // `i1`, between the first and last blank
    int32_t alias = 0;             // `i1`, after the last blank
    shared_string name_file;       // `i2`
    shared_string destination;     // `i3`
    shared_string name_letters;    // `i4`
    shared_string return_extension; // `i5`
    shared_string collected;       // `i6`
    int32_t loop_count = 0;        // `i7`

    // The methods live in apps/attendant/.

    // Takes the call over: for an extension (the users row, with the alias
    // row it was reached by) it screens the caller and puts the call
    // through; for 0 the attendant that owns the call answers it.
    // cell_check lets a caller from an extension's cell phone be
    // recognised first.
    void start(int32_t extension, bool cell_check, int32_t alias_row);
    // Takes a call back into the attendant, straight to the extension of a
    // non-empty number.
    void welcome(const shared_string& number_text, bool cell_check);
    // Forgets what an earlier entry collected (target, destination, name
    // recording and letters, typed keys, return extension, loop count),
    // then, unless the caller is recognised by its cell phone (cell_check),
    // sets the first language. False when the cell phone took the call.
    bool enter(bool cell_check);
    // Sets the call's language to the attendant's `first_lang`, if any.
    void set_first_language();
    // Tests the typed `number` against menu entry 0..9 (key: the last key
    // typed): true when the entry decides, with action "r" (go to
    // `number`) or "l" (language switched); partial is set when more keys
    // can still select it.
    bool language_key(int entry, const shared_string& key, bool& partial, shared_string& action);
    // Arms the hang-up limit "timeout" from `hangup`.
    void start_timeout();

    // Enters the state and plays what it plays.
    void play_state(const shared_string& new_state);
    // The play list of the current state (may arm the timer "wait").
    shared_string run_state();
    // Sends the play list to the caller's dialog, as the state wants it.
    void call_progress(const shared_string& list);
    // What the called party hears while the attendant screens the call.
    shared_string get_prompts();
    // The caller's play list has ended.
    void on_audio_end();

    // A caller from an extension's cell phone: true when that took the call.
    bool cell_phone_caller();
    // The night-service destinations: true when the call was sent to one.
    bool night_service();

    // The attendant's own music on hold: the outputs keep what they came
    // with when it has none.
    void play_moh(shared_string& source, shared_string& seek, int32_t& volume);
    // Puts the caller through to `target_account`: an extension's own
    // rules (own mailbox, do-not-disturb, forwarding, working hours, call
    // limit, screening), then its phones, hunt list and cell phones ring
    // with the timers that end the ringing; any other account takes the
    // call with its own application.
    void check_hours(int32_t flag);
    // Whether the time condition (JSON; empty: always) of a forwarding holds
    // now for the caller's leg, in the account's time zone; the filter
    // "internal" or "external" limits it to callers of that kind.
    static bool time_condition(int32_t domain_id, int32_t account_id, const shared_string& condition,
                               int32_t caller_leg, const shared_string& filter);
    // Whether the target's hunt list rings along (its `hunt_condition`).
    bool hunt_condition_met();
    // Rings one cell-phone number of the target as an extra leg; false when
    // the leg could not be started.
    bool ring_noise(const shared_string& cell_number);
    // Sends the call to the destination with the reason of the Diversion.
    void redirect(const shared_string& to, const shared_string& reason);
    // Puts the caller through to the extension of the number.
    void check_destination(const shared_string& number_text);
    // Whether the caller may reach the extension of the number by number.
    bool extension_allowed(const shared_string& number_text);
    // The intercom call to the extension of the number; the call to its
    // cell phones.
    void call_extension(const shared_string& number_text);
    void call_extension_direct(const shared_string& number_text);
    // Rings the target for the anonymous caller whose name was just
    // recorded; the caller waits in "ask3", or the busy handling runs.
    void ring_anonymous();

    // ---- a target that cannot take the call ----
    // Whether the caller of the call may be offered to camp on the target.
    static bool camp_on_allowed(int32_t call, int32_t caller_leg, int32_t domain_id, int32_t target);
    // The target is busy or in do-not-disturb.
    void busy();
    // The target cannot be reached or did not answer.
    void busy_handling();
    // Forwarding on busy, else the state "blocked".
    void forward_on_busy();
    // Adds the caller to the call-back list of the extension put through last.
    void add_callback();

    // Hands the call to the mailbox of `target_account` with the option,
    // or back to `return_extension` when a transfer set it.
    void to_mailbox(const shared_string& option);

    // A named call timer of the call expired.
    void on_timeout(const shared_string& name, const shared_string& argument);
    // The called leg of the call port answered (internal: the system made
    // the answer); true when the caller is to be connected to it now.
    bool on_answer(const shared_string& port, bool internal);
    // A called leg failed with the code (300 or above; contact: the
    // response's Contact).
    void on_response(int32_t code, const shared_string& port, const shared_string& contact);
    // Feeds an internally made 200 for the leg to the leg responses.
    void report_leg_response(int32_t answered_leg);
    // A leg of the call hung up (primary: the caller's leg).
    void on_hangup(int32_t hung_up, int32_t primary);
    // The music the held party hears when the leg holds the call: the
    // holding extension's own, else the domain's default.
    static void on_hold(int32_t holding_leg, int32_t domain_id, shared_string& source, shared_string& seek,
                        int32_t& volume, int32_t& moh_row);
    // Ends the attempt: back to `return_extension`, or into the final state
    // (its prompt tells the caller), or the call ends with the code.
    void finish(const shared_string& final_state, int32_t code, const shared_string& reason);

    // ---- keys ----
    // A key of the caller (one character; "F" a detected fax tone).
    void on_dtmf(const shared_string& digits);
    // A key of the called party on the leg with the SIP Call-ID.
    void on_dtmf_digit(const shared_string& port, const shared_string& digits);
    // Whether the typed `number` is complete (key: the key just pressed,
    // "#" on "#" or after the pause): "" wait, "n" name trigger, "c"
    // complete (`target_account` the account it names, 0 for none), "m"
    // mailbox, "r" a menu entry chose `number`, "l" language switched.
    shared_string digits_complete(const shared_string& key);
    // Switches fax-tone detection on when a menu entry listens for it.
    void key_input();

    // ---- what a chosen destination leads to ----
    // Asks for the PIN, runs the action, announces the target or puts the
    // call through.
    void action_verify();
    // Runs the attendant's action for `target_account`.
    void star_feature();
    // Dials `number` for the call and lets go of it.
    void hold_caller();
    // Moves the leg into a call object of its own and runs the domain's
    // `code_cm` there.
    void code_cm_check(int32_t moved_leg);

    // ---- dial by name ----
    // Evaluates `name_letters` after the key: "", "c", "s", "r" or "l".
    shared_string key_action(const shared_string& key);

private:
    void dtmf_special(const shared_string& key);
    void dtmf_dispatch(const shared_string& result);
    void dtmf_action_pin(const shared_string& key);
    void dtmf_callback_offer(const shared_string& key);
    void dtmf_search_name(const shared_string& key);
    void dtmf_select_name(const shared_string& key);
    void dtmf_lower_music();
    void drop_name_recording();
    void register_callback();
    void call_target_cell();
    void open_door();

public:

private:
    void announce_entry();
    void play_first_state(bool was_connected);
    // Rings the target's contacts, then its hunt contacts, with the name
    // shown on the phones, the To of the alias and the ring melody.
    // The To is the dialled alias's unless by_alias is false (the target's
    // own name).
    void ring_target(int32_t target, const account_contacts& contacts, const account_contacts& hunt_contacts,
                     bool internal_caller, bool by_alias = true);
    // The live contacts of the extensions of the target's hunt list.
    account_contacts hunt_list_contacts(int32_t target);
    // The start of an intercom or cell-phone call: the call idle and alone,
    // what an earlier entry collected forgotten.
    void enter_direct(const shared_string& number_text);
};

// A hunt group's call ("hunt").
class hunt : public call_application {
public:
    explicit hunt(int32_t call);
    ~hunt();

    int32_t domain = 0; // the account's domain
    shared_string state;        // `is`
    shared_string slot_if;      // `if`: carried unchanged
    shared_string slot_i1;      // `i1`: carried unchanged
    shared_string click_number; // `i2`

    // The methods live in apps/hunt/ (apps/hunt/hunt.h tells more).

    // Takes a call newly owned by the group: SPAM screening, conditional
    // routing, then the first stage. click: the number of a click-to-hunt
    // call, else empty.
    void start(const shared_string& click);
    // Ends the current stage and starts the next; after stage 3 the final
    // destination, else the call ends with 486.
    void next_stage();
    // True when the stages list at least one extension and none of them
    // (or of their `cfr` targets) has a registration.
    bool all_members_unregistered() const;
    // Rings the stage's members (stage 0..2; 3 only ends stage 3); true
    // when a call was started, a member leg still rings or an IVR node
    // took the call.
    bool ring_members(int stage, const shared_string& to_ring, const shared_string& to_end,
                      const shared_string& duration, bool missed);
    // Whether the extension may ring now; its forward target replaces it
    // when the group follows call forward all.
    bool member_allowed(int32_t& member) const;
    // A member answered (confirmed: the cell phone member pressed 1); true
    // when the caller is to be connected with that leg.
    bool on_connected(const shared_string& leg_call_id, bool confirmed);
    // A member leg failed with the code (300 or above).
    void on_member_error(int32_t code, const shared_string& leg_call_id, const shared_string& contact);
    // Keys on a member leg.
    void on_dtmf(const shared_string& leg_call_id, const shared_string& digits);
    // The group's music on hold, else the domain's.
    void on_hold(shared_string& source, shared_string& seek, int32_t& volume, int32_t& moh_row) const;

    // The group's settings column.
    shared_string setting(const char* column) const;

private:
    // The leg of this call with the Call-ID (0: none, or the primary leg).
    int32_t member_leg(const shared_string& leg_call_id) const;
    // The round-robin choice among the stage's list (0: nobody).
    int32_t round_robin_choice(const shared_string& list, bool no_cell_forking) const;
    // Dials the destination through the group's dial plan; the call is no
    // longer the group's.
    void dial(const shared_string& destination);
};

enum class acd_music;

// An agent group's call ("acd"). Writes all nine slots on every event.
class acd : public call_application {
public:
    // leg 0: the row's `leg`.
    acd(int32_t call, int32_t leg_argument);
    ~acd();

    int32_t domain = 0; // the account's domain
    shared_string state;        // `is`
    shared_string slot_if;      // `if`: carried unchanged
    shared_string slot_i1;      // `i1`: announcement index and position
    shared_string slot_i2;      // `i2`: the announcement for the "prompt" timer
    shared_string slot_i3;      // `i3`: the connected agent's extension
    int32_t contact_row = 0;    // `i4`
    int32_t outbound_entry = 0; // `i5`
    bool agent_prompt = false;  // `i6`
    time_ms entry_time;         // `i7`

    // The methods live in apps/acd/ (apps/acd/acd.h tells more).

    // "Call %d: [ACD %s] %s" with the call, the group's name and the text.
    shared_string log_line(const shared_string& text) const;
    // Writes the line (APP) to the global log and the domain's, as their
    // levels admit; the text is built only when one of them takes it.
    template <class Build>
    void log(int level, Build&& build) const;
    // Answers the caller's leg with 200 "Ok" and plays the list (loop:
    // again and again, without an end report).
    void post_ok(const shared_string& list, bool loop);
    // The only change of `is`: logs it, writes it at once and moves the
    // call object's tracking state ("dr" ringing, "dt" connected and obc,
    // else "dw"); connected also stores the waiting time and `sc` "200".
    void set_state(const shared_string& new_state);
    // The group's music on hold (`moh`), else the domain's; volume keeps the
    // caller's value when the source has none.
    void moh_source(shared_string& source, shared_string& seek, int32_t& volume, int32_t& row) const;
    // Sends the music setting to the caller's call port.
    void set_music(acd_music kind);
    // With `contyp` "ivr" the call counts as connected.
    void is_ivr_connect();
    // The distinct extensions on the legs other than the caller's.
    int32_t agent_leg_count() const;
    // Sends the call on to the destination (nothing for an empty one) with
    // the reason in `tr`; the call is no longer the group's afterwards.
    void redirect_to(const shared_string& destination, const shared_string& reason);
    // The three tests of the primary agents that send calls elsewhere.
    bool all_agents_unregistered() const;
    bool all_agents_busy() const;
    bool primary_agents_logged_out() const;

    // Owned by other parts of the agent groups: the missed-call check of
    // the ringing agents and the caller-ID rule of calls sent on.
    void missed_check();
    void change_caller_id();

    // Entry (acd_entry.cpp): outbound_entry is the "outbounds" row of a
    // call-list call, else 0; announce plays the entry announcements after
    // the welcome list.
    void start(int32_t outbound_entry_row);
    void announce(const shared_string& welcome);
    // Waiting (acd_queue.cpp).
    void on_audio_end();
    void enter_queue();
    int32_t queue_position() const;
    void on_timeout(const shared_string& name);
    void outbound_result(const shared_string& code);
    // Stages (acd_stage.cpp).
    void next_stage();
    // Ringing and connecting agents (acd_ring.cpp).
    int32_t ring_agents(const resultset& agents);
    bool on_response(const shared_string& leg_call_id, bool confirmed);
    void connect_agent(int32_t agent_leg);
    void on_leg_failed(int32_t code, const shared_string& leg_call_id, const shared_string& target);
    // Missed calls and the automatic logout of agents who let the call ring
    // out.
    void agent_missed();
    void auto_logout_agent();
    void agent_missed_call(int32_t agent_leg, time_ms now, const shared_string& duration);
    // Keys and the end of legs (acd_input.cpp): the caller's keys (leg: the
    // primary leg), an agent leg's keys, the end of a leg, and the key
    // action of one digit (the names of its two `acds` columns).
    void on_dtmf(const shared_string& digits, int32_t key_leg);
    void on_menu_dtmf(const shared_string& leg_call_id, const shared_string& digits);
    void on_hangup(int32_t ended_leg, int32_t primary_leg);
    void send_chat(const char* action_column, const char* key_column);
    // The agent's own list call (acd_outbound.cpp): dials the group's next
    // list entry whose status is not "Ok" (restart: from the first entry),
    // or tells the agent why not.
    void outbound_call(int32_t group, int32_t agent, bool restart);
};

// An IVR node's call ("ivrnode").
class ivr_node : public call_application {
public:
    explicit ivr_node(int32_t call);
    ~ivr_node();

    int32_t settings_row = 0; // the node's row in "ivrnodes"
    shared_string state;       // `is`
    shared_string prompt_list; // `if`
    shared_string input;       // `i1`

    // What the node does with the call (apps/ivr/ivr_node.h tells more).
    void start();
    bool initial_match(const shared_string& subject, const shared_string& rules);
    bool play();
    void start_timeout();
    void on_response();
    void on_event(const shared_string& event);
    void run_actions(const shared_string& text, bool from_input);
    // The variables of an action entry's parameters ("input").
    using variables = std::map<shared_string, shared_string>;
    static shared_string expand_parameter(const shared_string& value, const variables& vars);
    // The answers: of the SOAP request (a web client callback) and of the
    // "url" action. The context is "<call object> <node account>".
    static void on_web_reply(const shared_string& context, const shared_string& address,
                             const shared_string& upload_file, int status, const shared_string& body,
                             const header_list& headers);
    static void on_match_reply(const shared_string& context, int status, const shared_string& body);
    // The node's settings column.
    shared_string setting(const char* column) const;
    // The call is still this node's: cobj is set, its row exists and is
    // owned by the node's account as an "ivrnode".
    bool owns_call() const;

private:
    void answer();
    void dial(const shared_string& destination);
    void run_action(const shared_string& entry, int32_t default_account, const shared_string& text);
    void send_web_request(const shared_string& url, const shared_string& text);
};

// An alert call ("alert").
class alert : public call_application {
public:
    explicit alert(int32_t call);
    ~alert();

    int32_t domain = 0;       // the account's domain
    int32_t settings_row = 0; // the account's row in "alerts"
    shared_string slot_is;    // `is`: carried unchanged
    shared_string play_list;  // `if`
    shared_string slot_i1;    // `i1`: carried unchanged

    // Plays the next name of the play list on the primary leg (an empty
    // list stops the playback); true when a name was taken.
    bool play();
    // Keys on the primary leg ("E": the list was used up).
    void on_dtmf(const shared_string& digits);
};

// A voice mailbox's call ("mailbox"). Reads and writes `is`, `if` and
// `i1` ... `i6`; `i4` and `i6` are decimal (an empty slot is written back
// as "0").
class mailbox : public call_application {
public:
    explicit mailbox(int32_t call);
    ~mailbox();

    int32_t domain = 0;            // the account's domain
    bool counted = false;          // queue and counts made during this event
    shared_string state;           // `is`
    shared_string message_queue;   // `i1`: "<row>:<number>" entries
    shared_string digits;          // `i2`
    shared_string counts;          // `i3`: new, saved, new urgent, saved urgent
    int32_t message_id = 0;        // `i4`
    shared_string speed;           // `i5`
    int32_t pin_failures = 0;      // `i6`
    shared_string prompts;         // `if`

    // The methods live in apps/mailbox/.

    // Enters the state: timers, recordings, the call object's state and
    // the state's prompts.
    void play_state(const shared_string& new_state);
    // The prompts or the recording of the call ended.
    void on_audio_end();
    // The first state of a call: of the owner (owner), or of a caller who
    // leaves a message.
    shared_string first_state(bool owner);
    // "menu" without messages, else "read_messages" (counts first).
    shared_string state_after_menu();
    // message_queue and counts from the message store.
    void count_text();
    // The retention policy; count is how many messages must make room.
    void full_check(int32_t count);
    // Deletes the account's unfinished own recordings ("msg" rows).
    void delete_unfinished();
    // Plays what is left of `prompts`; false when nothing was.
    bool play_pending();
    // The next message of the queue (drop: the first entry is done).
    void advance_message(bool drop);
    // Arms "inactive" for seconds + 300 s.
    void set_inactivity_timer(int32_t seconds);
    // Whether a call-back to the number is allowed.
    bool callback_allowed(const shared_string& number) const;
    // The prompt list of the current state (greeting: the number the
    // route asked for, 0 for none).
    shared_string state_prompts(int32_t greeting);
    // Ends the call: no call object state, 487 to the caller.
    void end_call();
    // Deletes the message file (and the MP3) when no row names it any more.
    static void check_references(const shared_string& file, const shared_string& mp3);

    // ---- entries of a call (apps/mailbox/mailbox_calls.cpp) ----

    // Serves a call that reached the mailbox: owner (the caller is known to
    // be the owner), greeting (the personal greeting the route chose, 0).
    void answer(bool owner, int32_t greeting);
    // A call to one of the extension's fax numbers.
    void start();
    // Plays the owner's message (row id text) at once when no PIN is due.
    void start_direct(const shared_string& message);
    // The star-code entries into "greet_prerec", "name_prerec" and "rec1".
    void record_greeting();
    void record_name();
    void record_start();
    // Takes the call into one of those recording states, with its prompts.
    void enter_recording_state(const char* recording_state);
    // Replays the greeting after an attended transfer into the mailbox.
    void announcement_state();
    // Hands the call to the outside voicemail address.
    void external_redirect(const shared_string& address);
    // The greeting's escape keys 0, 3 and 9; true when the call left.
    bool escape(const shared_string& key);
    // Stops the prompt that is playing (dialog state 200 "Ok").
    void post_ok();
    // A named call timer of the mailbox ran out.
    void on_timeout(const shared_string& name);
    // One key event (apps/mailbox/mailbox_keypad.cpp).
    void on_dtmf(const shared_string& key);

    // ---- the end of a call (apps/mailbox/mailbox_hangup.cpp) ----

    // Finishes the call: the recording, the missed-call mail, the purge and
    // the recount.
    void on_hangup();
    // Ends the recording of message_id; true when it was shorter than the
    // minimum (seconds, 0: none) and was discarded.
    bool message_too_short(int32_t minimum_seconds);
    // Announces a kept message: notification, message waiting, cell phones.
    void check_short_mwi(int32_t message);

private:
    shared_string greeting(int32_t number);
    shared_string greeting_list();
    shared_string main_menu();
    shared_string read_counts();
    shared_string read_message();
    shared_string message_options();
    shared_string recording_options();
    shared_string forwarding_options();
    shared_string language() const;
    void start_recording_state();
    void start_fax();
    void take_call();
    void fax_reception(bool force);
    bool pin_key(const shared_string& ch);
    void reading_key(char ch);
    void moving_key(char ch);
    void owner_key(char ch);
    void dial_as(int32_t calling_account, const shared_string& number);
    void cleanup_before_leaving();
};

// A conference room's call ("conference"). Reads and writes `is`, `if`,
// `i1` ... `i4` and `i6`; `i3` holds the role and, when not 0, the
// schedule row ("chair 12").
class conference : public call_application {
public:
    explicit conference(int32_t call);
    ~conference();

    int32_t domain = 0;       // the row's `domain`
    shared_string state;      // `is`
    shared_string prompts;    // `if`
    shared_string digits;     // `i1`
    shared_string command;    // `i2`
    shared_string role;       // `i3`, first word
    int32_t schedule = 0;     // `i3`, second word
    shared_string room;       // `i4`
    shared_string name_file;  // `i6`

    // The methods live in apps/conference/.

    // Takes a new call: answers it and leads it into the first state.
    void start();
    // Changes the state and runs what the new state starts.
    void enter(const shared_string& new_state);
    // The prompt that was playing ended.
    void on_audio_end();
    // The call timer ran out: a caller still in the menu is hung up.
    void on_timeout();
    // One key of the caller.
    void on_dtmf(const shared_string& key);
    // The caller hung up.
    void on_hangup();
    // A star code puts the answered call into the account's room.
    void join_room(int32_t room_account);
    // The step after the caller was identified (by the room's `intro`).
    void ask_name();
    // Whether the room asks for a PIN.
    bool needs_pin() const;
    // The calls of the room; in_conversation: only those in "conference".
    int32_t participants(bool in_conversation) const;
    // The prompt list of the current state (may enter "conference").
    shared_string state_prompts();
    // Plays the first prompt of `prompts`; false when there is none.
    bool play_next_prompt();
    // The state a new call starts in.
    shared_string initial_state() const;
    // Whether some call of the room (this one included) is a moderator.
    bool has_moderator() const;
    // Whether every other call of the room is a participant.
    bool moderator_left() const;
    // The room's music for this caller; stopping everybody else's.
    void set_moh();
    void moh_source(shared_string& source, shared_string& seek, int32_t& volume, int32_t& moh_row) const;
    void stop_others_music();

    // A column of the room's "conferences" row.
    shared_string room_setting(const char* column) const;

private:
    void enter_conversation();
    void record_moderator();
    void music_rule();
    void pin_key(const shared_string& key);
    void command_key(const shared_string& key);
    void language_key(const shared_string& key);
    // The booking's value of the column when set, else the room's.
    shared_string rule(const char* column) const;
    // Sets `room` and saves it to `i4` at once.
    void set_room(const shared_string& key);
    // Every other call object of the room.
    std::vector<int32_t> others_in_room() const;
};

// A paging group's call ("hoot"). Reads and writes `is`, `if`, `i1`,
// `i2` (decimal) and `i3`.
class hoot : public call_application {
public:
    explicit hoot(int32_t call);
    ~hoot();

    shared_string state;     // `is`
    shared_string prompts;   // `if`
    shared_string members;   // `i1`: answered members' Call-IDs, TAB-separated
    int32_t pending = 0;     // `i2`
    shared_string message;   // `i3`: the page message being played
};

// A call parked on an orbit ("orbit"). Reads and writes `is`, `if`, `i1`
// and `i8`.
class orbit : public call_application {
public:
    // leg 0: the row's `leg`.
    orbit(int32_t call, int32_t leg_argument);
    ~orbit();

    int32_t domain = 0;      // the owner's domain
    int32_t parker = 0;      // the row's `ia`
    shared_string state;     // `is`
    shared_string prompts;   // `if`
    shared_string slot_i1;   // `i1`
    shared_string slot_i8;   // `i8`

    // The methods live in apps/park/.

    // Takes the call over: unless keep, the other legs hang up; the parked
    // leg is answered and hears the orbit's music; the parker (an
    // extension) gets the reminder timer.
    void start(bool keep);
    // The orbit's music on hold, else the domain's.
    void play_moh(shared_string& source, shared_string& seek, int32_t& volume, int32_t& moh_row) const;
    // The timer "park_reminder": the call goes to the reminder's target,
    // or the reminder is tried again in 20 s.
    void on_timeout(const shared_string& name);
};

// A service flag's call ("srvflag"). Reads and writes `is`, `if` and `i1`.
class service_flag : public call_application {
public:
    explicit service_flag(int32_t call);
    ~service_flag();

    int32_t domain = 0;      // the account's domain
    shared_string state;     // `is`
    shared_string prompts;   // `if`
    shared_string digits;    // `i1`
};

// A call the system places itself ("caller"). Reads no account.
class caller : public call_application {
public:
    explicit caller(int32_t call);
    ~caller();

    shared_string kind;         // `is`
    int32_t owner = 0;          // `i1`
    int32_t answer_timeout = 0; // `i2`
    shared_string party;        // `i3`
    shared_string target;       // `i4`
    int32_t param = 0;          // `i5`
    shared_string caller_id;    // `i6`

    // The methods live in apps/caller/ (apps/caller/caller.h tells more).

    // Each sets the kind's fields and places the first call; when that
    // fails the call ends with 486. The click-to-dial starters also log
    // and give false then.
    void start_camp(const shared_string& target_text);
    void start_mwi(const shared_string& target_text, int32_t seconds);
    bool start_click_to_dial(const shared_string& destination, const shared_string& own_number,
                             const shared_string& caller_number);
    bool start_click_to_dial2(const shared_string& destination, const shared_string& own_number,
                              const shared_string& caller_number);
    void start_jc(const shared_string& target_text, const shared_string& party_text, int32_t schedule);
    void start_wakeup(const shared_string& target_text, const shared_string& party_text);
    void start_acd(const shared_string& target_text, const shared_string& party_text, int32_t entry,
                   int32_t seconds);
    void start_callback(const shared_string& target_text, const shared_string& party_text, int32_t account_id);
    void start_ccb(const shared_string& target_text, const shared_string& party_text, int32_t account_id);
    // Places the first call (intercom: the intercom melody); true when it
    // was placed.
    bool dial(bool intercom);
    // The leg with the Call-ID answered.
    void on_response(const shared_string& leg_call_id);
    void on_dtmf(const shared_string& digits);
    void on_audio_end();
    // The leg's timer ran out (0: the call timer).
    void on_timeout(int32_t timer_leg);
    // The leg with the Call-ID failed with the status.
    void on_rejected(int32_t status, const shared_string& leg_call_id);
    // The notice that the wake-up call on the leg was not answered.
    bool wakeup_failed(int32_t failed_leg, const shared_string& reason);
    // The kind's announcement; empty for kinds without one.
    shared_string prompts() const;
    // Writes caller_id (in global form) as the user of the call's From.
    void set_from_number();

private:
    void hang_up_busy();
    // Sets the kind, its answer time and the number shown, then makes the
    // first call; when it cannot be made, hangs up with 486 and is false.
    bool launch(const char* kind_text, int32_t seconds, const shared_string& number, bool intercom);
    void dial_party();
    void return_to_group(const char* outcome);
};

} // namespace pbx
