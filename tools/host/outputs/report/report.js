// The page of a module-host report: a zoomable scope of a render, or a validator's verdicts with
// a scope of the two renders that differ. The host writes the data into `R` before this script;
// uPlot draws. Everything is offline: nothing is fetched.
(function () {
  'use strict';
  const { COLORS, fmt9, el, visible } = ReportBase;
  const { shade, drawMarks, hoverMarks, makeKey } = ReportMarks;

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

  // One scope: x in samples labelled in time, a line per series, drag to zoom, hover for exact
  // values. `scope.view(a, b, pixels)`, when given, answers the data for the samples [a, b] of
  // a plot `pixels` wide; otherwise the scope holds `scope.x` and the series' values.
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
      height: 360,
      scales: { x: { time: false } },
      axes: [xAxis, {
        font: AXIS_FONT, size: 70, values: (u, splits) => (yLabels = valueLabels(u, splits)),
      }],
      cursor: {
        drag: { x: true, y: false },
        focus: { prox: 16 },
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

  // Samples of a render page, from the stretches it carries exactly (R.exact: per output a
  // list of samples, a run of equal ones as [value, count]) and, where a stretch did not fit
  // the host's budget, the envelope's levels (m.levels, finest first).
  function renderData(m) {
    const n = m.names.length;
    const covered = []; // [begin, end) of the exact stretches, neighbours joined
    const counts = new Array(n).fill(0);
    for (const s of R.exact) {
      for (let o = 0; o < n; ++o) counts[o] += s[2 + o].length;
      const last = covered[covered.length - 1];
      if (last && last[1] === s[0]) last[1] = s[1];
      else covered.push([s[0], s[1]]);
    }
    // Per output, each run's first sample and value, in order.
    const runs = counts.map((c) => ({ starts: new Float64Array(c), values: new Float64Array(c) }));
    runs.forEach(({ starts, values }, o) => {
      let k = 0;
      for (const s of R.exact) {
        let at = s[0];
        for (const e of s[2 + o]) {
          starts[k] = at;
          if (Array.isArray(e)) { values[k] = e[0]; at += e[1]; } else { values[k] = e; at += 1; }
          ++k;
        }
      }
    });
    R.exact = null; // decoded: the page's arrays can go

    const exactHolds = (a, b) => covered.some(([begin, end]) => begin <= a && b < end);
    // The run that holds sample `at`: the last that starts at or before it.
    const runAt = (starts, at) => {
      let lo = 0, hi = starts.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (starts[mid] <= at) lo = mid; else hi = mid - 1;
      }
      return lo;
    };
    const say = (per, how) => (per === 1 ? 'Each point is one sample.' :
      `Each point stands for ${per.toLocaleString('en')} samples: the lowest and highest of ` +
      `them ${how}. Zoom in for ${how === 'as carried' ? 'single samples' : 'more detail'}.`);
    const envelopeSeries = (low, high) => m.names.flatMap((name, o) => [
      { name: name + ' (lowest)', values: low[o], color: COLORS[o % COLORS.length], stepped: true },
      { name: name + ' (highest)', values: high[o], color: COLORS[o % COLORS.length], stepped: true }]);

    // The data for the samples [a, b] in a plot `pixels` wide: every sample where the page
    // carries them and they are few enough to tell apart; else lowest and highest per stretch
    // of samples, from the exact runs or from the finest envelope level that fits.
    function view(a, b, pixels) {
      a = Math.max(0, Math.ceil(a));
      b = Math.min(m.length - 1, Math.floor(b));
      if (b < a) b = a;
      const width = b - a + 1;
      if (exactHolds(a, b) && width <= 2 * pixels) {
        const x = new Array(width);
        for (let i = 0; i < width; ++i) x[i] = a + i;
        const series = m.names.map((name, o) => {
          const { starts, values } = runs[o];
          const v = new Array(width);
          for (let i = 0, k = runAt(starts, a); i < width; ++i) {
            while (k + 1 < starts.length && starts[k + 1] <= a + i) ++k;
            v[i] = values[k];
          }
          return { name, values: v };
        });
        return { x, ends: x, series, bucket: 1, count: width, exact: true, says: say(1) };
      }
      if (exactHolds(a, b)) {
        // Buckets on multiples of `per` samples, the first and last cut to the view.
        const per = Math.ceil(width / pixels);
        const k0 = Math.floor(a / per), k1 = Math.floor(b / per);
        const x = [], ends = [];
        for (let k = k0; k <= k1; ++k) {
          x.push(Math.max(a, k * per));
          ends.push(Math.min(b, k * per + per - 1));
        }
        const low = [], high = [];
        runs.forEach(({ starts, values }, o) => {
          low[o] = new Array(x.length);
          high[o] = new Array(x.length);
          let r = runAt(starts, x[0]);
          for (let i = 0; i < x.length; ++i) {
            const last = ends[i];
            while (r + 1 < starts.length && starts[r + 1] <= x[i]) ++r;
            let lo = values[r], hi = values[r];
            while (r + 1 < starts.length && starts[r + 1] <= last) {
              ++r;
              lo = Math.min(lo, values[r]);
              hi = Math.max(hi, values[r]);
            }
            low[o][i] = lo;
            high[o][i] = hi;
          }
        });
        return { x, ends, series: envelopeSeries(low, high), bucket: per, count: x.length,
          exact: true, says: say(per, 'as carried') };
      }
      // The envelope: its finest level whose buckets in view the plot can show.
      const levels = m.levels;
      if (!levels.length || !m.names.length)
        return { x: [], ends: [], series: [], bucket: 1, count: 0, exact: false, says: '' };
      let level = levels[levels.length - 1];
      for (const l of levels) {
        if (Math.ceil(width / l.bucket) <= 2 * pixels) { level = l; break; }
      }
      // Its buckets inside the view; when fewer than two are, those the view touches.
      const per = level.bucket, buckets = level.min[0].length;
      const upto = b + 1 >= m.length ? buckets : Math.floor((b + 1) / per);
      let k0 = Math.ceil(a / per), k1 = Math.min(buckets, upto) - 1;
      if (k1 - k0 < 1) {
        k0 = Math.floor(a / per);
        k1 = Math.min(buckets - 1, Math.floor(b / per));
      }
      const x = [], ends = [];
      for (let k = k0; k <= k1; ++k) {
        x.push(k * per);
        ends.push(Math.min(m.length - 1, k * per + per - 1));
      }
      const low = level.min.map((l) => l.slice(k0, k1 + 1));
      const high = level.max.map((l) => l.slice(k0, k1 + 1));
      return { x, ends, series: envelopeSeries(low, high), bucket: per, count: x.length,
        exact: false,
        says: say(level.bucket, 'from the envelope') +
          ' The page could not carry every sample here; the exact samples are in the CSV (--csv).' };
    }
    return { view, covered };
  }

  function renderPage(root) {
    const m = R.meta;
    root.appendChild(el('h1', {}, m.title));
    const seconds = m.length / m.rate;
    const facts = `${m.length} samples at ${m.rate} Hz (${clock(seconds, 3, seconds >= 60)})` +
      (m.exact ? ', every sample carried' : ' — too long or too varied to carry every sample: ' +
        'the page carries them where they fit and elsewhere, for each point, the lowest and ' +
        'highest sample of its stretch; the exact samples are in the CSV (--csv)');
    root.appendChild(el('p', { id: 'facts' }, facts));
    const bar = root.appendChild(el('div', { class: 'bar' }));
    const reset = bar.appendChild(el('button', { id: 'reset' }, 'Reset zoom'));
    bar.appendChild(el('span', { class: 'hint' },
      'Drag across the plot to zoom, down to single samples; hover for exact values.'));
    // The plot with the key beside it (below it where the window is narrow).
    const row = root.appendChild(el('div', { id: 'plot-row' }));
    const column = row.appendChild(el('div', { id: 'plot-column' }));
    const holder = column.appendChild(el('div', { id: 'scope' }));

    const data = renderData(m);
    const resolution = column.insertBefore(el('p', { id: 'resolution', class: 'hint' }), holder);
    const scope = {
      rate: m.rate, last: m.length - 1, marks: m.marks, statics: m.statics, sleeps: m.sleeps,
      view: data.view,
      onZoom(u, shown) { resolution.textContent = shown.says; },
    };
    scope.hover = column.appendChild(el('p', { id: 'mark-hover', class: 'hint' }, '\u00a0'));
    row.appendChild(makeKey(scope, m.names));
    const plot = makeScope(holder, scope);
    const z = zoomer(plot, 0, m.length - 1);
    reset.addEventListener('click', () => z.reset());
    const log = R.log.length ? logTable(root, m, R.log, z, holder) : null;
    // The page's scripting interface (docs/user-guide.md): `shown()` is what the plot draws,
    // its samples per point (`bucket`) and whether they are the exact samples.
    window.report = { kind: 'render', plot, marks: m.marks, zoom: z.zoom, reset: z.reset,
      length: m.length, shown: () => plot.shown(), drawnMarks: () => scope.drawn, log,
      ready: true };
  }

  // The request log: one row per request (a request repeated at one host sample, in one block,
  // once with its count), the host's sample and time, the request, and for a state report the sample its
  // clock names (said to lie outside the render where it does). Long logs are shown a page at a
  // time and can be filtered by the request's words; a row moves the view to its samples.
  function logTable(root, m, rows, z, holder) {
    const PAGE = 500;
    root.appendChild(el('h2', {}, 'Requests the module made of the host'));
    if (m.logTotal > rows.length)
      root.appendChild(el('p', {}, `The first ${rows.length} of ${m.logTotal} rows; ` +
        'the whole log is in --log.'));
    root.appendChild(el('p', { class: 'hint' }, 'Click a row to move the view to its sample. ' +
      '"clock names" is the sample a state report\'s clock stands for.'));
    const bar = root.appendChild(el('div', { class: 'bar', id: 'log-bar' }));
    const filter = bar.appendChild(el('input', { id: 'log-filter', type: 'search',
      placeholder: 'filter: words of the request', 'aria-label': 'filter the log' }));
    const prev = bar.appendChild(el('button', { id: 'log-prev' }, '◀ earlier'));
    const next = bar.appendChild(el('button', { id: 'log-next' }, 'later ▶'));
    const where = bar.appendChild(el('span', { id: 'log-where', class: 'hint' }));
    const table = root.appendChild(el('table', { id: 'log' }));
    const text = (r) => {
      const [sample, request, clock, count] = r;
      let t = request;
      if (clock != null) {
        if (clock < 0) t += ` — clock names sample ${clock}, before the render`;
        else if (clock >= m.length) t += ` — clock names sample ${clock}, after the render ends`;
        else if (clock < sample) t += ` — clock names sample ${clock}, before the block`;
        else if (clock !== sample) t += ` — clock names sample ${clock}`;
      }
      return count > 1 ? `${t} (×${count} at this sample)` : t;
    };
    let shown = rows, first = 0;
    const draw = () => {
      table.textContent = '';
      const head = table.appendChild(el('tr'));
      for (const h of ['sample', 'time (s)', 'request']) head.appendChild(el('th', {}, h));
      for (const r of shown.slice(first, first + PAGE)) {
        const [sample, , clock] = r;
        const outside = clock != null && (clock < 0 || clock >= m.length);
        const row = table.appendChild(el('tr', { 'data-sample': String(sample),
          class: outside ? 'outside' : '' }));
        row.appendChild(el('td', {}, String(sample)));
        row.appendChild(el('td', {}, (sample / m.rate).toFixed(6)));
        row.appendChild(el('td', {}, text(r)));
        row.addEventListener('click', () => {
          for (const picked of table.querySelectorAll('.picked')) picked.classList.remove('picked');
          row.classList.add('picked');
          // The host's sample and, inside the render, the sample the clock names.
          const inside = clock != null && !outside ? clock : sample;
          z.zoom(Math.min(sample, inside) - 50, Math.max(sample, inside) + 50);
          holder.scrollIntoView({ block: 'nearest' });
        });
      }
      where.textContent = shown.length ? `rows ${first + 1} to ${Math.min(shown.length,
        first + PAGE)} of ${shown.length}` + (shown !== rows ? ` matching (of ${rows.length})` : '')
        : 'no row matches';
      prev.disabled = first === 0;
      next.disabled = first + PAGE >= shown.length;
    };
    prev.addEventListener('click', () => { first = Math.max(0, first - PAGE); draw(); });
    next.addEventListener('click', () => { first += PAGE; draw(); });
    filter.addEventListener('input', () => {
      const words = filter.value.trim().toLowerCase().split(/\s+/).filter(Boolean);
      shown = words.length ? rows.filter((r) => {
        const t = (String(r[0]) + ' ' + text(r)).toLowerCase();
        return words.every((w) => t.includes(w));
      }) : rows;
      first = 0;
      draw();
    });
    draw();
    return { page: PAGE, rows: () => shown.length };
  }

  function validatePage(root) {
    const m = R.meta;
    root.appendChild(el('h1', {}, `module-host validate ${m.library}`));
    root.appendChild(el('p', { id: 'facts' }, `seed ${m.seed}, level ${m.level}: ${m.summary}`));
    const table = root.appendChild(el('table', { id: 'checks' }));
    const head = table.appendChild(el('tr'));
    for (const h of ['verdict', 'check', 'what must hold', 'time (s)', 'detail'])
      head.appendChild(el('th', {}, h));
    const traces = [];
    for (const c of m.checks) {
      const row = table.appendChild(el('tr', { class: c.verdict, 'data-check': c.name }));
      row.appendChild(el('td', { class: 'verdict' }, c.verdict));
      row.appendChild(el('td', {}, c.name));
      row.appendChild(el('td', {}, c.description));
      row.appendChild(el('td', {}, c.seconds.toFixed(3)));
      row.appendChild(el('td', {}, c.detail));
      if (c.verdict !== 'failed') continue;
      const cell = el('td', { colspan: '5', class: 'failure' });
      table.appendChild(el('tr', { class: 'failure' })).appendChild(cell);
      if (c.leads) {
        cell.appendChild(el('p', { class: 'leads' }, 'This breaks the host contract: the likely ' +
          'cause of the differences listed after it.'));
      }
      cell.appendChild(el('p', {}, 'Reproduce: ')).appendChild(el('code', {}, c.reproduce));
      const t = c.trace;
      if (!t) continue;
      cell.appendChild(el('p', {}, `${t.label || 'Output ' + t.output}, samples ${t.begin} to ` +
        `${t.begin + t.a.length - 1}; the two renders first differ at sample ${t.at} ` +
        '(marked). Drag to zoom; hover for exact values.'));
      const holder = cell.appendChild(el('div', { class: 'scope' }));
      const plot = makeScope(holder, {
        x: range(t.a.length, 1, t.begin), rate: m.rate, marked: t.at,
        last: t.begin + t.a.length - 1,
        series: [{ name: t.names[0], values: t.a }, { name: t.names[1], values: t.b }],
      });
      const z = zoomer(plot, t.begin, t.begin + t.a.length - 1);
      const reset = cell.appendChild(el('button', {}, 'Reset zoom'));
      reset.addEventListener('click', z.reset);
      traces.push({ check: c.name, plot, at: t.at, begin: t.begin, zoom: z.zoom });
    }
    window.report = { kind: 'validate', traces, ready: true };
  }

  const root = document.getElementById('report');
  if (R.kind === 'render') renderPage(root);
  else validatePage(root);
})();
