#pragma once
// Test material made by a shell script once per build tree and kept there.
// Test programs run in parallel: they take a lock, and the first one makes
// the material in a work folder of its own, renamed into place when the
// script succeeded.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/run_peer.h"

namespace made_once {

// files: (name, content) pairs written into the work folder; "make.sh"
// among them is run there with bash. True when final_dir/marker exists
// afterwards.
inline bool folder(const std::string& final_dir, const std::string& marker,
                   const std::vector<std::pair<std::string, std::string>>& files)
{
    const int lock = open((final_dir + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    if (!std::filesystem::exists(final_dir + "/" + marker)) {
        const std::string work = final_dir + "." + std::to_string(getpid());
        std::error_code ignored;
        std::filesystem::remove_all(work, ignored);
        std::filesystem::create_directories(work, ignored);
        for (const auto& [name, content] : files)
            std::ofstream(work + "/" + name) << content;
        if (peer::run("cd '" + work + "' && bash make.sh >/dev/null 2>&1", "").ok)
            std::filesystem::rename(work, final_dir, ignored);
        std::filesystem::remove_all(work, ignored);
    }
    if (lock >= 0)
        close(lock); // releases the lock
    return std::filesystem::exists(final_dir + "/" + marker);
}

} // namespace made_once
