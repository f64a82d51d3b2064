// SPDX-License-Identifier: GPL-3.0-or-later
// Load: many analyses at once stay within a bounded number of threads and
// file descriptors, and give every descriptor back.
#include <gtest/gtest.h>

#include <QFile>
#include <atomic>
#include <dirent.h>
#include <fstream>
#include <thread>

#include "hostile.h"
#include "media.h"
#include "platform/cpu_budget.h"
#include "queue/model.h"
#include "wait.h"

namespace kolvex::test {
namespace {

namespace fs = std::filesystem;

int openFds() {
    DIR* dir = opendir("/proc/self/fd");
    int n = 0;
    while (readdir(dir)) ++n;
    closedir(dir);
    return n;
}

// What the descriptors point at, for the message of a failure.
std::string fdTargets() {
    std::string list;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        list += e.path().filename().string() + " -> " + std::filesystem::read_symlink(e.path(), ec).string() + "\n";
    }
    return list;
}

int threads() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return -1;
}

// Peaks of descriptors and threads, sampled on a thread of its own.
class Sampler {
public:
    Sampler() : thread_([this] {
        while (!stop_) {
            peakFds_ = std::max(peakFds_.load(), openFds());
            peakThreads_ = std::max(peakThreads_.load(), threads());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }) {}
    ~Sampler() { stopNow(); }
    void stopNow() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int peakFds() const { return peakFds_; }
    int peakThreads() const { return peakThreads_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> peakFds_{0}, peakThreads_{0};
    std::thread thread_;
};

// Peak descriptors and threads of one model analysing `files` files at once,
// and the descriptors open once all are analysed.
struct Batch {
    int peakFds = 0, peakThreads = 0, fdsAfter = 0;
};

Batch analyseAtOnce(const fs::path& dir, int files) {
    for (int i = 0; i < files; ++i) fs::create_hard_link(shortClip(), dir / ("clip" + std::to_string(i) + ".mp4"));
    Model model;
    Batch batch;
    Sampler sampler;
    model.add({QFile::decodeName(QByteArray::fromStdString(dir.string()))});
    EXPECT_EQ(model.items().size(), files);
    EXPECT_TRUE(waitFor([&] { return allAnalysed(model); }, 300000));
    sampler.stopNow();
    for (const ItemPtr& item : model.items()) EXPECT_EQ(item->info().camera, "unknown camera");
    batch.peakFds = sampler.peakFds();
    batch.peakThreads = sampler.peakThreads();
    waitFor([] { return false; }, 200);  // the last results reach the main thread
    batch.fdsAfter = openFds();
    return batch;
}

TEST(Load, TwoHundredAnalysesAtOnceHoldFewDescriptorsAndThreads) {
    constexpr int files = 200;
    const int baseFds = openFds(), baseThreads = threads();
    TempDir first, second;
    const Batch one = analyseAtOnce(first.path(), files);
    const Batch two = analyseAtOnce(second.path(), files);
    std::printf("200 analyses at once: at most %d descriptors and %d threads beyond the %d and %d before\n",
                one.peakFds - baseFds, one.peakThreads - baseThreads, baseFds, baseThreads);
    // Bounded by the analyses that run at once, not by the files queued: one
    // descriptor per queued file would be 200.
    EXPECT_LT(one.peakFds - baseFds, files / 2);
    EXPECT_LT(one.peakThreads - baseThreads, files / 2);
    // The pool's threads keep a few descriptors of their own; a second batch
    // adds none. Its peak may differ by the extra still decoders that happen
    // to be open at the sampled moment (at most one file each, one per CPU),
    // never by one per queued file.
    EXPECT_LE(two.fdsAfter, one.fdsAfter) << fdTargets();
    EXPECT_LE(two.peakFds, one.peakFds + availableCpus());
}

}  // namespace
}  // namespace kolvex::test
