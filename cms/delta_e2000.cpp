#include "cms/delta_e2000.h"

#include <algorithm>
#include <cmath>

// Built with -fno-math-errno and -fno-trapping-math (CMakeLists.txt):
// without them a square root may set errno and a select may not evaluate
// both of its sides, either of which keeps GCC from vectorising the loop.

namespace {

// Pairs per pass through the formula: a fixed count lets GCC's cheap
// vectoriser (the one -O2 runs) take the loop, having no remainder to
// handle.
constexpr int kBatch = 64;

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadians = kPi / 180.0;
constexpr double kDegrees = 180.0 / kPi;
constexpr double kTanPiOver8 = 0.41421356237309504880;
constexpr double k25To7 = 6103515625.0;

// The approximations are Taylor series of alternating terms that shrink, so
// each errs by less than its first term left out (plus rounding, about
// 1e-16).
//
// sin x for |x| <= pi/2, through x^15: within (pi/2)^17 / 17! = 6.1e-12.
[[gnu::always_inline]] inline double Sine(double x) {
  const double x2 = x * x;
  double p = -1.0 / 1307674368000.0;
  p = p * x2 + 1.0 / 6227020800.0;
  p = p * x2 - 1.0 / 39916800.0;
  p = p * x2 + 1.0 / 362880.0;
  p = p * x2 - 1.0 / 5040.0;
  p = p * x2 + 1.0 / 120.0;
  p = p * x2 - 1.0 / 6.0;
  return x + x * x2 * p;
}

// cos x for |x| <= pi/2, through x^16: within (pi/2)^18 / 18! = 5.3e-13.
[[gnu::always_inline]] inline double Cosine(double x) {
  const double x2 = x * x;
  double p = 1.0 / 20922789888000.0;
  p = p * x2 - 1.0 / 87178291200.0;
  p = p * x2 + 1.0 / 479001600.0;
  p = p * x2 - 1.0 / 3628800.0;
  p = p * x2 + 1.0 / 40320.0;
  p = p * x2 - 1.0 / 720.0;
  p = p * x2 + 1.0 / 24.0;
  p = p * x2 - 0.5;
  return 1.0 + x2 * p;
}

// atan z for |z| <= tan(pi/8), through z^23: within tan(pi/8)^25 / 25 = 1.1e-11.
[[gnu::always_inline]] inline double ArcTangent(double z) {
  const double z2 = z * z;
  double p = -1.0 / 23;
  p = p * z2 + 1.0 / 21;
  p = p * z2 - 1.0 / 19;
  p = p * z2 + 1.0 / 17;
  p = p * z2 - 1.0 / 15;
  p = p * z2 + 1.0 / 13;
  p = p * z2 - 1.0 / 11;
  p = p * z2 + 1.0 / 9;
  p = p * z2 - 1.0 / 7;
  p = p * z2 + 1.0 / 5;
  p = p * z2 - 1.0 / 3;
  return z + z * z2 * p;
}

// The angle of (x, y) in degrees, 0 up to 360, and 0 for (0, 0), as
// LittleCMS's CIEDE2000 takes it. The octant is folded onto 0..pi/4 and,
// above pi/8, shifted by pi/4 (atan t = pi/4 + atan((t - 1) / (t + 1))),
// one division either way.
[[gnu::always_inline]] inline double Atan2Degrees(double y, double x) {
  const double ax = std::fabs(x), ay = std::fabs(y);
  const double big = std::max(ax, ay), small = std::min(ax, ay);
  const bool shifted = small > kTanPiOver8 * big;
  const double num = shifted ? small - big : small;
  const double den = shifted ? small + big : (big > 0 ? big : 1.0);
  double angle = ArcTangent(num / den) + (shifted ? kPi / 4 : 0.0);
  angle = ay > ax ? kPi / 2 - angle : angle;
  angle = x < 0 ? kPi - angle : angle;
  angle = y < 0 ? -angle : angle;
  const double degrees = angle * kDegrees;
  return degrees < 0 ? degrees + 360.0 : degrees;
}

// e^-q for q >= 0: (e^-(q/64))^64, the inner one through the 13th term,
// within 0.625^13 / 13! = 3.6e-13 for q up to 40, and so relatively within
// 64 times that. Past 40 it is taken as e^-40 (4e-18): CIEDE2000 multiplies
// it by 30 degrees, which it then takes the sine of.
[[gnu::always_inline]] inline double ExpNegative(double q) {
  const double u = std::min(q, 40.0) * (1.0 / 64);
  double r = 1.0 - u * (1.0 / 12);
  r = 1.0 - u * (1.0 / 11) * r;
  r = 1.0 - u * (1.0 / 10) * r;
  r = 1.0 - u * (1.0 / 9) * r;
  r = 1.0 - u * (1.0 / 8) * r;
  r = 1.0 - u * (1.0 / 7) * r;
  r = 1.0 - u * (1.0 / 6) * r;
  r = 1.0 - u * (1.0 / 5) * r;
  r = 1.0 - u * (1.0 / 4) * r;
  r = 1.0 - u * (1.0 / 3) * r;
  r = 1.0 - u * (1.0 / 2) * r;
  r = 1.0 - u * r;
  r *= r;
  r *= r;
  r *= r;
  r *= r;
  r *= r;
  return r * r;
}

// A batch of pairs, decoded, one array per component.
struct Batch {
  double L1[kBatch], a1[kBatch], b1[kBatch];
  double L2[kBatch], a2[kBatch], b2[kBatch];
};

// Step for step LittleCMS's cmsCIE2000DeltaE, its conditions made selects.
// The mean hue's cosines come from the sine and cosine of half of it, less a
// quarter turn (within +-pi/2), through the double- and triple-angle
// formulas.
[[gnu::always_inline]] inline void Measure(const Batch& in, double* __restrict out) {
  for (int i = 0; i < kBatch; ++i) {
    const double L1 = in.L1[i], a1 = in.a1[i], b1 = in.b1[i];
    const double L2 = in.L2[i], a2 = in.a2[i], b2 = in.b2[i];
    const double C1 = std::sqrt(a1 * a1 + b1 * b1), C2 = std::sqrt(a2 * a2 + b2 * b2);
    const double meanC = (C1 + C2) / 2, meanC2 = meanC * meanC, meanC7 = meanC2 * meanC2 * meanC2 * meanC;
    const double G = 0.5 * (1 - std::sqrt(meanC7 / (meanC7 + k25To7)));
    const double a1p = (1 + G) * a1, a2p = (1 + G) * a2;
    const double C1p = std::sqrt(a1p * a1p + b1 * b1), C2p = std::sqrt(a2p * a2p + b2 * b2);
    const double h1p = Atan2Degrees(b1, a1p), h2p = Atan2Degrees(b2, a2p);
    const double meanCp = (C1p + C2p) / 2;

    const double sum = h2p + h1p, difference = h2p - h1p;
    const double wrapped = sum < 360 ? (sum + 360) / 2 : (sum - 360) / 2;
    const double meanh = std::fabs(difference) <= 180.000001 ? sum / 2 : wrapped;
    const double turned = difference > 180 ? difference - 360 : difference;
    const double deltah = difference <= -180.000001 ? difference + 360 : turned;
    const double deltaL = L2 - L1, deltaC = C2p - C1p;
    const double deltaH = 2 * std::sqrt(C2p * C1p) * Sine(deltah * kRadians / 2);

    const double half = meanh * kRadians / 2 - kPi / 2;
    const double sinhalf = Sine(half), coshalf = Cosine(half);
    const double c1 = 2 * sinhalf * sinhalf - 1, s1 = -2 * sinhalf * coshalf;
    const double c2 = 2 * c1 * c1 - 1, s2 = 2 * s1 * c1;
    const double c3 = c1 * (4 * c1 * c1 - 3), s3 = s1 * (3 - 4 * s1 * s1);
    const double c4 = 2 * c2 * c2 - 1, s4 = 2 * s2 * c2;
    // cos(h - 30), cos 2h, cos(3h + 6), cos(4h - 63), in degrees.
    const double T = 1 - 0.17 * (c1 * 0.86602540378443864676 + s1 * 0.5) + 0.24 * c2 +
                     0.32 * (c3 * 0.99452189536827333692 - s3 * 0.10452846326765347140) -
                     0.2 * (c4 * 0.45399049973954679156 + s4 * 0.89100652418836786236);

    const double meanL = (L2 + L1) / 2 - 50;
    const double SL = 1 + 0.015 * meanL * meanL / std::sqrt(20 + meanL * meanL);
    const double SC = 1 + 0.045 * meanCp;
    const double SH = 1 + 0.015 * meanCp * T;
    const double x = (meanh - 275) / 25;
    const double deltaro = 30 * ExpNegative(x * x);
    const double meanCp2 = meanCp * meanCp, meanCp7 = meanCp2 * meanCp2 * meanCp2 * meanCp;
    const double RC = 2 * std::sqrt(meanCp7 / (meanCp7 + k25To7));
    // 2 deltaro is at most 60 degrees, within the sine's range.
    const double RT = -Sine(2 * deltaro * kRadians) * RC;
    const double l = deltaL / SL, c = deltaC / SC, h = deltaH / SH;
    out[i] = std::sqrt(std::max(0.0, l * l + c * c + h * h + RT * c * h));
  }
}

// The same loop compiled for each width: the build's own instructions (on
// x86-64 two doubles a vector), AVX2 with FMA (four) and AVX-512 (eight),
// for the processors that have them.
void MeasureBaseline(const Batch& in, double* __restrict out) { Measure(in, out); }

#if defined(__x86_64__)
[[gnu::target("avx2,fma")]] void MeasureAVX2(const Batch& in, double* __restrict out) { Measure(in, out); }
[[gnu::target("avx512f,avx512dq,avx2,fma")]] void MeasureAVX512(const Batch& in, double* __restrict out) {
  Measure(in, out);
}
#endif

using MeasureFunction = void (*)(const Batch&, double*);

MeasureFunction Measurer(DeltaE2000Code code) {
#if defined(__x86_64__)
  if (code == DeltaE2000Code::AVX512) return MeasureAVX512;
  if (code == DeltaE2000Code::AVX2) return MeasureAVX2;
#endif
  return MeasureBaseline;
}

}  // namespace

bool DeltaE2000Runs(DeltaE2000Code code) {
  switch (code) {
    case DeltaE2000Code::Baseline: return true;
#if defined(__x86_64__)
    case DeltaE2000Code::AVX2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case DeltaE2000Code::AVX512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && DeltaE2000Runs(DeltaE2000Code::AVX2);
#endif
    default: return false;
  }
}

void DeltaE2000(const std::uint16_t* first, const std::uint16_t* second, std::size_t count, double* deltae) {
  static const DeltaE2000Code best = DeltaE2000Runs(DeltaE2000Code::AVX512) ? DeltaE2000Code::AVX512
                                     : DeltaE2000Runs(DeltaE2000Code::AVX2) ? DeltaE2000Code::AVX2
                                                                            : DeltaE2000Code::Baseline;
  DeltaE2000(first, second, count, deltae, best);
}

void DeltaE2000(const std::uint16_t* first, const std::uint16_t* second, std::size_t count, double* deltae,
                DeltaE2000Code code) {
  const MeasureFunction measure = Measurer(code);
  Batch batch;
  double measured[kBatch];
  for (std::size_t start = 0; start < count; start += kBatch) {
    const std::size_t pairs = std::min<std::size_t>(kBatch, count - start);
    // A short last batch repeats its first pair.
    for (std::size_t i = 0; i < kBatch; ++i) {
      const std::uint16_t* one = first + 3 * (start + (i < pairs ? i : 0));
      const std::uint16_t* two = second + 3 * (start + (i < pairs ? i : 0));
      batch.L1[i] = one[0] * (1 / 655.35);
      batch.a1[i] = one[1] * (1 / 257.0) - 128;
      batch.b1[i] = one[2] * (1 / 257.0) - 128;
      batch.L2[i] = two[0] * (1 / 655.35);
      batch.a2[i] = two[1] * (1 / 257.0) - 128;
      batch.b2[i] = two[2] * (1 / 257.0) - 128;
    }
    measure(batch, measured);
    std::copy(measured, measured + pairs, deltae + start);
  }
}
