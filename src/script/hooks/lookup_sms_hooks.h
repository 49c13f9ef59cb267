#pragma once
// The caller lookup of "lookup.js" (a spam score or names for an incoming
// call, answered later) and the SMS and MMS of "sms.js" (received from and
// sent to the SMS provider).
//
// A lookup that the script takes on is pending until its answer: only the
// first answer for a call routes it; a later one is refused and logged.
// A lookup not answered within lookup_timeout_seconds routes the call with
// score "0" and logs "Lookup timeout for <Call-ID>".
//
// Control half, under ctrl_run_mutex, on script_context.
#include <cstdint>

#include "core/shared_string.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

struct call_request;

inline constexpr int32_t lookup_timeout_seconds = 30;

// Where an answered or timed-out lookup continues: route_call
// (call/routing/route.h); tests put a recorder in its place.
extern void (*lookup_continue_call)(const call_request& request, const shared_string& score,
                                    const shared_string& melody);

// system.lookup(domain name, provider, {uri, from-display, from-number,
// to-display, to-number}, call state, js_lookup_answer) when it is a
// function. True (the call waits) only when it returns the boolean true.
bool jsLookup(int32_t domain, const call_request& request, const shared_string& provider, const shared_string& uri,
              const shared_string& from_display, const shared_string& from_number, const shared_string& to_display,
              const shared_string& to_number);
// answer(call state, {score, from-display, from-number, to-display,
// to-number, melody}): the call of the state is routed with the answer.
int js_lookup_answer(duk_context* ctx);
// The timer's end of a pending lookup (also for tests): routes the call
// with score "0" when it is still pending.
void js_lookup_timeout(const shared_string& call_id);
// Seconds left of the pending lookup of the Call-ID; 0 when none is
// pending.
int32_t lookup_pending_seconds(const shared_string& call_id);

// system.sms.recv(method, target, body, js_sms_answer) when it is a
// function.
void jsReceiveSms(const shared_string& method, const shared_string& target, const shared_string& body);
// answer(message): {from, to, content, content-type, text} delivers an MMS
// when it has content, then an SMS when it has text.
int js_sms_answer(duk_context* ctx);
// system.sms.send({from, to, text, url, content-type}) when it is a
// function; url and content-type only when not empty.
void jsSendSms(const shared_string& from, const shared_string& to, const shared_string& text,
               const shared_string& content_type, const shared_string& url);
void jsSendSmsNoResult(const shared_string& from, const shared_string& to, const shared_string& text);
// system.sms.send({from, to, text, wav}).
void jsSendSmsWav(const shared_string& from, const shared_string& to, const shared_string& text,
                  const shared_string& wav);

} // namespace pbx
