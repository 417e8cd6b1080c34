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
#include <cstdlib>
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

struct Options {
    std::string strServer, strUser, strPassword;
    std::string strServerRoot; // the server's local directory shown as "/"
    std::string strCommandLog; // the server's log of command lines
    std::string strWork;       // local scratch directory, ours alone
    std::string strPeerDir;    // the directory the inotifywait loop watches
    int nSaves = 100;
    int nPasses = 15;
    int nIdleSeconds = 60;
    std::vector<int> passSizes = {1000, 10000, 50000};
    std::vector<int> startSizes = {1, 1000, 10000, 50000};
    int nIdleFiles = 1000;
    int nBursts = 5;
    // The command in the server's log that ends one upload of ours, or empty where the server
    // logs none (sshd's internal-sftp in a chroot): the done line in the window then suffices.
    std::string strOursLastCommand = "RNTO";
    // The measures to run, by name: latency, bursts, starts, passes (all by default).
    std::vector<std::string> parts = {"latency", "bursts", "starts", "passes"};
    bool Runs(const char* pszPart) const {
        return std::find(parts.begin(), parts.end(), pszPart) != parts.end();
    }
};

// The main window with its settle handler reachable, so that a pass can be timed by itself.
class CBenchDlg : public CFernoDlg {
public:
    using CFernoDlg::OnSettled;
    using CFernoDlg::OnWatchTick;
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
bool StartWatch(CFernoDlg& dlg, const Options& options, const std::string& strDirectory,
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
struct Side {
    const char* pszName;
    std::string strLocalFile;
    std::string strStoredFile;
    std::function<bool()> confirm; // true once the upload's session is over and went well
    // The last command of one upload in the server's log: the peer's session ends with QUIT,
    // ferno's kept connection with the RNTO that puts the copy in place.
    const char* pszLastCommand;
    std::vector<double> latencies;
    // Each save's time, or a negative one when it was not stored; pairs with the other side's.
    std::vector<double> rounds;
    int nFailures = 0;
    int nLastCommands = 0; // of pszLastCommand in the log so far
};

// Saves 4 KiB, times until the server holds exactly those bytes, then waits for the upload's
// last command, so that every save meets an idle client and an idle server.
void TimeOneSave(Side& side, const Options& options, std::mt19937& random) {
    std::string strBytes(kSaveBytes, '\0');
    for (char& c : strBytes)
        c = static_cast<char>(random());
    side.rounds.push_back(-1);
    if (!WriteWhole(side.strLocalFile, strBytes)) {
        ++side.nFailures;
        return;
    }
    const Clock::time_point tSaved = Clock::now();
    // Each side's copy is checked: exactly the bytes just saved.
    if (!PollUntil([&] { return ReadWhole(side.strStoredFile) == strBytes; }, kStoreWait)) {
        ++side.nFailures;
        return;
    }
    side.latencies.push_back(Milliseconds(Clock::now() - tSaved));
    side.rounds.back() = side.latencies.back();
    if (side.pszLastCommand == nullptr) {
        if (!side.confirm())
            ++side.nFailures;
        return;
    }
    const int nEnds = ++side.nLastCommands;
    const bool bEnded =
        PollUntil([&] { return CountLines(options.strCommandLog, side.pszLastCommand) >= nEnds; },
                  kStoreWait);
    if (!bEnded || !side.confirm())
        ++side.nFailures;
    side.nLastCommands = CountLines(options.strCommandLog, side.pszLastCommand);
}

void PrintLatency(const Side& side) {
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

bool MeasureLatency(CBenchDlg& dlg, const Options& options) {
    const std::string strSite = options.strWork + "/site";
    ::mkdir(strSite.c_str(), 0755);
    WriteWhole(strSite + "/" + kSavedName, "first");
    WriteWhole(options.strPeerDir + "/" + kSavedName, "first");
    if (!StartWatch(dlg, options, strSite, {kSavedName}, "/ferno/"))
        return false;

    const std::string strDone = std::string(kSavedName) + " のアップロードは完了しました。";
    Side ferno{"ferno",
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
               options.strOursLastCommand.empty() ? nullptr : options.strOursLastCommand.c_str(),
               {}};
    Side peer{"inotifywait + curl -T",
              options.strPeerDir + "/" + kSavedName,
              options.strServerRoot + "/peer/" + kSavedName,
              [] { return true; },
              "QUIT",
              {}};

    RunBesideEvents([&] {
        std::mt19937 random(20240601);
        // Saves fall at every phase of the 250 ms tick: each waits a random time after the last.
        std::uniform_int_distribution<int> gapMs(20, 270);
        ferno.nLastCommands =
            ferno.pszLastCommand ? CountLines(options.strCommandLog, ferno.pszLastCommand) : 0;
        peer.nLastCommands = CountLines(options.strCommandLog, peer.pszLastCommand);
        for (int i = 0; i < options.nSaves; ++i) {
            // Turn about, so that neither side always goes first after the pause.
            Side& first = i % 2 == 0 ? ferno : peer;
            Side& second = i % 2 == 0 ? peer : ferno;
            for (Side* pSide : {&first, &second}) {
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
    // The two saves of a round met the same machine: their ratio leaves its load out.
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ferno.rounds.size() && i < peer.rounds.size(); ++i) {
        if (ferno.rounds[i] > 0 && peer.rounds[i] > 0)
            ratios.push_back(ferno.rounds[i] / peer.rounds[i]);
    }
    if (!ratios.empty()) {
        const auto [itMin, itMax] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("  paired ratio ferno / peer over %zu rounds: p50 %.2f, p95 %.2f, min %.2f, "
                    "max %.2f\n",
                    ratios.size(), Percentile(ratios, 0.5), Percentile(ratios, 0.95), *itMin,
                    *itMax);
    }
    return ferno.nFailures == 0 && peer.nFailures == 0;
}

constexpr int kBurstFiles = 50;

bool RunCommand(const std::string& strCommand) {
    return std::system(strCommand.c_str()) == 0;
}

std::string Quoted(const std::string& strText) {
    std::string strQuoted = "'";
    for (const char c : strText)
        strQuoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return strQuoted + "'";
}

std::vector<std::string> BurstNames() {
    std::vector<std::string> names;
    for (int i = 0; i < kBurstFiles; ++i) {
        char szName[32];
        std::snprintf(szName, sizeof szName, "b%02d.html", i);
        names.emplace_back(szName);
    }
    return names;
}

std::string RandomText(std::mt19937& random) {
    std::string strBytes(kSaveBytes, '\0');
    for (char& c : strBytes)
        c = static_cast<char>('a' + random() % 26);
    return strBytes;
}

// A work tree of the names on branch a, with other contents on branch b, checked out at a.
bool MakeRepository(const std::string& strDirectory, const std::vector<std::string>& names,
                    const std::vector<std::string>& a, const std::vector<std::string>& b) {
    ::mkdir(strDirectory.c_str(), 0755);
    const std::string strGit =
        "git -C " + Quoted(strDirectory) + " -c user.email=bench@localhost -c user.name=bench ";
    for (std::size_t i = 0; i < names.size(); ++i)
        WriteWhole(strDirectory + "/" + names[i], a[i]);
    if (!RunCommand(strGit + "init -q -b a && " + strGit + "add -A && " + strGit +
                    "commit -qm a && " + strGit + "checkout -q -b b"))
        return false;
    for (std::size_t i = 0; i < names.size(); ++i)
        WriteWhole(strDirectory + "/" + names[i], b[i]);
    return RunCommand(strGit + "commit -qam b && " + strGit + "checkout -q a");
}

// One side of the burst run: where its files are written and where the server stores them.
struct BurstSide {
    const char* pszName;
    std::string strLocalDir;
    std::string strStoredDir;
    // Runs after the writes, as part of the timed time (lftp's mirror); empty for a watcher.
    std::function<bool()> afterWrites;
    // The command that ends each upload in the server's log, waited for before the next burst.
    const char* pszLastCommand;
    std::vector<double> times;
    std::vector<int> logins;
    int nFailures = 0;
};

// Until the server's command log has grown by nothing for half a second.
void WaitForQuietServer(const Options& options) {
    std::size_t nSize = ReadWhole(options.strCommandLog).size();
    for (int nQuiet = 0; nQuiet < 50; ++nQuiet) {
        std::this_thread::sleep_for(10ms);
        const std::size_t nNow = ReadWhole(options.strCommandLog).size();
        if (nNow != nSize) {
            nSize = nNow;
            nQuiet = 0;
        }
    }
}

// Whether the server holds every file exactly. A copy found whole stays so (each side replaces a
// file in one step), so it is not read again: the poll, which runs in this process every
// millisecond, takes no more of the machine than it must.
bool AllStored(const BurstSide& side, const std::vector<std::string>& names,
               const std::vector<std::string>& contents, std::vector<bool>& stored) {
    bool bAll = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!stored[i])
            stored[i] = ReadWhole(side.strStoredDir + "/" + names[i]) == contents[i];
        bAll = bAll && stored[i];
        if (!bAll)
            return false;
    }
    return true;
}

// One burst: the files written at once (a loop of writes, or a git checkout), timed from the end
// of the writes until the server holds every file exactly; the logins the server logged.
void TimeOneBurst(BurstSide& side, const Options& options, const std::vector<std::string>& names,
                  const std::vector<std::string>& contents, const std::string& strCheckout) {
    // A checkout gives the peer loop more events than files: its late uploads end before this
    // side's logins are counted.
    WaitForQuietServer(options);
    const int nLoginsBefore = CountLines(options.strCommandLog, "USER");
    const int nEndsBefore =
        side.pszLastCommand ? CountLines(options.strCommandLog, side.pszLastCommand) : 0;
    bool bWritten = true;
    if (strCheckout.empty()) {
        for (std::size_t i = 0; i < names.size(); ++i)
            bWritten = WriteWhole(side.strLocalDir + "/" + names[i], contents[i]) && bWritten;
    } else {
        bWritten = RunCommand("git -C " + Quoted(side.strLocalDir) + " checkout -q " + strCheckout);
    }
    const Clock::time_point tWritten = Clock::now();
    const bool bRan = !side.afterWrites || side.afterWrites();
    std::vector<bool> stored(names.size(), false);
    if (!bWritten || !bRan ||
        !PollUntil([&] { return AllStored(side, names, contents, stored); }, 4 * kStoreWait)) {
        ++side.nFailures;
        return;
    }
    side.times.push_back(Milliseconds(Clock::now() - tWritten));
    if (side.pszLastCommand)
        (void)PollUntil(
            [&] {
                return CountLines(options.strCommandLog, side.pszLastCommand) >=
                       nEndsBefore + kBurstFiles;
            },
            kStoreWait);
    std::this_thread::sleep_for(300ms);
    side.logins.push_back(CountLines(options.strCommandLog, "USER") - nLoginsBefore);
}

void PrintBurst(const BurstSide& side) {
    if (side.times.empty()) {
        std::printf("    %-34s no burst stored (%d failed)\n", side.pszName, side.nFailures);
        return;
    }
    const auto [itMin, itMax] = std::minmax_element(side.times.begin(), side.times.end());
    const auto [itLoginsMin, itLoginsMax] =
        std::minmax_element(side.logins.begin(), side.logins.end());
    std::printf("    %-34s median %7.1f ms (min %.1f, max %.1f), logins per burst %d to %d, "
                "%d failed\n",
                side.pszName, Percentile(side.times, 0.5), *itMin, *itMax, *itLoginsMin,
                *itLoginsMax, side.nFailures);
}

// 50 watched files saved at once, until the last is stored: the window, the inotifywait +
// curl -T loop, and `lftp mirror -R --only-newer` started right after the writes (it watches
// nothing: its time holds no detection), one burst each in turn, each side first in turn.
bool MeasureBursts(CBenchDlg& dlg, const Options& options) {
    const std::vector<std::string> names = BurstNames();
    const std::string strLftp =
        "lftp -u " + Quoted(options.strUser + "," + options.strPassword) + " -e " +
        Quoted("set cmd:fail-exit yes; mirror -R --only-newer --no-perms -x '^\\.git/' " +
               options.strWork + "/burst-lftp /burst-lftp; quit") +
        " ftp://" + options.strServer + " >/dev/null 2>&1";
    const auto runLftp = [&] { return RunCommand(strLftp); };
    std::printf("%d watched files saved at once, until the last is stored (target: ferno <= 1.0 x "
                "lftp):\n",
                kBurstFiles);
    bool bOk = true;
    for (const bool bGit : {false, true}) {
        std::mt19937 random(bGit ? 7 : 5);
        std::vector<std::string> a, b;
        for (int i = 0; i < kBurstFiles; ++i) {
            a.push_back(RandomText(random));
            b.push_back(RandomText(random));
        }
        const std::string strFerno = options.strWork + (bGit ? "/burst-ferno-git" : "/burst-ferno");
        const std::string& strPeer = options.strPeerDir;
        ::mkdir((options.strServerRoot + "/burst-ferno").c_str(), 0755);
        ::mkdir((options.strServerRoot + "/burst-lftp").c_str(), 0755);
        ::mkdir((options.strWork + "/burst-lftp").c_str(), 0755);
        if (bGit) {
            RunCommand("rm -rf " + Quoted(options.strWork + "/burst-lftp"));
            if (!MakeRepository(strFerno, names, a, b) || !MakeRepository(strPeer, names, a, b) ||
                !MakeRepository(options.strWork + "/burst-lftp", names, a, b))
                return false;
        } else {
            ::mkdir(strFerno.c_str(), 0755);
            for (const std::string& strName : names)
                WriteWhole(strFerno + "/" + strName, "first");
        }
        // The setup's writes reach the peer loop too; it has uploaded them before the run.
        RunEventsFor(3s);
        if (!StartWatch(dlg, options, strFerno, names, "/burst-ferno/"))
            return false;
        BurstSide ferno{"ferno", strFerno, options.strServerRoot + "/burst-ferno", {}, "RNTO"};
        BurstSide peer{
            "inotifywait + curl -T", strPeer, options.strServerRoot + "/peer", {}, "QUIT"};
        BurstSide lftp{"lftp mirror -R --only-newer", options.strWork + "/burst-lftp",
                       options.strServerRoot + "/burst-lftp", runLftp, nullptr};
        RunBesideEvents([&] {
            for (int nRound = 0; nRound < options.nBursts; ++nRound) {
                // A checkout goes to the other branch; a loop writes new contents.
                const std::string strBranch = bGit ? (nRound % 2 == 0 ? "b" : "a") : "";
                std::vector<std::string> contents;
                if (bGit) {
                    contents = nRound % 2 == 0 ? b : a;
                } else {
                    for (int i = 0; i < kBurstFiles; ++i)
                        contents.push_back(RandomText(random));
                }
                BurstSide* sides[] = {&ferno, &peer, &lftp};
                for (int nSide = 0; nSide < 3; ++nSide)
                    TimeOneBurst(*sides[(nRound + nSide) % 3], options, names, contents, strBranch);
            }
        });
        StopWatch(dlg);
        std::printf("  %s, %d files of 4 KiB, %d bursts each:\n",
                    bGit ? "git checkout of another branch" : "a loop of writes", kBurstFiles,
                    options.nBursts);
        PrintBurst(ferno);
        PrintBurst(peer);
        PrintBurst(lftp);
        std::fflush(stdout);
        if (!ferno.times.empty() && !lftp.times.empty())
            std::printf("    ferno / lftp: %.2f (target <= 1.00)\n",
                        Percentile(ferno.times, 0.5) / Percentile(lftp.times, 0.5));
        bOk = bOk && ferno.nFailures == 0 && peer.nFailures == 0 && lftp.nFailures == 0;
    }
    return bOk;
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

// The floor of a pass over every file: the change test's own system calls alone, one fstatat by
// name on the held directory.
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
    std::printf("%s median %8.3f ms  (min %.3f, max %.3f)\n", pszWhat, Percentile(samples, 0.5),
                *itMin, *itMax);
}

// The real settle handler, timed on the window's thread from its call to its return: the change
// tests and the hand-over of what changed to the upload thread. The 10 ms of quiet before it is
// not in the figure; the upload after it runs on the upload thread and is waited for untimed.
double TimeSettledPass(CBenchDlg& dlg) {
    const Clock::time_point tStart = Clock::now();
    dlg.OnSettled();
    const double dPass = Milliseconds(Clock::now() - tStart);
    while (dlg.IsPassRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return dPass;
}

// Two passes with the window watching that many files: after one save of a watched file (the
// pass inotify names it to), and the pass over every file that an overflow or the tick's net
// beneath the notice runs (there a write of an unwatched file sets the signal).
bool MeasurePasses(CBenchDlg& dlg, const Options& options, const std::string& strDirectory,
                   const std::vector<std::string>& names) {
    std::vector<double> named, full, floor;
    bool bPassesRan = true;
    int nSave = 0;
    const auto timeNamed = [&] {
        WriteWhole(strDirectory + "/" + names[names.size() / 2],
                   "saved " + std::to_string(++nSave));
        bPassesRan = dlg.m_changeSignal.IsSet() && bPassesRan;
        const double dPass = TimeSettledPass(dlg);
        bPassesRan = !dlg.m_changeSignal.IsSet() && bPassesRan;
        return dPass;
    };
    const auto timeFull = [&] {
        WriteWhole(strDirectory + "/" + kNoiseName, "noise");
        // The signal tested here takes the notice: the tick finds it set and asks for a full pass.
        bPassesRan = dlg.m_changeSignal.IsSet() && bPassesRan;
        dlg.OnWatchTick();
        const double dPass = TimeSettledPass(dlg);
        bPassesRan = !dlg.m_changeSignal.IsSet() && bPassesRan;
        return dPass;
    };
    for (int i = 0; i <= options.nPasses; ++i) {
        double dNamed = 0, dFull = 0, dFloor = 0;
        // Each measure starts after a pause, as a tick's pass does, and each goes first in turn.
        for (int nStep = 0; nStep < 3; ++nStep) {
            RunEventsFor(20ms);
            switch ((i + nStep) % 3) {
            case 0:
                dNamed = timeNamed();
                break;
            case 1:
                dFull = timeFull();
                break;
            default:
                dFloor = TimeHeldDirectoryChecks(strDirectory, names);
                break;
            }
        }
        // The first round warms the caches up and is not counted.
        if (i > 0) {
            named.push_back(dNamed);
            full.push_back(dFull);
            floor.push_back(dFloor);
        }
    }
    if (!bPassesRan)
        return false;
    std::printf("  %6zu files:\n", names.size());
    PrintSpread("    pass after one save (target <= 5 ms)", named);
    PrintSpread("    pass over every file              ", full);
    PrintSpread("    floor: an fstatat of each file    ", floor);
    std::printf("    full pass / floor: %.2f\n", Percentile(full, 0.5) / Percentile(floor, 0.5));
    // Every save was uploaded; the full passes found nothing.
    return CountLines(options.strCommandLog, "RNTO") > 0;
}

// The resident set of this process, in kB.
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string strLine; std::getline(status, strLine);) {
        if (strLine.rfind("VmRSS:", 0) == 0)
            return std::stol(strLine.substr(6));
    }
    return -1;
}

// The click on the toggle that starts watching that many files, timed until it returns (the
// window answers nothing before), with the growth of the resident set, and the stop.
bool MeasureStarts(CBenchDlg& dlg, const Options& options) {
    std::printf("start watching (the toggle's click until it returns, with the log popup's one "
                "paint; target <= 300 ms at 10,000 files):\n");
    for (const int nFiles : options.startSizes) {
        const std::string strDirectory = options.strWork + "/many-" + std::to_string(nFiles);
        const std::vector<std::string> names = MakeManyFiles(strDirectory, nFiles);
        RunEventsFor(200ms);
        const long nRssBefore = ResidentKb();
        const Clock::time_point tStart = Clock::now();
        if (!StartWatch(dlg, options, strDirectory, names, "/many/")) {
            std::printf("  %6d files: the watch did not start\n", nFiles);
            return false;
        }
        const double dStart = Milliseconds(Clock::now() - tStart);
        const long nRssAfter = ResidentKb();
        const Clock::time_point tStop = Clock::now();
        StopWatch(dlg);
        const double dStop = Milliseconds(Clock::now() - tStop);
        std::printf("  %6d files: start %8.1f ms, RSS +%ld kB (%.2f kB a file), stop %.1f ms\n",
                    nFiles, dStart, nRssAfter - nRssBefore,
                    static_cast<double>(nRssAfter - nRssBefore) / nFiles, dStop);
    }
    return true;
}
double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The whole process while the watch waits with nothing changing: both timers tick, nothing else.
bool MeasureIdle(CBenchDlg& dlg, const Options& options, int nFiles) {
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

bool MeasureManyFiles(CBenchDlg& dlg, const Options& options) {
    std::printf("passes on the window's thread, median of %d:\n", options.nPasses);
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
bool ParseOptions(const QCoreApplication& application, Options& options, QString& strError) {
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
    const QCommandLineOption only(
        QStringLiteral("only"),
        QStringLiteral("The measures to run, comma-separated: latency, bursts, starts, passes."),
        QStringLiteral("list"));
    const QCommandLineOption oursLast(
        QStringLiteral("ours-last-command"),
        QStringLiteral("The logged command that ends an upload of ours; empty: none is logged."),
        QStringLiteral("verb"), QStringLiteral("RNTO"));
    parser.addOptions({server, user, password, serverRoot, commandLog, work, peerDir, saves, passes,
                       idleSeconds, only, oursLast});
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
    options.strOursLastCommand = parser.value(oursLast).toStdString();
    if (parser.isSet(only)) {
        options.parts.clear();
        for (const QString& strPart : parser.value(only).split(QLatin1Char(',')))
            options.parts.push_back(strPart.trimmed().toStdString());
    }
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
    Options options;
    QString strError;
    if (!ParseOptions(application, options, strError)) {
        std::fprintf(stderr, "%s: %s (see --help)\n", argv[0], qPrintable(strError));
        return 2;
    }
    InitWidgetsApplication();
    CBenchDlg dlg;
    // On the screen, as users have it: the window and its popup paint for real.
    dlg.show();
    RunEventsFor(500ms);
    bool bOk = true;
    if (options.Runs("latency"))
        bOk = MeasureLatency(dlg, options) && bOk;
    std::fflush(stdout);
    if (options.Runs("bursts"))
        bOk = MeasureBursts(dlg, options) && bOk;
    std::fflush(stdout);
    if (options.Runs("starts"))
        bOk = MeasureStarts(dlg, options) && bOk;
    std::fflush(stdout);
    if (options.Runs("passes"))
        bOk = MeasureManyFiles(dlg, options) && bOk;
    if (!bOk)
        std::fprintf(stderr, "some measurement failed; its figures are not to be trusted\n");
    return bOk ? 0 : 1;
}
