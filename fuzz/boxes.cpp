// SPDX-License-Identifier: GPL-3.0-or-later
// The reader of boxes on arbitrary bytes in memory: the parse and its
// serialisation, the index guard's count, and the writer's reading and
// copying of a source's boxes. Only kolvex::Error may come out; a parse
// serialised and parsed again gives the same bytes, and the metadata copied
// is as long as announced.
#include "harness.h"
#include "platform/boxes.h"
#include "platform/error.h"
#include "platform/index_guard.h"
#include "platform/source_boxes.h"

namespace kolvex::fuzz {

std::string boxesInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const boxes::Box& b : boxes::parseAll(bytes)) {
        const std::string once = boxes::serialise(b);
        const std::optional<boxes::Box> again = boxes::parse(once);
        if (!again || boxes::serialise(*again) != once) return "a parse serialised does not parse to the same bytes";
    }
    const boxes::Source source(bytes);
    try {
        volatile uint64_t claimed = av::indexMemory(source, "fuzz.mp4");
        (void)claimed;
    } catch (const Error&) {
    }
    // Some 'uuid' boxes left out, as the writer leaves out a source's record of its own source.
    const boxes::SourceBoxes found = boxes::readSourceBoxes(source, std::string_view("kolv-src\x9e\x41\x4c\x0b\x8d\x25\x71\xe3", 16));
    uint64_t copied = 0;
    boxes::copyMetadata(found, source, [&](std::string_view piece) { copied += piece.size(); });
    if (copied != boxes::metadataSize(found)) return "metadata copied is not as long as announced";
    return {};
}

}  // namespace kolvex::fuzz

KOLVEX_FUZZ_ENTRY(kolvex::fuzz::boxesInput)
