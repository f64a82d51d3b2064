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

TEST(Load, TwoHundredAnalysesAtOnceHoldFewDescriptorsAndThreads) {
    constexpr int files = 200;
    TempDir dir;
    for (int i = 0; i < files; ++i) fs::create_hard_link(shortClip(), dir / ("clip" + std::to_string(i) + ".mp4"));
    Model model;
    model.add({});  // the model's own helpers exist before the baseline
    const int baseFds = openFds(), baseThreads = threads();
    int peakFds = 0, peakThreads = 0;
    {
        Sampler sampler;
        model.add({QFile::decodeName(QByteArray::fromStdString(dir.path().string()))});
        ASSERT_EQ(model.items().size(), files);
        ASSERT_TRUE(waitFor([&] { return allAnalysed(model); }, 300000));
        sampler.stopNow();
        peakFds = sampler.peakFds();
        peakThreads = sampler.peakThreads();
    }
    std::printf("200 analyses: %d descriptors and %d threads at most beyond the %d and %d before\n",
                peakFds - baseFds, peakThreads - baseThreads, baseFds, baseThreads);
    // Bounded by the analyses that run at once, not by the files queued: one
    // descriptor per queued file would be 200.
    EXPECT_LT(peakFds - baseFds, files / 2);
    EXPECT_LT(peakThreads - baseThreads, files / 2);
    for (const ItemPtr& item : model.items()) EXPECT_EQ(item->info().camera, "unknown camera");
    // Every descriptor is given back.
    EXPECT_TRUE(waitFor([&] { return openFds() <= baseFds; }, 10000)) << openFds() << " open, " << baseFds << " before";
}

}  // namespace
}  // namespace kolvex::test
