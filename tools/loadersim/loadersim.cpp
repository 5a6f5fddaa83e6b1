// SPDX-License-Identifier: GPL-3.0-or-later
#include "loadersim/loadersim.h"
#include "pty/rawpty.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace tarvik {

namespace {

using namespace protocol;

// Short names for protocol constants: CrLf ends the marker requests and the closing line, while Cr
// ends the numbered requests, the total request and its acknowledgement.
const QByteArray &CrLf = LineEnd;
const QByteArray &Cr = RequestEnd;
const QByteArray &AckPrefix = BlockAck;

// Text a loader might print around its markers. None of it holds a marker, and
// nothing follows the last one: the host reads whatever comes after it as block data.
const char *const MarkerPrefixes[] = {"\r\nHOST - MODE\r\n", "start block: ", "block size: "};
// Indexed by marker number, like Handshake; split and faulted markers are sent as prefix + marker
// + suffix.
const char *const MarkerSuffixes[] = {"\r\nflash info ok\r\n", "\r\n", ""};

// A block number has 1 to 5 digits, so at most 99999; a sixth digit is a mismatch.
constexpr int MaxBlockDigits = 5;
// Every due test adds this slack, and the timer is armed this much early, so one wake-up covers
// all bytes due within 50 µs.
constexpr qint64 PacingSlackNs = 50000; // bytes may go out or be taken in this much early
// At 115200 baud one byte takes 86805 ns, so a chunk is 8000000 / 86805 = 92 bytes, and a
// 1025-byte block reply takes about a dozen wake-ups.
constexpr qint64 PacingChunkNs = 8000000;  // a paced reply goes out in pieces of about this time
constexpr int HangUpGraceMs = 100;       // lets the host read what preceded a hang-up
constexpr int ReadChunk = 4096;

// Renders bytes for deviation messages, in double quotes: CR, LF and backslash are escaped,
// printable ASCII is kept as is, and any other byte becomes \xNN in lowercase hex. For example A,
// CR, 0x01 becomes "A\r\x01".
QString describe(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes) {
        // The unsigned value keeps bytes 0x80..0xFF from going negative in the range test and the
        // hex format.
        const auto b = quint8(c);
        switch (b) {
        case '\r': out += QLatin1String("\\r"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\\': out += QLatin1String("\\\\"); break;
        default:
            if (b >= 0x20 && b < 0x7F)
                out += QLatin1Char(char(b));
            else
                out += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
        }
    }
    return QLatin1Char('"') + out + QLatin1Char('"');
}

} // namespace

LoaderSim::LoaderSim(QObject *parent)
    : QObject(parent)
    , m_image(defaultImage())
{
    // A monotonic timer descriptor gives nanosecond pacing deadlines. If it cannot be created,
    // m_pacingFd stays negative and armPacing does nothing.
    m_pacingFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_pacingFd >= 0) {
        m_pacingNotifier = new QSocketNotifier(m_pacingFd, QSocketNotifier::Read, this);
        connect(m_pacingNotifier, &QSocketNotifier::activated, this, &LoaderSim::onPacingTimer);
    }
}

LoaderSim::~LoaderSim()
{
    close();
    // The pacing notifier is removed before its descriptor is closed.
    delete m_pacingNotifier;
    if (m_pacingFd >= 0)
        ::close(m_pacingFd);
}

// Arms the pacing timer for the moment atNs of the monotonic clock; a
// negative moment disarms it.
void LoaderSim::armPacing(qint64 atNs)
{
    if (m_pacingFd < 0)
        return;
    itimerspec spec{};
    if (atNs >= 0) {
        // Zero would disarm the timer: a moment already past is taken as 1 ns.
        atNs = qMax<qint64>(atNs, 1);
        // The absolute monotonic moment is split into seconds and nanoseconds: 3500000000 ns
        // becomes 3 s and 500000000 ns.
        spec.it_value.tv_sec = time_t(atNs / 1000000000);
        spec.it_value.tv_nsec = long(atNs % 1000000000);
    }
    ::timerfd_settime(m_pacingFd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

QByteArray LoaderSim::flashInfoRecord()
{
    return FlashInfoRecord;
}

QByteArray LoaderSim::handshakeBytes()
{
    return opening();
}

QByteArray LoaderSim::defaultImage(const QByteArray &model)
{
    // The pseudo-random body is built once per process and copied on each call; only the model
    // name differs between calls.
    static const QByteArray data = [] {
        QByteArray image(DefaultImageSize, Qt::Uninitialized);
        char *out = image.data();
        // Fixed seed for an xorshift32 generator with shifts 13, 17 and 5, so every run yields the
        // same bytes. Each byte is the top 8 bits of the state after one step.
        quint32 state = 0x4B414F4E;
        for (qsizetype i = 0; i < image.size(); ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            out[i] = char(state >> 24);
        }
        const char software[] = {0x15, 0x03, 0x02};
        const char hardware[] = {0x0A, 0x00, 0x01};
        image.replace(SoftwareVersionOffset, 3, software, 3);
        image.replace(HardwareVersionOffset, 3, hardware, 3);
        return image;
    }();
    QByteArray image = data;
    // The name is cut so that it and its 0 terminator end before the software version bytes; with
    // offsets 8 and 48, at most 39 characters fit.
    const QByteArray name = model.left(SoftwareVersionOffset - ModelOffset - 1);
    // Replaces name.size()+1 bytes with as many bytes, so the image keeps its size. Bytes after
    // the terminator keep their pseudo-random values.
    image.replace(ModelOffset, name.size() + 1, name + '\0');
    return image;
}

quint8 LoaderSim::checkValue(const QByteArray &data)
{
    return protocol::checkValue(data);
}

void LoaderSim::setImage(const QByteArray &image)
{
    m_image = image;
}

QByteArray LoaderSim::block(int n) const
{
    QByteArray data(BlockSize, '\0');
    // An empty image reads as zeros. This early return also keeps the modulo below from dividing
    // by zero.
    if (m_image.isEmpty())
        return data;
    // Computed in 64 bits, so n * BlockSize cannot overflow int.
    const qint64 base = qint64(n) * BlockSize;
    const qint64 size = m_image.size();
    for (int i = 0; i < BlockSize; ++i) {
        const qint64 at = base + i;
        // Beyond the end of the image, Wrap reads the offset modulo the size and ZeroFill leaves
        // the zero. With the 1 MiB default image, block 1024 under Wrap equals block 0.
        if (at < size)
            data[i] = m_image.at(at);
        else if (m_beyond == Beyond::Wrap)
            data[i] = m_image.at(at % size);
    }
    return data;
}

// During the handshake m_nextBlock moves at once; otherwise the range only applies from the next
// resetConversation. A negative count leaves the range unknown.
void LoaderSim::setExpectedRange(int start, int count)
{
    m_expectedStart = start;
    m_expectedCount = count;
    if (m_stage == Stage::Handshake)
        m_nextBlock = start;
}

void LoaderSim::setNoiseRate(int replies)
{
    // A negative rate counts as 0, which is off. Resetting the seed makes the same replies noisy
    // each time the rate is set.
    m_noiseRate = qMax(0, replies);
    m_noiseState = 0x4E4F4953;
}

void LoaderSim::setSplitMarkers(bool split, int markerGapMs)
{
    m_splitMarkers = split;
    m_markerGapMs = markerGapMs;
}

void LoaderSim::setExtraAfterReply(Point at, int index, const QByteArray &bytes)
{
    // afterBytes is unused for extras.
    m_extra = {at, index, 0};
    m_extraBytes = bytes;
}

void LoaderSim::setStall(Point at, int index, int afterBytes)
{
    m_stall = {at, index, afterBytes};
}

void LoaderSim::setHangUp(Point at, int index, int afterBytes)
{
    m_hangUp = {at, index, afterBytes};
}

bool LoaderSim::open()
{
    close();
    const RawPty pty = openRawPty();
    if (pty.master < 0) {
        m_errorString = QString::fromLocal8Bit(std::strerror(pty.error));
        return false;
    }
    // The slave descriptor is held as the keeper, and start() takes the master.
    m_keeper = pty.slave;
    return start(pty.master);
}

// Unlike open(), no slave is held here; start() opens one by the slave path.
bool LoaderSim::attach(int masterFd)
{
    close();
    return start(masterFd);
}

// Set-up shared by open() and attach(). On failure the master descriptor is closed, so the
// caller's descriptor is consumed either way.
bool LoaderSim::start(int masterFd)
{
    const char *name = ::ptsname(masterFd);
    if (!name) {
        m_errorString = QString::fromLocal8Bit(std::strerror(errno));
        ::close(masterFd);
        dropKeeper();
        return false;
    }
    m_master = masterFd;
    m_slavePath = QString::fromLocal8Bit(name);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // After attach() there is no keeper yet. Reopening the slave by path holds the device; if that
    // fails, start still succeeds.
    if (m_keeper < 0)
        reopenKeeper();

    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &LoaderSim::onReadable);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    // The write notifier stays off until a write returns EAGAIN; an enabled notifier on an idle,
    // writable master would keep firing.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &LoaderSim::onWritable);

    m_in.clear();
    // Offsets in deviation messages count from the start of received(), which grows over all
    // conversations.
    m_inOffset = m_received.size();
    resetConversation();
    return true;
}

void LoaderSim::close()
{
    // Close may be called from a slot that runs inside a notifier's activation.
    for (QSocketNotifier *notifier : {m_readNotifier, m_writeNotifier}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    // Disarming the timer and emptying both queues drops anything still paced, so nothing more is
    // taken in or sent.
    armPacing(-1);
    m_rxQueue.clear();
    m_txQueue.clear();
    m_writeBuffer.clear();
    // Cancels a pending hang-up. The grace timer also checks m_master before it closes.
    m_closePending = false;
    dropKeeper();
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
    if (m_stage != Stage::Closed)
        setStage(Stage::Closed);
}

void LoaderSim::dropKeeper()
{
    if (m_keeper >= 0)
        ::close(m_keeper);
    m_keeper = -1;
}

bool LoaderSim::reopenKeeper()
{
    if (m_keeper >= 0)
        return true;
    // Opens the slave raw and non-blocking, without making it a controlling terminal. The result
    // tells whether a keeper is held afterwards.
    m_keeper = ::open(QFile::encodeName(m_slavePath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_keeper >= 0)
        setRawMode(m_keeper);
    return m_keeper >= 0;
}

// Block numbering, the sum and served-block tracking restart. received(), sent(), deviations and
// the served and noisy lists are kept.
void LoaderSim::resetConversation()
{
    m_nextBlock = m_expectedStart;
    m_blocksDone = 0;
    m_lastBlock = -1;
    m_totalSum = 0;
    m_servedInConversation.clear();
    m_totalGood = true;
    m_downSuccessSeen = false;
    setStage(Stage::Handshake);
}

void LoaderSim::setStage(Stage stage)
{
    // stageChanged fires only on a real change, so the same stage may be set repeatedly.
    if (m_stage == stage)
        return;
    m_stage = stage;
    emit stageChanged(stage);
}

qint64 LoaderSim::nowNs() const
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

qint64 LoaderSim::wireNs(qsizetype bytes) const
{
    if (m_baud <= 0)
        return 0;
    // At 10 bits per byte, one byte at 9600 baud is 10 * 1000000000 / 9600 = 1041666 ns (integer
    // division). With pacing off, every byte takes 0 ns.
    return qint64(bytes) * 10 * 1000000000LL / m_baud;
}

void LoaderSim::onReadable()
{
    char buf[ReadChunk];
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            const QByteArray bytes(buf, n);
            // Everything read is recorded at once, even when pacing delays its processing.
            m_received += bytes;
            if (!m_hostSeen) {
                // The host has the device open now; from here on its closing shows as a hang-up.
                m_hostSeen = true;
                dropKeeper();
            }
            if (m_baud > 0) {
                // Bytes queue behind earlier bytes still on the line. At 115200 baud, 10 bytes
                // read while the line is free are taken in 868055 ns later.
                const qint64 due = qMax(nowNs(), m_rxLineFreeNs) + wireNs(n);
                m_rxLineFreeNs = due;
                m_rxQueue.push_back({bytes, due, false});
            } else {
                // Unpaced bytes count as through the line now, and replies are timed from
                // m_takenAtNs.
                m_takenAtNs = nowNs();
                take(bytes);
                // Stops if the master side is no longer open after processing.
                if (m_master < 0)
                    return;
            }
            continue;
        }
        // EINTR retries the read; EAGAIN means the master is drained for now.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (errno == EINTR)
                continue;
            break;
        }
        // EIO (or end of file): no slave descriptor is open any more.
        hostGone();
        return;
    }
    // Sends what is now due and arms the timer for anything newly queued.
    schedule();
}

void LoaderSim::hostGone()
{
    // Drops traffic in flight both ways and forgets the host, so the next first byte releases the
    // keeper again. The records stay.
    m_txQueue.clear();
    m_writeBuffer.clear();
    m_closePending = false;
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    m_hostSeen = false;
    m_in.clear();
    // Unprocessed input is discarded, so m_inOffset jumps to the end of received() to keep
    // deviation offsets right.
    m_inOffset = m_received.size();
    m_rxQueue.clear();
    m_rxLineFreeNs = 0;
    // Holding the device again keeps the master side quiet until the next host opens it.
    reopenKeeper();
    // Without a keeper the read notifier is turned off, and this master is not read again.
    if (m_keeper < 0 && m_readNotifier)
        m_readNotifier->setEnabled(false);
    resetConversation();
    emit hostClosed();
}

void LoaderSim::onPacingTimer()
{
    quint64 expirations = 0;
    // Reading the expiration count clears the descriptor's readability. On EAGAIN the queues are
    // checked anyway.
    if (m_pacingFd >= 0 && ::read(m_pacingFd, &expirations, sizeof expirations) < 0 && errno != EAGAIN)
        return;
    const qint64 now = nowNs();
    // Takes in, in arrival order, each received piece whose wire time falls within the slack.
    while (!m_rxQueue.empty() && m_rxQueue.front().dueNs <= now + PacingSlackNs) {
        const QByteArray bytes = m_rxQueue.front().bytes;
        // The loader answers as soon as the request is through the line, not
        // when this process got round to it.
        m_takenAtNs = m_rxQueue.front().dueNs;
        m_rxQueue.pop_front();
        take(bytes);
        if (m_master < 0)
            return;
    }
    schedule();
}

// Moves what is due from the send queue to the pseudo-terminal and arms the
// timer for the next due moment of either direction.
void LoaderSim::schedule()
{
    if (m_master < 0)
        return;
    const qint64 now = nowNs();
    const qint64 byteNs = wireNs(1);
    bool moved = false;
    while (!m_txQueue.empty()) {
        Pending &e = m_txQueue.front();
        // Tells how far the line is past the entry's start. At 115200 baud with 300000 ns elapsed,
        // 300000 / 86805 = 3 bytes go out now.
        const qint64 elapsed = now + PacingSlackNs - e.dueNs;
        if (elapsed < 0)
            break;
        // Byte i is through the line at dueNs + (i + 1) * byteNs.
        const qsizetype count = byteNs > 0 ? qMin<qsizetype>(e.bytes.size(), elapsed / byteNs) : e.bytes.size();
        if (count > 0) {
            const QByteArray chunk = e.bytes.left(count);
            m_writeBuffer += chunk;
            m_sent += chunk;
            e.bytes.remove(0, count);
            // The remaining bytes start where the sent ones ended, keeping later chunks on the
            // same byte grid.
            e.dueNs += count * byteNs;
            moved = true;
        }
        // A partly sent entry holds the queue, so later replies never overtake it.
        if (!e.bytes.isEmpty())
            break;
        const bool closeAfter = e.closeAfter;
        m_txQueue.pop_front();
        // A hang-up discards everything queued after this reply. The master closes once the write
        // buffer is empty.
        if (closeAfter) {
            m_txQueue.clear();
            m_closePending = true;
        }
    }
    // Flushing for a pending close even when nothing moved lets a cut at zero bytes still hang up.
    if (moved || m_closePending)
        flushOut();
    if (m_master < 0)
        return;

    qint64 next = -1;
    if (!m_rxQueue.empty())
        next = m_rxQueue.front().dueNs;
    if (!m_txQueue.empty()) {
        // A paced reply goes out in chunks; the last one leaves when its last byte is through.
        const Pending &e = m_txQueue.front();
        // The timer wakes after about PacingChunkNs of bytes: 92 bytes at 115200 baud. With pacing
        // off the chunk is 0, so the wake-up is the entry's own due time, which is how marker gaps
        // are kept.
        const qsizetype chunk = byteNs > 0 ? qMax<qint64>(1, PacingChunkNs / byteNs) : 0;
        const qint64 due = e.dueNs + qMin<qsizetype>(chunk, e.bytes.size()) * byteNs;
        next = next < 0 ? due : qMin(next, due);
    }
    // The timer is armed slack early to match the slack in the due tests. With nothing queued it
    // is disarmed.
    armPacing(next < 0 ? -1 : next - PacingSlackNs);
}

// Writes until the buffer is empty or the pseudo-terminal is full. On EAGAIN, writing resumes
// through onWritable.
void LoaderSim::flushOut()
{
    while (!m_writeBuffer.isEmpty()) {
        const ssize_t n = ::write(m_master, m_writeBuffer.constData(), size_t(m_writeBuffer.size()));
        if (n > 0) {
            m_writeBuffer.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            m_writeNotifier->setEnabled(true);
            return;
        }
        // The host side is gone; its closing is picked up by the read side.
        m_writeBuffer.clear();
        break;
    }
    m_writeNotifier->setEnabled(false);
    if (m_closePending) {
        m_closePending = false;
        // If close() ran in the meantime, the lambda does nothing and no hungUp is emitted.
        QTimer::singleShot(HangUpGraceMs, this, [this] {
            if (m_master < 0)
                return;
            close();
            emit hungUp();
        });
    }
}

void LoaderSim::onWritable()
{
    flushOut();
}

void LoaderSim::send(const QByteArray &bytes, qint64 earliestNs, bool closeAfter)
{
    // The bytes start no earlier than earliestNs and, when pacing, not before the previous bytes
    // have left the line. At 115200 baud, a 1025-byte block queued at T holds the line until T +
    // 88975694 ns.
    const qint64 start = qMax(earliestNs, m_baud > 0 ? m_txLineFreeNs : 0);
    m_txLineFreeNs = start + wireNs(bytes.size());
    m_txQueue.push_back({bytes, start, closeAfter});
}

void LoaderSim::reply(Point at, int index, const QByteArray &bytes, bool stallMayStrike)
{
    // A hang-up wins over a stall at the same point. stallMayStrike lets serveBlock confine a
    // stall to a block's first reply.
    const auto matches = [at, index](const Fault &f) { return f.at == at && f.index == index; };
    QByteArray out = bytes;
    if (matches(m_extra))
        out += m_extraBytes;
    const qint64 now = m_takenAtNs;
    if (matches(m_hangUp)) {
        send(out.left(m_hangUp.afterBytes), now, true);
        // Any bytes the host sends later are checked only as a retry of the last block or as a new
        // handshake.
        setStage(Stage::Silent);
    } else if (stallMayStrike && matches(m_stall)) {
        send(out.left(m_stall.afterBytes), now, false);
        setStage(Stage::Silent);
    } else {
        send(out, now, false);
    }
    schedule();
}

void LoaderSim::sendMarker(int index)
{
    const QByteArray marker = QByteArray(Handshake[index].marker.data(), Handshake[index].marker.size());
    if (!m_splitMarkers) {
        reply(Point::Marker, index, marker);
        return;
    }
    // A marker with a hang-up or stall goes out in one write, surrounding text included, so
    // afterBytes counts from the start of its prefix.
    const bool faulted = (m_hangUp.at == Point::Marker && m_hangUp.index == index)
        || (m_stall.at == Point::Marker && m_stall.index == index);
    if (faulted) {
        reply(Point::Marker, index, QByteArray(MarkerPrefixes[index]) + marker + MarkerSuffixes[index]);
        return;
    }
    // The marker in three writes: text and its first character, its middle,
    // then its last characters and more text.
    const QByteArray pieces[] = {
        QByteArray(MarkerPrefixes[index]) + marker.left(1),
        marker.mid(1, marker.size() - 2),
        marker.right(1) + MarkerSuffixes[index],
    };
    // All three pieces are timed from the request, gapNs apart; when pacing, each also waits for
    // the previous piece to leave the line.
    const qint64 now = m_takenAtNs;
    const qint64 gapNs = qint64(m_markerGapMs) * 1000000;
    for (int i = 0; i < 3; ++i) {
        QByteArray piece = pieces[i];
        // Extra bytes ride only on the last piece, after the marker's suffix.
        if (i == 2 && m_extra.at == Point::Marker && m_extra.index == index)
            piece += m_extraBytes;
        send(piece, now + i * gapNs, false);
    }
    schedule();
}

void LoaderSim::take(const QByteArray &bytes)
{
    // An incomplete request stays in m_in until more bytes arrive.
    m_in += bytes;
    process();
}

void LoaderSim::deviate(const QString &expected, qsizetype at)
{
    // Shows up to 40 received bytes from the first wrong one. After this, process() discards all
    // input.
    const QString what = QStringLiteral("byte %1 of the host's stream: expected %2, received %3")
                             .arg(m_inOffset + at)
                             .arg(expected, describe(m_in.mid(at, 40)));
    m_deviations << what;
    setStage(Stage::Failed);
    emit deviation(what);
}

// Mismatch gives the index of the first differing byte, and Incomplete means all bytes present
// agree but more are needed. For the literal ABC, input AB is Incomplete at 2 and input AX is a
// Mismatch at 1.
LoaderSim::Match LoaderSim::matchLiteral(const QByteArray &literal) const
{
    const qsizetype n = qMin(m_in.size(), literal.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (m_in.at(i) != literal.at(i))
            return {Match::Mismatch, i, -1};
    }
    if (m_in.size() < literal.size())
        return {Match::Incomplete, n, -1};
    return {Match::Complete, literal.size(), -1};
}

LoaderSim::Match LoaderSim::matchNumbered(const QByteArray &prefix, int number) const
{
    // With a fixed number the exact text is matched and number stays -1, so callers use their own
    // expected number.
    if (number >= 0)
        return matchLiteral(prefix + QByteArray::number(number) + Cr);
    const Match head = matchLiteral(prefix);
    if (head.result != Match::Complete)
        return head;
    qsizetype i = prefix.size();
    int value = 0;
    int digits = 0;
    for (; i < m_in.size(); ++i) {
        const char c = m_in.at(i);
        if (c == '\r' && digits > 0)
            return {Match::Complete, i + 1, value};
        // Rejects a non-digit, a sixth digit, or a digit after a leading 0. So "0" CR is block 0,
        // while "07" is a mismatch at the 7. A CR before any digit also fails here.
        if (c < '0' || c > '9' || digits == MaxBlockDigits || (digits == 1 && value == 0))
            return {Match::Mismatch, i, -1};
        value = value * 10 + (c - '0');
        ++digits;
    }
    return {Match::Incomplete, i, -1};
}

void LoaderSim::consume(qsizetype length)
{
    m_in.remove(0, length);
    // Advancing m_inOffset keeps offsets pointing into received().
    m_inOffset += length;
}

void LoaderSim::process()
{
    // Parses stage by stage, each complete request consuming its bytes and queuing its reply. It
    // stops when input runs out, a request is incomplete, a deviation occurs or the master closes.
    while (!m_in.isEmpty() && m_master >= 0) {
        switch (m_stage) {
        case Stage::Closed:
        case Stage::Failed:
            // Bytes after a failure or close are only recorded, never parsed.
            consume(m_in.size());
            return;
        case Stage::Handshake:
        case Stage::Done:
        case Stage::Silent: {
            // While silent after a block, a new request for that block is served again.
            if (m_stage == Stage::Silent && m_lastBlock >= 0) {
                const Match retry = matchRetry();
                if (retry.result == Match::Complete) {
                    consume(retry.length);
                    serveBlock(m_lastBlock);
                    break;
                }
                // An incomplete retry waits for more bytes unless the input already holds a whole
                // handshake.
                if (retry.result == Match::Incomplete && matchLiteral(handshakeBytes()).result != Match::Complete)
                    return;
            }
            // After the end of a conversation only a new one may begin: a host may
            // close and reopen the device faster than its closing is noticed here.
            const Match m = matchLiteral(handshakeBytes());
            if (m.result == Match::Mismatch) {
                // Before the handshake, its remaining bytes are expected. After a conversation has
                // ended or gone silent, anything but a new handshake is reported as expecting
                // nothing more.
                deviate(m_stage == Stage::Handshake ? describe(handshakeBytes().mid(m.length, 40))
                                                    : QStringLiteral("nothing more"),
                        m.length);
                return;
            }
            if (m.result == Match::Incomplete)
                return;
            // A handshake arriving in Done or Silent starts a new conversation in place.
            if (m_stage != Stage::Handshake)
                resetConversation();
            consume(m.length);
            setStage(Stage::StartBlock);
            sendMarker(0);
            break;
        }
        case Stage::StartBlock:
        case Stage::BlockRequest:
        case Stage::Download: {
            const QByteArray &word = Handshake[m_stage == Stage::StartBlock ? 0
                                               : m_stage == Stage::BlockRequest ? 1
                                                                                : 2].request;
            const QByteArray expected = word + CrLf;
            const Match m = matchLiteral(expected);
            if (m.result == Match::Mismatch) {
                deviate(describe(expected.mid(m.length)), m.length);
                return;
            }
            if (m.result == Match::Incomplete)
                return;
            consume(m.length);
            if (m_stage == Stage::StartBlock) {
                setStage(Stage::BlockRequest);
                sendMarker(1);
            } else if (m_stage == Stage::BlockRequest) {
                setStage(Stage::Download);
                sendMarker(2);
            } else {
                setStage(Stage::Request);
            }
            break;
        }
        case Stage::Request: {
            // With start 10 and count 3, only blocks 10, 11 and 12 are accepted in turn, then only
            // the total. Without a range, both block and total requests are accepted at any time.
            const bool rangeKnown = m_expectedCount >= 0;
            const bool blockAllowed = !rangeKnown || m_blocksDone < m_expectedCount;
            const bool totalAllowed = !rangeKnown || m_blocksDone == m_expectedCount;
            Match block{Match::Mismatch, 0, -1};
            Match total{Match::Mismatch, 0, -1};
            if (blockAllowed)
                block = matchNumbered(BlockRequest, m_nextBlock);
            if (totalAllowed)
                total = matchLiteral(TotalRequest + Cr);
            if (block.result == Match::Complete) {
                consume(block.length);
                // A number is reported only when any number was accepted; a fixed match uses
                // m_nextBlock.
                const int n = block.number >= 0 ? block.number : m_nextBlock;
                serveBlock(n);
                break;
            }
            if (total.result == Match::Complete) {
                consume(total.length);
                serveTotal();
                break;
            }
            // Either alternative may still complete, so wait for more bytes.
            if (block.result == Match::Incomplete || total.result == Match::Incomplete)
                return;
            QStringList expected;
            if (blockAllowed)
                expected << describe(BlockRequest
                                     + (m_nextBlock >= 0 ? QByteArray::number(m_nextBlock) : "<n>") + Cr);
            if (totalAllowed)
                expected << describe(TotalRequest + Cr);
            // The deviation points at whichever alternative matched further.
            deviate(expected.join(QLatin1String(" or ")), qMax(block.length, total.length));
            return;
        }
        case Stage::Ack: {
            // In Ack, a repeated request for the last block is served again instead of being
            // acknowledged.
            const Match retry = matchRetry();
            if (retry.result == Match::Complete) {
                consume(retry.length);
                serveBlock(m_lastBlock);
                break;
            }
            if (retry.result == Match::Incomplete)
                return;
            // Only the acknowledgement of the block just served is accepted; after it, the next
            // request is expected.
            const Match m = matchNumbered(AckPrefix, m_lastBlock);
            if (m.result == Match::Mismatch) {
                deviate(describe(AckPrefix + QByteArray::number(m_lastBlock) + Cr), m.length);
                return;
            }
            if (m.result == Match::Incomplete)
                return;
            consume(m.length);
            setStage(Stage::Request);
            break;
        }
        case Stage::Closing: {
            // A good total first needs its acknowledgement and then the closing line. After a bad
            // total, only the closing line is accepted.
            const QByteArray expected = (m_totalGood && !m_downSuccessSeen) ? TotalAck + Cr
                                                                            : Closing + CrLf;
            const Match m = matchLiteral(expected);
            if (m.result == Match::Mismatch) {
                deviate(describe(expected), m.length);
                return;
            }
            if (m.result == Match::Incomplete)
                return;
            consume(m.length);
            if (expected.startsWith(TotalAck)) {
                m_downSuccessSeen = true;
            } else {
                setStage(Stage::Done);
                emit conversationFinished();
            }
            break;
        }
        }
    }
}

LoaderSim::Match LoaderSim::matchRetry() const
{
    // Callers can test other patterns on input that does not yet hold the whole prefix. Once the
    // prefix is whole, Incomplete waits for the number.
    const Match m = matchNumbered(BlockRequest, m_lastBlock);
    // Only a whole "REQUEST_1024DOWN:" makes a retry of what could be something else.
    if (m.result == Match::Incomplete && m.length < BlockRequest.size())
        return {Match::Mismatch, m.length, -1};
    return m;
}

bool LoaderSim::noisy(int n, bool first)
{
    // Listed blocks strike only a block's first reply and leave the generator alone. The rate
    // applies to every reply, retries included.
    if (first && m_noiseBlocks.contains(n))
        return true;
    if (m_noiseRate <= 0)
        return false;
    m_noiseState ^= m_noiseState << 13;
    m_noiseState ^= m_noiseState >> 17;
    m_noiseState ^= m_noiseState << 5;
    // Uses the state bits above the lowest 8. With rate 1, every reply is noisy.
    return (m_noiseState >> 8) % quint32(m_noiseRate) == 0;
}

void LoaderSim::serveBlock(int n)
{
    // Outside Request this is a retry from Ack or Silent, so it advances neither the numbering nor
    // the done count.
    const bool again = m_stage != Stage::Request;
    const bool first = !m_servedInConversation.contains(n);
    if (first)
        m_servedInConversation << n;
    const QByteArray data = block(n);
    // The check value comes from the unaltered data, so a flipped byte disagrees with it.
    const quint8 check = checkValue(data);
    // A stall mends on the next try.
    const bool stalls = first && m_stall.at == Point::Block && m_stall.index == n;
    const bool hangsUp = m_hangUp.at == Point::Block && m_hangUp.index == n;
    // A reply counts in the total once it has begun to go out.
    if (!(stalls && m_stall.afterBytes == 0) && !(hangsUp && m_hangUp.afterBytes == 0))
        m_totalSum += check;
    m_lastBlock = n;
    if (!again) {
        // Each request names its own block: without an expected range, any
        // block may come next (a resumed run compares samples first).
        m_nextBlock = m_expectedCount >= 0 ? n + 1 : -1;
        ++m_blocksDone;
    }
    const bool bad = n == m_badCheckBlock;
    QByteArray out = data;
    if (noisy(n, first)) {
        // The position depends only on n: block 30 flips offset 1110 mod 1024 = 86, by XOR 0x20.
        const int at = int((quint32(n) * 37u) % quint32(BlockSize));
        out[at] = char(out.at(at) ^ 0x20);
        m_noisyReplies << n;
    }
    out += char(bad ? quint8(check + 1) : check);
    // A retry of a bad block goes out with the same wrong check byte.
    setStage(bad ? Stage::Silent : Stage::Ack);
    reply(Point::Block, n, out, stalls);
    // Replies cut by a stall or hang-up are left out of blockServed and blocksServed(), whatever
    // afterBytes is.
    const bool cut = stalls || hangsUp;
    if (!cut) {
        m_blocksServed << n;
        emit blockServed(n);
    }
}

void LoaderSim::serveTotal()
{
    // The sum of the counted check values, mod 256: check values 200 and 100 give 300, sent as 44.
    quint8 total = quint8(m_totalSum);
    // In Closing, m_totalGood decides whether a total acknowledgement is expected first.
    m_totalGood = !m_badTotal;
    if (m_badTotal)
        total = quint8(total + 1);
    m_downSuccessSeen = false;
    setStage(Stage::Closing);
    reply(Point::Total, 0, QByteArray(1, char(total)));
}

} // namespace tarvik
