// SPDX-License-Identifier: GPL-3.0-or-later
#include "dump/session.h"

#include "dump/runresult.h"

#include "dump/dumpname.h"
#include "dump/portinfo.h"
#include "dump/serialport.h"

#include <QCoreApplication>

#include <algorithm>
#include <csignal>

namespace tarvik {

// The default session drives a SerialPort on a real device; the second constructor accepts any
// SerialService in its place.
Session::Session(QObject *parent)
    : Session(std::make_unique<SerialPort>(), parent)
{
}

// The session owns the port, and the run is built on it and on the session's dump file, so the run
// works through the same port and file that the session opens and closes.
Session::Session(std::unique_ptr<SerialService> port, QObject *parent)
    : QObject(parent), m_port(std::move(port)), m_run(*m_port, m_file)
{
    // A file-size limit (ulimit -f) would end the program at the write that
    // passes it, with its lock file left behind: the write fails instead,
    // and the run ends as a file error that says why.
    ::signal(SIGXFSZ, SIG_IGN);
    // Settings are set on the port before any opening. open() sets them again each time, so
    // whatever was set on the port in between is overwritten.
    applyLineSettings(*m_port);
    connectRun();
}

Session::~Session() = default;

void Session::applyLineSettings(SerialService &port)
{
    port.setLineSettings(Line);
    port.setReadBufferSize(ReceiveBufferSize);
}

void Session::setClock(Clock &clock)
{
    // One clock feeds the run, the progress meter and the quiet watch, so the times and speeds
    // they measure come from the same source.
    m_run.setClock(clock);
    m_meter.setClock(clock);
    m_quietWatch.setClock(clock);
}

void Session::connectRun()
{
    // The shared-port or lock-file warning found at opening is appended right after each fresh
    // log. It therefore stays at the top of every run's log, not only the first.
    connect(&m_run, &DumpRun::logReplaced, this, [this](const QString &text) {
        emit logReplaced(text);
        // Said once, at the top of the run's log.
        if (!m_sharedWarning.isEmpty())
            emit logAppended(m_sharedWarning + QStringLiteral("\r\n"));
    });
    connect(&m_run, &DumpRun::logAppended, this, &Session::logAppended);
    connect(&m_run, &DumpRun::modelReported, this, &Session::modelReported);
    // The run's block count passes through progressDone(), so a continued run counts its kept
    // blocks too. The result is kept in m_progress, which watchQuiet() compares against.
    connect(&m_run, &DumpRun::progressed, this, [this](int blocksDone) {
        m_progress = m_meter.update(progressDone(blocksDone));
        emit progressed(m_progress);
    });
    // Each arrival of bytes tells the meter, whose time since data is what watchQuiet() reports
    // on.
    connect(m_port.get(), &SerialService::readyRead, this, [this] { m_meter.dataArrived(); });
    connect(&m_quietWatch, &ClockTimer::timeout, this, &Session::watchQuiet);
    // Qt calls these two slots in the order they were connected. The counts are therefore already
    // updated when the session's own blockReceived receivers run.
    connect(&m_run, &DumpRun::blockReceived, this, &Session::countBlock);
    connect(&m_run, &DumpRun::blockReceived, this, &Session::blockReceived);
    // The run took over a stopped dump on its own. Progress and the report then go by that plan
    // instead of the plain range that start() was given.
    connect(&m_run, &DumpRun::tookUpStoppedDump, this, [this] {
        m_continued = m_run.continuedPlan();
        m_requestedBlocks = m_continued.requestedCount();
        startProgress(m_continued.blockCount);
    });
    connect(&m_run, &DumpRun::finished, this, &Session::onRunFinished);
    // After the run has heard of it (its connection came first).
    connect(m_port.get(), &SerialService::portLost, this, [this] { close(); });
}

void Session::onRunFinished()
{
    // A stopped run leaves the port open and only reports the stop. Every other ending closes the
    // port, which emits the report.
    if (m_run.stage() == DumpRun::Stage::Stopped)
        emit stopped(m_run.outcome(), m_run.outcomeText());
    else
        close();
}

void Session::countBlock(int index, const QByteArray &data)
{
    // A run's first block is the range's first, a continued run's too (compared
    // with the .part first).
    if (index == 0 && m_startBlock == 0) {
        // Versions are read only when the whole range begins at block 0. A run started at block 5
        // has no block that tells them.
        m_hardwareVersion = DumpName::hardwareVersion(data);
        m_softwareVersion = DumpName::softwareVersion(data);
    }
    ++m_goodBlocks;
    const auto allOf = [&data](char value) {
        return std::all_of(data.cbegin(), data.cend(), [value](char c) { return c == value; });
    };
    // std::all_of holds on an empty range, so an empty block is counted as blank, because that
    // test comes first.
    if (allOf('\xFF'))
        ++m_blankBlocks;
    else if (allOf('\0'))
        ++m_zeroBlocks;
}

void Session::startProgress(int total)
{
    m_progressTotal = total;
    // The meter starts from what is already done: 0 for a new run, or the kept blocks of a
    // continued one.
    const int done = progressDone(0);
    m_meter.start(total, done);
    m_progress = m_meter.current();
    m_quietWatch.start(QuietWatchMs);
}

// Among the blocks and at the total, a quiet box is said to be so, and the
// speed and time left fall meanwhile; once it speaks again, that is said too.
void Session::watchQuiet()
{
    const DumpRun::Stage stage = m_run.stage();
    // The watch re-arms itself only in these stages, so in any other stage it lapses until
    // startProgress() arms it again.
    if (stage != DumpRun::Stage::Handshake && stage != DumpRun::Stage::Blocks && stage != DumpRun::Stage::Total)
        return;
    m_quietWatch.start(QuietWatchMs);
    // During the handshake the watch keeps ticking but reports nothing.
    if (stage == DumpRun::Stage::Handshake)
        return;
    const Progress now = m_meter.current();
    if (!now.quiet() && !m_progress.quiet())
        return;
    // Progress is re-emitted only while the box is quiet, or on the first tick after it spoke
    // again, and only when the seconds since data changed. This avoids repeating an identical
    // report.
    if (now.secondsSinceData == m_progress.secondsSinceData)
        return;
    m_progress = now;
    emit progressed(m_progress);
}

int Session::progressDone(int blocksDone) const
{
    if (!m_continued.continues())
        return blocksDone;
    // The samples are compared, not added; block k-2 is the first to count again.
    const int kept = m_continued.firstRequested() - m_continued.startBlock;
    return kept + qMax(0, blocksDone - int(m_continued.samples.size()));
}

void Session::resetCounts()
{
    m_goodBlocks = 0;
    m_blankBlocks = 0;
    m_zeroBlocks = 0;
    m_hardwareVersion.clear();
    m_softwareVersion.clear();
}

SerialService::OpenError Session::open(const QString &devicePath)
{
    // An empty path fails without touching the port, which keeps its previous device.
    if (devicePath.isEmpty())
        return SerialService::OpenError::NotPresent;
    applyLineSettings(*m_port);
    m_port->setDevice(devicePath);
    // value(0) yields default details when nothing is found, so the file then falls back to the
    // serial number, which may be empty.
    const PortDetails details = collectPortDetails({devicePath}).value(0);
    m_file.setDevice(devicePath, !details.byId.isEmpty() ? details.byId : details.serialNumber);
    const SerialService::OpenError error = m_port->open();
    // Warnings are gathered only after a successful opening. The own process is excluded when
    // looking for another program on the port, and a lock warning is joined with a space.
    m_sharedWarning = error == SerialService::OpenError::None
            ? tarvik::sharedPortWarning(devicePath, findPortSharer(devicePath, QCoreApplication::applicationPid()))
            : QString();
    if (const QString lock = m_port->openWarning(); error == SerialService::OpenError::None && !lock.isEmpty())
        m_sharedWarning = m_sharedWarning.isEmpty() ? lock : m_sharedWarning + u' ' + lock;
    return error;
}

OpenFailureReport Session::openFailure(SerialService::OpenError error, const PortName &name) const
{
    return describeOpenFailure(*m_port, error, name);
}

void Session::start(qint16 startBlock, qint16 blockCount, const QString &folder, bool header)
{
    start(startBlock, blockCount, OutputFolder::open(folder), header);
}

void Session::start(qint16 startBlock, qint16 blockCount, const OutputFolder &folder, bool header)
{
    // m_reportDue makes close() emit ended() once for this run, however many times close() is
    // reached.
    resetCounts();
    m_reportDue = true;
    m_requestedBlocks = blockCount;
    m_startBlock = startBlock;
    m_continued = ContinuePlan();
    startProgress(blockCount);
    m_run.setHeaderTicked(header);
    m_run.start(startBlock, blockCount, folder);
}

void Session::continueDump(const ContinuePlan &plan)
{
    resetCounts();
    m_reportDue = true;
    m_requestedBlocks = plan.requestedCount();
    m_startBlock = plan.startBlock;
    m_continued = plan;
    startProgress(plan.blockCount);
    m_run.setHeaderTicked(plan.header);
    m_run.continueDump(plan);
}

void Session::setHeaderTicked(bool ticked)
{
    m_run.setHeaderTicked(ticked);
}

// Closing a closed port returns false and says nothing. A portLost that follows a finished run
// therefore does not report twice.
bool Session::close(const QString &stoppedBy)
{
    if (!m_port->isOpen())
        return false;
    // The run hears of the close only after the port is closed. The file is closed next, so the
    // report below sees the file as it was left.
    m_port->close();
    m_quietWatch.stop();
    m_run.portClosed();
    m_file.close(!stoppedBy.isEmpty() ? stoppedBy : resultWord(m_run.outcome()));
    const RunReport ending = report();
    if (!ending.recordError.isEmpty())
        emit logAppended(ending.recordError + QStringLiteral("\r\n"));
    // The paths said lead to the dump where the folder is now; when that is
    // not known, they are its old ones, and that is said.
    if (m_file.folderMovedAway())
        emit logAppended(QStringLiteral("The output folder was moved or removed during the run: %1 may no longer "
                                        "lead to the dump.\r\n")
                                 .arg(ending.filePath));
    // The report holds all that is said of the folder: it is not kept open
    // between runs.
    m_file.releaseFolder();
    m_run.releaseFolder();
    emit logAppended(ClosedLine);
    if (ending.nothingButBlank())
        emit logAppended(BlankWarning);
    if (m_reportDue) {
        m_reportDue = false;
        emit ended(ending);
    }
    return true;
}

void Session::closeUnused()
{
    // With no run awaiting its report, the port is closed quietly: no closing line and no ended().
    if (m_reportDue)
        close();
    else if (m_port->isOpen())
        m_port->close();
}

RunReport Session::report() const
{
    RunReport r;
    r.outcome = m_run.outcome();
    r.text = m_run.outcomeText();
    if (m_file.hasFile()) {
        r.filePath = m_file.currentPath();
        r.size = m_file.size();
        r.sha256 = m_file.sha256();
    }
    r.saved = m_file.isCommitted();
    r.previousKeptAs = m_file.previousKeptAs();
    r.checksumPath = m_file.checksumPath();
    r.checksumError = m_file.checksumError();
    r.refusedStoppedDump = m_file.error() == DumpFile::Error::StoppedDump;
    r.partPath = r.refusedStoppedDump ? m_file.stoppedPartPath() : m_file.partPath();
    r.stoppedMayContinue = m_file.stoppedMayContinue();
    r.nameTaken = m_file.error() == DumpFile::Error::NameTaken;
    r.stoppedWholeBlocks = m_file.stoppedWholeBlocks();
    if (r.refusedStoppedDump)
        r.otherStoppedParts = m_file.otherStoppedPartPaths();
    r.recordError = m_file.recordError();
    // What may be continued is the verdict on the .part that the run leaves.
    ContinuePlan left;
    // Three cases decide which .part is untouched. It is the stopped dump that the file refused,
    // or the continued plan's own .part when this run neither took it up nor found it changed, or
    // otherwise whatever part the file left.
    if (r.refusedStoppedDump) {
        r.untouchedPart = r.partPath;
        r.untouchedWholeBlocks = r.stoppedWholeBlocks;
        r.untouchedBytes = m_file.stoppedBytes();
    } else if (m_continued.continues() && !m_file.continuedStoppedDump()
               && m_file.error() != DumpFile::Error::PartChanged) {
        r.untouchedPart = m_continued.folder.filePath(m_continued.partName);
        r.untouchedWholeBlocks = m_continued.wholeBlocks;
        r.untouchedBytes = m_continued.partSize;
        r.partPath = r.untouchedPart;
        // That untouched .part is judged afresh by planContinue() instead of reusing the plan the
        // run started from.
        left = planContinue(m_continued.folder, m_continued.partName, m_continued.startBlock, m_continued.blockCount,
                            false);
    } else {
        left = m_file.leftPart();
    }
    r.mayContinue = left.continues();
    r.continuesFrom = left.firstRequested();
    r.endedAtBlock = m_run.endedAtBlock();
    r.endedAtTries = m_run.endedAtTries();
    r.retriedBlocks = m_run.retriedBlocks();
    r.disconnected = m_run.disconnected();
    r.requestedBlocks = m_requestedBlocks;
    r.continued = m_file.continuedStoppedDump();
    r.fromStoppedDump = m_continued.continues();
    if (r.continued) {
        r.continuedFrom = m_continued.firstRequested();
        r.comparedBlocks = m_continued.comparedCount();
        r.keptBlocks = m_continued.keptBlocks();
    }
    r.hardwareVersion = m_hardwareVersion;
    r.softwareVersion = m_softwareVersion;
    r.goodBlocks = m_goodBlocks;
    r.blankBlocks = m_blankBlocks;
    r.zeroBlocks = m_zeroBlocks;
    return r;
}

NextStep RunReport::nextStep(RunResult result) const
{
    const NextStep step = resultRow(result).next;
    // A taken name outweighs every result's usual next step.
    if (nameTaken)
        return NextStep::MoveOrChooseFolder;
    // A refused stopped dump can only be started again when it cannot be continued.
    if (step == NextStep::ContinueOrStartAgain && refusedStoppedDump)
        return stoppedMayContinue ? step : NextStep::StartAgain;
    // Continue is offered only when the run left something that can be continued.
    if (step == NextStep::Continue && !mayContinue)
        return NextStep::None;
    return step;
}

QString Session::devicePath() const
{
    return m_port->devicePath();
}

bool Session::isOpen() const
{
    return m_port->isOpen();
}

} // namespace tarvik
