/*
 * Ranks candidate words by edit distance to a given word and phrases the best one as a question.
 * An identifier lookup gathers the keys of the descriptions, then takes the same path as any other
 * word list. No state is kept between calls.
 */
#include "Suggest.h"

#include "Descriptions.h"

#include <algorithm>
#include <cctype>

namespace qvh
{

namespace
{

// Optimal string alignment distance; the words are short (options, identifiers), so the full
// table is cheap.
size_t distance(const std::string& a, const std::string& b)
{
    const auto same = [](char x, char y)
    {
        // tolower is undefined for negative values other than EOF, which a plain char can hold for
        // non-ASCII bytes.
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    };
    const size_t n = a.size(), m = b.size();
    std::vector<size_t> d((n + 1) * (m + 1));
    const auto at = [&](size_t i, size_t j) -> size_t& { return d[i * (m + 1) + j]; };
    // Row and column 0 are the cost against an empty prefix; every later cell builds on them.
    for (size_t i = 0; i <= n; ++i)
        at(i, 0) = i;
    for (size_t j = 0; j <= m; ++j)
        at(0, j) = j;
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j)
        {
            const size_t cost = same(a[i - 1], b[j - 1]) ? 0 : 1;
            // A swap of neighbours reaches two rows back, so "bist" to "bits" costs 1, not 2.
            size_t v = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
                v = std::min(v, at(i - 2, j - 2) + 1);
            at(i, j) = v;
        }
    return at(n, m);
}

} // namespace

std::string nearestWord(const std::string& word, const std::vector<std::string>& candidates)
{
    // Words far longer than any option or identifier are not worth the table.
    if (word.size() > 256)
        return "";
    // Five letters allow 2 edits, twelve allow 4.
    const size_t limit = std::max<size_t>(2, word.size() / 3);
    std::string best;
    // Starting one past the limit lets the strict comparison below both enforce it and keep the
    // earliest tie.
    size_t bestDistance = limit + 1;
    for (const std::string& c : candidates)
    {
        if (c.size() > 256)
            continue;
        const size_t dist = distance(word, c);
        if (dist < bestDistance)
        {
            best = c;
            bestDistance = dist;
        }
    }
    return best;
}

std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates)
{
    const std::string n = nearestWord(word, candidates);
    return n.empty() ? "" : "; did you mean " + n + "?";
}

std::string didYouMeanId(const std::string& id, const Descriptions& descriptions)
{
    std::vector<std::string> ids;
    // The iteration order here settles ties.
    for (const auto& entry : descriptions.all())
        ids.push_back(entry.first);
    return didYouMean(id, ids);
}

} // namespace qvh
