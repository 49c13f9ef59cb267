// shared_string against std::string: copying a 1 KB text, building a short
// text and moving it on, and cutting a SIP INVITE into lines and reading ten
// of its headers.
#include "core/shared_string.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace pbx;

namespace {

// Runs the same string work through pbx::shared_string and std::string, so each shared_string
// figure up to the INVITE parse has a baseline beside it. invite_text supplies the message that
// both parsers and the take_front run consume, and the two header tables drive both lookups. The
// INVITE run also reads the global pool and heap counters around its loop to show whether parsing
// allocates. The last three benchmarks have no std::string twin; they hold a threads_running
// object, which changes the global single_thread_mode while they run.
void shared_string_copy_1k(benchmark::State& state)
{
    const shared_string text(std::string(1024, 'x').c_str());
    for (auto _ : state) {
        shared_string copy(text);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(shared_string_copy_1k);

void std_string_copy_1k(benchmark::State& state)
{
    // Built once outside the loop, so only the copy and its destruction are timed.
    const std::string text(1024, 'x');
    for (auto _ : state) {
        std::string copy(text);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(std_string_copy_1k);

// A short text built by appending, moved twice and dropped: after the
// first append every step finds the string alone in its ring and takes no
// lock (the way URIs and header values are built and handed on).
void shared_string_append_move_release(benchmark::State& state)
{
    const shared_string user("sip:4711@pbx.example.com");
    for (auto _ : state) {
        // Declared inside the loop, so every round starts from an empty string and pays for
        // destroying all three.
        shared_string text;
        text.append(user);
        text.append(';');
        text.append("transport=udp");
        shared_string moved(std::move(text));
        shared_string kept;
        // Move assignment into an existing empty string, where the line before last was move
        // construction; both ways of handing a text on are measured.
        kept = std::move(moved);
        benchmark::DoNotOptimize(kept);
    }
}
BENCHMARK(shared_string_append_move_release);

void std_string_append_move_release(benchmark::State& state)
{
    // 24 characters here, one for the semicolon and 13 for the parameter make 38, more than the
    // inline buffer of the common std::string implementations holds, so the baseline does reach
    // the heap.
    const std::string user("sip:4711@pbx.example.com");
    for (auto _ : state) {
        std::string text;
        text.append(user);
        text += ';';
        text.append("transport=udp");
        std::string moved(std::move(text));
        std::string kept;
        kept = std::move(moved);
        benchmark::DoNotOptimize(kept);
    }
}
BENCHMARK(std_string_append_move_release);

// Builds one SIP message with matching header and body sizes, padded to nearly 1500 bytes. The
// pieces are joined at the end because Content-Length depends on the finished body.
std::string invite_text()
{
    std::string head =
        "INVITE sip:4711@pbx.example.com;transport=udp SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 192.168.1.20:5060;branch=z9hG4bK-524287-1---5ab3e1d2c6f5a4c1;rport\r\n"
        "Max-Forwards: 70\r\n"
        "Contact: <sip:4712@192.168.1.20:5060;transport=udp>;+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-00A0B1C2D3E4>\"\r\n"
        "To: <sip:4711@pbx.example.com>\r\n"
        "From: \"Front Desk\" <sip:4712@pbx.example.com>;tag=5d3f1a2b\r\n"
        "Call-ID: 3c26700f5e4d2b1a9c8f7e6d5c4b3a29@192.168.1.20\r\n"
        "CSeq: 2 INVITE\r\n"
        "Allow: INVITE, ACK, CANCEL, BYE, NOTIFY, REFER, MESSAGE, OPTIONS, INFO, SUBSCRIBE, UPDATE, PRACK\r\n"
        "Content-Type: application/sdp\r\n"
        "Supported: replaces, norefersub, extended-refer, timer, outbound, path, X-cisco-serviceuri\r\n"
        "User-Agent: Desk Phone 4.2.1\r\n"
        "Allow-Events: presence, kpml, talk, as-feature-event\r\n"
        "Proxy-Authorization: Digest username=\"4712\",realm=\"pbx.example.com\",nonce=\"1f2e3d4c5b6a79881f2e3d4c5b6a7988\",uri=\"sip:4711@pbx.example.com\",response=\"0123456789abcdef0123456789abcdef\",algorithm=MD5\r\n"
        "Session-Expires: 1800\r\n"
        "Min-SE: 90\r\n";
    const std::string body =
        "v=0\r\n"
        "o=- 1234567890 1234567891 IN IP4 192.168.1.20\r\n"
        "s=-\r\n"
        "c=IN IP4 192.168.1.20\r\n"
        "t=0 0\r\n"
        "m=audio 16384 RTP/AVP 9 0 8 18 101\r\n"
        "a=rtpmap:9 G722/8000\r\n"
        "a=rtpmap:0 PCMU/8000\r\n"
        "a=rtpmap:8 PCMA/8000\r\n"
        "a=rtpmap:18 G729/8000\r\n"
        "a=fmtp:18 annexb=no\r\n"
        "a=rtpmap:101 telephone-event/8000\r\n"
        "a=fmtp:101 0-15\r\n"
        "a=ptime:20\r\n"
        "a=sendrecv\r\n";
    // The 40 leaves room for the padding header's name, the Content-Length line and the blank
    // line. Those take 36 bytes with the 309-byte body, so the message comes to 1460 + 36 = 1496
    // bytes. The max matters when head or body grows: a negative count would turn into a huge
    // size_t.
    std::string padding(std::max<int>(0, 1500 - int(head.size() + body.size()) - 40), 'p');
    return head + "X-Padding: " + padding + "\r\n" + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Parallel to compact_names: index i in both tables must mean the same header, since the lookups
// pass both entries together.
const char* const header_names[10] = {"Via",  "To",           "From",      "Call-ID",        "CSeq",
                                      "Contact", "Content-Type", "Max-Forwards", "Content-Length", "Session-Expires"};
// An empty entry marks a header without a compact form; name_matches refuses an empty name, so it
// can't match a line by accident.
const char* const compact_names[10] = {"v", "t", "f", "i", "", "m", "c", "", "l", "x"};

void shared_string_invite_lines_and_headers(benchmark::State& state)
{
    const std::string source = invite_text();
    // Passes the length explicitly, so the constructor need not search for the end of the text.
    const shared_string packet(source.data(), int(source.size()));
    std::vector<shared_string> names;
    std::vector<shared_string> compact;
    for (int i = 0; i < 10; ++i) {
        // The lookup names are turned into shared_strings before the loop and before the counters
        // are read, so their cost shows in neither the time nor the growth figures.
        names.emplace_back(header_names[i]);
        compact.emplace_back(compact_names[i]);
    }
    const shared_string trim(" \t");
    // Snapshot of the counters; it has to come after the setup above and directly before the loop.
    const uint64_t taken = heap_bytes_taken;
    uint64_t created = 0;
    for (const size_class& c : pool_classes)
        created += c.blocks_created;
    for (auto _ : state) {
        // next_line consumes the string it is called on, so a fresh copy is cut up while packet
        // stays whole for the header lookups below.
        shared_string rest(packet);
        int lines = 0;
        while (!rest.empty()) {
            shared_string line = rest.next_line();
            benchmark::DoNotOptimize(line);
            ++lines;
        }
        // Summing the lengths makes each lookup contribute to a value the compiler must produce.
        int total = 0;
        for (int i = 0; i < 10; ++i)
            total += packet.get_parameter(names[size_t(i)], compact[size_t(i)], ':', trim).length();
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(lines);
    }
    uint64_t created_after = 0;
    for (const size_class& c : pool_classes)
        created_after += c.blocks_created;
    // Both counters are totals over the whole run, not per iteration, so blocks created once in
    // the first round remain visible.
    state.counters["heap_bytes_growth"] = double(heap_bytes_taken - taken);
    state.counters["blocks_created"] = double(created_after - created);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(shared_string_invite_lines_and_headers);

// Tells whether a line starts with the header name, ignoring case, followed by optional blanks and
// a colon. "To : x" matches "To", while "Contact: x" does not match "c", because an "o" stands
// where the colon should be.
bool name_matches(std::string_view line, std::string_view name)
{
    // The line must be longer than the name, since the colon needs a place too.
    if (name.empty() || line.size() <= name.size())
        return false;
    // The casts are needed because std::tolower is undefined for negative char values.
    for (size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    size_t k = name.size();
    while (k < line.size() && (line[k] == ' ' || line[k] == '\t'))
        ++k;
    return k < line.size() && line[k] == ':';
}

// Reference: every line copied into a std::string, headers looked up in them.
void std_string_invite_lines_and_headers(benchmark::State& state)
{
    const std::string packet = invite_text();
    for (auto _ : state) {
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < packet.size()) {
            size_t end = packet.find("\r\n", at);
            // A last line without a line end runs to the end of the packet; at then passes the
            // size and the loop stops.
            if (end == std::string::npos)
                end = packet.size();
            // Body lines are collected as well. One such as "c=IN IP4" can't pass for the compact
            // Content-Type, since "=" follows the letter.
            lines.emplace_back(packet, at, end - at);
            at = end + 2;
        }
        int total = 0;
        for (int i = 0; i < 10; ++i) {
            for (const std::string& line : lines) {
                if (name_matches(line, header_names[i]) || name_matches(line, compact_names[i])) {
                    // find can't fail here: name_matches has just seen a colon in this line.
                    std::string value = line.substr(line.find(':') + 1);
                    const size_t a = value.find_first_not_of(" \t");
                    const size_t b = value.find_last_not_of(" \t");
                    // For " 70" a is 1 and b is 2, which gives substr(1, 2), "70". A value of
                    // blanks only has no a and becomes empty.
                    value = a == std::string::npos ? std::string() : value.substr(a, b - a + 1);
                    total += int(value.size());
                    // The first matching line wins, so a repeated header counts once.
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packet.size()));
}
BENCHMARK(std_string_invite_lines_and_headers);

} // namespace

// The ring operations as a process with threads pays for them (every ring
// change under its stripe lock): a view cut from a shared buffer and
// dropped, a line taken off the front into an empty string, and an
// assignment into a string alone in its ring.
struct threads_running {
    // Saves the mode and clears it; the destructor puts back what was found, so benchmarks that
    // run later see the mode unchanged.
    threads_running() : saved(single_thread_mode) { single_thread_mode = false; }
    ~threads_running() { single_thread_mode = saved; }
    bool saved;
};

void shared_string_locked_substr_and_drop(benchmark::State& state)
{
    // Declared before the strings and therefore destroyed after them, so their release also runs
    // in threaded mode.
    threads_running locking;
    const shared_string text(std::string(200, 'x').c_str());
    // Never read; it lives through the loop as a second string made from text, so the pieces come
    // from a buffer that is shared already.
    const shared_string viewer(text);
    for (auto _ : state) {
        shared_string piece = text.substr(20, 40);
        benchmark::DoNotOptimize(piece);
    }
}
BENCHMARK(shared_string_locked_substr_and_drop);

void shared_string_locked_take_front_lines(benchmark::State& state)
{
    threads_running locking;
    const std::string source = invite_text();
    const shared_string packet(source.data(), int(source.size()));
    for (auto _ : state) {
        shared_string rest(packet);
        int lines = 0;
        while (!rest.empty()) {
            shared_string line;
            // The loop ends only because each call shortens rest. No line end is searched for
            // here, so lines counts calls, not SIP lines.
            rest.take_front(0, 40, line);
            benchmark::DoNotOptimize(line);
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(shared_string_locked_take_front_lines);

void shared_string_locked_assign_into_alone(benchmark::State& state)
{
    threads_running locking;
    const shared_string a("sip:4711@pbx.example.com");
    const shared_string b("sip:4712@pbx.example.com");
    for (auto _ : state) {
        // Two cases in one round: mine has a text of its own to give up, fresh starts empty.
        shared_string mine("own");
        mine.assign(a);
        shared_string fresh;
        fresh.assign(b);
        benchmark::DoNotOptimize(mine);
        benchmark::DoNotOptimize(fresh);
    }
}
BENCHMARK(shared_string_locked_assign_into_alone);
