/*
 * Writes a render to a WAV file and, where a path is given, to a CSV file, a request log, an SVG
 * plot and an HTML page. Create opens the files, Start fixes the format and writes the headers,
 * Samples and Requests append block by block, and Finish completes the files and then puts them in
 * place. A null file pointer means that output was not asked for, and later steps skip it; only
 * the WAV file is used without such a check, so its path must be given.
 */
#include "tools/host/outputs/RenderOutputs.h"

#include "se_sdk/host/BoundaryWords.h"
#include "tools/host/outputs/WavWriter.h"

#include <cstdio>

namespace {

/// A request and its arguments, as the log and the page show it.
std::string RequestText(const HostRequestRecord &r) {
    std::string line = HostOpName(r.op);
    switch (static_cast<HostOp>(r.op)) {
    case HostOp::SendPinState:
        // For this request `pointer` carries a clock value, of which the low 32 bits count.
        line += " pin=" + std::to_string(r.index) + " state=" + PinStateName(r.value) +
                " clock=" + std::to_string(static_cast<uint32_t>(r.pointer));
        break;
    case HostOp::TextPinUpdate:
        line += " pin=" + std::to_string(r.index) + " value=" + std::to_string(r.value);
        break;
    default:
        break;
    }
    return line;
}

/// One line of the request log: the host's sample and clock at the request, then the request.
std::string LogLine(const HostRequestRecord &r, uint32_t startClock) {
    // The sum is cut to 32 bits so that it wraps as the clock does: start clock 4294967290 at
    // sample 10 gives clock 4.
    return "sample " + std::to_string(r.host_sample) + " (clock " +
           std::to_string(static_cast<uint32_t>(startClock + r.host_sample)) +
           "): " + RequestText(r) + "\n";
}

} // namespace

std::string CsvField(const std::string &text) {
    // Text without a comma, quote or line break goes out unchanged; otherwise it is quoted and
    // inner quotes are doubled, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

bool RenderOutputs::Create(const RenderOutputPaths &paths, std::string &error) {
    m_paths = paths;
    // An empty path counts as success and leaves the pointer null. The chain below stops at the
    // first file that fails to open.
    const auto create = [&error](const std::string &path, std::unique_ptr<OutputFile> &file) {
        if (path.empty())
            return true;
        file = std::make_unique<OutputFile>(path);
        return file->Open(error);
    };
    if (create(paths.wav, m_wav) && create(paths.csv, m_csv) && create(paths.log, m_log) &&
        create(paths.plot, m_svg) && create(paths.html, m_page))
        return true;
    for (auto *file : {&m_wav, &m_csv, &m_log, &m_svg, &m_page})
        file->reset(); // which removes its temporary file
    return false;
}

bool RenderOutputs::Start(uint32_t sampleRate, const std::vector<std::string> &names,
                          uint64_t length, uint32_t startClock, uint64_t wavDataLimit,
                          std::string &error, WavSamples samples) {
    m_rate = sampleRate;
    m_names = names;
    m_length = length;
    m_start_clock = startClock;
    const auto channels = static_cast<uint32_t>(names.size());
    // The WAV header holds the channel count in 16 bits. Refusing 0 here also keeps the division
    // below valid.
    if (channels == 0 || channels > 0xFFFF) {
        error = "cannot write " + m_paths.wav + ": the module has no output Stream pin";
        return false;
    }
    // Checked by division: the product of a length read from the input can wrap.
    if (length > UINT64_MAX / 8 / channels) {
        error = "cannot write " + m_paths.wav + ": the render is too long for any WAV file";
        return false;
    }
    m_samples = samples;
    m_data_bytes = length * channels * SampleBytes(samples);
    // One counter per output, in the order of `names`; ClipReport relies on the two having
    // matching indexes.
    m_clips.assign(channels, ClipCount{});
    const bool rf64 = m_data_bytes > wavDataLimit;
    // The header is written once with the final sizes and is not patched later, so the blocks
    // passed to Samples must add up to exactly `length` frames.
    const std::vector<uint8_t> header = WavHeader(sampleRate, channels, length, rf64, samples);
    m_wav->Write(header.data(), header.size());
    if (m_csv) {
        std::string head = "sample,seconds";
        for (const std::string &name : names)
            head += "," + CsvField(name);
        head += "\n";
        m_csv->Write(head.data(), head.size());
    }
    if (m_svg)
        m_plot = std::make_unique<PlotColumns>(names.size(), length);
    if (m_page) {
        m_html = std::make_unique<RenderReport>();
        m_html->Open(*m_page, sampleRate, names, length);
    }
    return true;
}

bool RenderOutputs::Open(const RenderOutputPaths &paths, uint32_t sampleRate,
                         const std::vector<std::string> &names, uint64_t length,
                         uint32_t startClock, uint64_t wavDataLimit, std::string &error,
                         WavSamples samples) {
    return Create(paths, error) &&
           Start(sampleRate, names, length, startClock, wavDataLimit, error, samples);
}

// Needs one pointer per output, in the order of the names given to Start, each with at least
// `frames` samples. The WAV data is appended in call order without looking at `position`, so
// blocks must arrive in order and without gaps.
void RenderOutputs::Samples(uint64_t position, size_t frames,
                            const std::vector<const float *> &samples) {
    // Frame by frame, into a buffer sized once per block.
    m_bytes.resize(frames * samples.size() * SampleBytes(m_samples));
    EncodeFrames(m_samples, samples, frames, m_bytes.data(), m_clips);
    m_wav->Write(m_bytes.data(), m_bytes.size());
    if (m_csv) {
        m_text.clear();
        char number[64];
        for (size_t k = 0; k < frames; ++k) {
            const uint64_t i = position + k;
            // Time is computed from the sample index instead of being summed, so rounding errors
            // do not build up: sample 22050 at 44100 Hz is 0.5. Nine significant digits are enough
            // to read a float back exactly.
            std::snprintf(number, sizeof number, "%llu,%.9g", static_cast<unsigned long long>(i),
                          static_cast<double>(i) / m_rate);
            m_text += number;
            for (const float *output : samples) {
                std::snprintf(number, sizeof number, ",%.9g", static_cast<double>(output[k]));
                m_text += number;
            }
            m_text += "\n";
        }
        m_csv->Write(m_text.data(), m_text.size());
    }
    if (m_plot)
        m_plot->Add(position, frames, samples);
    if (m_html)
        m_html->Samples(position, frames, samples);
}

void RenderOutputs::Requests(const std::vector<HostRequestRecord> &requests) {
    if (m_html)
        for (const HostRequestRecord &r : requests) {
            // A state report names a sample by its clock, by signed 32-bit difference from the
            // block's clock (the clock wraps; a report may lie before the block, even before
            // the render); the page shows it beside the host's sample.
            int64_t clock_sample = RenderReport::kNoClock;
            if (r.op == Word(HostOp::SendPinState)) {
                const auto block_clock = static_cast<uint32_t>(m_start_clock + r.host_sample);
                // With start clock 4294967290 and host sample 10 the block's clock is 4. A report
                // with clock 4294967294 differs by -6 as a signed number, so it names sample 4.
                clock_sample = static_cast<int64_t>(r.host_sample) +
                               static_cast<int32_t>(static_cast<uint32_t>(r.pointer) - block_clock);
            }
            m_html->Request(r.host_sample, RequestText(r), clock_sample);
        }
    // The page has had its requests by now, so it gets them even when no log is wanted.
    if (!m_log || requests.empty())
        return;
    m_text.clear();
    for (const HostRequestRecord &r : requests)
        m_text += LogLine(r, m_start_clock);
    m_log->Write(m_text.data(), m_text.size());
}

bool RenderOutputs::Finish(const RenderResult &spans, const std::string &title,
                           const RenderMarks &marks, std::string &error) {
    // Commit runs only if Complete succeeded, so a file that could not be completed keeps all the
    // others from being placed.
    return Complete(spans, title, marks, error) && Commit(error);
}

bool RenderOutputs::Complete(const RenderResult &spans, const std::string &title,
                             const RenderMarks &marks, std::string &error) {
    // The plot can be drawn only now: its columns fill up during Samples, and the spans and marks
    // are handed over at the end.
    if (m_plot) {
        const PlotInput input{title, m_rate, m_names, m_plot.get(), &spans, &marks};
        const std::string svg = RenderSvgPlot(input);
        m_svg->Write(svg.data(), svg.size());
    }
    if (m_html)
        m_html->Finish(spans, title, marks);
    // Five mono frames at 3 bytes a sample would make 15 bytes, for example. The byte must follow
    // the last block and precede the closing of the file.
    if ((m_data_bytes & 1u) != 0) {
        const uint8_t pad = 0; // a chunk of odd size is followed by one byte, not counted in it
        m_wav->Write(&pad, 1);
    }
    return OutputFile::CloseAll(Files(), error);
}

bool RenderOutputs::Commit(std::string &error) {
    // All or nothing: every file goes into place once all are complete.
    return OutputFile::PlaceAll(Files(), error);
}

std::vector<OutputFile *> RenderOutputs::Files() const {
    // Entries are null for outputs not asked for, so whatever takes this list has to accept nulls.
    return {m_wav.get(), m_csv.get(), m_log.get(), m_svg.get(), m_page.get()};
}

std::vector<std::string> RenderOutputs::ClipReport() const {
    std::vector<std::string> lines;
    // One output can give two lines, one for clipped samples and one for NaNs; an output with
    // neither gives none. Before Start there are no counters and the report is empty.
    for (size_t o = 0; o < m_clips.size(); ++o) {
        const ClipCount &c = m_clips[o];
        const auto count = [](uint64_t n) {
            return std::to_string(n) + (n == 1 ? " sample" : " samples");
        };
        if (c.clipped > 0)
            lines.push_back(m_names[o] + ": " + count(c.clipped) + " clipped to [-1, 1)");
        if (c.nans > 0)
            lines.push_back(m_names[o] + ": " + std::to_string(c.nans) +
                            (c.nans == 1 ? " NaN sample" : " NaN samples") + " written as 0");
    }
    return lines;
}
