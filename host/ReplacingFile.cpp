/*
 * Text collects in a temporary file beside the destination, and rename moves it into place.
 * Callers use open, then write, then commit; writeErrno_ keeps the first error number until commit
 * reports it. A non-empty temp_ marks a file still to be removed, which abort does for failed
 * commits and the destructor alike.
 */
#include "ReplacingFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qvh
{

ReplacingFile::~ReplacingFile()
{
    abort();
}

bool ReplacingFile::open(const std::string& path, std::string& error)
{
    abort();
    path_ = path;
    writeErrno_ = 0;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
    {
        if (!S_ISREG(st.st_mode))
        {
            error = "exists and is not a regular file";
            return false;
        }
        mode_ = static_cast<int>(st.st_mode & 07777);
    }
    else
    {
        // The umask can only be read by setting it, so it is 0 for a moment and then put back.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode_ = static_cast<int>(0666 & ~mask);
    }
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // "out/a.txt" gives "out/.a.txt.XXXXXX"; the cut at 200 bytes leaves the dot and suffix room
    // within the usual 255-byte name limit.
    std::string pattern = (slash == std::string::npos ? "" : folder) + "." +
                          base.substr(0, std::min<size_t>(base.size(), 200)) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
    {
        error =
            std::string("cannot create a temporary file in its folder: ") + std::strerror(errno);
        return false;
    }
    temp_ = name.data();
    file_ = ::fdopen(fd, "wb");
    if (!file_)
    {
        ::close(fd);
        abort();
        error = "cannot open a temporary file";
        return false;
    }
    return true;
}

void ReplacingFile::write(const std::string& text)
{
    if (file_ && writeErrno_ == 0 && std::fwrite(text.data(), 1, text.size(), file_) != text.size())
        writeErrno_ = errno ? errno : EIO;
}

bool ReplacingFile::commit(std::string& error)
{
    if (!file_)
    {
        error = "not open";
        return false;
    }
    if (std::fflush(file_) != 0 && writeErrno_ == 0)
        writeErrno_ = errno ? errno : EIO;
    // mkostemp creates the file with mode 0600, so the intended mode is set before the rename.
    if (::fchmod(::fileno(file_), static_cast<mode_t>(mode_)) != 0 && writeErrno_ == 0)
        writeErrno_ = errno;
    const int closed = std::fclose(file_);
    // fclose ends the stream even when it fails, so the pointer is cleared before abort could
    // close it again.
    file_ = nullptr;
    if (closed != 0 && writeErrno_ == 0)
        writeErrno_ = errno ? errno : EIO;
    if (writeErrno_ == 0 && ::rename(temp_.c_str(), path_.c_str()) != 0)
        writeErrno_ = errno;
    if (writeErrno_ != 0)
    {
        error = std::string("write error: ") + std::strerror(writeErrno_);
        abort();
        return false;
    }
    temp_.clear();
    return true;
}

void ReplacingFile::abort()
{
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
}

} // namespace qvh
