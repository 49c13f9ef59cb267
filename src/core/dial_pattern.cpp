#include "core/dial_pattern.h"

#include "core/string_bytes.h"

#include <string_view>

#include <cstdint>
#include <vector>

namespace pbx {

namespace {

bool is_dial_char(char c) {
    return (c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == '-';
}

enum class kind : uint8_t { literal, any, dial, run, dial_run, list };

struct dial_pattern_element {
    kind what;
    char literal;      // for kind::literal
    uint32_t begin;    // list bytes inside the brackets, for kind::list
    uint32_t end;
};

enum class verdict { no, yes, broken };

// Members and ranges are read from the left; the first that accepts decides.
// A range whose end is missing or not above its start breaks the pattern.
verdict list_accepts(std::string_view list, char c) {
    const auto sc = static_cast<signed char>(c);
    size_t i = 0;
    while (i < list.size()) {
        if (i + 1 < list.size() && list[i + 1] == '-') {
            if (i + 2 >= list.size()) return verdict::broken;
            const auto lo = static_cast<signed char>(list[i]);
            const auto hi = static_cast<signed char>(list[i + 2]);
            if (hi <= lo) return verdict::broken;
            if (sc >= lo && sc <= hi) return verdict::yes;
            i += 3;
        } else {
            if (list[i] == c) return verdict::yes;
            ++i;
        }
    }
    return verdict::no;
}

// Holds the compiled pattern; short patterns stay on the stack.
class element_buffer {
public:
    dial_pattern_element* data() { return heap_.empty() ? local_ : heap_.data(); }
    void reserve(size_t n) {
        if (n > sizeof(local_) / sizeof(local_[0])) heap_.resize(n);
    }

private:
    dial_pattern_element local_[32];
    std::vector<dial_pattern_element> heap_;
};

// Returns false when the pattern can match nothing (broken list).
bool compile(std::string_view pattern, dial_pattern_element* out, size_t& count, bool& has_runs) {
    count = 0;
    has_runs = false;
    for (size_t i = 0; i < pattern.size();) {
        dial_pattern_element e{kind::literal, pattern[i], 0, 0};
        switch (pattern[i]) {
        case '?': e.what = kind::any; ++i; break;
        case '$': e.what = kind::dial; ++i; break;
        case '*': e.what = kind::run; has_runs = true; ++i; break;
        case '%': e.what = kind::dial_run; has_runs = true; ++i; break;
        case '[': {
            const size_t close = pattern.find(']', i + 1);
            if (close == std::string_view::npos || close == i + 1) return false;
            e.what = kind::list;
            e.begin = static_cast<uint32_t>(i + 1);
            e.end = static_cast<uint32_t>(close);
            i = close + 1;
            break;
        }
        case '\\':
            // A backslash at the very end stands for itself.
            if (i + 1 < pattern.size()) ++i;
            e.literal = pattern[i];
            ++i;
            break;
        default: ++i; break;
        }
        out[count++] = e;
    }
    return true;
}

// One step of a single-character element: yes when it takes c.
verdict takes(const dial_pattern_element& e, std::string_view pattern, char c) {
    switch (e.what) {
    case kind::literal: return e.literal == c ? verdict::yes : verdict::no;
    case kind::any: return verdict::yes;
    case kind::dial: return is_dial_char(c) ? verdict::yes : verdict::no;
    case kind::list: return list_accepts(pattern.substr(e.begin, e.end - e.begin), c);
    default: return verdict::no;
    }
}

// Marks every state reachable through runs that take nothing.
void close_over_runs(const dial_pattern_element* elems, size_t count, uint8_t* state) {
    for (size_t k = 0; k < count; ++k)
        if (state[k] && (elems[k].what == kind::run || elems[k].what == kind::dial_run))
            state[k + 1] = 1;
}

bool match(std::string_view text, std::string_view pattern) {
    element_buffer buffer;
    buffer.reserve(pattern.size());
    dial_pattern_element* elems = buffer.data();
    size_t count = 0;
    bool has_runs = false;
    if (!compile(pattern, elems, count, has_runs)) return false;

    if (!has_runs) {
        if (count != text.size()) return false;
        for (size_t k = 0; k < count; ++k)
            if (takes(elems[k], pattern, text[k]) != verdict::yes) return false;
        return true;
    }

    // With runs, every pattern position that a prefix of the text can reach is
    // followed at once. This gives the same answer as trying the shortest run
    // first and backtracking, in time bounded by text length x pattern length
    // (a run of dial characters can cut off an earlier run, so backtracking to
    // the last '*' alone would not be exact here).
    std::vector<uint8_t> heap_states;
    uint8_t local_states[2 * 64];
    uint8_t* cur = local_states;
    if (2 * (count + 1) > sizeof(local_states)) {
        heap_states.resize(2 * (count + 1));
        cur = heap_states.data();
    }
    uint8_t* next = cur + count + 1;
    for (size_t k = 0; k <= count; ++k) cur[k] = 0;
    cur[0] = 1;
    close_over_runs(elems, count, cur);

    for (const char c : text) {
        const bool dial = is_dial_char(c);
        bool any_alive = false;
        for (size_t k = 0; k <= count; ++k) next[k] = 0;
        for (size_t k = 0; k < count; ++k) {
            if (!cur[k]) continue;
            const dial_pattern_element& e = elems[k];
            if (e.what == kind::run || (e.what == kind::dial_run && dial)) {
                next[k] = 1;
                any_alive = true;
                continue;
            }
            if (e.what == kind::dial_run) continue;
            const verdict v = takes(e, pattern, c);
            if (v == verdict::broken) return false;
            if (v == verdict::yes) {
                next[k + 1] = 1;
                any_alive = true;
            }
        }
        if (!any_alive) return false;
        close_over_runs(elems, count, next);
        std::swap(cur, next);
    }
    return cur[count] != 0;
}

}  // namespace

bool dial_pattern_match(const shared_string& text, const shared_string& pattern) {
    // Read in place without pinning: no viewer of either buffer changes here.
    return match(std::string_view(string_bytes::of(text), static_cast<size_t>(text.length())),
                 std::string_view(string_bytes::of(pattern), static_cast<size_t>(pattern.length())));
}

}  // namespace pbx
