/*
 * Runs SQL queries for scripts and delivers their results to a callback. js_mysql_query reads the
 * options in a protected call, stores the callback in the stash under a fresh id and passes the
 * query to the database client, which reports to js_mysql_answer with that id. An address that is
 * no IP literal is answered at once through the same function, with an error code and no rows.
 * mysql_encode stands apart from this path: it only prepares text that a script puts between
 * quotes in its SQL.
 */
#include "script/bindings/mysql_bindings.h"

#include <string>

#include <arpa/inet.h>

#include <duktape.h>

#include "core/format_text.h"
#include "core/usage.h"
#include "net/address.h"
#include "script/bindings/binding_log.h"
#include "script/script_host.h"
#include "script/script_values.h"

namespace pbx {

int32_t next_mysql_id = 1;

namespace {

struct jsql_options {
    shared_string address, database, username, password, query;
    int32_t id = 0;
};

shared_string jsql_property(duk_context* ctx, const char* name)
{
    duk_get_prop_string(ctx, 0, name);
    shared_string out = js_get_string(ctx, -1);
    duk_pop(ctx);
    return out;
}

// Reads the options into the record (udata), takes the query's id and
// stores the callback under it. A protected call, so that a throwing
// getter meets no native frame holding objects.
duk_ret_t jsql_read_options(duk_context* ctx, void* udata)
{
    jsql_options& o = *static_cast<jsql_options*>(udata);
    o.address = jsql_property(ctx, "address");
    o.database = jsql_property(ctx, "database");
    o.username = jsql_property(ctx, "username");
    o.password = jsql_property(ctx, "password");
    o.query = jsql_property(ctx, "query");
    duk_get_prop_string(ctx, 0, "callback");
    // Each query takes an id, with or without a callback, because the database client is given one
    // in any case. Without a callback nothing is stored under it.
    o.id = next_mysql_id++;
    if (duk_is_function(ctx, -1)) {
        duk_push_global_stash(ctx);
        duk_get_prop_string(ctx, -1, "mysql");
        // Index -3 is the callback, below the stash and its mysql object; the copy is consumed by
        // the put.
        duk_dup(ctx, -3);
        duk_put_prop_index(ctx, -2, duk_uarridx_t(o.id));
        duk_pop_2(ctx);
    }
    duk_pop(ctx);
    return 0;
}

// Points at the vectors of the caller of js_mysql_answer, so it must not outlive that call.
struct jsql_answer {
    int32_t id;
    int32_t code;
    const std::vector<mariadb_column>* columns;
    const std::vector<mariadb_row>* rows;
};

// Pushes stash.mysql[id] and, when it is a function, calls it; leaves
// true when it was called, false when there was no function.
duk_ret_t jsql_call_back(duk_context* ctx, void* udata)
{
    const jsql_answer& a = *static_cast<const jsql_answer*>(udata);
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "mysql");
    duk_get_prop_index(ctx, -1, duk_uarridx_t(a.id));
    if (!duk_is_function(ctx, -1)) {
        duk_push_false(ctx);
        return 1;
    }
    duk_push_int(ctx, a.code);
    duk_push_array(ctx);
    // Each column reaches the script as a pair [table, name], at the same index as its values in
    // the rows.
    for (size_t i = 0; i < a.columns->size(); ++i) {
        duk_push_array(ctx);
        js_push_string(ctx, (*a.columns)[i].table);
        duk_put_prop_index(ctx, -2, 0);
        js_push_string(ctx, (*a.columns)[i].name);
        duk_put_prop_index(ctx, -2, 1);
        duk_put_prop_index(ctx, -2, duk_uarridx_t(i));
    }
    duk_push_array(ctx);
    for (size_t r = 0; r < a.rows->size(); ++r) {
        const mariadb_row& row = (*a.rows)[r];
        duk_push_array(ctx);
        for (size_t j = 0; j < row.size(); ++j) {
            // Values of a column of type 252 become buffers, all others strings. The size check
            // comes first, so a value beyond the described columns is pushed as a string instead
            // of reading past the vector.
            const bool blob = j < a.columns->size() && (*a.columns)[j].type == 252;
            if (blob)
                js_push_buffer(ctx, row[j]);
            else
                js_push_string(ctx, row[j]);
            duk_put_prop_index(ctx, -2, duk_uarridx_t(j));
        }
        duk_put_prop_index(ctx, -2, duk_uarridx_t(r));
    }
    // The arguments are code, columns and rows. The callback's own result is ignored; the flag
    // pushed next tells js_mysql_answer that it ran.
    duk_call(ctx, 3);
    duk_push_true(ctx);
    return 1;
}

// Deletes stash.mysql[id]. The values left on the stack are cleared by the protected call that
// runs it.
duk_ret_t jsql_forget(duk_context* ctx, void* udata)
{
    const int32_t id = *static_cast<const int32_t*>(udata);
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "mysql");
    duk_del_prop_index(ctx, -1, duk_uarridx_t(id));
    return 0;
}

// An IPv4 or IPv6 address literal (brackets already removed).
bool jsql_is_ip_literal(const shared_string& host)
{
    const std::string text(host.data(), size_t(host.length()));
    // 16 bytes hold the larger IPv6 form; only the success of the parse matters, not the bytes.
    unsigned char bytes[16];
    return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

void jsql_send(duk_context* ctx, const jsql_options& o)
{
    usage_scope scope("system.mysql", o.query);
    // A host name would give a connection that never answers.
    if (!jsql_is_ip_literal(get_host_part(o.address))) {
        shared_string line;
        log_script_binding(0, 2, format_text(line, "MySQL: address %s is not an IP address", 1,
                                             format_arg_string(o.address)));
        // Here the callback runs before system.MySQLQuery returns to the script, unlike an answer
        // that comes later from the database.
        js_mysql_answer(ctx, o.id, mysql_address_not_ip, {}, {});
        return;
    }
    if (log_enabled(log_category_script, 8)) {
        // Never the connection key: it holds the password.
        shared_string line;
        log_script_binding(0, 8, format_text(line, "MySQL: query to %s database %s user %s", 3,
                                             format_arg_string(o.address), format_arg_string(o.database),
                                             format_arg_string(o.username)));
    }
    mariadb_query(o.address, o.database, o.username, o.password, ctx, o.query, o.id, js_mysql_answer);
}

// A high surrogate (ED A0..AF xx) directly followed by a low one
// (ED B0..BF xx) at i.
bool jsql_surrogate_pair(const shared_string& text, int i)
{
    // A pair takes six bytes, so a half at the end of the text is never read past its end.
    if (i + 6 > text.length())
        return false;
    // char may be signed, and then the byte ED would be negative and never equal 0xed; hence the
    // step through uint8_t.
    const auto b = [&](int k) { return unsigned(uint8_t(text.at(i + k))); };
    return b(0) == 0xed && (b(1) & 0xf0) == 0xa0 && (b(2) & 0xc0) == 0x80 && b(3) == 0xed &&
           (b(4) & 0xf0) == 0xb0 && (b(5) & 0xc0) == 0x80;
}

} // namespace

shared_string mysql_encode(const shared_string& text)
{
    shared_string out;
    for (int i = 0; i < text.length(); ++i) {
        const char c = text.at(i);
        // The engine keeps a character beyond 16 bits of a script literal
        // as two 3-byte surrogate halves: the database takes it as the one
        // 4-byte sequence it is.
        if (jsql_surrogate_pair(text, i)) {
            // Each half carries ten bits, four in its second byte and six in its third. ED A0 BD
            // ED B8 80 gives high 0x3d and low 0x200, so code is 0x10000 + 0xf400 + 0x200 =
            // 0x1f600, written as F0 9F 98 80.
            const unsigned high = ((unsigned(uint8_t(text.at(i + 1))) & 0x0f) << 6) | (uint8_t(text.at(i + 2)) & 0x3f);
            const unsigned low = ((unsigned(uint8_t(text.at(i + 4))) & 0x0f) << 6) | (uint8_t(text.at(i + 5)) & 0x3f);
            const unsigned code = 0x10000 + ((high & 0x3ff) << 10) + (low & 0x3ff);
            out.append(char(0xf0 | (code >> 18)));
            out.append(char(0x80 | ((code >> 12) & 0x3f)));
            out.append(char(0x80 | ((code >> 6) & 0x3f)));
            out.append(char(0x80 | (code & 0x3f)));
            // The loop adds one more, which makes the six bytes of the pair. A lone half does not
            // get here and is copied byte by byte.
            i += 5;
            continue;
        }
        const char* escaped = nullptr;
        switch (c) {
        // The replacement is a backslash and the digit 0, two ordinary characters, so it can be
        // appended as a C string.
        case '\0': escaped = "\\0"; break;
        case '\b': escaped = "\\b"; break;
        case '\t': escaped = "\\t"; break;
        case '\n': escaped = "\\n"; break;
        case '\r': escaped = "\\r"; break;
        case 26: escaped = "\\Z"; break;
        case '"': escaped = "\\\""; break;
        case '\'': escaped = "\\'"; break;
        case '\\': escaped = "\\\\"; break;
        default: break;
        }
        // The text is read once and the output never again, so an added backslash is not escaped a
        // second time: O'Brien becomes O\'Brien.
        if (escaped)
            out.append(escaped);
        else
            out.append(c);
    }
    return out;
}

int js_mysql_query(duk_context* ctx)
{
    if (!duk_is_object(ctx, 0) || duk_is_function(ctx, 0))
        return 0;
    int rc;
    {
        jsql_options o;
        rc = duk_safe_call(ctx, jsql_read_options, &o, 0, 1);
        if (rc == DUK_EXEC_SUCCESS) {
            duk_pop(ctx);
            jsql_send(ctx, o);
        }
    }
    // The error value is still on top of the stack, and the options have been destroyed with the
    // block, so the throw skips no destructor.
    if (rc != DUK_EXEC_SUCCESS)
        duk_throw(ctx);
    return 0;
}

int js_mysql_encode(duk_context* ctx)
{
    js_push_string(ctx, mysql_encode(js_get_string(ctx, 0)));
    return 1;
}

void js_mysql_answer(void* context, int32_t id, int32_t code, const std::vector<mariadb_column>& columns,
                     const std::vector<mariadb_row>& rows)
{
    duk_context* ctx = static_cast<duk_context*>(context);
    // With no engine context the result is discarded.
    if (!ctx)
        return;
    jsql_answer a{id, code, &columns, &rows};
    {
        usage_scope scope("mysql callback");
        // A callback that throws is reported and its entry still deleted below, since the query
        // has had its answer.
        if (duk_safe_call(ctx, jsql_call_back, &a, 0, 1) != DUK_EXEC_SUCCESS) {
            report_script_error(ctx, "MySQL callback");
        } else if (!duk_get_boolean(ctx, -1)) {
            // No function: the entry, if any, stays.
            duk_pop(ctx);
            return;
        }
        duk_pop(ctx);
    }
    duk_safe_call(ctx, jsql_forget, &a.id, 0, 1);
    duk_pop(ctx);
}

} // namespace pbx
