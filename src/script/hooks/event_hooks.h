#pragma once
// The script events of calls and of a few settings and requests: the call
// data record of a finished call ("cdr"), the state changes of call legs,
// authorisation codes, guest logins, soft-phone settings, agent-group
// information and dialog states. The events go to system.emit, an emitter
// that the scripts define; no hook here loads a script of its own.
//
// Control half, under ctrl_run_mutex, on script_context.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

struct dialog_list;

// What a body of a protected call (script_call.h) reads from the tables
// while it builds an object for the scripts. The engine leaves the body by
// longjmp when a script throws (a listener, a setter that a script put on
// Object.prototype) or memory runs out, and the destructors of whatever the
// body's frame holds are then skipped: a string of a table cell would stay
// in the ring of the cell's buffer after its frame is gone. So the body
// reads every text into this record, which belongs to the caller of the
// protected call, and pushes it from there.
struct script_object_texts {
    shared_string text;         // the text being stored
    shared_string second;       // a second text read beside it
    shared_string key;          // the value that selects the rows of a list
    std::vector<shared_string> words;  // the words of a list property
    std::vector<int32_t> ids;   // the rows of a list property
};

// Pushes the call object of the "cobjs" row, or of the "legs" row, as the
// scripts see it; a row that does not exist gives empty strings and zero
// numbers. The texts go through texts (above).
void js_push_call_object(duk_context* ctx, int32_t call, script_object_texts& texts);
void js_push_leg_object(duk_context* ctx, int32_t leg, script_object_texts& texts);

// system.emit("cdr", record) with the call data record of the "cdr" row
// and its recordings, states, trunk legs and extension legs.
void jsEmitCdr(int32_t domain, int32_t cdr_row);
// system.emit(event, {leg, call, user}).
void jsEmitCallEvent(const char* event, int32_t call, int32_t leg, int32_t account);

// system.emit(event, {user, domain, authdata}).
void jsEmitOAuthCode(const shared_string& event, int32_t account, int32_t domain, const shared_string& code);
// system.emit("guest-login", {id, data}); the script answers the connection.
void jsEmitGuestLogin(int32_t connection, const shared_string& body);
// system.emit(event, {user, domain, data}).
void jsEmitCallback(const shared_string& event, int32_t account, int32_t domain, const shared_string& data);
// system.getAcdInfo({id, user, domain, data}) when it is a function.
void jsGetAcdInfo(int32_t connection, int32_t account, int32_t domain, const shared_string& body);
// system.emit("dialog", {version, domain, user, state}), only while
// system.events.dialog is defined.
void jsEmitDialogState(int32_t domain, int32_t account, const dialog_list& list);

} // namespace pbx
