#pragma once
// The phone dial-plan file and the area-code file: reference data that
// administrators may edit through the web interface.
//
// The phone dial-plan file (its name is setting 198, "dialplans.xml" by
// default) holds named dial plans for desk phones, one text per phone
// vendor, which provisioning writes into the phones' configuration:
//
//     <dialplans default="de">
//       <plan name="de" style="row">
//         <vendor pattern="snom">([2-8]xx|9.T)</vendor>
//         <vendor pattern="yealink">{prefix}xxx|0.</vendor>
//       </plan>
//     </dialplans>
//
// "areacodes.xml" holds named areas, each a set of number prefixes separated
// by blanks, that dial-plan patterns name in a group ("[ab]xxx"):
//
//     <codes>
//       <area name="ab" description="Area AB">30 40 89</area>
//     </codes>
//
// Both are read once at start-up (the dial-plan file first, then the area
// codes) and again whenever the file is saved. A reload only adds and
// replaces: a plan named again gets its new vendor list, an area named
// again keeps its old prefixes and gains the new ones; plans and areas left
// out of the file stay until the process ends.
//
// Start-up loads before the threads run; afterwards the control half
// reloads and reads under ctrl_run_mutex. The tables have no lock of their
// own.
#include <cstdint>
#include <set>

#include "core/shared_string.h"
#include "core/text_utils.h"

namespace pbx {

// ---- phone dial plans ----

// Builds or updates the phone dial plans from the file's text. A text whose
// root is not "dialplans" changes nothing.
void load_dialplans(const shared_string& text);

// The dial-plan text of the plan for the phone vendor with "{prefix}"
// filled in by the domain's mb_prefix. A plan name that is not loaded falls
// back to the default plan (names are stored in lower case, so an
// upper-case request does too); no plan and no default gives "" silently;
// a vendor the plan does not list (whole text, case ignored) gives "" with
// "Could not find a dial plan for vendor %s" (PROV 7).
shared_string get_dialplan(int32_t domain, const shared_string& plan_name, const shared_string& vendor);

// Appends {"id":<plan name>,"name":<dictionary name, else the plan name>}
// for every plan in byte order of the names.
void list_pnp_dialplans(string_vector& list, const shared_string& language);

// ---- areas ----

using area_prefix_set = std::set<shared_string>;

// Builds or updates the areas from the text of "areacodes.xml". A text whose
// root is not "codes" changes nothing; an area without name or description
// logs "Unrecognized area code %s" (APP 1) and is skipped.
void load_area_codes(const shared_string& text);

// The prefixes of the area of that (lower-case) name; null when no such area
// is loaded. The set stays valid until the next load_area_codes or
// clear_phone_dialplans.
const area_prefix_set* find_area_prefixes(const shared_string& name);

// Whether the area is loaded and text is exactly one of its prefixes.
bool area_has_prefix(const shared_string& name, const shared_string& text);

// Appends {"name":…,"description":…} for every area in name order.
void list_area_codes(string_vector& list);

// Forgets every plan, the default plan and every area (tests; a process
// never needs it).
void clear_phone_dialplans();

} // namespace pbx
