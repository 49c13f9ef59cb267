#include "plat/secure_random.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>

namespace pbx::plat {

namespace {

long kernel_random(void* buf, std::size_t n, unsigned flags)
{
    return ::getrandom(buf, n, flags);
}

[[noreturn]] void random_failed(int error)
{
    char line[160];
    int n = snprintf(line, sizeof line, "random: the kernel's random generator failed (%s); stopping\n",
                     strerror(error));
    if (n > 0) {
        ssize_t r = ::write(2, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
        (void)r;
    }
    abort();
}

// Small draws (tags, nonces, sequence numbers: a dozen per new call) are
// served from a per-thread pool filled by one kernel call, so that each
// does not cost a system call of its own. The pool lives in a page that the
// kernel wipes in a forked child (MADV_WIPEONFORK), so parent and child never
// hand out the same bytes; where the kernel cannot do that, every draw goes
// to the kernel. Bytes handed out are cleared from the pool at once.
constexpr std::size_t pool_size = 2048;
constexpr std::size_t pooled_draw_limit = 128;

struct pool_page {
    std::size_t left;             // unread bytes at the end of bytes[]
    unsigned char bytes[pool_size];
};

std::atomic<bool> wipe_on_fork_refused{false};

struct thread_pool {
    pool_page* page = nullptr;
    bool unavailable = false;

    ~thread_pool()
    {
        if (page) {
            explicit_bzero(page, sizeof *page);
            munmap(page, page_bytes());
        }
    }

    static std::size_t page_bytes()
    {
        long size = sysconf(_SC_PAGESIZE);
        std::size_t want = sizeof(pool_page);
        std::size_t page = size > 0 ? std::size_t(size) : 4096;
        return (want + page - 1) / page * page;
    }

    // The pool page, mapped on first use; null when draws must go to the
    // kernel directly.
    pool_page* get()
    {
        if (page || unavailable)
            return page;
        if (wipe_on_fork_refused.load(std::memory_order_relaxed)) {
            unavailable = true;
            return nullptr;
        }
        void* p = mmap(nullptr, page_bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            unavailable = true;
            return nullptr;
        }
        if (madvise(p, page_bytes(), MADV_WIPEONFORK) != 0) {
            wipe_on_fork_refused.store(true, std::memory_order_relaxed);
            munmap(p, page_bytes());
            unavailable = true;
            return nullptr;
        }
        page = static_cast<pool_page*>(p); // zero-filled: left == 0
        return page;
    }
};

thread_local thread_pool pool;

void fill_from_source(unsigned char* p, std::size_t n);

bool fill_from_pool(unsigned char* out, std::size_t n)
{
    pool_page* page = pool.get();
    if (!page)
        return false;
    if (page->left < n) {
        fill_from_source(page->bytes, pool_size);
        page->left = pool_size;
    }
    unsigned char* from = page->bytes + (pool_size - page->left);
    memcpy(out, from, n);
    explicit_bzero(from, n);
    page->left -= n;
    return true;
}

} // namespace

random_source_function random_source = kernel_random;

void random_fill(void* buf, std::size_t n)
{
    auto* p = static_cast<unsigned char*>(buf);
    // A replaced source (tests) sees every request as it is made.
    if (n > 0 && n <= pooled_draw_limit && random_source == kernel_random && fill_from_pool(p, n))
        return;
    fill_from_source(p, n);
}

namespace {

void fill_from_source(unsigned char* p, std::size_t n)
{
    while (n > 0) {
        long got = random_source(p, n, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            random_failed(errno);
        }
        if (got == 0)
            random_failed(EIO);
        p += got;
        n -= std::size_t(got);
    }
}

} // namespace

} // namespace pbx::plat
