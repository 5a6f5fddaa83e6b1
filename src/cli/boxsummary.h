// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dump/runresult.h"
#include "dump/session.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tarvik::cli {

// What tarvik-dump tells of the run of one box once it has ended. The
// summary line, the JSON line and the --log footer (textformat.h) are three
// layouts of this one value; what a field is and when it is unknown is
// decided here, once.
struct BoxSummary {
    // What the run knew beyond its report.
    struct Run {
        QString device;          // as given with --port
        QString byId;            // its /dev/serial/by-id link; empty: none
        QString serialNumber;    // the adapter's; empty: unknown
        QString model;           // as the session reported it; empty: none
        qint16 startBlock = 0;
        int blockCount = 0;
        bool header = false;     // --header
        bool sha256File = false; // --sha256-file
        QString resumePath;      // --resume's .part; empty: none
        bool continueEach = false; // --continue
        QString verifyPath;      // --verify's file; empty: none
        bool verify = false;
        // With --verify: the blocks received, their SHA-256 and those that differ.
        int blocksReceived = 0;
        QString receivedSha256;
        QList<int> differingBlocks;
        QDateTime began;
        QDateTime ended;
        double seconds = 0;
        RunResult result = RunResult::NoResult;
        QString error;           // the failure as the run had it (a loader line, a system message)
        int failedBlock = -1;    // the block that failed; -1: none
        double replySeconds = 0; // the time a reply may take
        int waitSeconds = 0;     // --wait
        QString continueCommand; // continues the stopped dump of the report's partPath
        QString startAgainCommand;
        QString runAgainCommand;
    };

    // What is known when the run begins (the --log header's facts).
    static BoxSummary begun(const Run &run);
    // All of it, once the run has ended.
    static BoxSummary of(const RunReport &report, const Run &run);

    QString device;      // absolute
    QString byId;
    QString serialNumber;
    QString model;       // empty: none
    // The run read its first block and found no model name there.
    bool noModel = false;
    qint16 startBlock = 0;
    int blockCount = 0;
    bool header = false;
    QString resumePath;  // absolute; empty: none
    bool continueEach = false; // --continue
    QString verifyPath;  // absolute; empty: none
    QString hardwareVersion; // empty: unknown
    QString softwareVersion;
    bool verify = false;
    QString filePath;    // absolute; empty without a dump file
    QString previousKeptAs; // absolute
    // --sha256-file: the checksum file beside the dump (absolute), or why it
    // was not written; both empty when the run made no good dump.
    bool sha256FileAsked = false;
    QString sha256File;
    QString sha256FileError;
    // A stopped dump's .part that the run left as it found it, and its whole
    // blocks; empty when none.
    QString untouchedPart;
    int untouchedWholeBlocks = 0;
    qint64 bytes = 0;
    QString sha256;      // empty: nothing to hash
    int fileBlocks = -1; // whole blocks in the file; -1: no file
    int blocksRead = 0;  // by this run
    int blankBlocks = 0;
    int zeroBlocks = 0;
    // Of a run that continued a stopped dump: the block it went on from.
    bool continued = false;
    int continuedFrom = 0;
    int comparedBlocks = 0;
    int keptBlocks = 0;
    // With --continue: the box named itself, had no stopped dump to go on
    // with, and was read from the start.
    bool readFresh = false;
    QList<int> differingBlocks;
    // The blocks asked for again (--retries), each with its tries.
    QList<DumpRun::Retried> retriedBlocks;
    QDateTime began;
    QDateTime ended;
    double seconds = 0;
    RunResult result = RunResult::NoResult;
    // The block a failed or interrupted run ended at; -1 when it did not end among the blocks.
    int failedBlock = -1;
    QString failure;     // what failed, in plain words; empty when nothing did
    QString error;       // the same as the run had it (a log line, a system message)
    QString nextStep;    // what to do next; empty for nothing
    QString continueCommand; // continues the stopped dump; empty when there is none
    // The .part's record could not be written at the end (why); empty when it was.
    QString recordError;

    bool failed() const { return resultRow(result).failed; }
};

// "700-703, 900"
QString blockList(const QList<int> &blocks);

} // namespace tarvik::cli
