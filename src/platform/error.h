// SPDX-License-Identifier: GPL-3.0-or-later
// The one error type of the core: a domain text, a code and a description.
// The job's own errors have the description "<domain> (error <code>)"; media
// failures say what failed, on which file, and FFmpeg's own text.
#pragma once

#include <exception>
#include <string>

namespace kolvex {

class Error : public std::exception {
public:
    Error(std::string domain, int code);
    Error(std::string domain, int code, std::string description);

    const std::string& domain() const noexcept { return domain_; }
    int code() const noexcept { return code_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string domain_;
    int code_;
    std::string description_;
};

}  // namespace kolvex
