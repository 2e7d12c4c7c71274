// HTML reports a person can look into: one self-contained page that opens offline in a browser,
// drawn with the embedded plotting library. A render's page is written as the render goes, so its
// memory stays flat; a validator's page holds every verdict and, for a failure, the two renders
// that differ around the first differing sample (written by the validator, ValidateReport.h).
#pragma once

#include "se_sdk/host/RenderResult.h"
#include "tools/host/outputs/OutputFile.h"
#include "tools/host/outputs/Plot.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// A string as a JavaScript literal that is safe inside a <script> element: quotes, control
/// characters and "</" escaped, invalid UTF-8 replaced by U+FFFD.
std::string JsString(const std::string &text);
/// JSON text (Json::Write) as it can stand inside a <script> element, the same value to the
/// page's script: "<" and DEL escaped and invalid UTF-8 replaced by U+FFFD, inside its strings,
/// as JsString has them.
std::string JsonForScript(const std::string &json);
/// A sample as a JavaScript number with 9 significant digits (NaN and Infinity as themselves).
std::string JsNumber(float value);
/// Appends `values` to `out` as a JavaScript array of JsNumber.
void AppendJsNumbers(std::string &out, const float *values, size_t count);

/// Every page's start, up to its data: the styles, the place the page is built in, and the
/// plotting library; and its end, the report's script. A page is the start, one script element
/// that sets `R`, and the end.
std::string ReportPageHead();
std::string ReportPageTail();

class RenderReport {
  public:
    /// Bytes of the page's text that carry samples exactly, of all outputs together: a stretch
    /// of the render is carried, its runs of equal samples (equal float bits) coded as one
    /// [value, count], while it fits what is left; stretches past the budget the page carries
    /// only as an envelope. One budget for all outputs, so the page's size does not grow with
    /// their number.
    static constexpr uint64_t kExactBytes = 32u << 20;
    /// Samples of all outputs together a stretch holds: the page carries a stretch exactly or
    /// not at all, and the host holds one stretch's runs at a time.
    static constexpr uint64_t kStretchSamples = 1 << 18;
    /// Equal samples from which on a run is written as [value, count] rather than one by one.
    static constexpr uint32_t kShortestRun = 3;
    /// Buckets of the envelope's finest level, of all outputs together (each output an equal
    /// share, at least one bucket).
    static constexpr uint64_t kEnvelopeBuckets = 1000000;
    /// Rows of the request log the page carries at most (its table shows them a page at a time
    /// and filters them); each is written as it comes, so they take no memory.
    static constexpr uint64_t kLogRows = 1000000;

    /// Starts the page in `file`, open and not yet written, for a render of `length` samples of
    /// the outputs `names`. The caller owns the file and puts it in place after Finish.
    void Open(OutputFile &file, uint32_t sampleRate, const std::vector<std::string> &names,
              uint64_t length);
    /// The host view of [position, position + frames), per output.
    void Samples(uint64_t position, size_t frames, const std::vector<const float *> &samples);
    /// One request of the module: the host's sample at it (its block's), the request in words,
    /// and for a state report the sample its clock names (from the start of the render, below
    /// 0 or past its end for a clock outside it), else `kNoClock`. A request equal to one made
    /// before at the same host sample (in the same block) adds to that row's count instead of
    /// a row of its own: the page lists each once; the --log text keeps every one in order.
    void Request(uint64_t sample, const std::string &text, int64_t clockSample);
    static constexpr int64_t kNoClock = INT64_MIN;
    /// Writes the rest of the page (title, marks, spans, and the envelope where a stretch did
    /// not fit).
    void Finish(const RenderResult &spans, const std::string &title, const RenderMarks &marks);

  private:
    struct Run {
        float value;
        uint32_t count;
    };
    /// Appends `before` and `values` as an array to m_text, writing m_text out as it grows.
    void WriteNumbers(const char *before, const float *values, size_t count);
    /// Writes the rows held back for their counts, those of one host sample, into m_log_text.
    void FlushLogRows();
    /// Adds [position, position + frames) of every output to the envelope's finest level.
    void Envelope(uint64_t position, size_t frames, const std::vector<const float *> &samples);
    /// Writes the stretch held in m_runs, if its text fits what is left of the budget, and
    /// empties it.
    void EndStretch(uint64_t end);
    /// Writes `meta` out once it has grown past a block.
    void FlushMeta(std::string &meta);
    /// Appends the marks to `meta`, as the page's script reads them.
    void WriteMarks(std::string &meta, const RenderMarks &marks);
    /// Appends one list of spans to `meta`.
    void WriteSpans(std::string &meta, const std::vector<Span> &list);
    /// Writes the envelope's levels, coarsened in place until the whole render fits 4000 points.
    void WriteLevels();

    OutputFile *m_file = nullptr; // the caller's, from Open
    uint32_t m_rate = 0;
    std::vector<std::string> m_names;
    uint64_t m_length = 0;
    uint64_t m_stretch = 1;                        // samples of one output per stretch
    uint64_t m_stretch_begin = 0;                  // first sample of the stretch in m_runs
    std::vector<std::vector<Run>> m_runs;          // per output, the stretch's runs so far
    uint64_t m_received = 0;                       // samples of each output so far
    uint64_t m_exact_bytes = 0;                    // of the budget, used by stretches written
    bool m_exact = true;                           // every stretch written
    bool m_budget_met = false;                     // a stretch did not fit
    uint64_t m_bucket = 1;                         // envelope: samples per finest bucket
    std::vector<std::vector<float>> m_low, m_high; // envelope: per output, per finest bucket
    struct LogRow {
        uint64_t sample = 0;
        std::string text;
        int64_t clock = kNoClock;
        uint64_t count = 0; // 0: no row held
    };
    std::vector<LogRow> m_rows; // the rows of the last host sample, held back for their counts
    uint64_t m_log_rows = 0;    // rows written to the page
    uint64_t m_log_total = 0;   // rows of the whole log
    std::string m_log_text;     // rows not yet written out
    std::string m_text;         // one block of script text, reused
};
