// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dump/nextstep.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace tarvik {

struct RunReport;

// The exit codes of tarvik-dump that scripts rely on.
enum ExitCode {
    ExitOk = 0,
    ExitFailed = 1,
    ExitUsage = 2,
    ExitDifferent = 3,
    ExitBench = 4,          // the port did not open: missing, forbidden, held, no serial port; nothing read
    ExitHangUp = 129,       // 128 + SIGHUP
    ExitInterrupted = 130,  // SIGINT or SIGTERM
};

// How the run of one box ended, as the user and scripts are told: the dump
// run's own endings and those around it (the port did not open, the box never
// answered, a comparison, a stopped dump in the way, an interruption).
enum class RunResult {
    NoResult,       // not ended yet, or the run never ended of itself
    Ok,             // all blocks and the total check held
    Identical,      // a comparison found the box's flash equal to the file
    Different,      // ... and found blocks that differ
    TotalMismatch,  // all blocks held, the total check did not
    CheckError,
    UnexpectedData,
    Timeout,
    PortLost,
    PortClosed,     // closed from outside (Close) before the end
    FileError,
    NotSameBox,     // a continued run found other data than the stopped one had
    Interrupted,    // Ctrl+C, a signal
    OpenFailed,     // the port did not open: the bench, not the box (see ExitBench)
    NoAnswer,       // the boot loader did not answer in the time given
    PartExists,     // a stopped dump's .part is where the run would write
};

// What a result's colour says on a terminal: ok, a failure, an interruption
// (or a difference found).
enum class Tone { Plain, Good, Bad, Caution };

// One row of the table of results.
struct ResultRow {
    RunResult result;
    const char *word;   // for scripts and records: "check-error"
    ExitCode exitCode;  // of tarvik-dump, when this box's result decides it
    bool failed;        // the box was not read (or compared) whole
    // A .part that the run leaves may be continued: its blocks stand. A run
    // that failed its total check or found another box discredits them.
    bool partContinues;
    NextStep next;
    // What failed, in plain words, when the run's own text does not say it
    // plainly: %1 the block it ended at (as its log numbers it; " at block
    // %1" is left out when it ended elsewhere), %2 the seconds a reply may
    // take, %3 the seconds the boot loader was given. nullptr: the run's own
    // text says it.
    const char *what;
    Tone tone;
    // What the window's progress bar says of the end: with %1 (the blocks
    // done) all of it; otherwise why the run stopped, within "Stopped at
    // block ...". nullptr: the bar keeps its own name.
    const char *spoken;
    // Why a stopped dump whose last run ended so may not be continued, as
    // its record tells it; nullptr: its blocks stand.
    const char *record;
};

// The row of a result; every result has one.
const ResultRow &resultRow(RunResult result);
inline QString resultWord(RunResult result) { return QString::fromLatin1(resultRow(result).word); }
// The result that a word names (as a record keeps it); none for an unknown word.
std::optional<RunResult> resultFromWord(const QString &word);
// What failed in plain words (see ResultRow::what), or `ownText` for a
// result that has no words of its own. `tries`: how often the block was asked
// for; a block that failed its check on every one of several tries is said so.
QString failureWords(RunResult result, const QString &ownText, int block, double replySeconds, int waitSeconds,
                     int tries = 1);

// How a run of tarvik-dump ended, from the session's report and what the
// front end saw around it.
struct RunEnding {
    RunResult result = RunResult::NoResult;
    QString text; // the run's own text of it (a log line, a system message); empty when none
    // The block that failed (as its log numbers it); -1 when none did.
    int block = -1;
};
// `interrupted`: the user ended it; `waitPassed`: the boot loader did not
// answer in `waitSeconds`; `identical`: of a comparison, whether the flash
// equals the file.
RunEnding runEnding(const RunReport &report, bool interrupted, bool waitPassed, int waitSeconds,
                    std::optional<bool> identical);

} // namespace tarvik

Q_DECLARE_METATYPE(tarvik::RunResult)
