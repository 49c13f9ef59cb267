/*
 * Takes a voice quality score out of a call's report, counts scores over the last day and draws
 * the counts as a small picture. Scores are in tenths, 10 to 50, and that range fixes both the 41
 * counters of a slot and the 41 rows of the picture. A slot spans 360 seconds, so the 240 columns
 * cover 86400 seconds. The counters live in process-wide tables by trunk, account and domain, plus
 * one global set, and the accessors hand out references to them.
 */
#include "links/cdr/call_stats.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "core/text_utils.h"
#include "core/time_ms.h"
#include "links/neighbours.h"

namespace pbx {

namespace {

bool is_trimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view call_stats_trimmed(std::string_view s)
{
    while (!s.empty() && is_trimmed(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_trimmed(s.back()))
        s.remove_suffix(1);
    return s;
}

// As shared_string::to_int: blanks and tabs, one optional "+", one optional
// "-", digits, wrapping in 32 bits; no digit gives 0.
uint32_t text_int(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    if (i < s.size() && s[i] == '+')
        ++i;
    bool negative = false;
    if (i < s.size() && s[i] == '-') {
        negative = true;
        ++i;
    }
    // Unsigned arithmetic makes the wrap on long digit strings well defined; signed overflow would
    // not be.
    uint32_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = v * 10u + uint32_t(s[i] - '0');
    return negative ? 0u - v : v;
}

bool in_range(int score) { return score >= 10 && score <= 50; }

} // namespace

int cdr_quality(const shared_string& report)
{
    // The section holds until the next section line, so a score that comes before both of them
    // belongs to no side and is dropped.
    enum { none, local_section, remote_section } section = none;
    int local = no_quality_score;
    int remote = no_quality_score;
    std::string_view rest = view_of(report);
    while (!rest.empty()) {
        const size_t eol = rest.find('\n');
        // With no line feed left, eol is npos and substr takes the whole rest. A carriage return
        // before the line feed goes with the trimming.
        const std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        const size_t colon = line.find(':');
        const std::string_view key = call_stats_trimmed(line.substr(0, colon));
        if (equals_nocase(key, "LocalMetrics")) {
            section = local_section;
        } else if (equals_nocase(key, "RemoteMetrics")) {
            section = remote_section;
        } else if (equals_nocase(key, "QualityEst") && colon != std::string_view::npos) {
            std::string_view tokens = call_stats_trimmed(line.substr(colon + 1));
            while (!tokens.empty()) {
                const size_t blank = tokens.find(' ');
                // Two blanks in a row give an empty token, which has no "=" and is skipped.
                const std::string_view token = tokens.substr(0, blank);
                tokens = blank == std::string_view::npos ? std::string_view() : tokens.substr(blank + 1);
                const size_t equals = token.find('=');
                if (equals == std::string_view::npos ||
                    !equals_nocase(call_stats_trimmed(token.substr(0, equals)), "MOSCQ"))
                    continue;
                const std::string_view value = token.substr(equals + 1);
                const size_t point = value.find('.');
                const uint32_t whole = text_int(value.substr(0, point));
                const uint32_t fraction = point == std::string_view::npos ? 0 : text_int(value.substr(point + 1));
                // "4.1" becomes 4 * 10 + 1 = 41, and "4" without a point becomes 40. A later value
                // in the same section replaces an earlier one.
                const int score = int32_t(whole * 10u + fraction);
                if (section == local_section)
                    local = score;
                else if (section == remote_section)
                    remote = score;
            }
        }
    }
    // With both sides valid the mean is rounded up at the half: 41 and 44 give 86 / 2 = 43. With
    // one valid side that score counts alone.
    if (in_range(local))
        return in_range(remote) ? (local + remote + 1) / 2 : local;
    return in_range(remote) ? remote : no_quality_score;
}

void call_stats_update(call_stats& stats, int quality, uint32_t start, uint32_t end)
{
    const uint32_t oldest = end - 86400u; // unsigned: wraps for the first day of 1970
    // Old slots go before the score is checked, so a leg without a usable score still ages the
    // statistics.
    stats.slots.erase(stats.slots.begin(), stats.slots.lower_bound(oldest));
    if (!in_range(quality) || start >= end)
        return;
    // A leg without a real start would otherwise walk every minute since
    // 1970. Skipping whole minutes keeps the later minutes where they were.
    if (end > 86400u && start < oldest)
        start += (oldest - start + 59u) / 60u * 60u;
    auto hint = stats.slots.end();
    uint32_t hint_start = 1; // never a slot start
    // Each started minute counts once: a leg of 150 seconds adds 3. The 64-bit t cannot wrap past
    // an end near the 32-bit limit, which would make the loop endless.
    for (uint64_t t = start; t < end; t += 60) {
        // Rounds down to the slot start: second 1000 falls into slot 720. The map is searched only
        // when the slot changes, at most once per six minutes of the leg.
        const uint32_t slot = uint32_t(t) / 360u * 360u;
        if (slot != hint_start) {
            hint = stats.slots.try_emplace(slot).first;
            hint_start = slot;
        }
        // The range check above keeps the index within 0 to 40.
        uint16_t& counter = hint->second[size_t(quality - 10)];
        // A full counter stays at its maximum instead of starting again at 0.
        if (counter != 65535)
            ++counter;
    }
}

shared_string call_stats_png(const call_stats& stats)
{
    constexpr int width = 240;
    constexpr int height = 41;
    unsigned max = 0;
    for (const auto& [start, counters] : stats.slots)
        for (uint16_t c : counters)
            if (c > max)
                max = c;
    const int64_t now = int64_t(time_ms::now().seconds());
    std::string grey(size_t(width * height), '\0');
    std::string alpha(size_t(width * height), '\0');
    for (const auto& [start, counters] : stats.slots) {
        // A slot that began 43200 seconds ago lands in column 120. Signed 64-bit arithmetic lets
        // slots outside the day come out below 0 or at 240 and above, where the next check skips
        // them.
        const int64_t column = (int64_t(start) - now + 86400) * width / 86400;
        if (column < 0 || column >= width)
            continue;
        for (int row = 0; row < height; ++row) {
            const size_t pixel = size_t(column + width * row);
            // Row 0 is the top and shows score 50, the last counter. The alpha is relative to the
            // busiest counter: with max 20, a count of 5 gives 5 * 255 / 20 = 63.
            if (max > 0)
                alpha[pixel] = char(counters[size_t(40 - row)] * 255u / max);
            else
                grey[pixel] = char(255);
        }
    }
    return links_neighbours.write_gray_png(width, height, shared_string(grey.data(), int(grey.size())),
                                           shared_string(alpha.data(), int(alpha.size())));
}

namespace {

// References to the elements of an unordered_map survive later insertions, so one returned by an
// accessor stays usable while other ids are added. kind must be 0, 1 or 2, as it indexes the array
// unchecked.
std::unordered_map<int32_t, call_stats>& store(int kind)
{
    static std::unordered_map<int32_t, call_stats> stores[3];
    return stores[kind];
}

} // namespace

// operator[] creates an empty entry for an id seen for the first time, also when only its picture
// is asked for; that picture is fully transparent.
call_stats& trunk_call_stats(int32_t trunk) { return store(0)[trunk]; }
call_stats& account_call_stats(int32_t account) { return store(1)[account]; }
call_stats& domain_call_stats(int32_t domain) { return store(2)[domain]; }

call_stats& global_call_stats()
{
    static call_stats global;
    return global;
}

shared_string call_stats_png_trunk(int32_t trunk) { return call_stats_png(trunk_call_stats(trunk)); }
shared_string call_stats_png_user(int32_t account) { return call_stats_png(account_call_stats(account)); }
shared_string call_stats_png_domain(int32_t domain) { return call_stats_png(domain_call_stats(domain)); }

} // namespace pbx
