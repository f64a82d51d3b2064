// SPDX-License-Identifier: GPL-3.0-or-later
// An exFAT file system mounted through exfat-fuse, as camera cards often are
// on Linux: an image file on a loop device, mounted for one test and always
// unmounted and detached at its end.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace kolvex::test {

class FuseExfat {
public:
    // Mounts a fresh `megabytes` image made in `work` (which must outlive the
    // mount); nullptr with the reason in `why` when this machine cannot.
    static std::unique_ptr<FuseExfat> mount(const std::filesystem::path& work, int megabytes, std::string& why);
    ~FuseExfat();  // resumes the daemon if stopped, unmounts, detaches the loop device
    FuseExfat(const FuseExfat&) = delete;
    FuseExfat& operator=(const FuseExfat&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // Stops or resumes the FUSE daemon: while stopped, every access waits.
    void freeze(bool stopped);

private:
    FuseExfat() = default;
    std::filesystem::path root_;
    std::string loop_;
    pid_t daemon_ = -1;
    bool mounted_ = false, frozen_ = false;
};

}  // namespace kolvex::test
