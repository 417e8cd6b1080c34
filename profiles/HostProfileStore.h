// Host profiles in the per-user settings file: nine values per index in the section "FTPHosts".
#pragma once

#include "profiles/HostProfile.h"

#include <functional>
#include <string>
#include <vector>

class CLogSink;
class CSettingsFile;
class QSettings;

// Every call reads the settings file afresh and keeps nothing, so a second running copy's
// writes show at the next call. Every change takes a lock beside the file, reads it again under
// the lock and writes it whole or not at all, so two copies never undo each other's changes.
// Indices count from 0; the number of profiles n is never stored: it is the length of the name
// list. A call that fails leaves the file as it was and says why in Problem().
class CHostProfileStore {
public:
    // Lines for the user (a password that could not be read, a damaged file kept) go to pLog,
    // which may be none.
    explicit CHostProfileStore(CLogSink* pLog = nullptr);

    // The names at 0, 1, ... up to the first absent or empty one; its size is n. A damaged file
    // lists what could be read, with Problem() set; an unreadable one lists nothing.
    std::vector<std::string> ReadNameList();

    // The nine values at nIndex, in their fixed order, over whatever is stored there: nIndex n
    // appends, a lower one replaces that profile whole. The password is stored protected.
    bool WriteProfile(int nIndex, const std::string& strName, const CHostProfile& profile);
    // Writes the profile after the last one the file holds now.
    bool AppendProfile(const std::string& strName, const CHostProfile& profile);
    // Replaces profile nIndex whole, keeping its name, if that is still strShownName.
    bool OverwriteShownProfile(int nIndex, const std::string& strShownName,
                               const CHostProfile& profile);

    // The stored name at nIndex, "" when there is none.
    std::string ReadName(int nIndex);

    // The eight values at nIndex, an absent one as its default: "||" for the selected files,
    // 0 for a flag, "" for the others. A password that cannot be recovered reads as "" and
    // the log says why.
    CHostProfile ReadProfile(int nIndex);
    // The same, if the name at nIndex is still strShownName.
    bool ReadShownProfile(int nIndex, const std::string& strShownName, CHostProfile& profile);

    // Removes profile nIndex of nCount: moves nIndex+1 ... nCount-1 down one index, value by
    // value (the password in its stored form), and clears the name at nCount-1; the other
    // values there stay as left-overs. Does nothing unless 0 <= nIndex < nCount.
    bool RemoveProfile(int nIndex, int nCount);
    // Removes profile nIndex of those the file holds now, if its name is still strShownName.
    bool RemoveShownProfile(int nIndex, const std::string& strShownName);

    // Why the last call failed or what it found wrong, for the user; empty when all went well.
    const std::string& Problem() const { return m_strProblem; }

    // $XDG_CONFIG_HOME/Quillet/ferno.ini, found without opening the file.
    static std::string GetSettingsFilePath();

private:
    // Reads the file into a working copy and hands it on; false when it cannot be read.
    bool Read(const std::function<bool(CSettingsFile&)>& read);
    // Under the lock: reads the file, lets the change work on it, writes it whole. The change
    // returns false (with Problem() set) to write nothing.
    bool Change(const std::function<bool(QSettings&)>& change);
    // Whether line nIndex of the file still names strShownName; else Problem() says so.
    bool IsShown(QSettings& settings, int nIndex, const std::string& strShownName);

    CLogSink* m_pLog;
    std::string m_strProblem;
};
