// The modal message box with one OK button, and the seam that answers it in tests.
#pragma once

#include <functional>
#include <string>

namespace platform {

inline constexpr unsigned MB_OK = 0;

// Shows the text with the error (16) or warning (48) icon and one OK button; returns IDOK.
int AfxMessageBox(const std::string& strText, unsigned nType);

// While set, message boxes are not shown: the function gets the text and type and gives the
// answer. Tests use it so that no box ever blocks them.
void SetMessageBoxAnswerer(std::function<int(const std::string&, unsigned)> answerer);

} // namespace platform
