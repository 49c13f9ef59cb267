// Outside XML that scripts feed to saxWrite in chunks (CSTA and SOAP
// answers, downloaded documents). The first two bytes pick where the text
// is split; the machine must give the same events and the same state
// whether it sees the text whole or in two chunks with the state carried
// between them, and never recurse. Every sixteenth input goes through
// system.saxWrite, with the state handed over as the script object.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <duktape.h>

#include "script/bindings/sax_parser.h"
#include "script/script_heap.h"
#include "script/script_host.h"

#include "fuzz_check.h"

namespace script_sax_fuzz_cpp {

using namespace pbx;
using fuzz_check::check;

namespace {

duk_context* sax_fuzz_context()
{
    static duk_context* ctx = [] {
        duk_context* c = create_script_heap();
        init_script_globals(c);
        duk_peval_string_noresult(c, "var saxFuzzEvents = 0; function saxFuzzEmit() { saxFuzzEvents++; }");
        return c;
    }();
    return ctx;
}

void record(void* arg, sax_event event, std::string_view a, std::string_view b)
{
    auto& events = *static_cast<std::vector<std::string>*>(arg);
    std::string e(1, char('A' + int(event)));
    e.append(a);
    e += '\x1f';
    e.append(b);
    events.push_back(std::move(e));
}

bool same_state(const sax_state& x, const sax_state& y)
{
    return x.state == y.state && x.text_node == y.text_node && x.sgml_decl == y.sgml_decl &&
           x.tag_name == y.tag_name && x.proc_inst_name == y.proc_inst_name &&
           x.proc_inst_body == y.proc_inst_body && x.cdata == y.cdata && x.comment == y.comment &&
           x.doctype == y.doctype && x.attrib_name == y.attrib_name && x.attrib_value == y.attrib_value &&
           x.entity == y.entity && x.return_state == y.return_state && x.entity_state == y.entity_state &&
           x.saw_root == y.saw_root && x.closed_root == y.closed_root && x.q == y.q && x.tags == y.tags;
}

// Two saxWrite calls as a script makes them; the value stack ends as it was.
void write_through_script(const char* text, size_t n, size_t split)
{
    duk_context* ctx = sax_fuzz_context();
    const int top = duk_get_top(ctx);
    duk_push_object(ctx);
    for (int i = 0; i < 2; ++i) {
        duk_get_global_string(ctx, "system");
        duk_get_prop_string(ctx, -1, "saxWrite");
        duk_remove(ctx, -2);
        duk_dup(ctx, -2);
        if (i == 0)
            duk_push_lstring(ctx, text, split);
        else
            duk_push_lstring(ctx, text + split, n - split);
        duk_get_global_string(ctx, "saxFuzzEmit");
        check(duk_pcall(ctx, 3) == DUK_EXEC_SUCCESS);
        check(duk_is_object(ctx, -1));
        duk_remove(ctx, -2);
    }
    duk_pop(ctx);
    check(duk_get_top(ctx) == top);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1 << 15)
        return 0;
    const size_t n = size - 2;
    const char* text = reinterpret_cast<const char*>(data + 2);
    const size_t split = n ? (size_t(data[0]) << 8 | data[1]) % (n + 1) : 0;

    if ((data[0] & 0x0F) == 0x0F) {
        write_through_script(text, n, split);
        return 0;
    }

    std::vector<std::string> whole_events;
    sax_state whole;
    sax_parse(whole, text, n, sax_sink{record, &whole_events});

    std::vector<std::string> split_events;
    sax_state first;
    sax_parse(first, text, split, sax_sink{record, &split_events});
    sax_state second = first; // what the script hands back
    sax_parse(second, text + split, n - split, sax_sink{record, &split_events});

    check(split_events == whole_events);
    check(same_state(second, whole));
    for (const std::string& e : whole_events)
        check(e[0] != 'A' || e.size() > 2); // no empty text event
    return 0;
}

} // namespace script_sax_fuzz_cpp
