// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/faults.h"

#include "support/wirelog.h"

#include <QtGlobal>

using tarvik::LoaderSim;
using Kind = LoaderFault::Kind;
using Point = LoaderFault::Point;
using Outcome = LoaderFault::Outcome;

namespace {

LoaderFault make(const QString &name, Kind kind, Point at = Point::None, int index = 0, int afterBytes = 0,
                 const QByteArray &extra = {})
{
    LoaderFault f;
    f.name = name;
    f.kind = kind;
    f.at = at;
    f.index = index;
    f.afterBytes = afterBytes;
    f.extra = extra;
    return f;
}

QString where(Point at, int index)
{
    switch (at) {
    case Point::Marker: return QStringLiteral("marker %1").arg(index);
    case Point::Block: return QStringLiteral("block %1").arg(index);
    case Point::Total: return QStringLiteral("the total");
    case Point::None: break;
    }
    return QString();
}

QString afterText(int afterBytes)
{
    return afterBytes ? QStringLiteral(" after %1 bytes").arg(afterBytes) : QString();
}

// A whole block reply went out before the fault (a hang-up after all of it).
bool wholeReplyFirst(const LoaderFault &f)
{
    return f.at == Point::Block && f.afterBytes >= tarvik::protocol::BlockReplySize;
}

} // namespace

LoaderFault LoaderFault::none() { return make(QStringLiteral("good"), Kind::None); }

// The gap in milliseconds is kept in `index`, which applyTo passes on to the simulated loader as
// the split's gap.
LoaderFault LoaderFault::splitMarkers(int gapMs)
{
    return make(QStringLiteral("split markers"), Kind::SplitMarkers, Point::Marker, gapMs);
}

LoaderFault LoaderFault::badCheck(int block)
{
    return make(QStringLiteral("wrong check byte at block %1").arg(block), Kind::BadCheck, Point::Block, block);
}

LoaderFault LoaderFault::badTotal() { return make(QStringLiteral("wrong total"), Kind::BadTotal, Point::Total); }

LoaderFault LoaderFault::stall(Point at, int index, int afterBytes)
{
    return make(QStringLiteral("stall at ") + where(at, index) + afterText(afterBytes), Kind::Stall, at, index,
                afterBytes);
}

LoaderFault LoaderFault::hangUp(Point at, int index, int afterBytes)
{
    return make(QStringLiteral("hang-up at ") + where(at, index) + afterText(afterBytes), Kind::HangUp, at, index,
                afterBytes);
}

LoaderFault LoaderFault::extraAfter(Point at, int index, const QByteArray &bytes)
{
    return make(QStringLiteral("extra bytes after ") + where(at, index), Kind::Extra, at, index, 0, bytes);
}

// Copies every field and changes only the name, so the catalogue can give a fault a short name
// such as "stall" in place of the generated "stall at block 3 after 100 bytes".
LoaderFault LoaderFault::named(const QString &newName) const
{
    LoaderFault f = *this;
    f.name = newName;
    return f;
}

// Sets only the one setting that this fault's kind calls for and leaves the others as they were,
// so a loader reused for another fault needs clear() first.
void LoaderFault::applyTo(LoaderSim &sim) const
{
    switch (kind) {
    case Kind::None: break;
    case Kind::SplitMarkers: sim.setSplitMarkers(true, index); break;
    case Kind::BadCheck: sim.setBadCheckBlock(index); break;
    case Kind::BadTotal: sim.setBadTotal(true); break;
    case Kind::Stall: sim.setStall(at, index, afterBytes); break;
    case Kind::HangUp: sim.setHangUp(at, index, afterBytes); break;
    case Kind::Extra: sim.setExtraAfterReply(at, index, extra); break;
    }
}

// Resets each of the settings that applyTo can set, one call per kind of fault.
void LoaderFault::clear(LoaderSim &sim)
{
    sim.setSplitMarkers(false);
    sim.setBadCheckBlock(-1);
    sim.setBadTotal(false);
    sim.setStall(Point::None, 0);
    sim.setExtraAfterReply(Point::None, 0, {});
    sim.setHangUp(Point::None, 0);
}

// A stall in the handshake gives NoResult because the run keeps waiting there; a stall at a block
// or at the total gives Timeout. The return after the switch covers a kind outside the enum.
Outcome LoaderFault::outcome() const
{
    switch (kind) {
    case Kind::None:
    case Kind::SplitMarkers: return Outcome::Ok;
    case Kind::BadCheck: return Outcome::CheckError;
    case Kind::BadTotal: return Outcome::TotalMismatch;
    case Kind::Stall: return at == Point::Marker ? Outcome::NoResult : Outcome::Timeout;
    case Kind::HangUp: return Outcome::PortLost;
    case Kind::Extra: return Outcome::UnexpectedData;
    }
    return Outcome::NoResult;
}

// Only a check error, a timeout or unexpected data count here; a lost port, a wrong total and a
// run that only waits do not.
bool LoaderFault::stops() const
{
    const Outcome o = outcome();
    return o == Outcome::CheckError || o == Outcome::Timeout || o == Outcome::UnexpectedData;
}

// Traced: badCheck(5) with start 0 gives goodLog(0, 5), the lines of blocks 0–4, then block 5's
// request still waiting. A hang-up after block `index`'s whole reply instead logs that block as
// good and shows no pending request.
QString LoaderFault::logBefore(int start, int count) const
{
    switch (at) {
    case Point::None:
    case Point::Marker: return kind == Kind::SplitMarkers ? goodLog(start, count) + TotalAsked : LogStart;
    case Point::Block:
        return wholeReplyFirst(*this) && kind == Kind::HangUp ? goodLog(start, index - start + 1)
                                                              : goodLog(start, index - start) + blockAsked(index);
    case Point::Total: return goodLog(start, count) + TotalAsked;
    }
    return QString();
}

// For a wrong total, the expected value is the sum of checkValue over the range and the received
// one is that sum plus one. Both are printed modulo 256, so a sum of 511 gives expected FF,
// received 00.
QString LoaderFault::lastLine(const LoaderSim &sim, int start, int count) const
{
    const QString awaited = at == Point::Total ? AwaitedTotal : awaitedBlock(index);
    switch (kind) {
    case Kind::None:
    case Kind::SplitMarkers: return LogSuccess;
    case Kind::BadCheck: return crcErrorLine(index);
    case Kind::BadTotal: {
        int sum = 0;
        for (int n = start; n < start + count; ++n)
            sum += LoaderSim::checkValue(sim.block(n));
        return totalErrorLine(sum, sum + 1);
    }
    case Kind::Stall: return at == Point::Marker ? QString() : timeoutLine(awaited);
    case Kind::HangUp: return LogLost;
    case Kind::Extra: return unexpectedLine(awaited);
    }
    return QString();
}

// Traced with start 0: stall(Block, 3, 100) leaves 3 blocks, badCheck(5) leaves 6. A result of
// zero, such as a fault in the handshake, becomes -1.
int LoaderFault::wholeBlocks(int start, int count) const
{
    int blocks = 0;
    switch (at) {
    case Point::None: blocks = count; break;
    case Point::Marker: blocks = kind == Kind::SplitMarkers ? count : 0; break;
    case Point::Block:
        // The bad block itself is written before its check byte is compared.
        blocks = index - start + (kind == Kind::BadCheck || wholeReplyFirst(*this) ? 1 : 0);
        break;
    case Point::Total: blocks = count; break;
    }
    return blocks > 0 ? blocks : -1;
}

// A fault at a block ends the wire with that block's request and no acknowledgement. A marker
// fault other than split markers gets only as far as handshakeWire(index), the opening plus
// `index` marker requests.
QByteArray LoaderFault::wire(int start, int count) const
{
    switch (at) {
    case Point::None: return wholeWire(start, count, true);
    case Point::Marker: return kind == Kind::SplitMarkers ? wholeWire(start, count, true) : handshakeWire(index);
    case Point::Block: return goodWire(start, index - start) + blockRequest(index);
    case Point::Total:
        // A wrong total is answered with the closing message alone.
        return kind == Kind::BadTotal ? wholeWire(start, count, false) : goodWire(start, count) + TotalRequest;
    }
    return QByteArray();
}

const QList<LoaderFault> &loaderFaults()
{
    // Built once, on the first call, and shared by every later call.
    static const QList<LoaderFault> table{
        LoaderFault::none(),
        LoaderFault::splitMarkers(5),
        LoaderFault::badCheck(5).named(QStringLiteral("wrong check byte")),
        LoaderFault::badTotal(),
        LoaderFault::stall(Point::Block, 3, 100).named(QStringLiteral("stall")),
        LoaderFault::stall(Point::Total, 0).named(QStringLiteral("stall in the total")),
        LoaderFault::stall(Point::Marker, 1).named(QStringLiteral("silent in the handshake")),
        LoaderFault::extraAfter(Point::Block, 2, QByteArrayLiteral("\r\nOK\r\n")).named(QStringLiteral("extra bytes")),
        LoaderFault::hangUp(Point::Block, 4, 10).named(QStringLiteral("adapter pulled")),
        LoaderFault::hangUp(Point::Marker, 1).named(QStringLiteral("adapter pulled in the handshake")),
    };
    return table;
}

LoaderFault loaderFault(const QString &name)
{
    // A linear search by name that returns the first match. Names given by named() take the place
    // of the generated ones, so "stall" finds the block-3 stall.
    for (const LoaderFault &f : loaderFaults()) {
        if (f.name == name)
            return f;
    }
    // Ends the test program, so a mistyped fault name cannot yield an empty fault.
    qFatal("no loader fault is named \"%s\"", qPrintable(name));
}
