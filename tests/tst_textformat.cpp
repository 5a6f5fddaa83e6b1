// SPDX-License-Identifier: GPL-3.0-or-later
// How tarvik-dump prints the ports it lists and its JSON lines.
#include "cli/textformat.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QTest>
#include <QTimeZone>

#include <algorithm>

using tarvik::PortDetails;
using tarvik::RunReport;
using tarvik::RunResult;
using namespace tarvik::cli;

// Declared so that rows can carry PortDetails, RunReport and BoxSummary::Run through
// QTest::addColumn and QFETCH, which hold each column's value in a QVariant.
Q_DECLARE_METATYPE(PortDetails)
Q_DECLARE_METATYPE(RunReport)
Q_DECLARE_METATYPE(BoxSummary::Run)

namespace {

// The start time carries a fixed one-hour offset (3600 s), so the expected "began" and "ended"
// texts end in "+01:00" whatever zone the test machine uses.
const QDateTime Began(QDate(2026, 12, 11), QTime(9, 0, 0), QTimeZone(3600));

// A read of the whole flash that went well, as the session reports it.
RunReport goodReport()
{
    // A size of 1048576 bytes is 1024 blocks of 1024 bytes, matching goodBlocks; the two-byte
    // digest from hex "ab01" is why the expected lines read "SHA-256 ab01".
    RunReport r;
    r.outcome = RunResult::Ok;
    r.filePath = QStringLiteral("/srv/dumps/KSF-2100.bin");
    r.size = 1048576;
    r.sha256 = QByteArray::fromHex("ab01");
    r.saved = true;
    r.hardwareVersion = QStringLiteral("01.00.0A");
    r.softwareVersion = QStringLiteral("02.03.15");
    r.goodBlocks = 1024;
    return r;
}

BoxSummary::Run goodRun()
{
    // ended is Began plus 95 s, which gives the "09:01:35" in the expected JSON, while seconds of
    // 95.04 is printed rounded to one decimal as "95.0 s". The three next-step commands are
    // distinct short words, so each row can see which one a summary picks.
    BoxSummary::Run run;
    run.device = QStringLiteral("/dev/ttyUSB0");
    run.model = QStringLiteral("KSF-2100");
    run.blockCount = 1024;
    run.began = Began;
    run.ended = Began.addSecs(95);
    run.seconds = 95.04;
    run.result = RunResult::Ok;
    run.replySeconds = 10;
    run.continueCommand = QStringLiteral("CONTINUE");
    run.startAgainCommand = QStringLiteral("RESTART");
    run.runAgainCommand = QStringLiteral("AGAIN");
    return run;
}

} // namespace

// Data-driven checks of the port table, the port JSON lines and the three summary layouts;
// fieldTable_data reuses every row of summary_data and adds its own.
class TestTextFormat : public QObject
{
    Q_OBJECT
private slots:
    void table_data();
    void table();
    void jsonLines();
    void summary_data();
    void summary();
    void fieldTable_data();
    void fieldTable();
};

void TestTextFormat::table_data()
{
    QTest::addColumn<QList<PortDetails>>("ports");
    QTest::addColumn<QString>("text");

    // A port with every field known; builtIn below has every field empty, so each of its columns
    // but the device prints "-".
    const PortDetails ftdi{"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI-port0", "0403", "6001", "FTDI",
                           "FT232R USB UART", "A1B2"};
    const PortDetails builtIn{"/dev/ttyS0", "", "", "", "", "", ""};
    QTest::newRow("none") << QList<PortDetails>{} << QString();
    // Each column is as wide as its widest cell plus two spaces, and "USB ID" joins the vendor and
    // product IDs with ":".
    QTest::newRow("USB and built-in, aligned, - for unknown") << QList<PortDetails>{ftdi, builtIn}
        << "DEVICE        BY-ID                             USB ID     MANUFACTURER  PRODUCT          SERIAL\n"
           "/dev/ttyUSB0  /dev/serial/by-id/usb-FTDI-port0  0403:6001  FTDI          FT232R USB UART  A1B2\n"
           "/dev/ttyS0    -                                 -          -             -                -\n";
    // Controls are removed, not replaced: a field made only of controls becomes empty and so "-",
    // and "1a86:-" shows that a half-known USB ID keeps its known half.
    QTest::newRow("controls stripped, nothing left is unknown")
        << QList<PortDetails>{{"/dev/ttyUSB1", "", "1a86", "", "\x1b\x07\r", "CH340\tserial\r\n", "x\x9by"}}
        << "DEVICE        BY-ID  USB ID  MANUFACTURER  PRODUCT      SERIAL\n"
           "/dev/ttyUSB1  -      1a86:-  -             CH340serial  xy\n";
}

void TestTextFormat::table()
{
    QFETCH(QList<PortDetails>, ports);
    QFETCH(QString, text);
    // An empty list yields an empty string, with no header line either.
    QCOMPARE(portTable(ports), text);
}

// One object per port and line; control characters escaped, unknown is null.
void TestTextFormat::jsonLines()
{
    // The second port holds an ANSI escape sequence, the C1 character U+009B, a newline and double
    // quotes, all of which must reach the JSON line escaped.
    const QList<PortDetails> ports{
            {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI-port0", "0403", "6001", "FTDI", "FT232R USB UART", "A1B2"},
            {"/dev/ttyUSB1", "", "067b", "2303", QString::fromUtf8("Evil\x1b[31m\xc2\x9b" "Corp"), "Line\nBreak", "\"q\""}};
    const QString text = portJsonLines(ports);
    // The text ends in a newline and the empty tail is skipped, so exactly two lines means one
    // line per port.
    QVERIFY(text.endsWith(u'\n'));
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    for (const QString &line : lines) {
        // No raw C0 control, DEL or C1 control (0x7F to 0x9F) may remain in a line; they have to
        // appear as JSON escapes.
        for (const QChar c : line)
            QVERIFY2(c.unicode() >= 0x20 && !(c.unicode() >= 0x7F && c.unicode() <= 0x9F), qPrintable(line));
    }
    // The whole first line is compared as text, so the keys must come out in alphabetical order,
    // with no spaces.
    QCOMPARE(lines.at(0), QStringLiteral(
            R"({"by_id":"/dev/serial/by-id/usb-FTDI-port0","device":"/dev/ttyUSB0","manufacturer":"FTDI",)"
            R"("product":"FT232R USB UART","product_id":"6001","serial_number":"A1B2","vendor_id":"0403"})"));
    // Parsed back, the escaped values decode to the original strings, and an empty by-id path
    // becomes JSON null, not "".
    const QJsonObject second = QJsonDocument::fromJson(lines.at(1).toUtf8()).object();
    QVERIFY(second.value("by_id").isNull());
    QCOMPARE(second.value("manufacturer").toString(), ports.at(1).manufacturer);
    QCOMPARE(second.value("product").toString(), ports.at(1).product);
    QCOMPARE(second.value("serial_number").toString(), ports.at(1).serialNumber);
}

void TestTextFormat::summary_data()
{
    QTest::addColumn<RunReport>("report");
    QTest::addColumn<BoxSummary::Run>("run");
    QTest::addColumn<QString>("line");
    // A default QVariant here means the key must be present and null.
    QTest::addColumn<QVariantMap>("json");   // keys the JSON line has, with their values
    QTest::addColumn<QStringList>("footer"); // "key: value" lines that the log footer holds

    // The tail every row with a file shares: the report's digest, then the run's seconds rounded.
    const QString sha = QStringLiteral("SHA-256 ab01, 95.0 s");
    // A whole, good read: failed_block is null in JSON and "-" in the footer, and every next step
    // is "-".
    QTest::newRow("ok") << goodReport() << goodRun()
        << "/dev/ttyUSB0: ok, /srv/dumps/KSF-2100.bin, 1048576 bytes, " + sha + "\n"
        << QVariantMap{{"format", 2}, {"model", "KSF-2100"}, {"result", "ok"}, {"failed_block", QVariant()},
                       {"began", "2026-12-11T09:00:00+01:00"}, {"ended", "2026-12-11T09:01:35+01:00"},
                       {"file", "/srv/dumps/KSF-2100.bin"}, {"sha256", "ab01"}}
        << QStringList{"model: KSF-2100", "file: /srv/dumps/KSF-2100.bin", "result: ok", "failed_block: -",
                       "error: -", "resumed_from: -", "ended: 2026-12-11T09:01:35+01:00", "file_blocks: 1024", "read_blocks: 1024",
                       "log_line: -", "resume_command: -", "next_step: -"};

    // With no model in block 0 the line adds a hint about erased or unreadable flash, and
    // previousKeptAs adds where the earlier dump went.
    RunReport erased = goodReport();
    erased.filePath = QStringLiteral("/srv/dumps/FlashDump.bin");
    erased.previousKeptAs = QStringLiteral("/srv/dumps/FlashDump.2026-12-10_160405.bin");
    BoxSummary::Run noModel = goodRun();
    noModel.model.clear();
    QTest::newRow("no model name, an earlier dump kept") << erased << noModel
        << "/dev/ttyUSB0: ok, /srv/dumps/FlashDump.bin, 1048576 bytes, " + sha
               + ", earlier dump kept as /srv/dumps/FlashDump.2026-12-10_160405.bin"
                 ", no model name in block 0 (erased or unreadable flash?)\n"
        << QVariantMap{{"model", QVariant()}, {"previous_kept_as", "/srv/dumps/FlashDump.2026-12-10_160405.bin"}}
        << QStringList{"model: -", "hw_version: 01.00.0A"};

    // 410624 bytes is 401 blocks: the 400 good ones plus the failed block 400, hence file_blocks
    // 401 against read_blocks 400. The CR LF is dropped from the log line, while the error is
    // reworded as "block 0400 failed its check".
    RunReport stopped = goodReport();
    stopped.outcome = tarvik::RunResult::CheckError;
    stopped.text = QStringLiteral("CRC Error while receiving BLOCK: 0400\r\n");
    stopped.filePath = QStringLiteral("/srv/dumps/KSF-2100.bin.part");
    stopped.partPath = stopped.filePath;
    stopped.size = 400 * 1024 + 1024;
    stopped.mayContinue = true;
    stopped.endedAtBlock = 400;
    stopped.goodBlocks = 400;
    BoxSummary::Run checkError = goodRun();
    checkError.result = RunResult::CheckError;
    checkError.error = QStringLiteral("CRC Error while receiving BLOCK: 0400");
    checkError.failedBlock = 400;
    QTest::newRow("check error, continued") << stopped << checkError
        << "/dev/ttyUSB0: check-error (block 0400 failed its check), /srv/dumps/KSF-2100.bin.part, 410624 bytes, "
               + sha + ", continue with: CONTINUE\n"
        << QVariantMap{{"result", "check-error"}, {"failed_block", 400}, {"resume_command", "CONTINUE"},
                       {"error", "block 0400 failed its check"}, {"log_line", "CRC Error while receiving BLOCK: 0400"},
                       {"file_blocks", 401}, {"read_blocks", 400}, {"next_step", "continue with: CONTINUE"}}
        << QStringList{"result: check-error", "failed_block: 400", "error: block 0400 failed its check",
                       "log_line: CRC Error while receiving BLOCK: 0400", "resume_command: CONTINUE",
                       "retried_blocks: -"};

    // endedAtTries of 3 lengthens the error with "3 times" and the hint about flash or cable; each
    // retried pair becomes a {block, tries} object in JSON and "77:2, 400:3" in the footer.
    RunReport everyTry = stopped;
    everyTry.endedAtTries = 3;
    everyTry.retriedBlocks = {{77, 2}, {400, 3}};
    QTest::newRow("check error on every try") << everyTry << checkError
        << "/dev/ttyUSB0: check-error (block 0400 failed its check 3 times: the flash may be failing there, or the "
           "cable), /srv/dumps/KSF-2100.bin.part, 410624 bytes, " + sha + ", continue with: CONTINUE\n"
        << QVariantMap{{"result", "check-error"}, {"failed_block", 400},
                       {"retried_blocks", QVariantList{QVariantMap{{"block", 77}, {"tries", 2}},
                                                       QVariantMap{{"block", 400}, {"tries", 3}}}}}
        << QStringList{"retried_blocks: 77:2, 400:3"};

    // mayContinue is false, so the next step is the start-again command, not the continue one, and
    // endedAtBlock of -1 leaves failed_block null.
    RunReport badTotal = stopped;
    badTotal.outcome = tarvik::RunResult::TotalMismatch;
    badTotal.mayContinue = false;
    badTotal.endedAtBlock = -1;
    badTotal.size = 1048576;
    BoxSummary::Run totalMismatch = goodRun();
    totalMismatch.result = RunResult::TotalMismatch;
    totalMismatch.error = QStringLiteral("TOTALCRC Error! (expected F1, received F2)");
    QTest::newRow("total mismatch, started again") << badTotal << totalMismatch
        << "/dev/ttyUSB0: total-mismatch (the check over the whole transfer failed), /srv/dumps/KSF-2100.bin.part, "
           "1048576 bytes, " + sha + ", start again with: RESTART\n"
        << QVariantMap{{"failed_block", QVariant()}, {"result", "total-mismatch"}}
        << QStringList{"failed_block: -", "error: the check over the whole transfer failed",
                       "log_line: TOTALCRC Error! (expected F1, received F2)", "resume_command: -"};

    // A NoResult report with no file gives "0 bytes" with no digest; the line keeps only the
    // error's text before ": is the box...", and the HOST - MODE advice moves into the next step.
    RunReport silent;
    silent.outcome = RunResult::NoResult;
    BoxSummary::Run noAnswer = goodRun();
    noAnswer.model.clear();
    noAnswer.result = RunResult::NoAnswer;
    noAnswer.waitSeconds = 30;
    noAnswer.error = QStringLiteral("no answer from the boot loader in 30 s: is the box in HOST - MODE?");
    QTest::newRow("no answer") << silent << noAnswer
        << "/dev/ttyUSB0: no-answer (no answer from the boot loader in 30 s), 0 bytes, 95.0 s, "
           "put the box into its HOST - MODE and run again with: AGAIN\n"
        << QVariantMap{{"model", QVariant()}, {"hw_version", QVariant()}, {"sha256", QVariant()}, {"bytes", 0}}
        << QStringList{"model: -", "hw_version: -", "file: -", "sha256: -", "file_blocks: -"};

    // A verify run: with filePath cleared, file is null; 5 blocks received make 5120 bytes, the
    // digest is the run's receivedSha256, and replySeconds of 0.3 shows in the timeout text.
    RunReport compared = goodReport();
    compared.filePath.clear();
    compared.goodBlocks = 16;
    BoxSummary::Run stalled = goodRun();
    stalled.verify = true;
    stalled.blockCount = 16;
    stalled.blocksReceived = 5;
    stalled.receivedSha256 = QStringLiteral("cd02");
    stalled.differingBlocks = {2, 3};
    stalled.result = RunResult::Timeout;
    stalled.replySeconds = 0.3;
    stalled.error = QStringLiteral("Timeout while receiving BLOCK: 0005");
    stalled.failedBlock = 5;
    compared.endedAtBlock = 5;
    QTest::newRow("verify, stalled: the same again") << compared << stalled
        << "/dev/ttyUSB0: timeout (no answer for 0.3 s at block 0005), 5120 bytes, SHA-256 cd02, 95.0 s, "
           "run again with: AGAIN\n"
        << QVariantMap{{"differing_blocks", QVariantList{2, 3}}, {"bytes", 5120}, {"failed_block", 5}}
        << QStringList{"differing_blocks: 2-3", "file: -", "sha256: cd02"};

    // 301 * 1024 + 100 = 308324 bytes: the line and the footer speak of 301 whole blocks, while
    // the JSON "bytes" keeps the full count; both next steps are offered, joined by ", or ".
    RunReport refused;
    refused.refusedStoppedDump = true;
    refused.stoppedMayContinue = true;
    refused.partPath = QStringLiteral("/srv/dumps/KSF-2100.bin.part");
    refused.untouchedPart = refused.partPath;
    refused.untouchedWholeBlocks = 301;
    refused.untouchedBytes = 301 * 1024 + 100;
    BoxSummary::Run inTheWay = goodRun();
    inTheWay.model.clear();
    inTheWay.result = RunResult::PartExists;
    inTheWay.error = QStringLiteral("/srv/dumps/KSF-2100.bin.part holds a stopped dump of 301 whole blocks");
    QTest::newRow("a stopped dump in the way, untouched") << refused << inTheWay
        << "/dev/ttyUSB0: part-exists (/srv/dumps/KSF-2100.bin.part holds a stopped dump of 301 whole blocks), "
           "/srv/dumps/KSF-2100.bin.part untouched, 301 whole blocks, 95.0 s, continue it with: CONTINUE, or start "
           "again with: RESTART\n"
        << QVariantMap{{"part", "/srv/dumps/KSF-2100.bin.part"}, {"part_untouched", true}, {"part_whole_blocks", 301},
                       {"bytes", 301 * 1024 + 100}}
        << QStringList{"part: /srv/dumps/KSF-2100.bin.part", "part_untouched: yes", "part_whole_blocks: 301"};

    // Blocks 2, 3, 4 and 9 collapse to "2-4, 9"; a difference is not an error, so error and
    // failed_block are null.
    BoxSummary::Run different = stalled;
    different.result = RunResult::Different;
    different.differingBlocks = {2, 3, 4, 9};
    QTest::newRow("verify, different") << compared << different
        << "/dev/ttyUSB0: different in blocks 2-4, 9, 5120 bytes, SHA-256 cd02, 95.0 s\n"
        << QVariantMap{{"result", "different"}, {"failed_block", QVariant()}, {"error", QVariant()}}
        << QStringList{"differing_blocks: 2-4, 9", "result: different"};
}

// One value, three layouts that agree: the summary line, the JSON line and
// the --log footer, from one table of runs.
void TestTextFormat::summary()
{
    QFETCH(RunReport, report);
    QFETCH(BoxSummary::Run, run);
    QFETCH(QString, line);
    QFETCH(QVariantMap, json);
    QFETCH(QStringList, footer);

    const BoxSummary s = BoxSummary::of(report, run);
    QCOMPARE(summaryLine(s, false), line);
    const QString jsonText = jsonLine(s);
    // Exactly one newline, at the end: one JSON line per summary.
    QVERIFY(jsonText.endsWith(u'\n') && jsonText.count(u'\n') == 1);
    const QJsonObject o = QJsonDocument::fromJson(jsonText.toUtf8()).object();
    for (auto it = json.cbegin(); it != json.cend(); ++it) {
        QVERIFY2(o.contains(it.key()), qPrintable(it.key()));
        // A null value can't be compared through toVariant, so null expectations are checked with
        // isNull.
        if (it.value().isNull())
            QVERIFY2(o.value(it.key()).isNull(), qPrintable(it.key()));
        else
            QCOMPARE(o.value(it.key()).toVariant(), it.value());
    }
    // The footer is checked with contains, not equality, so a row lists only the fields it cares
    // about.
    const RunLog::Fields fields = logFooter(s);
    QStringList shown;
    for (const auto &[key, value] : fields)
        shown << key + QStringLiteral(": ") + value;
    for (const QString &field : std::as_const(footer))
        QVERIFY2(shown.contains(field), qPrintable(field + " in " + shown.join(u'|')));
    // The colour goes around the result word alone.
    const QString word = tarvik::resultWord(run.result);
    // The coloured line must start with an SGR foreground code (ESC [3...), and the text between
    // the code's closing "m" and the reset ESC[0m must be the result word alone.
    const QString coloured = summaryLine(s, true);
    QVERIFY2(coloured.startsWith(run.device + QStringLiteral(": \x1b[3")), qPrintable(coloured));
    QCOMPARE(coloured.section(u'm', 1).section(QStringLiteral("\x1b[0m"), 0, 0), word);
}

void TestTextFormat::fieldTable_data()
{
    // Reuses every summary row; this test fetches only report and run, so the added row leaves the
    // other columns empty.
    summary_data();

    // Paths as typed, relative to the working folder.
    RunReport relative = goodReport();
    relative.outcome = RunResult::Timeout;
    relative.filePath = QStringLiteral("out/KSF-2100.bin.part");
    relative.partPath = relative.filePath;
    relative.previousKeptAs = QStringLiteral("out/KSF-2100.2026-12-10_160405.bin");
    relative.mayContinue = true;
    BoxSummary::Run typed = goodRun();
    typed.device = QStringLiteral("ttyUSB0");
    typed.resumePath = QStringLiteral("out/KSF-2100.bin.part");
    typed.result = RunResult::Timeout;
    typed.failedBlock = 7;
    QTest::newRow("relative paths") << relative << typed << QString() << QVariantMap() << QStringList();
}

// Each layout walks the one table of fields: the JSON line has every field
// that appears, the --log header and footer the same in the table's order,
// unknown is null there and "-" here, and every path is absolute.
void TestTextFormat::fieldTable()
{
    QFETCH(RunReport, report);
    QFETCH(BoxSummary::Run, run);

    const BoxSummary s = BoxSummary::of(report, run);
    const QJsonObject o = QJsonDocument::fromJson(jsonLine(s).toUtf8()).object();
    // The JSON line states the format number that the program exports as JsonFormat.
    QCOMPARE(o.value("format").toInt(), JsonFormat);
    // Header fields, then footer fields: the key comparison at the end holds only if the table
    // lists each header field before any footer field and names each key once.
    RunLog::Fields log = logHeader(s);
    log += logFooter(s);
    QStringList appearing;
    for (const SummaryField &field : summaryFields()) {
        const QString key = QString::fromLatin1(field.key);
        // A field with no appears function is always shown.
        const bool appears = !field.appears || field.appears(s);
        QCOMPARE(o.contains(key), appears);
        if (!appears)
            continue;
        appearing << key;
        const QJsonValue value = field.value(s);
        // The JSON value, the log text and the summary line all come from the field's one value
        // function.
        QCOMPARE(o.value(key), value);
        const auto at = std::find_if(log.cbegin(), log.cend(), [&key](const auto &f) { return f.first == key; });
        QVERIFY2(at != log.cend(), qPrintable(key));
        QCOMPARE(at->second, logText(value));
        // "-" in the log means exactly null or an empty array in JSON.
        QCOMPARE(at->second == QLatin1String("-"), value.isNull() || (value.isArray() && value.toArray().isEmpty()));
        if (field.place == SummaryField::Place::Header)
            QVERIFY2(logHeader(s).contains(*at), qPrintable(key));
        // The keys whose values are paths.
        const bool path = QStringList{"port", "resume", "verify", "file", "previous_kept_as", "part"}.contains(key);
        if (path && value.isString())
            QVERIFY2(value.toString().startsWith(u'/'), qPrintable(key + ": " + value.toString()));
    }
    QStringList logKeys;
    for (const auto &f : std::as_const(log))
        logKeys << f.first;
    QCOMPARE(logKeys, appearing);
    // The JSON line holds exactly one key beyond the table's fields.
    QCOMPARE(o.size(), appearing.size() + 1);
    // The summary line takes its values from the same fields.
    const QString line = summaryLine(s, false);
    // Where these values are strings, they must appear verbatim in the summary line.
    for (const char *key : {"file", "sha256", "next_step", "previous_kept_as"}) {
        if (const QJsonValue value = o.value(QLatin1String(key)); value.isString())
            QVERIFY2(line.contains(value.toString()), key);
    }
    // Except for an interrupted run, the error shown in JSON is the one the line puts in
    // parentheses.
    if (s.result != RunResult::Interrupted && o.value("error").isString())
        QVERIFY(line.contains(QStringLiteral(" (%1)").arg(o.value("error").toString())));
}

// Runs the tests with a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestTextFormat)
#include "tst_textformat.moc"
