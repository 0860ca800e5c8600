#pragma once

#include <functional>

namespace korve {

// Plays the sound that goes with a message: 16, 32 or 48 for the stop, question and exclamation
// icons, 0 for the default sound. The desktop has one beep, so all of them sound alike unless a
// hook is set.
void MessageBeep(int type);

// Routes every MessageBeep to `hook` instead of the desktop, so that tests can tell which sound
// was asked for; an empty hook restores the desktop's beep.
void SetBeepHook(std::function<void(int)> hook);

}  // namespace korve
