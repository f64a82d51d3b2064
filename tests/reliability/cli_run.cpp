// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_run.h"

#include <gtest/gtest.h>

#include <sstream>

#include "media.h"
#include "platform/asset.h"
#include "platform/error.h"

namespace kolvex::test {

// Runs the command-line program as a child process and turns its output into values tests can
// check: one JSON object per line, plus process limits and the length of a finished movie.
// Failures here are non-fatal, so callers still get a result.
CliRun runCli(const std::filesystem::path& cwd, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {cliPath(), "--json"};
    argv.insert(argv.end(), args.begin(), args.end());
    CliRun run{runProcess(argv, cliTimeoutMs, ProcessOptions{.cwd = cwd.string(), .memoryLimitMb = 2048}), {}};
    std::istringstream lines(run.process.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '{') continue;
        try {
            run.items.push_back(nlohmann::json::parse(line));
        } catch (const std::exception& e) {
            // The bad line adds no item, and later lines are still parsed.
            ADD_FAILURE() << "not JSON: " << line << " (" << e.what() << ")";
        }
    }
    return run;
}

// Leaves the exit code to the caller, since a refused file rightly ends with 1.
void expectCleanEnd(const ProcessResult& p) {
    EXPECT_FALSE(p.timedOut) << "still running after " << p.seconds << " s";
    EXPECT_FALSE(p.killedForMemory) << "killed past its memory limit";
    EXPECT_EQ(p.signal, 0) << "ended by signal " << p.signal << "\n" << p.err;
    // A small clip needs far less; an allocation for a declared size would not fit.
    EXPECT_LT(p.maxRssKb, 1024 * 1024) << "peak memory " << p.maxRssKb << " KiB";
}

double movieSeconds(const std::filesystem::path& movie) {
    try {
        const AssetInfo asset = openAsset(movie.string());
        // A file without a video track also gives -1, so a check for more than 0 rejects it.
        return asset.videoTracks.empty() ? -1 : asset.duration;
    } catch (const Error&) {
        return -1;
    }
}

}  // namespace kolvex::test
