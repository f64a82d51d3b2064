// The fuzz harnesses over the inputs that once broke them (tests/fixtures/bad)
// and over every real camera file: no crash, no leak, no broken promise.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"
#include "media.h"

namespace kolvex::test {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs() {
    std::vector<fs::path> files;
    const char* media = std::getenv("KOLVEX_MEDIA");
    for (const char* dir : {KOLVEX_BAD_FIXTURES, media}) {
        if (!dir || !fs::is_directory(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file() && e.path().extension() != ".md") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzRegressions, EveryHarnessOnEverySavedInput) {
    const std::vector<fs::path> files = inputs();
    ASSERT_FALSE(files.empty()) << "neither " KOLVEX_BAD_FIXTURES " nor KOLVEX_MEDIA holds any file";
    const std::pair<const char*, std::string (*)(const uint8_t*, size_t)> harnesses[] = {
        {"scan window", fuzz::scanWindowInput},
        {"clip info", fuzz::clipInfoInput},
        {"scene guess", fuzz::sceneGuessInput},
        {"movie", fuzz::movieInput},
    };
    for (const fs::path& file : files) {
        const std::string bytes = readFile(file);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        for (const auto& [name, harness] : harnesses) {
            SCOPED_TRACE(file.filename().string() + ", " + name);
            EXPECT_EQ(harness(data, bytes.size()), "");
        }
    }
}

}  // namespace
}  // namespace kolvex::test
