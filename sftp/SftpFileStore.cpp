// The steps of one whole-file store on the session: the old copy's mode, the copy under its
// temporary name, then the rename onto the name.
#include "sftp/SftpFileStore.h"

CSftpFileStore::CSftpFileStore(SFTPOPTIONS options) : m_session(std::move(options)) {}

void CSftpFileStore::SetCancel(std::function<bool()> fnCancelled) {
    m_session.SetCancel(std::move(fnCancelled));
}

void CSftpFileStore::SetQuestions(CSftpQuestions* pQuestions) {
    m_session.SetQuestions(pQuestions);
}

// Puts a dot before the name and a suffix after it in the same directory, so the later rename
// never crosses directories: "/www/a.txt" becomes "/www/.a.txt.ferno-upload", and "a.txt" without
// a slash ".a.txt.ferno-upload".
std::string CSftpFileStore::TemporaryPath(const std::string& strPath) {
    const std::size_t nSlash = strPath.rfind('/');
    const std::size_t nName = nSlash == std::string::npos ? 0 : nSlash + 1;
    return strPath.substr(0, nName) + "." + strPath.substr(nName) + ".ferno-upload";
}

// An open session is reused, so only the first store, or one after a lost session, connects.
bool CSftpFileStore::Open(SFTPFAILURE& failure) {
    return m_session.IsOpen() || m_session.Connect(failure);
}

bool CSftpFileStore::Store(const std::string& strRemotePath, const SFTPSOURCE& source,
                           SFTPFAILURE& failure) {
    if (!Open(failure))
        return false;
    const std::string strPath = m_session.ResolvePath(strRemotePath);
    const std::string strTemporary = TemporaryPath(strPath);
    std::optional<std::uint32_t> nMode;
    bool bExists = false;
    // The old copy's mode is read first, so that the temporary file can be given it before it
    // takes the name.
    if (!m_session.StatMode(strPath, nMode, failure, &bExists))
        return false;
    if (!m_session.Store(strTemporary, source, nMode, failure)) {
        // The clean-up has its own failure, so that the cause of the failed copy reaches the
        // caller; a session that has ended can carry no request.
        if (m_session.IsOpen()) {
            SFTPFAILURE removeFailure;
            m_session.Remove(strTemporary, removeFailure);
        }
        return false;
    }
    // Asked after the whole copy and before the rename, so a source that changed meanwhile never
    // replaces the server's file.
    if (m_fnChanged && m_fnChanged()) {
        failure = {};
        failure.nStep = SFTPSTEP::Copy;
        failure.bChangedDuringCopy = true;
        SFTPFAILURE removeFailure;
        m_session.Remove(strTemporary, removeFailure);
        return false;
    }
    if (m_session.HasPosixRename())
        return m_session.Replace(strTemporary, strPath, failure);
    SFTPFAILURE removeFailure;
    // A plain SFTP rename may refuse an existing target, so the old copy goes first. The removal's
    // result is not used: the rename decides.
    if (bExists)
        m_session.Remove(strPath, removeFailure);
    return m_session.Rename(strTemporary, strPath, failure);
}
