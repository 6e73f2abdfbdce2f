// An output file of a run (a pin log, a picture), written through qv::ReplacingFile: under a
// hidden temporary name in its destination's folder and renamed to its name only once every byte
// is written and the file closed, so a write that fails or is killed never leaves a partial file
// under the name, and an older file there stays as it was.
// Not thread-safe; nothing throws.
#pragma once

#include "ReplacingFile.h"

#include <string>

namespace qvh
{

class OutputFile
{
public:
    // Creates the temporary file. False with the reason in `error`.
    bool open(const std::string& path, std::string& error);
    // Appends; a failure is kept and reported by commit.
    void write(const std::string& text) { write(text.data(), text.size()); }
    void write(const void* data, size_t size);
    // Writes what is buffered, closes and renames over the destination. False with the reason
    // in `error`; the temporary file is then removed.
    bool commit(std::string& error);
    // Removes the temporary file; the destination is untouched.
    void abort();

private:
    bool flush();

    qv::ReplacingFile file_;
    std::string pending_; // written in large pieces
    int writeErrno_ = 0;
};

} // namespace qvh
