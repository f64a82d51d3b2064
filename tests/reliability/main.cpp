// GoogleTest with the Qt event loop the queue needs; prints how many files
// the tests compared unchanged.
#include <QCoreApplication>
#include <cstdio>
#include <gtest/gtest.h>

#include "snapshot.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::printf("files checked unchanged: %ld\n", kolvex::test::filesCheckedUnchanged());
    return status;
}
