#include "tools/host/outputs/Plot.h"

#include "tools/host/text/Utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

constexpr double kWidth = 960, kHeight = 400;
constexpr double kLeft = 70, kRight = 24, kTop = 44, kBottom = 64;
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kPlotHeight = kHeight - kTop - kBottom;
const char *const kColours[] = {"#1f5fa8", "#b5491a", "#2d8a3e", "#7a3e9d"};
// Columns of all outputs together: a column per pixel for each of up to four outputs (one per
// colour); more outputs share these, so the plot's memory and size do not grow with them.
constexpr size_t kColumnBudget = 4 * static_cast<size_t>(kPlotWidth);

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

/// Text for an XML element or attribute, well-formed for any bytes: markup characters become
/// entities; control characters (which XML 1.0 cannot hold, not even as references) and bytes
/// that are not UTF-8 become U+FFFD.
std::string Escape(const std::string &text) {
    const std::string replacement = "\xEF\xBF\xBD";
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c == '<')
                out += "&lt;";
            else if (c == '>')
                out += "&gt;";
            else if (c == '&')
                out += "&amp;";
            else if (c == '"')
                out += "&quot;";
            else if (c < 0x20 && c != '\t' && c != '\n')
                out += replacement;
            else if (c == 0x7F)
                out += replacement;
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        const size_t length = Utf8SequenceLength(text, i);
        if (length > 0) {
            out.append(text, i, length);
            i += length;
        } else {
            out += replacement;
            ++i;
        }
    }
    return out;
}

/// A round step for about `count` ticks over `range`.
double NiceStep(double range, int count) {
    const double raw = range / count;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (raw <= factor * magnitude)
            return factor * magnitude;
    return 10 * magnitude;
}

std::string FormatTick(double value, double step) {
    char text[32];
    int decimals = 0; // as many as the step needs: 0.25 takes two
    for (double scaled = step; decimals < 6 && std::fabs(scaled - std::round(scaled)) > 1e-6;
         scaled *= 10)
        ++decimals;
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace

PlotColumns::PlotColumns(size_t outputs, uint64_t length)
    : m_length(length),
      m_count(std::min(static_cast<size_t>(kPlotWidth),
                       std::max<size_t>(1, kColumnBudget / std::max<size_t>(1, outputs)))) {
    if (length < m_count)
        m_short.assign(outputs, std::vector<float>(static_cast<size_t>(length), 0.0f));
    else
        m_columns.assign(outputs, std::vector<Column>(m_count));
}

void PlotColumns::Add(uint64_t position, size_t frames, const std::vector<const float *> &samples) {
    const uint64_t columns = m_count;
    // In locals, not through the columns: stores to a float member could alias the samples.
    float peak = m_peak;
    for (size_t o = 0; o < samples.size(); ++o) {
        const float *values = samples[o];
        for (size_t k = 0; k < frames; ++k)
            if (values[k] > peak && values[k] != INFINITY) // finite: NaN is never above
                peak = values[k];
        if (!m_short.empty()) {
            for (size_t k = 0; k < frames && position + k < m_length; ++k)
                m_short[o][static_cast<size_t>(position + k)] = values[k];
            continue;
        }
        // A column's stretch at a time. Column c holds [floor(L c / C), floor(L (c + 1) / C)).
        for (size_t k = 0; k < frames && position + k < m_length;) {
            const uint64_t c = ((position + k + 1) * columns - 1) / m_length;
            const auto end = static_cast<size_t>(
                std::min<uint64_t>(frames, m_length * (c + 1) / columns - position));
            Column &column = m_columns[o][static_cast<size_t>(c)];
            if (!column.seen) {
                column = {position + k, position + k, values[k], values[k], true};
                ++k;
            }
            float low = column.low, high = column.high;
            uint64_t low_at = column.low_at, high_at = column.high_at;
            for (; k < end; ++k) {
                if (values[k] < low) {
                    low = values[k];
                    low_at = position + k;
                }
                if (values[k] > high) {
                    high = values[k];
                    high_at = position + k;
                }
            }
            column.low = low;
            column.high = high;
            column.low_at = low_at;
            column.high_at = high_at;
        }
    }
    m_peak = peak;
}

PlotColumns::Column PlotColumns::At(size_t o, size_t column) const {
    if (m_short.empty())
        return m_columns[o][column];
    const auto at = static_cast<uint64_t>(m_length * column / m_count);
    const float value = m_short[o][static_cast<size_t>(at)];
    return {at, at, value, value, true};
}

namespace {

/// Where a sample and a level fall on the page: the plot area spans the render's length and
/// levels from 0 to `level_top`.
struct Scale {
    uint64_t length;   // samples
    double level_step; // between level grid lines
    double level_top;
    double X(double sample) const {
        return kLeft + kPlotWidth * sample / std::max<double>(1.0, static_cast<double>(length));
    }
    double Y(double level) const { return kTop + kPlotHeight * (1.0 - level / level_top); }
};

/// Static spans shaded over the plot area, and sleep spans as a band under the axis.
void DrawSpans(std::string &svg, const RenderResult &render, const Scale &scale) {
    for (const auto &spans : render.static_spans)
        for (const Span &span : spans)
            svg += "<rect x=\"" + Number(scale.X(span.begin)) + "\" y=\"" + Number(kTop) +
                   "\" width=\"" + Number(std::max(0.5, scale.X(span.end) - scale.X(span.begin))) +
                   "\" height=\"" + Number(kPlotHeight) + "\" fill=\"#e4e4e4\"/>\n";
    for (const Span &span : render.sleep_spans)
        svg += "<rect x=\"" + Number(scale.X(span.begin)) + "\" y=\"" +
               Number(kTop + kPlotHeight + 4) + "\" width=\"" +
               Number(std::max(0.5, scale.X(span.end) - scale.X(span.begin))) +
               "\" height=\"6\" fill=\"#8a5fbf\"/>\n";
}

/// The level grid and its ticks, the time ticks (`seconds` long at `sample_rate`), the frame
/// and the axis titles.
void DrawAxes(std::string &svg, const Scale &scale, double seconds, double sample_rate) {
    for (double level = 0; level <= scale.level_top + 1e-9; level += scale.level_step) {
        const double y = scale.Y(level);
        svg += "<line x1=\"" + Number(kLeft) + "\" x2=\"" + Number(kLeft + kPlotWidth) +
               "\" y1=\"" + Number(y) + "\" y2=\"" + Number(y) +
               "\" stroke=\"#cccccc\" stroke-width=\"0.5\"/>\n";
        svg += "<text x=\"" + Number(kLeft - 8) + "\" y=\"" + Number(y + 4) +
               "\" text-anchor=\"end\">" + FormatTick(level, scale.level_step) + "</text>\n";
    }
    const double time_step = NiceStep(seconds, 8);
    for (double t = 0; t <= seconds + 1e-9; t += time_step) {
        const double x = scale.X(t * sample_rate);
        svg += "<line x1=\"" + Number(x) + "\" x2=\"" + Number(x) + "\" y1=\"" +
               Number(kTop + kPlotHeight) + "\" y2=\"" + Number(kTop + kPlotHeight + 14) +
               "\" stroke=\"#444444\"/>\n";
        svg += "<text x=\"" + Number(x) + "\" y=\"" + Number(kTop + kPlotHeight + 28) +
               "\" text-anchor=\"middle\">" + FormatTick(t, time_step) + "</text>\n";
    }
    svg += "<rect x=\"" + Number(kLeft) + "\" y=\"" + Number(kTop) + "\" width=\"" +
           Number(kPlotWidth) + "\" height=\"" + Number(kPlotHeight) +
           "\" fill=\"none\" stroke=\"#444444\"/>\n";
    svg += "<text x=\"" + Number(kLeft + kPlotWidth / 2) + "\" y=\"" + Number(kHeight - 12) +
           "\" text-anchor=\"middle\">time (s)</text>\n";
    svg += "<text transform=\"translate(18 " + Number(kTop + kPlotHeight / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">level</text>\n";
}

/// Note marks along the top edge: up triangles for note-ons, down for note-offs.
void DrawMarks(std::string &svg, const std::vector<PlotMark> &marks, const Scale &scale) {
    for (const PlotMark &mark : marks) {
        const double x = scale.X(static_cast<double>(mark.sample));
        const double y = kTop - 4;
        svg += mark.note_on ? "<path d=\"M" + Number(x - 4) + " " + Number(y) + " L" +
                                  Number(x + 4) + " " + Number(y) + " L" + Number(x) + " " +
                                  Number(y - 8) + " Z\" fill=\"#2d8a3e\"/>\n"
                            : "<path d=\"M" + Number(x - 4) + " " + Number(y - 8) + " L" +
                                  Number(x + 4) + " " + Number(y - 8) + " L" + Number(x) + " " +
                                  Number(y) + " Z\" fill=\"#c0392b\"/>\n";
        svg += "<line x1=\"" + Number(x) + "\" x2=\"" + Number(x) + "\" y1=\"" + Number(kTop) +
               "\" y2=\"" + Number(kTop + kPlotHeight) + "\" stroke=\"" +
               (mark.note_on ? "#2d8a3e" : "#c0392b") +
               "\" stroke-width=\"0.5\" stroke-dasharray=\"3 3\"/>\n";
    }
}

/// The signal of each of `outputs`: per pixel column its extremes, in the order they occur.
void DrawSignal(std::string &svg, const PlotColumns &signal, size_t outputs, const Scale &scale) {
    for (size_t o = 0; o < outputs; ++o) {
        std::string points;
        for (size_t column = 0; column < signal.Columns() && scale.length > 0; ++column) {
            const PlotColumns::Column c = signal.At(o, column);
            if (!c.seen)
                break;
            const bool low_first = c.low_at <= c.high_at;
            points += Number(scale.X(static_cast<double>(low_first ? c.low_at : c.high_at))) + "," +
                      Number(scale.Y(low_first ? c.low : c.high)) + " ";
            points += Number(scale.X(static_cast<double>(low_first ? c.high_at : c.low_at))) + "," +
                      Number(scale.Y(low_first ? c.high : c.low)) + " ";
        }
        svg += "<polyline fill=\"none\" stroke=\"" + std::string(kColours[o % 4]) +
               "\" stroke-width=\"1.5\" points=\"" + points + "\"/>\n";
    }
}

/// The legend above the plot: each output's colour and name, then the Static and asleep
/// shadings and the note marks.
void DrawLegend(std::string &svg, const std::vector<std::string> &names) {
    double x = kLeft + kPlotWidth - 430;
    const double y = 24;
    for (size_t o = 0; o < names.size(); ++o) {
        svg += "<line x1=\"" + Number(x) + "\" x2=\"" + Number(x + 18) + "\" y1=\"" +
               Number(y - 4) + "\" y2=\"" + Number(y - 4) + "\" stroke=\"" + kColours[o % 4] +
               "\" stroke-width=\"2\"/><text x=\"" + Number(x + 22) + "\" y=\"" + Number(y) +
               "\">" + Escape(names[o]) + "</text>\n";
        x += 90;
    }
    svg += "<rect x=\"" + Number(x) + "\" y=\"" + Number(y - 10) +
           "\" width=\"14\" height=\"10\" fill=\"#e4e4e4\" stroke=\"#999999\"/><text x=\"" +
           Number(x + 18) + "\" y=\"" + Number(y) + "\">Static</text>\n";
    x += 70;
    svg += "<rect x=\"" + Number(x) + "\" y=\"" + Number(y - 7) +
           "\" width=\"14\" height=\"6\" fill=\"#8a5fbf\"/><text x=\"" + Number(x + 18) +
           "\" y=\"" + Number(y) + "\">asleep</text>\n";
    x += 70;
    svg += "<path d=\"M" + Number(x) + " " + Number(y) + " L" + Number(x + 8) + " " + Number(y) +
           " L" + Number(x + 4) + " " + Number(y - 8) + " Z\" fill=\"#2d8a3e\"/><text x=\"" +
           Number(x + 12) + "\" y=\"" + Number(y) + "\">on</text>\n";
    x += 40;
    svg += "<path d=\"M" + Number(x) + " " + Number(y - 8) + " L" + Number(x + 8) + " " +
           Number(y - 8) + " L" + Number(x + 4) + " " + Number(y) +
           " Z\" fill=\"#c0392b\"/><text x=\"" + Number(x + 12) + "\" y=\"" + Number(y) +
           "\">off</text>\n";
}

} // namespace

std::string RenderSvgPlot(const PlotInput &input) {
    const PlotColumns &signal = *input.signal;
    const uint64_t length = signal.Length();
    const double seconds = std::max(1.0, static_cast<double>(length)) / input.sample_rate;
    const float peak = signal.Peak();
    const double level_step = NiceStep(peak, 4);
    const Scale scale{length, level_step, std::ceil(peak / level_step) * level_step};

    std::string svg;
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(kWidth) + "\" height=\"" +
           Number(kHeight) + "\" viewBox=\"0 0 " + Number(kWidth) + " " + Number(kHeight) +
           "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"" + Number(kLeft) + "\" y=\"24\" font-size=\"15\">" + Escape(input.title) +
           "</text>\n";
    DrawSpans(svg, *input.render, scale); // first, under everything else
    DrawAxes(svg, scale, seconds, input.sample_rate);
    DrawMarks(svg, input.marks, scale);
    DrawSignal(svg, signal, input.names.size(), scale);
    DrawLegend(svg, input.names);
    svg += "</svg>\n";
    return svg;
}
