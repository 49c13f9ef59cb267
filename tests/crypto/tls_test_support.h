#pragma once
// Helpers of the TLS engine tests: a capture of the TLS log lines, record
// framing, and a client and server pair brought to protected records by
// the record layer's own Change Cipher Spec exchange.
#include "core/logging.h"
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

// Switches the TLS category on at a level for one test; gives the stored
// lines as "level|text".
class tls_log {
public:
    explicit tls_log(int level)
        : was_on_(logging_on.load()), was_level_(global_log.levels[log_category_tls].load())
    {
        logging_on = true;
        global_log.levels[log_category_tls] = level;
        clear_log();
        global_log.last_text = shared_string();
        global_log.repeat_count = 0;
    }
    ~tls_log()
    {
        clear_log();
        global_log.levels[log_category_tls] = was_level_;
        logging_on = was_on_;
    }
    tls_log(const tls_log&) = delete;
    tls_log& operator=(const tls_log&) = delete;

    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const log_message& m : global_log.messages)
            if (m.category == log_category_tls)
                out.push_back(std::to_string(m.level) + "|" + str(m.text));
        return out;
    }
    bool has(const std::string& line) const
    {
        for (const std::string& l : lines())
            if (l == line)
                return true;
        return false;
    }
    std::string all() const
    {
        std::string s;
        for (const std::string& l : lines())
            s += l + "\n";
        return s;
    }

private:
    bool was_on_;
    int was_level_;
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
