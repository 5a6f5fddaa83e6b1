// SPDX-License-Identifier: GPL-3.0-or-later
#include "dump/serialport.h"
#include "dump/session.h"
#include "support/ordinaryuser.h"
#include "support/ptypair.h"

#include <QFileInfo>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using tarvik::SerialPort;
using tarvik::SerialService;
using OpenError = tarvik::SerialService::OpenError;

namespace {

// Opens with NewOnly, so it fails if a lock file is already there, and succeeds only when every
// byte of text is written.
bool writeLock(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(text) == text.size();
}


// The lock file of a device in the lock folder (the test's own, see initTestCase()).
QString lockPath(const QString &device)
{
    // canonicalFilePath() is empty when the path does not resolve, for example for a missing
    // device. The given path is then used as it is, so even a missing device has a lock path. A
    // symlink and its target map to the same lock.
    const QString canonical = QFileInfo(device).canonicalFilePath();
    return tarvik::serialLockPath(canonical.isEmpty() ? device : canonical);
}

// Uses lstat rather than stat, so a lock file that is itself a symlink, even a dangling one, still
// counts as present.
bool lockFileExists(const QString &device)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(lockPath(device)).constData(), &st) == 0;
}

// The port as a session sets it up to open a device.
void setUp(SerialPort &port, const QString &device)
{
    // Every test opens its port through this helper, so a port starts with the session's line
    // settings unless the test changes them afterwards, as lineSettings() does.
    tarvik::Session::applyLineSettings(port);
    port.setDevice(device);
}

} // namespace

class TestSerialPort : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openAndClose();
    void lineSettings_data();
    void lineSettings();
    void invalidSettingsFailOpen();
    void read_data();
    void read();
    void wholeBlockReply();
    void awaitedReply_data();
    void awaitedReply();
    void output_data();
    void output();
    void discard();
    void closedPortIsInert();
    void openErrors_data();
    void openErrors();
    void busy_data();
    void busy();
    void permissionDenied();
    void staleLockOfAnotherUser();
    void hangUp();

private:
    // Replaced in init() before each test and dropped in cleanup(). A test that changes the
    // slave's mode or closes the master therefore leaves nothing behind for the next test.
    QScopedPointer<PtyPair> m_pty;
    // Lives for the whole test case, unlike the pseudo-terminal, so all tests share one lock
    // folder.
    QTemporaryDir m_lockFolder;
};

void TestSerialPort::initTestCase()
{
    QVERIFY(m_lockFolder.isValid());
    // Reached by an ordinary user's probe too.
    QCOMPARE(::chmod(QFile::encodeName(m_lockFolder.path()).constData(), 01777), 0);
    // initTestCase() runs before any test function, so every test's lock paths fall in this
    // folder.
    qputenv("TARVIK_LOCK_FOLDER", QFile::encodeName(m_lockFolder.path()));
}

void TestSerialPort::init()
{
    m_pty.reset(new PtyPair);
    QVERIFY(m_pty->isValid());
}

void TestSerialPort::cleanup()
{
    m_pty.reset();
}

void TestSerialPort::openAndClose()
{
    SerialPort port;
    setUp(port, m_pty->slavePath());
    QSignalSpy closed(&port, &SerialService::portClosed);
    QVERIFY(!port.isOpen());

    // Two rounds show that a closed port can be opened again. Each close emits portClosed once and
    // removes the lock file.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(port.open(), OpenError::None);
        QVERIFY(port.isOpen());
        QCOMPARE(port.devicePath(), m_pty->slavePath());
        QVERIFY(lockFileExists(m_pty->slavePath()));

        port.close();
        QVERIFY(!port.isOpen());
        // Round 0 expects 1 close signal and round 1 expects 2.
        QCOMPARE(closed.count(), round + 1);
        QVERIFY(!lockFileExists(m_pty->slavePath()));
    }

    // Closing a closed port changes nothing.
    port.close();
    // Still 2: the extra close neither signals nor fails.
    QCOMPARE(closed.count(), 2);
}

// The pseudo-terminal driver always keeps 8 data bits without parity, so only
// the speed, the stop bits and the flow control can be seen on it.
void TestSerialPort::lineSettings_data()
{
    QTest::addColumn<tarvik::LineSettings>("settings");
    QTest::addColumn<speed_t>("speed");
    QTest::addColumn<bool>("twoStops");

    // The session's own settings, which the row name gives as 115200 baud with one stop bit.
    QTest::newRow("115200,N,8,1") << tarvik::Session::Line << speed_t(B115200) << false;
    QTest::newRow("9600,E,7,2") << tarvik::LineSettings{9600, QSerialPort::EvenParity, QSerialPort::Data7,
                                                        QSerialPort::TwoStop}
                                << speed_t(B9600) << true;
}

void TestSerialPort::lineSettings()
{
    QFETCH(tarvik::LineSettings, settings);
    QFETCH(speed_t, speed);
    QFETCH(bool, twoStops);

    SerialPort port;
    setUp(port, m_pty->slavePath());
    port.setLineSettings(settings);
    QCOMPARE(port.lineSettings(), settings);
    QCOMPARE(port.open(), OpenError::None);

    termios tio{};
    // Reads the settings through the slave keeper's own descriptor. Termios settings belong to the
    // terminal, not to a descriptor, so this sees what the port set.
    QCOMPARE(::tcgetattr(m_pty->slaveKeeperFd(), &tio), 0);
    QCOMPARE(::cfgetospeed(&tio), speed);
    QCOMPARE(::cfgetispeed(&tio), speed);
    QCOMPARE(bool(tio.c_cflag & CSTOPB), twoStops);
    // Neither hardware (RTS/CTS) nor software (XON/XOFF) flow control may be on.
    QVERIFY(!(tio.c_cflag & CRTSCTS));
    QVERIFY(!(tio.c_iflag & (IXON | IXOFF)));
    // Raw: bytes pass as they are.
    QVERIFY(!(tio.c_iflag & (ICRNL | INLCR | ISTRIP)));
    QVERIFY(!(tio.c_oflag & OPOST));
    QVERIFY(!(tio.c_lflag & (ICANON | ECHO | ISIG)));
}

void TestSerialPort::invalidSettingsFailOpen()
{
    SerialPort port;
    setUp(port, m_pty->slavePath());
    // Speed 0, with the other members left at their defaults. The open must fail as Other, and its
    // message must name the speed.
    port.setLineSettings(tarvik::LineSettings{0});
    QCOMPARE(port.open(), OpenError::Other);
    QVERIFY(!port.isOpen());
    QVERIFY2(port.errorString().contains(QLatin1String("speed 0")), qPrintable(port.errorString()));
}

void TestSerialPort::read_data()
{
    QTest::addColumn<bool>("asText");
    QTest::addColumn<QByteArray>("bytes");

    // The length 8 is given explicitly because the literal holds a NUL; without it the array would
    // end at the first byte.
    const QByteArray mixed("A\0B\xff\x80\x7f\r\n", 8);
    QTest::newRow("text") << true << mixed;
    QTest::newRow("binary") << false << mixed;
    QTest::newRow("text NUL only") << true << QByteArray(1, '\0');
    QTest::newRow("binary 0xFF only") << false << QByteArray(1, '\xff');
}

void TestSerialPort::read()
{
    QFETCH(bool, asText);
    QFETCH(QByteArray, bytes);

    SerialPort port;
    setUp(port, m_pty->slavePath());
    QCOMPARE(port.open(), OpenError::None);
    QSignalSpy readyRead(&port, &SerialService::readyRead);

    QVERIFY(m_pty->writeAll(bytes));
    QTRY_COMPARE(port.bytesWaiting(), int(bytes.size()));
    QVERIFY(readyRead.count() > 0);

    if (asText) {
        const QString text = port.readText();
        QCOMPARE(text.size(), bytes.size());
        for (qsizetype i = 0; i < bytes.size(); ++i)
            QCOMPARE(text.at(i).unicode(), ushort(quint8(bytes.at(i))));
    } else {
        QCOMPARE(port.readBytes(), bytes);
    }
    // A read takes everything that was waiting.
    QCOMPARE(port.bytesWaiting(), 0);
}

void TestSerialPort::wholeBlockReply()
{
    SerialPort port;
    setUp(port, m_pty->slavePath());
    QCOMPARE(port.open(), OpenError::None);

    // 1025 bytes of the pattern i*7 truncated to a byte, so the bytes vary and a lost or reordered
    // byte shows.
    QByteArray reply(1025, Qt::Uninitialized);
    for (int i = 0; i < reply.size(); ++i)
        reply[i] = char(i * 7);
    QVERIFY(m_pty->writeAll(reply));
    QTRY_COMPARE(port.bytesWaiting(), 1025);

    const QByteArray got = port.readBytes();
    QCOMPARE(got.size(), 1025);
    QCOMPARE(got, reply);
    QCOMPARE(port.bytesWaiting(), 0);
}

// A reader that awaits a whole reply still gets every byte of one that comes
// in pieces, and hears of a device lost while its reading is put off.
void TestSerialPort::awaitedReply_data()
{
    QTest::addColumn<bool>("hangUp");

    QTest::newRow("whole reply in pieces") << false;
    QTest::newRow("hang-up part way") << true;
}

void TestSerialPort::awaitedReply()
{
    QFETCH(bool, hangUp);

    SerialPort port;
    setUp(port, m_pty->slavePath());
    QCOMPARE(port.open(), OpenError::None);
    QSignalSpy lost(&port, &SerialService::portLost);

    QByteArray reply(1025, Qt::Uninitialized);
    for (int i = 0; i < reply.size(); ++i)
        reply[i] = char(i * 13);
    // 1025 = 11 * 93 + 2, so the loop below sends eleven 93-byte pieces after the first, and mid()
    // trims the last to 2 bytes.
    constexpr int Piece = 93;
    // Asked for before any byte arrives. The next check still expects the first 93 bytes to be
    // counted as waiting.
    port.awaitBytes(int(reply.size()));
    QVERIFY(m_pty->writeAll(reply.left(Piece)));
    QTRY_COMPARE(port.bytesWaiting(), Piece);
    if (hangUp) {
        // Sends 465 more bytes, 558 of 1025 in all, then hangs up. The loss must be reported once
        // even though the awaited count is never reached.
        QVERIFY(m_pty->writeAll(reply.mid(Piece, 5 * Piece)));
        m_pty->closeMaster();
        QTRY_COMPARE(lost.count(), 1);
        return;
    }
    for (int at = Piece; at < reply.size(); at += Piece)
        QVERIFY(m_pty->writeAll(reply.mid(at, Piece)));
    QTRY_COMPARE(port.bytesWaiting(), int(reply.size()));
    QCOMPARE(port.readBytes(), reply);
    QCOMPARE(lost.count(), 0);
}

void TestSerialPort::output_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("NUL") << QByteArray(1, '\0');
    QTest::newRow("above 0x7F") << QByteArray("\x80\xe9\xff");
    QTest::newRow("request with CR LF") << QByteArray("REQUEST_V616\r\n");
    QTest::newRow("block request with CR") << QByteArray("REQUEST_1024DOWN:7\r");
    // With no bytes, the read below expects only the trailing '#'.
    QTest::newRow("empty") << QByteArray();
}

void TestSerialPort::output()
{
    QFETCH(QByteArray, bytes);

    SerialPort port;
    setUp(port, m_pty->slavePath());
    QCOMPARE(port.open(), OpenError::None);
    port.send(bytes);
    // The '#' marks the end. Reading exactly size + 1 bytes shows that both sends arrived, in
    // order and unchanged.
    port.send("#");
    // Closing right after a send must not lose it.
    port.close();

    QCOMPARE(m_pty->readExactly(int(bytes.size()) + 1), bytes + '#');
}

void TestSerialPort::discard()
{
    SerialPort port;
    setUp(port, m_pty->slavePath());
    QCOMPARE(port.open(), OpenError::None);

    QVERIFY(m_pty->writeAll(QByteArray(300, 'x')));
    QTRY_COMPARE(port.bytesWaiting(), 300);
    // Drops the 300 buffered bytes at once. The later "new" still arrives normally.
    port.discardInput();
    QCOMPARE(port.bytesWaiting(), 0);

    QVERIFY(m_pty->writeAll("new"));
    QTRY_COMPARE(port.bytesWaiting(), 3);
    QCOMPARE(port.readBytes(), QByteArray("new"));
}

// The port is never opened. Each call must return empty or do nothing, and nothing may reach the
// master side.
void TestSerialPort::closedPortIsInert()
{
    SerialPort port;
    setUp(port, m_pty->slavePath());
    QCOMPARE(port.bytesWaiting(), 0);
    port.discardInput();
    port.send("lost");
    QCOMPARE(port.readText(), QString());
    QCOMPARE(port.readBytes(), QByteArray());
    QCOMPARE(m_pty->readAvailable(), QByteArray());
}

void TestSerialPort::openErrors_data()
{
    QTest::addColumn<QString>("device"); // a file name inside a temporary folder, or empty for none
    QTest::addColumn<OpenError>("error");

    // The name is made inside an empty temporary folder, so no such device exists.
    QTest::newRow("missing device") << QStringLiteral("ttyUSB9") << OpenError::NotPresent;
    QTest::newRow("dangling link") << QStringLiteral("dangling") << OpenError::NotPresent;
    QTest::newRow("not a terminal") << QStringLiteral("plain-file") << OpenError::NotSerial;
    // An empty path counts as not present, not as some other failure.
    QTest::newRow("no device") << QString() << OpenError::NotPresent;
}

void TestSerialPort::openErrors()
{
    QFETCH(QString, device);
    QFETCH(OpenError, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The empty row keeps an empty path rather than the folder's own path.
    const QString path = device.isEmpty() ? QString() : dir.filePath(device);
    if (device == QLatin1String("dangling"))
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), path));
    if (device == QLatin1String("plain-file")) {
        QFile file(path);
        // Creates an empty regular file, which exists but is not a terminal.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    SerialPort port;
    setUp(port, path);
    QCOMPARE(port.open(), error);
    QVERIFY(!port.isOpen());
    // The path given is kept even after the open fails.
    QCOMPARE(port.devicePath(), path);
    QVERIFY(!port.errorString().isEmpty());

    // A failed open leaves the port closed and quiet.
    QSignalSpy closed(&port, &SerialService::portClosed);
    port.close();
    QCOMPARE(closed.count(), 0);
}

void TestSerialPort::busy_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<bool>("throughLink");

    QTest::newRow("second port") << QStringLiteral("port") << false;
    QTest::newRow("second port through a link") << QStringLiteral("port") << true;
    QTest::newRow("lock file of another program") << QStringLiteral("lock") << false;
    QTest::newRow("exclusive opener without a lock file") << QStringLiteral("exclusive") << false;
}

void TestSerialPort::busy()
{
    QFETCH(QString, holder);
    QFETCH(bool, throughLink);

    SerialPort first;
    setUp(first, m_pty->slavePath());
    bool lock = false;
    // -1 means no exclusive descriptor is held. The guard and the checks below rely on this.
    int exclusive = -1;
    // Closes the exclusive descriptor on every way out, including a failed QVERIFY or QCOMPARE and
    // the early return for root.
    const auto closeExclusive = qScopeGuard([&exclusive] {
        if (exclusive >= 0)
            ::close(exclusive);
    });
    if (holder == QLatin1String("port")) {
        QCOMPARE(first.open(), OpenError::None);
    } else if (holder == QLatin1String("exclusive")) {
        // O_NOCTTY keeps the test process from taking the pseudo-terminal as its controlling
        // terminal. TIOCEXCL then refuses any further open of it.
        exclusive = ::open(QFile::encodeName(m_pty->slavePath()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(exclusive >= 0);
        QCOMPARE(::ioctl(exclusive, TIOCEXCL), 0);
    } else {
        // Named after a live process: the one that started the test.
        QVERIFY(writeLock(lockPath(m_pty->slavePath()), QByteArray::number(qint64(::getppid())) + '\n'));
        lock = true;
    }

    QTemporaryDir dir;
    QString device = m_pty->slavePath();
    if (throughLink) {
        device = dir.filePath(QStringLiteral("tty-link"));
        QVERIFY(QFile::link(m_pty->slavePath(), device));
    }
    if (exclusive >= 0 && ::geteuid() == 0) {
        // An exclusive opener does not keep root out: an ordinary user tries.
        QCOMPARE(::chmod(QFile::encodeName(m_pty->slavePath()).constData(), 0666), 0);
        QVERIFY(openFolderToOrdinaryUser(dir.path()));
        // The probe's first string names the open error it got.
        QCOMPARE(probeOpenAsOrdinaryUser(device).value(0), QStringLiteral("Busy"));
        return;
    }
    SerialPort second;
    setUp(second, device);
    QCOMPARE(second.open(), OpenError::Busy);
    QVERIFY(!second.isOpen());

    // The holder's lock is untouched by the failed attempt.
    QCOMPARE(lockFileExists(m_pty->slavePath()), exclusive < 0);
    // Each holder lets go in its own way before the second port tries again.
    if (lock)
        QVERIFY(QFile::remove(lockPath(m_pty->slavePath())));
    if (exclusive >= 0)
        ::ioctl(exclusive, TIOCNXCL);
    first.close();
    QCOMPARE(second.open(), OpenError::None);
}

void TestSerialPort::permissionDenied()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("tty-link"));
    QVERIFY(QFile::link(m_pty->slavePath(), link));
    // Removes all rights on the slave. The next test gets a fresh pair from init().
    QCOMPARE(::chmod(QFile::encodeName(m_pty->slavePath()).constData(), 0), 0);
    if (::geteuid() == 0) {
        // The rights on a device do not hold for root: an ordinary user tries.
        QVERIFY(openFolderToOrdinaryUser(dir.path()));
        const QStringList probe = probeOpenAsOrdinaryUser(link);
        QCOMPARE(probe.value(0), QStringLiteral("PermissionDenied"));
        // The message names the path as given, the link, not the device it resolves to.
        QVERIFY2(probe.value(1).startsWith(QStringLiteral("No permission to open ") + link), qPrintable(probe.value(1)));
        // A refused open must leave no lock file behind.
        QVERIFY(!lockFileExists(m_pty->slavePath()));
        return;
    }

    SerialPort port;
    setUp(port, link);
    QCOMPARE(port.open(), OpenError::PermissionDenied);
    QVERIFY(!port.isOpen());
    QCOMPARE(port.devicePath(), link);
    QVERIFY(!lockFileExists(m_pty->slavePath()));
}

// A lock whose process is gone, in a folder where only its owner may remove
// it: the port is refused with what to remove, not as held by somebody.
void TestSerialPort::staleLockOfAnotherUser()
{
    // The lock has to be written by root and then met by an ordinary user.
    if (::geteuid() != 0)
        QSKIP("only root can leave a lock file that an ordinary user may not remove");
    const QString lock = lockPath(m_pty->slavePath());
    // A process ID padded with leading spaces. The test expects it to be treated as gone.
    QVERIFY(writeLock(lock, "  99999999\n"));
    // The lock folder has the sticky bit from initTestCase(), so only root can remove this file.
    // The guard removes it on every exit.
    const auto removeLock = qScopeGuard([&lock] { QFile::remove(lock); });
    // Opens the device to everyone, so the lock is the only thing in the way.
    QCOMPARE(::chmod(QFile::encodeName(m_pty->slavePath()).constData(), 0666), 0);
    const QStringList probe = probeOpenAsOrdinaryUser(m_pty->slavePath());
    QCOMPARE(probe.value(0), QStringLiteral("LockInTheWay"));
    QCOMPARE(probe.value(1), lock + QStringLiteral(" is a stale lock file (the process it names is gone) that this "
                                                   "user may not remove: remove it (it belongs to uid 0)"));
    // A refused open must not remove the lock.
    QVERIFY(QFileInfo::exists(lock));
}

void TestSerialPort::hangUp()
{
    SerialPort port;
    setUp(port, m_pty->slavePath());
    QCOMPARE(port.open(), OpenError::None);
    QSignalSpy lost(&port, &SerialService::portLost);
    QSignalSpy closed(&port, &SerialService::portClosed);

    // Closing the master side is a hang-up on the slave.
    m_pty->closeMaster();
    QVERIFY(lost.wait());
    // The first argument of portLost is a message, which must not be empty.
    QVERIFY(!lost.first().first().toString().isEmpty());
    // The device is let go at once, but the port stays open until closed.
    QTRY_VERIFY(!lockFileExists(m_pty->slavePath()));
    QVERIFY(port.isOpen());
    QCOMPARE(lost.count(), 1);
    QCOMPARE(closed.count(), 0);
    // After the loss, nothing is waiting. A send must not raise a second portLost, as the counts
    // after the close show.
    QCOMPARE(port.bytesWaiting(), 0);
    port.send("nowhere");

    port.close();
    QVERIFY(!port.isOpen());
    // Only the explicit close emits portClosed, once.
    QCOMPARE(closed.count(), 1);
    QCOMPARE(lost.count(), 1);
}

// Builds a main with a non-GUI application. Its event loop is what QTRY_* and QSignalSpy::wait()
// spin while they wait.
QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
