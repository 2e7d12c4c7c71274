// The scope every report page draws its signals in: a uPlot plot of samples labelled in time,
// with value ticks written alike, drag to zoom and the hover reading exact values; and zooming
// within the samples a scope holds. Uses ReportBase and ReportMarks; report.js and validate.js
// draw with it.
const ReportScope = (function () {
  'use strict';
  const { COLORS, fmt9, visible } = ReportBase;
  const { shade, drawMarks, hoverMarks } = ReportMarks;

  // Time as seconds, or minutes:seconds once a render reaches a minute, with `decimals` digits.
  function clock(seconds, decimals, minutes) {
    const sign = seconds < 0 ? '-' : '';
    const t = Math.abs(seconds);
    if (!minutes) return `${sign}${t.toFixed(decimals)} s`;
    let m = Math.floor(t / 60);
    let text = (t - 60 * m).toFixed(decimals);
    if (Number(text) >= 60) { m += 1; text = (0).toFixed(decimals); } // rounded up to a minute
    return `${sign}${m}:${Number(text) < 10 ? '0' : ''}${text}`;
  }

  // Tick steps, ascending: in seconds (whole milliseconds up, then minutes and hours) and in
  // samples (whole ones: no tick between two samples).
  const SECOND_STEPS = [0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30,
    60, 120, 300, 600, 900, 1800, 3600, 7200, 18000, 36000, 86400];
  const SAMPLE_STEPS = [];
  for (let p = 1; p < 1e13; p *= 10) SAMPLE_STEPS.push(p, 2 * p, 5 * p);
  // A view this many samples wide or narrower is labelled in sample numbers.
  const SAMPLE_AXIS = 500;
  const AXIS_FONT = '12px system-ui, sans-serif';
  const measure = document.createElement('canvas').getContext('2d');
  measure.font = AXIS_FONT;

  // The x axis of a scope: ticks on whole samples, labelled in time (or sample numbers when
  // zoomed deep), as many as fit without two labels touching.
  function timeAxis(scope) {
    const rate = scope.rate;
    const minutes = scope.last / rate >= 60;
    let labels = new Map(); // tick sample -> its label, from the last splits
    return {
      drawn: () => [...labels],
      font: AXIS_FONT,
      space: 10,
      splits(u, i, min, max) {
        const width = u.bbox.width / devicePixelRatio;
        const perPixel = Math.max(max - min, 1e-9) / Math.max(width, 1);
        const inSamples = max - min + 1 <= SAMPLE_AXIS;
        const steps = inSamples ? SAMPLE_STEPS : SECOND_STEPS;
        for (const step of steps) {
          const stepSamples = inSamples ? step : step * rate;
          const decimals = inSamples ? 0 : Math.max(0, Math.ceil(-Math.log10(step) - 1e-9));
          const first = Math.ceil(min / stepSamples);
          const last = Math.floor(max / stepSamples);
          if (last - first > 2000) continue;
          const ticks = new Map();
          let widest = 0;
          for (let k = first; k <= last; ++k) {
            const at = Math.round(k * stepSamples);
            if (at < min || at > max || ticks.has(at)) continue;
            const label = inSamples ? String(at) : clock(k * step, decimals, minutes);
            const half = measure.measureText(label).width / 2;
            // A label must not run past the canvas: the value axis's 70 px on the left, a few
            // on the right.
            if ((at - min) / perPixel + 70 < half || (max - at) / perPixel + 4 < half) continue;
            ticks.set(at, label);
            widest = Math.max(widest, 2 * half);
          }
          // Neighbouring labels, centred on their ticks, keep 10 px apart at the least.
          if (stepSamples / perPixel >= widest + 10 || step === steps[steps.length - 1]) {
            labels = ticks;
            return [...ticks.keys()];
          }
        }
        labels = new Map();
        return [];
      },
      values: (u, splits) => splits.map((v) => labels.get(v) ?? ''),
    };
  }

  // Value ticks labelled with the fewest digits that tell every tick apart exactly: 0.995,
  // 0.9975, 1 rather than 0.995, 0.998, 1.
  function valueLabels(u, splits) {
    const finite = splits.filter((v) => Number.isFinite(v));
    if (finite.length < 2) return splits.map((v) => fmt9(v));
    const step = Math.abs(finite[1] - finite[0]);
    const big = Math.max(...finite.map(Math.abs));
    const exponential = big >= 1e6 || (big > 0 && step < 1e-4);
    for (let d = 0; d <= 15; ++d) {
      const text = (v) => (exponential ? v.toExponential(d) : v.toFixed(d));
      if (finite.every((v) => Math.abs(Number(text(v)) - v) <= step * 1e-6))
        return splits.map((v) => (v === 0 ? '0' : text(v)));
    }
    return splits.map((v) => fmt9(v));
  }

  // A value scale that follows the data in view at any magnitude, so a difference of 1e-39
  // fills the plot as one of 1 does: the lowest and highest visible values, a twentieth of
  // their distance added on each side; a flat line at v gets [v - |v|, v + |v|], at 0 [-1, 1].
  function fitRange(u, low, high) {
    if (!Number.isFinite(low) || !Number.isFinite(high)) return [-1, 1];
    if (low === high) return low === 0 ? [-1, 1] : [low - Math.abs(low), high + Math.abs(high)];
    const pad = (high - low) / 20;
    return [low - pad, high + pad];
  }

  // Ticks for such a scale: steps of 1, 2, 2.5 or 5 times a power of ten, 30 pixels apart at the
  // least and three at the most, whatever the magnitude (the plotting library's own steps end
  // at 1e-16).
  function fitSplits(u, i, min, max) {
    const pixels = u.bbox.height / devicePixelRatio;
    const wanted = (max - min) / Math.max(3, Math.floor(pixels / 30));
    if (!(wanted > 0) || !Number.isFinite(wanted)) return [min, max];
    const power = 10 ** Math.floor(Math.log10(wanted));
    const step = [1, 2, 2.5, 5, 10].map((f) => f * power).find((s) => s >= wanted);
    const ticks = [];
    for (let k = Math.ceil(min / step); k <= Math.floor(max / step); ++k) ticks.push(k * step);
    return ticks;
  }

  // One scope: x in samples labelled in time, a line per series, drag to zoom, hover for exact
  // values. `scope.view(a, b, pixels)`, when given, answers the data for the samples [a, b] of
  // a plot `pixels` wide; otherwise the scope holds `scope.x` and the series' values.
  // `scope.fit`: the value scale follows the data in view (fitRange); `scope.height`: CSS
  // pixels (360); `scope.onScale(plot)`: called after each change of the view.
  function makeScope(container, scope) {
    const rate = scope.rate;
    const minutes = scope.last / rate >= 60;
    // The data drawn: {x, ends, bucket, count, ...}, a point standing for the samples x[i] to
    // ends[i].
    let shown = null;
    const describe = (v, idx) => {
      if (v == null) return '–';
      const lo = Math.round(v);
      const hi = shown && shown.ends && idx != null ? shown.ends[idx] : lo;
      if (hi <= lo) return `${lo} (${clock(lo / rate, 6, minutes)})`;
      return `${lo}–${hi} (${clock(lo / rate, 6, minutes)} – ${clock(hi / rate, 6, minutes)})`;
    };
    const seriesOf = (list) => list.map((s, i) => ({
      label: s.name,
      stroke: s.color || COLORS[i % COLORS.length],
      width: 1.5,
      value: (u, v) => fmt9(v),
      paths: s.stepped ? uPlot.paths.stepped({ align: 1 }) : undefined,
      points: { show: (u) => !s.stepped && visible(u) <= 200 },
    }));
    const pixels = () => Math.max(1, container.clientWidth);
    let first = null;
    if (scope.view) {
      first = scope.view(0, scope.last, pixels());
      shown = first;
    }
    const listed = first ? first.series : scope.series;
    const xAxis = timeAxis(scope);
    let yLabels = [];
    const options = {
      width: pixels(),
      height: scope.height || 360,
      scales: { x: { time: false }, ...(scope.fit ? { y: { range: fitRange } } : {}) },
      axes: [xAxis, {
        font: AXIS_FONT, size: 70, values: (u, splits) => (yLabels = valueLabels(u, splits)),
        ...(scope.fit ? { splits: fitSplits } : {}),
      }],
      cursor: {
        drag: { x: true, y: false },
        focus: { prox: 16 },
        // Plots of one key share the cursor: hovering one shows the same sample in the others.
        ...(scope.sync ? { sync: { key: scope.sync } } : {}),
        // The point under the cursor is the one whose samples it is on.
        dataIdx: (u, si, idx, at) => {
          if (!shown || at == null || !shown.count) return idx;
          const x = shown.x, n = Math.round(at);
          let lo = 0, hi = shown.count - 1;
          while (lo < hi) {
            const mid = (lo + hi + 1) >> 1;
            if (x[mid] <= n) lo = mid; else hi = mid - 1;
          }
          return lo;
        },
      },
      legend: { live: true },
      series: [{ label: 'sample', value: (u, v, si, idx) => describe(v, idx) }, ...seriesOf(listed)],
      hooks: {
        drawClear: [(u) => shade(u, scope)],
        draw: [(u) => drawMarks(u, scope)],
        setCursor: [(u) => hoverMarks(u, scope)],
        setScale: [(u, key) => {
          if (key !== 'x') return;
          if (scope.onScale) scope.onScale(u);
          // A zoom by drag (or a resize): the data for the new view, once uPlot is done.
          if (scope.view) queueMicrotask(() => show(u.scales.x.min, u.scales.x.max));
        }],
      },
    };
    const data = first ? [first.x, ...first.series.map((s) => s.values)]
      : [scope.x, ...scope.series.map((s) => s.values)];
    const plot = new uPlot(options, data, container);
    // Shows the samples [min, max] with the data for them, at once: the series change when
    // the view changes kind (each sample, or lowest and highest per point).
    let shownFor = null;
    function show(min, max) {
      const key = `${min} ${max} ${pixels()}`;
      if (key === shownFor) return;
      shownFor = key;
      const next = scope.view(min, max, pixels());
      const names = (d) => d.series.map((s) => s.name).join('\n');
      plot.batch(() => {
        if (names(next) !== names(shown)) {
          for (let i = plot.series.length - 1; i > 0; --i) plot.delSeries(i);
          for (const s of seriesOf(next.series)) plot.addSeries(s);
        }
        shown = next;
        plot.setData([next.x, ...next.series.map((s) => s.values)], false);
        plot.setScale('x', { min, max });
      });
      if (scope.onZoom) scope.onZoom(plot, shown);
    }
    // The plot follows its container's width (the window's, on the render page).
    let width = pixels();
    new ResizeObserver(() => {
      if (pixels() === width) return;
      width = pixels();
      plot.setSize({ width, height: plot.height });
      if (scope.view) show(plot.scales.x.min, plot.scales.x.max);
    }).observe(container);
    if (scope.view) show(0, scope.last);
    plot.show = scope.view ? show : (min, max) => plot.setScale('x', { min, max });
    plot.shown = () => shown;
    // The axes' labels as last drawn: x as [sample, label], y as labels.
    plot.ticks = () => ({ x: xAxis.drawn(), y: yLabels });
    return plot;
  }

  function range(n, step, first) {
    const x = new Array(n);
    for (let i = 0; i < n; ++i) x[i] = first + i * step;
    return x;
  }

  // Zooming within the samples [first, last] a scope holds.
  function zoomer(plot, first, last) {
    return {
      zoom(a, b) {
        // The window moved inside [first, last]: a log row may lie before the render.
        const width = Math.min(b - a, last - first);
        const min = Math.min(Math.max(first, a), last - width);
        plot.show(min, min + width);
      },
      reset() {
        plot.show(first, last);
      },
    };
  }

  return { clock, makeScope, range, zoomer };
})();
