// The modal message box with one OK button, the Yes/No question, and the seam that answers both
// in tests.
#pragma once

#include <functional>
#include <string>

namespace platform {

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr unsigned MB_OK = 0;
inline constexpr unsigned MB_YESNO = 4;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows the text with the error (16) or warning (48) icon and one OK button; returns IDOK.
int AfxMessageBox(const std::string& strText, unsigned nType);

// Asks the question with the warning icon and the buttons Yes and No, No being the default and
// the answer of Escape and of the close box; shown above every other window, the always-on-top
// log popup included. Returns IDYES or IDNO.
int AfxQuestionBox(const std::string& strText);

// Closes the question AfxQuestionBox shows now, if one is open, as No; its caller then gets
// IDNO. The asker no longer waits for the answer.
void CloseQuestionBox();

// While set, message boxes and questions are not shown: the function gets the text and type
// (MB_YESNO | MB_ICONWARNING for a question) and gives the answer; a question counts only IDYES
// as Yes. Tests use it so that no box ever blocks them.
void SetMessageBoxAnswerer(std::function<int(const std::string&, unsigned)> answerer);

} // namespace platform
