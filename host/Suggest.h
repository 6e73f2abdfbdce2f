// The nearest of a set of words to one that was not understood: "--bit" gives "--bits", an
// identifier misspelt gives the one meant. Used wherever the host or qvhost names a word it did
// not understand (an option, a subcommand, a module identifier).
#pragma once

#include <string>
#include <vector>

namespace qvh
{

class Descriptions;

// The candidate nearest to `word` by edit distance (insertions, deletions, substitutions and
// swaps of neighbours, letters compared without case), when it is near enough to be what was
// meant: at most 2 edits, or a third of the word's length. Empty when none is; the first of
// equally near candidates.
std::string nearestWord(const std::string& word, const std::vector<std::string>& candidates);

// "; did you mean X?" for the nearest candidate, or the empty text.
std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates);

// The same for a module identifier, among those the descriptions know.
std::string didYouMeanId(const std::string& id, const Descriptions& descriptions);

} // namespace qvh
