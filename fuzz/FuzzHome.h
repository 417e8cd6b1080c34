// A private settings and data directory for one fuzzing process, removed when it ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// Points XDG_CONFIG_HOME and XDG_DATA_HOME below a new temporary directory. Qt reads them once
// per process, so this runs before anything else touches them.
inline std::string MakePrivateHome() {
    static std::string strHome;
    if (!strHome.empty())
        return strHome;
    std::string strTemplate = (std::filesystem::temp_directory_path() / "ferno-fuzz-XXXXXX");
    if (::mkdtemp(strTemplate.data()) == nullptr)
        std::abort();
    strHome = strTemplate;
    ::setenv("XDG_CONFIG_HOME", (strHome + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (strHome + "/data").c_str(), 1);
    std::atexit([] {
        std::error_code error;
        std::filesystem::remove_all(strHome, error);
    });
    return strHome;
}

} // namespace fuzz
