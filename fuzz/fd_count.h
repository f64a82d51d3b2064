// SPDX-License-Identifier: GPL-3.0-or-later
// Open file descriptors of this process, to catch a handle left open.
#pragma once

#include <dirent.h>

namespace kolvex::fuzz {

inline int openFds() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int n = 0;
    while (readdir(dir)) ++n;
    closedir(dir);
    return n;
}

}  // namespace kolvex::fuzz
