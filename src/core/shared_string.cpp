#include "core/shared_string.h"

#include "core/shared_string_lock.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace pbx {

namespace {

// Decimal text of a magnitude with an optional sign; zeros after the sign up
// to `minimum` characters. Returns the length written into out (>= 21 bytes).
int decimal(char* out, uint64_t magnitude, bool negative, int minimum)
{
    char digits[20];
    int n = 0;
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    int len = 0;
    if (negative)
        out[len++] = '-';
    for (int pad = minimum - n - len; pad > 0; --pad)
        out[len++] = '0';
    while (n)
        out[len++] = digits[--n];
    return len;
}

int32_t checked_length(int64_t n)
{
    if (n > INT32_MAX)
        pool_out_of_memory(size_t(n));
    return int32_t(n);
}

} // namespace

// ---- construction and release ---------------------------------------------

[[gnu::always_inline]] inline void shared_string::take_place_of(shared_string& other)
{
    if (!other.buffer)
        return;
    buffer = other.buffer;
    start = other.start;
    end = other.end;
    if (other.next != &other) {
        next = other.next;
        prev = other.prev;
        next->prev = this;
        // Atomic: prev's thread may ask alone() meanwhile. Relaxed: prev
        // stays in a ring, so its thread takes the lock anyway.
        __atomic_store_n(&prev->next, this, __ATOMIC_RELAXED);
    }
    if (memory_pool::owner(buffer) == &other)
        memory_pool::set_owner(buffer, this);
    other.buffer = nullptr;
    other.next = other.prev = &other;
    other.start = other.end = 0;
}

// The caller holds the other's ring lock.
[[gnu::always_inline]] inline void shared_string::take_place_locked(shared_string* self, shared_string* other)
{
    self->take_place_of(*other);
}

void shared_string::take_from(shared_string& other) noexcept
{
    // The other alone in its ring (alone()): no other viewer to relink and
    // no other thread that reaches it, so no lock. Its buffer is read only
    // once that is known: while it shares a ring, another thread may move
    // it.
    if (other.alone()) {
        take_place_of(other);
        return;
    }
    under_ring_lock<take_place_locked>(other, this, &other);
}

shared_string::shared_string(const char* bytes, int n) : shared_string()
{
    if (n <= 0)
        return;
    char* p = extend(n);
    if (bytes)
        std::memcpy(p, bytes, size_t(n));
}

shared_string::shared_string(const char* text) : shared_string()
{
    if (!text || !*text)
        return;
    const int32_t n = checked_length(int64_t(std::strlen(text)));
    std::memcpy(extend(n), text, size_t(n));
}

shared_string::shared_string(int value, int minimum) : shared_string()
{
    char text[24];
    const bool negative = value < 0;
    const uint64_t magnitude = negative ? uint64_t(-int64_t(value)) : uint64_t(value);
    const int n = decimal(text, magnitude, negative, minimum > 10 ? 0 : minimum);
    std::memcpy(extend(n), text, size_t(n));
}

shared_string::shared_string(int64_t value, int) : shared_string()
{
    char text[24];
    const bool negative = value < 0;
    const uint64_t magnitude = negative ? 0 - uint64_t(value) : uint64_t(value);
    const int n = decimal(text, magnitude, negative, 0);
    std::memcpy(extend(n), text, size_t(n));
}

shared_string::shared_string(unsigned value, int) : shared_string()
{
    char text[24];
    const int n = decimal(text, value, false, 0);
    std::memcpy(extend(n), text, size_t(n));
}

shared_string::shared_string(char c, int n) : shared_string()
{
    if (n > 0)
        std::memset(extend(n), c, size_t(n));
}

shared_string::shared_string(char c1, char c2, char c3) : shared_string()
{
    char* p = extend(3);
    p[0] = c1;
    p[1] = c2;
    p[2] = c3;
}

shared_string::shared_string(char c1, char c2, char c3, char c4) : shared_string()
{
    char* p = extend(4);
    p[0] = c1;
    p[1] = c2;
    p[2] = c3;
    p[3] = c4;
}

shared_string& shared_string::take_over(shared_string& other) noexcept
{
    if (this == &other)
        return *this;
    // The common cases without a frame: nothing to release here, and the
    // other alone, so no lock (as in the moving constructor), or its lock
    // taken at once.
    if (has_buffer())
        return take_over_slowly(other);
    if (other.alone()) {
        take_place_of(other);
        return *this;
    }
    ring_stripe* taken;
    if (!ring_guard::quick(other, taken))
        return take_over_slowly(other);
    take_place_of(other);
    if (taken)
        ring_locks::unlock(taken);
    return *this;
}

shared_string& shared_string::take_over_slowly(shared_string& other) noexcept
{
    release();
    if (other.alone()) {
        take_place_of(other);
        return *this;
    }
    ring_guard guard(other);
    take_place_of(other);
    return *this;
}

void shared_string::release()
{
    // The last viewer changes no ring: alone (alone()), it frees the buffer
    // without the lock, and a viewer that left before closed the ring behind
    // it last of all (detach), so its changes of this string are seen. The
    // buffer is read only once that is known. Nobody else may use this
    // string while it changes.
    if (alone()) {
        // The fields first, so that the free is the last step (a jump).
        if (pool_block* const b = buffer) {
            buffer = nullptr;
            prev = this;
            start = end = 0;
            memory_pool::free(b);
        }
        return;
    }
    leave_ring();
}

// Leaves a ring that keeps other viewers and does not move (detach): the
// caller holds the lock and knows both.
[[gnu::always_inline]] inline void shared_string::leave_pinned_ring()
{
    shared_string* const r = next;
    memory_pool::set_owner(buffer, r);
    r->prev = prev;
    // The forward link last, with release order, as in detach.
    __atomic_store_n(&prev->next, r, __ATOMIC_RELEASE);
    buffer = nullptr;
    next = prev = this;
    start = end = 0;
}

void shared_string::leave_ring()
{
    // The common departure without a frame: the lock taken at once, other
    // viewers that stay, and a buffer that does not move (see detach).
    ring_stripe* taken;
    if (!ring_guard::quick(*this, taken))
        return leave_ring_slowly();
    pool_block* const old = buffer;
    shared_string* const r = next;
    if (!old || r == this)
        return leave_ring_locked(taken);
    if (const int32_t limit = shrink_limit(old); limit >= 0 && r->end - r->start <= limit)
        return leave_ring_locked(taken);
    leave_pinned_ring();
    if (taken)
        ring_locks::unlock(taken);
}

void shared_string::leave_ring_slowly()
{
    ring_guard guard(*this);
    leave_ring_locked(nullptr);
}

void shared_string::leave_ring_locked(ring_stripe* taken)
{
    if (buffer) {
        if (next == this)
            memory_pool::free(buffer);
        else
            detach();
        buffer = nullptr;
        next = prev = this;
        start = end = 0;
    }
    if (taken)
        ring_locks::unlock(taken);
}

// The remaining viewers (r and those behind it) move into a smaller block
// when their used span fits one. Never for a pinned buffer, a class-0 block
// or one of exact size. The caller holds the ring lock.
inline int32_t shared_string::shrink_limit(const pool_block* b)
{
    if (memory_pool::flags(b) & (pool_block::pinned | pool_block::exact))
        return -1;
    const int cls = memory_pool::class_for(memory_pool::capacity(b));
    if (cls == 0)
        return -1;
    return int32_t(pool_classes[cls < 0 ? pool_class_count - 1 : cls - 1].capacity);
}

// In line in its callers: every viewer that leaves a shared ring
// passes here.
[[gnu::always_inline]] inline void shared_string::detach()
{
    pool_block* const old = buffer;
    shared_string* const r = next;
    memory_pool::set_owner(old, r);

    if (const int32_t limit = shrink_limit(old); limit >= 0 && r->end - r->start <= limit)
        shrink_ring(r, limit);
    // The ring closes behind this viewer after every other change (here or
    // in a relocation), the forward link last: a viewer that finds itself
    // alone may go on without the lock (release).
    if (next != this) {
        next->prev = prev;
        __atomic_store_n(&prev->next, next, __ATOMIC_RELEASE);
        next = prev = this;
    }
}

// Out of line: the common departures stop before this. The viewer leaving
// is still linked, just before r; it keeps its buffer and offsets, and it
// is unlinked here before the new block's lock is given back: other threads
// find the moved ring under that lock.
void shared_string::shrink_ring(shared_string* r, int32_t limit)
{
    shared_string* const leaving = r->prev;
    // At most 16 further viewers are looked at.
    int32_t lo = r->start;
    int32_t hi = r->end;
    int examined = 0;
    for (const shared_string* m = r->next; m != r; m = m->next) {
        if (m == leaving)
            continue;
        if (++examined > 16)
            return;
        lo = std::min(lo, m->start);
        hi = std::max(hi, m->end);
        if (hi - lo > limit)
            return;
    }
    pool_block* const old = r->buffer;
    pool_block* moved = memory_pool::alloc(size_t(hi - lo), r);
    // The caller holds the old block's ring lock; viewers that other threads
    // reach find the new block only under its lock. A second stripe is only
    // ever tried: when it is busy the ring stays where it is.
    const uint32_t stripe = ring_locks::stripe_of(moved);
    bool taken = false;
    if (pool_locking_needed() && !ring_locks::try_lock(stripe, taken)) {
        memory_pool::free(moved);
        return;
    }
    std::memcpy(moved->bytes(), old->bytes() + lo, size_t(hi - lo));
    shared_string* m = r;
    do {
        if (m != leaving) {
            // Atomic: the viewers' threads read buffer without the lock
            // (ring_guard, the destructor). Relaxed: they use what it
            // points to only under the lock or once alone().
            __atomic_store_n(&m->buffer, moved, __ATOMIC_RELAXED);
            m->start -= lo;
            m->end -= lo;
        }
        m = m->next;
    } while (m != r);
    // The forward link last, with release order, as in detach: a viewer
    // left alone sees the moves above (alone()).
    leaving->next->prev = leaving->prev;
    __atomic_store_n(&leaving->prev->next, leaving->next, __ATOMIC_RELEASE);
    leaving->next = leaving->prev = leaving;
    memory_pool::free(old);
    if (taken)
        ring_locks::unlock(stripe);
}

// ---- assignment and sharing -------------------------------------------------

// The caller holds the other's ring lock.
[[gnu::always_inline]] inline void shared_string::share_locked(shared_string* self, const shared_string* other)
{
    if (other->buffer)
        self->join_behind(*other);
    self->start = other->start;
    self->end = other->end;
}

void shared_string::share(const shared_string& other)
{
    under_ring_lock<share_locked>(other, this, &other);
}


void shared_string::assign(const shared_string& other)
{
    if (&other == this)
        return;
    // Without buffer (the common case) this string is alone and has
    // nothing to release: it only joins the other's ring.
    if (!has_buffer())
        return share(other);
    assign_slowly(other);
}

void shared_string::assign_slowly(const shared_string& other)
{
    // Alone, this string views no buffer that the other views: nothing to
    // compare under the other's lock, and the release below takes no lock
    // either.
    if (alone()) {
        release();
        share(other);
        return;
    }
    {
        // In the same ring only the offsets change. This string's buffer
        // is read atomically: in another ring, another thread may be moving
        // it (it cannot be moving it into the other's buffer, whose lock is
        // held here).
        ring_guard guard(other);
        if (__atomic_load_n(&buffer, __ATOMIC_RELAXED) == other.buffer) {
            start = other.start;
            end = other.end;
            return;
        }
    }
    release();
    share(other);
}

void shared_string::assign(const char* text)
{
    if (!text || !*text) {
        clear();
        return;
    }
    assign(shared_string(text));
}

// ---- growth and writing -------------------------------------------------------

char* shared_string::extend(int n)
{
    if (n < 0)
        n = 0;
    // Alone in its ring (alone()): grows in place without the lock. The
    // buffer is read only once that is known.
    if (alone() && buffer) {
        const int64_t new_end = int64_t(end) + n;
        if (new_end <= int64_t(memory_pool::capacity(buffer))) {
            memory_pool::expose(buffer, size_t(new_end));
            end = int32_t(new_end);
            return buffer->bytes() + start;
        }
    }
    return extend_slowly(n);
}

char* shared_string::extend_slowly(int n)
{
    ring_guard guard(*this);
    if (!buffer) {
        if (n == 0)
            return const_cast<char*>(zero_bytes);
        buffer = memory_pool::alloc(size_t(n), this);
        start = 0;
        end = n;
        return buffer->bytes();
    }
    const int64_t new_end = int64_t(end) + n;
    if (next == this && new_end <= int64_t(memory_pool::capacity(buffer))) {
        memory_pool::expose(buffer, size_t(new_end));
        end = int32_t(new_end);
        return buffer->bytes() + start;
    }
    // Copy on write: the text moves into a block of its own.
    const int32_t new_len = checked_length(int64_t(end - start) + n);
    return move_text_to_new_block(size_t(new_len), new_len);
}

char* shared_string::move_text_to_new_block(size_t block_bytes, int32_t new_end, bool exact)
{
    const int32_t len = end - start;
    pool_block* fresh = exact ? memory_pool::alloc_exact(block_bytes, this) : memory_pool::alloc(block_bytes, this);
    if (buffer) {
        std::memcpy(fresh->bytes(), buffer->bytes() + start, size_t(len));
        if (next == this)
            memory_pool::free(buffer);
        else
            detach();
    }
    buffer = fresh;
    start = 0;
    end = new_end;
    return fresh->bytes();
}

void shared_string::reserve(int n)
{
    ring_guard guard(*this);
    if (!buffer) {
        if (n > 0) {
            buffer = memory_pool::alloc(size_t(n), this);
            start = end = 0;
        }
        return;
    }
    if (next == this && int64_t(memory_pool::capacity(buffer)) >= n)
        return;
    const int32_t len = end - start;
    move_text_to_new_block(size_t(std::max(n, len)), len);
}

void shared_string::reserve_exact(int n)
{
    ring_guard guard(*this);
    const int32_t len = end - start;
    const int32_t want = std::max(n, len);
    if (want > 0)
        move_text_to_new_block(size_t(want), len, true);
}

void shared_string::append(const shared_string& other)
{
    if (&other == this) {
        shared_string copy(other);
        append(copy);
        return;
    }
    // The other's ring lock while reading it: a viewer leaving elsewhere
    // may relocate it.
    int n;
    {
        ring_guard guard(other);
        n = other.length();
        if (n == 0)
            return;
        // Alone in its ring (alone()) with room: no lock of this one.
        if (alone() && buffer && int64_t(end) + n <= int64_t(memory_pool::capacity(buffer))) {
            memory_pool::expose(buffer, size_t(end + n));
            std::memcpy(buffer->bytes() + end, other.bytes(), size_t(n));
            end += n;
            return;
        }
    }
    char* p = extend(n);
    // Read the other only now: making room may have relocated it.
    ring_guard guard(other);
    std::memcpy(p + (end - start) - n, other.bytes(), size_t(n));
}

void shared_string::append(const char* text)
{
    if (!text || !*text)
        return;
    const size_t n = std::strlen(text);
    if (buffer && text >= buffer->bytes() && text < buffer->bytes() + end) {
        // Text inside our own buffer, which making room may free.
        append(shared_string(text, checked_length(int64_t(n))));
        return;
    }
    char* p = extend(checked_length(int64_t(n)));
    std::memcpy(p + (end - start) - n, text, n);
}

void shared_string::append(char c)
{
    char* p = extend(1);
    p[end - start - 1] = c;
}

shared_string shared_string::concat(const shared_string& a, const shared_string& b)
{
    shared_string result;
    int la, lb;
    {
        ring_guard guard(a);
        la = a.length();
    }
    {
        ring_guard guard(b);
        lb = b.length();
    }
    if (la + int64_t(lb) == 0)
        return result;
    char* p = result.extend(checked_length(int64_t(la) + lb));
    {
        ring_guard guard(a);
        std::memcpy(p, a.bytes(), size_t(la));
    }
    ring_guard guard(b);
    std::memcpy(p + la, b.bytes(), size_t(lb));
    return result;
}

void shared_string::set_at(int index, char c)
{
    if (index < 0)
        return;
    const int len = length();
    if (index < len) {
        extend(0)[index] = c;
        return;
    }
    const int grow = checked_length(int64_t(index) - len + 1);
    char* p = extend(grow);
    std::memset(p + len, 0, size_t(grow));
    p[index] = c;
}

const char* shared_string::data() const
{
    // Alone in its ring (alone()): no other viewer reads the header. Other
    // threads that read this very string meanwhile (it was handed over)
    // find it pinned already, and pin_buffer writes nothing then.
    if (alone() && buffer) {
        pin_buffer();
        return buffer->bytes() + start;
    }
    return under_ring_lock<data_locked>(*this, this);
}

// The caller holds the ring lock.
[[gnu::always_inline]] inline const char* shared_string::data_locked(const shared_string* self)
{
    if (!self->buffer)
        return zero_bytes;
    self->pin_buffer();
    return self->buffer->bytes() + self->start;
}

void shared_string::pin() const
{
    ring_guard guard(*this);
    if (buffer)
        pin_buffer();
}

bool shared_string::in_exact_block() const
{
    ring_guard guard(*this);
    return buffer && (memory_pool::flags(buffer) & pool_block::exact) != 0;
}

void shared_string::isolate()
{
    ring_guard guard(*this);
    if (buffer && next != this)
        extend(0);
}

void shared_string::viewer_span(int& viewers, int& smallest_start, int& largest_end) const
{
    viewers = 1;
    smallest_start = start;
    largest_end = end;
    for (const shared_string* s = next; s != this; s = s->next) {
        ++viewers;
        if (s->start < smallest_start)
            smallest_start = s->start;
        if (s->end > largest_end)
            largest_end = s->end;
    }
}

// ---- comparison -------------------------------------------------------------

bool shared_string::equals(const char* other, int n) const
{
    return length() == n && (n <= 0 || std::memcmp(bytes(), other, size_t(n)) == 0);
}

bool shared_string::equals(const shared_string& other) const
{
    return equals(other.bytes(), other.length());
}

namespace {

// The eight bytes of w with ASCII capitals made small; every other byte
// (the bytes from 0x80 up too) as it is.
inline uint64_t lower_ascii8(uint64_t w)
{
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t high = 0x8080808080808080ull;
    const uint64_t low7 = w & ~high;
    // The high bit of each byte: its low seven bits reach 'A', pass 'Z'
    // (no sum carries into the next byte).
    const uint64_t from_a = low7 + ones * (0x80 - 'A');
    const uint64_t past_z = low7 + ones * (0x80 - 'Z' - 1);
    const uint64_t capital = from_a & ~past_z & ~w & high;
    return w | (capital >> 2);
}

} // namespace

bool shared_string::equals_nocase(const shared_string& other) const
{
    const int n = length();
    if (other.length() != n)
        return false;
    const char* a = bytes();
    const char* b = other.bytes();
    int i = 0;
    // Eight bytes at a time, the rest one by one.
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y && lower_ascii8(x) != lower_ascii8(y))
            return false;
    }
    for (; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

bool shared_string::less(const shared_string& other) const
{
    const int la = length();
    const int lb = other.length();
    const int c = std::memcmp(bytes(), other.bytes(), size_t(std::min(la, lb)));
    return c != 0 ? c < 0 : la < lb;
}

// ---- views --------------------------------------------------------------------

// The view functions compute under the lock: the leaving of another viewer
// may move this string's offsets.
shared_string shared_string::view(int from, int to) const
{
    shared_string result;
    view_into(result, from, to);
    return result;
}

void shared_string::view_into(shared_string& result, int from, int to) const
{
    if (buffer) {
        result.join_behind(*this);
        result.start = start + from;
        result.end = start + to;
    }
}

// The caller holds the ring lock.
[[gnu::always_inline]] inline void shared_string::substr_locked(const shared_string* self, shared_string* result, int pos, int count)
{
    const int64_t p = std::max(pos, 0);
    const int len = self->length();
    if (p > len)
        return;
    int64_t c = count;
    if (pos < 0)
        c += pos;
    if (c > 0)
        self->view_into(*result, int(p), int(p + std::min<int64_t>(c, len - p)));
}

// The caller holds the ring lock.
[[gnu::always_inline]] inline void shared_string::substr_from_locked(const shared_string* self, shared_string* result, int pos)
{
    const int from = std::max(pos, 0);
    const int len = self->length();
    if (from < len)
        self->view_into(*result, from, len);
}

// The caller holds the ring lock.
[[gnu::always_inline]] inline void shared_string::slice_locked(const shared_string* self, shared_string* result, int from, int to)
{
    self->view_into(*result, from, to);
}

shared_string shared_string::substr(int pos, int count) const
{
    shared_string result;
    // No count is empty wherever it starts: no lock to read the offsets.
    if (count > 0)
        under_ring_lock<substr_locked>(*this, this, &result, pos, count);
    return result;
}

void shared_string::assign_substr(const shared_string& source, int pos, int count)
{
    if (has_buffer()) {
        *this = source.substr(pos, count);
        return;
    }
    // Alone and without buffer: offsets 0, which an empty view keeps.
    if (count > 0)
        under_ring_lock<substr_locked>(source, &source, this, pos, count);
}


shared_string shared_string::right(int n) const
{
    ring_guard guard(*this);
    const int len = length();
    if (n >= len)
        return *this;
    if (n <= 0)
        return shared_string();
    return view(len - n, len);
}

shared_string shared_string::substr_from(int pos) const
{
    shared_string result;
    under_ring_lock<substr_from_locked>(*this, this, &result, pos);
    return result;
}



int shared_string::find_bytes(const char* needle, int n) const
{
    const int len = length();
    if (len == 0)
        return -1;
    if (n == 0)
        return 0;
    const size_t at = std::string_view(bytes(), size_t(len)).find(std::string_view(needle, size_t(n)));
    return at == std::string_view::npos ? -1 : int(at);
}

int shared_string::find(const shared_string& needle) const
{
    return find_bytes(needle.bytes(), needle.length());
}

int shared_string::find(const char* needle) const
{
    return find_bytes(needle ? needle : "", needle ? int(std::strlen(needle)) : 0);
}

// The caller holds the ring lock. Out views the taken bytes, and this
// string keeps what follows them, or leaves its buffer when nothing does.
// False, having changed nothing but the pin, when out views another buffer
// (or this one, but nothing is taken): out must first be released.
[[gnu::always_inline]] inline bool shared_string::take_front_locked(shared_string* self, int skip, int count,
                                                                    shared_string* out)
{
    const int len = self->end - self->start;
    skip = std::clamp(skip, 0, len);
    count = std::clamp(count, 0, len - skip);
    // Pinned first: leaving a ring must not move the bytes, and this
    // string's offsets stay put while no lock is held.
    if (count > 0)
        self->pin_buffer();
    // Out's buffer atomically, as in assign: in another ring it may be
    // moving. Without buffer, out is alone and leaves nothing; already a
    // viewer, it only changes its offsets: in both cases the whole step
    // runs under this one lock.
    pool_block* const out_buffer = __atomic_load_n(&out->buffer, __ATOMIC_RELAXED);
    if (out_buffer && (count == 0 || out_buffer != self->buffer))
        return false;
    if (count > 0) {
        if (!out_buffer)
            out->join_behind(*self);
        out->start = self->start + skip;
        out->end = self->start + skip + count;
    }
    if (skip + count != len)
        self->start += skip + count;
    else if (count > 0)
        self->leave_pinned_ring();  // out stays in the ring
    else
        self->leave_ring_locked(nullptr);
    return true;
}

void shared_string::take_front(int skip, int count, shared_string& out)
{
    if (&out == this)
        return;
    if (!under_ring_lock<take_front_locked>(*this, this, skip, count, &out))
        take_front_slowly(skip, count, out);
}

void shared_string::take_front_slowly(int skip, int count, shared_string& out)
{
    // The other ring is left under its own lock, never under this one's;
    // then out has no buffer, and the step is taken at once.
    out.release();
    under_ring_lock<take_front_locked>(*this, this, skip, count, &out);
}

} // namespace pbx
