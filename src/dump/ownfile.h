// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct stat;

namespace tarvik {

// The rules for every file that Tarvik writes into a folder it does not own
// (the dump's .part, its record, the log): nothing found there is trusted.
// Only a new file, or a regular file of the effective user with one name, is
// written; a link is never followed and a FIFO never waited on.

// Why a directory entry is no place to write through, in words for the user
// ("a symbolic link", "a FIFO", "another user's file" ...); empty for a
// regular file of our own with one name. With `anyOwner`, a regular file of
// another user with one name passes too.
QString whatIsInTheWay(const struct stat &st, bool anyOwner = false);

// Whether the group or others may write a file: such a file may have been
// changed by someone else, and is not taken for ours to go on from.
bool othersMayWrite(const struct stat &st);

// The rights of every file that Tarvik makes (the .part, its record, the
// dump, the log): only its owner writes it, whatever the umask or a default
// ACL of the folder would give.
constexpr unsigned OwnFileMode = 0644;
// Takes away the group's and others' right to write the open file `fd`; false with errno set.
bool keepToOwner(int fd);

// A file opened under those rules.
struct OwnFile {
    enum class Error { None, CannotCreate, InTheWay };

    int fd = -1;            // open, non-blocking, close-on-exec; -1 on failure
    bool created = false;   // a new file, made by this call
    Error error = Error::None;
    QString reason;         // what is in the way, or the system's reason
};

// Opens `name` in the folder `folderFd` for `accessMode` (O_WRONLY or
// O_RDWR): the existing entry is looked at without following it, opened
// without following or waiting, and checked again on the open descriptor. A
// new file is created (OwnFileMode, writable by its owner only) only where
// there was none and when `mayCreate`. The descriptor stays non-blocking; see makeBlocking().
OwnFile openOwnFile(int folderFd, const QByteArray &name, int accessMode, bool mayCreate);

// Writes `bytes` as the whole of `name` in the folder `folderFd` at once: a
// new file of our own under a passing name, synced, then renamed over `name`,
// so that the name holds the old content or the new one and never a part.
// Whatever else holds the name (a link, a FIFO, another user's file) is left
// alone and the write refused. False with the reason.
bool writeOwnFileWhole(int folderFd, const QByteArray &name, const QByteArray &bytes, QString *error);

// The folder of a path, opened once so that every look and rename in it goes
// through the same folder whatever happens to the path; -1 with errno set.
// Links in the folder's own path are followed: that path is the user's choice.
int openFolder(const QString &folder);

// The type of the pseudo file system that the folder `folderFd` is on ("proc",
// "sysfs", "devtmpfs" ...), which holds no dump; empty for any other.
QString pseudoFileSystem(int folderFd);

// What stops a dump from being written into `folder`, in words for the user
// ("The output folder /x does not exist."); empty when it can take one. Asked
// before any port is opened, so that a run is not started only to fail at its
// first block. Without `mustWrite`, only that it is a folder.
QString outputFolderProblem(const QString &folder, bool mustWrite = true);
// The same of a folder opened with openFolder() (-1 with errno set when that failed).
QString outputFolderProblem(int folderFd, const QString &folder, bool mustWrite);

// Reads and writes on `fd` wait like those of any file from now on; with
// `append`, writes go to its end. False with errno set.
bool makeBlocking(int fd, bool append);

// An open file descriptor, closed with the last copy of the handle that holds it.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// The output folder of a run, opened once when the run is asked for: every
// later look, open, rename, record write and commit goes through this
// descriptor, whatever becomes of the path meanwhile.
class OutputFolder
{
public:
    OutputFolder() = default;
    // Opens `path` (links in it are followed: that path is the user's choice)
    // and checks that it takes a dump (with `mustWrite`, that it is writable).
    static OutputFolder open(const QString &path, bool mustWrite = true);

    bool isOpen() const { return m_fd != nullptr; }
    int fd() const { return m_fd ? m_fd->fd() : -1; }
    // For messages: as the user gave it, or where the folder is now when it
    // was moved (renamed) since it was opened.
    QString path() const;
    // The folder was moved, and where it went is not known (removed, say).
    bool movedAway() const;
    // Why it cannot take a dump, in words for the user; empty when it can.
    QString problem() const { return m_problem; }
    // The system's reason (an errno) when it could not be opened at all; 0 otherwise.
    int openError() const { return m_openError; }
    QString filePath(const QString &name) const;

private:
    // Whether `path` leads to this folder.
    bool leadsHere(const QByteArray &path) const;

    std::shared_ptr<const Descriptor> m_fd;
    QString m_path;
    QString m_problem;
    int m_openError = 0;
};

} // namespace tarvik
