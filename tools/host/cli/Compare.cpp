#include "tools/host/cli/Compare.h"

#include "se_sdk/host/Numbers.h"
#include "tools/host/cli/Failure.h"
#include "tools/host/cli/Options.h"
#include "tools/host/readers/WavReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

/// Whether two samples agree. At tolerance 0 they must be the same bits: -0.0 differs from 0.0,
/// and a NaN agrees only with a NaN of the same bits. Above 0 they are numbers: -0.0 equals 0.0,
/// a NaN agrees with any NaN and nothing else, an infinity only with the same infinity.
bool Agree(float a, float b, double tolerance) {
    if (tolerance == 0)
        return Bits(a) == Bits(b);
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    return std::fabs(static_cast<double>(a) - static_cast<double>(b)) <= tolerance;
}

/// A sample as the report shows it: its value to 9 significant digits (which tells any two
/// floats apart, but for the sign of 0 and NaN payloads) and its bits.
/// A number to 9 significant digits; NaN and the infinities spelt alike on every C library.
std::string Number(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string SampleText(float value) {
    char bits[16];
    std::snprintf(bits, sizeof bits, "0x%08X", static_cast<unsigned>(Bits(value)));
    return Number(static_cast<double>(value)) + " (" + bits + ")";
}

struct File {
    std::string path;
    WavReader reader;
};

/// What the command line asks for: the two files and how near their samples must be.
struct Arguments {
    std::vector<std::string> paths;
    double tolerance = 0;
};

/// What comparing the frames both files hold found.
struct Tally {
    uint64_t common = 0;    // the frames both files hold
    uint64_t differing = 0; // the samples that do not agree
    double largest = 0;     // the largest finite difference seen
    std::string first;      // where the first disagreement is, and what it is
    std::string infinite;   // the first disagreement whose difference is infinite, or empty
    uint64_t with_nan = 0;  // the disagreements with a NaN, which no difference measures
    std::string first_nan;  // the first of them
};

/// Two samples and where they are: "inf against -inf at channel 0, sample 12". A NaN against
/// a NaN (bits that differ) shows the bits of both.
std::string Against(float x, float y, uint32_t channel, uint64_t sample) {
    const bool both_nan = std::isnan(x) && std::isnan(y);
    return (both_nan ? SampleText(x) : Number(static_cast<double>(x))) + " against " +
           (both_nan ? SampleText(y) : Number(static_cast<double>(y))) + " at channel " +
           std::to_string(channel) + ", sample " + std::to_string(sample);
}

/// Reads the two paths and --tolerance from the command line; fails on a usage error.
Arguments ParseArguments(const std::vector<std::string> &args) {
    Arguments arguments;
    double &tolerance = arguments.tolerance;
    ParseOptions("compare", args,
                 {{"--tolerance", nullptr, true,
                   [&](const std::string &v) {
                       if (!ParseDecimal(v, tolerance) || tolerance < 0)
                           Fail(kExitUsage,
                                "--tolerance expects a decimal number of 0 or more (1e-6, "
                                "0.001), not '" +
                                    v + "'");
                   }}},
                 [&](const std::string &arg) { arguments.paths.push_back(arg); });
    if (arguments.paths.size() != 2)
        Fail(kExitUsage, "compare needs two WAV files, A.wav B.wav; got " +
                             std::to_string(arguments.paths.size()));
    return arguments;
}

/// Opens both files; fails on the first that will not open.
void OpenFiles(File &a, File &b) {
    std::string error;
    for (File *file : {&a, &b})
        if (!file->reader.Open(file->path, error))
            Fail(kExitInput, error);
}

/// Prints that the two files differ and how; returns the exit code for a difference.
int Differ(const File &a, const File &b, const std::string &what) {
    std::printf("%s and %s differ: %s\n", a.path.c_str(), b.path.c_str(), what.c_str());
    return 1;
}

/// Why the samples cannot be compared (the sample rates or channel counts differ), or empty.
std::string FormatMismatch(const WavReader &ra, const WavReader &rb) {
    if (ra.SampleRate() != rb.SampleRate())
        return "the sample rates differ: " + std::to_string(ra.SampleRate()) + " Hz and " +
               std::to_string(rb.SampleRate()) + " Hz";
    if (ra.Channels() != rb.Channels())
        return "the channel counts differ: " + std::to_string(ra.Channels()) + " and " +
               std::to_string(rb.Channels());
    return std::string();
}

/// Compares the frames both files hold, a chunk at a time: memory stays small whatever the
/// length. Fails on a read error.
Tally CompareSamples(File &a, File &b, double tolerance) {
    const WavReader &ra = a.reader, &rb = b.reader;
    const uint32_t channels = ra.Channels();
    Tally tally;
    tally.common = std::min(ra.Frames(), rb.Frames());
    const size_t chunk = 4096;
    std::vector<std::vector<float>> pa(channels, std::vector<float>(chunk)), pb = pa;
    std::string error;
    for (uint64_t at = 0; at < tally.common; at += chunk) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(chunk, tally.common - at));
        for (uint32_t c = 0; c < channels; ++c)
            if (!a.reader.Read(c, at, pa[c].data(), count, error) ||
                !b.reader.Read(c, at, pb[c].data(), count, error))
                Fail(kExitInput, error);
        for (size_t i = 0; i < count; ++i)
            for (uint32_t c = 0; c < channels; ++c) {
                const float x = pa[c][i], y = pb[c][i];
                const double d = static_cast<double>(y) - static_cast<double>(x);
                if (std::isfinite(d))
                    tally.largest = std::max(tally.largest, std::fabs(d));
                if (Agree(x, y, tolerance))
                    continue;
                if (std::isnan(x) || std::isnan(y)) {
                    if (tally.with_nan++ == 0)
                        tally.first_nan = Against(x, y, c, at + i);
                } else if (std::isinf(d) && tally.infinite.empty()) {
                    tally.infinite = Against(x, y, c, at + i);
                }
                if (tally.differing++ == 0)
                    tally.first = "channel " + std::to_string(c) + ", sample " +
                                  std::to_string(at + i) + " (" +
                                  Number(static_cast<double>(at + i) / ra.SampleRate()) +
                                  " s): " + SampleText(x) + " in " + a.path + ", " + SampleText(y) +
                                  " in " + b.path + ", difference " + Number(d);
            }
    }
    return tally;
}

/// Prints whether the files agree, and if not where and by how much; returns the exit code.
int Verdict(const File &a, const File &b, double tolerance, const Tally &tally) {
    const WavReader &ra = a.reader, &rb = b.reader;
    const std::string within =
        tolerance == 0 ? std::string("bit-identical") : "within " + Number(tolerance);
    if (tally.differing > 0) {
        Differ(a, b, "first at " + tally.first);
        // Infinities and NaNs are named as they are: no finite number stands for them.
        std::string largest;
        if (!tally.infinite.empty())
            largest = ", the largest difference inf: " + tally.infinite;
        else if (tally.differing > tally.with_nan)
            largest = ", the largest difference " + Number(tally.largest);
        if (tally.with_nan > 0)
            largest +=
                (largest.empty() ? ": " : "; ") +
                (tally.with_nan == tally.differing
                     ? std::string()
                     : std::to_string(tally.with_nan) + " of them against a NaN, the first ") +
                tally.first_nan + ", which no difference measures";
        std::printf("%llu sample%s (not %s)%s\n", static_cast<unsigned long long>(tally.differing),
                    tally.differing == 1 ? " differs" : "s differ", within.c_str(),
                    largest.c_str());
    }
    if (ra.Frames() != rb.Frames())
        return Differ(a, b,
                      "the lengths differ: " + std::to_string(ra.Frames()) + " and " +
                          std::to_string(rb.Frames()) + " samples per channel" +
                          (tally.differing == 0
                               ? "; the first " + std::to_string(tally.common) + " agree, " + within
                               : std::string()));
    if (tally.differing > 0)
        return 1;
    const uint32_t channels = ra.Channels();
    const std::string largest_text =
        tolerance == 0 ? std::string() : ", the largest difference " + Number(tally.largest);
    std::printf("%s and %s agree, %s: %u channel%s of %llu samples at %u Hz%s\n", a.path.c_str(),
                b.path.c_str(), within.c_str(), channels, channels == 1 ? "" : "s",
                static_cast<unsigned long long>(tally.common), ra.SampleRate(),
                largest_text.c_str());
    return 0;
}

} // namespace

int Compare(const std::vector<std::string> &args) {
    const Arguments arguments = ParseArguments(args);
    File a{arguments.paths[0], {}}, b{arguments.paths[1], {}};
    OpenFiles(a, b);
    const std::string mismatch = FormatMismatch(a.reader, b.reader);
    if (!mismatch.empty())
        return Differ(a, b, mismatch);
    return Verdict(a, b, arguments.tolerance, CompareSamples(a, b, arguments.tolerance));
}
