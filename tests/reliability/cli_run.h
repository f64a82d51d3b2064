// SPDX-License-Identifier: GPL-3.0-or-later
// kolvex-color-cli run as a child process, its JSON lines read back.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "process.h"

namespace kolvex::test {

inline constexpr int cliTimeoutMs = 300000;

struct CliRun {
    ProcessResult process;
    std::vector<nlohmann::json> items;  // one per file, in the order printed
};

// kolvex-color-cli --json ARGS… in `cwd`, killed past 2 GiB of resident memory.
CliRun runCli(const std::filesystem::path& cwd, const std::vector<std::string>& args);

// The program ended by itself, without a crash and within bounded memory.
void expectCleanEnd(const ProcessResult& p);

// Duration of a movie read back through the platform layer; -1 when it cannot be opened.
double movieSeconds(const std::filesystem::path& movie);

}  // namespace kolvex::test
