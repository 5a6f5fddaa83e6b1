// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/boxsummary.h"
#include "cli/runlog.h"
#include "dump/portinfo.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace tarvik::cli {

// How tarvik-dump lays out what it prints for people and for scripts.

// An aligned table with a heading, one line per port, "-" for what is unknown.
QString portTable(const QList<PortDetails> &ports);
// One JSON object on one line per port; null for what is unknown.
QString portJsonLines(const QList<PortDetails> &ports);

// A JSON object as one line of text without a line end. JSON itself escapes
// the C0 controls; DEL and the C1 controls, which a terminal may take as the
// start of an escape sequence, are escaped too.
QString compactJson(const QJsonObject &object);

// The text in the tone's colour when `colour`, otherwise as it is.
QString painted(const QString &text, Tone tone, bool colour);

// The version of the JSON line's layout; a script can tell versions apart by it.
constexpr int JsonFormat = 2;

// One fact of a box's run, as the JSON line and the --log file give it.
struct SummaryField {
    // Where the --log file has it: in the section's header (known when the
    // run begins) or in its footer. The JSON line has every field.
    enum class Place { Header, Footer };

    const char *key;
    Place place;
    // Null when unknown or not the case. A path is absolute, a list holds
    // block numbers.
    QJsonValue (*value)(const BoxSummary &summary);
    // Whether the field is there at all: nullptr for always, else only with
    // the option that it tells of.
    bool (*appears)(const BoxSummary &summary);
};
// The fields, in the order of the --log file. Adding a fact of a run is a row
// there (and its line in tarvik-dump(1)).
const QList<SummaryField> &summaryFields();
// A field's value as the --log file writes it: "-" for null, "yes" or "no",
// a list of blocks as "700-703, 900" ("-" for none), text made plain.
QString logText(const QJsonValue &value);

// The three layouts of a box's summary: the line for people ("ttyUSB0: ok,
// /srv/KSF-2100.bin, ..."), the JSON object on one line, and the --log
// header (from what is known when the run begins) and footer.
QString summaryLine(const BoxSummary &summary, bool colour);
QString jsonLine(const BoxSummary &summary);
RunLog::Fields logHeader(const BoxSummary &summary);
RunLog::Fields logFooter(const BoxSummary &summary);
// What a summary line says of a box without a model name in its block 0.
inline const QString NoModelText = QStringLiteral("no model name in block 0 (erased or unreadable flash?)");

} // namespace tarvik::cli
