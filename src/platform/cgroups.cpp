// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cgroups.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace kolvex {

namespace {

namespace fs = std::filesystem;

// A whitespace-separated file's words, or none when it cannot be read.
std::vector<std::string> wordsIn(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> words;
    for (std::string w; words.size() < 4 && in >> w;) words.push_back(w);
    return words;
}

// A limit written as a decimal number; "max", "-1" and junk are none (0).
// cgroup v1 writes "no limit" as a number near 2^63.
double limitIn(const std::string& word) {
    if (word.empty() || word[0] < '0' || word[0] > '9') return 0;
    try {
        const double v = std::stod(word);
        return v > 0 && v < 0x1p60 ? v : 0;
    } catch (...) {
        return 0;
    }
}

void lower(double& have, double v) {
    if (v > 0 && (have == 0 || v < have)) have = v;
}

// The limits written in one group's folder.
void readGroup(const fs::path& dir, bool v2, bool memory, bool cpu, CgroupLimits& l, double& memoryLimit) {
    if (memory) {
        const auto w = wordsIn(dir / (v2 ? "memory.max" : "memory.limit_in_bytes"));
        if (!w.empty()) lower(memoryLimit, limitIn(w[0]));
    }
    if (cpu) {
        double quota = 0, period = 0;
        if (v2) {
            if (const auto w = wordsIn(dir / "cpu.max"); w.size() >= 2) quota = limitIn(w[0]), period = limitIn(w[1]);
        } else {
            if (const auto w = wordsIn(dir / "cpu.cfs_quota_us"); !w.empty()) quota = limitIn(w[0]);
            if (const auto w = wordsIn(dir / "cpu.cfs_period_us"); !w.empty()) period = limitIn(w[0]);
        }
        if (quota > 0 && period > 0) lower(l.cpus, quota / period);
    }
}

struct Mount {
    std::string root, point;
    bool v2 = false, memory = false, cpu = false;
};

std::vector<Mount> cgroupMounts(const fs::path& mountinfo) {
    // "id parent major:minor root mount-point options [tags…] - type source super-options"
    std::vector<Mount> mounts;
    std::ifstream in(mountinfo);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string id, parent, dev, root, point, word;
        if (!(f >> id >> parent >> dev >> root >> point)) continue;
        while (f >> word && word != "-") {}
        std::string type, source, super;
        if (!(f >> type >> source >> super)) continue;
        Mount m{root, point};
        if (type == "cgroup2") {
            m.v2 = m.memory = m.cpu = true;
        } else if (type == "cgroup") {
            std::istringstream opts(super);
            for (std::string o; std::getline(opts, o, ',');) {
                m.memory |= o == "memory";
                m.cpu |= o == "cpu";
            }
        }
        if (m.memory || m.cpu) mounts.push_back(m);
    }
    return mounts;
}

// The process's group in each hierarchy: by controller ("memory", "cpu"),
// and "" for the unified (v2) one.
std::map<std::string, std::string> ownGroups(const fs::path& cgroup) {
    std::map<std::string, std::string> groups;
    std::ifstream in(cgroup);
    for (std::string line; std::getline(in, line);) {
        const auto a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        std::istringstream names(controllers);
        if (controllers.empty()) groups[""] = path;
        for (std::string n; std::getline(names, n, ',');) groups[n] = path;
    }
    return groups;
}

}  // namespace

CgroupLimits readCgroupLimits(const std::string& procSelf) {
    CgroupLimits l;
    double memory = 0;
    const auto groups = ownGroups(fs::path(procSelf) / "cgroup");
    for (const Mount& m : cgroupMounts(fs::path(procSelf) / "mountinfo")) {
        const auto g = groups.find(m.v2 ? "" : m.memory ? "memory" : "cpu");
        if (g == groups.end()) continue;
        // The group as seen inside the mount: the mount's own root removed
        // (a container's mount starts at its group; then the path may
        // also be outside it, and the mount's root is the nearest group).
        const fs::path rel = fs::path(g->second).lexically_relative(m.root);
        std::vector<fs::path> parts;
        if (!rel.empty() && *rel.begin() != "..")
            for (const fs::path& p : rel)
                if (p != "." && !p.empty()) parts.push_back(p);
        for (size_t depth = parts.size() + 1; depth-- > 0;) {
            fs::path dir = m.point;
            for (size_t i = 0; i < depth; ++i) dir /= parts[i];
            readGroup(dir, m.v2, m.memory, m.cpu, l, memory);
        }
    }
    l.memoryBytes = uint64_t(memory);
    return l;
}

}  // namespace kolvex
