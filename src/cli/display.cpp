// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/display.h"

#include "cli/boxrun.h"
#include "cli/liveline.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/textformat.h"
#include "dump/text.h"

#include <QMap>
#include <QSocketNotifier>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <langinfo.h>
#include <numeric>
#include <tuple>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvik::cli {

namespace {

// ClearLine returns to column 0 and erases the whole row; ClearBelow erases from the cursor to the
// end of the screen.
const QString ClearLine = QStringLiteral("\r\x1b[2K");
const QString ClearBelow = QStringLiteral("\x1b[J");

QString cursorUp(int lines)
{
    return QStringLiteral("\x1b[%1A").arg(lines);
}

// SIGWINCH reaches the event loop through a socket pair.
int resizeSocket[2] = {-1, -1};

// Runs inside the signal handler, so it does nothing but write() one byte, which is allowed there.
// On the nonblocking socket a full buffer only drops the byte, while the bytes already waiting
// still wake the notifier.
void onResizeSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(resizeSocket[1], &c, 1);
}

} // namespace

// Live lines need stderr to be a terminal with a TERM that is set and not "dumb". The codeset is
// upper-cased and its dashes are dropped, so "utf-8" and "UTF-8" both match "UTF8".
Terminal Terminal::ofStderr()
{
    Terminal terminal;
    const QByteArray term = qgetenv("TERM");
    terminal.live = ::isatty(STDERR_FILENO) == 1 && !term.isEmpty() && term != "dumb";
    terminal.readSize();
    // Without this the process stays in the C locale, and nl_langinfo would report that locale's
    // codeset instead of the user's.
    std::setlocale(LC_CTYPE, "");
    const QByteArray codeset = QByteArray(::nl_langinfo(CODESET)).toUpper().replace('-', QByteArray());
    terminal.utf8 = codeset == "UTF8";
    return terminal;
}

// The terminal's own size comes first; COLUMNS and LINES are read when the ioctl fails or reports
// 0. A field keeps its previous value when neither gives a positive number.
void Terminal::readSize()
{
    winsize size{};
    const bool known = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0;
    const auto take = [](int told, const char *variable, int &field) {
        const int value = told > 0 ? told : qEnvironmentVariableIntValue(variable);
        if (value > 0)
            field = value;
    };
    take(known ? size.ws_col : 0, "COLUMNS", columns);
    take(known ? size.ws_row : 0, "LINES", rows);
}

Display::Display(const QList<BoxRun *> &boxes, const QStringList &names, const Terminal &terminal,
                 bool quiet, bool colour, QObject *parent)
    : QObject(parent), m_boxes(boxes), m_terminal(terminal), m_live(terminal.live && !quiet), m_quiet(quiet),
      m_colour(colour)
{
    // Names pair with boxes by index; boxes beyond the names fall back to their device name in
    // liveLines.
    for (qsizetype i = 0; i < boxes.size() && i < names.size(); ++i)
        m_names.insert(boxes.at(i), names.at(i));
    for (const QString &name : names)
        m_deviceWidth = qMax(m_deviceWidth, textColumns(name));
    // Also while nothing progresses: the seconds that a box waits tick on.
    m_timer.setInterval(RedrawMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (showsLive())
            redraw();
        else
            remindWaiting();
    });
    // In quiet mode the timer never starts, so there are no live lines and no waiting reminders.
    if (m_quiet)
        return;
    m_timer.start();
    if (m_live) {
        watchResize();
        redraw();
    }
}

// Only a Display that installed the resize watch undoes it. The default SIGWINCH action is
// restored before the sockets are closed, so the handler cannot write to a closed descriptor.
Display::~Display()
{
    if (!m_resizeNotifier)
        return;
    std::signal(SIGWINCH, SIG_DFL);
    delete m_resizeNotifier;
    for (int &fd : resizeSocket) {
        ::close(fd);
        fd = -1;
    }
}

// A resized terminal gets its live lines fitted to the new width at once.
void Display::watchResize()
{
    // The socket pair is shared by the whole process, so only the first Display that gets here
    // watches for resizes.
    if (resizeSocket[0] >= 0
        || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, resizeSocket) != 0)
        return;
    m_resizeNotifier = new QSocketNotifier(resizeSocket[0], QSocketNotifier::Read, this);
    connect(m_resizeNotifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Drains every pending byte, so a burst of signals gives a single redraw; on the
        // nonblocking socket read() fails once the socket is empty, which ends the loop.
        while (::read(resizeSocket[0], buffer, sizeof buffer) > 0) {
        }
        onResized();
    });
    struct sigaction sa {};
    sa.sa_handler = onResizeSignal;
    ::sigemptyset(&sa.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal restart instead of failing.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &sa, nullptr);
}

void Display::onResized()
{
    m_terminal.readSize();
    if (m_live && !m_closed)
        redraw(true);
}

void Display::write(const QString &text)
{
    writeOut(stderr, forCharset(text, m_terminal.utf8));
}

// Clears the live block first so the notice is not written over it, then draws the block again
// below the notice.
void Display::notice(BoxRun *box, const QString &line, bool always)
{
    // The live lines show the rest.
    if ((m_quiet || showsLive()) && !always)
        return;
    clearLive();
    write(QStringLiteral("tarvik-dump: %1: %2\n").arg(box->device(), line));
    if (m_live && !m_closed)
        redraw();
}

// Without live lines, progress is printed once per new tenth. For example, with a total of 1000,
// the first call at 250 done records tenth 2 as the baseline, and the next line appears at 300.
void Display::progressed(BoxRun *box)
{
    if (m_quiet || showsLive())
        return;
    const Progress progress = box->progress();
    if (progress.total <= 0)
        return;
    // A continued run starts at the blocks its .part holds: the tenths below them are not news.
    const int tenth = int(qint64(progress.done) * 10 / progress.total);
    if (!m_tenthShown.contains(box))
        m_tenthShown.insert(box, tenth);
    if (tenth <= m_tenthShown.value(box))
        return;
    m_tenthShown.insert(box, tenth);
    write(QStringLiteral("%1: %2 (%3)\n")
                  .arg(box->device(), ProgressMeter::percent(progress.percent()), ProgressMeter::format(progress)));
}

// Without live lines a box that waits is told of now and then, so that the
// program does not look stuck.
void Display::remindWaiting()
{
    for (BoxRun *box : std::as_const(m_boxes)) {
        if (stateOf(*box) != State::Waiting)
            continue;
        // One reminder per whole WaitNoticeSeconds waited; m_waitShown holds the last multiple
        // told, so each multiple is printed once.
        const int times = box->elapsedSeconds() / WaitNoticeSeconds;
        if (times <= m_waitShown.value(box, 0))
            continue;
        m_waitShown.insert(box, times);
        notice(box, waitingText(times * WaitNoticeSeconds), false);
    }
}

QString Display::waitingText(int seconds)
{
    return QStringLiteral("waiting for the boot loader \u00B7 %1 s \u00B7 %2").arg(seconds).arg(BoxRun::HostModeReminder);
}

// A box that is not done is either waiting for the loader or reading; an interrupted box is told
// apart from a failed one.
Display::State Display::stateOf(const BoxRun &box)
{
    if (!box.isDone())
        return box.waitingForLoader() ? State::Waiting : State::Reading;
    if (box.result() == RunResult::Interrupted)
        return State::Interrupted;
    return box.failed() ? State::Failed : State::Done;
}

// States with a count of zero are left out, e.g. "3 boxes: 1 waiting, 2 done". Colour codes are
// added only when asked for, so callers can measure the plain text.
QString Display::tally(const QList<BoxRun *> &boxes, bool colour)
{
    QMap<State, int> counts;
    for (const BoxRun *box : boxes)
        ++counts[stateOf(*box)];
    QStringList parts;
    const std::tuple<State, QString, Tone> words[] = {
        {State::Waiting, QStringLiteral("waiting"), Tone::Plain},
        {State::Reading, QStringLiteral("reading"), Tone::Plain},
        {State::Done, QStringLiteral("done"), Tone::Good},
        {State::Failed, QStringLiteral("failed"), Tone::Bad},
        {State::Interrupted, QStringLiteral("interrupted"), Tone::Caution}};
    for (const auto &[state, word, tone] : words) {
        if (counts.value(state) > 0)
            parts << painted(QStringLiteral("%1 %2").arg(counts.value(state)).arg(word), tone, colour);
    }
    return QStringLiteral("%1 boxes: %2").arg(boxes.size()).arg(parts.join(QStringLiteral(", ")));
}

LiveLine Display::liveLine(const BoxRun &box, const QString &name)
{
    LiveLine line;
    line.device = name;
    line.model = box.model();
    switch (stateOf(box)) {
    case State::Waiting:
        line.status = waitingText(box.elapsedSeconds());
        break;
    case State::Failed:
    case State::Interrupted:
        // How far it got.
        line.status = resultWord(box.result());
        // The block is shown numbered as the log numbers it, followed by the done and total counts
        // when the run reached a block or read any.
        if (box.endedAtBlock() >= 0)
            line.status += QStringLiteral(" at block ") + DumpRun::logNumber(box.endedAtBlock());
        if (box.endedAtBlock() >= 0 || box.blocksDone() > 0)
            line.status += QStringLiteral(", %1 / %2").arg(box.blocksDone()).arg(box.blockCount());
        break;
    case State::Reading:
    case State::Done:
        line.bar = true;
        line.progress = box.progress();
        // The bar's total is the range's block count rather than the progress total.
        line.progress.total = box.blockCount();
        break;
    }
    return line;
}

// One row stays free for the cursor below the block, so the block never scrolls and cursorUp can
// always reach its first line.
int Display::liveRows() const
{
    return m_terminal.rows - 1;
}

// The boxes that fit, in their order, those still at work chosen first; with
// several boxes the tally below them.
QStringList Display::liveLines() const
{
    const bool several = m_boxes.size() > 1;
    const int room = liveRows() - (several ? 1 : 0);
    // With a terminal too short even for the tally, nothing is drawn.
    if (room < 0)
        return {};
    // The boxes are sorted by state with a stable sort and cut to the room left. The kept indices
    // are then sorted back, so boxes keep their given order on screen.
    QList<qsizetype> shown(m_boxes.size());
    std::iota(shown.begin(), shown.end(), 0);
    std::stable_sort(shown.begin(), shown.end(), [this](qsizetype a, qsizetype b) {
        return stateOf(*m_boxes.at(a)) < stateOf(*m_boxes.at(b));
    });
    shown.resize(qMin(shown.size(), qsizetype(room)));
    std::sort(shown.begin(), shown.end());
    QStringList lines;
    for (const qsizetype i : std::as_const(shown)) {
        const BoxRun *box = m_boxes.at(i);
        LiveLine line = liveLine(*box, m_names.value(box, deviceName(box->device())));
        line.deviceWidth = m_deviceWidth;
        lines << fitLine(line, m_terminal.columns, m_terminal.utf8);
    }
    if (several)
        lines << fitText(tally(m_boxes), m_terminal.columns, m_terminal.utf8);
    return lines;
}

void Display::clearLive()
{
    // Moves up over the drawn block and erases it all; m_drawn is emptied, so the next redraw
    // starts at the current row.
    if (!m_drawn.isEmpty())
        write(cursorUp(int(m_drawn.size())) + ClearLine + ClearBelow);
    m_drawn.clear();
}

// Every line is narrower than the terminal, so each takes one row and the
// cursor goes back up exactly as many rows as were drawn. A picture like the
// last is not drawn again, unless the terminal changed.
void Display::redraw(bool force)
{
    const QStringList lines = showsLive() ? liveLines() : QStringList();
    // Nothing is written when the picture is unchanged, unless forced, or when there is nothing to
    // draw or erase.
    if ((lines == m_drawn && !force) || (lines.isEmpty() && m_drawn.isEmpty()))
        return;
    QString text;
    if (!m_drawn.isEmpty())
        text += cursorUp(int(m_drawn.size()));
    for (const QString &line : lines)
        text += ClearLine + line + u'\n';
    // What is left of a taller block.
    text += ClearLine + ClearBelow;
    write(text);
    m_drawn = lines;
}

void Display::close()
{
    m_timer.stop();
    // With one box its last line stays on screen; with several the block is erased, and sumUp
    // prints the final tally instead.
    if (m_live && !m_closed) {
        m_terminal.readSize();
        if (m_boxes.size() > 1)
            clearLive();
        else
            redraw();
    }
    // From here on, notices and resizes no longer redraw.
    m_closed = true;
    m_drawn.clear();
}

void Display::sumUp()
{
    if (m_quiet || m_boxes.size() < 2)
        return;
    // Fitted as it reads; the colour goes around the words that stay.
    QString line = tally(m_boxes, m_colour);
    // The width is measured on the uncoloured tally so that escape codes do not count as columns;
    // the tally loses its colour only when it must be cut to fit.
    if (m_live && textColumns(tally(m_boxes)) >= m_terminal.columns)
        line = fitText(tally(m_boxes), m_terminal.columns, m_terminal.utf8);
    write(line + u'\n');
}

} // namespace tarvik::cli
