#pragma once
// E-mail and text functions of the script object system: email (a template
// or ready body, inline attachments, queued for the mail system),
// parseEmailAdr, format, decodeDataUrl, encodeDataUrl, lang and getPage.
// None keeps state between calls.
#include "core/shared_string.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

int js_email(duk_context* ctx);
int js_parse_email_adr(duk_context* ctx);
int js_format(duk_context* ctx);
int js_decode_data_url(duk_context* ctx);
int js_encode_data_url(duk_context* ctx);
int js_lang(duk_context* ctx);
int js_get_page(duk_context* ctx);

// A URL "data:TYPE;base64,DATA": true with the type and the decoded bytes
// when the type and the bytes are not empty; false (both empty) for any
// other text.
bool decode_data_url(const shared_string& url, shared_string& type, shared_string& content);

// "name<address>" for a header line: CR and LF removed from both, and a
// name holding a character with a meaning in addresses written as a quoted
// string with backslash escapes.
shared_string mail_address_text(const shared_string& name, const shared_string& address);

} // namespace pbx
