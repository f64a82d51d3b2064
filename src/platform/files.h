// SPDX-License-Identifier: GPL-3.0-or-later
// The file system as the program meets it: sources are read only when they
// are regular files, and an output is written to a hidden part file that gets
// its final name only when complete, never over an existing file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kolvex {

// Opens `path` for reading when it is a regular file (symlinks followed);
// -1 with errno set otherwise (ENXIO for a folder, FIFO, socket or device).
// Such entries are refused without being opened when possible (a FIFO blocks
// the open, a device may act on it); the opened descriptor is checked again,
// so a path swapped in between cannot defeat the check.
int openRegularFile(const std::string& path) noexcept;

// A source opened with openRegularFile, for the code that opens files by name.
class RegularFile {
public:
    explicit RegularFile(const std::string& path);  // throws kolvex::Error "Could not open <path>: …"
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    int fd() const { return fd_; }
    // A name that opens this very file again (/proc/self/fd/N), whatever
    // happens to `path` meanwhile.
    std::string reopenPath() const;

private:
    std::string path_;
    int fd_;
};

// Who writes a part file: the machine, its boot and the process. It is part
// of the file's name, so that a later run can tell an abandoned part file
// (its process gone: killed, or the machine restarted) from a live one.
struct PartOwner {
    uint32_t machine = 0;  // from the machine id and the host name
    uint32_t boot = 0;     // from the kernel's boot id
    long pid = 0;
    bool operator==(const PartOwner&) const = default;

    static PartOwner self();
};

// ".<stem>.<machine>-<boot>-<pid>-<random>.kolvex-part": hidden, and with an
// extension that no movie filter picks up. The stem is cut to 100 bytes.
std::string partFileName(const std::string& stem, const PartOwner& owner, uint32_t random);
// The owner written into a part file's name; nullopt for any other name.
std::optional<PartOwner> partFileOwner(const std::string& name);

// Removes the part files in `folder` that this machine's processes left
// behind: those of an earlier boot, and those whose process is gone. Part
// files of live processes (also in other PID namespaces: each holds a lock on
// its file) and of other machines (a shared folder) are left alone. Errors are
// ignored: this only tidies.
void removeStalePartFiles(const std::string& folder);

// Removes the part files (and unfinished name claims) of this process that
// are still open. Async-signal-safe: for a process that must end at once.
void removePartFilesNow() noexcept;

// A part file in `folder`, open for reading and writing, locked and registered for
// removePartFilesNow(); stale part files in the folder are removed first.
class PartFile {
public:
    PartFile(const std::string& folder, const std::string& stem, mode_t mode = 0644);  // throws kolvex::Error
    ~PartFile();  // removes the file unless committed
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Gives the (complete, synced) file its final name without ever replacing
    // an existing file: tries `name()`, and while that is taken asks again.
    // Where the file system has no no-replace rename and no hard links (FUSE
    // mounts of exFAT, SMB and the like) the name is first claimed by creating
    // it exclusively, then the file is renamed over its own claim. Returns the
    // final path; throws kolvex::Error.
    std::string commit(const std::function<std::string()>& name);
    // Gives the file the name `target`, replacing a file of that name in one
    // step (rename): readers see the old file or the new one, never a part.
    // Throws kolvex::Error.
    void replace(const std::string& target);

private:
    std::string path_;
    int fd_ = -1;
    int slot_ = -1;
    bool committed_ = false;
};

}  // namespace kolvex
