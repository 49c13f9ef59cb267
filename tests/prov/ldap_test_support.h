#pragma once
// A client's side of the directory server for tests: BER elements and
// LDAP requests built as byte strings, and the server's answers read back.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ldap_test {

inline std::string tlv(int tag, const std::string& value)
{
    std::string out(1, char(tag));
    const size_t n = value.size();
    if (n < 128) {
        out += char(n);
    } else if (n < 256) {
        out += '\x81';
        out += char(n);
    } else {
        out += '\x82';
        out += char(n >> 8);
        out += char(n);
    }
    return out + value;
}
inline std::string os(const std::string& s) { return tlv(0x04, s); }
inline std::string integer(int value) { return tlv(0x02, std::string(1, char(value))); }

inline std::string message(int id, const std::string& operation) { return tlv(0x30, integer(id) + operation); }
inline std::string bind(int id, const std::string& name, const std::string& password)
{
    return message(id, tlv(0x60, integer(3) + os(name) + tlv(0x80, password)));
}
inline std::string extended(int id, const std::string& name) { return message(id, tlv(0x77, tlv(0x80, name))); }
inline const std::string starttls_name = "1.3.6.1.4.1.1466.20037";
inline std::string unbind(int id) { return message(id, tlv(0x42, "")); }

// Filters.
inline std::string eq(const std::string& a, const std::string& v) { return tlv(0xA3, os(a) + os(v)); }
inline std::string ge(const std::string& a, const std::string& v) { return tlv(0xA5, os(a) + os(v)); }
inline std::string le(const std::string& a, const std::string& v) { return tlv(0xA6, os(a) + os(v)); }
inline std::string present(const std::string& a) { return tlv(0x87, a); }
// kind 0 initial, 1 any, 2 final.
inline std::string sub(const std::string& a, int kind, const std::string& v)
{
    return tlv(0xA4, os(a) + tlv(0x30, tlv(0x80 + kind, v)));
}
inline std::string all_of(const std::vector<std::string>& f)
{
    std::string s;
    for (const std::string& x : f)
        s += x;
    return tlv(0xA0, s);
}
inline std::string any_of(const std::vector<std::string>& f)
{
    std::string s;
    for (const std::string& x : f)
        s += x;
    return tlv(0xA1, s);
}
inline std::string negate(const std::string& f) { return tlv(0xA2, f); }

inline std::string search(int id, const std::string& filter, const std::vector<std::string>& attributes = {},
                          int size_limit = 0, const std::string& base = "", int scope = 2)
{
    std::string list;
    for (const std::string& a : attributes)
        list += os(a);
    std::string size = size_limit < 256 ? std::string(1, char(size_limit))
                                        : std::string{char(size_limit >> 8), char(size_limit & 255)};
    if (size_limit >= 128 && size_limit < 256)
        size = std::string(1, '\0') + size;
    return message(id, tlv(0x63, os(base) + tlv(0x0A, std::string(1, char(scope))) + tlv(0x0A, std::string(1, '\0')) +
                                     tlv(0x02, size) + integer(0) + tlv(0x01, std::string(1, '\0')) + filter +
                                     tlv(0x30, list)));
}

// One answer of the server.
struct answer {
    std::string id;  // the messageID's content bytes
    int op = 0;      // protocolOp tag
    int result = -1; // resultCode of an LDAPResult
    std::string diagnostic;
    std::string dn;  // SearchResultEntry
    std::map<std::string, std::vector<std::string>> attributes;
};

// Reads one element; false when incomplete.
inline bool read_tlv(const std::string& in, size_t& at, int& tag, std::string& value)
{
    if (in.size() < at + 2)
        return false;
    tag = uint8_t(in[at]);
    size_t length = uint8_t(in[at + 1]);
    size_t header = 2;
    if (length & 0x80) {
        const size_t n = length & 0x7F;
        if (in.size() < at + 2 + n)
            return false;
        length = 0;
        for (size_t i = 0; i < n; ++i)
            length = (length << 8) | uint8_t(in[at + 2 + i]);
        header += n;
    }
    if (in.size() < at + header + length)
        return false;
    value = in.substr(at + header, length);
    at += header + length;
    return true;
}

inline std::vector<answer> answers(const std::string& bytes)
{
    std::vector<answer> out;
    size_t at = 0;
    int tag = 0;
    std::string m;
    while (read_tlv(bytes, at, tag, m)) {
        answer a;
        size_t p = 0;
        std::string op;
        read_tlv(m, p, tag, a.id);
        read_tlv(m, p, a.op, op);
        size_t q = 0;
        std::string v;
        if (a.op == 0x64) {
            read_tlv(op, q, tag, a.dn);
            std::string list;
            read_tlv(op, q, tag, list);
            size_t r = 0;
            std::string attribute;
            while (read_tlv(list, r, tag, attribute)) {
                size_t s = 0;
                std::string name, set, value;
                read_tlv(attribute, s, tag, name);
                read_tlv(attribute, s, tag, set);
                size_t t = 0;
                while (read_tlv(set, t, tag, value))
                    a.attributes[name].push_back(value);
            }
        } else {
            read_tlv(op, q, tag, v);
            a.result = v.empty() ? -1 : uint8_t(v[0]);
            read_tlv(op, q, tag, v);
            read_tlv(op, q, tag, a.diagnostic);
        }
        out.push_back(a);
    }
    return out;
}

} // namespace ldap_test
