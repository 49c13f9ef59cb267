// The streaming SAX parser of scripts: a 1 MB document written in 64 KB
// chunks with an empty emit function.
//
//   BM_SaxWriteNative   system.saxWrite, the state carried between chunks
//   BM_SaxWriteScript   the same states as a loop written in JavaScript,
//                       run by the engine (the naive alternative)
//
// The document gives 104,696 events; both loops must count the same.
//
// Baseline (release build, shared 8-core machine under load average 14-17,
// one core of 2-7; CPU time, medians of 5; targets in brackets):
//   BM_SaxWriteNative   32 ms, 31 MB/s      [>= 20 MB/s]
//   BM_SaxWriteScript   1270 ms, 0.8 MB/s   [native >= 20x faster: 39x]
// Most of the native time is the protected call of emit per event.
#include <benchmark/benchmark.h>

#include <string>

#include <duktape.h>

#include "script/script_heap.h"
#include "script/script_host.h"

using namespace pbx;

namespace {

// The JavaScript loop: the native machine's states for text, tags,
// attributes, entities, comments, CDATA and processing instructions.
const char* const script_sax = R"JS(
function saxScriptWrite(p, chunk, emit) {
  var s = p.state || 0, text = p.textNode || '', tag = p.tagName || '', an = p.attribName || '',
      av = p.attribValue || '', ent = p.entity || '', ret = p.returnState || 0, q = p.q || '',
      decl = p.sgmlDecl || '', cdata = p.cdata || '', comment = p.comment || '',
      pin = p.procInstName || '', pib = p.procInstBody || '', tags = (p.tags || []).slice(),
      sawRoot = !!p.sawRoot, closedRoot = !!p.closedRoot;
  function white(c) { return c === ' ' || c === '\t' || c === '\n' || c === '\r'; }
  function nameStart(c) { return c === ':' || c === '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
  function nameChar(c) { return nameStart(c) || c === '-' || c === '.' || (c >= '0' && c <= '9'); }
  function entChar(c) { return c === '#' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
  function flush() { if (text) { emit('ontext', text); text = ''; } }
  function ev(name, a, b) { flush(); emit(name, a, b); }
  function open() { tags.push(tag); sawRoot = true; ev('onopentag', tag); s = 1; tag = ''; an = ''; av = ''; }
  function close() {
    while (tags.length) { var t = tags.pop(); ev('onclosetag', t); if (t === tag) break; }
    if (!tags.length) closedRoot = true;
    tag = ''; an = ''; av = ''; s = 1;
  }
  function attr() { ev('onattribute', an, av); an = ''; av = ''; }
  function decode(n) {
    return n === 'amp' ? '&' : n === 'lt' ? '<' : n === 'gt' ? '>' : n === 'quot' ? '"' : n === 'apos' ? "'" : n;
  }
  for (var i = 0; i < chunk.length; i++) {
    var c = chunk.charAt(i);
    switch (s) {
    case 0: if (c === '<') s = 3; else if (!white(c)) { text = c; s = 1; } break;
    case 1: if (c === '<') s = 3; else if (c === '&') s = 2; else text += c; break;
    case 2: case 29: case 30:
      ret = s === 2 ? 1 : s === 29 ? 26 : 28;
      if (entChar(c)) { ent += c; break; }
      var out = c === ';' ? decode(ent) : '&' + ent + c;
      if (s === 2) text += out; else av += out;
      ent = ''; s = ret; break;
    case 3:
      if (c === '!') { decl = ''; s = 4; } else if (c === '/') { tag = ''; s = 31; }
      else if (nameStart(c)) { tag = c; s = 20; } else if (c === '?') { pin = ''; pib = ''; s = 17; }
      else if (!white(c)) { text += '<' + c; s = 1; }
      break;
    case 4:
      if ((decl + c).toUpperCase() === '[CDATA[') { ev('onopencdata'); decl = ''; cdata = ''; s = 14; }
      else if (decl + c === '--') { comment = ''; decl = ''; s = 11; }
      else if (c === '>') { ev('onsgmldeclaration', decl); decl = ''; s = 1; }
      else decl += c;
      break;
    case 11: if (c === '-') s = 12; else comment += c; break;
    case 12: if (c === '-') { s = 13; if (comment) ev('oncomment', comment); comment = ''; } else { comment += '-' + c; s = 11; } break;
    case 13: if (c === '>') s = 1; else { comment += '--' + c; s = 11; } break;
    case 14: if (c === ']') s = 15; else cdata += c; break;
    case 15: if (c === ']') s = 16; else { cdata += ']' + c; s = 14; } break;
    case 16:
      if (c === '>') { if (cdata) ev('oncdata', cdata); ev('onclosecdata'); cdata = ''; s = 1; }
      else if (c === ']') cdata += ']'; else { cdata += ']]' + c; s = 14; }
      break;
    case 17: if (white(c)) s = 18; else if (c === '?') s = 19; else pin += c; break;
    case 18: if (white(c) && !pib) break; if (c === '?') s = 19; else pib += c; break;
    case 19: if (c === '>') { ev('onprocessinginstruction', pin, pib); pin = ''; pib = ''; s = 1; } else { pib += '?' + c; s = 18; } break;
    case 20: if (nameChar(c)) tag += c; else if (c === '>') open(); else if (c === '/') s = 21; else s = 22; break;
    case 21: if (c === '>') { var keep = tag; open(); tag = keep; close(); } else s = 22; break;
    case 22: case 27:
      if (white(c)) { if (s === 27) s = 22; }
      else if (c === '>') open();
      else if (c === '/') s = 21;
      else if (nameStart(c)) { an = c; av = ''; s = 23; }
      break;
    case 23:
      if (white(c)) s = 24; else if (nameChar(c)) an += c; else if (c === '=') s = 25;
      else if (c === '>') { av = an; attr(); open(); }
      break;
    case 24:
      if (white(c)) break;
      if (c === '=') { s = 25; break; }
      av = ''; attr();
      if (nameStart(c)) { an = c; s = 23; } else if (c === '>') open(); else s = 22;
      break;
    case 25: if (white(c)) break; if (c === '"' || c === "'") { q = c; s = 26; } else { av = c; s = 28; } break;
    case 26: if (c === q) { attr(); q = ''; s = 27; } else if (c === '&') s = 29; else av += c; break;
    case 28:
      if (white(c) || c === '>') { attr(); if (c === '>') open(); else s = 22; }
      else if (c === '&') s = 30; else av += c;
      break;
    case 31:
      if (!tag) { if (nameStart(c)) tag = c; }
      else if (nameChar(c)) tag += c; else if (c === '>') close(); else s = 32;
      break;
    case 32: if (c === '>') close(); break;
    }
  }
  return { state: s, textNode: text, sgmlDecl: decl, tagName: tag, procInstName: pin, procInstBody: pib,
           cdata: cdata, comment: comment, attribName: an, attribValue: av, entity: ent, returnState: ret,
           sawRoot: sawRoot, closedRoot: closedRoot, q: q, tags: tags };
}
var saxBenchEvents = 0;
function saxBenchEmpty() {}
function saxBenchCount() { saxBenchEvents++; }
)JS";

// About 1 MB of CSTA-like events: attributes, text, entities, comments, CDATA.
std::string bench_document()
{
    // The prologue and the open root element give six events outside the loop: the processing
    // instruction, the line break after it, the xmlns attribute, the root's open tag, the line
    // break after that and, at the very end, the root's close tag.
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<events xmlns=\"http://example.net/csta\">\r\n";
    // The size is tested only before each element is added, so the last one may pass the limit.
    // With a one- to four-digit i an element takes 277 to 292 bytes, and the loop stops after
    // 3,610 of them. At 29 events each, text between tags included, that is 3,610 x 29 + 6 =
    // 104,696 events. Changing the template or the limit changes this count.
    for (int i = 0; doc.size() < (1u << 20) - 200; ++i) {
        const std::string n = std::to_string(i);
        doc += "<DeliveredEvent monitor=\"" + n + "\" kind='call'>\r\n"
               "<connection callID=\"c" + n + "\" deviceID=\"40" + n + "\"/>\r\n"
               "<alertingDevice><deviceIdentifier>N&lt;" + n + "&gt; Sales &amp; Support</deviceIdentifier>"
               "</alertingDevice>\r\n<!-- leg " + n + " -->\r\n<note><![CDATA[a < b]]></note>\r\n"
               "<cause>newCall</cause>\r\n</DeliveredEvent>\r\n";
    }
    // Closing the root brings the document to 1,048,663 bytes, 87 more than 16 full chunks, so a
    // pass makes 17 calls and the last one is very short. The script loop keeps the final line
    // break as pending text and emits no event for it.
    doc += "</events>\r\n";
    return doc;
}

// One engine serves both benchmarks and all their repetitions, so the native and the script loop
// run in the same heap with the same globals. It is built on first use and kept until the process
// ends.
duk_context* bench_engine()
{
    static duk_context* ctx = [] {
        duk_context* c = create_script_heap();
        init_script_globals(c);
        // Defines saxScriptWrite, the emit functions and the event counter as globals, which
        // write_document and counted_events later look up by name.
        duk_peval_string_noresult(c, script_sax);
        return c;
    }();
    return ctx;
}

// The cuts take no notice of the markup: a chunk may end inside a tag, an entity or a comment, so
// the parser state has to survive from one call to the next.
const size_t chunk_size = 64 * 1024;

// Writes the document in chunks through the named global function
// (called on system for the native one) with the named emit function.
void write_document(duk_context* ctx, const std::string& doc, const char* function, bool native, const char* emit)
{
    // The empty object is the state for the first chunk; the script loop reads its absent fields
    // as state 0, empty strings and no open tags. From here on one state value stays on the stack
    // between the rounds.
    duk_push_object(ctx);
    for (size_t at = 0; at < doc.size(); at += chunk_size) {
        // Both branches leave just the function above the state. The system object serves only to
        // find the native function and is removed again, since duk_pcall passes no object as this.
        if (native) {
            duk_get_global_string(ctx, "system");
            duk_get_prop_string(ctx, -1, function);
            duk_remove(ctx, -2);
        } else {
            duk_get_global_string(ctx, function);
        }
        // The call consumes its arguments, so a copy of the state is passed and the original stays
        // below the function.
        duk_dup(ctx, -2);
        duk_push_lstring(ctx, doc.data() + at, std::min(chunk_size, doc.size() - at));
        duk_get_global_string(ctx, emit);
        // The stack is state, function, state, chunk, emit before the call and state, result after
        // it.
        duk_pcall(ctx, 3);
        // Dropping the old state makes the result the state of the next chunk. Without this the
        // stack would grow by one value per chunk and the pop after the loop would leave values
        // behind.
        duk_remove(ctx, -2);
    }
    duk_pop(ctx);
}

// Runs one full pass with the counting emit function and returns the number of events.
int counted_events(duk_context* ctx, const std::string& doc, const char* function, bool native)
{
    // The counter is a global of the shared engine and still holds the total of the previous pass.
    duk_peval_string_noresult(ctx, "saxBenchEvents = 0");
    write_document(ctx, doc, function, native, "saxBenchCount");
    duk_get_global_string(ctx, "saxBenchEvents");
    const int n = duk_get_int(ctx, -1);
    duk_pop(ctx);
    return n;
}

// The shared body of both benchmarks: it checks the event count first and then times passes with
// the empty emit function.
void run(benchmark::State& state, const char* function, bool native)
{
    duk_context* ctx = bench_engine();
    static const std::string doc = bench_document();
    // Both loops must see the same document the same way.
    static const int expected = counted_events(ctx, doc, "saxWrite", true);
    // Runs before the timed loop, so its cost is not measured. The expected count comes from the
    // native parser even when only the script benchmark is selected.
    if (counted_events(ctx, doc, function, native) != expected) {
        // Returning here also keeps a speed and an event count from being set for a loop that did
        // different work.
        state.SkipWithError("the loops give different event counts");
        return;
    }
    // Each iteration parses the whole document from a new state object, so no iteration depends on
    // the one before.
    for (auto _ : state)
        write_document(ctx, doc, function, native, "saxBenchEmpty");
    // The rate counts document bytes: at 32 ms a pass, 1,048,663 bytes come to about 31 MB/s.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
    state.counters["events"] = expected;
}

void BM_SaxWriteNative(benchmark::State& state)
{
    run(state, "saxWrite", true);
}
// Only the aggregates of the five repetitions are printed, among them the median that the baseline
// quotes.
BENCHMARK(BM_SaxWriteNative)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SaxWriteScript(benchmark::State& state)
{
    // The name is looked up among the globals, not on system, hence false.
    run(state, "saxScriptWrite", false);
}
BENCHMARK(BM_SaxWriteScript)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
