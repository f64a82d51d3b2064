#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window's "Corrected" picture against the conversion's own frame at the
# same time, for every real clip of tests/media with its detected look and
# with slog3cine (mean difference per channel, in 8-bit codes; 3 at most).
# Usage: bench/preview_accuracy.sh BUILD
set -euo pipefail
build=${1:?usage: bench/preview_accuracy.sh BUILD}
here=$(cd "$(dirname "$0")/.." && pwd)
ctest --test-dir "$build" -R make_clips >/dev/null
KOLVEX_EVERY_CLIP=1 KOLVEX_CLIPS="$build/clips" KOLVEX_MEDIA="$here/tests/media" QT_QPA_PLATFORM=offscreen \
  "$build/tests/job/job_preview_tests" --gtest_filter=Preview.EveryRealClipWithItsLookAndALogLook
