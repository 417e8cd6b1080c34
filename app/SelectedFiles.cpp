// The selected-files string and its walk.
#include "app/SelectedFiles.h"

namespace selectedfiles {

std::string GetNextFile(const std::string& strSelected, int& nPos) {
    if (nPos < 0 || static_cast<std::size_t>(nPos) > strSelected.size()) {
        nPos = 0;
        return {};
    }
    const std::size_t nStart = static_cast<std::size_t>(nPos);
    if (strSelected.compare(nStart, 2, "||") == 0)
        return {};
    // "|" is ASCII and never part of a multibyte UTF-8 character, so a byte search is safe.
    const std::size_t nBar = strSelected.find(kSeparator, nStart);
    if (nBar == std::string::npos) {
        nPos = 0;
        return {};
    }
    nPos = static_cast<int>(nBar + 1);
    return strSelected.substr(nStart, nBar - nStart);
}

std::vector<std::string> Names(const std::string& strSelected) {
    std::vector<std::string> names;
    int nPos = 0;
    for (std::string strName = GetNextFile(strSelected, nPos); !strName.empty();
         strName = GetNextFile(strSelected, nPos))
        names.push_back(std::move(strName));
    return names;
}

std::string Join(const std::vector<std::string>& names) {
    std::string strSelected;
    for (const std::string& strName : names)
        strSelected.append(strName).push_back(kSeparator);
    strSelected.push_back(kSeparator);
    return strSelected;
}

} // namespace selectedfiles
