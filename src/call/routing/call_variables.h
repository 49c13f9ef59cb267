#pragma once
// The named variables that an action URL of a call carries: the full set
// when a call object is created (caller, called party and routing target in
// several number forms), the short set when a group connects a caller to a
// member. The request itself is made by call_neighbours.action_url_send.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "call/neighbours.h"
#include "core/shared_string.h"

namespace pbx {

// Forms of a global number n: n without its "+" (e164); without "+1" when
// it starts so, else "011" and n less its first character (nanpa); n
// (plus); "00" and n less its first character (row).
shared_string number_form_e164(const shared_string& n);
shared_string number_form_nanpa(const shared_string& n);
shared_string number_form_row(const shared_string& n);

// The variables of a new call: id, from (+ -ani-raw, -ani and the four
// forms, -display), to (likewise), callid, domain, lang, clip, trunk ("lo"
// over the loopback trunk, else the trunk's name), extension (the account's
// name), source (the leg's), target (global form, -ani and the four forms).
action_url_fields call_variables_from_to_fields(int32_t call, int32_t leg, int32_t domain,
                                                const shared_string& target, bool loopback, int32_t trunk,
                                                int32_t account);

// Sends the new call's variables to url; an empty url sends nothing and
// builds nothing.
void call_variables_from_to(int32_t call, int32_t leg, int32_t domain, const shared_string& url,
                            const shared_string& target, bool loopback, int32_t trunk, int32_t account);

// The connected call's variables (id, from, to, callid, domain, lang, clip,
// group, extension), sent to the extension's "acturl_connect" and then the
// domain's; an empty URL sends nothing.
void call_variables(int32_t call, int32_t domain, int32_t group, int32_t extension);

} // namespace pbx
