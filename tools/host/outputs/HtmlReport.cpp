#include "tools/host/outputs/HtmlReport.h"

#include "tools/host/outputs/ReportAssets.h"
#include "tools/host/text/Utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

/// Appends `text` as it can stand inside a <script> element: invalid UTF-8 as U+FFFD, DEL and
/// "<" escaped (no "</script>" can end the element early); and, for the body of a string
/// literal (`literal`), quotes, backslashes and control characters escaped too. JSON text has
/// those escaped already, and its other bytes outside strings are ASCII that needs none.
void AppendForScript(std::string &out, const std::string &text, bool literal) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t n = Utf8SequenceLength(text, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(text, i, n);
        } else if (literal && (c == '"' || c == '\\')) {
            out += '\\';
            out += static_cast<char>(c);
        } else if ((literal && c < 0x20) || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else if (c == '<') {
            out += "\\u003c";
        } else {
            out += static_cast<char>(c);
        }
        i += n;
    }
}

} // namespace

std::string JsString(const std::string &text) {
    std::string out = "\"";
    AppendForScript(out, text, true);
    return out + "\"";
}

std::string JsonForScript(const std::string &json) {
    std::string out;
    AppendForScript(out, json, false);
    return out;
}

std::string JsNumber(float value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

std::string ReportPageHead() {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"generator\" content=\"module-host\">\n<title>module-host report</title>\n"
           "<style>\n" +
           UplotStyle() + "\n</style>\n<style>\n" + ReportStyle() +
           "</style>\n</head>\n<body>\n<div id=\"report\"></div>\n"
           "<details id=\"licences\"><summary>Licences</summary>\n"
           "<p>The plots are drawn with uPlot, under the MIT licence:</p>\n<pre>" +
           UplotLicence() + "</pre></details>\n<script>\n" + UplotScript() + "\n</script>\n";
}

std::string ReportPageTail() {
    return "<script>\n" + ReportScript() + "</script>\n</body>\n</html>\n";
}

void AppendJsNumbers(std::string &out, const float *values, size_t count) {
    out += '[';
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            out += ',';
        out += JsNumber(values[i]);
    }
    out += ']';
}

void RenderReport::Open(OutputFile &file, uint32_t sampleRate,
                        const std::vector<std::string> &names, uint64_t length) {
    m_file = &file;
    m_rate = sampleRate;
    m_names = names;
    m_length = length;
    m_stretch = std::max<uint64_t>(16, kStretchSamples / std::max<size_t>(1, names.size()));
    m_runs.assign(names.size(), {});
    // The finest level's buckets shared among the outputs, so the envelope takes about as much
    // memory and page as one output's; kept for every render, written only where a stretch did
    // not fit, its coarser levels made at the end.
    const uint64_t share =
        std::max<uint64_t>(1, kEnvelopeBuckets / std::max<size_t>(1, names.size()));
    m_bucket = std::max<uint64_t>(1, (length + share - 1) / share);
    const auto buckets = static_cast<size_t>((length + m_bucket - 1) / m_bucket);
    m_low.assign(names.size(), std::vector<float>(buckets, INFINITY));
    m_high.assign(names.size(), std::vector<float>(buckets, -INFINITY));
    const std::string head =
        ReportPageHead() + "<script>\nconst R = {kind: \"render\", exact: [], log: []};\n";
    m_file->Write(head.data(), head.size());
}

void RenderReport::Envelope(uint64_t position, size_t frames,
                            const std::vector<const float *> &samples) {
    // A bucket's stretch of samples at a time: no division per sample. Samples past the length
    // given to Open have no bucket.
    frames =
        static_cast<size_t>(std::min<uint64_t>(frames, m_length - std::min(m_length, position)));
    for (size_t i = 0; i < frames;) {
        const auto b = static_cast<size_t>((position + i) / m_bucket);
        const auto end =
            static_cast<size_t>(std::min<uint64_t>(frames, (b + 1) * m_bucket - position));
        for (size_t o = 0; o < samples.size(); ++o) {
            float low = m_low[o][b], high = m_high[o][b];
            for (size_t k = i; k < end; ++k) {
                low = std::min(low, samples[o][k]);
                high = std::max(high, samples[o][k]);
            }
            m_low[o][b] = low;
            m_high[o][b] = high;
        }
        i = end;
    }
}

void RenderReport::Samples(uint64_t position, size_t frames,
                           const std::vector<const float *> &samples) {
    if (!m_file || frames == 0)
        return;
    Envelope(position, frames, samples);
    m_received = position + frames;
    // Runs of equal bits, stretch by stretch: a stretch ends on a multiple of m_stretch.
    for (size_t i = 0; i < frames;) {
        const uint64_t at = position + i;
        const uint64_t stretch_end = (at / m_stretch + 1) * m_stretch;
        const auto end = static_cast<size_t>(std::min<uint64_t>(frames, stretch_end - position));
        for (size_t o = 0; o < samples.size(); ++o) {
            std::vector<Run> &runs = m_runs[o];
            for (size_t k = i; k < end; ++k) {
                uint32_t bits, last = 0;
                std::memcpy(&bits, &samples[o][k], sizeof bits);
                if (!runs.empty())
                    std::memcpy(&last, &runs.back().value, sizeof last);
                if (!runs.empty() && bits == last)
                    ++runs.back().count;
                else
                    runs.push_back({samples[o][k], 1});
            }
        }
        i = end;
        if (position + end == stretch_end)
            EndStretch(stretch_end);
    }
}

void RenderReport::EndStretch(uint64_t end) {
    const uint64_t begin = m_stretch_begin;
    m_stretch_begin = end;
    if (end <= begin)
        return;
    // What is left of the budget. Once a stretch did not fit, only stretches of few runs (a
    // rest, a held level) are worth formatting: formatting every sample of a long varied render
    // to throw it away would take most of its time.
    const uint64_t left = kExactBytes - m_exact_bytes;
    uint64_t entries = 0;
    for (const std::vector<Run> &runs : m_runs)
        for (const Run &r : runs)
            entries += r.count >= kShortestRun ? 1 : r.count;
    // Each entry takes two bytes at the least ("0,").
    bool fits = 2 * entries <= left && (!m_budget_met || entries <= kStretchSamples / 64);
    m_text = "R.exact.push([" + std::to_string(begin) + "," + std::to_string(end);
    for (size_t o = 0; fits && o < m_runs.size(); ++o) {
        m_text += ",[";
        bool first = true;
        for (const Run &r : m_runs[o]) {
            const std::string value = JsNumber(r.value);
            if (r.count >= kShortestRun) {
                m_text += (first ? "[" : ",[") + value + "," + std::to_string(r.count) + "]";
                first = false;
            } else {
                for (uint32_t k = 0; k < r.count; ++k, first = false)
                    m_text += (first ? "" : ",") + value;
            }
            if (m_text.size() > left) {
                fits = false;
                break;
            }
        }
        m_text += ']';
    }
    m_text += "]);\n";
    if (!fits || m_text.size() > left) {
        m_exact = false;
        m_budget_met = true;
    } else {
        m_exact_bytes += m_text.size();
        m_file->Write(m_text.data(), m_text.size());
    }
    for (std::vector<Run> &runs : m_runs)
        runs.clear();
}

void RenderReport::WriteNumbers(const char *before, const float *values, size_t count) {
    // A piece at a time: a level holds up to a million numbers, a block of many outputs as many.
    m_text += before;
    m_text += '[';
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            m_text += ',';
        m_text += JsNumber(values[i]);
        if (m_text.size() > 65536) {
            m_file->Write(m_text.data(), m_text.size());
            m_text.clear();
        }
    }
    m_text += ']';
}

void RenderReport::Request(uint64_t sample, const std::string &text, int64_t clockSample) {
    if (!m_rows.empty() && m_rows.back().sample != sample)
        FlushLogRows();
    for (LogRow &row : m_rows)
        if (row.clock == clockSample && row.text == text) {
            ++row.count;
            return;
        }
    m_rows.push_back({sample, text, clockSample, 1});
}

void RenderReport::FlushLogRows() {
    for (const LogRow &row : m_rows) {
        ++m_log_total;
        if (m_log_rows >= kLogRows)
            continue;
        ++m_log_rows;
        m_log_text += "R.log.push([" + std::to_string(row.sample) + "," + JsString(row.text) + "," +
                      (row.clock == kNoClock ? std::string("null") : std::to_string(row.clock)) +
                      "," + std::to_string(row.count) + "]);\n";
    }
    m_rows.clear();
    if (m_log_text.size() > 65536) {
        m_file->Write(m_log_text.data(), m_log_text.size());
        m_log_text.clear();
    }
}

/// Writes `meta` out once it has grown past a block, so a long list never sits whole in memory.
void RenderReport::FlushMeta(std::string &meta) {
    if (meta.size() > 65536) {
        m_file->Write(meta.data(), meta.size());
        meta.clear();
    }
}

/// Appends the marks to `meta` as [sample, kind, ...]: notes [s, 0 off or 1 on, channel, key,
/// velocity], pin updates [s, 2, pin name, value], tempo changes [s, 3, microseconds per
/// quarter]. Written a piece at a time: there is one per event of the timeline.
void RenderReport::WriteMarks(std::string &meta, const RenderMarks &marks) {
    bool first_mark = true;
    marks.ForEach([&](const PlotMark &m) {
        meta += first_mark ? "[" : ",[";
        first_mark = false;
        meta += std::to_string(m.sample) + "," + std::to_string(static_cast<int>(m.kind)) + ",";
        switch (m.kind) {
        case PlotMark::Kind::NoteOff:
        case PlotMark::Kind::NoteOn:
            meta += std::to_string(m.channel) + "," + std::to_string(m.key) + "," +
                    std::to_string(m.velocity);
            break;
        case PlotMark::Kind::PinUpdate:
            meta += JsString(marks.PinName(m.pin)) + "," + JsString(m.value);
            break;
        case PlotMark::Kind::Tempo:
            meta += std::to_string(m.tempo);
            break;
        }
        meta += "]";
        FlushMeta(meta);
    });
}

/// Appends `list` to `meta` as [[begin, end], ...], a piece at a time: an hour of notes has
/// thousands.
void RenderReport::WriteSpans(std::string &meta, const std::vector<Span> &list) {
    meta += "[";
    for (size_t i = 0; i < list.size(); ++i) {
        meta += (i ? ",[" : "[") + std::to_string(list[i].begin) + "," +
                std::to_string(list[i].end) + "]";
        FlushMeta(meta);
    }
    meta += "]";
}

/// Writes the envelope's levels: from the finest bucket up, eight times coarser each, until a
/// view of the whole render needs at most 4000 points; each level written as it is made,
/// coarsened in place.
void RenderReport::WriteLevels() {
    uint64_t bucket = m_bucket;
    for (bool first = true;; first = false) {
        m_text =
            std::string(first ? "" : ",\n") + "{bucket: " + std::to_string(bucket) + ", min: [";
        for (size_t o = 0; o < m_low.size(); ++o)
            WriteNumbers(o ? "," : "", m_low[o].data(), m_low[o].size());
        m_text += "], max: [";
        for (size_t o = 0; o < m_high.size(); ++o)
            WriteNumbers(o ? "," : "", m_high[o].data(), m_high[o].size());
        m_text += "]}";
        m_file->Write(m_text.data(), m_text.size());
        if (m_low.empty() || m_low[0].size() <= 4000)
            break;
        for (size_t o = 0; o < m_low.size(); ++o) {
            std::vector<float> &low = m_low[o], &high = m_high[o];
            const size_t n = (low.size() + 7) / 8;
            for (size_t b = 0; b < n; ++b) {
                const size_t end = std::min(low.size(), 8 * b + 8);
                low[b] = *std::min_element(low.begin() + 8 * b, low.begin() + end);
                high[b] = *std::max_element(high.begin() + 8 * b, high.begin() + end);
            }
            low.resize(n);
            high.resize(n);
        }
        bucket *= 8;
    }
}

void RenderReport::Finish(const RenderResult &spans, const std::string &title,
                          const RenderMarks &marks) {
    if (!m_file)
        return;
    FlushLogRows();
    m_file->Write(m_log_text.data(), m_log_text.size());
    m_log_text.clear();
    EndStretch(m_received);
    if (m_received != m_length)
        m_exact = false; // fewer samples came than the length promised
    std::string meta = "R.meta = {title: " + JsString(title) + ", rate: " + std::to_string(m_rate) +
                       ", length: " + std::to_string(m_length) +
                       ", exact: " + (m_exact ? "true" : "false") + ", names: [";
    for (size_t o = 0; o < m_names.size(); ++o)
        meta += (o ? "," : "") + JsString(m_names[o]);
    meta += "],\n  marks: [";
    WriteMarks(meta, marks);
    meta += "],\n  statics: [";
    for (size_t o = 0; o < spans.static_spans.size(); ++o) {
        meta += o ? "," : "";
        WriteSpans(meta, spans.static_spans[o]);
    }
    meta += "],\n  sleeps: ";
    WriteSpans(meta, spans.sleep_spans);
    meta += ",\n  logTotal: " + std::to_string(m_log_total);
    meta += ",\n  levels: [";
    m_file->Write(meta.data(), meta.size());
    if (!m_exact)
        WriteLevels();
    const std::string tail = "]};\ndocument.title = R.meta.title;\n</script>\n" + ReportPageTail();
    m_file->Write(tail.data(), tail.size());
}
