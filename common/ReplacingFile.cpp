#include "ReplacingFile.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv
{
namespace
{

std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What a save replaces: the path itself, or the end of its chain of symbolic links (which may
// not exist yet). `existing` tells whether it exists; then `st` is its own.
struct SaveTarget
{
    std::string path;
    bool existing = false;
    struct stat st = {};
};

// None, NotRegular (with the kind in `refusal`) or CannotCreate.
ReplacingFile::Error findSaveTarget(const std::string& path, SaveTarget& t, FileRefusal& refusal)
{
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0)
        {
            if (errno != ENOENT)
                return ReplacingFile::Error::CannotCreate;
            t.path = p;
            return ReplacingFile::Error::None;
        }
        if (!S_ISLNK(st.st_mode))
        {
            refusal = refusalForMode(static_cast<uint32_t>(st.st_mode));
            if (refusal != FileRefusal::None)
                return ReplacingFile::Error::NotRegular;
            t.path = p;
            t.existing = true;
            t.st = st;
            return ReplacingFile::Error::None;
        }
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<size_t>(n) >= link.size())
            return ReplacingFile::Error::CannotCreate;
        link.resize(static_cast<size_t>(n));
        p = link[0] == '/' ? link : folderOf(p) + "/" + link;
    }
    errno = ELOOP;
    return ReplacingFile::Error::CannotCreate; // a loop of links
}

// A new file next to `target`, named after it and hidden: ".<name>.<unique>.tmp". Mode 0666
// less the umask for a new destination, 0600 for an existing one (its own mode is given to the
// file right after).
int createTemp(const std::string& target, bool existing, std::string& temp)
{
    static std::atomic<uint32_t> counter{0};
    const std::string folder = folderOf(target);
    const size_t slash = target.find_last_of('/');
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.size() > 200) // room for the decoration within a 255-byte name
        base.resize(200);
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const uint64_t unique = (uint64_t(uint32_t(::getpid())) << 32) ^
                                (uint64_t(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ull) ^
                                uint64_t(reinterpret_cast<uintptr_t>(&temp));
        char suffix[24];
        for (int i = 0; i < 16; ++i)
            suffix[i] = "0123456789abcdef"[(unique >> (60 - 4 * i)) & 15];
        suffix[16] = '\0';
        temp = folder + "/." + base + "." + suffix + ".tmp";
        int fd;
        do
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                        existing ? 0600 : 0666);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

ReplacingFile::Error ReplacingFile::open(const std::string& path) noexcept
{
    discard();
    refusal_ = FileRefusal::None;
    errno_ = 0;
    try
    {
        SaveTarget target;
        if (const Error e = findSaveTarget(path, target, refusal_); e != Error::None)
        {
            errno_ = errno;
            return e;
        }
        if (target.existing && ::access(target.path.c_str(), W_OK) != 0)
        {
            errno_ = errno;
            return Error::ReadOnly;
        }
        target_ = target.path;
        fd_ = createTemp(target_, target.existing, temp_);
        if (fd_ < 0)
        {
            errno_ = errno;
            return Error::CannotCreate;
        }
        if (target.existing)
        {
            // The owner where we may set it (as the owner or with privilege), then the mode,
            // which a change of owner could have cleared of its set-id bits.
            if (::fchown(fd_, target.st.st_uid, target.st.st_gid) != 0)
            {
                // Not ours to give away: the new file stays ours, which is what a rewrite by
                // its owner gives.
            }
            if (::fchmod(fd_, target.st.st_mode & 07777) != 0)
            {
                errno_ = errno;
                discard();
                return Error::CannotCreate;
            }
        }
        return Error::None;
    }
    catch (...)
    {
        discard();
        errno_ = ENOMEM;
        return Error::CannotCreate;
    }
}

ReplacingFile::Error ReplacingFile::commit() noexcept
{
    if (fd_ < 0)
    {
        errno_ = EBADF;
        return Error::CannotCommit;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) == 0 && ::rename(temp_.c_str(), target_.c_str()) == 0)
    {
        temp_.clear();
        return Error::None;
    }
    errno_ = errno;
    ::unlink(temp_.c_str());
    temp_.clear();
    return Error::CannotCommit;
}

void ReplacingFile::discard() noexcept
{
    if (fd_ >= 0)
    {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty())
    {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

} // namespace qv
