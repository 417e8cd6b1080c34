// The look-up from a changed entry's name to the checkers of that file.
#include "watch/WatchedNames.h"

#include <algorithm>

void CWatchedNames::Add(const std::string& strName) {
    m_numbers.emplace(strName, m_nAdded++);
}

void CWatchedNames::Clear() {
    m_numbers.clear();
    m_nAdded = 0;
}

std::vector<std::size_t> CWatchedNames::Named(const std::unordered_set<std::string>& names,
                                              std::size_t nCount) const {
    std::vector<std::size_t> numbers;
    for (const std::string& strName : names) {
        const auto [itFirst, itEnd] = m_numbers.equal_range(strName);
        for (auto it = itFirst; it != itEnd; ++it) {
            if (it->second < nCount)
                numbers.push_back(it->second);
        }
    }
    // The uploads of one pass go in the checkers' order.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}
