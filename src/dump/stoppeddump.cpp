// SPDX-License-Identifier: GPL-3.0-or-later
#include "dump/stoppeddump.h"

#include "dump/dumpname.h"
#include "dump/dumprun.h"
#include "dump/ownfile.h"
#include "dump/protocol.h"
#include "dump/runresult.h"
#include "dump/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik {

namespace {

ContinuePlan &refuse(ContinuePlan &plan, const QString &error, NextStep next = NextStep::None)
{
    plan.answer = ContinuePlan::Answer::Refused;
    plan.error = error;
    plan.next = next;
    return plan;
}

// Said of a .part or its record that its group or others may write.
QString changeableByOthers(const QString &path)
{
    return QStringLiteral("%1 can be changed by other users: it is not continued.").arg(path);
}

// A record that does not agree with its .part is no record of it: nothing is
// taken from it, and nothing is cut.
bool refuseRecord(ContinuePlan &plan, const QString &disagreement)
{
    refuse(plan, QStringLiteral("%1 does not agree with its .part: %2. Nothing was cut.")
                         .arg(partRecordPath(plan.partPath), disagreement),
           NextStep::StartAgain);
    return false;
}

// A range that a record may name at all: one of the flash's blocks, and one
// that the .part's name can hold.
bool recordRangeAgrees(ContinuePlan &plan, const PartRecord &r)
{
    if (r.blockCount < 1 || r.startBlock < 0 || int(r.startBlock) + int(r.blockCount) > protocol::FullReadBlocks)
        return refuseRecord(plan, QStringLiteral("it names blocks %1 to %2, not a range of the flash's %3 blocks")
                                          .arg(r.startBlock)
                                          .arg(int(r.startBlock) + int(r.blockCount) - 1)
                                          .arg(protocol::FullReadBlocks));
    if (!DumpName::rangeFitsName(plan.partName, r.startBlock, r.blockCount, r.header, r.chosenName))
        return refuseRecord(plan, QStringLiteral("its range (%1 blocks from block %2%3) is not one that the name "
                                                 "of the .part holds")
                                          .arg(r.blockCount)
                                          .arg(r.startBlock)
                                          .arg(r.header ? QStringLiteral(", with a KUP header") : QString()));
    return true;
}

// The record beside the .part, when there is one, gives the range; false with
// the plan refused when it forbids going on. What it permits is only a
// permission: the .part itself decides.
bool takeRecord(ContinuePlan &plan, bool rangeGiven)
{
    const PartRecordRead read = readPartRecord(plan.folder.fd(), plan.partName, plan.partPath);
    // What holds the record's name is not ours to use or to replace: the dump
    // cannot be continued here until it is gone.
    if (read.notOurs) {
        refuse(plan, read.error + u'.', NextStep::MoveOrChooseFolder);
        return false;
    }
    if (read.present && !read.ok) {
        refuse(plan, read.error + u'.', NextStep::StartAgain);
        return false;
    }
    if (!read.ok)
        return true;
    if (read.othersMayWrite) {
        refuse(plan, changeableByOthers(partRecordPath(plan.partPath)), NextStep::StartAgain);
        return false;
    }
    const PartRecord &r = read.record;
    if (!r.mayContinue()) {
        refuse(plan, QStringLiteral("%1 cannot be continued: %2.").arg(plan.partPath, r.whyNotContinued()),
               NextStep::StartAgain);
        return false;
    }
    if (!recordRangeAgrees(plan, r))
        return false;
    if (rangeGiven && (r.startBlock != plan.startBlock || r.blockCount != plan.blockCount)) {
        refuse(plan, QStringLiteral("%1 was a read of %2 blocks from block %3: drop --start and --count, "
                                    "or give --start %3 --count %2.")
                             .arg(plan.partPath)
                             .arg(r.blockCount)
                             .arg(r.startBlock));
        return false;
    }
    plan.hasRecord = true;
    plan.record = r;
    plan.startBlock = r.startBlock;
    plan.blockCount = r.blockCount;
    return true;
}

// The .part itself, opened once under the rules of a file of our own and kept.
bool openPart(ContinuePlan &plan, QFile &file)
{
    const OwnFile own = openOwnFile(plan.folder.fd(), QFile::encodeName(plan.partName), O_RDWR, false);
    struct stat st {};
    if (own.fd < 0 || ::fstat(own.fd, &st) != 0) {
        const QString reason = own.fd < 0 ? own.reason : systemReason(errno);
        if (own.fd >= 0)
            ::close(own.fd);
        refuse(plan, QStringLiteral("Cannot read %1: %2").arg(plan.partPath, reason),
               own.error == OwnFile::Error::InTheWay ? NextStep::MoveOrChooseFolder : NextStep::None);
        return false;
    }
    plan.part = std::make_shared<const Descriptor>(own.fd);
    plan.partDevice = quint64(st.st_dev);
    plan.partInode = quint64(st.st_ino);
    plan.partSize = qint64(st.st_size);
    if (othersMayWrite(st)) {
        refuse(plan, changeableByOthers(plan.partPath), NextStep::StartAgain);
        return false;
    }
    const int readFd = ::dup(own.fd);
    if (readFd < 0 || !file.open(readFd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (readFd >= 0)
            ::close(readFd);
        refuse(plan, QStringLiteral("Cannot read %1: %2").arg(plan.partPath, file.errorString()));
        return false;
    }
    return true;
}

// Its KUP header, when it has one, and its whole blocks; false when the
// range is shorter than what it keeps.
bool measurePart(ContinuePlan &plan, QFile &file)
{
    // A model may end in "_conv" itself: only a header that is there counts.
    if (DumpName::isHeaderPart(plan.partName)) {
        const QByteArray head = file.read(DumpName::HeaderFixedBytes + 2 * protocol::BlockSize);
        // The record's model, when there is one, says where the header ends.
        const qint64 length = plan.hasRecord ? DumpName::headerLength(head, plan.record.model)
                                             : DumpName::headerLength(head);
        plan.header = length >= 0;
        plan.headerBytes = plan.header ? length : 0;
    }
    // A range shorter than what the .part keeps would cut blocks that were
    // read well: never.
    const qint64 whole = qMax<qint64>(0, plan.partSize - plan.headerBytes) / protocol::BlockSize;
    if (whole > plan.blockCount) {
        refuse(plan, QStringLiteral("%1 holds %2 whole blocks, more than the %3 of the range asked for: "
                                    "give the range of the stopped run (--start, --count).")
                             .arg(plan.partPath).arg(whole).arg(plan.blockCount));
        return false;
    }
    plan.wholeBlocks = int(whole);
    return true;
}

bool recordCountAgrees(ContinuePlan &plan)
{
    if (!plan.hasRecord)
        return true;
    const PartRecord &r = plan.record;
    if (r.header != plan.header)
        return refuseRecord(plan, r.header ? QStringLiteral("it tells of a KUP header that the .part does not start with")
                                           : QStringLiteral("it tells of no KUP header, and the .part starts with one"));
    if (r.wholeBlocks > plan.wholeBlocks)
        return refuseRecord(plan, QStringLiteral("it counts %1 whole blocks, and the .part holds %2")
                                          .arg(r.wholeBlocks)
                                          .arg(plan.wholeBlocks));
    return true;
}

QByteArray keptBlock(const ContinuePlan &plan, QFile &file, int index)
{
    file.seek(plan.headerBytes + qint64(index) * protocol::BlockSize);
    return file.read(protocol::BlockSize);
}

// What the continued run compares: block k-2 and the samples before it,
// spread evenly from the first on; and the model that block 0 names.
void readComparedBlocks(ContinuePlan &plan, QFile &file)
{
    plan.model = DumpName::modelText(keptBlock(plan, file, 0));
    if (!plan.hasRecord) {
        plan.record.startBlock = plan.startBlock;
        plan.record.blockCount = plan.blockCount;
        plan.record.header = plan.header;
        plan.record.model = plan.model;
    }
    const int before = plan.firstRequested() - plan.startBlock;
    plan.compareBlock = keptBlock(plan, file, before);
    const int sampled = qMin(before, ContinuePlan::MaxSamples);
    for (int i = 0; i < sampled; ++i) {
        const int index = sampled == 1 ? 0 : int((qint64(i) * (before - 1) + (sampled - 1) / 2) / (sampled - 1));
        if (!plan.samples.isEmpty() && plan.samples.last() == plan.startBlock + index)
            continue;
        plan.samples << qint16(plan.startBlock + index);
        plan.sampleData << keptBlock(plan, file, index);
    }
}

// A refused plan keeps the range that was asked for: a record's range that
// was not trusted is never handed on into a command.
ContinuePlan &refused(ContinuePlan &plan, qint16 startBlock, qint16 blockCount)
{
    plan.startBlock = startBlock;
    plan.blockCount = blockCount;
    return plan;
}

} // namespace

ContinuePlan planContinue(const OutputFolder &folder, const QString &partName, qint16 startBlock,
                          qint16 blockCount, bool rangeGiven)
{
    ContinuePlan plan;
    plan.folder = folder;
    plan.partName = partName;
    plan.partPath = folder.filePath(partName);
    plan.startBlock = startBlock;
    plan.blockCount = blockCount;
    if (!partName.endsWith(DumpName::PartSuffix) || partName.contains(u'/'))
        return refuse(plan, QStringLiteral("%1 is not a .part file of a stopped dump").arg(plan.partPath));
    if (!folder.isOpen())
        return refuse(plan, folder.problem());
    QFile file;
    if (!takeRecord(plan, rangeGiven) || !openPart(plan, file) || !measurePart(plan, file) || !recordCountAgrees(plan))
        return refused(plan, startBlock, blockCount);
    if (plan.wholeBlocks < ContinuePlan::MinWholeBlocks) {
        plan.answer = ContinuePlan::Answer::StartAgain;
        return plan;
    }
    // Every block of the range arrived: the run stopped at the check over the
    // whole transfer or while saving, and nothing says which block was bad.
    // Whatever its record says, or whether it has one.
    if (plan.wholeBlocks == plan.blockCount) {
        refuse(plan, QStringLiteral("%1 holds every block of its range, and its run did not end well: nothing "
                                    "says which block was bad, so it is not continued.")
                             .arg(plan.partPath),
               NextStep::StartAgain);
        return refused(plan, startBlock, blockCount);
    }
    plan.answer = ContinuePlan::Answer::Continue;
    readComparedBlocks(plan, file);
    return plan;
}

QString ContinuePlan::changedSincePlanned(const struct stat &now) const
{
    if (quint64(now.st_dev) == partDevice && quint64(now.st_ino) == partInode && qint64(now.st_size) == partSize)
        return {};
    return QStringLiteral("%1 changed since it was read: nothing was cut").arg(partPath);
}

QList<qint16> ContinuePlan::requests() const
{
    QList<qint16> blocks = samples;
    for (int n = firstRequested(); n < startBlock + blockCount; ++n)
        blocks << qint16(n);
    return blocks;
}

bool StoppedDumpKey::matches(const PartRecord &r) const
{
    if (r.startBlock != startBlock || r.blockCount != blockCount || r.header != header)
        return false;
    if (!model.isEmpty() && r.model != model)
        return false;
    if ((!hardware.isEmpty() && r.hardware != hardware) || (!software.isEmpty() && r.software != software))
        return false;
    // The adapter's identity, when both know one, outlives a device path that
    // the system gave to another adapter; else the path it was read on.
    if (!deviceId.isEmpty() && !r.deviceId.isEmpty())
        return r.deviceId == deviceId;
    return !device.isEmpty() && r.device == device;
}

namespace {

// The .parts in the folder whose record is one of ours and passes `take`,
// the most recently written first (by name when written at once).
QStringList stoppedDumps(const OutputFolder &folder, const std::function<bool(const PartRecord &)> &take)
{
    if (!folder.isOpen())
        return {};
    // Listed through the folder's own descriptor, not by its path again.
    const int listFd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return {};
    }
    const QString ending = DumpName::PartSuffix + PartRecord::Suffix;
    QList<std::pair<QString, QString>> found; // written, name
    while (const struct dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!name.endsWith(ending))
            continue;
        const QString part = name.chopped(PartRecord::Suffix.size());
        const PartRecordRead read = readPartRecord(folder.fd(), part, folder.filePath(part));
        struct stat st {};
        if (!read.ok || read.record.wholeBlocks < ContinuePlan::MinWholeBlocks || !take(read.record)
            || ::fstatat(folder.fd(), QFile::encodeName(part).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(st.st_mode))
            continue;
        found.append({read.record.written, part});
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    QStringList names;
    for (const auto &entry : std::as_const(found))
        names << entry.second;
    return names;
}

} // namespace

QString findStoppedDump(const OutputFolder &folder, qint16 startBlock, qint16 blockCount, bool header)
{
    return stoppedDumps(folder, [&](const PartRecord &r) {
               return r.startBlock == startBlock && r.blockCount == blockCount && r.header == header;
           }).value(0);
}

QStringList findStoppedDumpsOf(const OutputFolder &folder, const StoppedDumpKey &box)
{
    return stoppedDumps(folder, [&box](const PartRecord &r) { return box.matches(r); });
}

ContinuePlan stoppedDumpToTakeUp(const OutputFolder &folder, const StoppedDumpKey &box)
{
    const QStringList parts = findStoppedDumpsOf(folder, box);
    if (parts.size() != 1)
        return {};
    ContinuePlan plan = planContinue(folder, parts.first(), box.startBlock, box.blockCount, false);
    if (plan.startBlock != box.startBlock || plan.blockCount != box.blockCount || plan.header != box.header)
        return {};
    return plan;
}

QString ContinuePlan::holdsText() const
{
    const qint16 first = startBlock;
    const QString word = record.stoppedBy;
    if (word == resultWord(RunResult::CheckError))
        return QStringLiteral("holds %1 good blocks (%2\u2013%3); block %4 failed its check")
                .arg(wholeBlocks - 1)
                .arg(DumpRun::logNumber(first), DumpRun::logNumber(qint16(stoppedAt() - 1)),
                     DumpRun::logNumber(stoppedAt()));
    // A run that stopped between blocks checked the last whole one.
    const std::optional<RunResult> result = resultFromWord(word);
    const bool lastChecked = result && *result != RunResult::FileError && *result != RunResult::NoResult;
    return QStringLiteral("holds %1 %2 blocks (%3\u2013%4)")
            .arg(wholeBlocks)
            .arg(lastChecked ? QStringLiteral("good") : QStringLiteral("whole"))
            .arg(DumpRun::logNumber(first), DumpRun::logNumber(stoppedAt()));
}

StoppedDumpQuestion stoppedDumpQuestion(const OutputFolder &folder, const QString &lastPartName,
                                        qint16 startBlock, qint16 blockCount, bool header)
{
    StoppedDumpQuestion question;
    struct stat st {};
    QString partName;
    if (!lastPartName.isEmpty() && folder.isOpen()
        && ::fstatat(folder.fd(), QFile::encodeName(lastPartName).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(st.st_mode))
        partName = lastPartName;
    else
        partName = findStoppedDump(folder, startBlock, blockCount, header);
    if (partName.isEmpty())
        return question;
    // The record's range, not the window's, says what the .part holds.
    question.plan = planContinue(folder, partName, startBlock, blockCount, false);
    const ContinuePlan &plan = question.plan;
    if (plan.answer == ContinuePlan::Answer::StartAgain)
        return question;
    question.ask = true;
    const QString startAgain = QStringLiteral("start again from block %1").arg(startBlock);
    question.offerContinue = plan.continues() && plan.startBlock == startBlock && plan.blockCount == blockCount;
    if (question.offerContinue) {
        question.text = QStringLiteral("The last dump of %1 %2. It is kept in %3. Continue it from block %4, or %5?")
                                .arg(plan.model, plan.holdsText(), plan.partName,
                                     DumpRun::logNumber(plan.firstRequested()), startAgain);
        if (!plan.hasRecord)
            question.text += QStringLiteral(" It has no record of its run: it is taken for a read of this range.");
        return question;
    }
    const QString reason = plan.continues() ? QStringLiteral("%1 holds a stopped read of %2 blocks from block %3: "
                                                             "give that range to continue it.")
                                                      .arg(plan.partPath)
                                                      .arg(plan.blockCount)
                                                      .arg(plan.startBlock)
                                            : plan.error;
    question.text = QStringLiteral("%1 Cut it and %2?").arg(reason, startAgain);
    return question;
}

} // namespace tarvik
