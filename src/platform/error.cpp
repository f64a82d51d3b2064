// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/error.h"

#include <utility>

namespace kolvex {

Error::Error(std::string domain, int code)
    : domain_(std::move(domain)), code_(code),
      description_(domain_ + " (error " + std::to_string(code) + ")") {}

Error::Error(std::string domain, int code, std::string description)
    : domain_(std::move(domain)), code_(code), description_(std::move(description)) {}

}  // namespace kolvex
