#pragma once
// Star codes: the feature codes a domain configures in its "domains" columns
// code_*. A dialled text is a star code when it begins with one of them.
//
// Dialling hands a star code dialled by an extension first to
// star_code_number, which turns the codes that stand for a number (call
// return, redial, speed dial) into that number or gives the call to an
// intercom or cell-phone call, and then, when no number came of it, to
// handle_star_code, which joins the caller to an existing call (retrieve
// from a park orbit or a mailbox, pickup, connect to a leg, pull a call back
// from the cell phone) or gives the call to the star-code object of the
// feature codes.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Whether the text begins with the code; false for an empty code.
bool begins_with_code(const shared_string& text, const shared_string& code);

// Whether the text begins with one of the domain's codes that the feature
// codes carry out (park, call forwarding, do not disturb, agent log-in ...),
// tested in a fixed order; false when every such column is empty.
bool match_star_code(int32_t domain, const shared_string& text);

// Whether any leg of the account runs over a trunk.
bool has_trunk_leg(int32_t account);

// Carries out the star code that the account dialled on leg (its row id) of
// call (its cobjs row) in domain. True when the code was handled: the call
// now belongs to a star-code action or was joined to another call. False
// when the text is empty or matches no code; dialling then goes on with the
// text as a number.
bool handle_star_code(int32_t call, int32_t leg, int32_t account, int32_t domain, const shared_string& text);

// What star_code_number made of a dialled star code.
struct star_code_result {
    // An intercom or cell-phone call took the call: dialling stops.
    bool handed_over = false;
    // The speed-dial lookup ran (no call return, redial, intercom or
    // cell-phone code matched); an emergency number's notification belongs
    // after this step only.
    bool speed_dial = false;
    // The number to dial instead of the text (call return, redial, speed
    // dial); empty when none. The call's `to` has been written with it.
    shared_string number;
};

// The codes of an extension's star code that yield a number to dial: call
// return and redial (the account settings "call_return" and
// "call_redial"), intercom ("picom" permission) and cell phone ("pcc"
// permission), which hand the call to an attendant object, and the speed
// dials of the address book (the account's row, then the domain-wide row).
star_code_result star_code_number(int32_t call, int32_t account, int32_t domain, const shared_string& number);

} // namespace pbx
