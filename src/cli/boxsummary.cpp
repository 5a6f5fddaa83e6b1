// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/boxsummary.h"

#include <QFileInfo>
#include <QStringList>

namespace tarvik::cli {

namespace {

// An empty path means none and is passed through unchanged; any other path is made absolute
// against the current folder.
QString absolute(const QString &path)
{
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

} // namespace

// Copies only what is known before the box answers, so the --log header and the final summary
// agree on these fields; every path is made absolute here.
BoxSummary BoxSummary::begun(const Run &run)
{
    BoxSummary s;
    s.device = absolute(run.device);
    s.byId = run.byId;
    s.serialNumber = run.serialNumber;
    s.startBlock = run.startBlock;
    s.blockCount = run.blockCount;
    s.header = run.header;
    s.sha256FileAsked = run.sha256File;
    s.resumePath = absolute(run.resumePath);
    s.continueEach = run.continueEach;
    s.verifyPath = absolute(run.verifyPath);
    s.verify = run.verify;
    s.began = run.began;
    return s;
}

BoxSummary BoxSummary::of(const RunReport &report, const Run &run)
{
    BoxSummary s = begun(run);
    s.model = run.model;
    // True only when the box answered with a hardware version yet the run had no model, so a run
    // that never reached the box does not count as having no model.
    s.noModel = run.model.isEmpty() && !report.hardwareVersion.isEmpty();
    s.hardwareVersion = report.hardwareVersion;
    s.softwareVersion = report.softwareVersion;
    // --verify writes no dump, so its summary keeps every dump-file and checksum field empty.
    if (!run.verify) {
        s.filePath = absolute(report.filePath);
        s.previousKeptAs = absolute(report.previousKeptAs);
        s.sha256File = absolute(report.checksumPath);
        s.sha256FileError = report.checksumError;
    }
    s.untouchedPart = absolute(report.untouchedPart);
    s.untouchedWholeBlocks = report.untouchedWholeBlocks;
    // The size comes from the first of these that exists: the dump file, the untouched .part, or
    // the blocks a --verify run received. For example, a verify run that received 1000 blocks
    // counts 1000 * BlockSize bytes and has no fileBlocks (-1).
    if (!report.filePath.isEmpty()) {
        s.bytes = report.size;
        s.sha256 = QString::fromLatin1(report.sha256.toHex());
        // A KUP header is shorter than a block.
        s.fileBlocks = int(report.size / protocol::BlockSize);
    } else if (!report.untouchedPart.isEmpty()) {
        s.bytes = report.untouchedBytes;
        s.fileBlocks = report.untouchedWholeBlocks;
    } else if (run.verify) {
        s.bytes = qint64(run.blocksReceived) * protocol::BlockSize;
        s.sha256 = run.receivedSha256;
    }
    s.blocksRead = report.goodBlocks;
    s.blankBlocks = report.blankBlocks;
    s.zeroBlocks = report.zeroBlocks;
    s.continued = report.continued;
    s.continuedFrom = report.continuedFrom;
    s.comparedBlocks = report.comparedBlocks;
    s.keptBlocks = report.keptBlocks;
    // Only a --continue run that found no stopped dump and still read at least one block counts as
    // read fresh.
    s.readFresh = run.continueEach && !report.fromStoppedDump && report.goodBlocks > 0;
    s.differingBlocks = run.differingBlocks;
    s.ended = run.ended;
    s.seconds = run.seconds;
    s.result = run.result;
    s.retriedBlocks = report.retriedBlocks;
    s.recordError = report.recordError;

    // A run that did not fail leaves failedBlock at -1 and failure, error, nextStep and
    // continueCommand empty.
    const ResultRow &row = resultRow(run.result);
    if (!row.failed)
        return s;
    s.failedBlock = run.failedBlock;
    s.error = run.error;
    // A port lost for another reason than a pulled adapter says so in the system's words.
    const bool unplugged = run.result == RunResult::PortLost && report.disconnected;
    s.failure = run.result == RunResult::PortLost && !unplugged
            ? run.error
            : failureWords(run.result, run.error, s.failedBlock, run.replySeconds, run.waitSeconds,
                           report.endedAtTries);
    // The report proposes a step, which is then adjusted. A verify run has nothing to continue or
    // start again, so those steps become running it again.
    NextStep step = report.nextStep(run.result);
    // Nothing stands to be continued or cut (--verify writes no dump): the same run again.
    if ((row.next == NextStep::Continue && step == NextStep::None)
        || (run.verify && (step == NextStep::Continue || step == NextStep::StartAgain
                           || step == NextStep::ContinueOrStartAgain)))
        step = NextStep::RunAgain;
    // Whatever the step, a .part that may be continued is continued so.
    if (step == NextStep::Continue || step == NextStep::ContinueOrStartAgain
        || (!run.verify && report.mayContinue && !report.nameTaken))
        s.continueCommand = run.continueCommand;
    // RunAgain and HostMode repeat the same options; the other steps start the dump from the
    // beginning.
    const QString again = step == NextStep::RunAgain || step == NextStep::HostMode ? run.runAgainCommand
                                                                                   : run.startAgainCommand;
    s.nextStep = unplugged ? tarvik::nextStep(PortTrouble::Disconnected, FrontEnd::CommandLine, s.device,
                                      step == NextStep::Continue ? run.continueCommand : run.runAgainCommand)
                           : nextStepText(step, FrontEnd::CommandLine, run.continueCommand, again);
    return s;
}

// Joins runs of consecutive numbers into ranges, e.g. [700, 701, 702, 703, 900] gives "700-703,
// 900". Only ascending neighbours merge, so [3, 2] gives "3, 2", and an empty list gives an empty
// string.
QString blockList(const QList<int> &blocks)
{
    QStringList parts;
    for (qsizetype i = 0; i < blocks.size();) {
        qsizetype j = i;
        while (j + 1 < blocks.size() && blocks.at(j + 1) == blocks.at(j) + 1)
            ++j;
        parts << (j == i ? QString::number(blocks.at(i))
                         : QStringLiteral("%1-%2").arg(blocks.at(i)).arg(blocks.at(j)));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace tarvik::cli
