// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/completion_sound.h"

#ifdef KOLVEX_HAVE_CANBERRA
#include <canberra.h>
#endif

namespace kolvex {

#ifdef KOLVEX_HAVE_CANBERRA
namespace {

// One context for the process, made at the first sound and kept to its end.
struct Context {
    Context() {
        // Through the desktop's sound server only: without one this fails
        // quietly, where the ALSA driver would print errors on a machine
        // without a sound card.
        if (ca_context_create(&context) == CA_SUCCESS && ca_context_set_driver(context, "pulse") != CA_SUCCESS) {
            ca_context_destroy(context);
            context = nullptr;
        }
    }
    ~Context() {
        if (context) ca_context_destroy(context);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ca_context* context = nullptr;
};

}  // namespace
#endif

void playCompletionSound() {
#ifdef KOLVEX_HAVE_CANBERRA
    static Context sound;
    if (sound.context)
        ca_context_play(sound.context, 0, CA_PROP_EVENT_ID, "complete", CA_PROP_EVENT_DESCRIPTION,
                        "Conversion finished", nullptr);
#endif
}

}  // namespace kolvex
