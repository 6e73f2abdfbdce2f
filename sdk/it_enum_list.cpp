/*
 * Parses a choice list once, in the constructor, into a vector that iteration and FindValue then
 * read. Malformed text raises no error: empty items become entries, and unreadable numbers give
 * way to the running value.
 */
#include "it_enum_list.h"

#include <climits>
#include <cwchar>

namespace
{
std::wstring trim(const std::wstring& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == L' ' || s[a] == L'\t'))
        ++a;
    while (b > a && (s[b - 1] == L' ' || s[b - 1] == L'\t'))
        --b;
    return s.substr(a, b - a);
}

// A decimal integer, saturated to int; false when the text is not one.
bool parseInt(const std::wstring& s, int& out)
{
    if (s.empty())
        return false;
    size_t i = 0;
    bool negative = false;
    if (s[0] == L'-' || s[0] == L'+')
    {
        negative = s[0] == L'-';
        i = 1;
    }
    if (i >= s.size())
        return false;
    long long v = 0;
    for (; i < s.size(); ++i)
    {
        if (s[i] < L'0' || s[i] > L'9')
            return false;
        // Stops accumulating past INT_MAX, so long input cannot overflow v, while later characters
        // are still checked as digits.
        if (v < INT_MAX + 1LL)
            v = v * 10 + (s[i] - L'0');
    }
    if (negative)
        v = -v;
    out = v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
    return true;
}
} // namespace

it_enum_list::it_enum_list(const std::wstring& list)
{
    // Without this, a blank list would yield one empty entry.
    if (trim(list).empty())
        return;
    int next = 0;
    size_t start = 0;
    // The <= admits the empty item after a trailing comma: "a," gives two entries.
    while (start <= list.size())
    {
        size_t comma = list.find(L',', start);
        if (comma == std::wstring::npos)
            comma = list.size();
        const std::wstring item = list.substr(start, comma - start);
        enum_entry e;
        e.index = static_cast<int>(entries_.size());
        const size_t eq = item.find(L'=');
        int value = next;
        if (eq != std::wstring::npos)
        {
            e.text = trim(item.substr(0, eq));
            // "A=5,B=x" gives B the value 6.
            if (!parseInt(trim(item.substr(eq + 1)), value))
                value = next;
        }
        else
            e.text = trim(item);
        e.value = value;
        // Holding at INT_MAX avoids signed overflow; unnumbered items after it repeat that value.
        next = value == INT_MAX ? value : value + 1;
        entries_.push_back(e);
        start = comma + 1;
    }
}

const enum_entry* it_enum_list::FindValue(int value) const
{
    // With duplicate values the earliest entry wins.
    for (const auto& e : entries_)
        if (e.value == value)
            return &e;
    return nullptr;
}
