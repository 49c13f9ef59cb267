#pragma once
// Helpers of the TLS engine tests: a capture of the TLS log lines, record
// framing, and a client and server pair brought to protected records by
// the record layer's own Change Cipher Spec exchange.
#include "core/logging.h"
#include "support/log_capture.h"
#include "crypto/tls/cipher_suite.h"
#include "crypto/tls/tls_connection.h"
#include "crypto_test_support.h"
#include "tls_pair.h"

#include <string>
#include <vector>

namespace tls_test {

using namespace pbx;

inline shared_string ss(const std::string& s) { return shared_string(s.data(), int(s.size())); }
inline std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }
inline shared_string unhex(const std::string& hex) { return crypto_test::str(crypto_test::unhex(hex)); }

// The TLS category captured at a level for one test.
class tls_log : public test_support::log_capture {
public:
    explicit tls_log(int level) : log_capture(log_category_tls, level) {}
};

struct record {
    int type;
    int major, minor;
    std::string body;
};

// Splits a TLS byte stream into records (a cut-off tail is dropped).
inline std::vector<record> records_of(const shared_string& stream)
{
    std::vector<record> out;
    std::string s = str(stream);
    size_t pos = 0;
    while (s.size() - pos >= 5) {
        size_t len = size_t(uint8_t(s[pos + 3])) << 8 | uint8_t(s[pos + 4]);
        if (s.size() - pos < len + 5)
            break;
        out.push_back({uint8_t(s[pos]), uint8_t(s[pos + 1]), uint8_t(s[pos + 2]), s.substr(pos + 5, len)});
        pos += 5 + len;
    }
    return out;
}

inline shared_string make_record(int type, int major, int minor, const std::string& body)
{
    std::string r;
    r += char(type);
    r += char(major);
    r += char(minor);
    r += char(body.size() >> 8);
    r += char(body.size() & 0xFF);
    return ss(r + body);
}

} // namespace tls_test
