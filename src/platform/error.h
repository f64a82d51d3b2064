// SPDX-License-Identifier: GPL-3.0-or-later
// The one error type of the core: what kind of failure it is, the FFmpeg or
// system code that caused it, and a text for the user that says what happened.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace kolvex {

enum class ErrorKind {
    // The job's own errors, which carry a domain text and a code (jobCode).
    noVideo,        // the source has no video track
    readStart,      // a reader could not start and gave no reason
    readFailed,     // the first pass ended with the reader failed and no reason
    writingFailed,  // the writing did not complete and nobody gave a reason
    // Other failures with no FFmpeg or system code behind them.
    noFrames,     // the video track gives not one frame to show
    tooLarge,     // the source needs more memory than this computer has
    cancelled,  // stopped by cancel()
    // Failures of the platform: cause() holds the reason.
    outputTaken,  // the movie's name is taken and no other is offered: cause() is EEXIST
    media,  // an FFmpeg operation failed: cause() is its AVERROR value (negative)
    file,   // a file operation failed: cause() is its errno (positive)
};

// The domain text and code of one of the job's own errors.
struct JobCode {
    std::string_view domain;
    int code;
};

// The job's own kinds have one ("No video in this file", 1); others none.
std::optional<JobCode> jobCode(ErrorKind kind);

class Error : public std::exception {
public:
    // One of the job's own errors, described as "<domain> (error <code>)".
    explicit Error(ErrorKind kind);
    Error(ErrorKind kind, int cause, std::string description);

    ErrorKind kind() const noexcept { return kind_; }
    // AVERROR value for media; errno for file and outputTaken; 0 otherwise.
    int cause() const noexcept { return cause_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    ErrorKind kind_;
    int cause_;
    std::string description_;
};

}  // namespace kolvex
