// SPDX-License-Identifier: GPL-3.0-or-later
// Loaded into a child process with LD_PRELOAD: reads of the file named
// KOLVEX_EIO_FILE (its last path component) that touch the KOLVEX_EIO_LENGTH
// bytes from KOLVEX_EIO_FROM fail with EIO, as a failing disk's do. A disk
// that fails at a chosen place cannot be had on a test machine.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int fails(int fd, off_t offset, size_t n) {
    const char* name = getenv("KOLVEX_EIO_FILE");
    if (!name || n == 0 || offset < 0) return 0;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) return 0;
    path[length] = '\0';
    const char* base = strrchr(path, '/');
    if (strcmp(base ? base + 1 : path, name) != 0) return 0;
    const char* fromText = getenv("KOLVEX_EIO_FROM");
    const char* lengthText = getenv("KOLVEX_EIO_LENGTH");
    const long long from = fromText ? atoll(fromText) : 0, bad = lengthText ? atoll(lengthText) : 0;
    return offset < from + bad && offset + (long long)n > from;
}

ssize_t read(int fd, void* buf, size_t n) {
    static ssize_t (*real)(int, void*, size_t);
    if (!real) real = (ssize_t (*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    if (fails(fd, lseek(fd, 0, SEEK_CUR), n)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buf, n);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t offset) {
    static ssize_t (*real)(int, void*, size_t, off_t);
    if (!real) real = (ssize_t (*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
    if (fails(fd, offset, n)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buf, n, offset);
}

ssize_t pread(int fd, void* buf, size_t n, off_t offset) { return pread64(fd, buf, n, offset); }
