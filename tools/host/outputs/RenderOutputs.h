// The files a render writes (WAV, CSV, request log, plot), written as the render goes, block by
// block, so that a render's memory does not grow with its length. Each file appears only when
// complete (OutputFile).
#pragma once

#include "tools/host/hosting/ModuleHost.h"
#include "tools/host/outputs/HtmlReport.h"
#include "tools/host/outputs/OutputFile.h"
#include "tools/host/outputs/Plot.h"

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
    /// `wavDataLimit` bytes: 4 GiB less its header for a plain WAV.
    static constexpr uint64_t kWavDataLimit = 0xFFFFFFFFull - 64;

    /// Opens every file. `length` is the render's length in samples; `startClock` the host's
    /// clock at its start, for the log. On failure answers false and sets `error`.
    bool Open(const RenderOutputPaths &paths, uint32_t sampleRate,
              const std::vector<std::string> &names, uint64_t length, uint32_t startClock,
              uint64_t wavDataLimit, std::string &error);
    /// The host view of [position, position + frames), per output.
    void Samples(uint64_t position, size_t frames, const std::vector<const float *> &samples);
    /// The requests the module made since the last call, for the log.
    void Requests(const std::vector<HostRequestRecord> &requests);
    /// Writes the plot and puts every file in place. On failure answers false, sets `error`, and
    /// leaves no file behind.
    bool Finish(const RenderResult &spans, const std::string &title, const RenderMarks &marks,
                std::string &error);

  private:
    RenderOutputPaths m_paths;
    uint32_t m_rate = 0;
    std::vector<std::string> m_names;
    uint64_t m_length = 0;
    uint32_t m_start_clock = 0;
    std::unique_ptr<OutputFile> m_wav, m_csv, m_log;
    std::unique_ptr<PlotColumns> m_plot;
    std::unique_ptr<RenderReport> m_html;
    std::vector<uint8_t> m_bytes; // one block of WAV data, reused
    std::string m_text;           // one block of CSV or log text, reused
};

/// One CSV field: quoted, with quotes doubled, when it holds a comma, a quote or a line break.
std::string CsvField(const std::string &text);
