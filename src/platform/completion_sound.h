// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's "complete" sound, played when a run of conversions has ended.
#pragma once

namespace kolvex {

// Plays the sound through the desktop's sound server; does nothing without
// one (or in a build without libcanberra). Called from one thread only.
void playCompletionSound();

}  // namespace kolvex
