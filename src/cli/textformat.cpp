// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/textformat.h"

#include "dump/text.h"
#include "dump/version.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>

#include <algorithm>

namespace tarvik::cli {

namespace {

QString orDash(const QString &text)
{
    const QString plain = plainText(text);
    return plain.isEmpty() ? QStringLiteral("-") : plain;
}

QJsonValue orNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

} // namespace

QString portTable(const QList<PortDetails> &ports)
{
    if (ports.isEmpty())
        return {};
    // A header row and then one row per port, each of six cells, every cell passed through orDash
    // so that an empty value shows as "-" and no column is left with a gap; an empty list gives an
    // empty string rather than a header row on its own.
    QList<QStringList> rows{{QStringLiteral("DEVICE"), QStringLiteral("BY-ID"), QStringLiteral("USB ID"),
                             QStringLiteral("MANUFACTURER"), QStringLiteral("PRODUCT"), QStringLiteral("SERIAL")}};
    for (const PortDetails &p : ports) {
        // The USB ID is blank only when both IDs are missing; with just one of them known, the
        // other still shows as "-" ("1a86:-"), and a blank ID becomes "-" in the row below.
        const QString usbId = p.vendorId.isEmpty() && p.productId.isEmpty()
                ? QString()
                : QStringLiteral("%1:%2").arg(orDash(p.vendorId), orDash(p.productId));
        rows << QStringList{orDash(p.device),       orDash(p.byId),    orDash(usbId),
                            orDash(p.manufacturer), orDash(p.product), orDash(p.serialNumber)};
    }
    // Each column is as wide as its widest cell, header included; every row has the header's six
    // cells, so `widths` covers every index.
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList &row : std::as_const(rows)) {
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row.at(i).size());
    }
    QString text;
    for (const QStringList &row : std::as_const(rows)) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths.at(i) + 2) : row.at(i);
        text += line + u'\n';
    }
    return text;
}

// One compact JSON object per port and per line; "device" is always a string, while every other
// key is null when its value is empty. An empty list gives an empty string.
QString portJsonLines(const QList<PortDetails> &ports)
{
    QString text;
    for (const PortDetails &p : ports) {
        QJsonObject o;
        o.insert(QStringLiteral("device"), p.device);
        o.insert(QStringLiteral("by_id"), orNull(p.byId));
        o.insert(QStringLiteral("vendor_id"), orNull(p.vendorId));
        o.insert(QStringLiteral("product_id"), orNull(p.productId));
        o.insert(QStringLiteral("manufacturer"), orNull(p.manufacturer));
        o.insert(QStringLiteral("product"), orNull(p.product));
        o.insert(QStringLiteral("serial_number"), orNull(p.serialNumber));
        text += compactJson(o) + u'\n';
    }
    return text;
}

QString compactJson(const QJsonObject &object)
{
    // Compact output, so each object stays on one line.
    const QString json = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    QString out;
    out.reserve(json.size());
    for (const QChar c : json) {
        // JSON escapes the C0 controls itself; DEL and the C1 controls (which
        // a terminal may take as escape sequences) get the same treatment.
        if (isControl(c) && c.unicode() >= 0x7F)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString painted(const QString &text, Tone tone, bool colour)
{
    // Colour only when asked for and only for a tone other than Plain; the text is otherwise
    // returned unchanged.
    if (!colour || tone == Tone::Plain)
        return text;
    // ANSI SGR codes: Good is green (32), Bad is red (31), and any other tone is yellow (33);
    // "\x1b[0m" resets after the text so later output keeps the terminal's own colour.
    const char *code = tone == Tone::Good ? "32" : tone == Tone::Bad ? "31" : "33";
    return QStringLiteral("\x1b[%1m%2\x1b[0m").arg(QLatin1String(code), text);
}

namespace {

using Place = SummaryField::Place;

QJsonValue count(bool known, int n)
{
    // Null when the count does not apply, so that 0 is never read as "not counted": failed_block
    // is null, not 0, when no block failed.
    return known ? QJsonValue(n) : QJsonValue();
}

QJsonValue blocks(const QList<int> &list)
{
    QJsonArray array;
    for (const int n : list)
        array.append(n);
    return array;
}

// Each block asked for again, with its tries: [{"block":77,"tries":2}].
QJsonValue retried(const QList<DumpRun::Retried> &list)
{
    QJsonArray array;
    for (const DumpRun::Retried &r : list)
        array.append(QJsonObject{{QStringLiteral("block"), r.block}, {QStringLiteral("tries"), r.tries}});
    return array;
}

// These predicates are the `appears` conditions of the table: a field that has one is written only
// when its option was given.
bool verifying(const BoxSummary &s)
{
    return s.verify;
}

bool checksumAsked(const BoxSummary &s)
{
    return s.sha256FileAsked;
}

bool continuing(const BoxSummary &s)
{
    return s.continueEach;
}

// clang-format off
const QList<SummaryField> Fields = {
    {"program",           Place::Header, [](const BoxSummary &) {
         // Each entry is a key, whether it goes in the log's header or footer, how its value is
         // taken from the summary, and an optional condition for it to appear (nullptr: always).
         // The log lists the fields in this order; the JSON line keeps them in a QJsonObject,
         // which orders its keys by name.
         return QJsonValue(QStringLiteral("tarvik-dump ") + QString::fromLatin1(Version)); }, nullptr},
    {"port",              Place::Header, [](const BoxSummary &s) { return orNull(s.device); }, nullptr},
    {"by_id",             Place::Header, [](const BoxSummary &s) { return orNull(s.byId); }, nullptr},
    {"serial_number",     Place::Header, [](const BoxSummary &s) { return orNull(s.serialNumber); }, nullptr},
    {"start",             Place::Header, [](const BoxSummary &s) { return QJsonValue(s.startBlock); }, nullptr},
    {"count",             Place::Header, [](const BoxSummary &s) { return QJsonValue(s.blockCount); }, nullptr},
    {"header",            Place::Header, [](const BoxSummary &s) { return QJsonValue(s.header); }, nullptr},
    {"resume",            Place::Header, [](const BoxSummary &s) { return orNull(s.resumePath); }, nullptr},
    {"continue",          Place::Header, [](const BoxSummary &s) { return QJsonValue(s.continueEach); }, nullptr},
    {"verify",            Place::Header, [](const BoxSummary &s) { return orNull(s.verifyPath); }, nullptr},
    {"began",             Place::Header, [](const BoxSummary &s) { return QJsonValue(RunLog::timestamp(s.began)); }, nullptr},
    {"model",             Place::Footer, [](const BoxSummary &s) { return orNull(s.model); }, nullptr},
    {"hw_version",        Place::Footer, [](const BoxSummary &s) { return orNull(s.hardwareVersion); }, nullptr},
    {"sw_version",        Place::Footer, [](const BoxSummary &s) { return orNull(s.softwareVersion); }, nullptr},
    {"file",              Place::Footer, [](const BoxSummary &s) { return orNull(s.filePath); }, nullptr},
    {"previous_kept_as",  Place::Footer, [](const BoxSummary &s) { return orNull(s.previousKeptAs); }, nullptr},
    {"bytes",             Place::Footer, [](const BoxSummary &s) { return QJsonValue(s.bytes); }, nullptr},
    {"sha256",            Place::Footer, [](const BoxSummary &s) { return orNull(s.sha256); }, nullptr},
    {"sha256_file",       Place::Footer, [](const BoxSummary &s) { return orNull(s.sha256File); }, checksumAsked},
    {"sha256_file_error", Place::Footer, [](const BoxSummary &s) { return orNull(s.sha256FileError); }, checksumAsked},
    {"file_blocks",       Place::Footer, [](const BoxSummary &s) { return count(s.fileBlocks >= 0, s.fileBlocks); }, nullptr},
    {"read_blocks",       Place::Footer, [](const BoxSummary &s) { return QJsonValue(s.blocksRead); }, nullptr},
    {"blank_blocks",      Place::Footer, [](const BoxSummary &s) { return QJsonValue(s.blankBlocks); }, nullptr},
    {"zero_blocks",       Place::Footer, [](const BoxSummary &s) { return QJsonValue(s.zeroBlocks); }, nullptr},
    {"part",              Place::Footer, [](const BoxSummary &s) { return orNull(s.untouchedPart); }, nullptr},
    {"part_untouched",    Place::Footer, [](const BoxSummary &s) { return QJsonValue(!s.untouchedPart.isEmpty()); }, nullptr},
    {"part_whole_blocks", Place::Footer, [](const BoxSummary &s) {
         // Null unless an untouched .part is left, so a zero here always means a .part with no
         // whole block.
         return count(!s.untouchedPart.isEmpty(), s.untouchedWholeBlocks); }, nullptr},
    {"resumed_from",      Place::Footer, [](const BoxSummary &s) { return count(s.continued, s.continuedFrom); }, nullptr},
    {"continued",         Place::Footer, [](const BoxSummary &s) {
         // Three states: true when the stopped dump was continued, false when the box was read
         // from the start, null when neither happened; only with --continue. summaryLine tells the
         // reader about a fresh read only on the false.
         return s.continued ? QJsonValue(true) : s.readFresh ? QJsonValue(false) : QJsonValue(); }, continuing},
    {"compared_blocks",   Place::Footer, [](const BoxSummary &s) { return count(s.continued, s.comparedBlocks); }, nullptr},
    {"kept_blocks",       Place::Footer, [](const BoxSummary &s) { return count(s.continued, s.keptBlocks); }, nullptr},
    {"differing_blocks",  Place::Footer, [](const BoxSummary &s) { return blocks(s.differingBlocks); }, verifying},
    {"result",            Place::Footer, [](const BoxSummary &s) { return QJsonValue(resultWord(s.result)); }, nullptr},
    {"failed_block",      Place::Footer, [](const BoxSummary &s) { return count(s.failedBlock >= 0, s.failedBlock); }, nullptr},
    {"retried_blocks",    Place::Footer, [](const BoxSummary &s) { return retried(s.retriedBlocks); }, nullptr},
    {"error",             Place::Footer, [](const BoxSummary &s) { return orNull(s.failure); }, nullptr},
    {"log_line",          Place::Footer, [](const BoxSummary &s) { return orNull(s.error); }, nullptr},
    {"next_step",         Place::Footer, [](const BoxSummary &s) { return orNull(s.nextStep); }, nullptr},
    {"resume_command",    Place::Footer, [](const BoxSummary &s) { return orNull(s.continueCommand); }, nullptr},
    {"record_error",      Place::Footer, [](const BoxSummary &s) { return orNull(s.recordError); }, nullptr},
    {"seconds",           Place::Footer, [](const BoxSummary &s) { return QJsonValue(qRound(s.seconds * 1000) / 1000.0); }, nullptr},
    {"ended",             Place::Footer, [](const BoxSummary &s) { return QJsonValue(RunLog::timestamp(s.ended)); }, nullptr},
};
// clang-format on

RunLog::Fields logFields(const BoxSummary &s, Place place)
{
    RunLog::Fields fields;
    for (const SummaryField &field : Fields) {
        // Fields of the other place, and those whose condition fails, are left out; every value is
        // turned into text by logText.
        if (field.place == place && (!field.appears || field.appears(s)))
            fields.append({QString::fromLatin1(field.key), logText(field.value(s))});
    }
    return fields;
}

// A field's value by its key, for the summary line.
QJsonValue pick(const BoxSummary &s, const char *key)
{
    for (const SummaryField &field : Fields) {
        // Looked up by key over the whole table; the field's `appears` condition is not checked,
        // so callers go by the value's type (null or string).
        if (qstrcmp(field.key, key) == 0)
            return field.value(s);
    }
    // An unknown key stops a debug build; otherwise the caller gets a null value and its part of
    // the line is left out.
    Q_ASSERT_X(false, "pick", key);
    return {};
}

} // namespace

const QList<SummaryField> &summaryFields()
{
    // The same table that the log lines, the summary line and the JSON line are built from.
    return Fields;
}

QString logText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    case QJsonValue::Double:
        // Fifteen significant digits print whole numbers in full, with no exponent or ".0"
        // ("1048576"), and the seconds as rounded for the JSON ("12.346").
        return QString::number(value.toDouble(), 'g', 15);
    case QJsonValue::String:
        return orDash(value.toString());
    case QJsonValue::Array: {
        // Blocks ("700-703, 900"), or blocks with their tries ("77:2, 300:3").
        QList<int> list;
        QStringList tries;
        // Objects are retried blocks with their tries ("77:2"); plain numbers are block numbers
        // and are formatted by blockList ("700-703, 900"). An empty array comes out as "-".
        for (const QJsonValue n : value.toArray()) {
            if (n.isObject())
                tries << QStringLiteral("%1:%2").arg(n[QLatin1String("block")].toInt()).arg(n[QLatin1String("tries")].toInt());
            else
                list.append(n.toInt());
        }
        return orDash(tries.isEmpty() ? blockList(list) : tries.join(QStringLiteral(", ")));
    }
    // Null, and any other type, is "-", so that a log line is never left with an empty value.
    default:
        return QStringLiteral("-");
    }
}

QString summaryLine(const BoxSummary &s, bool colour)
{
    // Starts with the device and the result word, coloured with the tone of that result's row.
    QString line = s.device + QStringLiteral(": ") + painted(resultWord(s.result), resultRow(s.result).tone, colour);
    if (s.result == RunResult::Different)
        line += QStringLiteral(" in blocks ") + blockList(s.differingBlocks);
    // An interrupted run gets no error in brackets.
    if (const QJsonValue error = pick(s, "error"); error.isString() && s.result != RunResult::Interrupted)
        line += QStringLiteral(" (") + error.toString() + u')';
    if (const QJsonValue file = pick(s, "file"); file.isString())
        line += QStringLiteral(", ") + file.toString();
    // What is on disk: never "0 bytes" for a .part that holds blocks.
    if (const QJsonValue part = pick(s, "part"); part.isString())
        line += QStringLiteral(", %1 untouched, %2 whole blocks").arg(part.toString()).arg(pick(s, "part_whole_blocks").toInt());
    else
        line += QStringLiteral(", %1 bytes").arg(pick(s, "bytes").toInteger());
    if (const QJsonValue sha256 = pick(s, "sha256"); sha256.isString())
        line += QStringLiteral(", SHA-256 ") + sha256.toString();
    if (const QJsonValue checksum = pick(s, "sha256_file"); checksum.isString())
        line += QStringLiteral(" in ") + checksum.toString();
    if (const QJsonValue error = pick(s, "sha256_file_error"); error.isString())
        line += QStringLiteral(" (") + error.toString() + u')';
    // One decimal here ("12.3 s"), while the JSON line and the log keep three (12.345).
    line += QStringLiteral(", %1 s").arg(s.seconds, 0, 'f', 1);
    // A number only when the dump was continued; the comparison with false below does not match
    // null, so a run without --continue adds neither clause.
    if (const QJsonValue from = pick(s, "resumed_from"); !from.isNull())
        line += QStringLiteral(", continued from block %1 (%2 kept blocks compared again, %3 kept from the earlier run)")
                        .arg(from.toInt())
                        .arg(pick(s, "compared_blocks").toInt())
                        .arg(pick(s, "kept_blocks").toInt());
    else if (pick(s, "continued") == QJsonValue(false))
        line += QStringLiteral(", read from the start: no stopped dump of this box to continue");
    // Read straight from the summary: the clause appears only when at least one block was blank or
    // zero.
    if (s.blankBlocks + s.zeroBlocks > 0)
        line += QStringLiteral(", %1 blank and %2 zero blocks").arg(s.blankBlocks).arg(s.zeroBlocks);
    if (const QJsonValue kept = pick(s, "previous_kept_as"); kept.isString())
        line += QStringLiteral(", earlier dump kept as ") + kept.toString();
    if (s.noModel)
        line += QStringLiteral(", ") + NoModelText;
    if (const QJsonValue record = pick(s, "record_error"); record.isString())
        line += QStringLiteral(", ") + record.toString();
    if (const QJsonValue next = pick(s, "next_step"); next.isString())
        line += QStringLiteral(", ") + next.toString();
    return line + u'\n';
}

QString jsonLine(const BoxSummary &s)
{
    // "format" is written first and is not a field of the table.
    QJsonObject o;
    o.insert(QStringLiteral("format"), JsonFormat);
    // Header and footer fields together, each as its raw JSON value rather than logText's text:
    // null stays null, numbers stay numbers, and block lists stay arrays.
    for (const SummaryField &field : Fields) {
        if (!field.appears || field.appears(s))
            o.insert(QString::fromLatin1(field.key), field.value(s));
    }
    return compactJson(o) + u'\n';
}

// The header fields as key/value pairs of text, in the shape RunLog::writeFields takes.
RunLog::Fields logHeader(const BoxSummary &s)
{
    return logFields(s, Place::Header);
}

// The footer fields, in the same shape as the header.
RunLog::Fields logFooter(const BoxSummary &s)
{
    return logFields(s, Place::Footer);
}

} // namespace tarvik::cli
