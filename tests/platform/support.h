// SPDX-License-Identifier: GPL-3.0-or-later
// What the platform tests share: fixture paths, scratch folders, and ffprobe's
// view of a file (a reader other than our own).
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "colour/image.h"

namespace kolvex::test {

namespace fs = std::filesystem;

inline std::string clip(const std::string& name) {
    const char* dir = std::getenv("KOLVEX_CLIPS");
    return (fs::path(dir ? dir : "clips") / name).string();
}

inline fs::path mediaDir() {
    const char* dir = std::getenv("KOLVEX_MEDIA");
    return dir ? fs::path(dir) : fs::path(KOLVEX_MEDIA_DIR);
}

inline std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh folder, removed with everything in it at the end of its scope.
struct ScratchDir {
    fs::path path;
    ScratchDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("kolvex-platform-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~ScratchDir() { fs::remove_all(path); }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(path)) n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }
};

inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// ffprobe's JSON of the file (format, streams, and with `extra` e.g. packets).
inline nlohmann::json ffprobe(const std::string& path, const std::string& extra = "") {
    const std::string out = output("ffprobe -v error -of json -show_format -show_streams " + extra + " " +
                                   quoted("file:" + path));
    return nlohmann::json::parse(out.empty() ? "{}" : out);
}

}  // namespace kolvex::test

namespace kolvex::test {

// Nearest-sample copy of a picture into another of the same size, any bit
// depths and chroma layouts: a stand-in for the grade.
inline void copyPicture(const YuvImage& from, const YuvImage& to) {
    auto sample = [](const YuvImage& im, int plane, int x, int y) -> int {
        const uint8_t* row = im.data[plane] + y * im.stride[plane];
        return im.bitDepth > 8 ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
    };
    const int planes = from.data[3] && to.data[3] ? 4 : 3;
    for (int plane = 0; plane < planes; ++plane) {
        const bool chroma = plane == 1 || plane == 2;
        const int sw = chroma ? to.log2ChromaW : 0, sh = chroma ? to.log2ChromaH : 0;
        const int fw = chroma ? from.log2ChromaW : 0, fh = chroma ? from.log2ChromaH : 0;
        const int w = (to.width + (1 << sw) - 1) >> sw, h = (to.height + (1 << sh) - 1) >> sh;
        for (int y = 0; y < h; ++y) {
            uint8_t* out = to.data[plane] + y * to.stride[plane];
            for (int x = 0; x < w; ++x) {
                const int v = sample(from, plane, (x << sw) >> fw, (y << sh) >> fh);
                const int c = from.bitDepth >= to.bitDepth ? v >> (from.bitDepth - to.bitDepth)
                                                           : v << (to.bitDepth - from.bitDepth);
                if (to.bitDepth > 8)
                    reinterpret_cast<uint16_t*>(out)[x] = uint16_t(c);
                else
                    out[x] = uint8_t(c);
            }
        }
    }
}

}  // namespace kolvex::test
