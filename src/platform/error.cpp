// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/error.h"

#include <stdexcept>
#include <utility>

namespace kolvex {

// The domains are string literals, so the returned views stay valid for good.
std::optional<JobCode> jobCode(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::noVideo: return JobCode{"No video in this file", 1};
    case ErrorKind::readStart: return JobCode{"read", 1};
    case ErrorKind::readFailed: return JobCode{"read failed", 2};
    case ErrorKind::writingFailed: return JobCode{"Writing failed", 3};
    default: return std::nullopt;
    }
}

namespace {

std::string codeText(ErrorKind kind) {
    const std::optional<JobCode> c = jobCode(kind);
    // Kinds such as cancelled or media have no code and must use the constructor that takes a
    // description; otherwise this logic_error is thrown in place of the Error.
    if (!c) throw std::logic_error("this kind of error needs a description");
    // For noVideo this gives "No video in this file (error 1)".
    return std::string(c->domain) + " (error " + std::to_string(c->code) + ")";
}

}  // namespace

Error::Error(ErrorKind kind) : kind_(kind), cause_(0), description_(codeText(kind)) {}

Error::Error(ErrorKind kind, int cause, std::string description)
    : kind_(kind), cause_(cause), description_(std::move(description)) {}

}  // namespace kolvex
