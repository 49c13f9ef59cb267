#include "presence/binding_timer.h"

#include <vector>

#include "core/exact_blocks.h"
#include "core/time_ms.h"
#include "core/timeout.h"

namespace pbx {

// An entry of the heap (a field of binding_timer_heap, which binding_timer
// names as its friend, so not of the anonymous namespace).
struct heap_entry {
    int64_t deadline;
    uint64_t order;
    binding_timer* timer;
};

namespace {

bool earlier(const heap_entry& a, const heap_entry& b)
{
    return a.deadline < b.deadline || (a.deadline == b.deadline && a.order < b.order);
}

} // namespace

// The heap's entries in chunks of exact size rather than one array (a
// vector of a hundred thousand entries doubles into a block of 4 MB and
// leaves the smaller ones behind). A chunk holds a power of two of them, so
// that an index is found with a shift and a mask: a heap step reads and
// writes several entries, and a division by the entries of a chunk at each
// would cost more than the step.
class heap_entries {
public:
    heap_entries() = default;
    heap_entries(const heap_entries&) = delete;
    heap_entries& operator=(const heap_entries&) = delete;

    heap_entry& operator[](size_t i) { return chunks_[i >> chunk_bits][i & chunk_mask]; }
    const heap_entry& operator[](size_t i) const { return chunks_[i >> chunk_bits][i & chunk_mask]; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const heap_entry& back() const { return (*this)[size_ - 1]; }

    void push_back(const heap_entry& e)
    {
        if ((size_ >> chunk_bits) == chunks_.size())
            chunks_.push_back(static_cast<heap_entry*>(take_exact(chunk_bytes)));
        (*this)[size_++] = e;
    }
    // The last chunk goes once half of the one before it is free too: a
    // timer armed and ended again and again at a chunk's edge does not take
    // and give back a chunk each time.
    void pop_back()
    {
        --size_;
        const size_t keep = (size_ + chunk_size / 2 + chunk_mask) >> chunk_bits;
        if (chunks_.size() > keep && chunks_.size() > 1) {
            give_exact(chunks_.back(), chunk_bytes);
            chunks_.pop_back();
        }
    }
    // Gives every chunk back (the heap is empty).
    void release()
    {
        for (heap_entry* chunk : chunks_)
            give_exact(chunk, chunk_bytes);
        chunks_.clear();
        chunks_.shrink_to_fit();
    }

private:
    // 64 entries of 24 bytes: 1,536 bytes, an exact piece.
    static constexpr size_t chunk_bits = 6;
    static constexpr size_t chunk_size = size_t(1) << chunk_bits;
    static constexpr size_t chunk_mask = chunk_size - 1;
    static constexpr size_t chunk_bytes = chunk_size * sizeof(heap_entry);
    static_assert(chunk_bytes <= exact_largest, "a chunk is an exact piece");

    std::vector<heap_entry*, exact_allocator<heap_entry*>> chunks_;
    size_t size_ = 0;
};

// A binary heap, earliest first; each timer knows its slot.
struct binding_timer_heap {
    heap_entries entries;
    uint64_t next_order = 0;
    // Runs at entries[0].deadline while the heap has entries.
    timeout runner;
    int64_t runner_deadline = 0;

    void place(size_t at, const heap_entry& e)
    {
        entries[at] = e;
        e.timer->slot_ = uint32_t(at);
    }

    void sift_up(size_t at)
    {
        const heap_entry e = entries[at];
        while (at > 0) {
            const size_t parent = (at - 1) / 2;
            if (!earlier(e, entries[parent]))
                break;
            place(at, entries[parent]);
            at = parent;
        }
        place(at, e);
    }

    void sift_down(size_t at)
    {
        const heap_entry e = entries[at];
        const size_t n = entries.size();
        for (;;) {
            size_t child = 2 * at + 1;
            if (child >= n)
                break;
            if (child + 1 < n && earlier(entries[child + 1], entries[child]))
                ++child;
            if (!earlier(entries[child], e))
                break;
            place(at, entries[child]);
            at = child;
        }
        place(at, e);
    }

    void remove(binding_timer* timer)
    {
        const size_t at = timer->slot_;
        timer->slot_ = binding_timer::unarmed;
        const heap_entry last = entries.back();
        entries.pop_back();
        if (at < entries.size()) {
            place(at, last);
            if (at > 0 && earlier(last, entries[(at - 1) / 2]))
                sift_up(at);
            else
                sift_down(at);
        }
        if (entries.empty()) {
            entries.release();
            next_order = 0;
        }
    }

    // The runner at the earliest deadline, moved only when that came
    // earlier. A runner left before the earliest deadline (its timer moved
    // later or went) stays where it is and moves on when it runs: most
    // timers are armed again to a later deadline, several times a request,
    // and each move of the runner is a step through the timer queue.
    void arm_runner();
    // The runner's work: ends the earliest timer, or moves on to its
    // deadline when the runner ran at a deadline of its own before it.
    static void run_earliest();
};

namespace {

binding_timer_heap& heap()
{
    // Never destroyed: bindings held by static objects may end after it.
    static binding_timer_heap& h = *new binding_timer_heap;
    return h;
}

} // namespace

void binding_timer_heap::run_earliest()
{
    binding_timer_heap& h = heap();
    if (h.entries.empty())
        return;
    // The runner stands at the earliest deadline or before it. Run by the
    // queue at its own deadline with the earliest timer not due yet (the
    // runner was left behind), it moves on to that timer's deadline; else
    // (due, or run at once by a test) it ends that timer.
    const heap_entry first = h.entries[0];
    const int64_t now = ticks_now();
    if (now >= h.runner_deadline && first.deadline > now) {
        h.arm_runner();
        return;
    }
    const binding_timer::expire_function function = first.timer->function_;
    const shared_string key = *first.timer->key_;
    first.timer->clear();
    function(key);
}

void binding_timer_heap::arm_runner()
{
    if (entries.empty()) {
        runner.clear();
        return;
    }
    if (runner.armed() && runner_deadline <= entries[0].deadline)
        return;
    runner_deadline = entries[0].deadline;
    runner.callback(srv_timer_queue, at_ticks{runner_deadline}, callback_argument(run_earliest));
}

void binding_timer::callback(int64_t delay, expire_function function, const shared_string* key)
{
    binding_timer_heap& h = heap();
    function_ = function;
    key_ = key;
    const int64_t now = ticks_now();
    const heap_entry e{delay > 0 ? now + delay : now, h.next_order++, this};
    if (armed()) {
        // Armed again (a binding's timer is, several times a request): the
        // new entry takes the old one's slot and moves from there, instead
        // of the old one leaving and the new one coming in at the end.
        const size_t at = slot_;
        h.place(at, e);
        if (at > 0 && earlier(e, h.entries[(at - 1) / 2]))
            h.sift_up(at);
        else
            h.sift_down(at);
    } else {
        h.entries.push_back(e);
        h.sift_up(h.entries.size() - 1);
    }
    h.arm_runner();
}

void binding_timer::clear()
{
    if (!armed())
        return;
    binding_timer_heap& h = heap();
    h.remove(this);
    h.arm_runner();
}

int32_t binding_timer::remaining_seconds() const
{
    if (!armed())
        return 0;
    return int32_t((ms_from_ticks(heap().entries[slot_].deadline - ticks_now()) + 500) / 1000);
}

size_t binding_timer::armed_count() { return heap().entries.size(); }

} // namespace pbx
