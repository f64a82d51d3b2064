// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/source_record.h"

#include <unistd.h>

#include <memory>
#include <new>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include "platform/asset.h"
#include "platform/files.h"
#include "platform/movie_writer.h"

namespace kolvex {

namespace {

// The record's payload: the UUID, then the path's digest.
std::string sourceDigest(const std::string& sourcePath) {
    uint8_t digest[32];
    const std::unique_ptr<AVSHA, void (*)(void*)> sha(av_sha_alloc(), av_free);
    if (!sha || av_sha_init(sha.get(), 256) < 0) throw std::bad_alloc();
    av_sha_update(sha.get(), reinterpret_cast<const uint8_t*>(sourcePath.data()), sourcePath.size());
    av_sha_final(sha.get(), digest);
    return std::string(sourceRecordUuid) + std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace

boxes::Box sourceRecordBox(const std::string& sourcePath) { return {fourCC("uuid"), sourceDigest(sourcePath), {}}; }

bool isMovieOf(const std::string& moviePath, const std::string& sourcePath) noexcept {
    try {
        const int fd = openRegularFile(moviePath);
        if (fd < 0) return false;
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        const std::string wanted = sourceDigest(sourcePath);
        // A box's header at `at`: its whole size (0 when it does not fit before
        // `end`), its type and the header's own size.
        auto header = [&](uint64_t at, uint64_t end) {
            struct {
                uint64_t size = 0;
                uint32_t type = 0;
                uint64_t length = 8;
            } h;
            if (at + 8 > end) return h;
            const std::string bytes = boxes::readExtent(fd, {at, 8});
            h.size = boxes::readU32(bytes, 0);
            h.type = boxes::readU32(bytes, 4);
            if (h.size == 1 && at + 16 <= end) {
                const std::string large = boxes::readExtent(fd, {at + 8, 8});
                h.size = uint64_t(boxes::readU32(large, 0)) << 32 | boxes::readU32(large, 4);
                h.length = 16;
            }
            if (h.size < h.length || at + h.size > end) h.size = 0;
            return h;
        };
        // The index's children are walked by their headers: the sample tables
        // are never read, so a folder of long movies is checked quickly.
        for (const auto& [type, extent] : boxes::topLevel(fd)) {
            if (type != fourCC("moov")) continue;
            const uint64_t end = extent.offset + extent.size;
            uint64_t at = extent.offset + header(extent.offset, end).length;
            for (auto child = header(at, end); child.size != 0; at += child.size, child = header(at, end))
                if (child.type == fourCC("uuid") && child.size == child.length + wanted.size() &&
                    boxes::readExtent(fd, {at + child.length, wanted.size()}) == wanted)
                    return true;
        }
    } catch (...) {
    }
    return false;
}

}  // namespace kolvex
