// The upload path as the watcher uses it: beginning and ending with "/".
#pragma once

#include <string>

namespace uploadpath {

// "" becomes "/"; then a missing "/" is added at the end, then at the front.
inline std::string Normalise(std::string strPath) {
    if (strPath.empty())
        strPath = "/";
    if (strPath.back() != '/')
        strPath.push_back('/');
    if (strPath.front() != '/')
        strPath.insert(strPath.begin(), '/');
    return strPath;
}

} // namespace uploadpath
