// Opening a named file for reading only when it is a regular file, with the reason when it is
// not. A reader that opens a FIFO blocks until a writer appears (forever, on the audio thread),
// and a directory or a device has no meaningful size; so readers of outside files ask here
// first. POSIX paths: bytes passed to the file system as they are.
//
// Threads: any; no shared state.
#pragma once

#include <cstdint>

namespace qv
{

enum class FileRefusal
{
    None,
    EmptyName,  // the name is empty
    Missing,    // nothing of that name (or a folder on the way is missing)
    Directory,  // a directory
    Fifo,       // a FIFO (named pipe)
    Device,     // a character or block device
    Socket,     // a socket
    NotRegular, // some other kind of file system object
    CannotOpen, // a regular file that cannot be opened (permissions, too many open files, ...)
};

// One short line; never null.
const char* fileRefusalText(FileRefusal refusal);

// What a file of this st_mode is: None for a regular file, else its kind.
FileRefusal refusalForMode(uint32_t mode) noexcept;

// What the name is, without opening anything (symbolic links followed).
FileRefusal checkRegularFile(const char* path) noexcept;

// Opens a regular file for reading (close-on-exec, blocking reads). The name is looked at
// before it is opened, so that a FIFO or a device is never opened, and the descriptor is looked
// at again after opening, since the name may have been replaced in between. On success `fd`
// is the open descriptor (the caller closes it) and `size` the file's size in bytes; otherwise
// `fd` is -1.
FileRefusal openRegularFile(const char* path, int& fd, uint64_t& size) noexcept;

} // namespace qv
