// SPDX-License-Identifier: GPL-3.0-or-later
// tarvik-dump's live lines fitted to the terminal's width.
#include "cli/liveline.h"

#include <QSet>
#include <QTest>

using tarvik::cli::fitLine;
using tarvik::cli::LiveLine;

// Lets QTest keep a LiveLine in a data column, so fittedLine_data can add whole lines as rows and
// fittedLine can QFETCH them back.
Q_DECLARE_METATYPE(LiveLine)

namespace {

// A device name too long for narrow lines: at 40 columns only its end survives, "…port0" with
// UTF-8 and "...rt0" in ASCII.
const QString ByIdName = QStringLiteral("usb-FTDI_FT232R_A1B2-if00-port0");
// The separator between the parts of the status; the ASCII rows expect " - " in its place.
const QString Dot = QStringLiteral(" \u00B7 ");
// The status for the default reading: 512 of 1024 blocks, 50 %, 11.0 KiB/s and 46 s shown as 0:46,
// 43 characters in all. The leading space pads 512 to the four digits of 1024, which keeps the
// slash in one column; a finished "1024 / 1024" has none.
const QString Status = QStringLiteral(" 512 / 1024") + Dot + "50 %" + Dot + "11.0 KiB/s" + Dot + "0:46 left";

// The total is always 1024. A negative speed or time left means none is known: the finished line,
// given -1, shows no time left at all.
tarvik::Progress progress(int done, double bytesPerSecond, qint64 secondsLeft, int quietFor = 0)
{
    tarvik::Progress p;
    p.done = done;
    p.total = 1024;
    p.bytesPerSecond = bytesPerSecond;
    p.secondsLeft = secondsLeft;
    p.secondsSinceData = quietFor;
    return p;
}

// The bar is on, and by default the progress is the one Status describes.
LiveLine reading(const QString &device, const QString &model, const tarvik::Progress &p = progress(512, 11.0 * 1024, 46))
{
    LiveLine line;
    line.device = device;
    line.model = model;
    line.bar = true;
    line.progress = p;
    return line;
}

} // namespace

class TestDisplay : public QObject
{
    Q_OBJECT
private slots:
    void fitsEveryWidth_data();
    void fitsEveryWidth();
    void barKeepsItsWidth_data();
    void barKeepsItsWidth();
    void fittedLine_data();
    void fittedLine();
};

// Crosses six widths, two device names, two models and both encodings, 48 rows; three characters
// of the model are enough to tell the two models apart in a row's name.
void TestDisplay::fitsEveryWidth_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("utf8");
    const QString longModel = QStringLiteral("D\u00E9codeur num\u00E9rique HD-2100"); // Latin-1 from the box
    for (const int columns : {10, 30, 40, 60, 80, 120}) {
        for (const QString &device : {QStringLiteral("ttyUSB0"), ByIdName}) {
            for (const QString &model : {QStringLiteral("KSF-2100"), longModel}) {
                for (const bool utf8 : {true, false}) {
                    QTest::addRow("%d %s %s %s", columns, qPrintable(device), qPrintable(model.left(3)),
                                  utf8 ? "UTF-8" : "ASCII")
                        << columns << device << model << utf8;
                }
            }
        }
    }
}

// Never as wide as the terminal; the counts and the time left stay whole, the
// device name keeps its end.
void TestDisplay::fitsEveryWidth()
{
    QFETCH(int, columns);
    QFETCH(QString, device);
    QFETCH(QString, model);
    QFETCH(bool, utf8);

    // Comparing size() with columns - 1 leaves the last column free: at 80 columns the line may
    // have at most 79 characters.
    const QString line = fitLine(reading(device, model), columns, utf8);
    // Every character here takes one column.
    QVERIFY2(line.size() <= columns - 1, qPrintable(line));
    // With utf8 off every character must be 7-bit ASCII, so the accented model and the middle dot
    // must have been replaced.
    if (!utf8) {
        for (const QChar c : line)
            QVERIFY2(c.unicode() < 0x80, qPrintable(line));
    }
    // Below 30 columns only the width and the encoding are checked; at 10 even the count is cut.
    if (columns < 30)
        return;
    const QString dot = utf8 ? Dot : QStringLiteral(" - ");
    // Narrow lines drop the spaces around the slash, as " 512/1024" at 30 columns shows, so either
    // form passes.
    QVERIFY2(line.contains(QStringLiteral("512 / 1024") + dot + "50 %")
                 || line.contains(QStringLiteral("512/1024") + dot + "50 %"), qPrintable(line));
    QVERIFY2(line.endsWith(QStringLiteral(" 0:46 left")), qPrintable(line));
    // At 30 columns the device is left out altogether, so its end is checked only from 40 up.
    if (columns < 40)
        return;
    const QString ellipsis = utf8 ? QStringLiteral("\u2026") : QStringLiteral("...");
    // The device is the text before the first two-space gap; a line without a device has no such
    // gap before the count, fails both checks below, and so from 40 columns on the device must be
    // shown.
    const QString shownDevice = line.section(QStringLiteral("  "), 0, 0);
    const QString deviceEnd = shownDevice.mid(ellipsis.size());
    // A cut device keeps at least DeviceKeep characters, the ellipsis counted: "…port0" keeps five
    // characters of the name beside a one-character ellipsis.
    QVERIFY2(shownDevice == device
                 || (shownDevice.startsWith(ellipsis) && device.endsWith(deviceEnd)
                     && deviceEnd.size() >= tarvik::cli::DeviceKeep - ellipsis.size()),
             qPrintable(line));
}

void TestDisplay::barKeepsItsWidth_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("device");
    for (const int columns : {60, 80, 100, 120, 200}) {
        for (const QString &device : {QStringLiteral("ttyUSB0"), ByIdName})
            QTest::addRow("%d %s", columns, qPrintable(device)) << columns << device;
    }
}

// From the first block to the last, and while the box is quiet, the line
// keeps one layout: the bar one width, the count in one place, whatever the
// speed and time left do beside it (only a line without a bar makes room for
// the words of a quiet box).
void TestDisplay::barKeepsItsWidth()
{
    QFETCH(int, columns);
    QFETCH(QString, device);
    // A run in order: nothing known yet, the first block, a slow start, that start after 4 s of
    // silence, midway, midway after 12 s of silence, the last block to go with 0 s left, and the
    // end with no time left.
    const tarvik::Progress moments[] = {
        progress(0, -1, -1),
        progress(1, -1, -1),
        progress(12, 0.9 * 1024, 1124),
        progress(12, 0.9 * 1024, 1124, 4),
        progress(471, 10.8 * 1024, 51),
        progress(471, 10.8 * 1024, 51, 12),
        progress(1023, 9.5 * 1024, 0),
        progress(1024, 10.9 * 1024, -1),
    };
    QSet<qsizetype> barWidths;
    QSet<qsizetype> slashes;
    for (const tarvik::Progress &p : moments) {
        const QString fitted = fitLine(reading(device, QStringLiteral("KSF-2100"), p), columns, true);
        // The spaced count is required, so every width here keeps the wide form.
        QVERIFY2(fitted.contains(QStringLiteral("%1 / 1024").arg(p.done)), qPrintable(fitted));
        QVERIFY2(fitted.contains(QStringLiteral("%1 %").arg(p.percent())), qPrintable(fitted));
        if (p.quiet())
            QVERIFY2(fitted.endsWith(QStringLiteral("no data for %1 s").arg(p.secondsSinceData)), qPrintable(fitted));
        // The bar's width is the number of characters between its brackets, 0 without a bar; one
        // value over all moments means the bar never appears, vanishes or resizes during a run.
        barWidths.insert(fitted.contains(u'[') ? fitted.indexOf(u']') - fitted.indexOf(u'[') - 1 : 0);
        // Without a bar, a quiet box's words may take the device's room.
        if (fitted.contains(u'[') || !p.quiet())
            slashes.insert(fitted.indexOf(QStringLiteral(" / ")));
    }
    QCOMPARE(barWidths.size(), 1);
    QCOMPARE(slashes.size(), 1);
}

// The rows show what gives way as the width shrinks: the model's padding, the model, the bar, the
// speed, the device's beginning and then the device.
void TestDisplay::fittedLine_data()
{
    QTest::addColumn<LiveLine>("line");
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QString>("expected");

    const LiveLine byId = reading(ByIdName, QStringLiteral("KSF-2100"));
    const LiveLine ttyUsb = reading(QStringLiteral("ttyUSB0"), QStringLiteral("KSF-2100"));
    const QString noSpeed = QStringLiteral(" 512 / 1024") + Dot + "50 %" + Dot + "0:46 left";
    // At 120 columns the bar is 20 cells; the model column is 12 characters plus the two-space
    // gap, so "KSF-2100" is followed by six spaces.
    QTest::newRow("wide enough") << byId << 120 << true
                                 << ByIdName + QStringLiteral("  KSF-2100      [##########----------]  ") + Status;
    // 35 characters up to the status plus the 43 of Status make 78, within the 79 that 80 columns
    // allow.
    QTest::newRow("80 columns") << ttyUsb << 80 << true
                                << QStringLiteral("ttyUSB0  KSF-2100      [####----]  ") + Status;
    LiveLine ended = ttyUsb;
    ended.progress = progress(1024, 10.9 * 1024, -1);
    QTest::newRow("the same bar at the end")
        << ended << 80 << true
        << QStringLiteral("ttyUSB0  KSF-2100      [########]  1024 / 1024") + Dot + "100 %" + Dot + "10.9 KiB/s";
    // With the long name, the model would make 31 + 2 + 14 + 43 = 90 characters, so the model and
    // bar give way: 31 + 2 + 43 = 76.
    QTest::newRow("no bar, the model goes first") << byId << 80 << true << ByIdName + QStringLiteral("  ") + Status;
    // 76 is over the 71 that 72 columns allow, so the speed goes: 63 characters.
    QTest::newRow("then the speed") << byId << 72 << true << ByIdName + QStringLiteral("  ") + noSpeed;
    // The 30 characters of noSpeed and the gap leave room for "…port0": 38 characters.
    QTest::newRow("then the device loses its beginning")
        << byId << 40 << true << QStringLiteral("\u2026port0  ") + noSpeed;
    // The model loses its padding but keeps its place and the bar shrinks to five cells: 7 + 2 + 8
    // + 2 + 7 + 2 + 43 = 71.
    QTest::newRow("model padding goes before the model")
        << ttyUsb << 73 << true << QStringLiteral("ttyUSB0  KSF-2100  [##---]  ") + Status;
    // Without the model the bar is eight cells again: 21 + 43 = 64 of the 65 allowed.
    QTest::newRow("the model goes before the bar")
        << ttyUsb << 66 << true << QStringLiteral("ttyUSB0  [####----]  ") + Status;
    QTest::newRow("60 columns keep the percentage") << ttyUsb << 60 << true << QStringLiteral("ttyUSB0  ") + Status;
    // 9 + 3 + 4 + 3 + 9 = 28: the device, the speed and the spaces around the slash are gone, the
    // percentage and time left stay.
    QTest::newRow("30 columns: the device goes, the time left stays")
        << ttyUsb << 30 << true << QStringLiteral(" 512/1024") + Dot + "50 %" + Dot + "0:46 left";
    QTest::newRow("ASCII") << reading(QStringLiteral("ttyUSB0"), QStringLiteral("D\u00E9codeur HD")) << 80 << false
                           << QStringLiteral("ttyUSB0  D?codeur HD   [####----]   512 / 1024 - 50 % - 11.0 KiB/s - 0:46 left");
    QTest::newRow("ASCII ellipsis")
        << byId << 40 << false << QStringLiteral("...rt0   512 / 1024 - 50 % - 0:46 left");
    // Only the compact count is left, cut at its end with an ellipsis.
    QTest::newRow("count alone, cut at the end") << byId << 10 << true << QStringLiteral(" 512/102\u2026");

    // While the box is quiet, the line says so in place of the speed and time left.
    LiveLine quiet = ttyUsb;
    quiet.progress = progress(512, 9.2 * 1024, 55, 4);
    const QString silence = QStringLiteral(" 512 / 1024") + Dot + "50 %" + Dot + "no data for 4 s";
    QTest::newRow("quiet at 80 columns") << quiet << 80 << true
                                         << QStringLiteral("ttyUSB0  KSF-2100      [####----]  ") + silence;
    QTest::newRow("quiet at 60 columns") << quiet << 60 << true << QStringLiteral("ttyUSB0  ") + silence;
    // Here the percentage gives way to the silence: 9 + 3 + 15 = 27 characters, where keeping it
    // would make 34.
    QTest::newRow("quiet at 30 columns") << quiet << 30 << true
                                         << QStringLiteral(" 512/1024") + Dot + "no data for 4 s";
    LiveLine justQuiet = quiet;
    // A single second without data is not yet quiet, so the speed and time left show as usual.
    justQuiet.progress.secondsSinceData = 1;
    QTest::newRow("a second of silence is no news") << justQuiet << 80 << true
                                                   << QStringLiteral("ttyUSB0  KSF-2100      [####----]   512 / 1024")
                                                              + Dot + "50 %" + Dot + "9.2 KiB/s" + Dot + "0:55 left";

    // A long model keeps the model column of the others.
    const LiveLine garbled = reading(QStringLiteral("ttyUSB0"),
                                     QString::fromLatin1("\xA7\xB1KSF-2100\xFE\x9D\xFF\xC3\x87\x8Fgarbage"));
    // The long model is cut to the same 12-character column, ending in an ellipsis, so the bar
    // starts where it does in the other rows.
    QTest::newRow("long model, same column")
        << garbled << 80 << true << QStringLiteral("ttyUSB0  \u00A7\u00B1KSF-2100\u00FE\u2026  [####----]  ") + Status;
    // At 64 columns the long model goes and the bar is six cells: 19 + 43 = 62.
    QTest::newRow("long model goes before the bar") << garbled << 64 << true
                                                    << QStringLiteral("ttyUSB0  [###---]  ") + Status;
    // A deviceWidth of 8 pads ttyUSB1 to one more character; the bar gives up that column and is
    // seven cells.
    LiveLine besideLonger = ttyUsb;
    besideLonger.device = QStringLiteral("ttyUSB1");
    besideLonger.deviceWidth = 8; // beside ttyUSB10
    QTest::newRow("device column of the widest name")
        << besideLonger << 80 << true << QStringLiteral("ttyUSB1   KSF-2100      [###----]  ") + Status;

    // A line with no bar and no progress, only a status text.
    LiveLine waiting;
    waiting.device = QStringLiteral("\u7AEF\u53E3\u4E00\u53F7"); // four wide characters, eight columns
    waiting.status = QStringLiteral("waiting for the boot loader");
    QTest::newRow("wide characters") << waiting << 36 << true
                                     << QStringLiteral("\u2026\u4E00\u53F7   waiting for the boot loader");
    LiveLine failed = byId;
    failed.bar = false;
    failed.status = QStringLiteral("timeout");
    // With the bar off and a status set, the status replaces bar and progress while the model
    // keeps its padded column: 31 + 2 + 14 + 7 = 54.
    QTest::newRow("failed, no bar") << failed << 60 << true << ByIdName + QStringLiteral("  KSF-2100      timeout");
    // One column leaves zero characters, so the line is empty.
    QTest::newRow("one column") << byId << 1 << true << QString();
}

void TestDisplay::fittedLine()
{
    QFETCH(LiveLine, line);
    QFETCH(int, columns);
    QFETCH(bool, utf8);
    QFETCH(QString, expected);

    QCOMPARE(fitLine(line, columns, utf8), expected);
}

// Runs the slots with a QCoreApplication, no GUI.
QTEST_GUILESS_MAIN(TestDisplay)
#include "tst_display.moc"
