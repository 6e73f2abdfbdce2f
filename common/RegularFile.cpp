/*
 * Sorts file system objects by their mode bits and opens only regular files. Checks by name and by
 * descriptor both end in refusalForMode, so they give the same reasons. openRegularFile checks the
 * name, opens it, then checks the descriptor before handing it over.
 */
#include "RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv
{

const char* fileRefusalText(FileRefusal refusal)
{
    switch (refusal)
    {
    case FileRefusal::None:
        return "no error";
    case FileRefusal::EmptyName:
        return "empty file name";
    case FileRefusal::Missing:
        return "no such file";
    case FileRefusal::Directory:
        return "is a directory, not a file";
    case FileRefusal::Fifo:
        return "is a FIFO (named pipe), not a regular file";
    case FileRefusal::Device:
        return "is a device, not a regular file";
    case FileRefusal::Socket:
        return "is a socket, not a regular file";
    case FileRefusal::NotRegular:
        return "is not a regular file";
    case FileRefusal::CannotOpen:
        return "cannot open the file";
    }
    // Reached only by a value outside the enumerators; keeps the result non-null.
    return "unknown error";
}

FileRefusal refusalForMode(uint32_t mode) noexcept
{
    if (S_ISREG(mode))
        return FileRefusal::None;
    if (S_ISDIR(mode))
        return FileRefusal::Directory;
    if (S_ISFIFO(mode))
        return FileRefusal::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FileRefusal::Device;
    if (S_ISSOCK(mode))
        return FileRefusal::Socket;
    return FileRefusal::NotRegular;
}

namespace
{
FileRefusal kindOf(const struct stat& st)
{
    return refusalForMode(static_cast<uint32_t>(st.st_mode));
}

FileRefusal statRefusal(int error)
{
    // ENOTDIR means a folder on the way is not a directory: a/b is missing when a is a plain file.
    return error == ENOENT || error == ENOTDIR ? FileRefusal::Missing : FileRefusal::CannotOpen;
}
} // namespace

FileRefusal checkRegularFile(const char* path) noexcept
{
    if (path == nullptr || path[0] == '\0')
        return FileRefusal::EmptyName;
    struct stat st;
    if (::stat(path, &st) != 0)
        return statRefusal(errno);
    return kindOf(st);
}

FileRefusal openRegularFile(const char* path, int& fd, uint64_t& size) noexcept
{
    // Set before the first return, so that each refusal leaves -1 and 0.
    fd = -1;
    size = 0;
    const FileRefusal before = checkRegularFile(path);
    if (before != FileRefusal::None)
        return before;
    // O_NONBLOCK: should a FIFO have taken the name's place since the check, opening it still
    // returns at once, and the fstat below refuses it.
    int d;
    do
        d = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (d < 0 && errno == EINTR);
    if (d < 0)
        return statRefusal(errno);
    struct stat st;
    // fstat looks at the object actually opened, whatever the name refers to by now.
    FileRefusal after = ::fstat(d, &st) == 0 ? kindOf(st) : FileRefusal::CannotOpen;
    if (after == FileRefusal::None)
    {
        // Drops O_NONBLOCK, needed only for the open, and keeps the other status flags. A negative
        // size is refused because the unsigned cast below would turn -1 into 2^64 - 1.
        const int flags = ::fcntl(d, F_GETFL);
        if (flags < 0 || ::fcntl(d, F_SETFL, flags & ~O_NONBLOCK) != 0 || st.st_size < 0)
            after = FileRefusal::CannotOpen;
    }
    // The caller never sees d on this path, so it must be closed here.
    if (after != FileRefusal::None)
    {
        ::close(d);
        return after;
    }
    fd = d;
    size = static_cast<uint64_t>(st.st_size);
    return FileRefusal::None;
}

} // namespace qv
