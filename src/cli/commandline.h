// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tarvik::cli {

struct Options;

// tarvik-dump's own command lines, as the user is told to type them again:
// every path in them absolute, so that they work from any folder.

// One argument as a POSIX shell reads it back.
QString shellWord(const QString &word);
// The command that continues the stopped dump in partPath, quoted for a
// shell; with `sha256File`, it writes the checksum file too.
QString resumeCommand(const QString &device, const QString &partPath, bool sha256File = false);
// The run of `device` with `options` again, quoted for a shell: --resume of
// `resumePart` when given, otherwise the run's own options (with --restart
// when `restart`).
QString runCommand(const Options &options, const QString &device, const QString &resumePart, bool restart = false);
// The one command that continues the stopped dumps of the boxes on
// `devices` into the run's folder, each found by its box (--continue), with
// the run's range, header and --retries options.
QString continueEachCommand(const Options &options, const QStringList &devices);

} // namespace tarvik::cli
