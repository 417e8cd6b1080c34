// A whole file put in place over a kept SFTP session: sent under a hidden temporary name beside
// its own, given the old copy's mode, and swapped in with one atomic rename where the server
// offers one. The session stays open for the next store and is opened again when it has ended.
#pragma once

#include "sftp/SftpSession.h"

#include <memory>

class CSftpFileStore {
public:
    explicit CSftpFileStore(SFTPOPTIONS options);

    void SetCancel(std::function<bool()> fnCancelled);
    void SetQuestions(CSftpQuestions* pQuestions);
    // Asked once the server has the whole copy, before the rename: true when the local file
    // changed meanwhile, so that a mix of two saves never takes the name.
    void SetChangeProbe(std::function<bool()> fnChanged) { m_fnChanged = std::move(fnChanged); }

    // Stores the source's bytes as strRemotePath (relative paths below the login's directory).
    // True once the new copy has its name. Without an atomic rename the old copy is removed just
    // before the rename; a temporary file that could not become the copy is removed.
    bool Store(const std::string& strRemotePath, const SFTPSOURCE& source, SFTPFAILURE& failure);
    // Ends the connection now (the end of a burst of saves).
    void Close() { m_session.Close(); }
    CSftpSession& Session() { return m_session; }

    // The hidden name a copy travels under: ".NAME.ferno-upload" in NAME's directory.
    static std::string TemporaryPath(const std::string& strPath);

private:
    bool Open(SFTPFAILURE& failure);

    CSftpSession m_session;
    std::function<bool()> m_fnChanged;
};
