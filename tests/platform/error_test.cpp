// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/error.h"

namespace kolvex {
namespace {

// The job's own errors keep their domain texts and codes, described as
// "<domain> (error <code>)"; their cause is 0, never an errno of the same number.
TEST(Error, JobKindsCarryTheirDomainAndCode) {
    struct Case {
        ErrorKind kind;
        const char* domain;
        int code;
        const char* description;
    };
    for (const Case& c : {Case{ErrorKind::noVideo, "No video in this file", 1, "No video in this file (error 1)"},
                          Case{ErrorKind::readStart, "read", 1, "read (error 1)"},
                          Case{ErrorKind::readFailed, "read failed", 2, "read failed (error 2)"},
                          Case{ErrorKind::writingFailed, "Writing failed", 3, "Writing failed (error 3)"}}) {
        SCOPED_TRACE(c.description);
        const std::optional<JobCode> code = jobCode(c.kind);
        ASSERT_TRUE(code);
        EXPECT_EQ(code->domain, c.domain);
        EXPECT_EQ(code->code, c.code);
        const Error e(c.kind);
        EXPECT_EQ(e.description(), c.description);
        EXPECT_EQ(e.cause(), 0);
    }
}

// Every other kind must say what happened: it has no code to stand in for a text.
TEST(Error, OtherKindsNeedATextOfTheirOwn) {
    for (const ErrorKind kind : {ErrorKind::noFrames, ErrorKind::tooLarge, ErrorKind::cancelled,
                                 ErrorKind::outputTaken, ErrorKind::media, ErrorKind::file}) {
        EXPECT_FALSE(jobCode(kind));
        EXPECT_THROW(Error{kind}, std::logic_error);
    }
}

}  // namespace
}  // namespace kolvex
