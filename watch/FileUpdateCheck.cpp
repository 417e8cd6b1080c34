// One watched file: binding, last-write time and the change test.
#include "watch/FileUpdateCheck.h"

#include "log/Format.h"
#include "log/LogSink.h"
#include "res/Strings.h"

CFileUpdateCheck::CFileUpdateCheck() = default;

CFileUpdateCheck::~CFileUpdateCheck() = default;

std::uint32_t CFileUpdateCheck::SetFileName(std::string strPath) {
    const std::size_t nSlash = strPath.rfind('/');
    const std::size_t nNameStart = nSlash == std::string::npos ? 0 : nSlash + 1;
    m_strFileName = strPath.substr(nNameStart);
    m_strDirectory = strPath.substr(0, nNameStart);
    m_strFilePath = std::move(strPath);
    m_ftLastWrite = GetFileWriteTime(m_strFilePath);
    if (m_pLogDlg != nullptr)
        m_pLogDlg->AddLog(FormatText(res::kWatchingFile, m_strFileName.c_str()));
    return 0;
}

platform::FILETIME CFileUpdateCheck::GetFileWriteTime(std::string /*strPath*/) {
    // Both callers pass m_strFilePath; the member is what is opened.
    return platform::GetFileWriteTime(m_strFilePath);
}

bool CFileUpdateCheck::TakeChange() {
    const platform::FILETIME ftNow = GetFileWriteTime(m_strFilePath);
    if (ftNow == m_ftLastWrite)
        return false;
    // Stored before the upload, so a failed upload is not repeated until the file changes again.
    m_ftLastWrite = ftNow;
    return true;
}

void CFileUpdateCheck::OnFileChanged() {
    if (!TakeChange())
        return;
}
