// SPDX-License-Identifier: GPL-3.0-or-later
#include "exfat.h"

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "process.h"

namespace kolvex::test {

namespace fs = std::filesystem;

namespace {

// Looks in four fixed folders and not in PATH, which may lack the sbin ones; an empty result means
// no executable was found.
std::string tool(const std::string& name) {
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
        if (access((std::string(dir) + "/" + name).c_str(), X_OK) == 0) return std::string(dir) + "/" + name;
    return {};
}

// The process whose command line names `mountPoint`: the daemon exfat-fuse left running.
pid_t daemonOf(const fs::path& mountPoint) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);  // empty for a zombie
        std::string cmdline((std::istreambuf_iterator<char>(in)), {});
        std::string arg;
        // Arguments in cmdline are separated by zero bytes, so c_str() + at reads one argument and
        // the step skips its terminator: "mount.exfat-fuse" is 16 bytes, so the next argument
        // starts at 17.
        for (size_t at = 0; at < cmdline.size(); at += arg.size() + 1) {
            arg = cmdline.c_str() + at;
            if (arg == mountPoint.string() && cmdline.find("exfat") != std::string::npos) return pid_t(std::stol(name));
        }
    }
    // Callers must test for a positive pid before signalling, since kill() with -1 reaches every
    // process it may signal.
    return -1;
}

}  // namespace

std::unique_ptr<FuseExfat> FuseExfat::mount(const fs::path& work, int megabytes, std::string& why) {
    const std::string mkfs = tool("mkfs.exfat"), fuse = tool("mount.exfat-fuse"), losetup = tool("losetup");
    // The comma operator sets `why` first, then yields the nullptr that is returned.
    if (geteuid() != 0) return why = "mounting needs root", nullptr;
    if (access("/dev/fuse", R_OK | W_OK) != 0) return why = "no /dev/fuse on this machine", nullptr;
    if (mkfs.empty() || fuse.empty() || losetup.empty())
        return why = "mkfs.exfat, mount.exfat-fuse or losetup missing (exfatprogs, exfat-fuse, mount)", nullptr;
    const fs::path image = work / "card.img";
    fs::create_directories(work / "card");
    std::ofstream(image, std::ios::binary).close();
    // Widened before the shift, as 2048 << 20 would overflow an int; 64 gives 67108864 bytes.
    fs::resize_file(image, uintmax_t(megabytes) << 20);
    // From here an early return runs the destructor, which undoes just the steps recorded in loop_
    // and mounted_.
    std::unique_ptr<FuseExfat> m(new FuseExfat);
    m->root_ = work / "card";
    ProcessResult r = runProcess({mkfs, image.string()}, 30000);
    if (r.exitCode != 0) return why = "mkfs.exfat failed: " + r.err, nullptr;
    r = runProcess({losetup, "--find", "--show", image.string()}, 30000);
    if (r.exitCode != 0) return why = "no loop device: " + r.err, nullptr;
    // Stored before mounting, so that a failed mount still detaches the device.
    m->loop_ = r.out.substr(0, r.out.find('\n'));
    r = runProcess({fuse, m->loop_, m->root_.string()}, 30000);
    if (r.exitCode != 0) return why = "mount.exfat-fuse failed: " + r.err, nullptr;
    m->mounted_ = true;
    m->daemon_ = daemonOf(m->root_);
    return m;
}

void FuseExfat::freeze(bool stopped) {
    // frozen_ changes only when the signal was sent, so the destructor resumes only a daemon that
    // was stopped.
    if (daemon_ > 0 && kill(daemon_, stopped ? SIGSTOP : SIGCONT) == 0) frozen_ = stopped;
}

FuseExfat::~FuseExfat() {
    // A stopped daemon could not run to its end, and the wait below would use up its 5 seconds
    // (100 times 50 ms).
    if (frozen_) freeze(false);
    if (mounted_) {
        umount2(root_.c_str(), MNT_DETACH);
        // The daemon ends once the kernel lets go of the mount; bounded wait.
        for (int i = 0; i < 100 && daemon_ > 0 && daemonOf(root_) == daemon_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Looked up again so that a pid no longer belonging to this mount is not killed.
        if (daemon_ > 0 && daemonOf(root_) == daemon_) kill(daemon_, SIGKILL);
    }
    if (!loop_.empty()) runProcess({tool("losetup"), "--detach", loop_}, 30000);
}

}  // namespace kolvex::test
