/*
 * Draws a progress line in place, rewriting it after a carriage return whenever the whole percent
 * changes. update() draws and sets shown_; finish(), which the destructor also calls, erases the
 * line only while shown_ is set, so calling it twice is harmless.
 */
#include "Progress.h"

#include <unistd.h>

namespace qvh
{

ProgressBar::ProgressBar(std::FILE* stream)
    : stream_(stream), terminal_(stream && isatty(fileno(stream))),
      start_(std::chrono::steady_clock::now())
{
}

void ProgressBar::update(double fraction)
{
    if (!terminal_)
        return;
    if (!shown_ && std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1))
        return;
    const int percent = fraction <= 0.0   ? 0
                        : fraction >= 1.0 ? 100
                                          : static_cast<int>(fraction * 100.0);
    if (percent == lastPercent_)
        return;
    lastPercent_ = percent;
    shown_ = true;
    constexpr int width = 40;
    char bar[width + 1];
    const int filled = percent * width / 100;
    for (int i = 0; i < width; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[width] = '\0';
    std::fprintf(stream_, "\r[%s] %3d%%", bar, percent);
    std::fflush(stream_);
}

void ProgressBar::finish()
{
    if (!shown_)
        return;
    shown_ = false;
    // The drawn bar takes 47 columns (42 + 1 + 4), so 48 blanks cover it.
    std::fprintf(stream_, "\r%*s\r", 48, "");
    std::fflush(stream_);
}

} // namespace qvh
