// SPDX-License-Identifier: GPL-3.0-or-later
#include "dump/ownfile.h"

#include "dump/dumpname.h"
#include "dump/text.h"

#include <QFile>
#include <QList>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tarvik {

// The kind of entry is checked before the owner, and the owner before the link count, so a
// symbolic link of another user is reported as a link. S_ISLNK can match only a stat taken with
// AT_SYMLINK_NOFOLLOW; on an open descriptor it never does.
QString whatIsInTheWay(const struct stat &st, bool anyOwner)
{
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("a symbolic link");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(st.st_mode))
        return QStringLiteral("a socket");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("not a regular file");
    if (!anyOwner && st.st_uid != ::geteuid())
        return QStringLiteral("another user's file");
    if (st.st_nlink != 1)
        return QStringLiteral("a file with more than one name (a hard link)");
    return {};
}

bool othersMayWrite(const struct stat &st)
{
    // Only the write bits count: 0644 passes, while 0664 or 0646 do not.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool keepToOwner(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    if (!othersMayWrite(st))
        return true;
    // The 07777 mask keeps only the permission and set-id bits for fchmod; for example, 0664
    // becomes 0644. A file that is already closed to others is left untouched.
    return ::fchmod(fd, st.st_mode & 07777 & ~mode_t(S_IWGRP | S_IWOTH)) == 0;
}

OwnFile openOwnFile(int folderFd, const QByteArray &name, int accessMode, bool mayCreate)
{
    OwnFile result;
    // Every early return goes through here, so a descriptor opened earlier in the call is closed
    // and never leaked.
    const auto fail = [&result](OwnFile::Error error, const QString &reason) {
        if (result.fd >= 0)
            ::close(result.fd);
        result.fd = -1;
        result.created = false;
        result.error = error;
        result.reason = reason;
        return result;
    };
    // O_NOFOLLOW makes a link in the last step fail with ELOOP. O_NONBLOCK makes a write-only open
    // of a FIFO without a reader fail with ENXIO instead of waiting. O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const int flags = accessMode | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

    // What is there is looked at before it is opened, and again once it is.
    // A name that changes under us three times running is given up on.
    struct stat st {};
    // Each round either creates the file, opens the entry that was looked at, or sees the entry
    // appear or vanish in between and looks again.
    for (int tries = 0; result.fd < 0 && tries < 3; ++tries) {
        if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !mayCreate)
                return fail(OwnFile::Error::CannotCreate, systemReason(errno));
            // O_EXCL fails with EEXIST when something appeared since fstatat; the loop then looks
            // at that new entry.
            result.fd = ::openat(folderFd, name.constData(), flags | O_CREAT | O_EXCL, OwnFileMode);
            if (result.fd < 0 && errno != EEXIST)
                return fail(OwnFile::Error::CannotCreate, systemReason(errno));
            result.created = result.fd >= 0;
            // A default ACL of the folder can give the group the right to write.
            if (result.created && !keepToOwner(result.fd))
                return fail(OwnFile::Error::CannotCreate, systemReason(errno));
            continue;
        }
        if (const QString what = whatIsInTheWay(st); !what.isEmpty())
            return fail(OwnFile::Error::InTheWay, what);
        // Opened without O_CREAT; ENOENT here means the entry vanished after it was looked at, so
        // the next round looks again.
        result.fd = ::openat(folderFd, name.constData(), flags);
        if (result.fd < 0 && errno != ENOENT) {
            if (errno == ELOOP)
                return fail(OwnFile::Error::InTheWay, QStringLiteral("a symbolic link"));
            if (errno == ENXIO)
                return fail(OwnFile::Error::InTheWay, QStringLiteral("a FIFO"));
            return fail(OwnFile::Error::CannotCreate, systemReason(errno));
        }
    }
    // Three rounds of a changing name end without a descriptor, and this is reported as the name
    // existing.
    if (result.fd < 0)
        return fail(OwnFile::Error::CannotCreate, systemReason(EEXIST));

    struct stat opened {};
    if (::fstat(result.fd, &opened) != 0)
        return fail(OwnFile::Error::CannotCreate, systemReason(errno));
    // The entry may have been swapped between the look and the open, so the opened file itself
    // must pass the same rules; a file that was just created does.
    if (const QString what = whatIsInTheWay(opened); !what.isEmpty())
        return fail(OwnFile::Error::InTheWay, what);
    return result;
}

bool writeOwnFileWhole(int folderFd, const QByteArray &name, const QByteArray &text, QString *error)
{
    struct stat st {};
    // An existing name that is not our own regular file is refused before any temporary file is
    // made; a missing name is fine.
    if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (const QString what = whatIsInTheWay(st); !what.isEmpty()) {
            *error = QStringLiteral("%1 is %2").arg(QString::fromLocal8Bit(name), what);
            return false;
        }
    }
    QByteArray temporary;
    OwnFile own;
    // A random hex name; an existing file that happens to have it is closed and not used, so only
    // a file new to this call is written. After eight tries, the last reason is reported.
    for (int tries = 0; own.fd < 0 && tries < 8; ++tries) {
        temporary = ".tarvik-new-" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        own = openOwnFile(folderFd, temporary, O_WRONLY, true);
        if (own.fd >= 0 && !own.created) {
            ::close(own.fd);
            own.fd = -1;
        }
    }
    if (own.fd < 0) {
        *error = own.reason;
        return false;
    }
    bool ok = makeBlocking(own.fd, false);
    // Partial writes continue from `done`; a write that returns 0 or -1 stops the loop with ok
    // false.
    for (qsizetype done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(own.fd, text.constData() + done, size_t(text.size() - done));
        ok = n > 0;
        done += ok ? n : 0;
    }
    // The data is synced before the rename, so the name is never renamed onto content that has not
    // yet reached the disk.
    ok = ok && ::fdatasync(own.fd) == 0;
    // errno is saved before close() can change it; it is used when writing or syncing failed,
    // while a failed rename reports its own errno.
    const int writeError = errno;
    ::close(own.fd);
    // On any failure the temporary file is removed and `name` is left as it was.
    if (!ok || ::renameat(folderFd, temporary.constData(), folderFd, name.constData()) != 0) {
        *error = systemReason(ok ? errno : writeError);
        ::unlinkat(folderFd, temporary.constData(), 0);
        return false;
    }
    return true;
}

int openFolder(const QString &folder)
{
    // O_DIRECTORY makes a path that is not a folder fail with ENOTDIR, which outputFolderProblem()
    // words.
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

QString pseudoFileSystem(int folderFd)
{
    // File system types whose folders hold only kernel-made content; any type not listed gives
    // empty.
    static const QList<QByteArray> pseudo = {
            "proc",   "sysfs",  "devtmpfs",    "devpts", "cgroup",   "cgroup2",  "debugfs",  "tracefs",
            "securityfs", "pstore", "bpf", "configfs", "fusectl", "efivarfs", "mqueue", "binfmt_misc",
            "nsfs",   "selinuxfs", "hugetlbfs", "rpc_pipefs", "autofs"};
    struct stat st {};
    if (::fstat(folderFd, &st) != 0)
        return {};
    // The mount table names the type of the file system that the folder is on.
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (mounts.open(QIODevice::ReadOnly)) {
        // The folder's device in mountinfo's "major:minor" form, compared with the third field of
        // each line; the type is the field right after the lone "-". For example, a line for 0:5
        // whose tail starts "- devtmpfs" gives "devtmpfs". The first matching line decides.
        const QByteArray device = QByteArray::number(major(st.st_dev)) + ':' + QByteArray::number(minor(st.st_dev));
        for (const QByteArray &line : mounts.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            const qsizetype dash = fields.indexOf("-");
            if (fields.size() < 3 || fields.at(2) != device || dash < 0 || dash + 1 >= fields.size())
                continue;
            const QByteArray type = fields.at(dash + 1);
            return pseudo.contains(type) ? QString::fromLatin1(type) : QString();
        }
    }
    // Without a mount table, the two that matter most.
    struct statfs fs {};
    // Reached when mountinfo cannot be opened or no line matches; only proc and sysfs are then
    // recognised, by their magic numbers.
    if (::fstatfs(folderFd, &fs) == 0) {
        if (fs.f_type == PROC_SUPER_MAGIC)
            return QStringLiteral("proc");
        if (fs.f_type == SYSFS_MAGIC)
            return QStringLiteral("sysfs");
    }
    return {};
}

QString outputFolderProblem(const QString &folder, bool mustWrite)
{
    // An empty name is reported as missing without anything being opened.
    if (folder.isEmpty())
        return QStringLiteral("The output folder %1 does not exist.").arg(folder);
    const int fd = openFolder(folder);
    if (fd < 0)
        return outputFolderProblem(-1, folder, mustWrite);
    const QString problem = outputFolderProblem(fd, folder, mustWrite);
    ::close(fd);
    return problem;
}

QString outputFolderProblem(int folderFd, const QString &folder, bool mustWrite)
{
    if (folderFd < 0) {
        // errno is read before anything else can change it, so the caller must come straight from
        // the failed openFolder().
        const int error = errno;
        if (error == ENOENT || folder.isEmpty())
            return QStringLiteral("The output folder %1 does not exist.").arg(folder);
        if (error == ENOTDIR)
            return QStringLiteral("%1 is not a folder.").arg(folder);
        return QStringLiteral("Cannot open the output folder %1: %2").arg(folder, systemReason(error));
    }
    if (const QString pseudo = mustWrite ? pseudoFileSystem(folderFd) : QString(); !pseudo.isEmpty())
        return QStringLiteral("The output folder %1 is on %2, which only shows what the kernel makes up: "
                              "choose a folder on a disk.").arg(folder, pseudo);
    // With the effective user's rights, as the dump file is made; a read-only
    // file system says so even to root.
    const int writable = !mustWrite || ::faccessat(folderFd, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
    if (writable != 0)
        return QStringLiteral("Cannot write into the output folder %1: %2").arg(folder, systemReason(writable));
    return {};
}

bool makeBlocking(int fd, bool append)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1)
        return false;
    // Only O_NONBLOCK is cleared; the other status flags are kept, and an O_APPEND that is already
    // set is never removed.
    return ::fcntl(fd, F_SETFL, (flags & ~O_NONBLOCK) | (append ? O_APPEND : 0)) == 0;
}

Descriptor::~Descriptor()
{
    // Copying is deleted, so the shared_ptr in OutputFolder is the only owner and the descriptor
    // is closed once.
    if (m_fd >= 0)
        ::close(m_fd);
}

OutputFolder OutputFolder::open(const QString &path, bool mustWrite)
{
    OutputFolder folder;
    folder.m_path = path;
    // The expanded path is opened, but m_path keeps the user's spelling for messages. An empty
    // path is treated as ENOENT without any open.
    const int fd = path.isEmpty() ? -1 : openFolder(DumpName::expandFolder(path));
    // errno is taken here, before outputFolderProblem() reads it again for the same failed open.
    folder.m_openError = fd < 0 ? (path.isEmpty() ? ENOENT : errno) : 0;
    folder.m_problem = outputFolderProblem(fd, path, mustWrite);
    // The descriptor is kept only when the folder has no problem; otherwise it is closed and
    // isOpen() stays false.
    if (fd >= 0 && folder.m_problem.isEmpty())
        folder.m_fd = std::make_shared<const Descriptor>(fd);
    else if (fd >= 0)
        ::close(fd);
    return folder;
}

bool OutputFolder::leadsHere(const QByteArray &path) const
{
    struct stat held {};
    struct stat named {};
    // Same folder when device and inode match; stat() follows links. False without a descriptor or
    // when either stat fails.
    return m_fd && ::fstat(m_fd->fd(), &held) == 0 && ::stat(path.constData(), &named) == 0
           && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

QString OutputFolder::path() const
{
    if (!m_fd || leadsHere(QFile::encodeName(DumpName::expandFolder(m_path))))
        return m_path;
    // Moved (or replaced) since it was opened: where the system says it is now.
    char buffer[4096];
    // The kernel's link for the open descriptor is used only when it is absolute and leads to this
    // folder again; the buffer keeps one byte spare, and the length is passed explicitly.
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(m_fd->fd());
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer - 1);
    if (n > 0 && buffer[0] == '/' && leadsHere(QByteArray(buffer, n)))
        return QFile::decodeName(QByteArray(buffer, n));
    return m_path;
}

bool OutputFolder::movedAway() const
{
    // path() falls back to the given path when it finds nothing better, so a path that still does
    // not lead here means the folder's place is unknown.
    return m_fd && !leadsHere(QFile::encodeName(DumpName::expandFolder(path())));
}

QString OutputFolder::filePath(const QString &name) const
{
    // Built on path(), so the file paths of a moved folder follow it.
    return DumpName::joinPath(path(), name);
}

} // namespace tarvik
