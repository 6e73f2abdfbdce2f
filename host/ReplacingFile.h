// A text file written under a hidden temporary name in its destination's folder and renamed to
// its name only once every byte is written and the file closed: a run that fails or is killed
// never leaves a partial file under the name, and an older file there stays as it was until the
// rename replaces it. (WAV files get the same from qv::WavStreamWriter.)
//
// An existing destination must be a regular file and keeps its permissions; a new one gets
// 0666 less the umask. Not thread-safe; nothing throws.
#pragma once

#include <cstdio>
#include <string>

namespace qvh
{

class ReplacingFile
{
public:
    ReplacingFile() = default;
    ~ReplacingFile(); // removes the temporary file unless committed
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the temporary file. False with the reason in `error`.
    bool open(const std::string& path, std::string& error);
    // Appends; a failure is kept and reported by commit.
    void write(const std::string& text);
    // Flushes, closes and renames over the destination. False with the reason in `error`; the
    // temporary file is then removed.
    bool commit(std::string& error);
    // Removes the temporary file; the destination is untouched.
    void abort();

private:
    std::string path_, temp_;
    std::FILE* file_ = nullptr;
    int mode_ = 0;
    int writeErrno_ = 0;
};

} // namespace qvh
