// SPDX-License-Identifier: GPL-3.0-or-later
// Wavefront rows read from the parameter sets of real HEVC files, in both
// forms the extradata takes; damaged extradata says no without reading past
// its end.
#include "platform/av.h"
#include "platform/open_movie.h"
#include "platform/parameter_sets.h"
#include "support.h"

namespace kolvex {
namespace {

using namespace test;

std::string extradataOf(const std::string& path) {
    const av::Format f = av::openMovie(path, false);
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        const AVCodecParameters* p = f->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO)
            return std::string(reinterpret_cast<const char*>(p->extradata), size_t(p->extradata_size));
    }
    return {};
}

// The NAL units of an hvcC record, each after a start code.
std::string annexB(const std::string& record) {
    std::string out;
    size_t at = 23;
    for (unsigned arrays = uint8_t(record[22]); arrays > 0; --arrays) {
        unsigned count = unsigned(uint8_t(record[at + 1])) << 8 | uint8_t(record[at + 2]);
        at += 3;
        for (; count > 0; --count) {
            const size_t length = size_t(uint8_t(record[at])) << 8 | uint8_t(record[at + 1]);
            out += std::string("\0\0\0\1", 4) + record.substr(at + 2, length);
            at += 2 + length;
        }
    }
    return out;
}

bool wavefronts(const std::string& bytes) {
    return hevcWavefronts(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(ParameterSets, WavefrontsOfRealFiles) {
    const struct {
        std::string file;
        bool rows;
    } cases[] = {
        {"iphone14pro-hevc-hlg-dv84-rot90.mov", true},
        {"android14-hevc-hlg.mp4", false},
        {"hevc-pq-hdr10.mp4", false},  // tiles, no wavefronts
        {"pixel-motionphoto-2-hevc-tracks.mp4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string record = extradataOf((mediaDir() / c.file).string());
        ASSERT_GE(record.size(), 23u);
        ASSERT_EQ(record[0], 1);
        EXPECT_EQ(wavefronts(record), c.rows);
        EXPECT_EQ(wavefronts(annexB(record)), c.rows);
    }
    EXPECT_TRUE(wavefronts(extradataOf(clip("hevc_hlg.mov"))));  // written by x265
}

TEST(ParameterSets, DamagedExtradataHasNoWavefronts) {
    const std::string record = extradataOf((mediaDir() / "iphone14pro-hevc-hlg-dv84-rot90.mov").string());
    // Every cut of the record ends inside one of its arrays.
    for (size_t n = 0; n < record.size(); ++n) {
        const std::string cut = record.substr(0, n);
        EXPECT_FALSE(wavefronts(cut)) << n;
    }
    EXPECT_FALSE(hevcWavefronts(nullptr, 0));
    EXPECT_FALSE(wavefronts(std::string("\0\0\1\x44\x01", 5)));  // a picture parameter set of no bits
    EXPECT_FALSE(wavefronts(std::string(64, '\0')));
}

}  // namespace
}  // namespace kolvex
