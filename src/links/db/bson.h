#pragma once
// BSON element and document writers, and the little reading of BSON that
// the MongoDB client needs of a server's answer. All integers are
// little-endian. A writer returns the element alone; a run of elements is
// built by appending them. Names go in unchanged and must hold no zero
// byte; array element names are the decimal indices, given by the caller.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// String (0x02): length + 1, the bytes unchanged, a zero byte.
shared_string bson_string(const shared_string& name, const shared_string& value);
// 32-bit integer (0x10).
shared_string bson_int32(const shared_string& name, int32_t value);
// UTC datetime (0x09) in milliseconds since the epoch.
shared_string bson_datetime(const shared_string& name, int64_t ms);
// Embedded document (0x03) or, with is_array, array (0x04) around a run of
// elements.
shared_string bson_subdocument(const shared_string& name, const shared_string& elements, bool is_array);
// A whole document: total length, the run of elements, a zero byte.
shared_string bson_document(const shared_string& elements);

// The signed little-endian 32-bit value at offset; a byte before the start
// or at or past the end counts as 0.
int32_t bson_read_le32(const shared_string& bytes, int offset);

// What the top level of a reply document says about a write: false when
// "ok" is present and zero, or when "writeErrors" is a non-empty array.
// An empty text (a reply without documents) says nothing against it; a
// document that cannot be walked to its end counts as a failure.
bool bson_reply_ok(const shared_string& document);

} // namespace pbx
