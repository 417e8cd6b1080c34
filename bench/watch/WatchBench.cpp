// Times the real main window's watch: save to stored beside a peer loop on the same server, one
// pass over many unchanged files, and the CPU of an idle watch.
#include "app/FernoApp.h"
#include "app/FernoDlg.h"
#include "app/SelectedFiles.h"
#include "log/LogDlg.h"
#include "platform/Application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kSaveBytes = 4096;
constexpr auto kStoreWait = 10s; // a save not stored by then counts as a failure
constexpr auto kServerPoll = 1ms;
constexpr const char* kSavedName = "watched.bin";
constexpr const char* kNoiseName = "noise.txt";

struct OPTIONS {
    std::string strServer, strUser, strPassword;
    std::string strServerRoot; // the server's local directory shown as "/"
    std::string strCommandLog; // the server's log of command lines
    std::string strWork;       // local scratch directory, ours alone
    std::string strPeerDir;    // the directory the inotifywait loop watches
    int nSaves = 100;
    int nPasses = 15;
    int nIdleSeconds = 60;
    std::vector<int> passSizes = {1000, 10000};
    int nIdleFiles = 1000;
};

// The main window with its settle handler reachable, so that a pass can be timed by itself.
class CBenchDlg : public CFernoDlg {
public:
    using CFernoDlg::OnSettled;
};

bool WriteWhole(const std::string& strPath, const std::string& strBytes) {
    const int fd = ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool bOk =
        ::write(fd, strBytes.data(), strBytes.size()) == static_cast<ssize_t>(strBytes.size());
    return ::close(fd) == 0 && bOk;
}

std::string ReadWhole(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Lines that are the command, or the command with its argument.
int CountLines(const std::string& strPath, const std::string& strLine) {
    std::ifstream file(strPath);
    int nCount = 0;
    for (std::string strRead; std::getline(file, strRead);)
        nCount += strRead == strLine || strRead.rfind(strLine + " ", 0) == 0 ? 1 : 0;
    return nCount;
}

// Waits, without the UI thread, until the condition holds or the bound passes.
bool PollUntil(const std::function<bool()>& condition, Clock::duration bound) {
    const Clock::time_point tEnd = Clock::now() + bound;
    while (!condition()) {
        if (Clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(kServerPoll);
    }
    return true;
}

// Lets the UI thread handle its messages (the watch timer, the popup's timer) for a while.
void RunEventsFor(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the work on a thread of its own while the UI thread goes on handling messages.
void RunBesideEvents(const std::function<void()>& work) {
    QEventLoop loop;
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
}

// Runs fn on the UI thread between two of its messages, so never inside a pass.
template <class T> T OnUiThread(const std::function<T()>& fn) {
    T result{};
    const auto call = [&] { result = fn(); };
    QMetaObject::invokeMethod(qApp, call, Qt::BlockingQueuedConnection);
    return result;
}

std::string NewestLogLine(const CFernoDlg& dlg) {
    const std::string& strLog = dlg.m_pLogDlg->m_strLog;
    const std::size_t nEnd = strLog.find("\r\n");
    // Past the "%H:%M:%S " of the line.
    return strLog.size() > 9 ? strLog.substr(9, nEnd == std::string::npos ? nEnd : nEnd - 9) : "";
}

void SetText(CFernoDlg& dlg, const char* pszName, const std::string& strText) {
    dlg.findChild<QLineEdit*>(QString::fromLatin1(pszName))
        ->setText(QString::fromStdString(strText));
}

void ClickToggle(CFernoDlg& dlg) {
    dlg.findChild<QAbstractButton*>(QStringLiteral("watchToggle"))->click();
}

// Chooses the names in the directory, fills the FTP boxes and presses the toggle, as a user does.
bool StartWatch(CFernoDlg& dlg, const OPTIONS& options, const std::string& strDirectory,
                const std::vector<std::string>& names, const std::string& strUploadPath) {
    dlg.m_strLocalPath = strDirectory + "/";
    dlg.m_strSelectedFiles = selectedfiles::Join(names);
    dlg.SetFilesToListCtrl();
    dlg.UpdateData(false);
    SetText(dlg, "serverNameEdit", options.strServer);
    SetText(dlg, "userNameEdit", options.strUser);
    SetText(dlg, "passwordEdit", options.strPassword);
    SetText(dlg, "uploadPathEdit", strUploadPath);
    ClickToggle(dlg);
    return dlg.m_bWatching == 1 && dlg.m_changeSignal.IsOpen() &&
           dlg.m_checkers.size() == names.size();
}

void StopWatch(CFernoDlg& dlg) {
    if (dlg.m_bWatching == 1)
        ClickToggle(dlg);
}

// Nearest rank: the smallest sample with at least that share of the samples at or below it.
double Percentile(std::vector<double> samples, double dShare) {
    std::sort(samples.begin(), samples.end());
    const auto nRank = static_cast<std::size_t>(std::ceil(dShare * samples.size()));
    return samples[std::max<std::size_t>(nRank, 1) - 1];
}

double Milliseconds(Clock::duration time) {
    return std::chrono::duration<double, std::milli>(time).count();
}

// One side of the latency run: where a save goes, where the server stores it, and how its end
// is confirmed.
struct SIDE {
    const char* pszName;
    std::string strLocalFile;
    std::string strStoredFile;
    std::function<bool()> confirm; // true once the upload's session is over and went well
    // The last command of one upload in the server's log: the peer's session ends with QUIT,
    // ferno's kept connection with the RNTO that puts the copy in place.
    const char* pszLastCommand;
    std::vector<double> latencies;
    int nFailures = 0;
    int nLastCommands = 0; // of pszLastCommand in the log so far
};

// Saves 4 KiB, times until the server holds exactly those bytes, then waits for the upload's
// last command, so that every save meets an idle client and an idle server.
void TimeOneSave(SIDE& side, const OPTIONS& options, std::mt19937& random) {
    std::string strBytes(kSaveBytes, '\0');
    for (char& c : strBytes)
        c = static_cast<char>(random());
    if (!WriteWhole(side.strLocalFile, strBytes)) {
        ++side.nFailures;
        return;
    }
    const Clock::time_point tSaved = Clock::now();
    if (!PollUntil([&] { return ReadWhole(side.strStoredFile) == strBytes; }, kStoreWait)) {
        ++side.nFailures;
        return;
    }
    side.latencies.push_back(Milliseconds(Clock::now() - tSaved));
    const int nEnds = ++side.nLastCommands;
    const bool bEnded =
        PollUntil([&] { return CountLines(options.strCommandLog, side.pszLastCommand) >= nEnds; },
                  kStoreWait);
    if (!bEnded || !side.confirm())
        ++side.nFailures;
    side.nLastCommands = CountLines(options.strCommandLog, side.pszLastCommand);
}

void PrintLatency(const SIDE& side) {
    const auto [itMin, itMax] = std::minmax_element(side.latencies.begin(), side.latencies.end());
    double dSum = 0;
    for (const double d : side.latencies)
        dSum += d;
    std::printf("  %-22s p50 %6.1f ms  p95 %6.1f ms  (mean %.1f, min %.1f, max %.1f; %zu "
                "stored, %d failed)\n",
                side.pszName, Percentile(side.latencies, 0.50), Percentile(side.latencies, 0.95),
                dSum / side.latencies.size(), *itMin, *itMax, side.latencies.size(),
                side.nFailures);
}

bool MeasureLatency(CBenchDlg& dlg, const OPTIONS& options) {
    const std::string strSite = options.strWork + "/site";
    ::mkdir(strSite.c_str(), 0755);
    WriteWhole(strSite + "/" + kSavedName, "first");
    WriteWhole(options.strPeerDir + "/" + kSavedName, "first");
    if (!StartWatch(dlg, options, strSite, {kSavedName}, "/ferno/"))
        return false;

    const std::string strDone = std::string(kSavedName) + " のアップロードは完了しました。";
    SIDE ferno{"ferno",
               strSite + "/" + kSavedName,
               options.strServerRoot + "/ferno/" + kSavedName,
               [&] {
                   // The UI thread answers only between messages: once it has, the pass is over.
                   return PollUntil(
                       [&] {
                           return OnUiThread<std::string>([&] { return NewestLogLine(dlg); }) ==
                                  strDone;
                       },
                       kStoreWait);
               },
               "RNTO",
               {}};
    SIDE peer{"inotifywait + curl -T",
              options.strPeerDir + "/" + kSavedName,
              options.strServerRoot + "/peer/" + kSavedName,
              [] { return true; },
              "QUIT",
              {}};

    RunBesideEvents([&] {
        std::mt19937 random(20240601);
        // Saves fall at every phase of the 250 ms tick: each waits a random time after the last.
        std::uniform_int_distribution<int> gapMs(20, 270);
        ferno.nLastCommands = CountLines(options.strCommandLog, ferno.pszLastCommand);
        peer.nLastCommands = CountLines(options.strCommandLog, peer.pszLastCommand);
        for (int i = 0; i < options.nSaves; ++i) {
            // Turn about, so that neither side always goes first after the pause.
            SIDE& first = i % 2 == 0 ? ferno : peer;
            SIDE& second = i % 2 == 0 ? peer : ferno;
            for (SIDE* pSide : {&first, &second}) {
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(random)));
                TimeOneSave(*pSide, options, random);
            }
        }
    });
    StopWatch(dlg);

    std::printf("save to stored, 4 KiB, %d saves each, interleaved (target p50 <= 1.5 x the "
                "peer's, p95 <= 2 x the peer's):\n",
                options.nSaves);
    if (ferno.latencies.empty() || peer.latencies.empty())
        return false;
    PrintLatency(ferno);
    PrintLatency(peer);
    std::printf("  ferno / peer: p50 %.2f (target <= 1.50), p95 %.2f (target <= 2.00)\n",
                Percentile(ferno.latencies, 0.5) / Percentile(peer.latencies, 0.5),
                Percentile(ferno.latencies, 0.95) / Percentile(peer.latencies, 0.95));
    return ferno.nFailures == 0 && peer.nFailures == 0;
}

// A directory of that many small unchanged files, and their names.
std::vector<std::string> MakeManyFiles(const std::string& strDirectory, int nFiles) {
    ::mkdir(strDirectory.c_str(), 0755);
    std::vector<std::string> names;
    for (int i = 0; i < nFiles; ++i) {
        char szName[32];
        std::snprintf(szName, sizeof szName, "page%05d.html", i);
        names.emplace_back(szName);
        WriteWhole(strDirectory + "/" + szName, std::string(512, 'x'));
    }
    WriteWhole(strDirectory + "/" + kNoiseName, "noise");
    return names;
}

// The floor of a pass: a bare stat of every watched file's path, nothing else.
double TimeStatFloor(const std::vector<std::string>& paths) {
    const Clock::time_point tStart = Clock::now();
    for (const std::string& strPath : paths) {
        struct stat st = {};
        ::stat(strPath.c_str(), &st);
    }
    return Milliseconds(Clock::now() - tStart);
}

// The change test's own system calls alone: one fstatat by name on the held directory.
double TimeHeldDirectoryChecks(const std::string& strDirectory,
                               const std::vector<std::string>& names) {
    const int fdDirectory = ::open(strDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const Clock::time_point tStart = Clock::now();
    for (const std::string& strName : names) {
        struct stat st = {};
        ::fstatat(fdDirectory, strName.c_str(), &st, 0);
    }
    const double dTime = Milliseconds(Clock::now() - tStart);
    ::close(fdDirectory);
    return dTime;
}

void PrintSpread(const char* pszWhat, const std::vector<double>& samples) {
    const auto [itMin, itMax] = std::minmax_element(samples.begin(), samples.end());
    std::printf("%s median %7.2f ms  (min %.2f, max %.2f)\n", pszWhat, Percentile(samples, 0.5),
                *itMin, *itMax);
}

// One pass is the real settle timer's handler with the signal set by a write of an unwatched
// file: every checker's change test, and nothing to upload.
bool MeasurePasses(CBenchDlg& dlg, const OPTIONS& options, const std::string& strDirectory,
                   const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const std::string& strName : names)
        paths.push_back(strDirectory + "/" + strName);
    std::vector<double> passes, heldChecks, statChecks;
    const std::string strLogBefore = dlg.m_pLogDlg->m_strLog;
    bool bPassesRan = true;
    const auto timePass = [&] {
        WriteWhole(strDirectory + "/" + kNoiseName, "noise");
        bPassesRan = dlg.m_changeSignal.IsSet() && bPassesRan;
        const Clock::time_point tStart = Clock::now();
        dlg.OnSettled();
        // Nothing changed, so nothing goes to the upload thread; a pass that did would be
        // waited for here.
        while (dlg.IsPassRunning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double dPass = Milliseconds(Clock::now() - tStart);
        bPassesRan = !dlg.m_changeSignal.IsSet() && bPassesRan;
        return dPass;
    };
    for (int i = 0; i <= options.nPasses; ++i) {
        double dPass = 0, dHeld = 0, dStat = 0;
        // Each measure starts after a pause, as a tick's pass does, and each goes first in turn.
        for (int nStep = 0; nStep < 3; ++nStep) {
            RunEventsFor(20ms);
            switch ((i + nStep) % 3) {
            case 0:
                dPass = timePass();
                break;
            case 1:
                dHeld = TimeHeldDirectoryChecks(strDirectory, names);
                break;
            default:
                dStat = TimeStatFloor(paths);
                break;
            }
        }
        // The first round warms the caches up and is not counted.
        if (i > 0) {
            passes.push_back(dPass);
            heldChecks.push_back(dHeld);
            statChecks.push_back(dStat);
        }
    }
    if (!bPassesRan)
        return false;
    std::printf("  %6zu files:\n", names.size());
    PrintSpread("    pass (OnSettled to its end) ", passes);
    PrintSpread("    its fstatat calls alone     ", heldChecks);
    PrintSpread("    floor: stat of each path    ", statChecks);
    std::printf("    pass / floor: %.2f (target <= 1.20)\n",
                Percentile(passes, 0.5) / Percentile(statChecks, 0.5));
    // Unchanged files: the passes must have logged nothing and uploaded nothing.
    return dlg.m_pLogDlg->m_strLog == strLogBefore;
}

double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The whole process while the watch waits with nothing changing: both timers tick, nothing else.
bool MeasureIdle(CBenchDlg& dlg, const OPTIONS& options, int nFiles) {
    // The popup shows itself for a few seconds after the start lines; idle begins after that.
    for (int i = 0; i < 300 && dlg.m_pLogDlg->m_nShowTicks > 0; ++i)
        RunEventsFor(100ms);
    RunEventsFor(1s);
    const std::string strLogBefore = dlg.m_pLogDlg->m_strLog;
    rusage before{};
    rusage after{};
    ::getrusage(RUSAGE_SELF, &before);
    const Clock::time_point tStart = Clock::now();
    RunEventsFor(std::chrono::seconds(options.nIdleSeconds));
    const double dWall = std::chrono::duration<double>(Clock::now() - tStart).count();
    ::getrusage(RUSAGE_SELF, &after);
    const double dCpu = CpuSeconds(after) - CpuSeconds(before);
    std::printf("idle watch of %d files over %.1f s (target < 0.2 %% of one core):\n", nFiles,
                dWall);
    std::printf("  CPU %.3f s = %.4f %% of one core, %.1f wake-ups/s\n", dCpu, 100.0 * dCpu / dWall,
                static_cast<double>(after.ru_nvcsw - before.ru_nvcsw) / dWall);
    return dlg.m_pLogDlg->m_strLog == strLogBefore;
}

bool MeasureManyFiles(CBenchDlg& dlg, const OPTIONS& options) {
    std::printf("one pass over unchanged watched files, median of %d (target <= 1.2 x the stat "
                "floor):\n",
                options.nPasses);
    bool bOk = true;
    for (const int nFiles : options.passSizes) {
        const std::string strDirectory = options.strWork + "/many-" + std::to_string(nFiles);
        const std::vector<std::string> names = MakeManyFiles(strDirectory, nFiles);
        if (!StartWatch(dlg, options, strDirectory, names, "/many/")) {
            std::printf("  %6d files: the watch did not start\n", nFiles);
            return false;
        }
        bOk = MeasurePasses(dlg, options, strDirectory, names) && bOk;
        if (nFiles == options.nIdleFiles)
            bOk = MeasureIdle(dlg, options, nFiles) && bOk;
        StopWatch(dlg);
    }
    return bOk;
}

// The options from the command line; false with the parser's message when they do not do.
bool ParseOptions(const QCoreApplication& application, OPTIONS& options, QString& strError) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times the real main window's watch."));
    parser.addHelpOption();
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("The FTP server, HOST:PORT."),
                                    QStringLiteral("host:port"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("Its user name."),
                                  QStringLiteral("name"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("Its password."),
                                      QStringLiteral("password"));
    const QCommandLineOption serverRoot(QStringLiteral("server-root"),
                                        QStringLiteral("The local directory it shows as /."),
                                        QStringLiteral("dir"));
    const QCommandLineOption commandLog(QStringLiteral("command-log"),
                                        QStringLiteral("Its log of command lines."),
                                        QStringLiteral("file"));
    const QCommandLineOption work(QStringLiteral("work"),
                                  QStringLiteral("A scratch directory of the bench's own."),
                                  QStringLiteral("dir"));
    const QCommandLineOption peerDir(QStringLiteral("peer-dir"),
                                     QStringLiteral("The directory the peer loop watches."),
                                     QStringLiteral("dir"));
    const QCommandLineOption saves(QStringLiteral("saves"), QStringLiteral("Saves per side."),
                                   QStringLiteral("n"), QStringLiteral("100"));
    const QCommandLineOption passes(QStringLiteral("passes"),
                                    QStringLiteral("Timed passes per size."), QStringLiteral("n"),
                                    QStringLiteral("15"));
    const QCommandLineOption idleSeconds(QStringLiteral("idle-seconds"),
                                         QStringLiteral("Length of the idle measure."),
                                         QStringLiteral("s"), QStringLiteral("60"));
    parser.addOptions({server, user, password, serverRoot, commandLog, work, peerDir, saves, passes,
                       idleSeconds});
    parser.process(application);
    for (const QCommandLineOption* pRequired :
         {&server, &serverRoot, &commandLog, &work, &peerDir}) {
        if (parser.value(*pRequired).isEmpty()) {
            strError = QStringLiteral("--%1 is missing").arg(pRequired->names().first());
            return false;
        }
    }
    options.strServer = parser.value(server).toStdString();
    options.strUser = parser.value(user).toStdString();
    options.strPassword = parser.value(password).toStdString();
    options.strServerRoot = parser.value(serverRoot).toStdString();
    options.strCommandLog = parser.value(commandLog).toStdString();
    options.strWork = parser.value(work).toStdString();
    options.strPeerDir = parser.value(peerDir).toStdString();
    const struct {
        const QCommandLineOption& option;
        int& nValue;
    } numbers[] = {
        {saves, options.nSaves}, {passes, options.nPasses}, {idleSeconds, options.nIdleSeconds}};
    for (const auto& number : numbers) {
        bool bOk = false;
        number.nValue = parser.value(number.option).toInt(&bOk);
        if (!bOk || number.nValue < 1) {
            strError = QStringLiteral("--%1 needs a whole number above 0")
                           .arg(number.option.names().first());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    OPTIONS options;
    QString strError;
    if (!ParseOptions(application, options, strError)) {
        std::fprintf(stderr, "%s: %s (see --help)\n", argv[0], qPrintable(strError));
        return 2;
    }
    InitWidgetsApplication();
    CBenchDlg dlg;
    bool bOk = MeasureLatency(dlg, options);
    std::fflush(stdout);
    bOk = MeasureManyFiles(dlg, options) && bOk;
    if (!bOk)
        std::fprintf(stderr, "some measurement failed; its figures are not to be trusted\n");
    return bOk ? 0 : 1;
}
