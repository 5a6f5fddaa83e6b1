// SPDX-License-Identifier: GPL-3.0-or-later
#include "dump/runresult.h"

#include "dump/dumprun.h"
#include "dump/session.h"

namespace tarvik {

namespace {

// This is the record's reason for a TotalMismatch row, whose partContinues is false.
constexpr const char *Discredited = "its run failed the check over the whole transfer, so any of its blocks may be wrong";

// clang-format off
constexpr ResultRow Rows[] = {
    // result                     word               exit code        failed continues next step
    //   what failed, in plain words
    //   tone, the window's spoken end, why its .part is not continued
    {RunResult::NoResult,       "no-result",       ExitFailed,      true,  true,  NextStep::None, nullptr,
     Tone::Bad, nullptr, nullptr},
    {RunResult::Ok,             "ok",              ExitOk,          false, false, NextStep::None, nullptr,
     Tone::Good, "Done: %1 blocks", nullptr},
    {RunResult::Identical,      "identical",       ExitOk,          false, false, NextStep::None, nullptr,
     Tone::Good, "Identical: %1 blocks", nullptr},
    {RunResult::Different,      "different",       ExitDifferent,   false, false, NextStep::None, nullptr,
     Tone::Caution, "Different: %1 blocks", nullptr},
    {RunResult::TotalMismatch,  "total-mismatch",  ExitFailed,      true,  false, NextStep::StartAgain,
     "the check over the whole transfer failed",
     Tone::Bad, "Total check failed: %1 blocks", Discredited},
    {RunResult::CheckError,     "check-error",     ExitFailed,      true,  true,  NextStep::Continue,
     "block %1 failed its check",
     Tone::Bad, "check error", nullptr},
    {RunResult::UnexpectedData, "unexpected-data", ExitFailed,      true,  true,  NextStep::Continue,
     "the box sent more than was asked for at block %1",
     Tone::Bad, "unexpected data", nullptr},
    {RunResult::Timeout,        "timeout",         ExitFailed,      true,  true,  NextStep::Continue,
     "no answer for %2 s at block %1",
     Tone::Bad, "stalled", nullptr},
    {RunResult::PortLost,       "port-lost",       ExitFailed,      true,  true,  NextStep::Continue,
     "the adapter was disconnected at block %1",
     Tone::Bad, "adapter lost", nullptr},
    {RunResult::PortClosed,     "port-closed",     ExitFailed,      true,  true,  NextStep::Continue,
     "the port was closed at block %1",
     Tone::Bad, "closed", nullptr},
    {RunResult::FileError,      "file-error",      ExitFailed,      true,  true,  NextStep::FileTrouble, nullptr,
     Tone::Bad, "file error", nullptr},
    {RunResult::NotSameBox,     "not-same-box",    ExitFailed,      true,  false, NextStep::StartAgain,
     "block %1 differs from the stopped dump: not the same box, or its flash changed",
     Tone::Bad, "not the same box", "its last run found another box, or a changed flash"},
    {RunResult::Interrupted,    "interrupted",     ExitInterrupted, true,  true,  NextStep::Continue,
     "interrupted at block %1",
     Tone::Caution, "interrupted", nullptr},
    {RunResult::OpenFailed,     "open-failed",     ExitBench,       true,  true,  NextStep::PortTrouble, nullptr,
     Tone::Bad, "the port did not open", nullptr},
    {RunResult::NoAnswer,       "no-answer",       ExitFailed,      true,  true,  NextStep::HostMode,
     "no answer from the boot loader in %3 s",
     Tone::Bad, "no answer", nullptr},
    {RunResult::PartExists,     "part-exists",     ExitFailed,      true,  true,  NextStep::ContinueOrStartAgain, nullptr,
     Tone::Bad, "a stopped dump is in the way", nullptr},
};
// clang-format on

// A block that failed on every try is no line noise.
const char *const FailedEveryTry = "block %1 failed its check %4 times: the flash may be failing there, or the cable";

} // namespace

// A linear search of the table. A value with no row falls back to Rows[0], so the NoResult row
// must stay first, and each result needs exactly one row.
const ResultRow &resultRow(RunResult result)
{
    for (const ResultRow &row : Rows) {
        if (row.result == result)
            return row;
    }
    return Rows[0];
}

// An exact, case-sensitive match on the row's word, as records and scripts write it. Anything
// else, including an empty word, gives nullopt.
std::optional<RunResult> resultFromWord(const QString &word)
{
    for (const ResultRow &row : Rows) {
        if (word == QLatin1String(row.word))
            return row.result;
    }
    return std::nullopt;
}

// FailedEveryTry replaces a CheckError's row text only when the block was tried more than once and
// is known. Rows with no text (Ok, FileError, OpenFailed, PartExists ...) hand back ownText
// unchanged. For example, Timeout at block 300 with 2.5 s gives "no answer for 2.5 s at block "
// followed by DumpRun::logNumber(300).
QString failureWords(RunResult result, const QString &ownText, int block, double replySeconds, int waitSeconds,
                     int tries)
{
    const char *what = result == RunResult::CheckError && tries > 1 && block >= 0 ? FailedEveryTry
                                                                                 : resultRow(result).what;
    if (!what)
        return ownText;
    QString text = QString::fromLatin1(what);
    // With no block, the clause is cut before %1 is filled, so no dangling "at block" remains.
    // Texts without that clause keep their wording.
    if (block < 0)
        text.remove(QStringLiteral(" at block %1"));
    // One pass: a number never holds a "%".
    return text.replace(QStringLiteral("%1"), block < 0 ? QString() : DumpRun::logNumber(qint16(block)))
            .replace(QStringLiteral("%2"), QString::number(replySeconds))
            .replace(QStringLiteral("%3"), QString::number(waitSeconds))
            .replace(QStringLiteral("%4"), QString::number(tries));
}

// The report's own outcome, text and block are the default. The checks below go in order of
// precedence: a user interrupt beats a passed wait, which beats a refused stopped dump. After
// those comes a report with no result, then a comparison.
RunEnding runEnding(const RunReport &report, bool interrupted, bool waitPassed, int waitSeconds,
                    std::optional<bool> identical)
{
    RunEnding ending{report.outcome, report.text, report.endedAtBlock};
    if (interrupted) {
        ending.result = RunResult::Interrupted;
        // The text is just the word "interrupted", from the table.
        ending.text = resultWord(RunResult::Interrupted);
    } else if (waitPassed) {
        ending.result = RunResult::NoAnswer;
        ending.text = QStringLiteral("no answer from the boot loader in %1 s: is the box in HOST - MODE?").arg(waitSeconds);
    } else if (report.refusedStoppedDump) {
        // The run stopped before its first block was written: no block failed.
        ending.result = RunResult::PartExists;
        ending.text = QStringLiteral("%1 holds a stopped dump of %2 whole blocks")
                              .arg(report.partPath)
                              .arg(report.stoppedWholeBlocks);
        // Which of the box's stopped dumps to go on with is not the program's to guess.
        if (const QStringList &others = report.otherStoppedParts; !others.isEmpty())
            ending.text += (others.size() == 1 ? QStringLiteral(", and %1 holds another of this box")
                                               : QStringLiteral(", and %1 hold others of this box"))
                                   .arg(others.join(QStringLiteral(", ")))
                    + QStringLiteral(": continue the one you mean");
        // This must be cleared here: PartExists counts as failed, so the check at the end would
        // keep the report's block.
        ending.block = -1;
    } else if (report.outcome == RunResult::NoResult) {
        // The result stays NoResult; only the text is given.
        ending.text = QStringLiteral("Serial port closed");
    } else if (report.outcome == RunResult::Ok && identical) {
        // Only an Ok run with a comparison becomes Identical or Different. A nullopt identical
        // leaves it as Ok.
        ending.result = *identical ? RunResult::Identical : RunResult::Different;
    }
    // Results that are not failures (Ok, Identical, Different) name no block, whatever the report
    // held.
    if (!resultRow(ending.result).failed)
        ending.block = -1;
    return ending;
}

} // namespace tarvik
