// The hostile and broken files every entry point must survive, and what each
// must come to: a clear error, a conversion, or either of the two.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kolvex::test {

enum class Outcome { fails, converts, either };

struct HostileFile {
    std::string label;
    std::string name;                    // file name, raw bytes
    std::function<std::string()> bytes;  // its content
    Outcome expected;
};

const std::vector<HostileFile>& hostileFiles();

// A fresh folder under the temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Whether a file name survives the queue's text form of paths unchanged.
bool representable(const std::string& name);

// The output name of a source name: "<base>_color.mov".
std::string outputName(const std::string& source);

}  // namespace kolvex::test
