// The upload path: "/" at both ends whatever the user typed.
#include "app/UploadPath.h"

#include <QtTest>

// Runs Normalise on one typed path per row and compares the whole result, so both a missing slash
// and a doubled one fail.
class UploadPathTest : public QObject {
    Q_OBJECT

private slots:
    void normalise_data();
    void normalise();
};

void UploadPathTest::normalise_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("normalised");
    // One slash serves as both ends here; adding one at each end without looking would give "//".
    QTest::newRow("empty") << ""
                           << "/";
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("neither end") << "htdocs"
                                 << "/htdocs/";
    QTest::newRow("front only") << "/htdocs"
                                << "/htdocs/";
    QTest::newRow("end only") << "htdocs/"
                              << "/htdocs/";
    QTest::newRow("nested") << "www/site"
                            << "/www/site/";
    // A path that is already normalised comes back unchanged, so applying Normalise again does no
    // harm.
    QTest::newRow("both ends") << "/a/b/"
                               << "/a/b/";
    QTest::newRow("japanese") << "公開"
                              << "/公開/";
    // A blank is treated as a name like any other and is not trimmed away.
    QTest::newRow("blank kept") << " "
                                << "/ /";
}

void UploadPathTest::normalise() {
    QFETCH(QString, typed);
    QFETCH(QString, normalised);
    QCOMPARE(QString::fromStdString(uploadpath::Normalise(typed.toStdString())), normalised);
}

QTEST_GUILESS_MAIN(UploadPathTest)
#include "UploadPathTest.moc"
