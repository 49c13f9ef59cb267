#pragma once
// Words in a fixed byte order: loads and stores of 16-, 32- and 64-bit
// values in big-endian (network) order and of 32-bit values in
// little-endian order, on byte or char buffers; appends of big-endian
// values to strings; and the rotations of the hash and cipher code. The
// compilers turn them into single moves (with a byte swap where needed).
#include <cstdint>
#include <string>

#include "core/shared_string.h"

namespace pbx {

inline uint16_t load_be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

inline uint32_t load_be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline uint32_t load_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t load_be64(const uint8_t* p)
{
    return uint64_t(load_be32(p)) << 32 | load_be32(p + 4);
}

inline void store_be16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

inline void store_be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline void store_le32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline void store_be64(uint8_t* p, uint64_t v)
{
    store_be32(p, uint32_t(v >> 32));
    store_be32(p + 4, uint32_t(v));
}

// The same on the char buffers of packets and strings.
inline uint16_t load_be16(const char* p) { return load_be16(reinterpret_cast<const uint8_t*>(p)); }
inline uint32_t load_be32(const char* p) { return load_be32(reinterpret_cast<const uint8_t*>(p)); }
inline uint64_t load_be64(const char* p) { return load_be64(reinterpret_cast<const uint8_t*>(p)); }
inline void store_be16(char* p, uint32_t v) { store_be16(reinterpret_cast<uint8_t*>(p), v); }
inline void store_be32(char* p, uint32_t v) { store_be32(reinterpret_cast<uint8_t*>(p), v); }
inline void store_be64(char* p, uint64_t v) { store_be64(reinterpret_cast<uint8_t*>(p), v); }
inline void store_le32(char* p, uint32_t v) { store_le32(reinterpret_cast<uint8_t*>(p), v); }

// Appends the low 16 or all 32 bits of v, most significant byte first.
inline void append_be16(shared_string& out, uint32_t v)
{
    out.append(char(v >> 8));
    out.append(char(v));
}

inline void append_be32(shared_string& out, uint32_t v)
{
    append_be16(out, v >> 16);
    append_be16(out, v & 0xFFFF);
}

inline void append_be16(std::string& out, uint32_t v)
{
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

inline void append_be32(std::string& out, uint32_t v)
{
    append_be16(out, v >> 16);
    append_be16(out, v & 0xFFFF);
}

inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

} // namespace pbx
