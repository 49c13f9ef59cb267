#pragma once
// Files and directories. Every call returns 0 on success or the errno value
// of the failing system call; nothing throws. Descriptors are opened with
// O_CLOEXEC. Short reads and writes are continued until complete.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pbx::plat {

struct file_info {
    bool is_directory = false;
    uint64_t size = 0;
    int64_t modified = 0; // last write, seconds since the Unix epoch
    unsigned mode = 0;    // permission bits (07777)
    uint64_t links = 0;   // names the file has; 0 once it is removed or replaced
};

// Owner of one open file; closes it in its destructor.
class file {
public:
    file() = default;
    ~file();
    file(file&& other) noexcept;
    file& operator=(file&& other) noexcept;
    file(const file&) = delete;
    file& operator=(const file&) = delete;

    // Opens an existing file for reading (EISDIR for a directory).
    int open_read(const char* path);
    // Opens an existing regular file for reading without ever waiting in
    // the open (O_NONBLOCK): a FIFO, device, socket or directory is closed
    // again and answered EINVAL.
    int open_read_regular(const char* path);
    // Opens for writing, creating the file with mode or truncating it.
    int open_write(const char* path, unsigned mode = 0644);
    // Opens for appending, creating the file with mode when absent.
    int open_append(const char* path, unsigned mode = 0644);
    // Opens for reading and writing at any offset, creating the file with
    // mode when absent; an existing file keeps its content.
    int open_update(const char* path, unsigned mode = 0644);
    // Creates the file with mode and opens it for appending; EEXIST when the
    // name exists already, so of several callers exactly one creates it.
    int open_create_exclusive(const char* path, unsigned mode = 0644);

    bool is_open() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }

    // Size, time and kind of the open file.
    int info(file_info& out) const;
    // Reads up to n bytes from offset into buf; got is less than n only at
    // the end of the file.
    int read_at(uint64_t offset, void* buf, std::size_t n, std::size_t& got) const;
    // Writes all n bytes (at the end of the file when opened for appending).
    int write_all(const void* data, std::size_t n);
    // Writes all n bytes at offset (not for files opened for appending).
    int write_at(uint64_t offset, const void* data, std::size_t n);
    // Flushes the file's data to the disk (fsync).
    int sync();
    // Flushes the file's data and only the metadata needed to read it back
    // (fdatasync): overwriting blocks already written costs no journal
    // commit.
    int sync_data();
    // Starts writing the file's changed data to the disk without waiting
    // for it (sync_file_range): a sync of many files started so waits for
    // the disk once instead of once per file.
    int start_writeback();
    // Cuts the file to size bytes (or extends it with zeros): ftruncate.
    int truncate(uint64_t size);
    // Sets the permission bits of the open file (fchmod), umask aside.
    int set_mode(unsigned mode);
    // Closes the file; returns the error of close, 0 when not open.
    int close();
    // Takes an exclusive advisory lock (flock) without waiting, so that a
    // second writer that asks the same is refused: EWOULDBLOCK while another
    // open file holds it. The lock goes with the close.
    int try_lock_exclusive();

private:
    int fd_ = -1;
};

// Size, time and kind of the file or directory at path (following links).
int path_info(const char* path, file_info& out);

// Replaces the file at path with data through "<path>.tmp" in the same
// directory: write, fsync, rename. On failure the previous file is left as
// it was and a temporary file this call created is removed.
int replace_file(const char* path, const void* data, std::size_t n, unsigned mode = 0644);
// Appends data to the file at path, creating it with mode when absent.
int append_file(const char* path, const void* data, std::size_t n, unsigned mode = 0644);

// Makes the entries of the directory at path durable (fsync of the
// directory). 0 or the error number.
int sync_directory(const char* path);
// Writes every changed file of the file system that holds path to the disk
// (syncfs): one sync for many files written before it. 0 or the error number.
int sync_file_system(const char* path);
// Deletes a file (not a directory).
int remove_file(const char* path);
// Renames from to to, replacing a file at to.
int rename_file(const char* from, const char* to);
// Renames from to to only when nothing has the name to: EEXIST when it is
// taken, and from is left as it was. Where the file system refuses the
// no-replace rename, the file is linked under the new name and the old
// name removed.
int rename_file_no_replace(const char* from, const char* to);
// Creates one directory with mode; EEXIST when the name exists.
int make_directory(const char* path, unsigned mode = 0755);
// Creates the directory at path and every missing parent with mode;
// directories that exist already are fine.
int make_directories(const char* path, unsigned mode = 0755);

// The absolute path of an existing file or directory with every symbolic
// link, "." and ".." resolved (realpath).
int resolved_path(const char* path, std::string& out);
// The running program's file (/proc/self/exe).
int program_file(std::string& out);

struct directory_item {
    std::string name;
    bool is_directory = false;
    uint64_t size = 0;
};

// Appends the entries of the directory at path to out, sorted by name
// (byte order), without "." and "..". Leaves out unchanged on failure.
int list_directory(const char* path, std::vector<directory_item>& out);

// Deletes every file in the directory at path and, recursively, in its
// subdirectories whose names do not begin with '.'. Directories are never
// removed, and symbolic links are never followed: a link is deleted like a
// file, and a path that is itself a link deletes nothing (ELOOP or
// ENOTDIR). Deletion failures of single entries are skipped; the result is
// the error of opening path.
int remove_files_in_tree(const char* path);

} // namespace pbx::plat
