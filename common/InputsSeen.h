// Which of an editor module's inputs the host has notified at least once. The editor modules
// that write nothing until every input has arrived (the level and value readers, the marker)
// keep one of these and mark an input in its handler. Editor thread only.
#pragma once

namespace qv
{

template <int N> class InputsSeen
{
public:
    // Marks input `i` (0 .. N - 1) as notified; true once every input has been.
    bool see(int i) noexcept
    {
        seen_[i] = true;
        return all();
    }
    bool all() const noexcept
    {
        for (bool b : seen_)
            if (!b)
                return false;
        return true;
    }

private:
    bool seen_[N] = {};
};

} // namespace qv
