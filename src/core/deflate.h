#pragma once
// zlib-headed deflate streams written with fixed Huffman codes.
//
// deflate_compress gives the form the web server sends under
// "Content-Encoding: deflate" and over WebSocket: the header 78 9C, one fixed
// block, and a sync flush (an empty stored block, so the stream ends with
// 00 00 FF FF). It has no final block and no Adler-32: a decoder that has read
// all of it has all the data, but it is not a complete zlib stream.
// deflate_compress_final writes the same blocks and then closes the stream
// properly (an empty final block and the Adler-32), for files such as PNG
// images that must hold a complete stream.
#include "core/shared_string.h"

#include <cstddef>
#include <cstdint>

namespace pbx {

// The running Adler-32 of zlib streams: adler32(1, data) is the check value
// of data, and adler32(adler32(1, a), b) that of a followed by b.
uint32_t adler32(uint32_t adler, const uint8_t* bytes, size_t n);

// The compressed stream of data; the empty string for empty data.
shared_string deflate_compress(const shared_string& data);

// The complete zlib stream of data: the blocks of deflate_compress followed
// by an empty final block (03 00) and the Adler-32 of data, big-endian.
// Empty data gives the header, the final block and the Adler-32 of nothing.
shared_string deflate_compress_final(const shared_string& data);

} // namespace pbx
