// Host profiles in the per-user settings file: nine values per index in the section "FTPHosts".
#pragma once

#include "profiles/HostProfile.h"

#include <string>
#include <vector>

class CLogSink;

// Every call opens the settings file afresh and keeps nothing, so a second running copy's
// writes show at the next call. Indices count from 0; the number of profiles n is never stored:
// it is the length of the name list.
class CHostProfileStore {
public:
    // Lines for the user (a password that could not be read, a damaged file kept) go to pLog,
    // which may be none.
    explicit CHostProfileStore(CLogSink* pLog = nullptr);

    // The names at 0, 1, ... up to the first absent or empty one; its size is n.
    std::vector<std::string> ReadNameList();

    // The nine values at nIndex, in their fixed order, over whatever is stored there: nIndex n
    // appends, a lower one replaces that profile whole. The password is stored protected.
    void WriteProfile(int nIndex, const std::string& strName, const CHostProfile& profile);

    // The stored name at nIndex, "" when there is none.
    std::string ReadName(int nIndex);

    // The eight values at nIndex, an absent one as its default: "||" for the selected files,
    // 0 for a flag, "" for the others. A password that cannot be recovered reads as "" and
    // the log says why.
    CHostProfile ReadProfile(int nIndex);

    // Removes profile nIndex of nCount: moves nIndex+1 ... nCount-1 down one index, value by
    // value (the password in its stored form), and clears the name at nCount-1; the other
    // values there stay as left-overs. Does nothing unless 0 <= nIndex < nCount.
    void RemoveProfile(int nIndex, int nCount);

    // $XDG_CONFIG_HOME/Quillet/ferno.ini; Qt reads XDG_CONFIG_HOME once per process.
    static std::string GetSettingsFilePath();

private:
    CLogSink* m_pLog;
};
