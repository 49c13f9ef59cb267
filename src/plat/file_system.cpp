#include "plat/file_system.h"

#include <algorithm>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pbx::plat {

namespace {

void fill_info(const struct stat& st, file_info& out)
{
    out.is_directory = S_ISDIR(st.st_mode);
    out.size = uint64_t(st.st_size);
    out.modified = int64_t(st.st_mtim.tv_sec);
    out.mode = unsigned(st.st_mode & 07777);
    out.links = uint64_t(st.st_nlink);
}

int open_descriptor(int& fd, const char* path, int flags, unsigned mode)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    int r;
    do
        r = ::open(path, flags | O_CLOEXEC, mode_t(mode));
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return errno;
    fd = r;
    return 0;
}

// Calls step(done) until done reaches n, again after EINTR: 0 when all is
// done, the errno of a failed step, or at_zero when a step moves no byte
// (0: the transfer ends there without an error).
template <typename io_step>
int transfer_all(std::size_t n, std::size_t& done, int at_zero, io_step step)
{
    while (done < n) {
        ssize_t r = step(done);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (r == 0)
            return at_zero;
        done += size_t(r);
    }
    return 0;
}

// Parent directory of path ("." when path has no '/').
std::string parent_of(const char* path)
{
    const char* slash = strrchr(path, '/');
    if (!slash)
        return ".";
    if (slash == path)
        return "/";
    return std::string(path, size_t(slash - path));
}

// Opens path read-only with flags, runs sync on it and closes it again:
// 0 or the errno of the open or of the sync.
int sync_opened(const char* path, int flags, int (*sync)(int))
{
    int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int r = sync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return r;
}

} // namespace

file::~file()
{
    close();
}

file::file(file&& other) noexcept : fd_(other.fd_)
{
    other.fd_ = -1;
}

file& file::operator=(file&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

int file::open_read(const char* path)
{
    int r = open_descriptor(fd_, path, O_RDONLY, 0);
    if (r != 0)
        return r;
    // A directory opens for reading on Linux; as a file it is an error.
    struct stat st;
    if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        close();
        return EISDIR;
    }
    return 0;
}

int file::open_read_regular(const char* path)
{
    int r = open_descriptor(fd_, path, O_RDONLY | O_NONBLOCK, 0);
    if (r != 0)
        return r;
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        close();
        return EINVAL;
    }
    return 0;
}

int file::open_write(const char* path, unsigned mode)
{
    return open_descriptor(fd_, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int file::open_append(const char* path, unsigned mode)
{
    return open_descriptor(fd_, path, O_WRONLY | O_CREAT | O_APPEND, mode);
}

int file::open_update(const char* path, unsigned mode)
{
    return open_descriptor(fd_, path, O_RDWR | O_CREAT, mode);
}

int file::open_create_exclusive(const char* path, unsigned mode)
{
    return open_descriptor(fd_, path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND, mode);
}

int file::truncate(uint64_t size)
{
    return ::ftruncate(fd_, off_t(size)) == 0 ? 0 : errno;
}

int file::info(file_info& out) const
{
    struct stat st;
    if (fstat(fd_, &st) != 0)
        return errno;
    fill_info(st, out);
    return 0;
}

int file::read_at(uint64_t offset, void* buf, std::size_t n, std::size_t& got) const
{
    got = 0;
    auto* p = static_cast<char*>(buf);
    // A step that reads nothing is the end of the file: got says how far it came.
    return transfer_all(n, got, 0, [&](std::size_t at) { return pread(fd_, p + at, n - at, off_t(offset + at)); });
}

int file::write_all(const void* data, std::size_t n)
{
    auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    return transfer_all(n, done, EIO, [&](std::size_t at) { return ::write(fd_, p + at, n - at); });
}

int file::write_at(uint64_t offset, const void* data, std::size_t n)
{
    auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    return transfer_all(n, done, EIO, [&](std::size_t at) { return pwrite(fd_, p + at, n - at, off_t(offset + at)); });
}

int file::sync()
{
    return fsync(fd_) == 0 ? 0 : errno;
}

int file::sync_data()
{
    return fdatasync(fd_) == 0 ? 0 : errno;
}

int file::start_writeback()
{
    return ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : errno;
}

int file::set_mode(unsigned mode)
{
    return fchmod(fd_, mode_t(mode)) == 0 ? 0 : errno;
}

int file::close()
{
    if (fd_ < 0)
        return 0;
    // A close interrupted by a signal has still released the descriptor on
    // Linux; never retry it.
    int r = ::close(fd_);
    fd_ = -1;
    return r == 0 || errno == EINTR ? 0 : errno;
}

int file::try_lock_exclusive()
{
    if (fd_ < 0)
        return EBADF;
    int r;
    do
        r = flock(fd_, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

int path_info(const char* path, file_info& out)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return errno;
    fill_info(st, out);
    return 0;
}

int replace_file(const char* path, const void* data, std::size_t n, unsigned mode)
{
    std::string temporary = std::string(path) + ".tmp";
    file f;
    int r = f.open_write(temporary.c_str(), mode);
    if (r != 0)
        return r;
    r = f.write_all(data, n);
    if (r == 0)
        r = f.sync();
    int closed = f.close();
    if (r == 0)
        r = closed;
    if (r == 0 && ::rename(temporary.c_str(), path) != 0)
        r = errno;
    if (r != 0) {
        ::unlink(temporary.c_str());
        return r;
    }
    // Make the rename itself durable.
    sync_directory(parent_of(path).c_str());
    return 0;
}

int append_file(const char* path, const void* data, std::size_t n, unsigned mode)
{
    file f;
    int r = f.open_append(path, mode);
    if (r == 0)
        r = f.write_all(data, n);
    int closed = f.close();
    return r != 0 ? r : closed;
}

int sync_directory(const char* path)
{
    return sync_opened(path, O_RDONLY | O_DIRECTORY, ::fsync);
}

int sync_file_system(const char* path)
{
    // O_NONBLOCK: a FIFO at path must not hold the caller in the open.
    return sync_opened(path, O_RDONLY | O_NONBLOCK, ::syncfs);
}

int remove_file(const char* path)
{
    return ::unlink(path) == 0 ? 0 : errno;
}

int rename_file(const char* from, const char* to)
{
    return ::rename(from, to) == 0 ? 0 : errno;
}

int rename_file_no_replace(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS)
        return error;
    // A link never replaces its target; the old name goes once the new
    // one exists.
    if (::link(from, to) != 0)
        return errno;
    if (::unlink(from) != 0) {
        const int unlink_error = errno;
        ::unlink(to);
        return unlink_error;
    }
    return 0;
}

int resolved_path(const char* path, std::string& out)
{
    char* resolved = ::realpath(path, nullptr);
    if (!resolved)
        return errno;
    out = resolved;
    ::free(resolved);
    return 0;
}

int program_file(std::string& out)
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n < 0)
        return errno;
    if (size_t(n) >= sizeof buf)
        return ENAMETOOLONG;
    out.assign(buf, size_t(n));
    return 0;
}

int make_directory(const char* path, unsigned mode)
{
    return ::mkdir(path, mode_t(mode)) == 0 ? 0 : errno;
}

int make_directories(const char* path, unsigned mode)
{
    // Create every prefix that ends before a '/', then the whole path;
    // failures on the way (mostly "exists") are judged by the end result.
    std::string prefix;
    int last = 0;
    for (const char* p = path;; ++p) {
        if ((*p == '/' || *p == 0) && !prefix.empty() && prefix.back() != '/')
            last = ::mkdir(prefix.c_str(), mode_t(mode)) == 0 ? 0 : errno;
        if (*p == 0)
            break;
        prefix.push_back(*p);
    }
    struct stat st;
    if (stat(path, &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    return last != 0 ? last : ENOENT;
}

int list_directory(const char* path, std::vector<directory_item>& out)
{
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        int r = errno;
        ::close(fd);
        return r;
    }
    std::vector<directory_item> items;
    errno = 0;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (!name[0] || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        directory_item item;
        item.name = name;
        struct stat st;
        if (fstatat(fd, name, &st, 0) == 0) {
            item.is_directory = S_ISDIR(st.st_mode);
            item.size = item.is_directory ? 0 : uint64_t(st.st_size);
        } else {
            item.is_directory = entry->d_type == DT_DIR;
        }
        items.push_back(std::move(item));
        errno = 0;
    }
    int r = errno;
    closedir(dir);
    if (r != 0)
        return r;
    std::sort(items.begin(), items.end(),
              [](const directory_item& a, const directory_item& b) { return a.name < b.name; });
    out.insert(out.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    return 0;
}

namespace {

// The files below the open directory dir, which this call closes.
void remove_files_below(int dir_fd, int depth)
{
    DIR* dir = fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return;
    }
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (!name[0] || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        bool is_directory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            is_directory = S_ISDIR(st.st_mode);
        }
        if (!is_directory) {
            unlinkat(dirfd(dir), name, 0);
            continue;
        }
        // Hidden folders stay; a deep chain of folders is cut off rather
        // than run out of descriptors.
        if (name[0] == '.' || depth >= 64)
            continue;
        int sub = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0)
            remove_files_below(sub, depth + 1);
    }
    closedir(dir);
}

} // namespace

int remove_files_in_tree(const char* path)
{
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    remove_files_below(fd, 0);
    return 0;
}

} // namespace pbx::plat
