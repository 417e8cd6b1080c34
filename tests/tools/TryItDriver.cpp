// Stands in for ferno under tools/try-it.sh for TryItTest: drives the real main window offscreen
// as the script's instructions say, and ends with 0 once an edited demo file reached the server.
// With FERNO_TRY_TEST_READY set, it then creates that file and waits for the script to stop it.
#include "app/FernoDlg.h"
#include "log/Format.h"
#include "log/LogDlg.h"
#include "res/Strings.h"

#include "GuiTestSupport.h"
#include "support/TestFiles.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using guitest::Control;
using guitest::ControlIn;

namespace {

const QString kHostsTitle = QStringLiteral("FTPホスト");
const QString kDemoName = QStringLiteral("デモ");
constexpr int kUploadWaitMs = 15000;
constexpr int kStopWaitMs = 60000;

QStringList Lines(const QListWidget* pList) {
    QStringList lines;
    for (int i = 0; pList != nullptr && i < pList->count(); ++i)
        lines << pList->item(i)->text();
    return lines;
}

// Steps 1 and 2 of the instructions: 保存/呼出(V), select デモ, 読み込み(L).
QString LoadDemoProfile(CFernoDlg& main) {
    QStringList profiles;
    guitest::WhenModalOpens(kHostsTitle, [&profiles](QWidget* pHosts) {
        auto* pList = ControlIn<QListWidget>(pHosts, 1016);
        profiles = Lines(pList);
        pList->setCurrentRow(static_cast<int>(profiles.indexOf(kDemoName)));
        ControlIn<QPushButton>(pHosts, 1014)->click();
    });
    Control<QPushButton>(main, 1013)->click();
    // Only the script's profile: the user's own settings are not what the program reads.
    if (profiles != QStringList{kDemoName})
        return QStringLiteral("profiles listed: [%1]").arg(profiles.join(", "));
    if (!Control<QLineEdit>(main, 1006)->text().startsWith(QStringLiteral("127.0.0.1:")))
        return QStringLiteral("server: %1").arg(Control<QLineEdit>(main, 1006)->text());
    if (Control<QLineEdit>(main, 1008)->text().isEmpty() ||
        Control<QLineEdit>(main, 1009)->text().isEmpty())
        return QStringLiteral("user name or password did not load");
    if (!Control<QCheckBox>(main, 1015)->isChecked() ||
        !Control<QCheckBox>(main, 1011)->isChecked())
        return QStringLiteral("passive and binary mode should both be on");
    const QStringList files = Lines(Control<QListWidget>(main, 1025));
    if (files.size() != 2 || !files.contains("index.html") || !files.contains("style.css"))
        return QStringLiteral("files listed: [%1]").arg(files.join(", "));
    if (!QDir(Control<QLabel>(main, 1012)->text()).exists())
        return QStringLiteral("no demo site at %1").arg(Control<QLabel>(main, 1012)->text());
    return {};
}

std::size_t Append(char* pData, std::size_t nSize, std::size_t nCount, void* pTarget) {
    static_cast<QByteArray*>(pTarget)->append(pData, static_cast<qsizetype>(nSize) *
                                                         static_cast<qsizetype>(nCount));
    return nSize * nCount;
}

// The file as the server holds it, fetched with the loaded login; null when it cannot be.
QByteArray Download(const CFernoDlg& main, const QString& strName) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> pCurl(curl_easy_init(),
                                                                    curl_easy_cleanup);
    const std::string strUrl = "ftp://" + main.m_strServerName + "/" + strName.toStdString();
    QByteArray content("");
    curl_easy_setopt(pCurl.get(), CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(pCurl.get(), CURLOPT_USERNAME, main.m_strUserName.c_str());
    curl_easy_setopt(pCurl.get(), CURLOPT_PASSWORD, main.m_strPassword.c_str());
    curl_easy_setopt(pCurl.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(pCurl.get(), CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(pCurl.get(), CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(pCurl.get(), CURLOPT_WRITEDATA, &content);
    return curl_easy_perform(pCurl.get()) == CURLE_OK ? content : QByteArray();
}

// Steps 3 and 4: 監視開始(R), then a saved edit of index.html, which must reach the server.
QString WatchAndEdit(CFernoDlg& main) {
    Control<QPushButton>(main, 1003)->click();
    if (!Control<QPushButton>(main, 1003)->isChecked())
        return QStringLiteral("watching did not start");
    const QString strFile = QString::fromStdString(main.m_strLocalPath) + "index.html";
    QByteArray content = testfiles::ReadFile(strFile);
    content.append("<!-- edited by TryItDriver -->\n");
    // The time moves on as it would between a user's saves, whatever the clock's granularity.
    if (!testfiles::WriteFile(strFile, content) || !testfiles::ShiftWriteTime(strFile, 5))
        return QStringLiteral("cannot edit %1").arg(strFile);
    const std::string strDone = FormatText(res::kUploadDone, "index.html");
    const std::string strFailed = FormatText(res::kUploadFailed, "index.html");
    const std::string& strLog = main.m_pLogDlg->m_strLog;
    const bool bEnded = QTest::qWaitFor(
        [&] {
            return strLog.find(strDone) != std::string::npos ||
                   strLog.find(strFailed) != std::string::npos;
        },
        kUploadWaitMs);
    if (!bEnded || strLog.find(strDone) == std::string::npos)
        return QStringLiteral("no upload; the log says:\n%1").arg(QString::fromStdString(strLog));
    if (Download(main, "index.html") != content)
        return QStringLiteral("the server holds another index.html than the edited one");
    return {};
}

// For the interruption tests: tells the test the run is under way, then waits to be ended.
QString WaitToBeStopped(const QByteArray& readyPath) {
    if (!testfiles::WriteFile(QFile::decodeName(readyPath), "ready\n"))
        return QStringLiteral("cannot write %1").arg(QFile::decodeName(readyPath));
    // Events go on being handled, as in the program, until the script's signal ends it.
    QTest::qWait(kStopWaitMs);
    return QStringLiteral("nobody stopped the program");
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    InitWidgetsApplication();
    QCoreApplication::setOrganizationName(res::kMakerKey);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    guitest::CRecorder recorder; // answers any message box, so nothing waits for a click
    QString strFailure = QStringLiteral("the main window never ran");
    CFernoDlg main;
    guitest::RunModal(main, [&] {
        strFailure = LoadDemoProfile(main);
        if (strFailure.isEmpty())
            strFailure = WatchAndEdit(main);
        const QByteArray readyPath = qgetenv("FERNO_TRY_TEST_READY");
        if (strFailure.isEmpty() && !readyPath.isEmpty())
            strFailure = WaitToBeStopped(readyPath);
        main.done(QDialog::Rejected);
    });
    curl_global_cleanup();
    if (!strFailure.isEmpty()) {
        std::fprintf(stderr, "TryItDriver: %s\n", qPrintable(strFailure));
        return 1;
    }
    return 0;
}
