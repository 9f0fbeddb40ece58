#pragma once
// Rounding of report figures: to the nearest value with the given number of decimals,
// half-way cases to even, on the binary value as stored (so 2.675 gives 2.67).
namespace zorv {

double round_to(double value, int decimals);
inline double round2(double value) { return round_to(value, 2); }

}  // namespace zorv
