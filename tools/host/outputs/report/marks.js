// The marks and spans of a report's plot, drawn over and under its series, and the key beside
// it that says in words what each kind means. Uses ReportBase (base.js); report.js draws with it.
const ReportMarks = (function () {
  'use strict';
  const { COLORS, MARKED, el } = ReportBase;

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

  // Marks: notes [sample, 0 off | 1 on, channel, key, velocity], pin updates [sample, 2, pin,
  // value], tempo changes [sample, 3, microseconds per quarter note]. Notes coloured by MIDI
  // channel (1 green, as ever), pins purple, tempo near black.
  const CHANNELS = ['#2d8a3e', '#c0392b', '#1f77b4', '#9467bd', '#8c564b', '#e377c2', '#7f7f7f',
    '#bcbd22', '#17becf', '#d62728', '#ff7f0e', '#2ca02c', '#393b79', '#637939', '#8c6d31',
    '#843c39'];
  const PIN = '#6a3d9a';
  const TEMPO = '#222222';
  const GROUP = '#666666';
  // Marks closer than this many CSS pixels are drawn as one group; hovering says how many.
  const SPACING = 6;
  const LANE = 10; // CSS pixels of each lane of marks along the plot's top

  const isNote = (m) => m[1] <= 1;
  const markColour = (m) => (isNote(m) ? CHANNELS[(m[2] - 1) & 15] : m[1] === 2 ? PIN : TEMPO);
  function bpm(us) { return Number((60e6 / us).toPrecision(4)) + ' BPM'; }
  function describe(m) {
    if (m[1] === 2) return `${m[2]} = ${m[3]}`;
    if (m[1] === 3) return `tempo ${bpm(m[2])}`;
    return `${m[1] ? 'note-on' : 'note-off'} ${m[3]} velocity ${m[4]}, channel ${m[2]}`;
  }
  // What a group of marks holds, in words.
  function summarize(list, rate) {
    const count = (k) => list.filter((m) => m[1] === k).length;
    const parts = [[count(1), 'note-on'], [count(0), 'note-off'], [count(2), 'pin update'],
      [count(3), 'tempo change']].filter(([n]) => n > 0).map(([n, w]) => `${n} ${w}${n > 1 ? 's' : ''}`);
    const channels = [...new Set(list.filter(isNote).map((m) => m[2]))].sort((a, b) => a - b);
    const first = list[0][0], last = list[list.length - 1][0];
    return `${list.length} marks, samples ${first} to ${last} (${(first / rate).toFixed(3)} to ` +
      `${(last / rate).toFixed(3)} s): ${parts.join(', ')}` +
      (channels.length ? ` on channel${channels.length > 1 ? 's' : ''} ${channels.join(', ')}` : '');
  }

  // The marks in view, thinned per lane (notes on top, pin and tempo marks below them): a mark
  // alone within SPACING pixels is drawn exactly at its sample, down the whole plot; closer ones
  // as one bar in the lane. Answers what was drawn, for the hover and for scripts.
  function layMarks(u, list) {
    const groups = [];
    const lanes = [list.filter(isNote), list.filter((m) => !isNote(m))];
    lanes.forEach((lane, which) => {
      let group = null;
      for (const m of lane) {
        if (m[0] < u.scales.x.min || m[0] > u.scales.x.max) continue;
        const x = u.valToPos(m[0], 'x'); // CSS pixels
        if (group && x - group.x0 < SPACING) {
          group.marks.push(m);
          group.x1 = x;
        } else {
          group = { lane: which, x0: x, x1: x, marks: [m] };
          groups.push(group);
        }
      }
    });
    for (const g of groups) g.exact = g.marks.length === 1;
    return groups;
  }

  function drawMarks(u, scope) {
    const ctx = u.ctx;
    const dpr = devicePixelRatio;
    const { left, top, width, height } = u.bbox;
    const groups = layMarks(u, scope.marks || []);
    ctx.save();
    ctx.lineWidth = dpr;
    groups.forEach((g, i) => {
      const laneTop = top + g.lane * LANE * dpr;
      if (!g.exact) {
        const w = Math.max(4, g.x1 - g.x0) * dpr;
        const channels = new Set(g.marks.map((m) => (isNote(m) ? m[2] : -1)));
        ctx.fillStyle = (channels.size === 1 ? markColour(g.marks[0]) : GROUP) + 'aa';
        ctx.fillRect(left + ((g.x0 + g.x1) / 2) * dpr - w / 2, laneTop + 1, w, (LANE - 2) * dpr);
        return;
      }
      const m = g.marks[0];
      const x = left + g.x0 * dpr;
      if (x < left || x > left + width) return;
      const colour = markColour(m);
      ctx.strokeStyle = colour;
      ctx.fillStyle = colour;
      ctx.setLineDash(m[1] === 1 ? [] : m[1] === 0 ? [4 * dpr, 3 * dpr] :
        m[1] === 2 ? [1 * dpr, 2 * dpr] : [6 * dpr, 2 * dpr, 1 * dpr, 2 * dpr]);
      ctx.beginPath();
      ctx.moveTo(x, top);
      ctx.lineTo(x, top + height);
      ctx.stroke();
      // The glyph in its lane: a triangle up for a note-on, down for a note-off, a diamond for
      // a pin update, a square for a tempo change; pin and tempo marks labelled where there is
      // room before the next mark of the lane.
      const h = (LANE - 2) * dpr, y = laneTop + 1, r = 4 * dpr;
      ctx.beginPath();
      if (m[1] === 1) { ctx.moveTo(x - r, y + h); ctx.lineTo(x + r, y + h); ctx.lineTo(x, y); }
      else if (m[1] === 0) { ctx.moveTo(x - r, y); ctx.lineTo(x + r, y); ctx.lineTo(x, y + h); }
      else if (m[1] === 2) {
        ctx.moveTo(x, y); ctx.lineTo(x + r, y + h / 2); ctx.lineTo(x, y + h); ctx.lineTo(x - r, y + h / 2);
      } else ctx.rect(x - h / 2, y, h, h);
      ctx.closePath();
      ctx.fill();
      if (m[1] >= 2) {
        const next = groups.slice(i + 1).find((n) => n.lane === g.lane);
        const room = ((next ? next.x0 : u.bbox.width / dpr) - g.x0) * dpr;
        const text = describe(m);
        ctx.font = `${11 * dpr}px sans-serif`;
        if (ctx.measureText(text).width + 10 * dpr < room) {
          ctx.textBaseline = 'top';
          ctx.textAlign = 'left';
          ctx.fillText(text, x + 6 * dpr, y);
        }
      }
    });
    if (scope.marked != null) {
      ctx.setLineDash([]);
      ctx.lineWidth = 2 * dpr;
      ctx.strokeStyle = MARKED;
      const x = u.valToPos(scope.marked, 'x', true);
      if (x >= left && x <= left + width) {
        ctx.beginPath();
        ctx.moveTo(x, top);
        ctx.lineTo(x, top + height);
        ctx.stroke();
      }
    }
    ctx.restore();
    scope.drawn = groups;
  }

  // Under the cursor: the mark or group of marks drawn within a few pixels of it, in words.
  function hoverMarks(u, scope) {
    if (!scope.hover) return;
    const left = u.cursor.left;
    let text = '';
    if (left != null && left >= 0) {
      const near = (scope.drawn || []).filter((g) =>
        left >= Math.min(g.x0, (g.x0 + g.x1) / 2 - 2) - 3 && left <= Math.max(g.x1, (g.x0 + g.x1) / 2 + 2) + 3);
      text = near.map((g) => (g.exact ? `${describe(g.marks[0])} at sample ${g.marks[0][0]} ` +
        `(${(g.marks[0][0] / scope.rate).toFixed(6)} s)` : summarize(g.marks, scope.rate) +
        ' (zoom in to see each)')).join('; ');
    }
    scope.hover.textContent = text || '\u00a0';
  }

  // The key beside the plot: every kind of mark and span, in words.
  function makeKey(scope, names) {
    const key = el('div', { id: 'key' });
    key.appendChild(el('div', { class: 'key-title' }, 'Key'));
    const entry = (swatch, words) => {
      const row = key.appendChild(el('div', { class: 'key-entry' }));
      row.appendChild(swatch);
      row.appendChild(el('span', {}, words));
      return row;
    };
    const swatch = (style) => {
      const s = el('span', { class: 'swatch' });
      s.setAttribute('style', style);
      return s;
    };
    const line = (colour, dash) => swatch(`border-left: 2px ${dash} ${colour}`);
    names.forEach((name, o) => entry(swatch(`background: ${COLORS[o % COLORS.length]}; ` +
      'height: 3px'), `Line: output ${name}`));
    const channels = [...new Set((scope.marks || []).filter(isNote).map((m) => m[2]))]
      .sort((a, b) => a - b);
    entry(line(CHANNELS[((channels[0] || 1) - 1) & 15], 'solid'), 'Solid line, triangle up: a ' +
      'note-on; dashed line, triangle down: a note-off. Their colour is the MIDI channel:');
    for (const c of channels.length ? channels : [1])
      entry(swatch(`background: ${CHANNELS[(c - 1) & 15]}`), `MIDI channel ${c}`);
    entry(line(PIN, 'dotted'), 'Dotted purple line, diamond: a pin update, labelled with the pin ' +
      'and its new value (for example Channel = 2).');
    entry(line(TEMPO, 'dashed'), 'Dash-dot dark line, square: a tempo change of the MIDI file, ' +
      'labelled in BPM.');
    entry(swatch(`background: ${GROUP}aa`), 'Bar along the top: several marks within a few ' +
      'pixels, thinned to one; hover it to read how many, zoom in to see each at its sample.');
    entry(swatch('background: #1f5fa822; border: 1px solid #ccc'), 'Shaded span: the module ' +
      'reported the output Static (holding its value), shaded in the output\'s colour.');
    entry(swatch('background: #88888877'), 'Grey bar along the bottom: the module was asleep; ' +
      'the host did not call it.');
    return key;
  }

  return { shade, drawMarks, hoverMarks, makeKey };
})();
