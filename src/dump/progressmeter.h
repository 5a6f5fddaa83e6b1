// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dump/clock.h"

#include <QMetaType>
#include <QString>

namespace tarvik {

// How far a run has come, as numbers: the front ends word it where they show
// it (ProgressMeter's texts are the words).
struct Progress {
    // The box has sent nothing for this long while a reply is awaited: the
    // front ends say so rather than show a speed.
    static constexpr int QuietAfterSeconds = 2;

    int done = 0;  // blocks of the range, a continued run's kept ones included
    int total = 0;
    double bytesPerSecond = -1; // < 0: not measured yet
    qint64 secondsLeft = -1;    // < 0: not known
    int secondsSinceData = 0;   // whole seconds since the box last sent a byte

    bool quiet() const { return secondsSinceData >= QuietAfterSeconds; }
    // Whole percent of the range done (0 to 100).
    int percent() const;
    bool operator==(const Progress &other) const;
    bool operator!=(const Progress &other) const { return !(*this == other); }
};

// Measures a run's progress: throughput and time left from the first good
// block on, so that the time the box takes to answer the handshake (the user
// may switch it to host mode after Open) does not count, and how long the box
// has been quiet.
class ProgressMeter
{
public:
    static constexpr int BlockBytes = 1024;

    // For tests: the clock the throughput goes by.
    void setClock(const Clock &clock) { m_clock = &clock; }
    // `alreadyDone`: blocks done before this run (a continued dump's); the
    // throughput is measured from the first block after them.
    void start(int totalBlocks, int alreadyDone = 0);
    // `done` good blocks now.
    Progress update(int done);
    // The box sent something.
    void dataArrived() { m_lastDataNs = m_clock->nowNs(); }
    // The progress as it stands now: the speed and time left go on falling
    // while the box is quiet.
    Progress current() const;

    // The words, e.g. "512 / 1024 blocks · 11.0 KiB/s · 0:46 left", or while
    // the box is quiet "512 / 1024 blocks · no data for 4 s".
    static QString format(const Progress &progress);
    // Pure formatting, for tests: bytesPerSecond < 0 means not measured yet.
    static QString format(int done, int total, double bytesPerSecond);
    // The pieces of the words. `countWidth`: the count of blocks done is
    // padded to that many digits.
    static QString counts(int done, int total, int countWidth = 0);
    static QString speed(double bytesPerSecond);
    static QString left(qint64 seconds);
    static QString quiet(int seconds);
    static QString percent(int percent);
    static inline const QString Separator = QStringLiteral(" \u00B7 ");
    // The words once a run has ended without success: no speed, no time left.
    enum class Ending { Stopped, TotalCheckFailed };
    static QString ended(int done, int total, Ending ending);

private:
    Progress at(qint64 nowNs) const;

    const Clock *m_clock = &Clock::system();
    qint64 m_firstNs = -1; // the time of the first good block; -1 before it
    qint64 m_lastDataNs = 0;
    int m_firstDone = 0;
    int m_alreadyDone = 0;
    int m_done = 0;
    int m_total = 0;
};

} // namespace tarvik

Q_DECLARE_METATYPE(tarvik::Progress)
