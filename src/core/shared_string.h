#pragma once
// shared_string: the system's one string type. A string is a view (start and
// end offsets) into a byte buffer taken from the memory pool. Copies and
// substrings share the buffer and join a ring of all its viewers; a write
// into a buffer that others view first copies the writer's text (copy on
// write). When a viewer leaves, the remaining viewers may move into a
// smaller block so that a short substring does not keep a large buffer alive.
//
// Bytes are arbitrary; no terminating zero is stored or counted.
//
// Threads: every change of a ring, a buffer or another viewer's offsets runs
// under the ring lock of the buffer (ring_locks, striped by buffer address,
// so threads on different buffers do not meet); reading one's own bytes does
// not lock. Because the leaving of a viewer may relocate the others, a
// string handed to another thread (a queue, a worker) must be pin()ned or
// isolate()d before the hand-off; other threads then only read it.
//
// A string alone in its ring (alone()) is released, moved, grown and pinned
// without the lock: no other thread can reach it. Another thread stores
// into this string's fields only while one of its own strings shares the
// ring, always under the lock; `buffer` and `next`, which are also read
// without it, are stored atomically, and the viewer that leaves this string
// alone stores `next` last, with release order.
#include <cstdint>

#include "core/memory_pool.h"

namespace pbx {

struct shared_string_probe;

class shared_string {
public:
    shared_string() noexcept : buffer(nullptr), next(this), prev(this), start(0), end(0) {}
    shared_string(const shared_string& other) : shared_string() { share(other); }
    // A string without buffer is moved here, without a call: it is alone
    // and only its own thread reaches it (see has_buffer), and most of the
    // strings of a message or a URI that moves are empty.
    shared_string(shared_string&& other) noexcept : shared_string()
    {
        if (other.has_buffer())
            take_from(other);
    }
    // n bytes copied in; n <= 0 gives the empty string. With a null pointer
    // the bytes are left for the caller to write (see extend).
    shared_string(const char* bytes, int n);
    // Zero-terminated text; an empty text gives the empty string.
    shared_string(const char* text);
    // Decimal text; zeros are inserted after the sign up to `minimum`
    // characters (sign included). Minimums above 10 have no effect.
    explicit shared_string(int value, int minimum = 0);
    explicit shared_string(int64_t value, int ignored = 0);
    explicit shared_string(unsigned value, int ignored = 0);
    // n copies of c (n <= 0: empty).
    shared_string(char c, int n);
    shared_string(char c1, char c2, char c3);
    shared_string(char c1, char c2, char c3, char c4);
    ~shared_string()
    {
        if (has_buffer())
            clear();
    }

    shared_string& operator=(const shared_string& other)
    {
        assign(other);
        return *this;
    }
    shared_string& operator=(shared_string&& other) noexcept
    {
        if (other.has_buffer())
            return take_over(other);
        if (has_buffer())
            clear();
        return *this;
    }
    shared_string& operator=(const char* text)
    {
        assign(text);
        return *this;
    }

    // Releases the buffer (freed when this was its last viewer).
    void clear() { release(); }
    // Views the other's buffer (joins its ring) and copies its offsets.
    void assign(const shared_string& other);
    void assign(const char* text);
    // For a freshly built empty string: joins the other's ring.
    void share(const shared_string& other);

    // Makes room for n more bytes at the end (the caller writes the last n
    // bytes) and makes the bytes private; extend(0) precedes every in-place
    // write. Returns the address of the text's first byte, valid until the
    // string changes. Does not pin.
    char* extend(int n);
    // Makes this the only viewer of a block of at least n bytes, text kept.
    void reserve(int n);
    // The same in a block of the exact size (memory_pool::alloc_exact), always
    // a new one: for texts kept as long as a record that holds them.
    void reserve_exact(int n);
    void append(const shared_string& other);
    void append(const char* text);
    void append(char c);
    static shared_string concat(const shared_string& a, const shared_string& b);
    // Writes c at index, first padding with zero bytes when index lies past
    // the end. A negative index does nothing.
    void set_at(int index, char c);

    // Pointer to the first byte; pins the buffer (it is never relocated from
    // now on). A string without buffer gives a static area of zero bytes.
    const char* data() const;
    // Pins the buffer without taking a pointer: hand-off to another thread.
    void pin() const;
    // Makes this string the only viewer of a buffer of its own (copying the
    // text when others view it): hand-off to another thread.
    void isolate();
    // Views other, which holds the same bytes, instead of its own buffer:
    // the text stays what it is, only where it lives changes, so a string
    // that must not change (a map's key) may move into its record's buffer.
    void rebase(const shared_string& same_text) const { const_cast<shared_string*>(this)->assign(same_text); }
    // Whether both view one buffer.
    bool shares_buffer(const shared_string& other) const
    {
        return __atomic_load_n(&buffer, __ATOMIC_RELAXED) == __atomic_load_n(&other.buffer, __ATOMIC_RELAXED);
    }
    // Whether the buffer is one of exact size (reserve_exact); false
    // without buffer.
    bool in_exact_block() const;

    int length() const { return end - start; }
    bool empty() const { return end == start; }
    // The byte at index, 0 out of range.
    char at(int index) const { return index < 0 || index >= end - start ? 0 : bytes()[index]; }

    bool equals(const char* bytes, int n) const;
    // In line: a literal's length is known where it is compared, and its
    // bytes are then compared without a call.
    [[gnu::always_inline]] bool equals(const char* text) const
    {
        if (!text)
            return empty();
        const size_t n = __builtin_strlen(text);
        return size_t(length()) == n && __builtin_memcmp(bytes(), text, n) == 0;
    }
    bool equals(const shared_string& other) const;
    bool not_equals(const char* bytes, int n) const { return !equals(bytes, n); }
    bool not_equals(const char* text) const { return !equals(text); }
    bool not_equals(const shared_string& other) const { return !equals(other); }
    // Equal without regard to the case of ASCII letters.
    bool equals_nocase(const shared_string& other) const;
    // Unsigned byte order; a proper prefix is less. The order of every map.
    bool less(const shared_string& other) const;

    // Views; none copies bytes.
    shared_string substr(int pos, int count) const;
    // This string becomes source.substr(pos, count): made in place, so a
    // string without buffer (a field filled for the first time) joins the
    // ring once, with no view made first and moved in.
    void assign_substr(const shared_string& source, int pos, int count);
    shared_string left(int n) const { return substr(0, n); }
    shared_string right(int n) const;
    shared_string substr_from(int pos) const;
    // Index of the first occurrence, -1 when none (and always in an empty
    // string); an empty needle is found at 0.
    int find(const shared_string& needle) const;
    int find(const char* needle) const;
    // Reads this string front to back without copying: drops skip bytes,
    // makes out (another string) a view of the next count bytes, and keeps
    // the rest here; both are clamped to what is there, and a string left
    // without bytes lets go of the buffer. The buffer is pinned, so the views
    // handed out never move. Once out views this buffer, a call changes no
    // ring: one lock and some offsets.
    void take_front(int skip, int count, shared_string& out);

    // ---- text operations (string_text.cpp) ----
    // Unless said otherwise the results are views sharing this buffer; empty
    // results are the empty string.

    // Blanks and tabs, one optional "+", then one optional "-", then digits
    // (32-bit, wrapping); no digit gives 0.
    int32_t to_int() const;
    // Blanks and tabs, one optional "+", digits modulo 2^32; anything else first gives 0.
    uint32_t to_unsigned() const;
    // Scanned as "%lf" in the C locale, whatever the process locale; 0 when nothing scans.
    double to_double() const;
    // Optional blanks/tabs, optional "-", digits, optional blanks/tabs.
    bool is_number() const;

    // Field n at separator c (a run counts as one, leading ones skipped); the
    // field ends at c, CR, LF or the end.
    shared_string field(int n, char c) const;
    // From the start of field n (at least field 1) to the end.
    shared_string rest(int n, char c) const;
    // The same with every byte of set as a separator; fields end only at set bytes.
    shared_string field_by_set(int n, const shared_string& set) const;
    shared_string rest_by_set(int n, const shared_string& set) const;

    // Position just behind the n-th line end (CR LF, LF CR, CR or LF); the
    // length when there are fewer; 0 for n <= 0. With fold, CR LF followed by
    // a blank or tab continues the line.
    int line_end(int n, bool fold) const;
    // The first line without its line end; this string keeps the rest.
    shared_string next_line();
    // First line (folded lines joined) whose name, field 0 at c trimmed of
    // the trim set, equals name or alt (when not empty) without regard to case.
    shared_string find_parameter(const shared_string& name, const shared_string& alt, char c,
                                 const shared_string& trim) const;
    // The value of that line behind the name and its separator, trimmed.
    shared_string get_parameter(const shared_string& name, const shared_string& alt, char c,
                                const shared_string& trim) const;
    shared_string get_parameter(const shared_string& name, char c, const shared_string& trim) const;

    shared_string trim_set(const shared_string& set) const;
    shared_string trim_set_left(const shared_string& set) const;
    shared_string trim_char(char c) const;
    shared_string trim_char_left(char c) const;
    shared_string trim_cr() const;

    // ASCII case; a private copy only when a byte changes.
    shared_string to_lower() const;
    shared_string to_upper() const;
    // New text with every occurrence (left to right, no overlap) replaced.
    shared_string replace_all(const shared_string& search, const shared_string& replacement) const;
    // New string as long as the longer operand; 0 beyond the shorter one.
    shared_string bitwise_and(const shared_string& other) const;
    shared_string bitwise_xor(const shared_string& other) const;
    bool is_letter() const;
    bool is_dial_string() const;

    // The viewers of this string's buffer: how many, the smallest start and
    // the largest end among them (the memory dump names its files so). The
    // caller holds the ring lock.
    void viewer_span(int& viewers, int& smallest_start, int& largest_end) const;

private:
    friend struct shared_string_probe;  // tests look at buffers and rings
    friend struct string_bytes;         // the foundation's converters read bytes unpinned
    friend class ring_guard;            // reads the buffer to find its ring lock

    static constexpr char zero_bytes[16] = {};
    // The moves of a string with a buffer (this one new and empty for
    // take_from).
    void take_from(shared_string& other) noexcept;
    shared_string& take_over(shared_string& other) noexcept;
    // take_over for a string that has a buffer to release first, or from
    // one whose ring lock is not free at once.
    [[gnu::noinline]] shared_string& take_over_slowly(shared_string& other) noexcept;
    // assign for a string that has a buffer.
    [[gnu::noinline]] void assign_slowly(const shared_string& other);
    // take_front when out views another buffer.
    [[gnu::noinline]] void take_front_slowly(int skip, int count, shared_string& out);
    // extend beyond the short way (alone, with room).
    [[gnu::noinline]] char* extend_slowly(int n);
    // Whether this string has a buffer, asked without the ring lock. Another
    // thread may move the ring this string shares into a smaller block
    // meanwhile (shrink_ring stores buffer), so the load is atomic. Relaxed
    // is enough: only this string's own thread makes it null, so the answer
    // is right; what it points to is used only under the lock or once
    // alone().
    bool has_buffer() const { return __atomic_load_n(&buffer, __ATOMIC_RELAXED) != nullptr; }
    // Whether this string is the only viewer of its buffer, asked by the
    // string's own thread without the ring lock. Another thread stores
    // `next` only under the lock, and the viewer whose leaving makes this
    // string alone stores it last, with release order (detach,
    // shrink_ring): the acquire load that finds this string alone also
    // sees every change that others made to it and to the block's header,
    // and from then on no other string leads to it, so the caller may read
    // and change it without the lock. A string without buffer is always
    // alone. False says nothing more; the caller takes the lock.
    bool alone() const { return __atomic_load_n(&next, __ATOMIC_ACQUIRE) == this; }
    // Marks the buffer pinned (caller holds the ring lock or is alone()).
    // A pinned buffer's header is not written again: threads that read a
    // handed-over (pinned) string never store into it.
    void pin_buffer() const
    {
        if (!(memory_pool::flags(buffer) & pool_block::pinned))
            memory_pool::set_flags(buffer, memory_pool::flags(buffer) | pool_block::pinned);
    }
    // The text's bytes without pinning (a static zero area without buffer).
    const char* bytes() const { return buffer ? buffer->bytes() + start : zero_bytes; }
    int find_bytes(const char* needle, int n) const;
    // Callers hold the ring lock of this string (and of the other's):
#if defined(__GNUC__) && !defined(__clang__)
    // A local string that joins a ring unlinks itself when it dies; g++ at
    // -O2 cannot see that and warns about the stored address.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    void join_behind(const shared_string& other) const
    {
        buffer = other.buffer;
        next = other.next;
        prev = const_cast<shared_string*>(&other);
        other.next->prev = const_cast<shared_string*>(this);
        // Atomic: the other's thread may ask alone() meanwhile. Relaxed: a
        // thread that sees the string not alone takes the lock, which
        // orders the rest.
        __atomic_store_n(&other.next, const_cast<shared_string*>(this), __ATOMIC_RELAXED);
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    void release();
    // release() of a string that shares its ring: under the lock. Out of
    // line, so that the lock's frame costs the alone ones nothing.
    [[gnu::noinline]] void leave_ring();
    // leave_ring under a ring_guard, when the lock is not free at once.
    [[gnu::noinline]] void leave_ring_slowly();
    // The rest of it under the lock, which it gives back (taken: the stripe
    // to unlock, or null).
    [[gnu::noinline]] void leave_ring_locked(ring_stripe* taken);
    void detach();
    // The common part of it: others stay, and the buffer does not move.
    void leave_pinned_ring();
    // The largest span that moves the remaining viewers of b into a smaller
    // block when one leaves, -1 when they never move (see detach).
    static int32_t shrink_limit(const pool_block* b);
    // Takes the other's place in its ring (a move); the other ends empty.
    void take_place_of(shared_string& other);
    // Copy on write: the text moves into a new block of block_bytes (an
    // exact-size one when exact) owned by this string, the old buffer, if
    // any, is left, and end becomes new_end. Returns the new block's first
    // byte.
    char* move_text_to_new_block(size_t block_bytes, int32_t new_end, bool exact = false);
    [[gnu::noinline]] static void shrink_ring(shared_string* r, int32_t limit);
    shared_string view(int from, int to) const;  // offsets relative to start
    // The same into result, a string without buffer (unchanged when this
    // has none).
    void view_into(shared_string& result, int from, int to) const;
    // Bodies of the functions of the same names, run under the ring lock
    // (under_ring_lock, shared_string_lock.h).
    static void share_locked(shared_string* self, const shared_string* other);
    static bool take_front_locked(shared_string* self, int skip, int count, shared_string* out);
    static void take_place_locked(shared_string* self, shared_string* other);
    static const char* data_locked(const shared_string* self);
    static void substr_locked(const shared_string* self, shared_string* result, int pos, int count);
    static void substr_from_locked(const shared_string* self, shared_string* result, int pos);
    static void slice_locked(const shared_string* self, shared_string* result, int from, int to);
    // View of from .. to (relative), the empty string when from == to; locks.
    shared_string slice(int from, int to) const;
    void append_bytes(const char* p, int n);

    // Mutable: viewers change each other's fields through the ring, also
    // when one of them is const.
    mutable pool_block* buffer;
    mutable shared_string* next;
    mutable shared_string* prev;
    mutable int32_t start;
    mutable int32_t end;
};

inline bool operator==(const shared_string& a, const shared_string& b) { return a.equals(b); }
inline bool operator==(const shared_string& a, const char* b) { return a.equals(b); }
inline bool operator<(const shared_string& a, const shared_string& b) { return a.less(b); }

// Hash of a string's bytes (FNV-1a) for hashed containers keyed by text.
struct shared_string_hash {
    std::size_t operator()(const shared_string& text) const;
};

} // namespace pbx
