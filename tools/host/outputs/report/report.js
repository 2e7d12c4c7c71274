// The page of a module-host report: a zoomable scope of a render, or a validator's verdicts with
// a scope of the two renders that differ. The host writes the data into `R` before this script;
// uPlot draws. Everything is offline: nothing is fetched.
(function () {
  'use strict';

  const COLORS = ['#1f5fa8', '#b5491a', '#2a8a3e', '#7a3fa0', '#a08a1f', '#1f8a8a'];
  const ON = '#2a8a3e';
  const OFF = '#b5491a';
  const MARKED = '#e08a00';

  // A value with 9 significant digits, enough to tell any two 32-bit floats apart.
  function fmt9(v) {
    if (v == null) return '–';
    if (!Number.isFinite(v)) return String(v);
    return String(Number(v.toPrecision(9)));
  }

  function el(tag, attrs, text) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, v);
    if (text != null) node.textContent = text;
    return node;
  }

  // Samples visible on the x scale.
  function visible(u) {
    return (u.scales.x.max - u.scales.x.min) + 1;
  }

  // Shading under the series: Static spans per output, sleep spans as a bar along the bottom.
  function shade(u, scope) {
    const ctx = u.ctx;
    const { left, top, width, height } = u.bbox;
    const span = (b, e) => {
      const x0 = Math.max(left, u.valToPos(b - 0.5, 'x', true));
      const x1 = Math.min(left + width, u.valToPos(e - 0.5, 'x', true));
      return x1 > x0 ? [x0, x1 - x0] : null;
    };
    ctx.save();
    (scope.statics || []).forEach((list, o) => {
      ctx.fillStyle = COLORS[o % COLORS.length] + '22';
      for (const [b, e] of list) {
        const s = span(b, e);
        if (s) ctx.fillRect(s[0], top, s[1], height);
      }
    });
    ctx.fillStyle = '#88888877';
    for (const [b, e] of scope.sleeps || []) {
      const s = span(b, e);
      if (s) ctx.fillRect(s[0], top + height - 6 * devicePixelRatio, s[1], 6 * devicePixelRatio);
    }
    ctx.restore();
  }

  // Note marks (on solid, off dashed) and the marked sample of a validator trace.
  function marks(u, scope) {
    const ctx = u.ctx;
    const { left, top, width, height } = u.bbox;
    const line = (sample, color, dash) => {
      const x = u.valToPos(sample, 'x', true);
      if (x < left || x > left + width) return;
      ctx.strokeStyle = color;
      ctx.setLineDash(dash);
      ctx.beginPath();
      ctx.moveTo(x, top);
      ctx.lineTo(x, top + height);
      ctx.stroke();
    };
    ctx.save();
    ctx.lineWidth = devicePixelRatio;
    for (const [sample, on] of scope.marks || []) line(sample, on ? ON : OFF, on ? [] : [4, 3]);
    if (scope.marked != null) {
      ctx.lineWidth = 2 * devicePixelRatio;
      line(scope.marked, MARKED, []);
    }
    ctx.restore();
  }

  // One scope: x in samples, a line per series, drag to zoom, hover for exact values.
  function makeScope(container, scope) {
    const rate = scope.rate;
    const series = [{
      label: 'sample',
      value: (u, v) => (v == null ? '–' : `${Math.round(v)} (${(v / rate).toFixed(6)} s)`),
    }];
    scope.series.forEach((s, i) => series.push({
      label: s.name,
      stroke: s.color || COLORS[i % COLORS.length],
      width: 1.5,
      value: (u, v) => fmt9(v),
      points: { show: (u) => visible(u) <= 200 },
    }));
    const options = {
      width: Math.max(600, container.clientWidth || 900),
      height: 360,
      scales: { x: { time: false } },
      cursor: { drag: { x: true, y: false }, focus: { prox: 16 } },
      legend: { live: true },
      series,
      hooks: {
        drawClear: [(u) => shade(u, scope)],
        draw: [(u) => marks(u, scope)],
        setScale: [(u, key) => { if (key === 'x' && scope.onZoom) scope.onZoom(u); }],
      },
    };
    return new uPlot(options, [scope.x, ...scope.series.map((s) => s.values)], container);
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
        plot.setScale('x', { min, max: min + width });
      },
      reset() {
        plot.setScale('x', { min: first, max: last });
      },
    };
  }

  function renderPage(root) {
    const m = R.meta;
    root.appendChild(el('h1', {}, m.title));
    const facts = `${m.length} samples at ${m.rate} Hz (${(m.length / m.rate).toFixed(3)} s)` +
      (m.exact ? '' : ` — too long to carry every sample: each point is the lowest and highest ` +
        `sample of its stretch; the exact samples are in the CSV (--csv)`);
    root.appendChild(el('p', { id: 'facts' }, facts));
    const bar = root.appendChild(el('div', { class: 'bar' }));
    const reset = bar.appendChild(el('button', { id: 'reset' }, 'Reset zoom'));
    bar.appendChild(el('span', { class: 'hint' },
      'Drag across the plot to zoom, down to single samples; hover for exact values.'));
    const holder = root.appendChild(el('div', { id: 'scope' }));

    let scope;
    if (m.exact) {
      const outputs = m.names.map(() => []);
      for (const chunk of R.chunks)
        chunk.forEach((values, o) => { for (const v of values) outputs[o].push(v); });
      scope = {
        x: range(m.length, 1, 0), rate: m.rate, marks: m.marks, statics: m.statics,
        sleeps: m.sleeps, series: m.names.map((name, o) => ({ name, values: outputs[o] })),
      };
    } else {
      // The envelope: a resolution per zoom, the finest whose points the view can hold.
      const level = (lo, hi) => {
        let chosen = m.levels[0];
        for (const l of m.levels) if ((hi - lo) / l.bucket <= 4000) chosen = l;
        return chosen;
      };
      const data = (l) => [range(l.min[0].length, l.bucket, 0),
        ...m.names.flatMap((_, o) => [l.min[o], l.max[o]])];
      const first = m.levels[0];
      let shown = first;
      scope = {
        x: data(first)[0], rate: m.rate, marks: m.marks, statics: m.statics, sleeps: m.sleeps,
        series: m.names.flatMap((name, o) => [
          { name: name + ' (lowest)', values: first.min[o], color: COLORS[o % COLORS.length] },
          { name: name + ' (highest)', values: first.max[o], color: COLORS[o % COLORS.length] }]),
        onZoom(u) {
          const l = level(u.scales.x.min, u.scales.x.max);
          if (l !== shown) {
            shown = l;
            u.setData(data(l), false);
          }
        },
      };
    }
    const plot = makeScope(holder, scope);
    const z = zoomer(plot, 0, m.length - 1);
    reset.addEventListener('click', () => z.reset());

    if (m.log.length) {
      root.appendChild(el('h2', {}, 'Requests the module made of the host'));
      if (m.logTotal > m.log.length)
        root.appendChild(el('p', {}, `The first ${m.log.length} of ${m.logTotal}; ` +
          'the whole log is in --log.'));
      root.appendChild(el('p', { class: 'hint' }, 'Click a row to move the view to its sample.'));
      const table = root.appendChild(el('table', { id: 'log' }));
      const head = table.appendChild(el('tr'));
      for (const h of ['sample', 'time (s)', 'request']) head.appendChild(el('th', {}, h));
      for (const [sample, text] of m.log) {
        const row = table.appendChild(el('tr', { 'data-sample': String(sample) }));
        row.appendChild(el('td', {}, String(sample)));
        row.appendChild(el('td', {}, (sample / m.rate).toFixed(6)));
        row.appendChild(el('td', {}, text));
        row.addEventListener('click', () => {
          for (const picked of table.querySelectorAll('.picked')) picked.classList.remove('picked');
          row.classList.add('picked');
          z.zoom(sample - 50, sample + 50);
          holder.scrollIntoView({ block: 'nearest' });
        });
      }
    }
    window.report = { kind: 'render', plot, marks: m.marks, zoom: z.zoom, reset: z.reset,
      length: m.length, ready: true };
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
