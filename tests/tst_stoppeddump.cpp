// SPDX-License-Identifier: GPL-3.0-or-later
// A stopped dump met by tarvik-dump end to end, as a technician with a noisy
// line and as a local user who can write the folder would meet it: whatever is
// done to the .part, its record or the folder, a run either refuses or ends
// with the box's exact flash under the dump's name.
#include "dump/dumpname.h"
#include "loadersim/loadersim.h"
#include "support/clirun.h"
#include "support/files.h"
#include "support/ordinaryuser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using tarvik::LoaderSim;

namespace {

const TarvikDump tarvikDump{QStringLiteral(TARVIK_DUMP)};
const QString LockFolderVariable = QStringLiteral("TARVIK_LOCK_FOLDER");

// The stopped dumps (.part files) in a folder.
QStringList partsIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
}

// The command after "<what> with: " in the text, up to the end of its line.
QString commandAfter(const QString &text, const QString &what)
{
    // "continue with: X" or "continue it with: X, or ..."
    QString marker = what + QStringLiteral(" with: ");
    qsizetype at = text.indexOf(marker);
    if (at < 0) {
        marker = what + QStringLiteral(" it with: ");
        at = text.indexOf(marker);
    }
    if (at < 0)
        return {};
    QString command = text.mid(at + marker.size()).section(u'\n', 0, 0);
    // "continue it with: X, or start again with: Y"
    if (const qsizetype comma = command.indexOf(QStringLiteral(", or ")); comma >= 0)
        command.truncate(comma);
    return command;
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The output folder of a row: the bench's own, or a tmpfs of `bytes` mounted
// over a folder of the test's (root only), let go of at the end.
struct Folder {
    QString path;
    QTemporaryDir mountPoint;
    bool mounted = false;

    ~Folder()
    {
        if (mounted)
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
    bool mountTmpfs(qint64 bytes)
    {
        path = mountPoint.path();
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) == 0;
        return mounted;
    }
};

// Makes the child process start with `mask` as its umask, and with a
// file-size limit of `sizeLimit` bytes when that is above 0.
std::function<void(QProcess &)> childSetUp(mode_t mask, rlim_t sizeLimit = 0)
{
    return [mask, sizeLimit](QProcess &process) {
        process.setChildProcessModifier([mask, sizeLimit] {
            ::umask(mask);
            if (sizeLimit > 0) {
                const rlimit limit{sizeLimit, sizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
        });
    };
}

} // namespace

class TestStoppedDump : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void verdict_data();
    void verdict();
};

void TestStoppedDump::initTestCase()
{
    static QTemporaryDir lockFolder;
    QVERIFY(lockFolder.isValid());
    QCOMPARE(::chmod(QFile::encodeName(lockFolder.path()).constData(), 01777), 0);
    qputenv(qPrintable(LockFolderVariable), QFile::encodeName(lockFolder.path()));
}

void TestStoppedDump::verdict_data()
{
    // The last run of a row, and what it must end with: its exit code, a text
    // that it says (PART: the stopped dump's .part, DEVICE: the port of the
    // last run, OUT: the folder), and whether the stopped dump's .part is
    // still byte for byte as the first run left it. A row that ends in a
    // next step follows it: the command printed must read the box whole.
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::addColumn<bool>("follow");

    QTest::newRow("total failed, then the record deleted")
            << "record deleted" << 2 << "PART holds every block of its range, and its run did not end well" << true;
    QTest::newRow("total failed, the same run again")
            << "total again" << 1 << "part-exists (PART holds a stopped dump of 1024 whole blocks)" << true;
    QTest::newRow("total failed on a full tmpfs")
            << "full disk" << 2 << "PART holds every block of its range, and its run did not end well" << true;
    QTest::newRow("umask 002 in a set-group-ID folder, then made group-writable")
            << "group writable" << 2 << "PART can be changed by other users: it is not continued." << true;
    QTest::newRow("a line error on the first compared block")
            << "line error first" << 1 << "check-error (block 0000 failed its check" << true;
    QTest::newRow("a line error on block k-2")
            << "line error k-2" << 1 << "check-error (block 0599 failed its check" << true;
    QTest::newRow("a model with an x, with --header")
            << "x model" << 0 << ": ok" << false;
    QTest::newRow("a two-port stop, then one port")
            << "two ports" << 1 << "part-exists (PART holds a stopped dump of 301 whole blocks)" << true;
    // A range's first block names no box: its record is found by the adapter and the range.
    QTest::newRow("a two-port stop of a range, then one port")
            << "two ports, a range" << 1 << "part-exists (PART holds a stopped dump of 296 whole blocks)" << true;
    QTest::newRow("a folder at the final name")
            << "folder at name" << 1 << "OUT/KSF-2100.bin is a folder: remove it, or choose another folder." << false;
    QTest::newRow("a file-size limit")
            << "size limit" << 1 << "File too large" << false;
}

void TestStoppedDump::verdict()
{
    QFETCH(QString, scenario);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QFETCH(bool, follow);

    Bench bench;
    Folder folder;
    folder.path = bench.out.path();
    if (scenario == u"full disk") {
        if (::geteuid() != 0)
            QSKIP("mounting a small tmpfs takes root");
        // Room for the whole .part and one record, not for the record's last write.
        QVERIFY(folder.mountTmpfs(qint64(257) * 4096));
    }
    const QString out = folder.path;
    QByteArray image = LoaderSim::defaultImage();
    if (scenario == u"x model") {
        // The header's "x" and a zero byte early in block 0 fit a shorter model too.
        image = LoaderSim::defaultImage("x-2100");
        image[5] = '\0';
    }
    const QStringList range = scenario.endsWith(u"a range") ? QStringList{"--start", "5", "--count", "400"}
                                                            : QStringList();
    const QByteArray dumped = range.isEmpty() ? image : image.mid(5 * 1024, 400 * 1024);
    QStringList firstArgs = QStringList{"-o", out, "--json"} + range;
    LoaderSim &first = bench.box(QStringLiteral("first"), image);
    QStringList firstPorts{"-p", bench.port("first")};
    std::function<void(QProcess &)> firstSetUp;
    if (scenario == u"record deleted" || scenario == u"total again" || scenario == u"full disk")
        first.setBadTotal(true);
    else if (scenario.startsWith(u"line error") || scenario == u"x model")
        first.setBadCheckBlock(600);
    else if (scenario.startsWith(u"two ports"))
        first.setBadCheckBlock(300);
    if (scenario == u"x model")
        firstArgs << "--header";
    if (scenario.startsWith(u"two ports")) {
        bench.box(QStringLiteral("second"));
        firstPorts << "-p" << bench.port("second");
    }
    QString setgidFolder;
    if (scenario == u"group writable") {
        first.setBadCheckBlock(310);
        setgidFolder = QDir(out).filePath("shared");
        QVERIFY(QDir().mkdir(setgidFolder));
        QCOMPARE(::chown(QFile::encodeName(setgidFolder).constData(), 0, ordinaryGroupId()), 0);
        QCOMPARE(::chmod(QFile::encodeName(setgidFolder).constData(), 02775), 0);
        firstArgs = QStringList{"-o", setgidFolder, "--json"};
        firstSetUp = childSetUp(002);
    }
    if (scenario == u"folder at name") {
        QVERIFY(QDir().mkdir(QDir(out).filePath("KSF-2100.bin")));
        QCOMPARE(::chown(QFile::encodeName(QDir(out).filePath("KSF-2100.bin")).constData(), ordinaryUserId(),
                         ordinaryGroupId()), 0);
    }
    if (scenario == u"size limit")
        firstSetUp = childSetUp(022, 600 * 1024);

    Result r = tarvikDump.run(firstPorts + firstArgs, {}, As::ThisUser, firstSetUp);
    QVERIFY(r.finished);
    const QString dumpFolder = setgidFolder.isEmpty() ? out : setgidFolder;

    if (scenario == u"folder at name") {
        // Stopped at block 0: the whole flash is not read only to fail at the end.
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.out.contains(QString(says).replace("OUT", out)), qPrintable(r.out + r.err));
        QCOMPARE(first.blocksServed(), QList<int>{0});
        QCOMPARE(partsIn(out), QStringList());
        return;
    }
    if (scenario == u"size limit") {
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.out.contains(says), qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains("file-error"), qPrintable(r.out));
        // The lock is let go of as at any other end.
        QCOMPARE(QDir(qEnvironmentVariable(qPrintable(LockFolderVariable))).entryList(QDir::Files | QDir::Hidden),
                 QStringList());
        QCOMPARE(readFile(bench.output("KSF-2100.bin.part")), image.left(600 * 1024));
        return;
    } else {
        QCOMPARE(r.exitCode, 1);
    }
    const QStringList parts = partsIn(dumpFolder);
    QCOMPARE(parts.size(), 1);
    const QString part = QDir(dumpFolder).filePath(parts.first());
    const QString record = part + ".state";
    const QByteArray stopped = readFile(part);

    if (scenario == u"full disk") {
        // Said in the summary and the JSON; the record that is left permits nothing.
        QVERIFY2(r.out.contains(QStringLiteral("%1.state could not be written: No space left on device").arg(part)),
                 qPrintable(r.out));
        QCOMPARE(r.json.value(0).value("record_error").toString(),
                 QStringLiteral("%1.state could not be written: No space left on device").arg(part));
        QVERIFY(!QFileInfo::exists(record) || !readFile(record).contains("stopped_by=receiving"));
    }
    if (scenario == u"group writable") {
        // Made writable by the owner only, whatever the umask and the folder.
        QCOMPARE(modeOf(part), mode_t(0644));
        QCOMPARE(modeOf(record), mode_t(0644));
        const ProcessOutcome edit = runAsOrdinaryUser("/bin/sh", {"-c", "printf x >> \"$0\"", part});
        QVERIFY(edit.finished);
        QVERIFY(edit.exitCode != 0);
        QCOMPARE(readFile(part), stopped);
        // As an earlier version left it: then a member of the group edits it in place.
        QCOMPARE(::chmod(QFile::encodeName(part).constData(), 0664), 0);
    }
    if (scenario == u"record deleted")
        QVERIFY(QFile::remove(record));

    // The run that meets the stopped dump.
    LoaderSim &again = bench.box(QStringLiteral("again"), image);
    if (scenario == u"line error first")
        again.setBadCheckBlock(0);
    if (scenario == u"line error k-2")
        again.setBadCheckBlock(599);
    QStringList args{"-p", bench.port("again"), "--resume", part};
    QString device = bench.port("again");
    if (scenario == u"total again")
        args = QStringList{"-p", bench.port("again"), "-o", out};
    if (scenario.startsWith(u"two ports")) {
        // The same box on the same port, now alone.
        args = QStringList{"-p", bench.port("first"), "-o", out} + range;
        device = bench.port("first");
        first.setBadCheckBlock(-1);
    }
    const QByteArray partBefore = readFile(part);
    r = tarvikDump.run(args);
    QVERIFY(r.finished);
    const QString said = r.out + r.err;
    QVERIFY2(r.exitCode == exitCode, qPrintable(said));
    QVERIFY2(said.contains(QString(says).replace("PART", part)), qPrintable(said));
    // A refused record's range is never handed on, and no command that the
    // program prints is one that it refuses.
    QVERIFY2(!said.contains("--count 0"), qPrintable(said));

    const QString dumpName = QDir(dumpFolder).filePath(QFileInfo(part).completeBaseName());
    if (exitCode == 0) {
        const QByteArray kup = scenario == u"x model"
                ? tarvik::DumpName::headerText("x-2100", image).toLatin1() : QByteArray();
        QCOMPARE(readFile(dumpName), kup + image);
        // The program's own --header dump is one that it compares with.
        const Result verified = tarvikDump.run({"-p", bench.port("again"), "--verify", dumpName});
        QVERIFY2(verified.exitCode == 0, qPrintable(verified.out + verified.err));
        return;
    }
    QCOMPARE(readFile(part), partBefore);
    QVERIFY(!QFileInfo::exists(dumpName) || scenario.startsWith(u"two ports"));
    if (scenario.startsWith(u"two ports"))
        QVERIFY(!QFileInfo::exists(QDir(out).filePath(range.isEmpty() ? "KSF-2100.bin" : "FlashDump.bin")));
    if (!follow)
        return;

    // The next step printed is one that the program accepts, and it reads the box whole.
    const bool continues = scenario.startsWith(u"line error") || scenario.startsWith(u"two ports")
            || scenario == u"size limit";
    const QString command = commandAfter(said, continues ? QStringLiteral("continue") : QStringLiteral("start again"));
    QVERIFY2(!command.isEmpty(), qPrintable(said));
    QVERIFY2(command.contains(continues ? "--resume" : "--restart"), qPrintable(command));
    const QStringList words = QProcess::splitCommand(command);
    QCOMPARE(words.value(0), QStringLiteral("tarvik-dump"));
    again.setBadCheckBlock(-1);
    first.setBadTotal(false);
    bench.box(QStringLiteral("last"), image);
    QStringList followed = words.mid(1);
    QVERIFY(followed.contains(device));
    followed[followed.indexOf(device)] = bench.port("last");
    r = tarvikDump.run(followed);
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QCOMPARE(readFile(dumpName), dumped);
    QCOMPARE(modeOf(dumpName), mode_t(0644));
}

QTEST_GUILESS_MAIN(TestStoppedDump)
#include "tst_stoppeddump.moc"
