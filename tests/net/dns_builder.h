#pragma once
// Test helper of the DNS tests: builds DNS messages byte by byte.
#include <cstdint>
#include <string>

#include "core/shared_string.h"

namespace dns_test {

// A small builder for response messages.
struct msg {
    std::string b;
    msg& u8(unsigned v)
    {
        b.push_back(char(v & 0xFF));
        return *this;
    }
    msg& u16(unsigned v) { return u8(v >> 8).u8(v); }
    msg& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    msg& raw(const std::string& s)
    {
        b += s;
        return *this;
    }
    // Labels of a dotted name, then the zero octet.
    msg& name(const std::string& dotted)
    {
        size_t pos = 0;
        while (pos < dotted.size()) {
            size_t dot = dotted.find('.', pos);
            if (dot == std::string::npos)
                dot = dotted.size();
            u8(unsigned(dot - pos)).raw(dotted.substr(pos, dot - pos));
            pos = dot + 1;
        }
        return u8(0);
    }
    msg& pointer(unsigned offset) { return u16(0xC000 | offset); }
    msg& header(unsigned id, unsigned flags, unsigned qd, unsigned an, unsigned ns, unsigned ar = 0)
    {
        return u16(id).u16(flags).u16(qd).u16(an).u16(ns).u16(ar);
    }
    // A record header up to RDLENGTH; the owner is written by the caller.
    msg& rr(unsigned type, uint32_t ttl, unsigned rdlength, unsigned cls = 1)
    {
        return u16(type).u16(cls).u32(ttl).u16(rdlength);
    }
    int size() const { return int(b.size()); }
    pbx::shared_string s() const { return pbx::shared_string(b.data(), int(b.size())); }
};

} // namespace dns_test
