#pragma once
// The container of PNG files: chunks with their CRC-32, and the whole file
// of one picture (signature, IHDR, one IDAT, IEND) as both image writers
// produce it.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The 8 bytes every PNG file begins with.
extern const char png_signature[8];

// The 4 big-endian bytes of value.
shared_string put_be32(uint32_t value);

// One chunk: the 4-byte big-endian length of data, the 4 type bytes, the
// data, and the CRC-32 of type and data, big-endian.
shared_string png_write_chunk(const char* type, const shared_string& data);

// A PNG file of 8-bit samples, no interlacing: IHDR of the size and colour
// type (6 RGBA, 4 grey with alpha) and, when both sizes are non-zero, one
// IDAT holding the complete zlib stream of the raw scanlines (each row a
// filter byte 0 and its samples), then IEND.
shared_string png_write_file(int width, int height, int colour_type, const shared_string& scanlines);

} // namespace pbx
