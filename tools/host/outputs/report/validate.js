// The validator's page: the failures summed up at the top (contract findings first), each a
// link to its scope; the table of every check; and for each failed comparison its two renders
// overlaid, each named by what it was, with their difference (candidate - reference) under them
// on a scale of its own, the events of the window marked. Uses ReportBase, ReportMarks and
// ReportScope; report.js calls ReportValidate.page.
const ReportValidate = (function () {
  'use strict';
  const { COLORS, fmt9, el } = ReportBase;
  const { makeScope, range, zoomer } = ReportScope;
  const DIFFERENCE = COLORS[3];

  // The failed checks in the order to read them: a finding that breaks the host contract is the
  // likely cause of the differences after it. Each links to its place in the table. Then the
  // checks not judged (renders cut short), which keep the run from passing too. Whether a check
  // breaks the contract is its result's breaks_contract, which the row reads too.
  function summary(root, checks) {
    const failed = checks.filter((c) => c.verdict === 'failed');
    const unjudged = checks.filter((c) => c.verdict === 'not judged');
    const box = root.appendChild(el('div', { id: 'summary' }));
    const ordered = [...failed.filter((c) => c.breaks_contract),
      ...failed.filter((c) => !c.breaks_contract)];
    if (!failed.length) {
      box.appendChild(el('p', {}, 'No check failed.'));
    } else {
      box.appendChild(el('h2', {}, `${failed.length} check${failed.length > 1 ? 's' : ''} failed`));
      const list = box.appendChild(el('ol', {}));
      for (const c of ordered) {
        const item = list.appendChild(el('li', { 'data-check': c.check }));
        item.appendChild(el('a', { href: `#failure-${c.check}` }, c.check));
        item.appendChild(document.createTextNode(
          (c.breaks_contract ? ' (breaks the host contract)' : '') + `: ${c.detail}`));
      }
    }
    if (unjudged.length) {
      box.appendChild(el('h2', {}, `${unjudged.length} check${unjudged.length > 1 ? 's' : ''} ` +
        'not judged'));
      const list = box.appendChild(el('ul', { class: 'not-judged' }));
      for (const c of unjudged)
        list.appendChild(el('li', { 'data-check': c.check }, `${c.check}: ${c.detail}`));
    }
    return ordered.map((c) => c.check);
  }

  // Keeps the x views of `plots` together: a zoom of one is a zoom of all.
  function linked() {
    const plots = [];
    const follow = (u) => {
      const { min, max } = u.scales.x;
      for (const p of plots)
        if (p !== u && (p.scales.x.min !== min || p.scales.x.max !== max))
          p.setScale('x', { min, max });
    };
    return { plots, follow };
  }

  // A failed comparison's scopes in `cell`: the renders overlaid, then their difference. The
  // samples come as JSON has them: numbers, and the strings "NaN", "Infinity", "-Infinity".
  function traceScopes(cell, c, rate) {
    const t = { ...c.trace, a: c.trace.a.map(Number), b: c.trace.b.map(Number) };
    const last = t.begin + t.a.length - 1;
    const pin = t.pin || t.label || `output ${t.output}`;
    const [reference, candidate] = t.names;
    const difference = t.a.map((v, i) => {
      const d = t.b[i] - v;
      return Number.isNaN(d) ? null : d;
    });
    let widest = 0, widestAt = t.at; // the difference largest in size, and its sample
    difference.forEach((d, i) => {
      if (d != null && Math.abs(d) > Math.abs(widest)) { widest = d; widestAt = t.begin + i; }
    });
    cell.appendChild(el('p', { class: 'trace-caption' }, `${t.label || pin}, samples ${t.begin} ` +
      `to ${last}: "${reference}" against "${candidate}". They first differ at sample ${t.at} ` +
      '(the orange line). Drag across either plot to zoom both; hover for exact values.'));
    const hover = cell.appendChild(el('p', { class: 'hint mark-hover' }, '\u00a0'));
    const views = linked();
    const common = { x: range(t.a.length, 1, t.begin), rate, marked: t.at, last, fit: true,
      marks: t.marks || [], hover, onScale: views.follow, sync: `trace-${c.check}` };
    const plot = makeScope(cell.appendChild(el('div', { class: 'scope' })), { ...common,
      series: [{ name: `${pin}: ${reference}`, values: t.a },
        { name: `${pin}: ${candidate}`, values: t.b }] });
    cell.appendChild(el('p', { class: 'difference-caption' }, `The difference, ${pin} of ` +
      `"${candidate}" minus "${reference}", on a scale of its own: ` + (widest !== 0
      ? `the largest in size in the window is ${fmt9(widest)}, at sample ${widestAt}.`
      : 'zero throughout. The two renders differ in their bits only (the sign of a zero, or ' +
        'the bits of a NaN).')));
    const diff = makeScope(cell.appendChild(el('div', { class: 'scope difference' })), {
      ...common, height: 200,
      series: [{ name: `${pin}: difference`, values: difference, color: DIFFERENCE }] });
    views.plots.push(plot, diff);
    cell.appendChild(el('p', { class: 'hint' }, 'Marks: the orange line is the first differing ' +
      'sample; a solid line with a triangle up is a note-on, a dashed one with a triangle down a ' +
      'note-off (coloured by MIDI channel), a dotted purple line with a diamond a pin update; a ' +
      'bar along the top holds several marks too close to tell apart (hover it).'));
    const z = zoomer(plot, t.begin, last);
    const reset = cell.appendChild(el('button', {}, 'Reset zoom'));
    reset.addEventListener('click', z.reset);
    return { check: c.check, plot, difference: diff, at: t.at, begin: t.begin, names: t.names,
      pin, marks: common.marks, zoom: z.zoom, reset: z.reset };
  }

  function page(root) {
    const m = R.meta;
    root.appendChild(el('h1', {}, `module-host validate ${m.library}`));
    root.appendChild(el('p', { id: 'facts' }, `seed ${m.seed}, level ${m.level}: ${m.summary}`));
    const failed = summary(root, m.checks);
    const table = root.appendChild(el('table', { id: 'checks' }));
    const head = table.appendChild(el('tr'));
    for (const h of ['verdict', 'check', 'what must hold', 'time (s)', 'detail'])
      head.appendChild(el('th', {}, h));
    const traces = [];
    for (const c of m.checks) {
      const row = table.appendChild(el('tr', { class: c.verdict.replace(' ', '-'),
        'data-check': c.check }));
      row.appendChild(el('td', { class: 'verdict' }, c.verdict));
      row.appendChild(el('td', {}, c.check));
      row.appendChild(el('td', {}, c.description));
      row.appendChild(el('td', {}, c.seconds.toFixed(3)));
      row.appendChild(el('td', {}, c.detail));
      if (c.verdict !== 'failed') continue;
      const cell = el('td', { colspan: '5', class: 'failure' });
      table.appendChild(el('tr', { class: 'failure', id: `failure-${c.check}` })).appendChild(cell);
      if (c.breaks_contract) {
        // As the text has it: any failure that does not break the contract is one it may cause.
        const differences = m.checks.some((o) => o.verdict === 'failed' && !o.breaks_contract);
        cell.appendChild(el('p', { class: 'leads' }, 'This breaks the host contract' +
          (differences ? ': the likely cause of the differences listed after it.' : '.')));
      }
      cell.appendChild(el('p', {}, 'Reproduce: ')).appendChild(el('code', {}, c.reproduce));
      if (c.trace) traces.push(traceScopes(cell, c, m.rate));
    }
    // The page's scripting interface (docs/user-guide.md).
    window.report = { kind: 'validate', traces, failed, ready: true };
  }

  return { page };
})();
