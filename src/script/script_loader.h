#pragma once
// Loading scripts into an engine context. Scripts are files of the web page
// store at system level: the built-in ones, or an administrator's modified
// copy. A script is compiled and run again only when the text fetched for
// it differs from the last text compiled under its name in that context.
#include <map>

#include "core/shared_string.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

// Context -> script name -> the text last compiled for that name there. An
// entry is made on first lookup (empty text) and never removed.
extern std::map<duk_context*, std::map<shared_string, shared_string>> loaded_script_texts;

// The built-in script set, in loading order.
extern const char* const builtin_script_names[];
inline constexpr int builtin_script_count = 13;

// The store's file of that name as the whole system sees it (no domain, no
// user); empty when there is none.
shared_string get_script_text(const shared_string& name);

// Runs text under name in ctx unless it is the text last run there under
// that name. Before a changed text compiles, the global filename is set to
// the name and system.off (when a script defined it) is called. Failures
// are logged: "Compilation for <name> failed: <error>" (scripting, level
// 1), "Script error Load <name>", "Script error Turn off <name>".
void load_script(duk_context* ctx, const shared_string& name, const shared_string& text);

// Creates script_context with its global objects and the stash objects
// webclient, timeout, mysql and cgiclient, then loads the built-in set and
// every script that "manifest.json" names (member names in byte order).
// A second call does nothing.
void load_builtin_scripts();

// Loads into ctx every script that "manifest.json" names: the members of
// its top-level object, in byte order of their names. A missing, empty or
// non-object manifest loads nothing.
void load_manifest_scripts(duk_context* ctx);

// Compiles and runs a text posted by an administrator in script_context,
// every time (file name "script"); true when it compiled and ran without
// an error.
bool run_posted_script(const shared_string& text);

} // namespace pbx
