// The page of a module-host report: a zoomable scope of a render, or a validator's verdicts with
// a scope of the two renders that differ. The host writes the data into `R` before this script;
// uPlot draws. Everything is offline: nothing is fetched.
(function () {
  'use strict';
  const { COLORS, el } = ReportBase;
  const { makeKey } = ReportMarks;
  const { clock, makeScope, zoomer } = ReportScope;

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

  const root = document.getElementById('report');
  if (R.kind === 'render') renderPage(root);
  else ReportValidate.page(root);
})();
