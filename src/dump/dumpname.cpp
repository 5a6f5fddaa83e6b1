// SPDX-License-Identifier: GPL-3.0-or-later
#include "dump/dumpname.h"

#include "dump/blockrange.h"
#include "dump/partrecord.h"
#include "dump/protocol.h"
#include "dump/text.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QStringList>

namespace tarvik::DumpName {

namespace {

// With the 10-character HeaderPrefix and two versions of three bytes at two hex digits each (12
// characters), this 11-character filler brings the model to index 33, HeaderModelOffset.
const QString HeaderFiller = QStringLiteral("0000000000C");
const QString HeaderEnd = QStringLiteral("x");
// ConvSuffix ends in PlainSuffix, so keptName() puts its mark before ".bin" for a "_conv.bin" dump
// too.
const QString PlainSuffix = QStringLiteral(".bin");
const QString ConvSuffix = QStringLiteral("_conv.bin");
const QChar Replacement = u'_';
const QString KeptDateFormat = QStringLiteral("yyyy-MM-dd_HHmmss");

// Two hex digits of one byte of the block, as hexByte() gives them.
QString digitsOf(const QByteArray &block, int index)
{
    return hexByte(quint8(block.at(index)));
}

// Bytes of a version from the highest index down.
QStringList versionDigits(const QByteArray &block, int offset)
{
    // For offset o the order is o+2, o+1, o: bytes 0A 02 01 there read "01", "02", "0A";
    // headerText() joins them without a separator, the name functions with dots.
    return {digitsOf(block, offset + 2), digitsOf(block, offset + 1), digitsOf(block, offset)};
}

// safeNamePart(), patternProblem() and nameProblem() all go by this test, so a character that one
// refuses the others replace or refuse too.
bool isUnsafe(QChar c)
{
    return c == u'/' || isControl(c);
}

// MaxNameBytes counts bytes in the encoding the system stores names in, where a non-ASCII
// character may take several.
qsizetype nameBytes(const QString &name)
{
    return QFile::encodeName(name).size();
}

// One character off the end, a surrogate pair as one.
void chopOne(QString &text)
{
    // After a low surrogate is chopped, its high surrogate would be left alone at the end, so it
    // goes too.
    text.chop(1);
    if (!text.isEmpty() && text.back().isHighSurrogate())
        text.chop(1);
}

} // namespace

bool headerDue(qint16 startBlock, qint16 blockCount, bool headerTicked)
{
    return isFullRead(startBlock, blockCount) && headerTicked;
}

QString headerText(const QString &modelText, const QByteArray &firstBlock)
{
    // The model goes in as received, one byte per character: with a model of m characters the
    // header is HeaderFixedBytes + m bytes, 34 + m.
    return HeaderPrefix + versionDigits(firstBlock, protocol::HardwareVersionOffset).join(QString())
           + versionDigits(firstBlock, protocol::SoftwareVersionOffset).join(QString()) + HeaderFiller
           + modelText + HeaderEnd;
}

bool isHeaderPart(const QString &partName)
{
    // Needs "_conv.bin.part" at the end, so a name without the header option whose model ends in
    // "_conv" does not match.
    return partName.endsWith(ConvSuffix + PartSuffix);
}

bool rangeFitsName(const QString &partName, qint16 startBlock, qint16 blockCount, bool header, bool chosenName)
{
    // "FlashDump": a partial name is that stem followed by "_" (a tag) or by exactly ".bin.part";
    // "FlashDump_a.bin.part" matches, "FlashDumpX.bin.part" does not.
    const QString stem = PartialReadName.chopped(PlainSuffix.size());
    const bool partialName = partName.startsWith(stem)
                             && (partName.mid(stem.size(), 1) == u"_" || partName.mid(stem.size()) == PlainSuffix + PartSuffix);
    const bool fullRead = isFullRead(startBlock, blockCount);
    // A header needs both the "_conv" name and a whole read, whatever else the name allows.
    if (header && (!isHeaderPart(partName) || !fullRead))
        return false;
    return partialName || fullRead || chosenName;
}

QString modelText(const QByteArray &firstBlockReply)
{
    // A reply holds the data bytes and a check byte; only the data bytes count, so a zero in the
    // check byte cannot end the model.
    const qsizetype end = qMin<qsizetype>(firstBlockReply.size(), protocol::BlockSize);
    // A reply too short to reach the model gives an empty text.
    if (end <= protocol::ModelOffset)
        return {};
    qsizetype stop = firstBlockReply.indexOf('\0', protocol::ModelOffset);
    // No zero within the data: the model runs to the last data byte.
    if (stop < 0 || stop > end)
        stop = end;
    return QString::fromLatin1(firstBlockReply.constData() + protocol::ModelOffset, stop - protocol::ModelOffset);
}

QString modelName(const QString &modelText)
{
    // An empty text, one over 64 characters, or any byte outside 0x20 to 0x7E (0xFF of erased
    // flash, say) names no model.
    if (modelText.isEmpty() || modelText.size() > MaxModelChars)
        return {};
    for (const QChar c : modelText) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return {};
    }
    return modelText;
}

QList<qint64> headerLengths(const QByteArray &head)
{
    QList<qint64> lengths;
    // Without the prefix there is no candidate, and the list is empty.
    if (!head.startsWith(HeaderPrefix.toLatin1()))
        return lengths;
    // The model may hold an "x" itself: every "x" is a place where the header
    // may end, and only one where the whole header is what block 0 after it
    // makes (its versions, and its model up to the first zero byte) counts.
    const qint64 most = qMin<qint64>(protocol::BlockSize - protocol::ModelOffset,
                                     head.size() - HeaderFixedBytes - protocol::HardwareVersionOffset - 3);
    // m is the model's length at each candidate "x"; the bounds keep it within the longest model a
    // block holds, and keep every index read inside `head` with block 0's versions after it.
    for (qint64 m = 0; m <= most; ++m) {
        if (head.at(HeaderModelOffset + m) != 'x')
            continue;
        // The header ends right after the "x" at HeaderModelOffset + m: a model "AB" has its "x"
        // at 35 and block 0 at 36.
        const qint64 block0 = HeaderFixedBytes + m;
        const QByteArray first = head.mid(block0, protocol::BlockSize);
        // A candidate counts only when block 0 after it reaches its versions, its model text
        // equals the header's model bytes, and rebuilding the header from it gives the head's
        // first bytes exactly.
        if (first.size() > protocol::HardwareVersionOffset + 2 && modelText(first).toLatin1() == head.mid(HeaderModelOffset, m)
            && headerText(modelText(first), first).toLatin1() == head.left(block0))
            lengths << block0;
    }
    return lengths;
}

qint64 headerLength(const QByteArray &head)
{
    const QList<qint64> lengths = headerLengths(head);
    // Several fitting lengths are as unusable as none.
    return lengths.size() == 1 ? lengths.first() : -1;
}

qint64 headerLength(const QByteArray &head, const QString &model)
{
    // A known model fixes the length, so several candidates are no longer in the way.
    const qint64 length = HeaderFixedBytes + model.toLatin1().size();
    return headerLengths(head).contains(length) ? length : -1;
}

qint64 blocksOffset(qint64 size, const QByteArray &head, qint16 startBlock, qint16 blockCount)
{
    const qint64 whole = qint64(protocol::FullReadBlocks) * protocol::BlockSize;
    // Only a range inside the flash can lie in a whole dump.
    const bool inFlash = startBlock + blockCount <= protocol::FullReadBlocks;
    // The whole-flash sizes are tried first, so a partial read exactly as long as the flash counts
    // as a whole dump.
    if (inFlash && size == whole)
        return qint64(startBlock) * protocol::BlockSize;
    // The size says where a header ends.
    if (inFlash && headerLengths(head).contains(size - whole))
        return size - whole + qint64(startBlock) * protocol::BlockSize;
    // A file of exactly the blocks asked for holds them from its first byte.
    if (size == qint64(blockCount) * protocol::BlockSize)
        return 0;
    return -1;
}

QString hardwareVersion(const QByteArray &firstBlock)
{
    return versionDigits(firstBlock, protocol::HardwareVersionOffset).join(u'.');
}

QString softwareVersion(const QByteArray &firstBlock)
{
    return versionDigits(firstBlock, protocol::SoftwareVersionOffset).join(u'.');
}

QString safeNamePart(const QString &modelText)
{
    QString part = modelText;
    // "/" and control characters become "_".
    for (QChar &c : part) {
        if (isUnsafe(c))
            c = Replacement;
    }
    // A name that begins with a dot is hidden in the folder.
    for (QChar &c : part) {
        if (c != u'.')
            break;
        c = Replacement;
    }
    // A model with no name, or an empty text, is named "FlashDump".
    return part.isEmpty() ? UnnamedModel : part;
}

namespace {

// What follows the model (or the chosen name) and the tag: ".bin", or the
// versions and "_conv.bin" of a whole read with a KUP header.
QString nameEnding(qint16 startBlock, qint16 blockCount, bool headerTicked, const QByteArray &firstBlock)
{
    if (!isFullRead(startBlock, blockCount) || !headerTicked)
        return PlainSuffix;
    return QStringLiteral("_HW") + hardwareVersion(firstBlock) + QStringLiteral("_SW") + softwareVersion(firstBlock)
           + ConvSuffix;
}

// The longest of the three names, the .part's record, must fit in MaxNameBytes (255).
bool fitsFolder(const QString &name)
{
    return nameBytes(name + PartSuffix + PartRecord::Suffix) <= MaxNameBytes;
}

const QString FieldModel = QStringLiteral("model");
const QString FieldPort = QStringLiteral("port");
// This order gives the list of fields that patternProblem() names in its messages.
const QStringList PatternFields{FieldModel, FieldPort, QStringLiteral("date"), QStringLiteral("time"),
                                QStringLiteral("start"), QStringLiteral("count")};

} // namespace

bool NamePattern::namesPort() const
{
    // Only the literal "{port}" counts.
    return pattern.contains(u'{' + FieldPort + u'}');
}

QString patternProblem(const QString &pattern)
{
    QStringList braced;
    for (const QString &field : PatternFields)
        braced << u'{' + field + u'}';
    // Gives "{model}, {port}, {date}, {time}, {start} and {count}".
    const QString fields = braced.mid(0, braced.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ")
                           + braced.last();
    if (pattern.isEmpty())
        return QStringLiteral("--name wants a pattern of the dump's name, with the fields %1.").arg(fields);
    if (pattern.startsWith(u'.'))
        return QStringLiteral("--name must not start with \".\": the dump would be hidden.");
    for (const QChar c : pattern) {
        if (isUnsafe(c))
            return QStringLiteral("--name names a file in the output folder: no \"/\" or control characters.");
    }
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        // Each known field jumps past its own "}", so a "}" met here closes nothing.
        if (pattern.at(i) == u'}')
            return QStringLiteral("--name has a \"}\" that closes no field; the fields are %1.").arg(fields);
        if (pattern.at(i) != u'{')
            continue;
        const qsizetype close = pattern.indexOf(u'}', i);
        // A "{" with no "}" gives an empty field, which is no field, and the message quotes the
        // rest of the pattern.
        const QString field = close < 0 ? QString() : pattern.mid(i + 1, close - i - 1);
        if (!PatternFields.contains(field))
            return QStringLiteral("--name has \"%1\", which is no field; the fields are %2.")
                    .arg(close < 0 ? pattern.mid(i) : pattern.mid(i, close - i + 1), fields);
        i = close;
    }
    return {};
}

QString nameProblem(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("the dump's name is empty");
    if (name.startsWith(u'.'))
        return QStringLiteral("the dump's name %1 starts with \".\"").arg(name);
    for (const QChar c : name) {
        if (isUnsafe(c))
            return QStringLiteral("the dump's name holds a \"/\" or a control character");
    }
    // Checked last: the name is only measured once its characters are allowed.
    if (!fitsFolder(name))
        return QStringLiteral("the dump's name %1 is longer than a folder takes (%2 bytes with \"%3%4\")")
                .arg(name)
                .arg(MaxNameBytes)
                .arg(PartSuffix, PartRecord::Suffix);
    return {};
}

QString fileName(const NamePattern &pattern, qint16 startBlock, qint16 blockCount, bool headerTicked,
                 const QString &modelText, const QByteArray &firstBlock, const QString &tag)
{
    // Only block 0 names the model.
    const QString model = safeNamePart(startBlock == 0 ? modelName(modelText) : QString());
    const QHash<QString, QString> values{
            {FieldModel, model},
            {FieldPort, safeNamePart(pattern.port)},
            {QStringLiteral("date"), pattern.started.toString(QStringLiteral("yyyy-MM-dd"))},
            {QStringLiteral("time"), pattern.started.toString(QStringLiteral("HHmmss"))},
            {QStringLiteral("start"), QString::number(startBlock)},
            {QStringLiteral("count"), QString::number(blockCount)},
    };
    QString stem;
    const QString &text = pattern.pattern;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A "{" that opens no known field, or no field at all, is copied as one character and the
        // scan goes on after it.
        const qsizetype close = text.at(i) == u'{' ? text.indexOf(u'}', i) : -1;
        const auto value = close < 0 ? values.constEnd() : values.constFind(text.mid(i + 1, close - i - 1));
        if (value == values.constEnd()) {
            stem += text.at(i);
            continue;
        }
        stem += *value;
        i = close;
    }
    // "{model}_{start}.bin" with model "M1" and start 0 gives "M1_0", then the tag and ".bin", so
    // ".bin" is not doubled.
    if (stem.endsWith(PlainSuffix))
        stem.chop(PlainSuffix.size());
    return stem + tag + nameEnding(startBlock, blockCount, headerTicked, firstBlock);
}

QByteArray checksumLine(const QByteArray &sha256, const QString &name)
{
    // sha256sum reads a name with a backslash escaped, and says so with a
    // backslash before the line. A name holds no line end.
    QByteArray file = QFile::encodeName(name);
    const bool escaped = file.contains('\\');
    file.replace('\\', "\\\\");
    // A name "a\b.bin" gives the line "\", the hex digest, two spaces and "a\\b.bin".
    return (escaped ? QByteArray("\\") : QByteArray()) + sha256.toHex() + "  " + file + '\n';
}

QString fileName(qint16 startBlock, qint16 blockCount, bool headerTicked, const QString &modelText,
                 const QByteArray &firstBlock, const QString &tag)
{
    // "FlashDump" stays the stem of every partial read; a whole read of a model with no name gets
    // "FlashDump" from safeNamePart().
    QString stem = PartialReadName.chopped(PlainSuffix.size());
    const QString suffix = nameEnding(startBlock, blockCount, headerTicked, firstBlock);
    const bool fullRead = isFullRead(startBlock, blockCount);
    if (fullRead)
        stem = safeNamePart(modelName(modelText));

    // The model part gives way, then the tag, so that the whole name, as
    // received, fits in one directory entry.
    QString tail = tag;
    const auto tooLong = [&] { return !fitsFolder(stem + tail + suffix); };
    // Only a model stem is shortened; it may shrink to nothing before the tag is touched.
    while (fullRead && !stem.isEmpty() && tooLong())
        chopOne(stem);
    while (!tail.isEmpty() && tooLong())
        chopOne(tail);
    return stem + tail + suffix;
}

QString keptName(const QString &name, const QDateTime &written, int attempt)
{
    QString stem = name;
    QString suffix;
    // A name without ".bin" keeps all of it as the stem, and the mark goes at its end.
    if (name.endsWith(PlainSuffix)) {
        stem.chop(PlainSuffix.size());
        suffix = PlainSuffix;
    }
    QString mark = u'.' + written.toString(KeptDateFormat);
    // The first try has no number; the second gets "-2".
    if (attempt > 1)
        mark += u'-' + QString::number(attempt);
    // Only the stem gives way: the mark and ".bin" stay whole so that the kept name still tells
    // when it was written.
    while (!stem.isEmpty() && nameBytes(stem + mark + suffix) > MaxNameBytes)
        chopOne(stem);
    return stem + mark + suffix;
}

QString expandFolder(const QString &folderText)
{
    // Only "~" alone and "~/" are expanded; "~user" stays as typed.
    if (folderText == u"~")
        return QDir::homePath();
    if (folderText.startsWith(u"~/"))
        return QDir::homePath() + folderText.mid(1);
    return folderText;
}

QString joinPath(const QString &folderText, const QString &name)
{
    const QString folder = expandFolder(folderText);
    // An empty folder text gives the bare name, a path relative to the working folder.
    if (folder.isEmpty() || folder.endsWith(u'/'))
        return folder + name;
    return folder + u'/' + name;
}

} // namespace tarvik::DumpName
