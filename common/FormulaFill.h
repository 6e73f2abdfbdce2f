#pragma once

#include "Evaluator.h"

#include <string>
#include <vector>

namespace qv
{

// Fills `out` with `length` values of `formula` in x, for x = 0, 1/N, ..., (N-1)/N (N = length;
// x never reaches 1), each clamped with clampSample. The step 1/N and the running x are kept in
// double precision; the variable "x" of `ev` receives each x rounded to float before its
// evaluation. Only the evaluation at x = 0 is checked: a later error gives the value 0.
//
// Returns the code of the evaluation at x = 0 (0 on success; Evaluator's codes 1 to 8).
// On an error at x = 0 `out` is left empty. An empty formula evaluates nothing, leaves `out`
// empty and returns 8, the code a blank formula gets from the evaluator. A length of 0 or below
// evaluates nothing, leaves `out` empty and returns 0. Length limits of their own are the callers'
// business: any positive length is filled.
//
// Variables of `ev` are not reset: "x" keeps the last value set, and whatever the formula assigns
// carries over to the next value and the next call. `out` keeps its capacity, so refills of the
// same length allocate nothing. The formula is compiled once per call (Evaluator::Compile) and run
// for each value, with the results of evaluating its text each time; the program lives on the
// stack (about 17 KB). Runs on the caller's thread (editor or audio).
int fillFormulaSample(Evaluator& ev, const std::string& formula, int length,
                      std::vector<float>& out);

// NaN gives 0; below -1 gives -1, above 1 gives 1 (infinities included); anything else stands.
float clampSample(float v);

} // namespace qv
