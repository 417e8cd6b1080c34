// How screen readers see the program's labels and notices where Qt's own accessibility falls
// short.
#pragma once

// Installs, once, the accessible interfaces of labels (their text readable through the text
// interface, so a label that shows a value reads as that value) and of CScreenReaderNotice, and
// has a line edit that gets the focus read with its name. Call it once the application exists and
// before its first window is made: Qt keeps the interface it made first for a widget.
void InstallAccessibleWidgets();
