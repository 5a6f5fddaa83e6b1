// SPDX-License-Identifier: GPL-3.0-or-later
#include "dump/dumpfile.h"
#include "support/faultyfile.h"
#include "support/files.h"
#include "support/firstblock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using tarvik::DumpFile;
namespace DumpName = tarvik::DumpName;

namespace {

// A reply as the box sends it: BlockSize data bytes and one check byte; only the data bytes are
// expected on disk.
QByteArray blockReply(char fill, char check)
{
    QByteArray reply(DumpFile::BlockSize, fill);
    reply.append(check);
    return reply;
}

// The time an earlier dump was written, as its kept name gives it.
const QDateTime EarlierTime(QDate(2026, 1, 2), QTime(3, 4, 5));

// One whole run of one block into `folder`, committed.
bool dumpOnce(DumpFile &file, const QString &folder, const QByteArray &block)
{
    // Begins a full read of 1024 blocks from block 0 without a header, the model taken from the
    // block's text, appends that block and commits; && stops at the first failing step, leaving
    // its error in file.
    return file.begin(tarvik::OutputFolder::open(folder), 0, 1024, false, DumpName::modelText(block), block) && file.appendBlock(block)
           && file.commit();
}

} // namespace

// Each slot works on a DumpFile in its own temporary folder, except writeFailures, whose bytes go
// to memory through setOpener.
class TestDumpFile : public QObject
{
    Q_OBJECT
private slots:
    void partRecord();
    void unsafeModelNames_data();
    void unsafeModelNames();
    void longModelNames_data();
    void longModelNames();
    void writesHeaderAndBlocks_data();
    void writesHeaderAndBlocks();
    void cutsStaleTail_data();
    void cutsStaleTail();
    void eachBlockReachesTheSystem();
    void writeFailures_data();
    void writeFailures();
    void missingFolder();
    void commitBeforeSuccess();
    void earlierDumpSurvives();
    void renameFails();
    void oneWriterAtATime();
    void closeAndReset();
    void plantedPart_data();
    void plantedPart();
    void keepsEarlierDump_data();
    void keepsEarlierDump();
    void partReplacedBeforeCommit();
    void partSwappedAtRename();
    void nameTagFits();
    void chosenNameLookedAtAgain_data();
    void chosenNameLookedAtAgain();
};

void TestDumpFile::unsafeModelNames_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("stem"); // of the dump file: the part, or that of no model name

    const QString none = QStringLiteral("FlashDump");
    // A leading run of dots becomes underscores, each slash becomes one, and later dots stay:
    // "../../etc/x" gives "___.._etc_x".
    QTest::newRow("slash") << QStringLiteral("../../etc/x") << QStringLiteral("___.._etc_x") << QStringLiteral("___.._etc_x");
    QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("_") << QStringLiteral("_");
    QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("__") << QStringLiteral("__");
    QTest::newRow("three dots") << QStringLiteral("...") << QStringLiteral("___") << QStringLiteral("___");
    QTest::newRow("hidden") << QStringLiteral(".hidden") << QStringLiteral("_hidden") << QStringLiteral("_hidden");
    QTest::newRow("dots inside stay") << QStringLiteral("a..b.") << QStringLiteral("a..b.") << QStringLiteral("a..b.");
    // With no model text both the part and the file's stem fall back to FlashDump.
    QTest::newRow("empty") << QString() << none << none;
    // From here on the part is made safe by the same rules, but a model with any control or
    // non-ASCII character names no file: the stem falls back to FlashDump.
    QTest::newRow("NUL") << QString(QChar(0)) << QStringLiteral("_") << none;
    QTest::newRow("C0 controls") << QString::fromLatin1("a\x01\x09\x0A\x1F" "b")
                                 << QStringLiteral("a____b") << none;
    QTest::newRow("DEL") << QString::fromLatin1("a\x7F" "b") << QStringLiteral("a_b") << none;
    QTest::newRow("C1 controls") << QString::fromLatin1("\x80\x9F") << QStringLiteral("__") << none;
    QTest::newRow("Latin-1 letters") << QString::fromLatin1("\xA0\xE9\xFF")
                                     << QString::fromLatin1("\xA0\xE9\xFF") << none;
    QTest::newRow("backslash and space stay") << QStringLiteral("a\\ b") << QStringLiteral("a\\ b")
                                              << QStringLiteral("a\\ b");
}

void TestDumpFile::unsafeModelNames()
{
    QFETCH(QString, model);
    QFETCH(QString, part);
    QFETCH(QString, stem);
    // safeNamePart is checked alone first; begin then shows whether the same text becomes the
    // file's stem.
    QCOMPARE(DumpName::safeNamePart(model), part);

    // The file lands in the chosen folder, under the safe name.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path() + u'/';
    DumpFile file;
    // begin receives into a .part file with a record beside it; close keeps both, as the entry
    // list shows.
    QVERIFY2(file.begin(tarvik::OutputFolder::open(folder), 0, 1024, false, model, firstBlock("x")),
             qPrintable(file.errorMessage()));
    file.close();
    // name() already gives the final .bin name while only the .part exists.
    QCOMPARE(file.name(), stem + QStringLiteral(".bin"));
    // The file lands directly in the chosen folder, whatever slashes or dots the model held.
    QCOMPARE(QFileInfo(file.path()).absolutePath(), dir.path());
    // Hidden is listed so that a name starting with a dot would show up too.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{stem + QStringLiteral(".bin.part"), stem + QStringLiteral(".bin.part.state")}));
}

void TestDumpFile::longModelNames_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("name");

    // The longest model text still taken as the name.
    const QString longest(DumpName::MaxModelChars, u'A');
    // The suffix a name gets when the header is written.
    const QString conv = QStringLiteral("_HW01.02.0A_SW03.10.FF_conv.bin");
    QTest::newRow("longest model") << longest << false << longest + ".bin";
    QTest::newRow("longest model, header") << longest << true << longest + conv;
    // Longer text is no model name: the name of a box without one.
    const QString ascii(DumpFile::BlockSize - 8, u'A');
    QTest::newRow("a block of text") << ascii << false << QStringLiteral("FlashDump.bin");
    QTest::newRow("a block of text, header") << ascii << true << "FlashDump" + conv;
}

void TestDumpFile::longModelNames()
{
    QFETCH(QString, model);
    QFETCH(bool, ticked);
    QFETCH(QString, name);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DumpFile file;
    QVERIFY2(file.begin(tarvik::OutputFolder::open(dir.path() + u'/'), 0, 1024, ticked, model, firstBlock("x")),
             qPrintable(file.errorMessage()));
    QCOMPARE(file.name(), name);
    // The names the file is received under, and its record, fit too.
    const qsizetype bytes =
            QFile::encodeName(QFileInfo(file.partPath()).fileName() + tarvik::PartRecord::Suffix).size();
    QVERIFY(bytes <= DumpName::MaxNameBytes);
    // The header still carries the whole text.
    if (ticked)
        QVERIFY(file.header().contains(model));
}

// Only a full read (start 0, 1024 blocks) with the box ticked gets a header; the partial, ticked
// row expects none.
void TestDumpFile::writesHeaderAndBlocks_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QByteArray>("header");

    QTest::newRow("full, header") << 0 << 1024 << true
                                  << QByteArray("KAON0008B901020A0310FF0000000000CABCx");
    QTest::newRow("full, no header") << 0 << 1024 << false << QByteArray();
    QTest::newRow("partial, ticked") << 3 << 2 << true << QByteArray();
}

void TestDumpFile::writesHeaderAndBlocks()
{
    QFETCH(int, start);
    QFETCH(int, count);
    QFETCH(bool, ticked);
    QFETCH(QByteArray, header);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DumpFile file;
    const QByteArray first = firstBlock("ABC");
    QVERIFY(file.begin(tarvik::OutputFolder::open(dir.path() + u'/'), qint16(start), qint16(count), ticked, "ABC", first));
    QVERIFY(file.isOpen());
    // begin does not write the block it is given; that block reaches disk only when appended like
    // any other.
    QVERIFY(file.appendBlock(first));
    QVERIFY(file.appendBlock(blockReply('\x11', '\x77')));
    file.close();
    QVERIFY(!file.isOpen());

    // Each reply loses its check byte: the file is the header, then BlockSize bytes of each of the
    // two blocks.
    const QByteArray expected = header + first.left(DumpFile::BlockSize)
                                + QByteArray(DumpFile::BlockSize, '\x11');
    QCOMPARE(readFile(file.partPath()), expected);
    // size() and sha256() cover what is on disk, header included.
    QCOMPARE(file.size(), expected.size());
    QCOMPARE(file.sha256(), QCryptographicHash::hash(expected, QCryptographicHash::Sha256));
}

void TestDumpFile::cutsStaleTail_data()
{
    QTest::addColumn<int>("oldSize"); // -1: no file of that name yet

    QTest::newRow("no older file") << -1;
    // Longer than the new data, so any tail left behind would show.
    QTest::newRow("older, longer file") << 5 * DumpFile::BlockSize + 7;
    QTest::newRow("older, shorter file") << 100;
    QTest::newRow("older, empty file") << 0;
}

void TestDumpFile::cutsStaleTail()
{
    QFETCH(int, oldSize);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("FlashDump.bin.part"));
    if (oldSize >= 0) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        QCOMPARE(old.write(QByteArray(oldSize, '\xEE')), qint64(oldSize));
    }
    DumpFile file;
    // Start 5 for 2 blocks is a partial read, so no header comes before the blocks.
    QVERIFY(file.begin(tarvik::OutputFolder::open(dir.path() + u'/'), 5, 2, false, QString(), firstBlock("x")));
    QVERIFY(file.appendBlock(blockReply('\x01', '\x00')));
    QVERIFY(file.appendBlock(blockReply('\x02', '\x00')));
    file.close();
    // Whatever size the old file had, only the two new blocks remain.
    QCOMPARE(readFile(path),
             QByteArray(DumpFile::BlockSize, '\x01') + QByteArray(DumpFile::BlockSize, '\x02'));
}

// An appended block can be read through another handle at once, before close or commit.
void TestDumpFile::eachBlockReachesTheSystem()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DumpFile file;
    QVERIFY(file.begin(tarvik::OutputFolder::open(dir.path() + u'/'), 0, 4, false, QString(), firstBlock("x")));
    QVERIFY(file.appendBlock(blockReply('\x42', '\x00')));
    // Still open: another reader sees the block already.
    QCOMPARE(readFile(file.partPath()), QByteArray(DumpFile::BlockSize, '\x42'));
}

void TestDumpFile::writeFailures_data()
{
    QTest::addColumn<bool>("refuseOpen");
    QTest::addColumn<qint64>("room");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<int>("failingStep"); // 0 begin, 1 first block, 2 second block
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");

    const int create = int(DumpFile::Error::CannotCreate);
    const int write = int(DumpFile::Error::CannotWrite);
    QTest::newRow("cannot open") << true << qint64(1 << 20) << false << 0 << create
                                 << "Permission denied";
    // Ten bytes cannot hold the header, so begin fails while writing it.
    QTest::newRow("full during header") << false << qint64(10) << true << 0 << write
                                        << "No space left on device";
    // No room and no header: begin passes and the first block fails.
    QTest::newRow("full at first block") << false << qint64(0) << false << 1 << write
                                         << "No space left on device";
    // 1500 bytes hold the first block but not the second.
    QTest::newRow("full in second block") << false << qint64(1500) << false << 2 << write
                                          << "No space left on device";
}

void TestDumpFile::writeFailures()
{
    QFETCH(bool, refuseOpen);
    QFETCH(qint64, room);
    QFETCH(bool, ticked);
    QFETCH(int, failingStep);
    QFETCH(int, error);
    QFETCH(QString, reason);

    // Shared with the opener, so the path it was given and the bytes that landed can be checked
    // afterwards.
    const auto record = std::make_shared<FileRecord>();
    DumpFile file;
    file.setOpener(memoryFileOpener({room, refuseOpen}, record));

    const QByteArray first = firstBlock("ABC");
    bool ok = file.begin(tarvik::OutputFolder::open(QStringLiteral("/media/stick/")), 0, 1024, ticked, "ABC", first);
    // Only the row whose begin fails may see false here.
    QCOMPARE(ok, failingStep != 0);
    if (ok) {
        ok = file.appendBlock(first);
        QCOMPARE(ok, failingStep != 1);
    }
    // When both earlier steps passed, the second block must be the one that fails.
    if (ok)
        QVERIFY(!file.appendBlock(first));

    const QString openedPath = record->path;
    // The opener is given the .part path, not the final name.
    QCOMPARE(openedPath, QStringLiteral("/media/stick/") + file.name() + QStringLiteral(".part"));
    QCOMPARE(int(file.error()), error);
    QCOMPARE(file.errorString(), reason);
    QVERIFY(file.errorMessage().contains(openedPath));
    QVERIFY(file.errorMessage().contains(reason));
    // Writes fill the memory file up to its room before failing; a refused open leaves it empty.
    QCOMPARE(record->data.size(), refuseOpen ? 0 : room);
}

void TestDumpFile::missingFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("gone")) + u'/';
    DumpFile file;
    QVERIFY(!file.begin(tarvik::OutputFolder::open(folder), 0, 1024, false, QStringLiteral("ABC"), firstBlock("ABC")));
    QVERIFY(!file.isOpen());
    QCOMPARE(file.error(), DumpFile::Error::CannotCreate);
    // path() names the final file even though begin failed, so the message can name the .part
    // beside it.
    QCOMPARE(file.path(), folder + QStringLiteral("ABC.bin"));
    QVERIFY2(file.errorMessage().contains(file.partPath()), qPrintable(file.errorMessage()));
    QVERIFY2(file.errorMessage().contains(QStringLiteral("No such file or directory")),
             qPrintable(file.errorMessage()));
}

// The last word before a run reports success: still on disk, synced, and
// under its own name in place of an earlier dump.
void TestDumpFile::commitBeforeSuccess()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(folder));
    const QByteArray earlierBytes(3 * DumpFile::BlockSize, '\xEE');
    // The time set here is what the earlier dump's kept name is built from.
    QVERIFY(writeFile(folder + QStringLiteral("/ABC.bin"), earlierBytes, EarlierTime));

    DumpFile file;
    const QByteArray first = firstBlock("ABC");
    QVERIFY(file.begin(tarvik::OutputFolder::open(folder + u'/'), 0, 1024, false, QStringLiteral("ABC"), first));
    QVERIFY(file.appendBlock(first));
    // commit moves the earlier ABC.bin to a name carrying its time and gives ABC.bin to the new
    // dump.
    QVERIFY(file.commit());
    QCOMPARE(file.error(), DumpFile::Error::None);
    QVERIFY(file.isCommitted());
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"ABC.2026-01-02_030405.bin", "ABC.bin"}));
    QCOMPARE(readFile(file.path()), first.left(DumpFile::BlockSize));
    QCOMPARE(file.previousKeptAs(), folder + QStringLiteral("/ABC.2026-01-02_030405.bin"));
    QCOMPARE(readFile(file.previousKeptAs()), earlierBytes);

    // The same DumpFile begins a second run after a commit.
    QVERIFY(file.begin(tarvik::OutputFolder::open(folder + u'/'), 0, 1024, false, QStringLiteral("ABC"), first));
    QVERIFY(file.appendBlock(first));
    // Removing the folder under the open .part makes commit fail with CannotWrite and the system's
    // reason instead of reporting success.
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(!file.commit());
    QCOMPARE(file.error(), DumpFile::Error::CannotWrite);
    QVERIFY2(file.errorMessage().contains(QStringLiteral("No such file or directory")),
             qPrintable(file.errorMessage()));
}

// A run that is not committed leaves an earlier dump of its name as it was.
void TestDumpFile::earlierDumpSurvives()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray earlier(2 * DumpFile::BlockSize, '\xEE');
    QFile old(dir.filePath(QStringLiteral("ABC.bin")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    QCOMPARE(old.write(earlier), qint64(earlier.size()));
    old.close();

    DumpFile file;
    const QByteArray first = firstBlock("ABC");
    // The folder is given without a trailing slash here; begin takes it either way.
    QVERIFY(file.begin(tarvik::OutputFolder::open(dir.path()), 0, 1024, false, QStringLiteral("ABC"), first));
    QVERIFY(file.appendBlock(first));
    // sync alone does not commit: after close, ABC.bin still holds the earlier bytes and the block
    // stays in the .part.
    QVERIFY(file.sync());
    file.close();
    QVERIFY(!file.isCommitted());
    QCOMPARE(readFile(file.path()), earlier);
    QCOMPARE(readFile(file.partPath()), first.left(DumpFile::BlockSize));
}

// The dump cannot take its name: the error names both paths and the
// system's reason, and everything received stays.
void TestDumpFile::renameFails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    DumpFile file;
    const QByteArray first = firstBlock("ABC");
    QVERIFY(file.begin(tarvik::OutputFolder::open(dir.path() + u'/'), 0, 1024, false, QStringLiteral("ABC"), first));
    QVERIFY(file.appendBlock(first));
    // Made after the first block, whose look at the name found nothing there.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("ABC.bin/inside")));
    // A folder with an entry inside cannot be replaced by a rename, so commit fails with
    // CannotRename.
    QVERIFY(!file.commit());
    QCOMPARE(file.error(), DumpFile::Error::CannotRename);
    QVERIFY(!file.isCommitted());
    const QString message = file.errorMessage();
    // The message names the final path followed by a colon, the .part path and the non-empty
    // system reason.
    QVERIFY2(message.contains(file.path() + u':'), qPrintable(message));
    QVERIFY2(message.contains(file.partPath()), qPrintable(message));
    QVERIFY2(message.contains(file.errorString()) && !file.errorString().isEmpty(), qPrintable(message));
    file.close();
    QCOMPARE(readFile(file.partPath()), first.left(DumpFile::BlockSize));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("ABC.bin/inside"))).isDir());
}

// Two runs of one name, in one process or two, never write one file: the
// second is refused and the first one's bytes are not touched.
void TestDumpFile::oneWriterAtATime()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray first = firstBlock("ABC");
    DumpFile writing;
    QVERIFY(writing.begin(tarvik::OutputFolder::open(dir.path()), 0, 1024, false, QStringLiteral("ABC"), first));
    QVERIFY(writing.appendBlock(first));

    DumpFile second;
    // While the first DumpFile has the .part open, a second one of the same name is refused with
    // InUse, and its message says another instance holds it.
    QVERIFY(!second.begin(tarvik::OutputFolder::open(dir.path()), 0, 1024, false, QStringLiteral("ABC"), first));
    QVERIFY(!second.isOpen());
    QCOMPARE(second.error(), DumpFile::Error::InUse);
    QVERIFY2(second.errorMessage().contains(second.partPath()), qPrintable(second.errorMessage()));
    QVERIFY2(second.errorMessage().contains(QStringLiteral("another Tarvik")),
             qPrintable(second.errorMessage()));
    QCOMPARE(readFile(writing.partPath()), first.left(DumpFile::BlockSize));

    // Once the first has closed its file, the name is free again.
    writing.close();
    QVERIFY2(second.begin(tarvik::OutputFolder::open(dir.path()), 0, 1024, false, QStringLiteral("ABC"), first),
             qPrintable(second.errorMessage()));
    // The new run's .part is empty: begin writes nothing without a header, and the first run's
    // block is gone.
    QCOMPARE(readFile(second.partPath()), QByteArray());
}

void TestDumpFile::closeAndReset()
{
    DumpFile file;
    file.close(); // nothing open: nothing happens
    QVERIFY(!file.isOpen());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(file.begin(tarvik::OutputFolder::open(dir.path() + u'/'), 0, 1024, true, "ABC", firstBlock("ABC")));
    const QString header = file.header();
    // reset closes the file and clears the name.
    file.reset();
    QVERIFY(!file.isOpen());
    QVERIFY(file.name().isEmpty());
    // The header text lives on until the next full read with the header.
    QCOMPARE(file.header(), header);
}

void TestDumpFile::plantedPart_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("what");

    // Each row plants one kind of entry at the .part's name and gives the words the message must
    // use for it.
    QTest::newRow("link to a file") << "link" << "a symbolic link";
    QTest::newRow("dangling link") << "dangling" << "a symbolic link";
    QTest::newRow("link to the earlier dump") << "link to dump" << "a symbolic link";
    QTest::newRow("link to /dev/null") << "link to null" << "a symbolic link";
    QTest::newRow("FIFO without a reader") << "fifo" << "a FIFO";
    QTest::newRow("FIFO with a reader") << "fifo read" << "a FIFO";
    QTest::newRow("hard link") << "hard link" << "a file with more than one name (a hard link)";
    QTest::newRow("folder") << "folder" << "a folder";
    QTest::newRow("another user's file") << "other user" << "another user's file";
}

// Whatever is planted where the dump is received is neither written through,
// cut, nor waited on: the run is refused before a byte is written, with what
// is in the way and what to do.
void TestDumpFile::plantedPart()
{
    QFETCH(QString, planted);
    QFETCH(QString, what);

    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    QVERIFY(dir.isValid() && elsewhere.isValid());
    const QString part = dir.filePath(QStringLiteral("ABC.bin.part"));
    // A file outside the folder that a link or hard link could reach.
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    const QByteArray precious("precious");
    QVERIFY(writeFile(victim, precious));
    // An earlier dump that must also stay as it was.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("ABC.bin")), precious));
    const QByteArray partPath = QFile::encodeName(part);
    // The FIFO's read end when the row wants a reader, -1 otherwise.
    int reader = -1;
    if (planted == "link") {
        QVERIFY(QFile::link(victim, part));
    } else if (planted == "dangling") {
        QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("created")), part));
    } else if (planted == "link to dump") {
        // A relative link, so it leads to ABC.bin in the same folder.
        QVERIFY(QFile::link(QStringLiteral("ABC.bin"), part));
    } else if (planted == "link to null") {
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), part));
    } else if (planted.startsWith("fifo")) {
        QCOMPARE(::mkfifo(partPath.constData(), 0600), 0);
        // Opened non-blocking, so this open does not wait for a writer.
        if (planted == "fifo read")
            QVERIFY((reader = ::open(partPath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) >= 0);
    } else if (planted == "hard link") {
        // A second name for the victim, so the .part is a file with more than one link.
        QCOMPARE(::link(QFile::encodeName(victim).constData(), partPath.constData()), 0);
    } else if (planted == "folder") {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("ABC.bin.part")));
    } else if (planted == "other user") {
        QVERIFY(writeFile(part, precious));
        // Without root the chown below would fail, so the row is skipped once the file is written.
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user here; tst_cli plants one for an ordinary user");
        // Hands the .part to a uid and gid other than the test's own.
        QCOMPARE(::chown(partPath.constData(), 65534, 65534), 0);
    }
    // Closes the read end on every way out, a failed check included.
    const auto closeReader = qScopeGuard([reader] {
        if (reader >= 0)
            ::close(reader);
    });

    DumpFile file;
    const QByteArray first = firstBlock("ABC");
    QVERIFY(!file.begin(tarvik::OutputFolder::open(dir.path()), 0, 1024, false, QStringLiteral("ABC"), first));
    QVERIFY(!file.isOpen());
    // hasFile is false: begin opened nothing at the .part's name.
    QVERIFY(!file.hasFile());
    QCOMPARE(file.error(), DumpFile::Error::InTheWay);
    QCOMPARE(file.errorMessage(), part + QStringLiteral(" is ") + what
                                      + QStringLiteral(": remove it, or choose another folder."));
    QCOMPARE(readFile(victim), precious);
    QCOMPARE(readFile(dir.filePath(QStringLiteral("ABC.bin"))), precious);
    // Nothing was created through the dangling link.
    QVERIFY(!QFileInfo::exists(elsewhere.filePath(QStringLiteral("created"))));
    // A read of 0 bytes is end of file: no bytes came and no writer holds the FIFO open.
    if (reader >= 0) {
        char c;
        QCOMPARE(::read(reader, &c, 1), ssize_t(0)); // nothing came through
    }
    if (planted == "other user")
        QCOMPARE(readFile(part), precious);
}

void TestDumpFile::keepsEarlierDump_data()
{
    QTest::addColumn<QString>("earlier");
    QTest::addColumn<QStringList>("entries"); // after the new dump took ABC.bin

    const QStringList dated{"ABC.2026-01-02_030405.bin", "ABC.bin"};
    QTest::newRow("other bytes") << "other" << dated;
    // With the dated name taken, the earlier dump is kept under it with -2 added and the file
    // already there is left alone.
    QTest::newRow("other bytes, dated name taken")
        << "other taken" << QStringList{"ABC.2026-01-02_030405-2.bin", "ABC.2026-01-02_030405.bin", "ABC.bin"};
    // An earlier dump with the same bytes is replaced without a kept copy.
    QTest::newRow("the same bytes") << "same" << QStringList{"ABC.bin"};
    // A longer file that starts the same still differs, so it is kept.
    QTest::newRow("longer, same start") << "longer" << dated;
    // A link at the name is replaced by the dump; the link is not kept and its target is
    // untouched.
    QTest::newRow("a link in its place") << "link" << QStringList{"ABC.bin"};
}

// A good dump takes its name, and an earlier dump of that name with other
// bytes is kept beside it; nothing is overwritten on the way.
void TestDumpFile::keepsEarlierDump()
{
    QFETCH(QString, earlier);
    QFETCH(QStringList, entries);

    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    QVERIFY(dir.isValid() && elsewhere.isValid());
    const QByteArray block = firstBlock("ABC");
    const QByteArray data = block.left(DumpFile::BlockSize);
    // The earlier bytes per row: the new data, the new data twice, or 100 bytes of 'E'.
    QByteArray earlierBytes = earlier == "same" ? data : earlier == "longer" ? data + data : QByteArray(100, 'E');
    const QString name = dir.filePath(QStringLiteral("ABC.bin"));
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    if (earlier == "link") {
        QVERIFY(writeFile(target, earlierBytes));
        QVERIFY(QFile::link(target, name));
    } else {
        QVERIFY(writeFile(name, earlierBytes, EarlierTime));
    }
    const QByteArray taken("already there");
    if (earlier == "other taken")
        QVERIFY(writeFile(dir.filePath(QStringLiteral("ABC.2026-01-02_030405.bin")), taken));

    DumpFile file;
    QVERIFY2(dumpOnce(file, dir.path(), block), qPrintable(file.errorMessage()));
    // AllEntries with Hidden and System lists links and any leftover .part or record as well, so
    // the list is everything in the folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             entries);
    QCOMPARE(readFile(name), data);
    // ABC.bin is now a regular file, not the planted link.
    QVERIFY(!QFileInfo(name).isSymLink());
    // The entries are sorted: the kept name comes first.
    if (entries.size() > 1) {
        QCOMPARE(file.previousKeptAs(), dir.filePath(entries.first()));
        QCOMPARE(readFile(file.previousKeptAs()), earlierBytes);
    } else {
        QCOMPARE(file.previousKeptAs(), QString());
    }
    if (earlier == "other taken")
        QCOMPARE(readFile(dir.filePath(QStringLiteral("ABC.2026-01-02_030405.bin"))), taken);
    // The link's target outside the folder keeps its bytes.
    if (earlier == "link")
        QCOMPARE(readFile(target), earlierBytes);
}

// Only the file that the run wrote takes the dump's name: a .part that was
// swapped for another file on the way stays where it is.
void TestDumpFile::partReplacedBeforeCommit()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DumpFile file;
    const QByteArray block = firstBlock("ABC");
    QVERIFY(file.begin(tarvik::OutputFolder::open(dir.path()), 0, 1024, false, QStringLiteral("ABC"), block));
    QVERIFY(file.appendBlock(block));
    // The run's .part moves away and a new file takes its name.
    QVERIFY(QFile::rename(file.partPath(), dir.filePath(QStringLiteral("moved"))));
    QVERIFY(writeFile(file.partPath(), "swapped"));

    // commit finds the file at the .part's name is not the one it wrote, fails with CannotRename
    // and renames nothing.
    QVERIFY(!file.commit());
    QCOMPARE(file.error(), DumpFile::Error::CannotRename);
    QVERIFY2(file.errorMessage().contains(QStringLiteral("is no longer the file this run wrote")),
             qPrintable(file.errorMessage()));
    QVERIFY(!QFileInfo::exists(file.path()));
    QCOMPARE(readFile(file.partPath()), QByteArray("swapped"));
}

// Another user swaps the .part for a file of theirs (one atomic exchange)
// between the commit's last look and its rename: the name then leads to their
// file, and the run is not called good.
void TestDumpFile::partSwappedAtRename()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DumpFile file;
    const QByteArray block = firstBlock("ABC");
    QVERIFY(file.begin(tarvik::OutputFolder::open(dir.path()), 0, 1024, false, QStringLiteral("ABC"), block));
    QVERIFY(file.appendBlock(block));
    const QString theirs = dir.filePath(QStringLiteral("theirs"));
    QVERIFY(writeFile(theirs, "their file"));
    // setBeforeRename's hook runs between commit's last check and its rename.
    file.setBeforeRename([&] {
        // RENAME_EXCHANGE swaps the two names in one step: their file is now at the .part's name
        // and the run's file at theirs.
        QCOMPARE(::renameat2(AT_FDCWD, QFile::encodeName(theirs).constData(), AT_FDCWD,
                             QFile::encodeName(file.partPath()).constData(), RENAME_EXCHANGE), 0);
    });

    QVERIFY(!file.commit());
    // commit notices the swap after renaming and reports Swapped instead of success.
    QCOMPARE(file.error(), DumpFile::Error::Swapped);
    QVERIFY(!file.isCommitted());
    QVERIFY2(file.errorMessage().contains(QStringLiteral("is not the one this run wrote")), qPrintable(file.errorMessage()));
    // The final name now holds their file, and theirs holds the run's block.
    QCOMPARE(readFile(file.path()), QByteArray("their file"));
    QCOMPARE(readFile(theirs), block.left(DumpFile::BlockSize));
}

// A tag that keeps two boxes apart (a device's name, however long) stays in
// the name: the model gives way so that the whole name fits.
void TestDumpFile::nameTagFits()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString model(DumpName::MaxModelChars, u'A');
    DumpFile file;
    // An underscore and 200 't's: 201 characters.
    const QString tag = u'_' + QString(200, u't');
    file.setNameTag([tag](const QString &) { return tag; });
    QVERIFY2(file.begin(tarvik::OutputFolder::open(dir.path()), 0, 1024, false, model, firstBlock("x")), qPrintable(file.errorMessage()));
    // The model is cut to 39 characters: 39 + 201 + 9 for ".bin.part" + 6 for the record's
    // ".state" make exactly 255 bytes.
    QCOMPARE(file.name(), model.left(39) + tag + QStringLiteral(".bin"));
    QCOMPARE(QFile::encodeName(QFileInfo(file.partPath()).fileName() + tarvik::PartRecord::Suffix).size(),
             DumpName::MaxNameBytes);
}

void TestDumpFile::chosenNameLookedAtAgain_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("problem"); // empty: the name is taken

    // {model} is filled in with the model made safe: ".hidden" gives "_hidden.bin".
    QTest::newRow("the model's dots made safe") << "{model}" << ".hidden" << "";
    QTest::newRow("the model's slashes made safe") << "{model}" << "a/../b" << "";
    // What the command line refuses before a port is opened.
    QTest::newRow("hidden") << ".{model}" << "KSF" << "the dump's name .KSF.bin starts with \".\"";
    // 250 characters and the suffixes exceed the 255 bytes a name may take.
    QTest::newRow("too long") << QString(250, u'n') << "KSF" << "is longer than a folder takes (255 bytes";
}

// A chosen name is filled in with what block 0 says, made safe, and looked at
// once more before anything is written: a name that is no name of a file of
// its own in the folder stops the run with nothing on disk.
void TestDumpFile::chosenNameLookedAtAgain()
{
    QFETCH(QString, pattern);
    QFETCH(QString, model);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DumpFile file;
    // The pattern, a device name and a time to fill it from.
    file.setNamePattern({pattern, QStringLiteral("ttyUSB0"), QDateTime::currentDateTime()});
    const bool begun = file.begin(tarvik::OutputFolder::open(dir.path()), 0, 1024, false, model, firstBlock("x"));
    // close runs either way, so both outcomes are checked with nothing open.
    file.close();
    QCOMPARE(begun, problem.isEmpty());
    if (!begun) {
        QCOMPARE(file.error(), DumpFile::Error::CannotCreate);
        QVERIFY2(file.errorString().contains(problem), qPrintable(file.errorString()));
        // A refused name leaves the folder empty, hidden entries included.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        return;
    }
    QCOMPARE(file.name(), DumpName::safeNamePart(model) + ".bin");
    // The record marks the name as chosen.
    QVERIFY(readFile(file.partPath() + tarvik::PartRecord::Suffix).contains("\nname=chosen\n"));
}

// The record beside a stopped dump: what the box said is one line of text in
// it, whatever bytes it sent, and it reads back as written; a stopped file
// keeps it, the dump's own name removes it.
void TestDumpFile::partRecord()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Newline, carriage return and escape in the model would start new lines or move the cursor if
    // written raw.
    const QString model = QStringLiteral("EVIL\nstart=7\rcount=9\x1b[2J");
    DumpFile file;
    file.setDevice(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/serial/by-id/usb-A\n"));
    QVERIFY2(file.begin(tarvik::OutputFolder::open(dir.path()), 5, 20, false, model, firstBlock("x")), qPrintable(file.errorMessage()));
    QVERIFY(file.appendBlock(QByteArray(1025, 'a')));
    QVERIFY(file.appendBlock(QByteArray(1025, 'b')));
    // Two full replies and a short one: only the first two count as whole blocks.
    QVERIFY(file.appendBlock(QByteArray(300, 'c')));
    // The reason given to close is stored as stoppedBy.
    file.close(QStringLiteral("timeout"));

    // Reads the record back through the folder's descriptor and the file's name.
    const tarvik::PartRecordRead read = tarvik::readPartRecord(tarvik::OutputFolder::open(QFileInfo(file.partPath()).path()).fd(), QFileInfo(file.partPath()).fileName(), file.partPath());
    QVERIFY2(read.ok, qPrintable(read.error));
    QCOMPARE(read.record.startBlock, qint16(5));
    QCOMPARE(read.record.blockCount, qint16(20));
    QCOMPARE(read.record.header, false);
    // Each control character became '?', so the model stays on one line and its start=7 never
    // becomes a field of its own.
    QCOMPARE(read.record.model, QStringLiteral("EVIL?start=7?count=9?[2J"));
    QCOMPARE(read.record.device, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(read.record.deviceId, QStringLiteral("/dev/serial/by-id/usb-A?"));
    QCOMPARE(read.record.wholeBlocks, 2);
    QCOMPARE(read.record.stoppedBy, QStringLiteral("timeout"));
    QVERIFY(read.record.mayContinue());
    const QByteArray text = readFile(tarvik::partRecordPath(file.partPath()));
    QVERIFY(text.contains("\nstart=5\ncount=20\n"));
    // The record has the run's own start and count lines and none from the model.
    QVERIFY(!text.contains("\nstart=7"));

    // Model "M" names the same FlashDump.bin, as the entry list below shows.
    QVERIFY2(file.begin(tarvik::OutputFolder::open(dir.path()), 5, 2, false, QStringLiteral("M"), firstBlock("x")),
             qPrintable(file.errorMessage()));
    QVERIFY(file.appendBlock(QByteArray(1025, 'a')));
    QVERIFY(file.appendBlock(QByteArray(1025, 'b')));
    // After commit only FlashDump.bin remains: the .part and its record are gone.
    QVERIFY(file.commit());
    file.close();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("FlashDump.bin")});

    // A link planted at the record's name is neither followed nor replaced.
    const QString victim = dir.filePath(QStringLiteral("victim"));
    QVERIFY(writeFile(victim, "precious"));
    const QString record = dir.filePath(QStringLiteral("FlashDump.bin.part.state"));
    QVERIFY(QFile::link(victim, record));
    // With a link at the record's name begin is refused, and the message names the link.
    QVERIFY(!file.begin(tarvik::OutputFolder::open(dir.path()), 5, 2, false, QStringLiteral("M"), firstBlock("x")));
    QVERIFY2(file.errorMessage().contains(QStringLiteral("FlashDump.bin.part.state is a symbolic link")),
             qPrintable(file.errorMessage()));
    file.close();
    // The link and its target are left as they were.
    QVERIFY(QFileInfo(record).isSymLink());
    QCOMPARE(readFile(victim), QByteArray("precious"));
}

QTEST_GUILESS_MAIN(TestDumpFile)
#include "tst_dumpfile.moc"
