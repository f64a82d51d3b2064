// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cgroups.h"
#include "platform/cpu_budget.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace kolvex {
namespace {

namespace fs = std::filesystem;

// A cgroup tree laid out in a temporary folder: proc/cgroup and
// proc/mountinfo as the kernel writes them, and the groups' files under sys/.
class Tree {
public:
    // The process ID keeps test processes running at the same time apart, and the counter keeps
    // the trees within one process apart.
    Tree() : root_(fs::temp_directory_path() / ("kolvex-cgroups-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(counter_++))) {
        // Made up front, so that a tree with nothing written to it still has a proc folder, only
        // an empty one.
        fs::create_directories(root_ / "proc");
    }
    ~Tree() { fs::remove_all(root_); }

    std::string procSelf() const { return (root_ / "proc").string(); }
    std::string sys(const std::string& rel) const { return (root_ / "sys" / rel).string(); }

    void write(const std::string& rel, const std::string& text) const {
        const fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before anything reads it.
        std::ofstream(p) << text;
    }
    // One mountinfo line: a hierarchy mounted at sys/`point` from group `root`.
    std::string mount(const std::string& point, const std::string& type, const std::string& options,
                      const std::string& root = "/") const {
        // The fourth field is the group the mount starts from, the fifth the mount point. After
        // the dash come the type, the source and the hierarchy's own options, which is where a v1
        // mount names its controllers, as in "rw,memory".
        return "40 36 0:36 " + root + " " + sys(point) + " rw,relatime - " + type + " " + type + " " + options + "\n";
    }

private:
    static inline int counter_ = 0;
    fs::path root_;
};

// An expected 0 stands for no limit, for memory and CPUs alike.
TEST(Cgroups, TheLowestLimitOnTheProcessOwnPath) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // under sys/
        bool v2;
        const char* groupRoot;                      // the mount's root group
        uint64_t memory;
        double cpus;
    };
    // CPUs are the quota divided by the period: "150000 100000" gives 1.5, and a v1 quota of 50000
    // over 100000 gives 0.5. "max", a v1 quota of -1 and the v1 memory value 9223372036854771712
    // all mean unlimited. In the container case the mount's root is the process's own group, so
    // the limit files lie directly at the mount point, with no slurm/job below it.
    const Case cases[] = {
        {"v2: limits in the process's own group",
         {{"fs/slurm/job/memory.max", "1073741824\n"}, {"fs/slurm/job/cpu.max", "200000 100000\n"},
          {"fs/memory.max", "max\n"}},
         true, "/", 1073741824, 2},
        {"v2: a parent's limit, lower than the group's own",
         {{"fs/slurm/memory.max", "536870912\n"}, {"fs/slurm/job/memory.max", "1073741824\n"},
          {"fs/slurm/cpu.max", "150000 100000\n"}, {"fs/slurm/job/cpu.max", "max 100000\n"}},
         true, "/", 536870912, 1.5},
        {"v2: no limit anywhere", {{"fs/slurm/job/memory.max", "max\n"}, {"fs/slurm/job/cpu.max", "max 100000\n"}},
         true, "/", 0, 0},
        {"v2: a limit at the root of the hierarchy only", {{"fs/memory.max", "2147483648\n"}}, true, "/", 2147483648, 0},
        {"v1: limits in the process's own group",
         {{"fs/memory/slurm/job/memory.limit_in_bytes", "1073741824\n"},
          {"fs/memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"fs/cpu/slurm/job/cpu.cfs_quota_us", "300000\n"}, {"fs/cpu/slurm/job/cpu.cfs_period_us", "100000\n"}},
         false, "/", 1073741824, 3},
        {"v1: a parent's limit",
         {{"fs/memory/slurm/memory.limit_in_bytes", "268435456\n"},
          {"fs/memory/slurm/job/memory.limit_in_bytes", "9223372036854771712\n"},
          {"fs/cpu/slurm/cpu.cfs_quota_us", "100000\n"}, {"fs/cpu/slurm/cpu.cfs_period_us", "100000\n"},
          {"fs/cpu/slurm/job/cpu.cfs_quota_us", "-1\n"}, {"fs/cpu/slurm/job/cpu.cfs_period_us", "100000\n"}},
         false, "/", 268435456, 1},
        {"v1: no limit anywhere",
         {{"fs/memory/slurm/job/memory.limit_in_bytes", "9223372036854771712\n"},
          {"fs/cpu/slurm/job/cpu.cfs_quota_us", "-1\n"}, {"fs/cpu/slurm/job/cpu.cfs_period_us", "100000\n"}},
         false, "/", 0, 0},
        {"v1 in a container: the mount starts at the process's group",
         {{"fs/memory/memory.limit_in_bytes", "805306368\n"}, {"fs/cpu/cpu.cfs_quota_us", "50000\n"},
          {"fs/cpu/cpu.cfs_period_us", "100000\n"}},
         false, "/slurm/job", 805306368, 0.5},
        {"v2: unreadable or junk files count as no limit", {{"fs/slurm/job/memory.max", "lots\n"}, {"fs/slurm/job/cpu.max", "\n"}},
         true, "/", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tree for each case, so that no limit file of the case before is found.
        Tree t;
        for (const auto& [rel, text] : c.files) t.write("sys/" + rel, text);
        if (c.v2) {
            // Under v2 a process has a single line, with hierarchy 0 and no controllers. The ext4
            // line in mountinfo is a mount the reader has to pass over.
            t.write("proc/cgroup", "0::/slurm/job\n");
            t.write("proc/mountinfo", "36 27 0:32 / / rw - ext4 /dev/sda1 rw\n" + t.mount("fs", "cgroup2", "rw", c.groupRoot));
        } else {
            // Under v1 each hierarchy has its own line. The pids line and the "0::/" line carry no
            // limit tested here, and cpu shares its entry with cpuacct, so it must be found within
            // a comma-separated list.
            t.write("proc/cgroup", "9:pids:/slurm/job\n4:memory:/slurm/job\n2:cpu,cpuacct:/slurm/job\n0::/\n");
            t.write("proc/mountinfo", t.mount("fs/memory", "cgroup", "rw,memory", c.groupRoot) +
                                          t.mount("fs/cpu", "cgroup", "rw,cpu,cpuacct", c.groupRoot) +
                                          t.mount("fs/pids", "cgroup", "rw,pids", c.groupRoot));
        }
        const CgroupLimits l = readCgroupLimits(t.procSelf());
        EXPECT_EQ(l.memoryBytes, c.memory);
        EXPECT_DOUBLE_EQ(l.cpus, c.cpus);
    }
}

TEST(Cgroups, NothingToReadIsNoLimit) {
    Tree t;
    const CgroupLimits none = readCgroupLimits(t.procSelf());
    EXPECT_EQ(none.memoryBytes, 0u);
    EXPECT_EQ(none.cpus, 0);
}

// A value a fresh process finds under the given variables (nullptr: unset);
// read in a child process, as the counts are read once per process.
template <class Read>
int inChild(std::initializer_list<std::pair<const char*, const char*>> env, Read read) {
    // In this style the child runs the test program afresh instead of continuing from a fork, so
    // it holds no count the parent has already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Stays -1 if the child does not exit normally. It is also what a child gets from the inChild
    // calls before its own, since it skips those.
    int value = -1;
    EXPECT_EXIT(
        {
            for (const auto& [name, v] : env) {
                // The 1 overwrites an inherited value. Unsetting matters as much: a test run
                // inside a Slurm job would otherwise pass its own variables on to the child.
                if (v) setenv(name, v, 1);
                else unsetenv(name);
            }
            std::exit(std::clamp(read(), 0, 255));
        },
        [&](int status) {
            // Runs in the parent and takes the number out of the exit status. That holds only
            // eight bits, hence the clamp in the child: 300 CPUs would come back as 255. Returning
            // true accepts every way of ending and leaves the judgement to the caller's
            // comparison.
            value = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        },
        "");
    return value;
}

TEST(CpuBudget, ThreadsFromTheEnvironmentThenFromSlurm) {
    const auto cpusWith = [](const char* threads, const char* slurm) {
        return inChild({{"KOLVEX_THREADS", threads}, {"SLURM_CPUS_PER_TASK", slurm}}, [] { return availableCpus(); });
    };
    // No ASSERT before the last child: each child runs this body up to its own statement.
    const int all = cpusWith(nullptr, nullptr);
    // In the children of the later cases this count is -1 and the check fails there, but it does
    // not stop them from reaching their own statement.
    EXPECT_GE(all, 1);
    struct Case { const char* threads; const char* slurm; int want; };
    // Expected values are relative to the machine's own count: with a single CPU, std::min(all, 2)
    // is 1.
    const Case cases[] = {
        {nullptr, "1", 1},                  // a Slurm task's CPUs
        {nullptr, "2", std::min(all, 2)},
        {"2", "1", std::min(all, 2)},       // KOLVEX_THREADS comes first
        {"many", "1", 1},                   // not a number: as if unset
        {nullptr, "0", all},                // not a positive count: no limit
        {"100000", nullptr, all},           // never more than the process may use
    };
    for (const Case& c : cases)
        EXPECT_EQ(cpusWith(c.threads, c.slurm), c.want)
            << "KOLVEX_THREADS=" << (c.threads ? c.threads : "(unset)")
            << " SLURM_CPUS_PER_TASK=" << (c.slurm ? c.slurm : "(unset)");
}

TEST(CpuBudget, StripesAndHelpersStayWithinItsCpus) {
    const CpuBudget three(3);
    EXPECT_EQ(three.stripes().threads(), 3);
    EXPECT_EQ(&three.stripes(), &three.stripes());  // one pool for the budget's life
    // A budget of zero is raised to one CPU.
    EXPECT_EQ(CpuBudget(0).cpus(), 1);
    EXPECT_EQ(CpuBudget(1).stripes().threads(), 1);
    {
        // Two of the three are taken, which leaves one. The stripe pool made above has not used up
        // any of them.
        const CpuBudget::Lease a = three.helpers(2);
        EXPECT_EQ(a.count(), 2);
        {
            // A request for more than is left gets the rest at once instead of waiting: 5 asked, 1
            // granted, and the next request gets 0.
            const CpuBudget::Lease b = three.helpers(5);
            EXPECT_EQ(b.count(), 1);
            EXPECT_EQ(three.helpers(1).count(), 0);
        }
        // This lease is a temporary that ends with the statement, so its one helper is free again
        // before the next check.
        EXPECT_EQ(three.helpers(4).count(), 1);  // b's given back, that one too
    }
    // With a's two returned as well, all three can be lent again; asking for 4 still gives 3.
    EXPECT_EQ(three.helpers(4).count(), 3);
    EXPECT_EQ(three.helpers(0).count(), 0);
    // A negative request is granted nothing, just like zero.
    EXPECT_EQ(three.helpers(-1).count(), 0);
}

}  // namespace
}  // namespace kolvex
