/*
 * Gathers output in memory and passes it on to the temporary file in pieces of 64 KiB or more,
 * with the rest going out at commit. The first failure stays in writeErrno_ until the next open:
 * from then on write does nothing, and commit turns the saved number into its message.
 */
#include "OutputFile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace qvh
{
namespace
{
constexpr size_t kFlushBytes = 1 << 16;
}

bool OutputFile::open(const std::string& path, std::string& error)
{
    pending_.clear();
    writeErrno_ = 0;
    switch (file_.open(path))
    {
    case qv::ReplacingFile::Error::None:
        return true;
    case qv::ReplacingFile::Error::NotRegular:
        error = "exists and is not a regular file";
        return false;
    case qv::ReplacingFile::Error::ReadOnly:
        error = std::string("exists and cannot be replaced: ") + std::strerror(file_.errorNumber());
        return false;
    default:
        error = std::string("cannot create a temporary file in its folder: ") +
                std::strerror(file_.errorNumber());
        return false;
    }
}

bool OutputFile::flush()
{
    size_t done = 0;
    // One call may take fewer bytes than asked, so the loop goes on from done; EINTR sets no error
    // and the same piece is tried again.
    while (writeErrno_ == 0 && done < pending_.size())
    {
        const ssize_t n = ::write(file_.fd(), pending_.data() + done, pending_.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            writeErrno_ = errno;
    }
    pending_.clear();
    return writeErrno_ == 0;
}

void OutputFile::write(const void* data, size_t size)
{
    if (!file_.isOpen() || writeErrno_ != 0)
        return;
    try
    {
        pending_.append(static_cast<const char*>(data), size);
    }
    catch (...)
    {
        // Running out of memory is kept like a disk error, so the output fails at commit instead
        // of throwing here.
        writeErrno_ = ENOMEM;
        return;
    }
    if (pending_.size() >= kFlushBytes)
        flush();
}

bool OutputFile::commit(std::string& error)
{
    if (!file_.isOpen())
    {
        error = "not open";
        return false;
    }
    if (flush() && file_.commit() == qv::ReplacingFile::Error::None)
        return true;
    // A saved write error goes first, because in that case the rename was never tried.
    const int e = writeErrno_ != 0 ? writeErrno_ : file_.errorNumber();
    error = std::string("write error: ") + std::strerror(e);
    abort();
    return false;
}

void OutputFile::abort()
{
    pending_.clear();
    file_.discard();
}

} // namespace qvh
