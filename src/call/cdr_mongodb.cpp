#include "call/cdr_mongodb.h"

#include "accounts/account_accessors.h"
#include "call/cdr_delivery.h"
#include "call/neighbours.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

std::map<shared_string, mongodb_entry> mongodb_entries;

namespace {

// The message form of the wire protocol (OP_MSG); servers of today take
// commands in no other.
constexpr int32_t op_msg = 2013;

void put_int32(shared_string& out, int32_t value)
{
    const uint32_t v = uint32_t(value);
    for (int i = 0; i < 4; i++)
        out.append(char((v >> (8 * i)) & 0xFF));
}

int64_t cdr_mongodb_time_of(const shared_string& text)
{
    return text.empty() ? 0 : int64_t(time_ms::parse(text).value);
}

shared_string name_of(int n) { return shared_string(n); }

// Element writers over the links' writers; texts made valid UTF-8.
shared_string str(const char* name, const shared_string& value)
{
    return cdr_links.bson_string(shared_string(name), utf8_repaired(value));
}
shared_string int32(const char* name, const shared_string& value)
{
    return cdr_links.bson_int32(shared_string(name), value.to_int());
}
shared_string datetime(const char* name, const shared_string& value)
{
    return cdr_links.bson_datetime(shared_string(name), cdr_mongodb_time_of(value));
}
shared_string account(const char* name, const char* display, const shared_string& id)
{
    shared_string out = str(name, account_name(id.to_int()));
    out.append(str(display, account_display_name(id.to_int())));
    return out;
}
shared_string dtmf(const shared_string& history)
{
    return cdr_links.bson_subdocument(shared_string("dtmf"), dtmf_history_bson(history), true);
}

// The documents of the rows of t whose column equals the call id, named by
// their position, as one array element ordered by their time column.
template <class Build>
shared_string array_of(const char* name, indexed_table& t, const char* column, const shared_string& call_id,
                       const char* time_column, Build build)
{
    bson_elements_by_time by_time;
    if (!call_id.empty()) {
        int position = 0;
        for (int32_t row : t.list(shared_string(column), call_id)) {
            auto v = [&](const char* c) { return t.get(row, shared_string(c)); };
            by_time.emplace(cdr_mongodb_time_of(v(time_column)),
                            cdr_links.bson_subdocument(name_of(position++), build(row, v), false));
        }
    }
    return cdr_links.bson_subdocument(shared_string(name), bson_join_values(by_time), true);
}

template <class V>
shared_string extension_leg(int32_t, V v)
{
    shared_string d;
    d.append(str("callid", v("i")));
    d.append(str("from", v("f")));
    d.append(str("to", v("t")));
    d.append(str("direction", v("o")));
    d.append(account("extension", "extension-name", v("u")));
    d.append(str("redirect", v("r")));
    d.append(int32("idle", v("idle")));
    d.append(datetime("start", v("s")));
    d.append(datetime("connect", v("c")));
    d.append(datetime("end", v("e")));
    d.append(str("ipadr", v("p")));
    d.append(str("quality", v("vq")));
    d.append(str("type", v("ct")));
    d.append(str("read", v("rd")));
    d.append(str("deleted", v("dl")));
    d.append(str("cmc", v("cmc")));
    d.append(dtmf(v("dtmf")));
    d.append(str("codec", v("xc")));
    return d;
}

template <class V>
shared_string trunk_leg(int32_t, V v)
{
    shared_string d;
    d.append(str("direction", v("o")));
    d.append(str("from", v("f")));
    d.append(str("to", v("t")));
    d.append(str("remoteparty", v("r")));
    d.append(str("localparty", v("l")));
    const shared_string trunk = v("i");
    d.append(str("trunk", trunk));
    d.append(str("trunk-name", tables::trunks.get(trunk.to_int(), shared_string("name"))));
    d.append(str("cost", v("u")));
    d.append(datetime("start", v("s")));
    d.append(datetime("connect", v("c")));
    d.append(datetime("end", v("e")));
    d.append(int32("code", v("k")));
    d.append(str("ipadr", v("p")));
    d.append(str("quality", v("vq")));
    d.append(str("cmc", v("cmc")));
    d.append(dtmf(v("dtmf")));
    d.append(account("extension", "extension-name", v("x")));
    d.append(str("codec", v("tc")));
    d.append(str("mos", v("mos")));
    return d;
}

template <class V>
shared_string state(int32_t, V v)
{
    shared_string d;
    d.append(str("type", v("y")));
    d.append(str("from", v("f")));
    d.append(str("to", v("t")));
    d.append(str("language", v("l")));
    d.append(datetime("start", v("s")));
    d.append(int32("durationivr", v("di")));
    d.append(int32("durationring", v("dr")));
    d.append(int32("durationtalk", v("dt")));
    d.append(int32("durationhold", v("dh")));
    d.append(int32("durationidle", v("dl")));
    d.append(str("reason", v("r")));
    d.append(account("account", "account-name", v("u")));
    d.append(account("extension", "extension-name", v("e")));
    return d;
}

template <class V>
shared_string recording(int32_t row, V v)
{
    shared_string d = cdr_links.bson_int32(shared_string("id"), row);
    d.append(datetime("time", v("t")));
    d.append(str("file", v("f")));
    d.append(account("account", "account-name", v("a")));
    d.append(account("extension", "extension-name", v("e")));
    return d;
}

// Length of the well-formed sequence at p (1 to 4), or the negative length
// of the longest ill-formed prefix to replace.
int sequence_length(const unsigned char* p, int left)
{
    const unsigned char b = p[0];
    if (b < 0x80)
        return 1;
    int need = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0)
            low = 0xA0;
        else if (b == 0xED)
            high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F;
    } else {
        return -1;
    }
    int i = 1;
    for (; i <= need; i++) {
        if (i >= left)
            return -i;
        const unsigned char c = p[i];
        if (c < low || c > high)
            return -i;
        low = 0x80;
        high = 0xBF;
    }
    return need + 1;
}

} // namespace

shared_string utf8_repaired(const shared_string& text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const int n = text.length();
    int i = 0;
    while (i < n && p[i] < 0x80)
        i++;
    if (i == n)
        return text;
    shared_string out;
    out.reserve(n + 8);
    i = 0;
    while (i < n) {
        const int len = sequence_length(p + i, n - i);
        if (len > 0) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            i += -len;
        }
    }
    return out;
}

shared_string dtmf_history_bson(const shared_string& history)
{
    shared_string out;
    int n = 0;
    for (const dtmf_entry& e : dtmf_entries(history)) {
        shared_string elements = cdr_links.bson_datetime(shared_string("date"), cdr_mongodb_time_of(e.date));
        elements.append(str("dtmf", e.digits));
        out.append(cdr_links.bson_subdocument(name_of(n++), elements, false));
    }
    return out;
}

shared_string bson_join_values(const bson_elements_by_time& elements)
{
    shared_string out;
    for (const auto& [time, element] : elements)
        out.append(element);
    return out;
}

shared_string mongodb_command_message(int32_t request_id, const shared_string& command,
                                     const shared_string& sequence_name, const shared_string& documents)
{
    shared_string body;
    put_int32(body, 0); // flag bits: no checksum, an answer wanted
    body.append('\0'); // section of kind 0: the command
    body.append(command);
    body.append('\1'); // section of kind 1: a document sequence
    put_int32(body, 4 + sequence_name.length() + 1 + documents.length());
    body.append(sequence_name);
    body.append('\0');
    body.append(documents);
    shared_string out;
    put_int32(out, 16 + body.length());
    put_int32(out, request_id);
    put_int32(out, 0);
    put_int32(out, op_msg);
    out.append(body);
    return out;
}

void mongodb_insert_cdr(int32_t domain, int32_t row, const shared_string& host, int32_t port,
                        const shared_string& database, const shared_string& collection)
{
    shared_string key;
    format_text(key, "%s:%d", 2, format_arg_string(host), format_arg_int(port));
    mongodb_entry& entry = mongodb_entries[key];
    if (!entry.opened) {
        entry.opened = true;
        // Host names are not looked up: only an address literal connects.
        const bool literal = is_ipv4_text(host) || host.find(":") >= 0;
        const shared_string address = literal ? ip_text_to_bytes(host) : shared_string();
        if (cdr_links.mongodb_connect(key, address, port) && log_enabled(log_category_general, 9))
            log_add_message_global(0, shared_string("MongoDB: Send first request after connect"), shared_string(),
                                   log_category_general, 9);
    }

    indexed_table& cdr = tables::cdr;
    auto v = [&](const char* column) { return cdr.get(row, shared_string(column)); };
    const shared_string call_id = v("i");
    shared_string call;
    call.append(str("domain", domain_name(domain)));
    call.append(str("callid", call_id));
    call.append(str("from", v("f")));
    call.append(str("to", v("t")));
    call.append(str("wuc", v("w")));
    call.append(str("rating", v("r")));
    call.append(datetime("start", v("t0")));
    call.append(datetime("connect", v("t1")));
    call.append(datetime("end", v("t2")));
    call.append(str("ip", cdr_links.mongodb_address(key)));
    call.append(array_of("recordings", tables::recs, "c", call_id, "t",
                         [](int32_t r, auto get) { return recording(r, get); }));
    call.append(array_of("trunklegs", tables::cdrt, "cid", call_id, "s",
                         [](int32_t r, auto get) { return trunk_leg(r, get); }));
    call.append(array_of("extensionlegs", tables::cdre, "cid", call_id, "s",
                         [](int32_t r, auto get) { return extension_leg(r, get); }));
    call.append(array_of("states", tables::cdri, "cid", call_id, "s",
                         [](int32_t r, auto get) { return state(r, get); }));

    shared_string command = str("insert", collection);
    command.append(str("$db", database));
    const shared_string message =
        mongodb_command_message(entry.next_request++, cdr_links.bson_document(command), shared_string("documents"),
                                cdr_links.bson_document(call));
    cdr_links.mongodb_send_request(key, message);
}

} // namespace pbx
