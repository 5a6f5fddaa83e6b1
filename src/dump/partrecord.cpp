// SPDX-License-Identifier: GPL-3.0-or-later
#include "dump/partrecord.h"

#include "dump/ownfile.h"
#include "dump/runresult.h"
#include "dump/text.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik {

namespace {

// Records larger than this are refused without being read.
constexpr qint64 MostRecordBytes = 64 * 1024;

// One line's value: what came from outside (the box, the system) never
// breaks the line or carries a control character.
QString oneLine(const QString &value)
{
    return withoutControls(value);
}

} // namespace

bool PartRecord::mayContinue() const
{
    // Only the words that this program writes, compared exactly: "receiving"
    // (a run that did not get to say how it ended) and the results whose
    // blocks stand.
    if (stoppedBy == Receiving)
        return true;
    // Any other word continues only when resultFromWord() knows it and its row marks the blocks as
    // standing.
    const std::optional<RunResult> result = resultFromWord(stoppedBy);
    return result && resultRow(*result).partContinues;
}

QString PartRecord::whyNotContinued() const
{
    const std::optional<RunResult> result = resultFromWord(stoppedBy);
    if (mayContinue())
        return {};
    // A word that this program does not write is quoted cleaned of controls; a known result gives
    // its row's record text, or else a generic line.
    if (!result)
        return QStringLiteral("its record says that its run ended as \"%1\", which is no ending of this program")
                .arg(oneLine(stoppedBy));
    if (resultRow(*result).record)
        return QString::fromLatin1(resultRow(*result).record);
    return QStringLiteral("its last run ended as %1").arg(oneLine(stoppedBy));
}

QByteArray PartRecord::toText() const
{
    // One key=value per line after a comment line, with a final newline, in UTF-8; fromText()
    // reads the same keys. Outside values pass through oneLine(), so none can add a line or a key.
    const QStringList lines{
            QStringLiteral("# A stopped Tarvik dump: the .part beside this file holds its whole blocks."),
            QStringLiteral("start=%1").arg(startBlock),
            QStringLiteral("count=%1").arg(blockCount),
            QStringLiteral("header=%1").arg(header ? QStringLiteral("yes") : QStringLiteral("no")),
            QStringLiteral("name=%1").arg(chosenName ? QStringLiteral("chosen") : QStringLiteral("own")),
            QStringLiteral("model=") + oneLine(model),
            QStringLiteral("hardware=") + oneLine(hardware),
            QStringLiteral("software=") + oneLine(software),
            QStringLiteral("device=") + oneLine(device),
            QStringLiteral("device_id=") + oneLine(deviceId),
            QStringLiteral("whole_blocks=%1").arg(wholeBlocks),
            QStringLiteral("stopped_by=") + oneLine(stoppedBy),
            QStringLiteral("written=") + oneLine(written),
            QStringLiteral("version=") + oneLine(version),
    };
    return lines.join(u'\n').toUtf8() + '\n';
}

// Lines starting with '#', lines without '=', lines with '=' first and unknown keys are skipped; a
// later duplicate overrides an earlier one, and keys that are absent keep their prior values.
bool PartRecord::fromText(const QByteArray &text)
{
    bool haveStart = false;
    bool haveCount = false;
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype eq = line.indexOf(u'=');
        if (line.startsWith(u'#') || eq <= 0)
            continue;
        const QString key = line.left(eq);
        const QString value = oneLine(line.mid(eq + 1));
        // A block number or count: 0 to 32767, or the record is no record.
        const auto block = [&value](bool *have) {
            bool ok = false;
            const int n = value.toInt(&ok);
            *have = ok && n >= 0 && n <= 32767;
            return qint16(*have ? n : 0);
        };
        if (key == u"start") {
            startBlock = block(&haveStart);
        } else if (key == u"count") {
            blockCount = block(&haveCount);
        } else if (key == u"header") {
            header = value == u"yes";
        } else if (key == u"name") {
            chosenName = value == u"chosen";
        } else if (key == u"model") {
            model = value;
        } else if (key == u"hardware") {
            hardware = value;
        } else if (key == u"software") {
            software = value;
        } else if (key == u"device") {
            device = value;
        } else if (key == u"device_id") {
            deviceId = value;
        } else if (key == u"whole_blocks") {
            // A negative or unreadable count becomes 0.
            wholeBlocks = qMax(0, value.toInt());
        } else if (key == u"stopped_by") {
            stoppedBy = value;
        } else if (key == u"written") {
            written = value;
        } else if (key == u"version") {
            version = value;
        }
    }
    // The last block must fit as well: start=32000 with count=800 reaches 32799 and is refused.
    return haveStart && haveCount && int(startBlock) + int(blockCount) - 1 <= 32767;
}

QString partRecordPath(const QString &partPath)
{
    return partPath + PartRecord::Suffix;
}

// `present` is false only when nothing has the name; `notOurs` marks an entry that is there but
// breaks the rules; `ok` only a record that parsed.
PartRecordRead readPartRecord(int folderFd, const QString &partName, const QString &shownPath)
{
    PartRecordRead result;
    const QByteArray name = QFile::encodeName(partName + PartRecord::Suffix);
    const QString shown = partRecordPath(shownPath);
    // Under the rules of the .part itself: a regular file of our own with one
    // name, looked at before it is opened and again once it is.
    struct stat there {};
    if (::fstatat(folderFd, name.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        result.present = errno != ENOENT;
        if (result.present)
            result.error = QStringLiteral("Cannot read %1: %2").arg(shown, systemReason(errno));
        return result;
    }
    result.present = true;
    const auto notUsed = [&](const QString &what) {
        result.notOurs = true;
        result.error = QStringLiteral("%1 is %2: it is not used").arg(shown, what);
        return result;
    };
    if (const QString what = whatIsInTheWay(there); !what.isEmpty())
        return notUsed(what);
    // Write rights for others are not refused here; they are reported to the caller, taken from
    // either look.
    result.othersMayWrite = othersMayWrite(there);
    const int fd = ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return notUsed(errno == ELOOP ? QStringLiteral("a symbolic link") : systemReason(errno));
    struct stat st {};
    QString what = ::fstat(fd, &st) != 0 ? systemReason(errno) : whatIsInTheWay(st);
    // The open descriptor must be the same inode that was looked at, or the record is not used.
    if (what.isEmpty() && (st.st_dev != there.st_dev || st.st_ino != there.st_ino))
        what = QStringLiteral("a file that changed while it was read");
    result.othersMayWrite = result.othersMayWrite || othersMayWrite(st);
    if (!what.isEmpty()) {
        ::close(fd);
        return notUsed(what);
    }
    if (st.st_size > MostRecordBytes) {
        result.error = QStringLiteral("%1 is not a record of a stopped dump").arg(shown);
    } else {
        QByteArray text(qsizetype(st.st_size), Qt::Uninitialized);
        // A single read from offset 0; a failed read leaves empty text, which has no start or
        // count and so is refused.
        const ssize_t n = ::pread(fd, text.data(), size_t(text.size()), 0);
        text.resize(n > 0 ? n : 0);
        result.ok = result.record.fromText(text);
        if (!result.ok)
            result.error = QStringLiteral("%1 is not a record of a stopped dump").arg(shown);
    }
    ::close(fd);
    return result;
}

bool writePartRecord(int folderFd, const QString &partName, const PartRecord &record, QString *error)
{
    // The record is written like every other file of our own, under the .part's name with the
    // suffix added.
    return writeOwnFileWhole(folderFd, QFile::encodeName(partName + PartRecord::Suffix), record.toText(), error);
}

void removePartRecord(int folderFd, const QString &partName)
{
    const QByteArray name = QFile::encodeName(partName + PartRecord::Suffix);
    struct stat st {};
    // Only our own regular file with one name is removed; anything else is left, and failures are
    // ignored.
    if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && whatIsInTheWay(st).isEmpty())
        ::unlinkat(folderFd, name.constData(), 0);
}

} // namespace tarvik
