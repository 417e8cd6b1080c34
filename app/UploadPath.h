// The upload path as the watcher uses it: beginning and ending with "/".
#pragma once

#include <string>

namespace uploadpath {

// "" becomes "/"; a missing "/" is added at the front and at the end. Built as a new string
// rather than by inserting at the front, which GCC 12 reports as an overlapping copy
// (-Wrestrict) where no overlap can happen.
inline std::string Normalise(const std::string& strPath) {
    std::string strNormal;
    strNormal.reserve(strPath.size() + 2);
    if (strPath.empty() || strPath.front() != '/')
        strNormal.push_back('/');
    strNormal += strPath;
    if (strNormal.back() != '/')
        strNormal.push_back('/');
    return strNormal;
}

} // namespace uploadpath
