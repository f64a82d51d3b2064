// SPDX-License-Identifier: GPL-3.0-or-later
// Waiting on the Qt event loop, always with a bound: the queue tests' helpers.
#pragma once

#include "queue/support.h"
