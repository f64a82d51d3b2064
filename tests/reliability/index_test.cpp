// SPDX-License-Identifier: GPL-3.0-or-later
// Indexes built to break the program through the reader of boxes or
// libavformat's index: each ends in a clear result, within bounded memory,
// whatever box libavformat takes the index from.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli_run.h"
#include "hostile.h"
#include "index_files.h"
#include "media.h"

namespace kolvex::test {
namespace {

namespace fs = std::filesystem;

std::string bomb() { return readFile(fs::path(KOLVEX_BAD_FIXTURES) / "index-bomb-10-tracks-20m-samples.mp4"); }

// 1,000 real samples (10 s at 100 fps, 64 × 36) and no edit list of its own.
std::string thousandSamples() {
    return readFile(madeClip("thousand.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=100", "-frames:v", "1000",
                                              "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-use_editlist",
                                              "0"}));
}

struct Case {
    std::string label;
    std::function<std::string()> bytes;
    std::string status;  // "converted", or "failed" with the error containing `error`
    std::string error = {};
};

// A stack overflow ended the program at the analysis: 30,000 nested boxes in
// a sample entry that libavformat skips (the clip plays), or in the moov.
// Indexes hidden where libavformat still reads them (a hoov, a compressed
// movie header) and edit lists that multiply its entries took gigabytes;
// so did a keys table claiming 60 million entries.
TEST(HostileIndexes, EndInAClearResultWithinBoundedMemory) {
    const std::vector<Case> cases = {
        {"trak nested in a sample entry", [] { return withNestedSampleEntry(readFile(shortClip()), 30000); },
         "converted"},
        // libavformat reads 10 levels deep and refuses the rest.
        {"moov nested in the moov", [] { return withNestedMoov(readFile(shortClip()), 30000); }, "failed", "Could not open"},
        {"a compressed index", [] { return withCompressedIndex(readFile(shortClip())); }, "converted"},
        {"index bomb in a hoov", [] { return withIndexIn(bomb(), "hoov"); }, "failed",
         "describes more samples than the file holds"},
        {"index bomb compressed", [] { return withCompressedIndex(bomb()); }, "failed",
         "describes more samples than the file holds"},
        {"compressed and in a hoov", [] { return withIndexIn(withCompressedIndex(bomb()), "hoov"); }, "failed",
         "describes more samples than the file holds"},
        {"6 tracks of 25,000 edits over 1,000 samples", [] { return withEditBomb(thousandSamples(), 6, 25000); },
         "failed", "is too large to read now"},
        {"keys claiming 60 million", [] { return withKeysClaim(readFile(shortClip()), 60000000); }, "failed",
         "describes more keys than the file holds"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(dir / "in.mp4", c.bytes());
        const CliRun run = runCli(dir.path(), {"in.mp4"});
        expectCleanEnd(run.process);
        if (run.items.size() != 1) {
            ADD_FAILURE() << run.items.size() << " results\n" << run.process.err;
            continue;
        }
        EXPECT_EQ(run.items[0].value("status", ""), c.status) << run.items[0].dump();
        EXPECT_NE(run.items[0].value("error", "").find(c.error), std::string::npos) << run.items[0].dump();
        fs::remove(dir / "in_color.mov");
    }
    // A smaller budget refuses the edit lists all the same, and still before they are built.
    writeFile(dir / "in.mp4", withEditBomb(thousandSamples(), 6, 25000));
    setenv("KOLVEX_MEMORY_BUDGET", "256", 1);
    const CliRun run = runCli(dir.path(), {"in.mp4"});
    unsetenv("KOLVEX_MEMORY_BUDGET");
    expectCleanEnd(run.process);
    ASSERT_EQ(run.items.size(), 1u);
    EXPECT_EQ(run.items[0].value("status", ""), "failed");
}

// The index that libavformat reads is in a hoov; a later moov, which it
// skips, only has user data. The output takes the metadata of the index that
// was read, and FFmpeg's note about the hoov stays off the terminal.
TEST(HostileIndexes, MetadataComesFromTheIndexThatWasRead) {
    const std::string real = box("XREA", "the real index"), decoy = box("XDEC", "a decoy");
    TempDir dir;
    writeFile(dir / "in.mp4", withIndexIn(withDecoyIndex(withUserData(readFile(shortClip()), real), decoy), "hoov"));
    const CliRun run = runCli(dir.path(), {"in.mp4"});
    expectCleanEnd(run.process);
    ASSERT_EQ(run.items.size(), 1u);
    ASSERT_EQ(run.items[0].value("status", ""), "converted") << run.items[0].dump();
    const std::string out = readFile(dir / "in_color.mov");
    EXPECT_NE(out.find(real), std::string::npos);
    EXPECT_EQ(out.find(decoy), std::string::npos);
    EXPECT_EQ(run.process.err.find("moov"), std::string::npos) << run.process.err;
}

// 64 MiB of user data is copied whole into the output, and the conversion
// takes hardly more memory for it: it is never held, neither by the guard
// of the index nor by the writer.
TEST(HostileIndexes, LargeUserDataIsCopiedWithoutBeingHeld) {
    TempDir dir;
    const std::string clip = readFile(shortClip());
    writeFile(dir / "plain.mp4", clip);
    std::string payload(64 << 20, '\0');
    for (size_t i = 0; i < payload.size(); i += 4096) payload[i] = char(i / 4096);
    writeFile(dir / "large.mp4", withUserData(clip, box("XBIG", payload)));
    const CliRun plain = runCli(dir.path(), {"plain.mp4"});
    const CliRun large = runCli(dir.path(), {"large.mp4"});
    expectCleanEnd(large.process);
    ASSERT_EQ(large.items.size(), 1u);
    ASSERT_EQ(large.items[0].value("status", ""), "converted") << large.items[0].dump();
    const std::string out = readFile(dir / "large_color.mov");
    EXPECT_NE(out.find(box("XBIG", payload)), std::string::npos);
    EXPECT_LT(large.process.maxRssKb, plain.process.maxRssKb + 32 * 1024)
        << "peak " << large.process.maxRssKb << " KiB against " << plain.process.maxRssKb << " KiB";
}

// A disk that fails under the index (in a table the guard reads, or in one
// only libavformat reads) gave "Invalid data found": the error says what
// happened.
TEST(HostileIndexes, AReadErrorInTheIndexSaysSo) {
    const std::string clip = readFile(shortClip());
    TempDir dir;
    writeFile(dir / "failing.mp4", clip);
    // The guard reads stsz, and the header of every box; the chunk offsets
    // after stco's header only libavformat reads.
    for (const auto& [table, skipped] : {std::pair{"stsz", 0}, std::pair{"stco", 16}}) {
        SCOPED_TRACE(table);
        const Box b = findBoxes(clip, std::string("moov/trak/mdia/minf/stbl/") + table).front();
        setenv("LD_PRELOAD", KOLVEX_EIO_PRELOAD, 1);
        setenv("KOLVEX_EIO_FILE", "failing.mp4", 1);
        setenv("KOLVEX_EIO_FROM", std::to_string(b.offset + skipped).c_str(), 1);
        setenv("KOLVEX_EIO_LENGTH", std::to_string(b.size - skipped).c_str(), 1);
        const CliRun run = runCli(dir.path(), {"failing.mp4"});
        for (const char* name : {"LD_PRELOAD", "KOLVEX_EIO_FILE", "KOLVEX_EIO_FROM", "KOLVEX_EIO_LENGTH"}) unsetenv(name);
        expectCleanEnd(run.process);
        ASSERT_EQ(run.items.size(), 1u) << run.process.err;
        const std::string error = run.items[0].value("error", "");
        EXPECT_EQ(run.items[0].value("status", ""), "failed");
        EXPECT_NE(error.find("Could not read " + (dir / "failing.mp4").string() + ": Input/output error"),
                  std::string::npos)
            << error;
    }
}

}  // namespace
}  // namespace kolvex::test
