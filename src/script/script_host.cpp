#include "script/script_host.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include <duktape.h>

#include "accounts/account_accessors.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "plat/secure_random.h"
#include "script/bindings/certificate_bindings.h"
#include "script/bindings/crypto_bindings.h"
#include "script/bindings/http_bindings.h"
#include "script/bindings/mysql_bindings.h"
#include "script/bindings/pnp_bindings.h"
#include "script/bindings/rest_bindings.h"
#include "script/graphics/png_bindings.h"
#include "script/bindings/sax_parser.h"
#include "script/bindings/sip_parse_bindings.h"
#include "script/bindings/system_info_bindings.h"
#include "script/bindings/table_bindings.h"
#include "script/bindings/text_bindings.h"
#include "script/script_timers.h"
#include "script/script_values.h"

namespace pbx {

static_assert(std::is_same_v<native_function, duk_c_function>);

duk_context* script_context = nullptr;

namespace {

// ---- console ----

// console.log(level?, text...): one line in the scripting category.
int js_console_log(duk_context* ctx)
{
    const int n = duk_get_top(ctx);
    int level = 5;
    int first = 0;
    if (n > 0 && duk_is_number(ctx, 0)) {
        level = duk_get_int(ctx, 0);
        first = 1;
    }
    for (int i = first; i < n; ++i) {
        if (!duk_is_string(ctx, i)) {
            duk_push_string(ctx, "console.log without string argument");
            return duk_throw(ctx);
        }
    }
    if (!log_enabled(log_category_script, level))
        return 0;
    shared_string line;
    for (int i = first; i < n; ++i) {
        if (i > first)
            line.append(' ');
        // Each text up to its first zero byte.
        line.append(duk_get_string(ctx, i));
    }
    log_add_message_global(0, line, shared_string(), log_category_script, level);
    return 0;
}

struct trace_category {
    const char* name;
    int category;
};

// The names scripts give the log categories (exact, case-sensitive).
constexpr trace_category trace_categories[] = {
    {"GENERAL", log_category_general}, {"SIP", log_category_sip},
    {"MEDIA", log_category_media},     {"APP", log_category_app},
    {"EMAIL", log_category_email},     {"WEBSERVER", log_category_webserver},
    {"REGISTER", log_category_register}, {"SNMP", log_category_snmp},
    {"TRUNK", log_category_trunk},     {"SOAP", log_category_soap},
    {"TFTP", log_category_prov},       {"WEBCLIENT", log_category_webclient},
    {"PSTN", log_category_pstn},       {"TLS", log_category_tls},
    {"LDAP", log_category_ldap},       {"PACKETS", log_category_packets},
    {"CONFIG", log_category_config},   {"ACME", log_category_lync},
    {"DNS", log_category_dns},         {"BILLING", log_category_bill},
    {"CSTA", log_category_csta},       {"CRM", log_category_crm},
};

int category_of(const shared_string& name)
{
    for (const trace_category& c : trace_categories)
        if (name.equals(c.name))
            return c.category;
    return log_category_script;
}

// console.trace(category, level, domain, text, extra?): one line to the
// global log and to the domain's log.
int js_console_trace(duk_context* ctx)
{
    const int n = duk_get_top(ctx);
    if (n < 4)
        return 0;
    const int category = category_of(js_get_string(ctx, 0));
    const int level = duk_is_number(ctx, 1) ? int(duk_get_int(ctx, 1)) : 0;
    const shared_string domain_name = js_get_string(ctx, 2);
    const shared_string text = js_get_string(ctx, 3);
    const shared_string extra = n > 4 ? js_get_string(ctx, 4) : shared_string();
    const int32_t domain = find_domain(domain_name);
    // The global line goes in without the domain: the logging core checks
    // repeats in the store of the domain it is given, and would then take
    // the domain's own line for a repeat and drop it.
    if (log_enabled(category, level))
        log_add_message_global(0, text, extra, category, level);
    if (domain > 0 && logging_on.load(std::memory_order_relaxed) && log_domain_enabled(domain, category, level))
        log_add_message_domain(domain, text, extra, category, level);
    return 0;
}

// ---- JSON ----

int js_json_stringify(duk_context* ctx)
{
    duk_json_encode(ctx, 0);
    return 1;
}

int js_json_parse(duk_context* ctx)
{
    duk_json_decode(ctx, 0);
    return 1;
}

// ---- random numbers ----

// 32 bits of the kernel's generator, the first byte lowest.
uint32_t random_draw()
{
    unsigned char b[4];
    plat::random_fill(b, sizeof b);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// system.random(low, high): low + R mod (high - low), in unsigned 32 bits.
int js_random(duk_context* ctx)
{
    const uint32_t low = uint32_t(duk_require_int(ctx, 0));
    const uint32_t high = uint32_t(duk_require_int(ctx, 1));
    if (low == high) {
        duk_push_int(ctx, 0);
        return 1;
    }
    const uint32_t r = random_draw();
    duk_push_int(ctx, int32_t(low + r % (high - low)));
    return 1;
}

// system.randomBytes(count) -> Uint8Array; (count, alphabet) -> text of
// count characters of the alphabet, each from a 16-bit draw. The output
// lives in the engine's heap from the start, so its limit applies.
int js_random_bytes(duk_context* ctx)
{
    const int top = duk_get_top(ctx);
    const int32_t count = duk_require_int(ctx, 0);
    const duk_size_t n = count > 0 ? duk_size_t(count) : 0;
    if (top < 2) {
        void* p = duk_push_fixed_buffer(ctx, n);
        if (n > 0)
            plat::random_fill(p, n);
        duk_push_buffer_object(ctx, -1, 0, n, DUK_BUFOBJ_UINT8ARRAY);
        return 1;
    }
    duk_size_t alphabet_length = 0;
    const char* alphabet = duk_require_lstring(ctx, 1, &alphabet_length);
    // An empty alphabet has no character to draw: the empty text.
    if (n == 0 || alphabet_length == 0) {
        duk_push_string(ctx, "");
        return 1;
    }
    char* out = static_cast<char*>(duk_push_fixed_buffer(ctx, n));
    uint32_t draws[1024];
    for (duk_size_t i = 0; i < n; ++i) {
        const duk_size_t slot = i % 1024;
        if (slot == 0)
            plat::random_fill(draws, sizeof draws);
        out[i] = alphabet[(draws[slot] & 0xFFFF) % alphabet_length];
    }
    duk_buffer_to_string(ctx, -1);
    return 1;
}

// Reads the place of an error object (the argument): its fileName and
// lineNumber as the engine's safe string conversion gives them. Run as a
// protected call: a script may have given the object throwing getters.
duk_ret_t read_error_place(duk_context* ctx, void*)
{
    duk_get_prop_string(ctx, 0, "fileName");
    duk_safe_to_string(ctx, -1);
    duk_get_prop_string(ctx, 0, "lineNumber");
    duk_safe_to_string(ctx, -1);
    return 2;
}

shared_string safe_text(duk_context* ctx, int index)
{
    duk_size_t n = 0;
    const char* p = duk_safe_to_lstring(ctx, index, &n);
    return shared_string(p, int(n));
}

} // namespace

int js_not_available(duk_context* ctx)
{
    return duk_error(ctx, DUK_ERR_ERROR, "not available");
}

const binding_entry console_bindings[] = {
    {"log", js_console_log, variable_arguments},
    {"trace", js_console_trace, variable_arguments},
    {nullptr, nullptr, 0},
};

const binding_entry json_bindings[] = {
    {"stringify", js_json_stringify, 1},
    {"parse", js_json_parse, 1},
    {nullptr, nullptr, 0},
};

const binding_entry system_bindings[] = {
    {"randomBytes", js_random_bytes, variable_arguments},
    {"random", js_random, 2},
    {"setTimeout", js_set_timeout, 2},
    {"clearTimeout", js_clear_timeout, 1},
    {"createHmac", js_create_hmac, variable_arguments},
    {"createCipher", js_create_cipher, 2},
    {"createSign", js_create_sign, 1},
    {"cryptoMd5Construct", js_crypto_md5_construct, 0},
    {"cryptoMd5Update", js_crypto_md5_update, 1},
    {"cryptoMd5Digest", js_crypto_md5_digest, 1},
    {"cryptoMd5Destruct", js_crypto_md5_destruct, 1},
    {"cryptoSha1Construct", js_crypto_sha1_construct, 0},
    {"cryptoSha1Update", js_crypto_sha1_update, 1},
    {"cryptoSha1Digest", js_crypto_sha1_digest, 1},
    {"cryptoSha1Destruct", js_crypto_sha1_destruct, 1},
    {"cryptoSha256Construct", js_crypto_sha256_construct, 0},
    {"cryptoSha256Update", js_crypto_sha256_update, 1},
    {"cryptoSha256Digest", js_crypto_sha256_digest, 1},
    {"cryptoSha256Destruct", js_crypto_sha256_destruct, 1},
    {"cryptoSha384Construct", js_crypto_sha384_construct, 0},
    {"cryptoSha384Update", js_crypto_sha384_update, 1},
    {"cryptoSha384Digest", js_crypto_sha384_digest, 1},
    {"cryptoSha384Destruct", js_crypto_sha384_destruct, 1},
    {"cryptoSha512Construct", js_crypto_sha512_construct, 0},
    {"cryptoSha512Update", js_crypto_sha512_update, 1},
    {"cryptoSha512Digest", js_crypto_sha512_digest, 1},
    {"cryptoSha512Destruct", js_crypto_sha512_destruct, 1},
    {"setting", js_setting, variable_arguments},
    {"pngCreate", js_png_create, 0},
    {"pngDestruct", js_png_destruct, 1},
    {"pngSize", js_png_size, 2},
    {"pngColor", js_png_color, variable_arguments},
    {"pngFill", js_png_fill, 5},
    {"pngInsert", js_png_insert, variable_arguments},
    {"pngSerialize", js_png_serialize, 0},
    {"pngDonut", js_png_donut, 4},
    {"pngGraph", js_png_graph, 9},
    {"pngFont", js_png_font, 3},
    {"pngWrite", js_png_write, 7},
    {"reload", js_reload, 1},
    {"parseSipContact", js_parse_sip_contact, 1},
    {"parseSipUri", js_parse_sip_uri, 1},
    {"parseSipRoute", js_parse_sip_route, 2},
    {"version", js_version, 0},
    {"http", js_http, 1},
    {"format", js_format, variable_arguments},
    {"email", js_email, 1},
    {"parseEmailAdr", js_parse_email_adr, 1},
    {"MySQLQuery", js_mysql_query, 1},
    {"MySQLEncode", js_mysql_encode, 1},
    {"decodeDataUrl", js_decode_data_url, 1},
    {"encodeDataUrl", js_encode_data_url, 2},
    {"date", js_date, variable_arguments},
    {"timeZone", js_time_zone, variable_arguments},
    {"lang", js_lang, 3},
    {"getPage", js_get_page, 3},
    {"hasAudioFile", js_has_audio_file, 1},
    {"addAudioFile", js_add_audio_file, 2},
    {"tableAddRow", js_table_add_row, 1},
    {"tableRemoveRow", js_table_remove_row, 1},
    {"tableGet", js_table_get, 2},
    {"tableHas", js_table_has, 1},
    {"tableSet", js_table_set, 3},
    {"tableSetTemp", js_table_set_temp, 3},
    {"tableCount", js_table_count, variable_arguments},
    {"tableSearch", js_table_search, variable_arguments},
    {"domainGet", js_domain_get, 2},
    {"domainSet", js_domain_set, 3},
    {"domainGlobalNumber", js_domain_global_number, 2},
    {"domainLocalNumber", js_domain_local_number, 2},
    {"globalNumber", js_global_number, 3},
    {"localNumber", js_local_number, 3},
    {"accountGet", js_account_get, 3},
    {"accountSet", js_account_set, 4},
    {"saxWrite", js_sax_write, 3},
    {"parseKey", js_parse_key, 1},
    {"generateCsr", js_generate_csr, 3},
    {"importCertificate", js_import_certificate, 3},
    {"certificateValidity", js_certificate_validity, 1},
    {"getIP", js_get_ip, 1},
    {"restApi", js_rest_api, 1},
    {"guestLoginCallback", js_rest_api_callback, 2},
    {"deleteFile", js_delete_file, 1},
    {"writeFile", js_write_file, 2},
    {"readFile", js_read_file, 1},
    {"macInfo", js_mac_info, 0},
    {"resource", js_resource, variable_arguments},
    {"pnpFile", js_pnp_file, 1},
    {"pbxAddress", js_pbx_address, 1},
    {"setLocation", js_set_location, 12},
    {"restApiCallback", js_rest_api_callback, 2},
    {"findUser", js_find_user, 2},
    // Ours: the key of a certificate that acme.js orders.
    {"generateKey", js_generate_key, 1},
    {nullptr, nullptr, 0},
};
static_assert(sizeof system_bindings / sizeof system_bindings[0] == system_binding_count + 1);

namespace {

void bind_object(duk_context* ctx, const binding_entry* table, const char* name)
{
    duk_push_object(ctx);
    for (const binding_entry* row = table; row->name; ++row) {
        duk_push_c_function(ctx, row->function, row->arguments < 0 ? DUK_VARARGS : row->arguments);
        duk_put_prop_string(ctx, -2, row->name);
    }
    duk_put_prop_string(ctx, -2, name);
}

} // namespace

void init_script_globals(duk_context* ctx)
{
    duk_push_global_object(ctx);
    bind_object(ctx, console_bindings, "console");
    bind_object(ctx, json_bindings, "JSON");
    bind_object(ctx, system_bindings, "system");
    duk_pop(ctx);
}

void report_script_error(duk_context* ctx, const shared_string& label)
{
    if (!log_enabled(log_category_script, 2))
        return;
    shared_string line;
    bool placed = false;
    if (duk_get_error_code(ctx, -1) != DUK_ERR_NONE && duk_check_stack(ctx, 3)) {
        // An error whose place cannot be read is reported without one.
        duk_dup(ctx, -1);
        placed = duk_safe_call(ctx, read_error_place, nullptr, 1, 2) == DUK_EXEC_SUCCESS;
        if (placed) {
            const shared_string file = safe_text(ctx, -2);
            const shared_string number = safe_text(ctx, -1);
            format_text(line, "Script error %s (%s:%s)", 3, format_arg_string(label), format_arg_string(file),
                        format_arg_string(number));
        }
        duk_pop_2(ctx);
    }
    if (!placed)
        format_text(line, "Script error %s", 1, format_arg_string(label));
    log_add_message_global(0, line, shared_string(), log_category_script, 2);
}

void report_script_error(duk_context* ctx, const char* label)
{
    report_script_error(ctx, shared_string(label));
}

} // namespace pbx
