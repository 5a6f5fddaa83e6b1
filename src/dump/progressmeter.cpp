// SPDX-License-Identifier: GPL-3.0-or-later
#include "dump/progressmeter.h"

#include <cmath>

namespace tarvik {

namespace {

// Nanoseconds in one second, for turning the clock's readings into whole seconds and rates.
constexpr qint64 NsPerSecond = 1000000000;

// Whole seconds as m:ss, or as h:mm:ss once an hour is reached; only the later fields are padded.
// For example, 46 gives "0:46" and 3725 gives "1:02:05".
QString clockText(qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds / 60) % 60;
    const qint64 secs = seconds % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(secs, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(secs, 2, 10, QLatin1Char('0'));
}

} // namespace

int Progress::percent() const
{
    if (total <= 0)
        return 0;
    // The product is taken in 64 bits so that done * 100 cannot overflow an int. It is clamped
    // because done may stand outside 0..total; 512 of 1024 gives 50.
    return int(qBound(qint64(0), qint64(done) * 100 / total, qint64(100)));
}

bool Progress::operator==(const Progress &other) const
{
    return done == other.done && total == other.total && bytesPerSecond == other.bytesPerSecond
           && secondsLeft == other.secondsLeft && secondsSinceData == other.secondsSinceData;
}

// No first block is known yet, so there is no speed until update() passes alreadyDone. The quiet
// time counts from the start.
void ProgressMeter::start(int totalBlocks, int alreadyDone)
{
    m_total = totalBlocks;
    m_alreadyDone = alreadyDone;
    m_done = alreadyDone;
    m_firstDone = 0;
    m_firstNs = -1;
    m_lastDataNs = m_clock->nowNs();
}

Progress ProgressMeter::update(int done)
{
    const qint64 now = m_clock->nowNs();
    m_done = done;
    m_lastDataNs = now;
    // Only the first update past the kept blocks sets the baseline. That block's own time to
    // arrive is not in the rate, so the handshake wait is left out.
    if (m_firstNs < 0 && done > m_alreadyDone) {
        m_firstNs = now;
        m_firstDone = done;
    }
    return at(now);
}

Progress ProgressMeter::current() const
{
    return at(m_clock->nowNs());
}

Progress ProgressMeter::at(qint64 nowNs) const
{
    Progress p;
    p.done = m_done;
    p.total = m_total;
    // A clock reading older than the last data counts as 0, and part seconds are dropped.
    p.secondsSinceData = int(qMax(qint64(0), nowNs - m_lastDataNs) / NsPerSecond);
    const qint64 ns = nowNs - m_firstNs;
    // The speed needs at least one block after the baseline and some time elapsed. Until then the
    // fields stay at -1, meaning unknown.
    if (m_firstNs < 0 || m_done <= m_firstDone || ns <= 0)
        return p;
    // For example, with the baseline at block 10 and block 21 one second later, 11 * 1024 gives
    // 11264 B/s. With a total of 1024, floor(1003 * 1024 / 11264) gives 91 s left.
    p.bytesPerSecond = double(m_done - m_firstDone) * BlockBytes * double(NsPerSecond) / double(ns);
    if (m_done < m_total && p.bytesPerSecond > 0 && std::isfinite(p.bytesPerSecond))
        p.secondsLeft = qint64(std::floor(double(m_total - m_done) * BlockBytes / p.bytesPerSecond));
    return p;
}

QString ProgressMeter::counts(int done, int total, int countWidth)
{
    return QStringLiteral("%1 / %2 blocks").arg(done, countWidth).arg(total);
}

QString ProgressMeter::speed(double bytesPerSecond)
{
    return QString::number(bytesPerSecond / 1024.0, 'f', 1) + QStringLiteral(" KiB/s");
}

QString ProgressMeter::left(qint64 seconds)
{
    return clockText(seconds) + QStringLiteral(" left");
}

QString ProgressMeter::quiet(int seconds)
{
    return QStringLiteral("no data for %1 s").arg(seconds);
}

QString ProgressMeter::percent(int percent)
{
    return QStringLiteral("%1 %").arg(percent);
}

QString ProgressMeter::format(const Progress &p)
{
    QString text = counts(p.done, p.total);
    // A quiet box shows the quiet time in place of a stale speed.
    if (p.quiet())
        return text + Separator + quiet(p.secondsSinceData);
    if (p.bytesPerSecond < 0 || !std::isfinite(p.bytesPerSecond))
        return text;
    text += Separator + speed(p.bytesPerSecond);
    if (p.secondsLeft >= 0)
        text += Separator + left(p.secondsLeft);
    return text;
}

QString ProgressMeter::format(int done, int total, double bytesPerSecond)
{
    Progress p;
    p.done = done;
    p.total = total;
    p.bytesPerSecond = bytesPerSecond;
    // This is the same formula as at(). For example, 512 of 1024 at 11264 B/s gives floor(46.5) =
    // 46, shown as "0:46 left".
    if (done < total && bytesPerSecond > 0 && std::isfinite(bytesPerSecond))
        p.secondsLeft = qint64(std::floor(double(total - done) * BlockBytes / bytesPerSecond));
    return format(p);
}

QString ProgressMeter::ended(int done, int total, Ending ending)
{
    // Every ending other than TotalCheckFailed reads "stopped".
    const QString why = ending == Ending::TotalCheckFailed ? QStringLiteral("total check failed")
                                                           : QStringLiteral("stopped");
    return counts(done, total) + Separator + why;
}

} // namespace tarvik
