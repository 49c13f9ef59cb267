/*
 * Generates the byte strings that the compression tests send through an encoder and back. One
 * seeded generator drives the makers of random, prose-like and log-like data, so a length and a
 * seed decide what each maker returns. all() joins their output with small hand-picked edge cases
 * into named items; a test walks that list and puts the name in its failure messages.
 */
#pragma once
// Inputs for the compression tests and benchmarks: prose, SIP log text,
// random bytes and long runs, all generated from fixed seeds.
#include <cstdint>
#include <string>
#include <vector>

namespace compression_corpus {

// Small fast generator with a fixed sequence for a seed.
class random_bytes {
public:
    // The xorshift in next() can't leave an all-zero state, so the added 1 keeps seed 0 usable: it
    // starts from state 1.
    explicit random_bytes(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // The result lies in 0 to n - 1; n is the divisor, so it must not be zero.
    uint32_t below(uint32_t n) { return uint32_t(next() % n); }

private:
    uint64_t state_;
};

inline std::string random_data(size_t n, uint64_t seed)
{
    random_bytes r(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(r.next());
    return s;
}

inline std::string prose(size_t n, uint64_t seed)
{
    static const char* words[] = {"the",  "call",    "is",     "forwarded", "to",       "voicemail", "when",
                                  "nobody", "answers", "within", "twenty",   "seconds",  "and",      "an",
                                  "e-mail", "with",    "the",    "recording", "goes",    "out",      "at",
                                  "once",   "extension", "hunt", "group",    "attendant"};
    random_bytes r(seed);
    std::string s;
    while (s.size() < n) {
        s += words[r.below(sizeof(words) / sizeof(words[0]))];
        s += r.below(12) == 0 ? ".\n" : " ";
    }
    // The loop overshoots by up to one word and its separator, so this cut may fall inside a word,
    // but the length is exact.
    s.resize(n);
    return s;
}

// Log lines as the system writes them, each with a SIP packet.
inline std::string sip_log(size_t n, uint64_t seed)
{
    static const char* methods[] = {"INVITE", "REGISTER", "BYE", "OPTIONS", "SUBSCRIBE", "NOTIFY", "ACK"};
    random_bytes r(seed);
    std::string s;
    char line[1024];
    while (s.size() < n) {
        const char* m = methods[r.below(7)];
        unsigned ext = 100 + r.below(60), port = 5060 + r.below(4), cseq = r.below(9000), tag = unsigned(r.next());
        snprintf(line, sizeof(line),
                 "[5] 2026%02u%02u%02u%02u%02u: SIP Rx udp:192.168.1.%u:%u:\r\n"
                 "%s sip:%u@pbx.example.com SIP/2.0\r\n"
                 "Via: SIP/2.0/UDP 192.168.1.%u:%u;branch=z9hG4bK-%08x;rport\r\n"
                 "From: \"Extension %u\" <sip:%u@pbx.example.com>;tag=%08x\r\n"
                 "To: <sip:%u@pbx.example.com>\r\n"
                 "Call-ID: %08x@192.168.1.%u\r\n"
                 "CSeq: %u %s\r\n"
                 "Max-Forwards: 70\r\n"
                 "User-Agent: Desk phone 7.2.1\r\n"
                 "Content-Length: 0\r\n\r\n",
                 1 + r.below(12), 1 + r.below(28), r.below(24), r.below(60), r.below(60), 10 + r.below(200), port, m,
                 ext, 10 + r.below(200), port, tag, ext, ext, tag ^ 0x5a5a5a5au, 100 + r.below(60),
                 unsigned(r.next()), 10 + r.below(200), cseq, m);
        s += line;
    }
    s.resize(n);
    return s;
}

struct item {
    std::string name;
    std::string bytes;
};

// The round-trip corpus: every kind, from empty to 1 MB.
inline std::vector<item> all()
{
    std::vector<item> c;
    c.push_back({"empty", ""});
    c.push_back({"one_byte", "A"});
    c.push_back({"two_bytes", "ab"});
    c.push_back({"three_equal", "aaa"});
    c.push_back({"prose_1k", prose(1000, 1)});
    c.push_back({"prose_100k", prose(100000, 2)});
    c.push_back({"sip_log_64k", sip_log(65536, 3)});
    c.push_back({"sip_log_1m", sip_log(1 << 20, 4)});
    c.push_back({"random_300", random_data(300, 5)});
    c.push_back({"random_70k", random_data(70000, 6)});
    c.push_back({"random_1m", random_data(1 << 20, 7)});
    // After a first literal 260 bytes remain, two more than deflate's longest match of 258. Two
    // bytes are too few for another match, so an encoder has to divide the run differently.
    c.push_back({"run_261", std::string(261, 'x')});
    c.push_back({"run_100k", std::string(100000, '\0')});
    c.push_back({"run_1m", std::string(1 << 20, '\xff')});
    // Repeats just inside and just outside the 32 KB window.
    std::string block = random_data(32768, 8);
    // The 100 copied bytes sit exactly 32768 back, the farthest distance deflate allows. The
    // second full block starts at 32878: its first 100 bytes can still match 110 back, but the
    // rest repeats only 32878 back, just too far.
    c.push_back({"window_edge", block + block.substr(0, 100) + random_data(10, 9) + block});
    return c;
}

} // namespace compression_corpus
