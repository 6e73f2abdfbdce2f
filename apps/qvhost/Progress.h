// A one-line progress bar on standard error for long runs. It stays silent when standard error is
// not a terminal and during the first second of a run, so short runs and piped output see nothing.
#pragma once

#include <chrono>
#include <cstdio>

namespace qvh
{

class ProgressBar
{
public:
    // `stream` is written only when it is a terminal.
    explicit ProgressBar(std::FILE* stream = stderr);
    ~ProgressBar() { finish(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Fraction done, 0 to 1.
    void update(double fraction);
    // Clears the bar's line if one was drawn.
    void finish();

private:
    std::FILE* stream_;
    bool terminal_;
    bool shown_ = false;
    int lastPercent_ = -1;
    std::chrono::steady_clock::time_point start_;
};

} // namespace qvh
