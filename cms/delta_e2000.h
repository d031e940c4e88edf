#pragma once
// CIEDE2000 over arrays of colours, for measuring every pixel of a photo:
// LittleCMS's cmsCIE2000DeltaE costs about 190 ns a pair, this 50 ns, or 23
// and 13 with AVX2 and AVX-512. The loop has no branches and no library calls (atan2,
// sin, cos and exp are polynomials with bounds of their own, see the .cpp),
// so that the compiler vectorises it.

#include <cstddef>
#include <cstdint>

// `first` and `second` hold `count` colours each in LittleCMS's 16-bit Lab
// encoding (TYPE_Lab_16: L* 0..100 as 0..65535, a* and b* as 128 + value,
// times 257). Writes to `deltae` the CIEDE2000 (kL = kC = kH = 1) of each
// pair as cmsCIE2000DeltaE gives it for the decoded colours, to within 1e-6:
// the same formula, with its own choices where hues lie half a turn apart.
// Only a pair whose hues are within a millionth of a degree of the boundary
// of one of those choices may take the other side of it.
void DeltaE2000(const std::uint16_t* first, const std::uint16_t* second, std::size_t count, double* deltae);

// The instructions the loop is compiled for: the build's own, and on x86-64
// AVX2 with FMA and AVX-512. DeltaE2000 above takes the widest this
// processor runs; the same figures come of each, to within the bound above.
enum class DeltaE2000Code { Baseline, AVX2, AVX512 };
bool DeltaE2000Runs(DeltaE2000Code code);
// DeltaE2000 through `code`, which must run here.
void DeltaE2000(const std::uint16_t* first, const std::uint16_t* second, std::size_t count, double* deltae,
                DeltaE2000Code code);
