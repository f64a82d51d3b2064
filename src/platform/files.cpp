// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/error.h"
#include "platform/text.h"

namespace kolvex {

namespace fs = std::filesystem;

int openRegularFile(const std::string& path) noexcept {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = ENXIO;
        return -1;
    }
    // O_NONBLOCK: should a FIFO have been swapped in, the open does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = ENXIO;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

RegularFile::RegularFile(const std::string& path) : path_(path), fd_(openRegularFile(path)) {
    if (fd_ < 0) {
        const int err = errno;
        throw Error("media", -err,
                    "Could not open " + path + ": " + (err == ENXIO ? "not a regular file" : std::strerror(err)));
    }
}

RegularFile::~RegularFile() { ::close(fd_); }

std::string RegularFile::reopenPath() const {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    struct stat st;
    // Without /proc the file can only be named by the path it was opened by.
    return ::stat(proc.c_str(), &st) == 0 ? proc : path_;
}

namespace {

constexpr const char* partSuffix = ".kolvex-part";

uint32_t fnv1a(const std::string& text) {
    uint32_t h = 2166136261u;
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

std::string firstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

uint32_t random32() {
    static thread_local std::random_device device;
    return device();
}

// Paths this process would have to remove should it end at once; read by a
// signal handler, so only lock-free atomics and fixed buffers.
struct Registered {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 in use
    bool claim = false;         // a name claim: removed only while still empty
    char path[PATH_MAX];
};
Registered registered[16];
static_assert(std::atomic<int>::is_always_lock_free);

int registerPath(const std::string& path, bool claim) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < int(std::size(registered)); ++i) {
        int expected = 0;
        if (!registered[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(registered[i].path, path.c_str(), path.size() + 1);
        registered[i].claim = claim;
        registered[i].state = 2;
        return i;
    }
    return -1;  // all in use: the destructors still remove the file
}

void unregisterPath(int slot) {
    if (slot >= 0) registered[slot].state = 0;
}

bool unsupported(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP; }

// A part file whose owner is gone, as far as the name tells.
bool abandoned(const PartOwner& owner, const PartOwner& self) {
    if (owner.machine != self.machine) return false;  // a shared folder: another machine's business
    if (owner.boot != self.boot) return true;
    if (owner.pid == self.pid) return false;
    return ::kill(pid_t(owner.pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

PartOwner PartOwner::self() {
    static const PartOwner machineAndBoot = [] {
        PartOwner o;
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        std::string machine = firstLine("/etc/machine-id");
        if (machine.empty()) machine = firstLine("/var/lib/dbus/machine-id");
        o.machine = fnv1a(machine + "\n" + host);
        o.boot = fnv1a(firstLine("/proc/sys/kernel/random/boot_id"));
        return o;
    }();
    PartOwner o = machineAndBoot;
    o.pid = long(::getpid());
    return o;
}

std::string partFileName(const std::string& stem, const PartOwner& owner, uint32_t random) {
    char tag[64];
    snprintf(tag, sizeof tag, "%08x-%08x-%ld-%08x", owner.machine, owner.boot, owner.pid, random);
    return "." + utf8Prefix(stem, 100) + "." + tag + partSuffix;
}

std::optional<PartOwner> partFileOwner(const std::string& name) {
    const size_t suffix = std::strlen(partSuffix);
    if (name.size() <= suffix + 1 || name[0] != '.' || !name.ends_with(partSuffix)) return std::nullopt;
    const std::string body = name.substr(0, name.size() - suffix);
    const std::string tag = body.substr(body.rfind('.') + 1);
    PartOwner o;
    unsigned machine = 0, boot = 0, random = 0;
    int used = 0;
    if (std::sscanf(tag.c_str(), "%8x-%8x-%ld-%8x%n", &machine, &boot, &o.pid, &random, &used) != 4 ||
        size_t(used) != tag.size() || tag.size() < 8 + 1 + 8 + 1 + 1 + 1 + 8 || o.pid <= 0)
        return std::nullopt;
    o.machine = machine;
    o.boot = boot;
    return o;
}

void removeStalePartFiles(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const PartOwner self = PartOwner::self();
    while (const dirent* e = ::readdir(dir)) {
        const std::optional<PartOwner> owner = partFileOwner(e->d_name);
        if (!owner || !abandoned(*owner, self)) continue;
        const int fd = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        // A live owner holds a lock on its file, whatever its PID looks like from here.
        const bool free = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                          (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK);
        if (free) ::unlinkat(::dirfd(dir), e->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

void removePartFilesNow() noexcept {
    for (Registered& r : registered) {
        if (r.state != 2) continue;
        struct stat st;
        if (!r.claim || (::lstat(r.path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)) ::unlink(r.path);
    }
}

PartFile::PartFile(const std::string& folder, const std::string& stem, mode_t mode) {
    removeStalePartFiles(folder);
    const PartOwner self = PartOwner::self();
    for (int attempt = 0;; ++attempt) {
        const std::string path = (fs::path(folder) / partFileName(stem, self, random32())).string();
        // Registered before it exists: a signal right after the open still finds it.
        slot_ = registerPath(path, false);
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            path_ = path;
            ::flock(fd_, LOCK_EX | LOCK_NB);  // marks it live; where locks are not supported the name still tells
            return;
        }
        const int err = errno;
        unregisterPath(slot_);
        slot_ = -1;
        if (err != EEXIST || attempt > 8)
            throw Error("media", err, "Could not create a file in " + folder + ": " + std::strerror(err));
    }
}

PartFile::~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
    unregisterPath(slot_);
}

void PartFile::replace(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0)
        throw Error("media", errno, "Could not name the movie " + target + ": " + std::strerror(errno));
    committed_ = true;
}

std::string PartFile::commit(const std::function<std::string()>& name) {
    std::string previous;
    for (;;) {
        const std::string target = name();
        if (target == previous)  // the naming rule offers nothing new: give up rather than spin
            throw Error("media", EEXIST, "Could not name the movie " + target + ": " + std::strerror(EEXIST));
        previous = target;
        int err = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
        if (unsupported(err)) {
            // No no-replace rename here (NFS among others): a hard link never replaces either.
            err = ::link(path_.c_str(), target.c_str()) == 0 ? 0 : errno;
            // Over NFS a link whose reply was lost is sent again, and the repeat
            // fails with EEXIST although the first made the link: the part
            // file's link count tells (the lock-file recipe of open(2)).
            struct stat st;
            if (err == EEXIST && ::stat(path_.c_str(), &st) == 0 && st.st_nlink == 2) err = 0;
            if (err == 0) ::unlink(path_.c_str());
        }
        if (err == EPERM || err == EMLINK || unsupported(err)) {
            // Nor hard links: claim the name by creating it, then rename over
            // the claim, which only ever replaces our own empty file.
            const int claim = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            err = claim >= 0 ? 0 : errno;
            if (claim >= 0) {
                const int slot = registerPath(target, true);
                ::close(claim);
                err = ::rename(path_.c_str(), target.c_str()) == 0 ? 0 : errno;
                struct stat st;
                if (err != 0 && ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
                    ::unlink(target.c_str());
                unregisterPath(slot);
            }
        }
        if (err == 0) {
            committed_ = true;
            return target;
        }
        if (err != EEXIST)
            throw Error("media", err, "Could not name the movie " + target + ": " + std::strerror(err));
    }
}

}  // namespace kolvex
