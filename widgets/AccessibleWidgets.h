// How screen readers see the program's labels and toggles where Qt's own accessibility falls
// short.
#pragma once

// Installs, once, the accessible interfaces of labels (their text readable through the text
// interface, so a label that shows a value reads as that value) and toggles (a pressable button
// with a checked state, not a check box). Call it before the first window is made: Qt keeps the
// interface it made first for a widget.
void InstallAccessibleWidgets();

class QString;
class QWidget;

// Has screen readers say the text without moving the focus, where Qt can announce (6.8 and
// later). False when a screen reader listens and this Qt cannot: a text that changes in a
// control without focus is not read out, so the caller must find another way to tell it.
bool AnnounceToScreenReader(QWidget* pShownIn, const QString& strText);
