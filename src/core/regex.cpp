// The regular-expression matcher.
//
// The text is matched in its marked form: position 0 is the start marker,
// positions 1..n the bytes of the text, n + 1 the end marker. An expression
// is first taken apart into elements (atom and quantifier), sequences and
// alternatives, exactly as the matcher walks it; the matcher then works on
// positions and never copies text except for captures.
#include "core/regex.h"

#include "core/logging.h"
#include "core/string_bytes.h"

#include <memory>
#include <vector>

namespace pbx {

namespace {

constexpr int no_limit = 2147483647;
// Nesting of groups, and of groups and trials of the rest of a sequence
// while matching. Legitimate rules stay far below; each level costs a few
// small stack frames (a 256 KB thread stack holds them with room to spare).
constexpr int max_nesting = 50;
constexpr int max_depth = 100;
// Steps (atom instances and sequence entries) of one search: a fixed part,
// plus a part that grows with the text so that linear searches of long texts
// never reach it.
#ifdef PBX_FUZZING
constexpr long step_budget_base = 100'000; // reach the bound often, and fast
#else
constexpr long step_budget_base = 2'000'000;
#endif
constexpr long step_budget_per_byte = 16;

// The byte atoms come first (literal to any).
enum class atom : uint8_t { literal, escaped, bracket, any, start, end, group };

struct regex_element {
    atom kind;
    uint8_t byte;       // literal and escaped
    uint8_t lower;      // literal, lower-cased
    bool rest_has_group; // a group follows somewhere in this sequence
    int min, max;
    int index;          // bracket: class number; group: its first alternative
    int next;           // next element of the sequence, -1 at its end
};

struct sequence {
    int first;       // first element, -1 for an empty sequence
    int alternative; // next alternative, -1 for none
};

// Membership of all 256 bytes.
struct byte_class {
    uint64_t bits[4] = {};
    bool test(uint8_t b) const { return (bits[b >> 6] >> (b & 63)) & 1; }
    void add(uint8_t b) { bits[b >> 6] |= uint64_t(1) << (b & 63); }
};

uint8_t to_lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; }

// An expression taken apart. Parsing mirrors the matcher's walk: classes run
// from '[' to the next ']' (searched from behind the first character, or the
// second after "[^"); groups to the matching ')', skipping classes and with no
// escape for parentheses; quantifiers '*', '+', '?' and "{n}", "{n,}",
// "{n,m}"; '|' separates alternatives. The expression is the bytes from..to
// of a string (a part of a substitution rule).
class program {
public:
    program(const shared_string& text, int from, int to, bool ignore_case)
        : text_(&text), base_(from), ignore_case_(ignore_case)
    {
        top_ = parse_alternatives(0, to - from, 0);
        text_ = nullptr; // the program stands on its own from here on
        // Anchored: every alternative starts with '^' (at least once), so
        // only the start marker can begin a match.
        anchored_ = !malformed_ && !too_deep_;
        for (int q = top_; q >= 0 && anchored_; q = sequences_[size_t(q)].alternative) {
            int first = sequences_[size_t(q)].first;
            anchored_ = first >= 0 && elements_[size_t(first)].kind == atom::start && elements_[size_t(first)].min >= 1;
        }
        for (int i = int(elements_.size()) - 1; i >= 0; --i) {
            int next = elements_[size_t(i)].next;
            elements_[size_t(i)].rest_has_group =
                next >= 0 && (elements_[size_t(next)].kind == atom::group || elements_[size_t(next)].rest_has_group);
        }
    }

    bool malformed() const { return malformed_; }
    bool too_deep() const { return too_deep_; }
    bool anchored() const { return anchored_; }
    int top() const { return top_; }
    const regex_element& at(int i) const { return elements_[size_t(i)]; }
    const sequence& seq(int i) const { return sequences_[size_t(i)]; }
    const byte_class& cls(int i) const { return classes_[size_t(i)]; }

private:
    uint8_t b(int i) const { return uint8_t(text_->at(base_ + i)); }

    // Index of the ']' closing the class that opens at i, or -1.
    int class_end(int i, int to) const
    {
        int j = i + 2 + (i + 1 < to && b(i + 1) == '^' ? 1 : 0);
        for (; j < to; ++j)
            if (b(j) == ']')
                return j;
        return -1;
    }

    // Index of the ')' closing the group that opens at i, or -1.
    int group_end(int i, int to) const
    {
        int depth = 0;
        for (int k = i; k < to; ++k) {
            uint8_t c = b(k);
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (--depth == 0)
                    return k;
            } else if (c == '[') {
                k = class_end(k, to);
                if (k < 0)
                    return -1;
            }
        }
        return -1;
    }

    // The class of the bytes from..to (inside the brackets). The inside
    // loses a leading '^' (negation) and every backslash (the character
    // behind it is taken as it is); then a character, '-' and another
    // character form a range, compared as signed bytes. With case ignored the
    // byte, the members and both ends of a range are lower-cased.
    // Kept out of line: the recursive parse below keeps a small frame.
    [[gnu::noinline]] int add_class(int from, int to)
    {
        bool negate = from < to && b(from) == '^';
        if (negate)
            ++from;
        std::vector<uint8_t> inside;
        for (int k = from; k < to; ++k) {
            if (b(k) == '\\' && ++k >= to)
                break;
            inside.push_back(b(k));
        }
        byte_class members; // of lower-cased bytes when case is ignored
        auto fold = [this](uint8_t c) { return ignore_case_ ? to_lower(c) : c; };
        for (size_t k = 0; k < inside.size(); ++k) {
            if (k + 2 < inside.size() && inside[k + 1] == '-') {
                int lo = int8_t(fold(inside[k])), hi = int8_t(fold(inside[k + 2]));
                for (int v = lo; v <= hi; ++v)
                    members.add(uint8_t(v));
                k += 2;
            } else {
                members.add(fold(inside[k]));
            }
        }
        // A byte belongs when its folded form is a member.
        byte_class c = members;
        if (ignore_case_) {
            for (int v = 'A'; v <= 'Z'; ++v) {
                if (members.test(uint8_t(v + 32)))
                    c.add(uint8_t(v));
                else
                    c.bits[v >> 6] &= ~(uint64_t(1) << (v & 63));
            }
        }
        if (negate)
            for (uint64_t& w : c.bits)
                w = ~w;
        classes_.push_back(c);
        return int(classes_.size()) - 1;
    }

    // The quantifier at i (if any): sets min and max, returns the index
    // behind it.
    [[gnu::noinline]] int take_quantifier(int i, int to, int& min, int& max) const
    {
        min = max = 1;
        if (i >= to)
            return i;
        switch (b(i)) {
        case '*':
            min = 0;
            max = no_limit;
            return i + 1;
        case '+':
            min = 1;
            max = no_limit;
            return i + 1;
        case '?':
            min = 0;
            max = 1;
            return i + 1;
        case '{': {
            int close = -1;
            for (int j = i + 1; j < to; ++j)
                if (b(j) == '}') {
                    close = j;
                    break;
                }
            if (close < 0)
                return i;
            shared_string inner = text_->substr(base_ + i + 1, close - i - 1);
            int n = inner.field(0, ',').to_int();
            int m = inner.field(1, ',').to_int();
            min = n;
            max = inner.length() > 0 && inner.at(inner.length() - 1) == ',' ? no_limit : m > 0 ? m : n;
            return close + 1;
        }
        default:
            return i;
        }
    }

    int parse_alternatives(int from, int to, int depth)
    {
        if (depth > max_nesting) {
            too_deep_ = true;
            return -1;
        }
        int first = new_sequence();
        int current = first;
        int last = -1;
        int i = from;
        while (i < to && !malformed_ && !too_deep_) {
            uint8_t c = b(i);
            if (c == '|') {
                int s = new_sequence();
                sequences_[size_t(current)].alternative = s;
                current = s;
                last = -1;
                ++i;
                continue;
            }
            regex_element e{atom::literal, c, to_lower(c), false, 1, 1, -1, -1};
            int behind = i + 1;
            switch (c) {
            case '[': {
                int close = class_end(i, to);
                if (close < 0) {
                    malformed_ = true;
                    return first;
                }
                e.kind = atom::bracket;
                e.index = add_class(i + 1, close);
                behind = close + 1;
                break;
            }
            case '(': {
                int close = group_end(i, to);
                if (close < 0) {
                    malformed_ = true;
                    return first;
                }
                e.kind = atom::group;
                e.index = parse_alternatives(i + 1, close, depth + 1);
                behind = close + 1;
                break;
            }
            case '\\':
                if (i + 1 >= to) {
                    malformed_ = true;
                    return first;
                }
                e.kind = atom::escaped;
                e.byte = b(i + 1);
                behind = i + 2;
                break;
            case '.':
                e.kind = atom::any;
                break;
            case '^':
                e.kind = atom::start;
                break;
            case '$':
                e.kind = atom::end;
                break;
            default:
                break;
            }
            i = take_quantifier(behind, to, e.min, e.max);
            elements_.push_back(e);
            int index = int(elements_.size()) - 1;
            if (last < 0)
                sequences_[size_t(current)].first = index;
            else
                elements_[size_t(last)].next = index;
            last = index;
        }
        return first;
    }

    int new_sequence()
    {
        sequences_.push_back(sequence{-1, -1});
        return int(sequences_.size()) - 1;
    }

    const shared_string* text_; // while parsing
    int base_;
    bool ignore_case_;
    std::vector<regex_element> elements_;
    std::vector<sequence> sequences_;
    std::vector<byte_class> classes_;
    int top_ = -1;
    bool malformed_ = false;
    bool too_deep_ = false;
    bool anchored_ = false;
};

// One search of a program in a text. Captures are kept as positions (in
// the marked text) until the search is over.
class matcher {
public:
    matcher(const program& p, const shared_string& text, bool ignore_case)
        : p_(p), n_(text.length()), ignore_case_(ignore_case),
          bytes_(reinterpret_cast<const uint8_t*>(string_bytes::of(text))),
          budget_(step_budget_base + step_budget_per_byte * long(n_))
    {
    }

    // Tries every position from the start marker to the end marker; true
    // when one gives a match with at least one byte of text.
    bool find()
    {
        int last = p_.anchored() ? 0 : n_ + 1;
        for (int pos = 0; pos <= last; ++pos) {
            counter_ = 1;
            int end = match_alternatives(p_.top(), pos);
            if (aborted_)
                return false;
            if (end > pos && plain_length(pos, end) > 0) {
                set_capture(0, pos, end);
                return true;
            }
        }
        return false;
    }

    bool aborted() const { return aborted_; }
    int counter() const { return counter_; }
    // Capture i as byte offsets of the text; false when never set.
    bool capture(int i, int& from, int& length) const
    {
        if (capture_to_[i] < 0)
            return false;
        from = capture_from_[i] < 1 ? 0 : capture_from_[i] - 1;
        length = plain_length(capture_from_[i], capture_to_[i]);
        return true;
    }
    // The byte at offset i of the text.
    char text_byte(int i) const { return char(bytes_[i]); }

private:
    bool spend()
    {
        if (--budget_ < 0)
            aborted_ = true;
        return !aborted_;
    }

    // Bytes of text between two positions (markers do not count).
    int plain_length(int from, int to) const
    {
        int a = from < 1 ? 1 : from;
        int b = to > n_ + 1 ? n_ + 1 : to;
        return b > a ? b - a : 0;
    }

    void set_capture(int i, int from, int to)
    {
        capture_from_[i] = from;
        capture_to_[i] = to;
    }

    // The end of the first alternative whose match is not empty, or -1.
    int match_alternatives(int s, int pos)
    {
        for (; s >= 0 && !aborted_; s = p_.seq(s).alternative) {
            int end = match_here(p_.seq(s).first, pos);
            if (end > pos)
                return end;
        }
        return -1;
    }

    // Matches the sequence that begins with element e at pos; the end of
    // what it consumed, or -1 when it fails or consumes nothing.
    int match_here(int e, int pos)
    {
        if (e < 0 || !spend())
            return -1;
        if (depth_ >= max_depth) {
            aborted_ = true;
            return -1;
        }
        ++depth_;
        int start = pos;
        for (; e >= 0; e = p_.at(e).next) {
            const regex_element& el = p_.at(e);
            int count = 0;
            if (el.kind <= atom::any) {
                // A byte atom needs no trial of the rest while below its
                // minimum, nor at all when it ends the sequence.
                int limit = el.next < 0 ? el.max : el.min < el.max ? el.min : el.max;
                count = byte_run(el, pos, limit);
                pos += count;
                if (aborted_) {
                    --depth_;
                    return -1;
                }
            }
            while (pos <= n_ + 1 && count < el.max) {
                if (count >= el.min && el.next >= 0) {
                    // Stop repeating as soon as the rest of the sequence
                    // matches here.
                    int end = match_here(el.next, pos);
                    if (aborted_)
                        break;
                    if (end > pos) {
                        if (!el.rest_has_group) {
                            // The rest will match the same way again and has
                            // no captures to number: its end is the result.
                            --depth_;
                            return end;
                        }
                        break;
                    }
                }
                int next = match_one(el, pos);
                if (next < 0)
                    break;
                pos = next;
                ++count;
            }
            if (aborted_ || count < el.min) {
                --depth_;
                return -1;
            }
        }
        --depth_;
        return pos > start ? pos : -1;
    }

    bool byte_matches(const regex_element& el, uint8_t b) const
    {
        switch (el.kind) {
        case atom::literal:
            return ignore_case_ ? to_lower(b) == el.lower : b == el.byte;
        case atom::escaped:
            return b == el.byte;
        case atom::bracket:
            return p_.cls(el.index).test(b);
        default: // any
            return true;
        }
    }

    // Repeats a byte atom at pos up to limit times; the count.
    int byte_run(const regex_element& el, int pos, int limit)
    {
        int count = 0;
        while (count < limit && pos >= 1 && pos <= n_ && byte_matches(el, bytes_[pos - 1])) {
            ++pos;
            ++count;
        }
        budget_ -= count;
        if (budget_ < 0)
            aborted_ = true;
        return count;
    }

    // One instance of an atom at pos: the position behind it, or -1.
    int match_one(const regex_element& el, int pos)
    {
        if (!spend())
            return -1;
        bool is_byte = pos >= 1 && pos <= n_;
        switch (el.kind) {
        case atom::start:
            return pos == 0 ? 1 : -1;
        case atom::end:
            return pos == n_ + 1 ? pos + 1 : -1;
        case atom::any:
            return is_byte ? pos + 1 : -1;
        case atom::literal:
            if (!is_byte)
                return -1;
            if (ignore_case_)
                return to_lower(bytes_[pos - 1]) == el.lower ? pos + 1 : -1;
            return bytes_[pos - 1] == el.byte ? pos + 1 : -1;
        case atom::escaped:
            return is_byte && bytes_[pos - 1] == el.byte ? pos + 1 : -1;
        case atom::bracket:
            return is_byte && p_.cls(el.index).test(bytes_[pos - 1]) ? pos + 1 : -1;
        case atom::group: {
            int v = counter_++;
            int end = match_alternatives(el.index, pos);
            if (end <= pos) {
                counter_ = v;
                return -1;
            }
            if (v >= 0 && v < 10)
                set_capture(v, pos, end);
            return end;
        }
        }
        return -1;
    }

    const program& p_;
    int n_;
    bool ignore_case_;
    const uint8_t* bytes_; // the text; position p holds byte p - 1
    long budget_;
    int depth_ = 0;
    bool aborted_ = false;
    int counter_ = 1;
    int capture_from_[10] = {};
    int capture_to_[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

void report_too_complex(const shared_string& expression)
{
    if (log_enabled(log_category_general, 2))
        log_add_message_global(0, shared_string("Regular expression too complex"), expression, log_category_general,
                               2);
}

bool is_run_byte(uint8_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == '_';
}

// A search expression or a substitution rule, taken apart.
struct compiled_rule {
    // The expression: bytes from..to of the source.
    int from = 0, to = 0;
    bool ignore_case = true;
    std::unique_ptr<program> expression;
    // Substitution rules: the leading literal run that the text must hold
    // (zero-terminated; empty for no pre-check) and the replacement as
    // pieces (none: the matched text).
    std::vector<char> run;
    struct piece {
        enum : uint8_t { byte, capture, variable } kind;
        char c;
    };
    std::vector<piece> replacement;

    // An expression for regex_search and regex_find.
    explicit compiled_rule(const shared_string& expression_text)
        : to(expression_text.length()), expression(new program(expression_text, 0, to, true))
    {
    }

    // A rule "<d>expression<d>replacement<d>flags".
    compiled_rule(const shared_string& rule, bool)
    {
        // Each part ends at the next delimiter or at the end of the rule.
        int n = rule.length();
        char delimiter = rule.at(0);
        int begin[3] = {n, n, n}, end[3] = {n, n, n};
        for (int k = 0, pos = 1; k < 3 && pos <= n; ++k) {
            int e = pos;
            while (e < n && rule.at(e) != delimiter)
                ++e;
            begin[k] = pos;
            end[k] = e;
            pos = e + 1;
        }
        ignore_case = false;
        for (int k = begin[2]; k < end[2]; ++k)
            ignore_case |= rule.at(k) == 'i';
        bool has_replacement = end[1] > begin[1];
        // An empty replacement: the whole rule is the expression.
        from = has_replacement ? begin[0] : 0;
        to = has_replacement ? end[0] : n;
        expression.reset(new program(rule, from, to, ignore_case));

        int r = from;
        while (r < to && is_run_byte(uint8_t(rule.at(r))))
            ++r;
        if (r > from && r < to) {
            for (int k = from; k < r; ++k)
                run.push_back(rule.at(k));
            run.push_back('\0');
        }

        for (int k = begin[1]; k < end[1]; ++k) {
            char c = rule.at(k);
            if (c != '\\' || k + 1 >= end[1]) {
                replacement.push_back({piece::byte, c});
                continue;
            }
            char d = rule.at(++k);
            if (d >= '1' && d <= '9')
                replacement.push_back({piece::capture, char(d - '0')});
            else
                replacement.push_back({piece::variable, d});
        }
    }
};

// Rules taken apart lately on this thread, so that a rule applied to many
// texts is taken apart once. Keyed by the rule's text and its use.
class rule_cache {
public:
    const compiled_rule& get(const shared_string& source, bool substitution)
    {
        int n = source.length();
        // The rule used last first: rules are mostly applied in runs.
        for (unsigned k = 0; k < entries; ++k) {
            entry& e = entries_[(last_ + k) % entries];
            if (e.compiled && e.substitution == substitution && int(e.source.size()) == n &&
                source.equals(e.source.data(), n)) {
                last_ = (last_ + k) % entries;
                return *e.compiled;
            }
        }
        last_ = next_++ % entries;
        entry& e = entries_[last_];
        e.compiled.reset(substitution ? new compiled_rule(source, true) : new compiled_rule(source));
        e.substitution = substitution;
        e.source.resize(size_t(n));
        for (int i = 0; i < n; ++i)
            e.source[size_t(i)] = source.at(i);
        return *e.compiled;
    }

private:
    static constexpr unsigned entries = 8;
    struct entry {
        std::vector<char> source;
        bool substitution = false;
        std::unique_ptr<compiled_rule> compiled;
    };
    entry entries_[entries];
    unsigned next_ = 0;
    unsigned last_ = 0;
};

const compiled_rule& compiled(const shared_string& source, bool substitution)
{
    static thread_local rule_cache cache;
    return cache.get(source, substitution);
}

// Runs the rule's expression over text; false when there is no match, when
// the expression is malformed or too complex (logged).
bool run_search(matcher& m, const shared_string& source, const compiled_rule& rule)
{
    const program& p = *rule.expression;
    bool found = false, too_complex = p.too_deep();
    if (!too_complex && !p.malformed()) {
        found = m.find();
        too_complex = m.aborted();
    }
    if (too_complex)
        report_too_complex(source.substr(rule.from, rule.to - rule.from));
    return found && !too_complex;
}

} // namespace

shared_string regex_find(const shared_string& text, const shared_string& expression, regex_captures& captures)
{
    const compiled_rule& rule = compiled(expression, false);
    matcher m(*rule.expression, text, true);
    bool found = run_search(m, expression, rule);
    if (m.aborted())
        return shared_string();
    // Groups entered by the search keep their last text, also those of
    // attempts that did not lead to the match.
    for (int i = 1; i < 10; ++i) {
        int from = 0, length = 0;
        if (m.capture(i, from, length))
            captures.group[i] = text.substr(from, length);
    }
    captures.counter = m.counter();
    if (!found)
        return shared_string();
    int from = 0, length = 0;
    m.capture(0, from, length);
    return text.substr(from, length);
}

shared_string regex_search(const shared_string& text, const shared_string& expression)
{
    regex_captures captures;
    return regex_find(text, expression, captures);
}

shared_string regex_substitute(const shared_string& text, const shared_string& rule, const regex_replacement_map& map)
{
    if (rule.length() <= 0)
        return shared_string();
    const compiled_rule& r = compiled(rule, true);
    // A text without the expression's leading literal run cannot match (for
    // the usual rules); leave at once.
    if (!r.run.empty() && text.find(r.run.data()) < 0)
        return shared_string();

    matcher m(*r.expression, text, r.ignore_case);
    if (!run_search(m, rule, r))
        return shared_string();
    int from = 0, length = 0;
    if (r.replacement.empty()) {
        m.capture(0, from, length);
        return text.substr(from, length);
    }

    // Only the expanded replacement is the result: its length first, then
    // its bytes.
    auto variable = [&map](char c) -> const shared_string* {
        if (map.empty())
            return nullptr;
        auto it = map.find(c);
        return it == map.end() ? nullptr : &it->second;
    };
    int total = 0;
    for (const compiled_rule::piece& p : r.replacement) {
        if (p.kind == compiled_rule::piece::capture) {
            if (m.capture(p.c, from, length))
                total += length;
        } else {
            const shared_string* v = p.kind == compiled_rule::piece::variable ? variable(p.c) : nullptr;
            total += v ? v->length() : 1;
        }
    }
    shared_string result;
    if (total <= 0)
        return result;
    char* out = result.extend(total);
    for (const compiled_rule::piece& p : r.replacement) {
        if (p.kind == compiled_rule::piece::capture) {
            if (m.capture(p.c, from, length))
                for (int i = 0; i < length; ++i)
                    *out++ = m.text_byte(from + i);
            continue;
        }
        const shared_string* v = p.kind == compiled_rule::piece::variable ? variable(p.c) : nullptr;
        if (v == nullptr) {
            *out++ = p.c;
            continue;
        }
        for (int i = 0, n = v->length(); i < n; ++i)
            *out++ = v->at(i);
    }
    return result;
}

shared_string regex_substitute_plain(const shared_string& text, const shared_string& rule)
{
    return regex_substitute(text, rule, regex_replacement_map());
}

shared_string enum_domain(const shared_string& number, const shared_string& suffix)
{
    int n = number.length();
    shared_string result;
    for (int k = n - 1; k >= 0; --k) {
        char c = char(number.at(k));
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            return shared_string();
        if (c >= '0' && c <= '9') {
            result.append(c);
            result.append('.');
        }
    }
    result.append(suffix);
    return result;
}

} // namespace pbx
