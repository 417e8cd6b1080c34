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

// Has screen readers say the text without moving the focus: an announcement where Qt has one
// (6.8 and later), and on every Qt a text insertion into the control that shows it. False when
// this Qt has no announcement: the caller must find another way for a screen reader to hear it.
bool AnnounceToScreenReader(QWidget* pShownIn, const QString& strText, int nPosition);
