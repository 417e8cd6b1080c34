// The store of kept connections: a store is served to one upload at a time and only under its
// own key, one given back in place of another closes the other, and stores close after their
// idle time, all of them at the end.
#include "transfer/KeptConnections.h"

#include <QtTest>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// A store that notes its close (its destruction) under its name.
class CNotedStore : public CRemoteStore {
public:
    CNotedStore(std::string strName, std::vector<std::string>& closed)
        : m_strName(std::move(strName)), m_closed(closed) {}
    ~CNotedStore() override { m_closed.push_back(m_strName); }
    UploadResult Store(const StoreRequest&, const platform::CLocalFile&,
                       const platform::LocalFileFacts&) override {
        return {};
    }
    bool HasAtomicReplace() const override { return true; }
    void SetCancelFlag(const CCancelFlag*) override {}
    const std::string m_strName;

private:
    std::vector<std::string>& m_closed;
};

using Clock = CKeptConnections::Clock;

} // namespace

class KeptConnectionsTest : public QObject {
    Q_OBJECT

private slots:
    void servesEachStoreOnceUnderItsKey();
    void replacedStoreCloses();
    void closesIdleStoresInTime();
    void closeAllClosesEveryStore();
};

void KeptConnectionsTest::servesEachStoreOnceUnderItsKey() {
    std::vector<std::string> closed;
    CKeptConnections kept;
    QVERIFY(kept.Take("a") == nullptr);
    kept.GiveBack("a", std::make_unique<CNotedStore>("a1", closed));
    QVERIFY(kept.Take("b") == nullptr);
    std::unique_ptr<CRemoteStore> pTaken = kept.Take("a");
    QVERIFY(pTaken != nullptr);
    QCOMPARE(static_cast<CNotedStore*>(pTaken.get())->m_strName, std::string("a1"));
    // Taken, it serves no second upload meanwhile.
    QVERIFY(kept.Take("a") == nullptr);
    QVERIFY(closed.empty());
}

void KeptConnectionsTest::replacedStoreCloses() {
    std::vector<std::string> closed;
    CKeptConnections kept;
    kept.GiveBack("a", std::make_unique<CNotedStore>("a1", closed));
    kept.GiveBack("a", std::make_unique<CNotedStore>("a2", closed));
    QCOMPARE(closed, std::vector<std::string>{"a1"});
    std::unique_ptr<CRemoteStore> pTaken = kept.Take("a");
    QCOMPARE(static_cast<CNotedStore*>(pTaken.get())->m_strName, std::string("a2"));
}

void KeptConnectionsTest::closesIdleStoresInTime() {
    std::vector<std::string> closed;
    CKeptConnections kept;
    const Clock::time_point tGiven = Clock::now();
    kept.GiveBack("a", std::make_unique<CNotedStore>("a", closed));
    const Clock::time_point tNext = kept.CloseIdle(tGiven);
    QVERIFY(closed.empty());
    QVERIFY(tNext >= tGiven + CKeptConnections::kIdleClose);
    QVERIFY(tNext <= Clock::now() + CKeptConnections::kIdleClose);
    QCOMPARE(kept.CloseIdle(tNext), Clock::time_point::max());
    QCOMPARE(closed, std::vector<std::string>{"a"});
    QVERIFY(kept.Take("a") == nullptr);
}

void KeptConnectionsTest::closeAllClosesEveryStore() {
    std::vector<std::string> closed;
    CKeptConnections kept;
    kept.GiveBack("a", std::make_unique<CNotedStore>("a", closed));
    kept.GiveBack("b", std::make_unique<CNotedStore>("b", closed));
    kept.CloseAll();
    std::sort(closed.begin(), closed.end());
    QCOMPARE(closed, (std::vector<std::string>{"a", "b"}));
    QCOMPARE(kept.CloseIdle(Clock::now()), Clock::time_point::max());
}

QTEST_GUILESS_MAIN(KeptConnectionsTest)
#include "KeptConnectionsTest.moc"
