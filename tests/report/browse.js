// Opens a module-host report in headless Chromium through the DevTools protocol, does what a
// person would (zoom, hover, click a log row), and prints what the page showed as JSON, for
// check_report.py to judge against the render's own files.
//
// usage: node browse.js CHROMIUM PAGE.html render|validate SCREENSHOT.png [NOTE_OFF_SAMPLE]
//        node browse.js CHROMIUM PAGE.html scope SCREENSHOT.png PLAN.json
// (validate: the verdicts, the summary and where its links lead, each trace's names, scales and
// marks, the legend at the first difference, and the overlay zoomed around the largest one)
// (scope: for each window [a, b] of the plan, zoom there and report what the plot shows, its
// axes and the legend under the cursor; then the plan's window widths, from the first)
'use strict';
const puppeteer = require('puppeteer-core');
const path = require('path');

const fs = require('fs');

const [chromium, page_path, mode, screenshot, extra] = process.argv.slice(2);
const note_off = extra;

// What the legend shows for the sample at `n` once the cursor is on it.
async function hover(page, which, n) {
  return page.evaluate((which, n) => {
    const u = which < 0 ? window.report.plot : window.report.traces[which].plot;
    u.setCursor({ left: u.valToPos(n, 'x'), top: 10 });
    return legend(u);
  }, which, n);
}

// The legend's text once the cursor is `left` CSS pixels into the render plot.
async function hoverAt(page, left) {
  return page.evaluate((left) => {
    const u = window.report.plot;
    u.setCursor({ left, top: 10 });
    return legend(u);
  }, left);
}

// Defined in the page: the legend as {x, values, index}.
const LEGEND = `window.legend = (u) => {
    const values = [...u.root.querySelectorAll('.u-legend .u-series')]
      .map((s) => s.querySelector('.u-value').textContent);
    return { x: values[0], values: values.slice(1), index: u.cursor.idx };
  };`;

// What the render plot shows now: its view, the data's samples per point, the axes' labels
// with whether any two x labels overlap or one runs past the canvas, and the page's widths.
async function scopeState(page) {
  return page.evaluate(() => {
    const u = window.report.plot;
    const shown = window.report.shown();
    const ticks = u.ticks();
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = '12px system-ui, sans-serif';
    const left = u.bbox.left / devicePixelRatio;
    const spans = ticks.x.map(([at, label]) => {
      const w = ctx.measureText(label).width;
      const x = left + u.valToPos(at, 'x');
      return [x - w / 2, x + w / 2];
    });
    let clash = null;
    spans.forEach((s, i) => {
      if (s[0] < 0 || s[1] > u.width) clash = clash || `label ${ticks.x[i][1]} past the canvas`;
      if (i > 0 && s[0] < spans[i - 1][1]) clash = clash || `${ticks.x[i - 1][1]} meets ${ticks.x[i][1]}`;
    });
    const right = (sel) => Math.max(0, ...[...document.querySelectorAll(sel)]
      .map((e) => e.getBoundingClientRect().right));
    return {
      window: [u.scales.x.min, u.scales.x.max], bucket: shown.bucket, count: shown.count,
      exact: shown.exact, points: u.data[0].length, series: u.series.length - 1,
      data: u.data[0].length <= 4000 ? u.data : null,
      says: document.querySelector('#resolution').textContent, ticks, clash,
      plotWidth: u.width, plotPixels: u.bbox.width / devicePixelRatio,
      scrollWidth: document.documentElement.scrollWidth,
      clientWidth: document.documentElement.clientWidth,
      legendRight: right('.u-legend'), tableRight: right('table'),
    };
  });
}

// Pixels of the plot's canvas that are not blank: the lines and marks were drawn.
async function inked(page, which) {
  return page.evaluate((which) => {
    const u = which < 0 ? window.report.plot : window.report.traces[which].plot;
    const { width, height } = u.ctx.canvas;
    const data = u.ctx.getImageData(0, 0, width, height).data;
    let n = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) ++n;
    return n;
  }, which);
}

(async () => {
  // As root, Chromium's sandbox cannot start; it is turned off only then.
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args });
  const out = { errors: [] };
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1200, height: 820 });
    page.on('console', (m) => { if (m.type() === 'error') out.errors.push(m.text()); });
    page.on('pageerror', (e) => out.errors.push(String(e)));
    page.on('requestfailed', (r) => out.errors.push('request failed: ' + r.url()));
    page.on('request', (r) => {
      if (!r.url().startsWith('file:')) out.errors.push('fetched at run time: ' + r.url());
    });
    await page.goto('file://' + path.resolve(page_path), { waitUntil: 'load' });
    await page.waitForFunction(() => window.report && window.report.ready, { timeout: 60000 });
    await page.evaluate(LEGEND);
    out.title = await page.title();
    if (mode === 'scope') {
      const plan = JSON.parse(fs.readFileSync(extra, 'utf8'));
      out.load = await scopeState(page);
      out.views = [];
      for (const [a, b] of plan.windows || []) {
        await page.evaluate((a, b) => window.report.zoom(a, b), a, b);
        const view = await scopeState(page);
        // Every point under the cursor when few, else a few places across the plot.
        view.hovered = [];
        if (view.count <= 128) {
          for (let n = Math.ceil(a); n <= b; ++n) view.hovered.push([n, await hover(page, -1, n)]);
        } else {
          // Both edges too: a point there may stand for samples partly outside the view.
          for (let i = 0; i <= 8; ++i) {
            const left = Math.min(Math.max(view.plotPixels * i / 8, 0.5), view.plotPixels - 0.5);
            view.hovered.push([null, await hoverAt(page, left)]);
          }
        }
        out.views.push(view);
      }
      await page.screenshot({ path: screenshot });
      out.widths = [];
      for (const width of plan.widths || []) {
        await page.setViewport({ width, height: 820 });
        await new Promise((r) => setTimeout(r, 300)); // the resize observer, then a frame
        out.widths.push([width, await scopeState(page)]);
        await page.screenshot({ path: screenshot.replace(/\.png$/, `-${width}.png`) });
      }
    } else if (mode === 'render') {
      out.facts = await page.$eval('#facts', (e) => e.textContent);
      out.inked = await inked(page, -1);
      out.marks = await page.evaluate(() => window.report.marks);
      out.length = await page.evaluate(() => window.report.length);
      if (note_off !== undefined) {
        // A 20-sample window around the note-off, then every sample in it under the cursor.
        const s = Number(note_off);
        await page.evaluate((a, b) => window.report.zoom(a, b), s - 10, s + 9);
        out.window = await page.evaluate(() => {
          const x = window.report.plot.scales.x;
          return [x.min, x.max];
        });
        out.hovered = [];
        for (let n = s - 10; n <= s + 9; ++n) out.hovered.push([n, await hover(page, -1, n)]);
        await page.screenshot({ path: screenshot.replace(/\.png$/, '-zoomed.png') });
        await page.click('#reset');
        out.reset = await page.evaluate(() => {
          const x = window.report.plot.scales.x;
          return [x.min, x.max];
        });
      }
      await page.screenshot({ path: screenshot });
      // A log row, clicked as a person would: the first Static report.
      const rows = await page.$$('#log tr[data-sample]');
      out.logRows = rows.length;
      for (const row of rows) {
        const text = await row.evaluate((r) => r.textContent);
        if (!text.includes('state=Static')) continue;
        await row.click();
        out.logClick = await page.evaluate((r) => {
          const x = window.report.plot.scales.x;
          return { sample: Number(r.dataset.sample), min: x.min, max: x.max,
            picked: r.classList.contains('picked') };
        }, row);
        break;
      }
    } else {
      // The whole page as it opens: the summary, the table and the scopes.
      await page.screenshot({ path: screenshot, fullPage: true });
      out.rows = await page.$$eval('#checks tr[data-check]', (rows) =>
        rows.map((r) => [r.dataset.check, r.className, r.children[4].textContent]));
      out.reproduce = await page.$$eval('td.failure code', (c) => c.map((e) => e.textContent));
      // The checks marked as breaking the contract, and every caption of a failure.
      out.leads = await page.$$eval('p.leads', (p) =>
        p.map((e) => e.closest('tr').previousElementSibling.dataset.check));
      out.captions = await page.$$eval('td.failure p', (p) => p.map((e) => e.textContent));
      // Per trace: its renders' names as the legends show them, and each plot's value scale
      // with the data it holds and where that data lies on the canvas.
      out.traces = await page.evaluate(() => window.report.traces.map((t) => {
        const scale = (u) => {
          const values = u.data.slice(1).flat().filter((v) => v != null);
          const low = Math.min(...values), high = Math.max(...values);
          return { min: u.scales.y.min, max: u.scales.y.max, low, high,
            pixels: u.valToPos(low, 'y') - u.valToPos(high, 'y'), height: u.bbox.height / devicePixelRatio,
            legend: u.series.slice(1).map((s) => s.label), ticks: u.ticks().y };
        };
        const [, one, two] = t.plot.data;
        const largest = Math.max(0, ...one.map((v, i) => Math.abs(two[i] - v)));
        return { check: t.check, at: t.at, begin: t.begin, series: t.plot.series.length, largest,
          names: t.names, plot: scale(t.plot), difference: t.difference ? scale(t.difference) : null,
          marks: t.marks };
      }));
      // The failures summed up above the table, and where each link leads once clicked.
      out.summary = await page.$$eval('#summary li', (items) => items.map((li) => {
        const a = li.querySelector('a');
        return { check: li.dataset.check, href: a && a.getAttribute('href'), text: li.textContent,
          above: li.getBoundingClientRect().bottom <= document.querySelector('#checks')
            .getBoundingClientRect().top };
      }));
      out.followed = [];
      for (const link of await page.$$('#summary li a')) {
        await link.click();
        await new Promise((r) => setTimeout(r, 100));
        out.followed.push(await page.evaluate(() => {
          const target = document.querySelector(location.hash);
          const box = target && target.getBoundingClientRect();
          const check = target && target.previousElementSibling &&
            target.previousElementSibling.dataset.check;
          return { hash: location.hash, check, visible: !!box && box.top >= -1 &&
            box.top < window.innerHeight, scopes: target ? target.querySelectorAll('.scope').length : 0 };
        }));
      }
      await page.evaluate(() => window.scrollTo(0, 0));
      if (out.traces.length) {
        out.inked = await inked(page, 0);
        const at = out.traces[0].at;
        await page.evaluate((a, b) => window.report.traces[0].zoom(a, b), at - 10, at + 10);
        out.atMark = await hover(page, 0, at);
        // A real mouse over the overlay at that sample: the difference plot shows it too.
        const [mx, my] = await page.evaluate((at) => {
          const u = window.report.traces[0].plot, box = u.over.getBoundingClientRect();
          u.over.scrollIntoView({ block: 'center' });
          const moved = u.over.getBoundingClientRect();
          return [moved.left + u.valToPos(at, 'x'), moved.top + box.height / 2];
        }, at);
        await page.mouse.move(mx, my);
        await new Promise((r) => setTimeout(r, 100));
        out.atMarkMouse = await page.evaluate(() => legend(window.report.traces[0].plot));
        out.atMarkDifference = await page.evaluate(() => legend(window.report.traces[0].difference));
        // Zoomed to the 11 samples around the largest difference: the overlay's scale then.
        {
          const [a, b] = await page.evaluate(() => {
            const [x, one, two] = window.report.traces[0].plot.data;
            let at = 0;
            x.forEach((_, i) => {
              if (Math.abs(two[i] - one[i]) > Math.abs(two[at] - one[at])) at = i;
            });
            return [x[at] - 5, x[at] + 5];
          });
          await page.evaluate((a, b) => window.report.traces[0].zoom(a, b), a, b);
          await new Promise((r) => setTimeout(r, 100));
          out.deep = await page.evaluate(() => {
            const t = window.report.traces[0];
            const { min, max } = t.plot.scales.x;
            const inView = t.plot.data.slice(1).flatMap((v) =>
              v.filter((_, i) => t.plot.data[0][i] >= min && t.plot.data[0][i] <= max));
            const d = t.difference;
            return { window: [min, max], differenceWindow: d && [d.scales.x.min, d.scales.x.max],
              y: [t.plot.scales.y.min, t.plot.scales.y.max],
              low: Math.min(...inView), high: Math.max(...inView), ticks: t.plot.ticks().y };
          });
        }
        const row = await page.$('td.failure');
        await row.scrollIntoView();
      }
      await page.screenshot({ path: screenshot.replace(/\.png$/, '-zoomed.png') });
    }
  } finally {
    await browser.close();
  }
  process.stdout.write(JSON.stringify(out));
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
