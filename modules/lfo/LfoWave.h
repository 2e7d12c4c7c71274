// The four waveforms of Lfo, each a function of the phase in [0, 1) with values in [-1, 1].
//
// Only double additions, subtractions and multiplications, no library call: with SSE2 and no
// fused operations (the build's flags) each rounds once, so both builds give the same bits.
// The C libraries of the two builds give different bits for std::sin, which is why the sine
// is computed here.
#pragma once

namespace lfo {

/// sin(x) for |x| <= pi/4: its Taylor series to x^15; the first term left out is below 5e-17.
inline double SinNear0(double x) {
    const double x2 = x * x;
    double p = -1.0 / 1307674368000.0; // -1/15!
    p = p * x2 + 1.0 / 6227020800.0;   // 1/13!
    p = p * x2 - 1.0 / 39916800.0;     // -1/11!
    p = p * x2 + 1.0 / 362880.0;       // 1/9!
    p = p * x2 - 1.0 / 5040.0;         // -1/7!
    p = p * x2 + 1.0 / 120.0;          // 1/5!
    p = p * x2 - 1.0 / 6.0;            // -1/3!
    return x + x * x2 * p;
}

/// cos(x) for |x| <= pi/4: its Taylor series to x^16; the first term left out is below 3e-18.
inline double CosNear0(double x) {
    const double x2 = x * x;
    double p = 1.0 / 20922789888000.0; // 1/16!
    p = p * x2 - 1.0 / 87178291200.0;  // -1/14!
    p = p * x2 + 1.0 / 479001600.0;    // 1/12!
    p = p * x2 - 1.0 / 3628800.0;      // -1/10!
    p = p * x2 + 1.0 / 40320.0;        // 1/8!
    p = p * x2 - 1.0 / 720.0;          // -1/6!
    p = p * x2 + 1.0 / 24.0;           // 1/4!
    p = p * x2 - 0.5;                  // -1/2!
    return 1.0 + x2 * p;
}

/// The double nearest to 2 pi.
constexpr double kTwoPi = 6.283185307179586;

/// sin(2 pi phase) for phase in [0, 1), within 1e-15 of the true value. The phase is folded
/// into [0, 1/8] by the sine's symmetries; each fold is an exact subtraction (the operands lie
/// within a factor of two of each other), so only the last step, 2 pi times the folded phase,
/// rounds before the series.
inline double Sine(double phase) {
    double sign = 1.0;
    if (phase >= 0.5) { // sin(x + pi) = -sin(x)
        phase -= 0.5;
        sign = -1.0;
    }
    if (phase > 0.25) // sin(pi - x) = sin(x)
        phase = 0.5 - phase;
    if (phase > 0.125) // sin(x) = cos(pi/2 - x)
        return sign * CosNear0(kTwoPi * (0.25 - phase));
    return sign * SinNear0(kTwoPi * phase);
}

/// 0 at phase 0, 1 at 1/4, -1 at 3/4, straight lines between.
inline double Triangle(double phase) {
    if (phase < 0.25)
        return 4.0 * phase;
    if (phase < 0.75)
        return 2.0 - 4.0 * phase;
    return 4.0 * phase - 4.0;
}

/// From -1 at phase 0 up towards 1.
inline double Saw(double phase) {
    return 2.0 * phase - 1.0;
}

/// 1 for the first half of the cycle, -1 for the second.
inline double Square(double phase) {
    return phase < 0.5 ? 1.0 : -1.0;
}

/// The phase after one sample: `increment` (in [0, 1/2]) added, wrapped into [0, 1). The sum
/// lies below 1.5, so one subtraction wraps it, and that subtraction is exact.
inline double Advance(double phase, double increment) {
    phase += increment;
    if (phase >= 1.0)
        phase -= 1.0;
    return phase;
}

} // namespace lfo
