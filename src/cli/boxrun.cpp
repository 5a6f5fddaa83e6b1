// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/boxrun.h"

#include "cli/commandline.h"
#include "cli/options.h"
#include "cli/textformat.h"
#include "dump/openfailure.h"
#include "dump/portinfo.h"
#include "dump/session.h"
#include "dump/version.h"

#include <QDir>
#include <QFileInfo>

namespace tarvik::cli {

// The constructor only configures the session and wires its signals; the port is not touched until
// start().
BoxRun::BoxRun(const Options &options, const QString &device, QObject *parent)
    : QObject(parent), m_options(options), m_device(device)
{
    // A stall time of zero or less keeps the session's own timeout, and finish() then reports
    // DumpRun::DefaultStallMs as the reply time.
    if (m_options.stallMs > 0)
        m_session.setStallTimeout(m_options.stallMs);
    m_session.setRetries(m_options.retries);
    // When verifying, received blocks go to the comparer rather than to a file, which is why the
    // session is told below not to write one.
    if (verifying())
        m_compare.emplace(m_options.verifyData, m_options.startBlock);
    m_session.setWriteFile(!verifying());
    if (!m_options.namePattern.isEmpty()) {
        DumpName::NamePattern pattern = m_options.namePattern;
        // The pattern's port field is replaced with this device's name, so each box's dump name
        // carries its own port.
        pattern.port = m_options.nameOf(device);
        m_session.setNamePattern(pattern);
    }
    m_session.setChecksumFile(m_options.sha256File);
    m_session.setStartAgain(m_options.restart ? DumpFile::StartAgain::Any : DumpFile::StartAgain::Never);
    m_session.setTakeUpStoppedDump(m_options.continueEach);
    // The session asks this for the command that would retry the run; see retryCommand().
    m_session.setContinuation([this] { return retryCommand(); });
    m_logPath = logPathFor(m_options.logPath, m_options.nameOf(device));
    // The window's log pane starts afresh with each run; the file keeps every
    // run, and this one's section began with its header.
    connect(&m_session, &Session::logReplaced, this, &BoxRun::appendLog);
    connect(&m_session, &Session::logAppended, this, &BoxRun::appendLog);
    // Model and progress are cached here and observers are only told to re-read them.
    connect(&m_session, &Session::modelReported, this, [this](const QString &model) {
        m_model = model;
        emit progressed();
    });
    connect(&m_session, &Session::progressed, this, [this](const Progress &progress) {
        m_progress = progress;
        emit progressed();
    });
    // Blocks are passed on only when a comparer exists, that is, only when verifying.
    connect(&m_session, &Session::blockReceived, this, [this](int index, const QByteArray &data) {
        if (m_compare)
            m_compare->add(index, data);
    });
    // A stopped run keeps its port and file open in the window until Close;
    // here nobody is left to click it.
    connect(&m_session, &Session::stopped, this, [this] { m_session.close(); });
    connect(&m_session, &Session::ended, this, &BoxRun::onRunEnded);
    // The wait limit counts as still waiting only while the run is unfinished and the session
    // still waits for the loader; if it passes unanswered, the session is closed.
    m_wait.setStillWaiting([this] { return !m_done && m_session.isWaitingForLoader(); });
    connect(&m_wait, &WaitLimit::passedUnanswered, this, [this] { m_session.close(); });
}

BoxRun::~BoxRun() = default;

bool BoxRun::verifying() const
{
    return !m_options.verifyPath.isEmpty();
}

// Idle and Handshake both count as waiting, and a finished run never does.
bool BoxRun::waitingForLoader() const
{
    const DumpRun::Stage stage = m_session.stage();
    return !m_done && (stage == DumpRun::Stage::Idle || stage == DumpRun::Stage::Handshake);
}

// The session's total once it knows one, else the requested count: a progressTotal of 0 with
// blockCount 2048 gives 2048.
int BoxRun::blockCount() const
{
    return m_session.progressTotal() > 0 ? m_session.progressTotal() : m_options.blockCount;
}

// With no log path, or a log already open, this succeeds without doing anything, so a second call
// is harmless.
bool BoxRun::openLog(QString *error)
{
    if (m_logPath.isEmpty() || m_log.isOpen())
        return true;
    return m_log.open(m_logPath, error);
}

// The log is opened and its header written before the port is opened, so even an open failure ends
// a section that has its header; finish() writes a footer only when m_logSection says a header was
// written.
void BoxRun::start()
{
    m_began = QDateTime::currentDateTime();
    m_clock.start();
    // value(0) yields default details when no port information comes back.
    m_portDetails = collectPortDetails({m_device}).value(0);
    if (QString error; !openLog(&error)) {
        finish(RunResult::FileError, error);
        return;
    }
    writeLogHeader();
    const SerialService::OpenError error = m_session.open(m_device);
    if (error != SerialService::OpenError::None) {
        // Only reports meant as a log line go to the log; the one-line form always becomes the
        // run's error.
        const OpenFailureReport report = m_session.openFailure(error, PortName::device(m_device));
        if (report.shown == OpenFailureReport::Shown::LogLine)
            appendLog(report.text + QStringLiteral("\r\n"));
        finish(RunResult::OpenFailed, report.oneLine());
        return;
    }
    // A shared-port warning is only a notice: the run carries on.
    if (const QString warning = m_session.sharedPortWarning(); !warning.isEmpty())
        emit notice(warning, true);
    const ContinuePlan &plan = m_options.continuePlan;
    // When a continuation was asked for but the plan does not continue, the .part was too short to
    // keep, and the run starts afresh from startBlock.
    if (plan.continues()) {
        m_session.continueDump(plan);
    } else {
        if (m_options.continuing())
            emit notice(QStringLiteral("%1 holds fewer than %2 whole blocks, nothing worth keeping: "
                                       "starting again from block %3")
                                .arg(plan.partPath)
                                .arg(ContinuePlan::MinWholeBlocks)
                                .arg(m_options.startBlock),
                        true);
        m_session.start(m_options.startBlock, m_options.blockCount, m_options.folder, m_options.header);
    }
    // A continued run starts at the blocks that its .part holds.
    m_progress = m_session.progress();
    // The wait limit starts only after the session has begun, so the time spent opening the port
    // is not counted.
    m_wait.start(m_options.waitSeconds);
    if (m_session.isWaitingForLoader())
        emit notice(QStringLiteral("port open, waiting for the boot loader (%1)").arg(HostModeReminder), false);
}

// Calls after the run is done are ignored; m_interrupted is set before close() so that onRunEnded,
// if close() ends the run, reports it as interrupted.
void BoxRun::interrupt()
{
    if (m_done)
        return;
    m_interrupted = true;
    m_session.close(resultWord(RunResult::Interrupted));
    // A port that was never opened has no run to end.
    if (!m_done)
        finish(RunResult::Interrupted, resultWord(RunResult::Interrupted));
}

void BoxRun::appendLog(const QString &text)
{
    m_log.write(text);
}

void BoxRun::writeLogHeader()
{
    if (!m_log.isOpen())
        return;
    m_logSection = true;
    m_log.writeFields(logHeader(BoxSummary::begun(facts())));
}

// identical stays empty when not verifying, and is true only when no block differed.
void BoxRun::onRunEnded(const RunReport &report)
{
    m_report = report;
    const std::optional<bool> identical =
            m_compare ? std::optional<bool>(m_compare->differing().isEmpty()) : std::nullopt;
    const RunEnding ending = runEnding(report, m_interrupted, m_wait.passed(), m_options.waitSeconds, identical);
    finish(ending.result, ending.text, ending.block);
}

BoxSummary::Run BoxRun::facts() const
{
    BoxSummary::Run run;
    run.device = m_device;
    run.byId = m_portDetails.byId;
    run.serialNumber = m_portDetails.serialNumber;
    run.model = m_model;
    run.startBlock = m_options.startBlock;
    run.blockCount = blockCount();
    run.header = m_options.header;
    run.sha256File = m_options.sha256File;
    run.resumePath = m_options.continuing() ? m_options.continuePlan.partPath : QString();
    run.continueEach = m_options.continueEach;
    run.verifyPath = m_options.verifyPath;
    run.verify = verifying();
    run.began = m_began;
    return run;
}

// The summary may be built twice: a log that fails to close turns an otherwise good result into
// FileError, while a run that already failed keeps its own error.
void BoxRun::finish(RunResult result, const QString &error, int failedBlock)
{
    BoxSummary::Run run = facts();
    if (m_compare) {
        run.blocksReceived = m_compare->received();
        run.receivedSha256 = m_compare->sha256();
        run.differingBlocks = m_compare->differing();
    }
    run.ended = QDateTime::currentDateTime();
    // A run that never reached start() has no clock and reports 0 seconds.
    run.seconds = m_clock.isValid() ? double(m_clock.nsecsElapsed()) / 1e9 : 0;
    run.result = result;
    run.error = error;
    run.failedBlock = failedBlock;
    // A stallMs of 2500 gives 2.5 seconds.
    run.replySeconds = (m_options.stallMs > 0 ? m_options.stallMs : DumpRun::DefaultStallMs) / 1000.0;
    run.waitSeconds = m_options.waitSeconds;
    // A continue command is offered only when the report names a .part file.
    if (!m_report.partPath.isEmpty())
        run.continueCommand = resumeCommand(m_device, m_report.partPath, m_options.sha256File);
    run.startAgainCommand = runCommand(m_options, m_device, QString(), true);
    run.runAgainCommand = runCommand(m_options, m_device, QString());
    m_summary = BoxSummary::of(m_report, run);

    if (m_logSection)
        m_log.writeFields(logFooter(m_summary));
    m_logSection = false;
    // The dump may be good, but what was asked for was not all written.
    if (const QString logError = m_log.close(); !logError.isEmpty() && !m_summary.failed()) {
        run.result = RunResult::FileError;
        run.error = logError;
        m_summary = BoxSummary::of(m_report, run);
    }
    // m_done is set before any notice or finished() is emitted, so interrupt() and the wait limit
    // treat the run as over from here on.
    m_done = true;
    m_wait.stop();
    // An interrupted box is said to be so by its summary line only.
    if (m_summary.failed() && m_summary.result != RunResult::Interrupted)
        emit notice(m_summary.failure, true);
    // The dump is good all the same, and its SHA-256 is in the summary.
    if (!m_summary.sha256FileError.isEmpty())
        emit notice(m_summary.sha256FileError, true);
    if (m_report.nothingButBlank())
        emit notice(Session::BlankWarning.trimmed(), true);
    emit finished();
}

// A retry continues from the .part only when a file is being written and the session holds one
// with a part path; otherwise an empty path gives the plain run command.
QString BoxRun::retryCommand() const
{
    const DumpFile &file = m_session.dumpFile();
    return runCommand(m_options, m_device,
                      !verifying() && file.hasFile() && !file.partPath().isEmpty() ? file.partPath() : QString());
}

} // namespace tarvik::cli
