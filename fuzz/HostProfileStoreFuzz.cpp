// The profile store over a damaged settings file of any content. Reading never crashes, never
// writes, and gives the same answers twice; a profile written afterwards reads back whole
// (password included), the profiles that could be read before read the same, a file that Qt
// cannot keep as it stood is first copied byte for byte, once, and a removal moves the rest
// down.
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzHome.h"
#include "log/LogSink.h"
#include "profiles/HostProfileStore.h"

#include <QtGlobal>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

class CNoLog : public CLogSink {
public:
    void AddLog(std::string) override {}
};

// More profiles are read only to the first few; a long list costs time, not coverage.
constexpr int kProfilesChecked = 4;

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Writes the file with a modification time of its own: Qt keeps a parsed file by its name and
// reads it again only when its size or time changed, and inputs come faster than the clock.
void WriteSettings(const fs::path& path, const std::string& strBytes) {
    static long nStamp = 1000000000;
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
        FUZZ_CHECK(file.good());
    }
    const timespec times[2] = {{++nStamp, 0}, {nStamp, 0}};
    FUZZ_CHECK(::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0);
}

// The copies of damaged files that the store kept, removed from the directory as they are read.
std::vector<std::string> TakeKeptCopies(const fs::path& settings) {
    std::vector<std::string> copies;
    const std::string strStem = settings.filename().string() + ".unreadable-";
    for (const fs::directory_entry& entry : fs::directory_iterator(settings.parent_path())) {
        const std::string strName = entry.path().filename().string();
        if (strName.starts_with(strStem)) {
            copies.push_back(ReadFile(entry.path()));
            fs::remove(entry.path());
        }
        // A check copy left behind would be a leaked temporary file.
        FUZZ_CHECK(strName.find(".check-") == std::string::npos);
    }
    return copies;
}

bool IsUtf8ForQt(const std::string& strBytes) {
    return fuzz::IsValidUtf8(strBytes) && strBytes.find('\0') == std::string::npos;
}

CHostProfile TakeProfile(FuzzedDataProvider& provider) {
    CHostProfile profile;
    for (std::string* pstrValue :
         {&profile.m_strServerName, &profile.m_strUserName, &profile.m_strPassword,
          &profile.m_strUploadPath, &profile.m_strLocalPath, &profile.m_strSelectedFiles})
        *pstrValue = provider.ConsumeRandomLengthString(64);
    // A server field with a user part is refused before anything is stored.
    std::replace(profile.m_strServerName.begin(), profile.m_strServerName.end(), '@', '_');
    profile.m_bPassive = provider.ConsumeIntegral<int>();
    profile.m_bBinary = provider.ConsumeIntegral<int>();
    return profile;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::MakePrivateHome();
    // Qt's warnings about the damaged file would only slow the run down.
    qInstallMessageHandler([](QtMsgType nType, const QMessageLogContext&, const QString&) {
        if (nType == QtFatalMsg)
            std::abort();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider provider(pData, nSize);
    std::string strName = provider.ConsumeRandomLengthString(32);
    if (strName.empty())
        strName = "n";
    const CHostProfile written = TakeProfile(provider);
    const std::string strFile = provider.ConsumeRemainingBytesAsString();

    CNoLog log;
    CHostProfileStore store(&log);
    const fs::path settings = CHostProfileStore::GetSettingsFilePath();
    fs::create_directories(settings.parent_path());
    TakeKeptCopies(settings);
    WriteSettings(settings, strFile);

    // Reading.
    const std::vector<std::string> names = store.ReadNameList();
    const int nCount = static_cast<int>(names.size());
    std::vector<CHostProfile> profiles;
    for (int i = 0; i < nCount; ++i) {
        FUZZ_CHECK(!names[static_cast<std::size_t>(i)].empty());
        FUZZ_CHECK(store.ReadName(i) == names[static_cast<std::size_t>(i)]);
        if (i < kProfilesChecked)
            profiles.push_back(store.ReadProfile(i));
    }
    FUZZ_CHECK(store.ReadName(nCount).empty());
    FUZZ_CHECK(store.ReadName(-1).empty());
    FUZZ_CHECK(store.ReadProfile(-1).m_strSelectedFiles == "||");
    FUZZ_CHECK(store.ReadNameList() == names);
    for (std::size_t i = 0; i < profiles.size(); ++i)
        FUZZ_CHECK(store.ReadProfile(static_cast<int>(i)) == profiles[i]);
    FUZZ_CHECK(ReadFile(settings) == strFile);
    FUZZ_CHECK(TakeKeptCopies(settings).empty());

    // Writing after the damaged file: appended at n.
    store.WriteProfile(nCount, strName, written);
    const std::vector<std::string> copies = TakeKeptCopies(settings);
    FUZZ_CHECK(copies.size() <= 1);
    if (!copies.empty())
        FUZZ_CHECK(copies.front() == strFile);
    // Qt loses a NUL and bytes that are not UTF-8; such a file is always kept first.
    if (!IsUtf8ForQt(strFile))
        FUZZ_CHECK(copies.size() == 1);
    FUZZ_CHECK(store.ReadName(nCount) == strName);
    FUZZ_CHECK(store.ReadProfile(nCount) == written);
    const std::vector<std::string> after = store.ReadNameList();
    FUZZ_CHECK(after.size() > names.size());
    FUZZ_CHECK(std::equal(names.begin(), names.end(), after.begin()));
    for (std::size_t i = 0; i < profiles.size(); ++i)
        FUZZ_CHECK(store.ReadProfile(static_cast<int>(i)) == profiles[i]);

    // Removing the first of them moves every later one down and ends the list at the new end.
    store.RemoveProfile(0, nCount + 1);
    const std::vector<std::string> moved = store.ReadNameList();
    FUZZ_CHECK(static_cast<int>(moved.size()) == nCount);
    FUZZ_CHECK(std::equal(names.begin() + (nCount > 0 ? 1 : 0), names.end(), moved.begin()));
    if (nCount > 0) {
        FUZZ_CHECK(moved.back() == strName);
        FUZZ_CHECK(store.ReadProfile(nCount - 1) == written);
    }
    // Qt may write back what it made of the damage in a form it cannot read (a group name with
    // a backslash): that is kept once, and the store's values alone are written from then on.
    const std::size_t nCopies = copies.size() + TakeKeptCopies(settings).size();
    FUZZ_CHECK(nCopies <= 1);
    store.WriteProfile(nCount, strName, written);
    FUZZ_CHECK(TakeKeptCopies(settings).size() + nCopies <= 1);
    FUZZ_CHECK(store.ReadProfile(nCount) == written);
    return 0;
}
