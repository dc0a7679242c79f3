// A logarithm that gives the same bits on every build: the C libraries'
// log10 differ from one another in the last place, and so did the decibel
// figures of the machine-readable forms.
#pragma once

namespace twr {

// log10(x) correctly rounded to the nearest double. 0 gives minus infinity,
// negative numbers and NaN give NaN, infinity gives infinity.
double CorrectLog10(double x);

// The same by the slow path alone, which the fast one takes only where its
// error bound leaves the rounding open: for the tests.
double CorrectLog10BySlowPath(double x);

}  // namespace twr
