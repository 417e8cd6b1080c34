// How screen readers see a dialog's controls where Qt's own accessibility falls short.
#pragma once

namespace platform {

// Installs, once, the accessible interfaces of the dialogs' labels (their text readable through
// the text interface, so a label that shows a value reads as that value) and toggles (a pressable
// button with a checked state, not a check box).
void InstallDialogAccessibility();

} // namespace platform
