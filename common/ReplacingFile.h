// A file written under a hidden temporary name in its destination's folder and renamed over the
// destination only once every byte is written and the file closed: a save that fails or is
// killed never leaves a partial file under the name, and an older file there stays as it was
// until the rename replaces it. The WAV writer and the host's text outputs both write through it.
//
// A destination that is a symbolic link is replaced through the link, at the end of its chain
// (which may not exist yet). An existing destination must be a regular file we may write to (a
// read-only file replaced by a rename would get round its permissions); the new file gets its
// mode, and its owner where we may set it. A new destination gets 0666 less the umask. There is no
// fsync: the rename protects against failed and killed saves, not against a power cut.
//
// POSIX paths, as bytes. Not thread-safe; nothing throws.
#pragma once

#include "RegularFile.h"

#include <string>

namespace qv
{

class ReplacingFile
{
public:
    enum class Error
    {
        None,
        NotRegular,   // the destination exists and is not a regular file: refusal() says what
        ReadOnly,     // the destination exists and may not be written
        CannotCreate, // no temporary file could be made (errorNumber() says why)
        CannotCommit, // the close or the rename failed (errorNumber() says why)
    };

    ReplacingFile() = default;
    ~ReplacingFile() { discard(); }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the temporary file for the destination `path`; any earlier one is discarded.
    Error open(const std::string& path) noexcept;
    // The temporary file's descriptor while open, else -1. The caller writes; commit closes.
    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // Closes the file and renames it over the destination; on failure removes it.
    Error commit() noexcept;
    // Closes and removes the temporary file; the destination is untouched.
    void discard() noexcept;

    FileRefusal refusal() const { return refusal_; }
    int errorNumber() const { return errno_; }

private:
    int fd_ = -1;
    std::string target_, temp_;
    FileRefusal refusal_ = FileRefusal::None;
    int errno_ = 0;
};

} // namespace qv
