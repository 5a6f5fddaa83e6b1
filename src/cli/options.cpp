// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/options.h"

#include "cli/commandline.h"
#include "dump/blockrange.h"
#include "dump/dumpname.h"
#include "dump/ownfile.h"
#include "dump/partrecord.h"
#include "dump/portinfo.h"
#include "dump/protocol.h"
#include "dump/stoppeddump.h"
#include "dump/text.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik::cli {

namespace {

// The parser's own text with the program's name in the usage line (the
// parser shows the path it was started by) and a few examples at the end.
QString helpText(const QCommandLineParser &parser)
{
    QString text = parser.helpText();
    // Everything before the first newline, which is the parser's usage line, is replaced; the
    // newline and the rest of the help stay as the parser wrote them.
    text.replace(0, text.indexOf(u'\n'),
                 QStringLiteral("Usage: tarvik-dump -p DEVICE [-p DEVICE ...] [options]"));
    return text + QStringLiteral(
        "\nExamples:\n"
        "  tarvik-dump -p /dev/ttyUSB0\n"
        "  tarvik-dump -p /dev/ttyUSB0 -p /dev/ttyUSB1 -o ~/dumps --log run.log\n"
        "  tarvik-dump -p /dev/ttyUSB0 --verify ~/dumps/KSF-2100.bin\n");
}

// The parser's complaint, with an unknown option named as it was typed
// ("--bogus", not "bogus").
QString parseError(const QCommandLineParser &parser, const QStringList &arguments)
{
    // The parser gives unknown names without their dashes, so the arguments are searched for the
    // spelling that was typed. Only the first unknown option is reported.
    const QStringList unknown = parser.unknownOptionNames();
    if (unknown.isEmpty())
        return parser.errorText();
    const QString &name = unknown.constFirst();
    // Index 0 is the program's path. The search stops at "--" because whatever follows it is
    // positional.
    for (const QString &argument : arguments.mid(1)) {
        if (argument == QLatin1String("--"))
            break;
        // "=value" is cut off, so "--bogus=3" is matched and reported as "--bogus". A long name
        // given with one dash ("-bogus") matches too.
        const QString typed = argument.section(u'=', 0, 0);
        if (typed == QStringLiteral("--") + name || typed == u'-' + name)
            return QStringLiteral("Unknown option '%1'.").arg(typed);
    }
    // A letter among short options given together ("-qz").
    return QStringLiteral("Unknown option '-%1'.").arg(name);
}

// "1000-1099", or one block.
QString blockSpan(int first, int last)
{
    // (1000, 1099) gives "1000-1099", and (5, 5) gives "5".
    return first == last ? QString::number(first) : QStringLiteral("%1-%2").arg(first).arg(last);
}

// Which of the given options keep --header from reading the whole flash.
QString headerNeedsWholeFlash(qint16 startBlock, qint16 blockCount)
{
    // Only the options that move the range off the whole flash are named. For example, start 10
    // with count 100 gives "drop --start 10 and --count 100, or drop --header.", and start 10
    // alone gives "drop --start 10, or drop --header.".
    QStringList drop;
    if (startBlock != 0)
        drop << QStringLiteral("--start %1").arg(startBlock);
    if (blockCount != protocol::FullReadBlocks)
        drop << QStringLiteral("--count %1").arg(blockCount);
    return QStringLiteral("--header needs the whole flash: drop %1, or drop --header.")
            .arg(drop.join(QStringLiteral(" and ")));
}

// Different devices may share their last path part (/dev/ttyUSB0 and a link
// /tmp/box/ttyUSB0 to another one): the later ones get "-2", "-3" ... so
// that their files do not meet.
QHash<QString, QString> uniqueNames(const QStringList &ports)
{
    // Every plain name goes into `taken` before any renaming, so a made-up name never meets a name
    // that a later port brings. With /dev/ttyUSB0, /tmp/box/ttyUSB0 and /dev/ttyUSB0-2, the second
    // port skips "ttyUSB0-2" (taken) and becomes "ttyUSB0-3", and the third keeps its own name.
    QSet<QString> taken;
    for (const QString &port : ports)
        taken.insert(deviceName(port));
    QSet<QString> used;
    QHash<QString, QString> renamed;
    for (const QString &port : ports) {
        const QString name = deviceName(port);
        if (!used.contains(name)) {
            used.insert(name);
            continue;
        }
        QString unique;
        // `unique` starts empty, which makes the loop run at least once; n counts up until a name
        // is neither taken nor used.
        for (int n = 2; unique.isEmpty() || taken.contains(unique) || used.contains(unique); ++n)
            unique = QStringLiteral("%1-%2").arg(name).arg(n);
        used.insert(unique);
        // Only renamed ports go into the map, keyed by their path as given; nameOf() falls back to
        // the plain name for the others.
        renamed.insert(port, unique);
    }
    return renamed;
}

// The options, with their help texts.
struct CliOptions {
    // `stall` is the only member that is not const, because its flags are set here; it is left out
    // of --help but still parsed.
    CliOptions() { stall.setFlags(QCommandLineOption::HiddenFromHelp); }

    const QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit.")};
    const QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit.")};
    const QCommandLineOption port{{QStringLiteral("p"), QStringLiteral("port")},
        QStringLiteral("Serial device, e.g. /dev/ttyUSB0 or a /dev/serial/by-id/ link; repeat it to "
                       "read several boxes at once."), QStringLiteral("DEVICE")};
    const QCommandLineOption output{{QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Folder for the dump files (default: the current folder)."), QStringLiteral("DIR")};
    const QCommandLineOption header{QStringLiteral("header"),
        QStringLiteral("Full read with the KUP-loader header.")};
    // The defaults mean that parser.value() gives "0" and "1024" when the options are absent,
    // while isSet() stays false. takeContinue() and readVerifyFile()'s `countGiven` use isSet() to
    // tell typed values from defaults.
    const QCommandLineOption start{QStringLiteral("start"), QStringLiteral("First block (default 0)."),
                                   QStringLiteral("N"), QStringLiteral("0")};
    const QCommandLineOption count{QStringLiteral("count"),
        QStringLiteral("Number of blocks (default 1024)."), QStringLiteral("N"), QStringLiteral("1024")};
    const QCommandLineOption verify{QStringLiteral("verify"),
        QStringLiteral("Read the box and compare it with FILE block by block; write no dump. FILE is a "
                       "whole dump (a KUP header in front is skipped) or a dump of just the range."),
        QStringLiteral("FILE")};
    const QCommandLineOption json{QStringLiteral("json"),
        QStringLiteral("One JSON object per box on standard output, one line each.")};
    const QCommandLineOption log{QStringLiteral("log"),
        QStringLiteral("Append each run's protocol log (CR LF lines, as the window shows them) to "
                       "FILE with \"-<device name>\" before its extension (run.log: run-ttyUSB0.log), "
                       "between \"# key: value\" lines (LF) that say what was asked and how it went."),
        QStringLiteral("FILE")};
    const QCommandLineOption quiet{{QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("No progress display.")};
    const QCommandLineOption color{QStringLiteral("color"),
        QStringLiteral("Colour the result words: auto (on a terminal, unless NO_COLOR is set; the "
                       "default), always or never."), QStringLiteral("WHEN"), QStringLiteral("auto")};
    const QCommandLineOption list{QStringLiteral("list"),
        QStringLiteral("List the serial ports present and exit: device, /dev/serial/by-id link, USB "
                       "vendor:product, manufacturer, product and serial number; with --json one "
                       "JSON object per port and line.")};
    const QCommandLineOption resume{QStringLiteral("resume"),
        QStringLiteral("Continue the stopped dump in FILE.part (one --port): ask the box again for "
                       "the range's first block and up to 14 more kept blocks, then for the blocks "
                       "from the last whole block but one to the end of the range; compare the kept "
                       "ones with FILE.part and write the rest into it. The record beside FILE.part "
                       "gives the range; without one, --start and --count give it."),
        QStringLiteral("FILE.part")};
    const QCommandLineOption name{QStringLiteral("name"),
        QStringLiteral("Name each dump after PATTERN instead of the model: text with the fields {model} "
                       "(\"FlashDump\" when block 0 names none), {port} (the device's name), {date} "
                       "(YYYY-MM-DD), {time} (HHMMSS, both when tarvik-dump started), {start} and {count}. \".bin\" "
                       "(or the versions and \"_conv.bin\" with --header) follows; with several ports and no "
                       "{port}, \"_<device name>\" goes before it."),
        QStringLiteral("PATTERN")};
    const QCommandLineOption sha256File{QStringLiteral("sha256-file"),
        QStringLiteral("Write NAME.sha256 beside each good dump NAME, for \"sha256sum -c\" in its folder.")};
    const QCommandLineOption continueEach{QStringLiteral("continue"),
        QStringLiteral("Continue each box's stopped dump in the output folder, found by its box once "
                       "its first block has come, whichever name it has (as --resume does); a box "
                       "with none is read from the start.")};
    const QCommandLineOption restart{QStringLiteral("restart"),
        QStringLiteral("Start a stopped dump's .part again instead of refusing to.")};
    // No default value: takeTheRest() reads the value only when the option is set.
    const QCommandLineOption retries{QStringLiteral("retries"),
        QStringLiteral("Ask again up to N times for a block whose check byte fails or whose reply stops "
                       "arriving, before the run stops (0 to %1, default %2).")
                .arg(Options::MaxRetries)
                .arg(Options::DefaultRetries),
        QStringLiteral("N")};
    const QCommandLineOption wait{QStringLiteral("wait"),
        QStringLiteral("Give up when the boot loader has not answered the handshake within SECONDS "
                       "(default: wait for as long as it takes)."), QStringLiteral("SECONDS")};
    // For tests and slow benches: the time a box may stay silent within a reply.
    QCommandLineOption stall{QStringLiteral("stall-ms"), QStringLiteral("Stall time-out in ms."),
                             QStringLiteral("MS")};

    QList<QCommandLineOption> all() const
    {
        // Every option the parser should accept must be in this list, or parse() reports it as
        // unknown. The order of the list is the order --help shows.
        return {help, version, port, output, header, start, count, name, sha256File, verify, resume, continueEach,
                restart, retries, wait, json, log, quiet, color, list, stall};
    }
};

// What a step found wrong: bad usage (the default), or what the options name
// cannot be used (a folder, a file), which --help does not mend.
struct Problem {
    Problem() = default;
    // Implicit, so a step can return a bare string as a usage error, while `return {}` gives the
    // empty Problem that means nothing is wrong.
    Problem(const QString &text) : text(text) {} // NOLINT: a usage error
    // A refused Problem makes parseArguments() answer Refused instead of Usage, and main() then
    // prints the next step rather than pointing to --help.
    static Problem refused(const QString &text)
    {
        Problem problem(text);
        problem.usage = false;
        return problem;
    }
    // Only the text counts, so a Problem that carries just a next step is treated as no problem.
    bool isEmpty() const { return text.isEmpty(); }

    QString text;
    bool usage = true;
    QString nextStep; // what works instead; empty when the text says it
};

// Each step reads its options into `o` and returns what is wrong, empty when nothing is.

Problem takePorts(const QCommandLineParser &parser, const CliOptions &opt, Options &o)
{
    // Each -p is kept, in the order it was given. Every port is compared with all the earlier
    // ones, and the first pair found is reported.
    o.ports = parser.values(opt.port);
    if (o.ports.isEmpty())
        return QStringLiteral("Name at least one serial device with --port.");
    for (qsizetype i = 0; i < o.ports.size(); ++i) {
        const QString &p = o.ports.at(i);
        if (p.isEmpty())
            return QStringLiteral("--port wants a device.");
        // A device reached by two paths (a link, /dev/serial/by-id) is still one box.
        for (qsizetype j = 0; j < i; ++j) {
            if (sameFile(o.ports.at(j), p))
                return QStringLiteral("%1 and %2 are the same device.").arg(o.ports.at(j), p);
        }
    }
    // Names are made unique only once all the ports have passed the checks above.
    o.renamedPorts = uniqueNames(o.ports);
    return {};
}

Problem takeRange(const QCommandLineParser &parser, const CliOptions &opt, Options &o)
{
    // Each number is checked alone first, so the message names the option at fault;
    // parseBlockRange() then judges the two together, and its error is passed on as it is.
    if (parseBlockNumber(parser.value(opt.start)) < 0)
        return QStringLiteral("--start wants a whole number from 0 to %1.").arg(BlockRange::MaxBlock);
    if (parseBlockNumber(parser.value(opt.count)) <= 0)
        return QStringLiteral("--count wants a whole number of blocks from 1 to %1.").arg(BlockRange::MaxBlock);
    const BlockRange range = parseBlockRange(parser.value(opt.start), parser.value(opt.count));
    if (!range.ok)
        return range.error;
    o.startBlock = range.startBlock;
    o.blockCount = range.blockCount;
    // This is only a warning; the run goes on. If FullReadBlocks is 1024, then start 1000 with
    // count 100 gives last 1099 and the message "blocks 1000-1099 ... last block is 1023 ... for
    // blocks 1024-1099"; start 1030 names "1030-1099" in both places.
    if (const int last = o.startBlock + o.blockCount - 1; last >= protocol::FullReadBlocks)
        o.warnings << QStringLiteral("blocks %1 reach past the 1 MiB flash, whose last block is %2: the box may not "
                                     "answer for blocks %3")
                              .arg(blockSpan(o.startBlock, last), QString::number(protocol::FullReadBlocks - 1),
                                   blockSpan(std::max<int>(o.startBlock, protocol::FullReadBlocks), last));
    // --header is read after the range because headerDue() needs the range.
    o.header = parser.isSet(opt.header);
    if (o.header && !DumpName::headerDue(o.startBlock, o.blockCount, true))
        return headerNeedsWholeFlash(o.startBlock, o.blockCount);
    return {};
}

Problem takeOutputFolder(const QCommandLineParser &parser, const CliOptions &opt, Options &o)
{
    // This runs before takeVerify() and takeContinue(). takeContinue() compares a given -o with
    // the `outputFolder` set here and then replaces it.
    const QString folder = parser.isSet(opt.output) ? parser.value(opt.output) : QDir::currentPath();
    // --verify writes nothing; --resume writes into its .part's folder, checked there.
    const bool mustWrite = !parser.isSet(opt.verify) && !parser.isSet(opt.resume);
    o.folder = OutputFolder::open(folder, mustWrite);
    if (!o.folder.isOpen()) {
        // An unusable folder is refused, not a usage error.
        Problem problem = Problem::refused(o.folder.problem());
        // Nothing at all at its path: the folder is made so.
        if (QFileInfo info(folder); !info.exists() && !info.isSymLink())
            problem.nextStep = QStringLiteral("make it with: mkdir -p ") + shellWord(QDir(folder).absolutePath());
        return problem;
    }
    // The trailing slash lets file names be appended directly; a path that already ends in "/" is
    // kept as it is.
    o.outputFolder = folder.endsWith(u'/') ? folder : folder + u'/';
    return {};
}

// The blocks of the --verify file that the range names (see DumpName::blocksOffset()).
QString readVerifyFile(Options &o, bool countGiven)
{
    // Opened without waiting: a FIFO in its place must not hang the program.
    QFile file;
    // O_NONBLOCK keeps open() from waiting for a writer on a FIFO, and O_NOCTTY keeps a terminal
    // device from becoming the controlling terminal.
    const int fd = ::open(QFile::encodeName(o.verifyPath).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    // fstat() on the descriptor that was opened, not on the path, decides; directories, FIFOs and
    // devices are all refused as "not a regular file".
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // errno is used only when open() itself failed; by then fstat() has not run.
        const QString reason = fd < 0 ? systemReason(errno) : QStringLiteral("not a regular file");
        if (fd >= 0)
            ::close(fd);
        return QStringLiteral("Cannot read %1: %2").arg(o.verifyPath, reason);
    }
    // With AutoCloseHandle the QFile owns `fd` from here on; only when the open fails is it closed
    // by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QStringLiteral("Cannot read %1: %2").arg(o.verifyPath, file.errorString());
    }
    const qint64 wanted = qint64(o.blockCount) * protocol::BlockSize;
    const qint64 whole = qint64(protocol::FullReadBlocks) * protocol::BlockSize;
    const qint64 size = file.size();
    // peek() leaves the position at 0. The fixed header bytes plus two blocks are what
    // blocksOffset() is given to judge whether a header is in front, and the seek below then
    // starts at the offset it returns.
    const qint64 from = DumpName::blocksOffset(size, file.peek(DumpName::HeaderFixedBytes + 2 * protocol::BlockSize),
                                               o.startBlock, o.blockCount);
    // A negative offset means the size fits neither a whole dump (with or without a header) nor a
    // dump of just the range.
    if (from < 0) {
        QString error = QStringLiteral("%1 holds %2 bytes: --verify compares with a whole dump (%3 bytes, with or "
                                       "without a KUP header in front) or with a dump of just blocks %4 to %5 (%6 bytes).")
                                .arg(o.verifyPath)
                                .arg(size)
                                .arg(whole)
                                .arg(o.startBlock)
                                .arg(o.startBlock + o.blockCount - 1)
                                .arg(wanted);
        // A file of whole blocks is most likely a dump of just that many.
        const qint64 blocks = size / protocol::BlockSize;
        // A hint is given only for a non-empty file of whole blocks whose block count, counted
        // from --start, stays within MaxBlock. For example, start 0 with a file of 512 blocks
        // gives "To compare with its 512 blocks, add --count 512.", or "give" when --count was
        // typed.
        if (size > 0 && size % protocol::BlockSize == 0 && o.startBlock + blocks - 1 <= BlockRange::MaxBlock)
            error += QStringLiteral(" To compare with its %1 blocks, %2 --count %1.")
                             .arg(blocks)
                             .arg(countGiven ? QStringLiteral("give") : QStringLiteral("add"));
        return error;
    }
    if (!file.seek(from))
        return QStringLiteral("Cannot read %1: %2").arg(o.verifyPath, file.errorString());
    o.verifyData = file.read(wanted);
    // A short read, such as a file that shrank after fstat(), counts as a failure, so `verifyData`
    // is used only when it holds exactly the range.
    if (o.verifyData.size() != wanted)
        return QStringLiteral("Cannot read %1: %2").arg(o.verifyPath, file.errorString());
    return {};
}

// This runs after takeRange(), so `header` is already known and the conflict is reported before
// the file is opened.
Problem takeVerify(const QCommandLineParser &parser, const CliOptions &opt, Options &o)
{
    if (!parser.isSet(opt.verify))
        return {};
    if (o.header)
        return QStringLiteral("--verify writes no dump, so it takes no --header.");
    o.verifyPath = parser.value(opt.verify);
    // An empty reason gives an empty Problem, so on success this returns no problem; any read
    // error is refused rather than treated as misuse.
    return Problem::refused(readVerifyFile(o, parser.isSet(opt.count)));
}

// Each conflict is reported in the order checked, so --continue with both --resume and --verify
// names --resume.
Problem takeContinueEach(const QCommandLineParser &parser, const CliOptions &opt, Options &o)
{
    if (!parser.isSet(opt.continueEach))
        return {};
    if (parser.isSet(opt.resume))
        return QStringLiteral("--continue finds each box's stopped dump and --resume names one: give one.");
    if (parser.isSet(opt.restart))
        return QStringLiteral("--continue continues the stopped dumps and --restart starts them again: give one.");
    if (parser.isSet(opt.verify))
        return QStringLiteral("--verify writes no dump, so there is nothing to --continue.");
    o.continueEach = true;
    return {};
}

Problem takeContinue(const QCommandLineParser &parser, const CliOptions &opt, Options &o)
{
    if (!parser.isSet(opt.resume))
        return {};
    // Exactly one port: the .part belongs to a single box.
    if (o.ports.size() != 1)
        return QStringLiteral("--resume continues the dump of one box: name one --port.");
    if (parser.isSet(opt.verify))
        return QStringLiteral("--verify writes no dump, so there is nothing to --resume.");
    const QString part = parser.value(opt.resume);
    // -o is allowed only when it names the .part's own folder. The two are compared as QFileInfo
    // objects, so different spellings of the same folder match.
    if (parser.isSet(opt.output) && QFileInfo(QFileInfo(part).absolutePath()) != QFileInfo(o.outputFolder))
        return QStringLiteral("--resume continues the dump in the folder of %1: drop -o.").arg(part);
    if (parser.isSet(opt.restart))
        return QStringLiteral("--resume continues a dump and --restart starts it again: give one.");
    // The .part's folder replaces whatever takeOutputFolder() opened, and it is checked anew here.
    o.outputFolder = QFileInfo(part).absolutePath() + u'/';
    o.folder = OutputFolder::open(o.outputFolder);
    if (!o.folder.isOpen())
        return Problem::refused(o.folder.problem());
    // The last argument tells planContinue() whether the range was typed, since otherwise
    // `startBlock` and `blockCount` hold only the defaults.
    o.continuePlan = planContinue(o.folder, QFileInfo(part).fileName(), o.startBlock, o.blockCount,
                                  parser.isSet(opt.start) || parser.isSet(opt.count));
    // The plan's range is taken even when the plan is refused, so that the next-step command built
    // in parseArguments() names the range of the stopped dump.
    o.startBlock = o.continuePlan.startBlock;
    o.blockCount = o.continuePlan.blockCount;
    if (o.continuePlan.refused()) {
        // On refusal the header comes from the plan or from the .part's name, so the suggested
        // command keeps --header.
        o.header = o.continuePlan.header || DumpName::isHeaderPart(part);
        return Problem::refused(o.continuePlan.error);
    }
    // When the plan does not continue the dump, a header-named .part gets a header only if the
    // range covers the whole flash.
    if (o.continuePlan.continues())
        o.header = o.continuePlan.header;
    else if (DumpName::isHeaderPart(part))
        o.header = DumpName::headerDue(o.startBlock, o.blockCount, true);
    return {};
}

// --name and --sha256-file: what a dump is called, and what goes beside it.
Problem takeNaming(const QCommandLineParser &parser, const CliOptions &opt, Options &o)
{
    // --sha256-file is taken before the --name checks, so it is set with or without --name.
    o.sha256File = parser.isSet(opt.sha256File);
    if (o.sha256File && parser.isSet(opt.verify))
        return QStringLiteral("--verify writes no dump, so it takes no --sha256-file.");
    if (!parser.isSet(opt.name))
        return {};
    if (parser.isSet(opt.verify))
        return QStringLiteral("--verify writes no dump, so it takes no --name.");
    if (parser.isSet(opt.resume))
        return QStringLiteral("--resume goes on under the name of its .part: drop --name.");
    o.namePattern.pattern = parser.value(opt.name);
    if (const QString problem = DumpName::patternProblem(o.namePattern.pattern); !problem.isEmpty())
        return problem;
    // The time is taken once, so every box's {date} and {time} agree.
    o.namePattern.started = QDateTime::currentDateTime();
    // Whatever the box names itself, the name must fit in the folder.
    const QString longestModel(DumpName::MaxModelChars, u'M');
    // Each port is checked, because {port} and the name tag differ from port to port.
    for (const QString &port : std::as_const(o.ports)) {
        DumpName::NamePattern pattern = o.namePattern;
        pattern.port = o.nameOf(port);
        const QString name = DumpName::fileName(pattern, o.startBlock, o.blockCount, o.header, longestModel,
                                                QByteArray(protocol::BlockSize, '\0'), o.nameTagOf(port));
        // The message names the .part and record suffixes because those longer names must fit the
        // folder's byte limit too.
        if (!DumpName::nameProblem(name).isEmpty())
            return QStringLiteral("--name makes too long a name: with a model name of %1 characters, %2 and its "
                                  "\"%3%4\" take more than the %5 bytes that a folder allows.")
                    .arg(DumpName::MaxModelChars)
                    .arg(name, DumpName::PartSuffix, PartRecord::Suffix)
                    .arg(DumpName::MaxNameBytes);
    }
    return {};
}

// A whole number from 1 to `most` for `option`, or 0 when it is not one.
int positiveNumber(const QCommandLineParser &parser, const QCommandLineOption &option, int most)
{
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    // A failed toInt() or any value outside 1 to `most` gives 0, so 0 serves as the refusal: "0",
    // "-5", "abc" and "99999999999" all give 0.
    return ok && value > 0 && value <= most ? value : 0;
}

Problem takeTheRest(const QCommandLineParser &parser, const CliOptions &opt, Options &o)
{
    if (parser.isSet(opt.wait)) {
        // The wait is checked only when set.
        o.waitSeconds = positiveNumber(parser, opt.wait, Options::MaxWaitSeconds);
        if (o.waitSeconds == 0)
            return QStringLiteral("--wait wants a whole number of seconds from 1 to %1.").arg(Options::MaxWaitSeconds);
    }
    o.restart = parser.isSet(opt.restart);
    // `retriesGiven` lets later code tell a typed value from the default.
    o.retriesGiven = parser.isSet(opt.retries);
    if (o.retriesGiven) {
        bool ok = false;
        // Unlike positiveNumber(), 0 is accepted here: no second tries at all.
        o.retries = parser.value(opt.retries).toInt(&ok);
        if (!ok || o.retries < 0 || o.retries > Options::MaxRetries)
            return QStringLiteral("--retries wants a whole number from 0 to %1.").arg(Options::MaxRetries);
    }
    o.logPath = parser.value(opt.log);
    // parser.value() is empty when --log is absent too; isSet() tells a missing option from
    // "--log=" with nothing after it.
    if (parser.isSet(opt.log) && o.logPath.isEmpty())
        return QStringLiteral("--log wants a file.");
    o.quiet = parser.isSet(opt.quiet);
    // The parser's default makes an absent --color read as "auto".
    const QString color = parser.value(opt.color);
    if (color == u"auto")
        o.color = ColorMode::Auto;
    else if (color == u"always")
        o.color = ColorMode::Always;
    else if (color == u"never")
        o.color = ColorMode::Never;
    else
        return QStringLiteral("--color wants auto, always or never.");
    if (parser.isSet(opt.stall)) {
        // Any positive int is accepted for --stall-ms; only 0, negative and non-numeric values are
        // refused.
        o.stallMs = positiveNumber(parser, opt.stall, std::numeric_limits<int>::max());
        if (o.stallMs == 0)
            return QStringLiteral("--stall-ms wants a whole number of milliseconds above 0.");
    }
    return {};
}

} // namespace

QString Options::nameOf(const QString &port) const
{
    // A port that uniqueNames() did not rename keeps its last path part, so /dev/ttyUSB0 gives
    // "ttyUSB0".
    return renamedPorts.value(port, deviceName(port));
}

ParseResult parseArguments(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reads the whole flash of KAON set-top boxes through their boot loader over\n"
        "serial ports into dump files, the way the Tarvik window does. Put each box\n"
        "into its \"HOST - MODE\".\n"
        "Exit status: 0 all read and checked, 3 --verify found differing blocks,\n"
        "2 bad usage or a file or folder that cannot be used, 4 a port that did not\n"
        "open (missing, no permission, held by another program, not a serial port;\n"
        "nothing was read), 1 any other failure, 129 hang-up (SIGHUP), 130 interrupted.\n"
        "See tarvik-dump(1) for the file rules."));
    const CliOptions opt;
    parser.addOptions(opt.all());

    ParseResult result;
    const auto usage = [&result](const QString &error) {
        result.action = ParseResult::Action::Usage;
        result.error = error;
        return result;
    };
    // parse() fails on unknown options and on options missing their value.
    if (!parser.parse(arguments))
        return usage(parseError(parser, arguments));
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("Unexpected argument \"%1\".").arg(parser.positionalArguments().constFirst()));
    // Help, then version, are answered before any other option is judged, so "--help --count 0"
    // still shows the help.
    if (parser.isSet(opt.help)) {
        result.action = ParseResult::Action::Help;
        result.helpText = helpText(parser);
        return result;
    }
    if (parser.isSet(opt.version)) {
        result.action = ParseResult::Action::Version;
        return result;
    }
    Options &o = result.options;
    o.list = parser.isSet(opt.list);
    o.json = parser.isSet(opt.json);
    // --json may go with --list; only --port is refused, and no other option is checked.
    if (o.list) {
        if (parser.isSet(opt.port))
            return usage(QStringLiteral("--list shows every port: drop --port."));
        result.action = ParseResult::Action::List;
        return result;
    }
    // The order matters because each step reads fields the earlier ones set. takeNaming() needs
    // the ports, range and header; takeVerify() needs the header; takeContinue() compares -o with
    // takeOutputFolder()'s folder and then replaces it. The first problem ends parsing.
    for (const auto take : {takePorts, takeRange, takeNaming, takeOutputFolder, takeContinueEach, takeVerify,
                            takeContinue, takeTheRest}) {
        const Problem problem = take(parser, opt, o);
        if (problem.isEmpty())
            continue;
        // usage() fills `result` through its reference; its returned copy is not needed here.
        usage(problem.text);
        result.nextStep = problem.nextStep;
        // A stopped dump that cannot be continued is no misuse of the options:
        // what works instead is said.
        if (o.continuing() && o.continuePlan.refused() && o.continuePlan.error == problem.text)
            result.nextStep = nextStepText(o.continuePlan.next, FrontEnd::CommandLine, QString(),
                                           runCommand(o, o.ports.value(0), QString(), true));
        // Only a Refused result gets its next step printed by main(); a usage error points to
        // --help instead.
        if (!problem.usage)
            result.action = ParseResult::Action::Refused;
        return result;
    }
    result.action = ParseResult::Action::Run;
    return result;
}

QString Options::nameTagOf(const QString &port) const
{
    // A tag is added only with several ports and a pattern without {port}. /dev/ttyUSB1 gives
    // "_ttyUSB1", and a renamed port its new name, such as "_ttyUSB0-3".
    if (ports.size() < 2 || namePattern.namesPort())
        return {};
    return u'_' + nameOf(port);
}

QString deviceName(const QString &port)
{
    // The last path part: "/dev/ttyUSB0" gives "ttyUSB0".
    return QFileInfo(port).fileName();
}

QString logPathFor(const QString &logPath, const QString &name)
{
    // An empty path means no log and stays empty.
    if (logPath.isEmpty())
        return logPath;
    const QFileInfo info(logPath);
    const QString suffix = info.suffix();
    const QString tag = u'-' + name;
    // Only the file name's last suffix counts. "run.log" with "ttyUSB0" gives "run-ttyUSB0.log",
    // "run" gives "run-ttyUSB0", a hidden ".log" gives ".log-ttyUSB0", and "my.dir/run" gives
    // "my.dir/run-ttyUSB0".
    if (suffix.isEmpty() || info.fileName() == u'.' + suffix)
        return logPath + tag;
    // The suffix and its dot are cut off, the tag is put in, and they are joined again:
    // "logs/run.tar.log" gives "logs/run.tar-ttyUSB0.log".
    return logPath.left(logPath.size() - suffix.size() - 1) + tag + u'.' + suffix;
}

} // namespace tarvik::cli
