#pragma once
// The scripts of a trunk: "trunks.js" and "trunk-<code>.js" (the trunk's
// column code) write the request headers of an outgoing trunk call
// (global function header) and read the numbers of an incoming one
// (global function number). Each trunk with a code runs them in an engine
// context of its own, on a heap of its own, so that trunks do not share
// global state; the context is made at the first call and kept for the
// life of the process.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>
#include <map>

#include "call/neighbours.h"
#include "core/shared_string.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

// Trunk row id -> its engine context.
extern std::map<int32_t, duk_context*> trunk_script_contexts;

// header({cobj, legs, settings, uri, ani, cnam, number, clip, user}): each
// own property of the answer (or of a thrown object) becomes a header of
// headers (replacing an entry of the same key): an object {name, uri} as
// its name-address text, a string as it is, anything else as "". False at
// once when the trunk has no code; true otherwise.
bool jsTrunkHeaders(int32_t trunk, int32_t account, int32_t call, bool clip, const shared_string& uri,
                    const shared_string& ani, const shared_string& cnam, const shared_string& number,
                    variable_list& headers);

// number({settings, uri, to, from, pai, ppi, rpi}): did and ani of the
// answer (or of a thrown object) into the two outputs, "" when absent.
// False at once when the trunk has no code; true otherwise.
bool jsTrunkNumber(int32_t trunk, const shared_string& uri, const shared_string& to, const shared_string& from,
                   const shared_string& pai, const shared_string& ppi, const shared_string& rpi, shared_string& did,
                   shared_string& ani);

} // namespace pbx
