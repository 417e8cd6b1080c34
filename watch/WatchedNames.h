// The watched files' names and the checkers they belong to, so that a pass tests only the files
// a change named.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CWatchedNames {
public:
    // The next checker's file name; checkers are numbered from 0 in the order they are added.
    void Add(const std::string& strName);
    void Clear();

    // The numbers below nCount of the checkers whose file has one of these names, in the
    // checkers' order.
    std::vector<std::size_t> Named(const std::unordered_set<std::string>& names,
                                   std::size_t nCount) const;

private:
    std::unordered_multimap<std::string, std::size_t> m_numbers;
    std::size_t m_nAdded = 0;
};
