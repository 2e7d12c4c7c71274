// The files a render writes (WAV, CSV, request log, plot), written as the render goes, block by
// block, so that a render's memory does not grow with its length. Each file appears only when
// complete (OutputFile).
#pragma once

#include "se_sdk/host/Renderer.h"
#include "tools/host/outputs/HtmlReport.h"
#include "tools/host/outputs/OutputFile.h"
#include "tools/host/outputs/Plot.h"
#include "tools/host/outputs/WavWriter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct RenderOutputPaths {
    std::string wav; // required
    std::string csv; // each optional: empty for none
    std::string log;
    std::string plot;
    std::string html;
};

class RenderOutputs {
  public:
    /// The WAV is written as RF64 (the EBU's 64-bit WAV) when its data would pass
    /// `wavDataLimit` bytes: 4 GiB less its header for a plain WAV (80 bytes at most, with
    /// WAVE_FORMAT_EXTENSIBLE and its fact chunk, and a pad byte after the data).
    static constexpr uint64_t kWavDataLimit = 0xFFFFFFFFull - 80;

    /// Creates every file, before anything is rendered, so that an output that cannot be
    /// written is refused at once. On failure answers false and sets `error`; the files already
    /// made are removed.
    bool Create(const RenderOutputPaths &paths, std::string &error);
    /// Starts the files made by Create. `length` is the render's length in samples;
    /// `startClock` the host's clock at its start, for the log; `samples` the WAV's sample
    /// format. On failure answers false and sets `error`.
    bool Start(uint32_t sampleRate, const std::vector<std::string> &names, uint64_t length,
               uint32_t startClock, uint64_t wavDataLimit, std::string &error,
               WavSamples samples = WavSamples::Float32);
    /// Create, then Start.
    bool Open(const RenderOutputPaths &paths, uint32_t sampleRate,
              const std::vector<std::string> &names, uint64_t length, uint32_t startClock,
              uint64_t wavDataLimit, std::string &error, WavSamples samples = WavSamples::Float32);
    /// The host view of [position, position + frames), per output.
    void Samples(uint64_t position, size_t frames, const std::vector<const float *> &samples);
    /// The requests the module made since the last call, for the log.
    void Requests(const std::vector<HostRequestRecord> &requests);
    /// Writes the plot and the page's end and closes every file, to be put in place by Commit.
    /// On failure answers false, sets `error`, and leaves every path as it was.
    bool Complete(const RenderResult &spans, const std::string &title, const RenderMarks &marks,
                  std::string &error);
    /// Puts every file in place, all together; on failure leaves every path as it was.
    bool Commit(std::string &error);
    /// Complete, then Commit.
    bool Finish(const RenderResult &spans, const std::string &title, const RenderMarks &marks,
                std::string &error);
    /// For integer samples, a line for each output that had samples clipped or NaN samples
    /// ("Out: 12 samples clipped to [-1, 1)"); none for float.
    std::vector<std::string> ClipReport() const;

  private:
    std::vector<OutputFile *> Files() const; // every one, null where not asked for

    RenderOutputPaths m_paths;
    uint32_t m_rate = 0;
    std::vector<std::string> m_names;
    uint64_t m_length = 0;
    uint32_t m_start_clock = 0;
    std::unique_ptr<OutputFile> m_wav, m_csv, m_log, m_svg, m_page;
    std::unique_ptr<PlotColumns> m_plot;
    std::unique_ptr<RenderReport> m_html;
    WavSamples m_samples = WavSamples::Float32;
    uint64_t m_data_bytes = 0;      // the WAV's data chunk, without its pad byte
    std::vector<ClipCount> m_clips; // per output, for integer samples
    std::vector<uint8_t> m_bytes;   // one block of WAV data, reused
    std::string m_text;             // one block of CSV or log text, reused
};

/// One CSV field: quoted, with quotes doubled, when it holds a comma, a quote or a line break.
std::string CsvField(const std::string &text);
