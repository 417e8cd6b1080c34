// The three alert sounds: error (16), warning (48) and information (64).
#pragma once

#include <functional>

namespace platform {

inline constexpr unsigned MB_ICONERROR = 16;
inline constexpr unsigned MB_ICONWARNING = 48;
inline constexpr unsigned MB_ICONINFORMATION = 64;

// Plays the sound theme's event for the kind; silent where no sound server answers.
void MessageBeep(unsigned nKind);

// While set, beeps go to this function instead of the sound card (tests); empty ends it.
void SetBeepObserver(std::function<void(unsigned)> observer);

} // namespace platform
