// SPDX-License-Identifier: GPL-3.0-or-later
// GoogleTest with the Qt event loop the queue needs; prints how many files
// the tests compared unchanged.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include "snapshot.h"

// In a sanitizer build: undefined behaviour ends the program (so a test
// fails), and the known leak of libx265 is not reported. The same holds,
// through the environment, for the kolvex-color-cli the tests start.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

int main(int argc, char** argv) {
    setenv("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1", 0);
    setenv("LSAN_OPTIONS", "suppressions=" KOLVEX_LSAN_SUPPRESSIONS, 0);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::printf("files checked unchanged: %ld\n", kolvex::test::filesCheckedUnchanged());
    return status;
}
