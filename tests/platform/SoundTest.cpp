// The alert sounds on a machine without a sound device: each beep ends without a sound and
// without a line on standard error.
#include "platform/Sound.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Sends this process's standard error into a file for as long as it lives.
class CCapturedStderr {
public:
    explicit CCapturedStderr(const QString& strPath) {
        std::fflush(stderr);
        m_nSaved = dup(STDERR_FILENO);
        const int nFile =
            open(strPath.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(nFile, STDERR_FILENO);
        close(nFile);
    }
    ~CCapturedStderr() {
        std::fflush(stderr);
        dup2(m_nSaved, STDERR_FILENO);
        close(m_nSaved);
    }
    CCapturedStderr(const CCapturedStderr&) = delete;
    CCapturedStderr& operator=(const CCapturedStderr&) = delete;

private:
    int m_nSaved = -1;
};

} // namespace

class SoundTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void beepWithoutDeviceIsSilent_data();
    void beepWithoutDeviceIsSilent();

private:
    QTemporaryDir m_dir;
};

// libcanberra takes the ALSA backend, and ALSA reads a configuration that defines no device at
// all: a machine with no sound card and no sound server, whatever this machine has.
void SoundTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    const QString strConfig = m_dir.filePath("asound.conf");
    QFile config(strConfig);
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.close();
    qputenv("CANBERRA_DRIVER", "alsa");
    qputenv("ALSA_CONFIG_PATH", strConfig.toLocal8Bit());
}

void SoundTest::beepWithoutDeviceIsSilent_data() {
    QTest::addColumn<unsigned>("nKind");
    // The first row also makes the sound context, where ALSA first looks for a device.
    QTest::newRow("error") << platform::MB_ICONERROR;
    QTest::newRow("warning") << platform::MB_ICONWARNING;
    QTest::newRow("information") << platform::MB_ICONINFORMATION;
    QTest::newRow("unknown kind") << 0u;
}

void SoundTest::beepWithoutDeviceIsSilent() {
    QFETCH(unsigned, nKind);
    const QString strLog = m_dir.filePath(QString("stderr-%1").arg(nKind));
    {
        const CCapturedStderr captured(strLog);
        platform::MessageBeep(nKind);
    }
    QFile log(strLog);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray printed = log.readAll();
    QVERIFY2(printed.isEmpty(), printed.constData());
}

QTEST_GUILESS_MAIN(SoundTest)
#include "SoundTest.moc"
