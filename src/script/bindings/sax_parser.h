#pragma once
// The streaming SAX parser of scripts: system.saxWrite(parser, text, emit)
// runs the state machine over one chunk and answers the new state as a
// fresh object, which the script copies back into its parser. All state
// travels in that object between calls; the machine never rejects input.
//
// The state numbers are an interface: scripts keep them between calls.
//   0 before the first markup        17 processing-instruction target
//   1 text                           18 processing-instruction body
//   2 entity in text                 19 processing instruction, after "?"
//   3 after "<"                      20 open-tag name
//   4 markup declaration ("<!")      21 open tag, after "/"
//   5 quoted text in a declaration   22 open tag, between attributes
//   6 DOCTYPE                        23 attribute name
//   7 quoted text in DOCTYPE         24 attribute name, then white space
//   8 internal subset of DOCTYPE     25 before an attribute value
//   9 quoted text in the subset      26 quoted attribute value
//  11 comment                        27 after a quoted attribute value
//  12 comment, after "-"             28 unquoted attribute value
//  13 comment, after "--"            29 entity in a quoted value
//  14 CDATA section                  30 entity in an unquoted value
//  15 CDATA, after "]"               31 close-tag name
//  16 CDATA, after "]]"              32 close tag, after white space
// 10 is not used; an unknown state skips every byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

struct sax_state {
    int32_t state = 0;
    std::string text_node;        // text not yet emitted
    std::string sgml_decl;        // what followed "<!" so far
    std::string tag_name;
    std::string proc_inst_name;
    std::string proc_inst_body;
    std::string cdata;
    std::string comment;
    std::string doctype;
    std::string attrib_name;
    std::string attrib_value;
    std::string entity;           // the characters after "&" so far
    int32_t return_state = 0;     // where an entity goes back to
    int32_t entity_state = 0;     // 2, 29 or 30
    bool saw_root = false;        // an open tag has been seen
    bool closed_root = false;     // the open-tag stack was emptied by a close
    uint8_t q = 0;                // the quote that opened the current quoted text
    std::vector<std::string> tags; // open elements, outermost first

    // Reads the properties of the object at index (nothing of an
    // other value). A property's getter may throw: call it in a safe call.
    void load(duk_context* ctx, int index);
    // Pushes a new plain object with the state's properties.
    void store(duk_context* ctx) const;
};

enum class sax_event : uint8_t {
    text,                   // text
    open_tag,               // tag name
    attribute,              // name, value
    close_tag,              // tag name
    comment,                // comment text
    open_cdata,             // none
    cdata,                  // CDATA text
    close_cdata,            // none
    doctype,                // doctype text
    sgml_declaration,       // declaration text
    processing_instruction, // target, body
};

// The script's name of an event ("ontext", "onopentag", ...) and the
// number of its string arguments.
const char* sax_event_name(sax_event event);
int sax_event_arguments(sax_event event);

// Receives the events of a run; unused arguments are empty.
struct sax_sink {
    void (*emit)(void* arg, sax_event event, std::string_view a, std::string_view b);
    void* arg;
};

// Runs the machine over the bytes. Before every event other than text the
// pending text is flushed as a text event; text still pending at the end
// stays in text_node.
void sax_parse(sax_state& state, const char* bytes, size_t n, const sax_sink& sink);

// The text of an entity name: the five XML names, a numeric reference of a
// valid code point (1 to 0x10FFFF, no surrogate) as UTF-8, the reference
// as written ("&#...;") for any other numeric one, else the name itself.
std::string sax_decode_entity(const std::string& name);

// Closes the element named by the tag name (see sax_parser.cpp); an empty
// name goes into the text as "</>".
void sax_close_tag(sax_state& state, const sax_sink& sink);

// system.saxWrite(parser, text, emit) -> new state object. Every event is
// a protected call of emit(name, args...); what it answers or throws is
// dropped. A text that is not a string raises the type error.
int js_sax_write(duk_context* ctx);

} // namespace pbx
