#include "tools/host/outputs/Plot.h"

#include "tools/host/text/Utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

constexpr double kWidth = 960, kHeight = 452;
// Above the plot area: the title, a lane of pin and tempo marks, a lane of note marks. Below
// it: the time axis and the key.
constexpr double kLeft = 70, kRight = 24, kTop = 60, kBottom = 100;
constexpr double kOtherLane = 34, kNoteLane = 54; // baselines of the two lanes of marks
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kPlotHeight = kHeight - kTop - kBottom;
const char *const kColours[] = {"#1f5fa8", "#b5491a", "#2d8a3e", "#7a3e9d"};
// Notes by MIDI channel, 1 to 16; channel 1 green as the notes always were.
const char *const kChannelColours[] = {
    "#2d8a3e", "#c0392b", "#1f77b4", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22",
    "#17becf", "#d62728", "#ff7f0e", "#2ca02c", "#393b79", "#637939", "#8c6d31", "#843c39"};
const char *const kPinColour = "#6a3d9a", *const kTempoColour = "#222222";
// Marks closer than this many pixels are drawn as one group, whose tooltip says how many.
constexpr double kMarkSpacing = 6;
// Up to this many spans of one kind are drawn exactly; more as per-column coverage.
constexpr size_t kExactSpans = 200;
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
    /// The pixel column of a sample, 0 to kPlotWidth - 1.
    size_t Column(uint64_t sample) const {
        const double x = std::floor(X(static_cast<double>(sample)) - kLeft);
        return static_cast<size_t>(std::clamp(x, 0.0, kPlotWidth - 1));
    }
};

std::string Rect(double x, double y, double width, double height, const std::string &fill,
                 double opacity = 1) {
    return "<rect x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" +
           Number(std::max(0.5, width)) + "\" height=\"" + Number(height) + "\" fill=\"" + fill +
           (opacity < 1 ? "\" fill-opacity=\"" + Number(opacity) : std::string()) + "\"/>\n";
}

/// `spans` over the band [y, y + height): each span exactly when there are few, else each
/// pixel column shaded by how much of it the spans cover (in quarters), runs of equal shade as
/// one rectangle, so an hour of spans takes no more than a minute's.
void DrawSpanBand(std::string &svg, const std::vector<Span> &spans, const Scale &scale, double y,
                  double height, const char *fill) {
    if (spans.size() <= kExactSpans) {
        for (const Span &span : spans)
            svg += Rect(scale.X(static_cast<double>(span.begin)), y,
                        scale.X(static_cast<double>(span.end)) -
                            scale.X(static_cast<double>(span.begin)),
                        height, fill);
        return;
    }
    std::vector<double> covered(static_cast<size_t>(kPlotWidth), 0.0); // pixels, per column
    for (const Span &span : spans) {
        const double x0 = scale.X(static_cast<double>(span.begin)) - kLeft;
        const double x1 = scale.X(static_cast<double>(span.end)) - kLeft;
        for (auto c = static_cast<size_t>(std::max(0.0, std::floor(x0)));
             c < covered.size() && static_cast<double>(c) < x1; ++c)
            covered[c] += std::min<double>(x1, c + 1.0) - std::max<double>(x0, c);
    }
    for (size_t c = 0; c < covered.size();) {
        const double shade = std::round(std::min(1.0, covered[c]) * 4) / 4;
        size_t end = c + 1;
        while (end < covered.size() && std::round(std::min(1.0, covered[end]) * 4) / 4 == shade)
            ++end;
        if (shade > 0)
            svg += Rect(kLeft + static_cast<double>(c), y, static_cast<double>(end - c), height,
                        fill, shade);
        c = end;
    }
}

/// Static spans shaded over the plot area, and sleep spans as a band under the axis.
void DrawSpans(std::string &svg, const RenderResult &render, const Scale &scale) {
    for (const auto &spans : render.static_spans)
        DrawSpanBand(svg, spans, scale, kTop, kPlotHeight, "#e4e4e4");
    DrawSpanBand(svg, render.sleep_spans, scale, kTop + kPlotHeight + 4, 6, "#8a5fbf");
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
    svg += "<text x=\"" + Number(kLeft + kPlotWidth / 2) + "\" y=\"" +
           Number(kTop + kPlotHeight + 46) + "\" text-anchor=\"middle\">time (s)</text>\n";
    svg += "<text transform=\"translate(18 " + Number(kTop + kPlotHeight / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">level</text>\n";
}

bool IsNote(const PlotMark &m) {
    return m.kind == PlotMark::Kind::NoteOn || m.kind == PlotMark::Kind::NoteOff;
}

std::string Seconds(uint64_t sample, double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(sample) / rate);
    return text;
}

std::string Bpm(uint32_t microseconds_per_quarter) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g BPM", 60e6 / microseconds_per_quarter);
    return text;
}

/// What one mark is, in words, for its tooltip and label.
std::string Describe(const PlotMark &m, const RenderMarks &marks) {
    switch (m.kind) {
    case PlotMark::Kind::NoteOn:
    case PlotMark::Kind::NoteOff:
        return std::string(m.kind == PlotMark::Kind::NoteOn ? "note-on" : "note-off") + " " +
               std::to_string(m.key) + " velocity " + std::to_string(m.velocity) + ", channel " +
               std::to_string(m.channel);
    case PlotMark::Kind::PinUpdate:
        return marks.PinName(m.pin) + " = " + m.value;
    case PlotMark::Kind::Tempo:
        return "tempo " + Bpm(m.tempo);
    }
    return "";
}

/// The marks of one lane gathered per pixel column: how many of each kind and the first of
/// them. Its size is the plot's width whatever the number of marks.
struct MarkColumn {
    size_t count = 0;
    size_t ons = 0, offs = 0, pins = 0, tempos = 0;
    uint32_t channels = 0; // bit c - 1 for channel c
    uint64_t first = 0, last = 0;
    PlotMark mark; // the first
};

void Gather(std::vector<MarkColumn> &lane, const PlotMark &m, const Scale &scale) {
    MarkColumn &c = lane[scale.Column(m.sample)];
    if (c.count++ == 0) {
        c.mark = m;
        c.first = m.sample;
    }
    c.last = m.sample;
    c.ons += m.kind == PlotMark::Kind::NoteOn;
    c.offs += m.kind == PlotMark::Kind::NoteOff;
    c.pins += m.kind == PlotMark::Kind::PinUpdate;
    c.tempos += m.kind == PlotMark::Kind::Tempo;
    if (IsNote(m) && m.channel >= 1 && m.channel <= 16)
        c.channels |= 1u << (m.channel - 1);
}

/// One mark exactly at its sample: its glyph in its lane, a dashed line down the plot, a label
/// where there is room before the next mark (`room` pixels), and a tooltip.
void DrawSingle(std::string &svg, const PlotMark &m, const RenderMarks &marks, const Scale &scale,
                double room, double rate) {
    const double x = scale.X(static_cast<double>(m.sample));
    const std::string what = Describe(m, marks);
    const std::string title =
        "<title>" + Escape(what) + " at " + Seconds(m.sample, rate) + "</title>";
    std::string colour = m.kind == PlotMark::Kind::PinUpdate ? kPinColour
                         : m.kind == PlotMark::Kind::Tempo   ? kTempoColour
                                                           : kChannelColours[(m.channel + 15) % 16];
    if (m.kind == PlotMark::Kind::NoteOn) {
        const double y = kNoteLane;
        svg += "<path d=\"M" + Number(x - 4) + " " + Number(y) + " L" + Number(x + 4) + " " +
               Number(y) + " L" + Number(x) + " " + Number(y - 8) + " Z\" fill=\"" + colour +
               "\">" + title + "</path>\n";
    } else if (m.kind == PlotMark::Kind::NoteOff) {
        const double y = kNoteLane;
        svg += "<path d=\"M" + Number(x - 4) + " " + Number(y - 8) + " L" + Number(x + 4) + " " +
               Number(y - 8) + " L" + Number(x) + " " + Number(y) + " Z\" fill=\"" + colour +
               "\">" + title + "</path>\n";
    } else {
        const double y = kOtherLane;
        // A diamond for a pin update, a square for a tempo change.
        svg +=
            m.kind == PlotMark::Kind::PinUpdate
                ? "<path d=\"M" + Number(x) + " " + Number(y - 9) + " L" + Number(x + 4) + " " +
                      Number(y - 4.5) + " L" + Number(x) + " " + Number(y) + " L" + Number(x - 4) +
                      " " + Number(y - 4.5) + " Z\" fill=\"" + colour + "\">" + title + "</path>\n"
                : "<rect x=\"" + Number(x - 3.5) + "\" y=\"" + Number(y - 8) +
                      "\" width=\"7\" height=\"7\" fill=\"" + colour + "\">" + title + "</rect>\n";
        // The label only where it fits before the next mark of the lane (6.5 pixels a letter).
        if (room > 10 + 6.5 * static_cast<double>(what.size()))
            svg += "<text x=\"" + Number(x + 7) + "\" y=\"" + Number(y - 0.5) + "\" fill=\"" +
                   colour + "\">" + Escape(what) + "</text>\n";
    }
    svg += "<line x1=\"" + Number(x) + "\" x2=\"" + Number(x) + "\" y1=\"" + Number(kTop) +
           "\" y2=\"" + Number(kTop + kPlotHeight) + "\" stroke=\"" + colour +
           "\" stroke-width=\"0.5\" stroke-dasharray=\"" +
           (m.kind == PlotMark::Kind::NoteOn ? "3 3" : "1 2") + "\">" + title + "</line>\n";
}

/// Columns [begin, end) of a lane holding more than one mark, as one bar with a tooltip that
/// says how many and of what: the marks of a crowded stretch do not hatch over the signal.
void DrawGroup(std::string &svg, const std::vector<MarkColumn> &lane, size_t begin, size_t end,
               double y, double rate) {
    MarkColumn sum;
    sum.first = lane[begin].first;
    for (size_t c = begin; c < end; ++c) {
        const MarkColumn &m = lane[c];
        if (m.count == 0)
            continue;
        sum.count += m.count;
        sum.ons += m.ons;
        sum.offs += m.offs;
        sum.pins += m.pins;
        sum.tempos += m.tempos;
        sum.channels |= m.channels;
        sum.last = m.last;
    }
    std::string what = std::to_string(sum.count) + " marks from " + Seconds(sum.first, rate) +
                       " to " + Seconds(sum.last, rate) + ":";
    const std::pair<size_t, const char *> kinds[] = {{sum.ons, " note-ons"},
                                                     {sum.offs, " note-offs"},
                                                     {sum.pins, " pin updates"},
                                                     {sum.tempos, " tempo changes"}};
    bool first = true;
    for (const auto &[n, name] : kinds)
        if (n > 0) {
            what += (first ? " " : ", ") + std::to_string(n) + name;
            first = false;
        }
    std::string colour = "#666666"; // several channels, or not notes
    if (sum.channels != 0 && (sum.channels & (sum.channels - 1)) == 0) {
        size_t channel = 0;
        while ((sum.channels >> channel) != 1u)
            ++channel;
        colour = kChannelColours[channel];
        what += " on channel " + std::to_string(channel + 1);
    }
    // At least 4 pixels wide, centred on its columns, so a group of one column shows.
    const double width = std::max(4.0, static_cast<double>(end - begin));
    const double x = kLeft + (static_cast<double>(begin + end) - width) / 2;
    svg += "<rect x=\"" + Number(x) + "\" y=\"" + Number(y - 8) + "\" width=\"" + Number(width) +
           "\" height=\"8\" fill=\"" + colour + "\" fill-opacity=\"0.6\"><title>" + Escape(what) +
           "</title></rect>\n";
}

/// One lane of marks: a lone mark exactly at its sample; marks closer than kMarkSpacing pixels
/// as one group.
void DrawLane(std::string &svg, const std::vector<MarkColumn> &lane, const RenderMarks &marks,
              const Scale &scale, double y, double rate) {
    std::vector<size_t> used;
    for (size_t c = 0; c < lane.size(); ++c)
        if (lane[c].count > 0)
            used.push_back(c);
    for (size_t i = 0; i < used.size();) {
        size_t k = i + 1;
        while (k < used.size() && static_cast<double>(used[k] - used[i]) < kMarkSpacing)
            ++k;
        const size_t begin = used[i], end = used[k - 1] + 1;
        if (k == i + 1 && lane[begin].count == 1) {
            const double next = k < used.size() ? static_cast<double>(used[k]) : kPlotWidth;
            DrawSingle(svg, lane[begin].mark, marks, scale, next - static_cast<double>(begin),
                       rate);
        } else {
            DrawGroup(svg, lane, begin, end, y, rate);
        }
        i = k;
    }
}

/// The marks, thinned per lane: notes along the upper edge, pin updates and tempo changes above
/// them. Answers the channels that notes were on (bit c - 1 for channel c) and the kinds seen.
struct Seen {
    uint32_t channels = 0;
    bool pins = false, tempos = false, groups = false;
};

Seen DrawMarks(std::string &svg, const RenderMarks &marks, const Scale &scale, double rate) {
    std::vector<MarkColumn> notes(static_cast<size_t>(kPlotWidth));
    std::vector<MarkColumn> others(static_cast<size_t>(kPlotWidth));
    Seen seen;
    marks.ForEach([&](const PlotMark &m) {
        Gather(IsNote(m) ? notes : others, m, scale);
        if (IsNote(m) && m.channel >= 1 && m.channel <= 16)
            seen.channels |= 1u << (m.channel - 1);
        seen.pins = seen.pins || m.kind == PlotMark::Kind::PinUpdate;
        seen.tempos = seen.tempos || m.kind == PlotMark::Kind::Tempo;
    });
    for (const auto *lane : {&notes, &others})
        for (size_t c = 0; c < lane->size(); ++c)
            seen.groups = seen.groups || (*lane)[c].count > 1 ||
                          (c > 0 && (*lane)[c].count > 0 && (*lane)[c - 1].count > 0);
    DrawLane(svg, notes, marks, scale, kNoteLane, rate);
    DrawLane(svg, others, marks, scale, kOtherLane, rate);
    return seen;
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

/// The key under the plot, in words: each output's colour and name, the shadings, and every kind
/// of mark the plot holds, wrapping to a new row where a row is full. Answers the baseline of
/// its last row.
double DrawKey(std::string &svg, const std::vector<std::string> &names, const Seen &seen) {
    double x = kLeft, y = kTop + kPlotHeight + 68;
    svg += "<g id=\"key\">\n";
    auto entry = [&](const std::string &glyph, const std::string &words) {
        const double width = 22 + 6.5 * static_cast<double>(words.size()) + 16;
        if (x + width > kWidth - kRight && x > kLeft) {
            x = kLeft;
            y += 18;
        }
        // The glyph is drawn with its origin at (0, 0) on the text's baseline.
        svg += "<g transform=\"translate(" + Number(x) + " " + Number(y) + ")\">" + glyph +
               "<text x=\"22\" y=\"0\">" + Escape(words) + "</text></g>\n";
        x += width;
    };
    for (size_t o = 0; o < names.size(); ++o)
        entry("<line x1=\"0\" x2=\"18\" y1=\"-4\" y2=\"-4\" stroke=\"" +
                  std::string(kColours[o % 4]) + "\" stroke-width=\"2\"/>",
              names[o]); // the name alone, as the legend of any plot
    entry("<rect x=\"2\" y=\"-10\" width=\"14\" height=\"10\" fill=\"#e4e4e4\" "
          "stroke=\"#999999\"/>",
          "shaded: the module reported the output Static (holding its value)");
    entry("<rect x=\"2\" y=\"-7\" width=\"14\" height=\"6\" fill=\"#8a5fbf\"/>",
          "bar under the axis: asleep, the host did not call the module");
    for (uint32_t c = 0; c < 16; ++c)
        if (seen.channels & (1u << c)) {
            const std::string colour = kChannelColours[c];
            entry("<path d=\"M2 0 L10 0 L6 -8 Z\" fill=\"" + colour +
                      "\"/><path d=\"M11 -8 L19 -8 L15 0 Z\" fill=\"" + colour + "\"/>",
                  "note-on (up) and note-off (down), MIDI channel " + std::to_string(c + 1));
        }
    if (seen.pins)
        entry("<path d=\"M9 -9 L13 -4.5 L9 0 L5 -4.5 Z\" fill=\"" + std::string(kPinColour) +
                  "\"/>",
              "pin update: pin = value");
    if (seen.tempos)
        entry("<rect x=\"5.5\" y=\"-8\" width=\"7\" height=\"7\" fill=\"" +
                  std::string(kTempoColour) + "\"/>",
              "tempo change of the MIDI file");
    if (seen.groups)
        entry("<rect x=\"0\" y=\"-8\" width=\"18\" height=\"8\" fill=\"#666666\" "
              "fill-opacity=\"0.6\"/>",
              "bar in a lane: several marks within a few pixels (its tooltip says how many)");
    svg += "</g>\n";
    return y;
}

} // namespace

std::string RenderSvgPlot(const PlotInput &input) {
    const PlotColumns &signal = *input.signal;
    const uint64_t length = signal.Length();
    const double seconds = std::max(1.0, static_cast<double>(length)) / input.sample_rate;
    const float peak = signal.Peak();
    const double level_step = NiceStep(peak, 4);
    const Scale scale{length, level_step, std::ceil(peak / level_step) * level_step};

    std::string body = "<text x=\"" + Number(kLeft) + "\" y=\"20\" font-size=\"15\">" +
                       Escape(input.title) + "</text>\n";
    DrawSpans(body, *input.render, scale); // first, under everything else
    DrawAxes(body, scale, seconds, input.sample_rate);
    const Seen seen =
        input.marks ? DrawMarks(body, *input.marks, scale, input.sample_rate) : Seen{};
    DrawSignal(body, signal, input.names.size(), scale);
    // The key's rows set the height.
    const double height = std::max(kHeight, DrawKey(body, input.names, seen) + 12);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(kWidth) +
                      "\" height=\"" + Number(height) + "\" viewBox=\"0 0 " + Number(kWidth) + " " +
                      Number(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += body;
    svg += "</svg>\n";
    return svg;
}
