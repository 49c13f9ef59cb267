#pragma once
// What every SOAP operation shares: reading the request elements of an
// operation element's content, the answer's small elements, and the log
// lines of the SOAP category.
//
// Request elements are read by their names after the namespace prefix,
// compared ignoring ASCII case; a value is the content with the XML
// entities decoded; a later element of a name replaces an earlier one.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// The local name of an element name: the second field of the name split
// at colons (leading colons skipped, a run of colons one separator), or the
// whole name when that field is empty. "soap:Envelope" and "Envelope" are
// both "Envelope".
shared_string soap_local_name(const shared_string& name);

// One element of a request: its name after the first ":" as written, and
// its raw content.
struct soap_element {
    shared_string name;
    shared_string content;

    // The name ignoring ASCII case.
    bool is(const char* expected) const;
    // The content with the entities decoded.
    shared_string value() const;
};

// The elements of a content text in their order; text between them and
// elements without a name are passed over.
std::vector<soap_element> soap_elements(const shared_string& content);

// A decimal number by the to_int rule: leading blanks and tabs, a sign,
// digits up to the first other character, 0 without digits.
int32_t soap_number(const shared_string& value);

// "<name>value</name>" appended; the value as it is (escaped by the caller
// where the operation says so).
void soap_append_element(shared_string& out, const char* name, const shared_string& value);

// "<sns:name>" children "</sns:name>" in the answer envelope.
shared_string soap_response(const char* name, const shared_string& children);
// "<Ok>true</Ok>" or "<Ok>false</Ok>".
shared_string soap_ok(bool ok);

// Whether a column or request element of that (lower-case) name holds a
// secret: a column that a table of accounts stores encrypted, or a name
// that speaks of a password or a PIN.
bool soap_is_secret_name(const shared_string& name);

// The content for a log line with every secret masked: the content of an
// element named by a secret name, and the "Value" of an element whose
// "Name" or "Parameter" names one.
shared_string soap_mask_secrets(const shared_string& content);

// Log lines of the SOAP category in the global log.
bool soap_log_on(int level);
void soap_log(int level, const shared_string& text, const shared_string& extra = shared_string());
// A line with one "%s" argument, built only when the level is on.
void soap_log1(int level, const char* pattern, const shared_string& argument,
               const shared_string& extra = shared_string());
void soap_log2(int level, const char* pattern, const shared_string& first, const shared_string& second);
// "Invalid SOAP message" at level 5 with the masked request content.
void soap_log_invalid(const shared_string& content);

} // namespace pbx
