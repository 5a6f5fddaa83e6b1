// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/commandline.h"

#include "cli/options.h"
#include "dump/blockrange.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace tarvik::cli {

// A word made only of these characters is returned unchanged. Any other word, including an empty
// one, is wrapped in single quotes, and each quote inside it becomes '\'' (close, escaped quote,
// reopen), e.g. it's becomes 'it'\''s'.
QString shellWord(const QString &word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=+,@%-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    return u'\'' + QString(word).replace(QStringLiteral("'"), QStringLiteral("'\\''")) + u'\'';
}

// The device and the .part are both made absolute before quoting, so the command works from any
// folder.
QString resumeCommand(const QString &device, const QString &partPath, bool sha256File)
{
    return QStringLiteral("tarvik-dump -p %1 --resume %2")
                   .arg(shellWord(QFileInfo(device).absoluteFilePath()), shellWord(QFileInfo(partPath).absoluteFilePath()))
           + (sha256File ? QStringLiteral(" --sha256-file") : QString());
}

namespace {

// The range when it is not the whole flash and the checksum file when asked
// for, then the words quoted for a shell.
QString commandOf(QStringList words, const Options &options)
{
    // The range is added only when it is not the whole flash; this also holds for the --resume
    // form.
    if (!isFullRead(options.startBlock, options.blockCount))
        words << QStringLiteral("--start") << QString::number(options.startBlock) << QStringLiteral("--count")
              << QString::number(options.blockCount);
    if (options.sha256File)
        words << QStringLiteral("--sha256-file");
    QStringList quoted;
    for (const QString &word : std::as_const(words))
        quoted << shellWord(word);
    return quoted.join(u' ');
}

} // namespace

// The --resume form carries only the device and the .part, because the other options are not
// repeated with it. Only the range and --sha256-file are still appended by commandOf.
QString runCommand(const Options &options, const QString &device, const QString &resumePart, bool restart)
{
    QStringList words{QStringLiteral("tarvik-dump"), QStringLiteral("-p"), QFileInfo(device).absoluteFilePath()};
    if (!resumePart.isEmpty()) {
        words << QStringLiteral("--resume") << QFileInfo(resumePart).absoluteFilePath();
    } else {
        words << QStringLiteral("-o") << QDir(options.outputFolder).absolutePath();
        if (!options.verifyPath.isEmpty())
            words << QStringLiteral("--verify") << QFileInfo(options.verifyPath).absoluteFilePath();
        if (options.header)
            words << QStringLiteral("--header");
        if (!options.namePattern.isEmpty())
            words << QStringLiteral("--name") << options.namePattern.pattern;
        // --restart wins over --continue, so a restarted dump never goes on from a .part.
        if (restart)
            words << QStringLiteral("--restart");
        else if (options.continueEach)
            words << QStringLiteral("--continue");
    }
    return commandOf(words, options);
}

// One -p is written per device, in the order given, and --continue is always added. --retries is
// added only when the user gave it, so a default count is not written out as if it had been
// chosen.
QString continueEachCommand(const Options &options, const QStringList &devices)
{
    QStringList words{QStringLiteral("tarvik-dump")};
    for (const QString &device : devices)
        words << QStringLiteral("-p") << QFileInfo(device).absoluteFilePath();
    words << QStringLiteral("-o") << QDir(options.outputFolder).absolutePath() << QStringLiteral("--continue");
    if (options.header)
        words << QStringLiteral("--header");
    if (!options.namePattern.isEmpty())
        words << QStringLiteral("--name") << options.namePattern.pattern;
    if (options.retriesGiven)
        words << QStringLiteral("--retries") << QString::number(options.retries);
    return commandOf(words, options);
}

} // namespace tarvik::cli
