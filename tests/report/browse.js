// Opens a module-host report in headless Chromium through the DevTools protocol, does what a
// person would (zoom, hover, click a log row), and prints what the page showed as JSON, for
// check_report.py to judge against the render's own files.
//
// usage: node browse.js CHROMIUM PAGE.html render|validate SCREENSHOT.png [NOTE_OFF_SAMPLE]
'use strict';
const puppeteer = require('puppeteer-core');
const path = require('path');

const [chromium, page_path, mode, screenshot, note_off] = process.argv.slice(2);

// What the legend shows for the sample at `n` once the cursor is on it.
async function hover(page, which, n) {
  return page.evaluate((which, n) => {
    const u = which < 0 ? window.report.plot : window.report.traces[which].plot;
    u.setCursor({ left: u.valToPos(n, 'x'), top: 10 });
    const values = [...u.root.querySelectorAll('.u-legend .u-series')]
      .map((s) => s.querySelector('.u-value').textContent);
    return { x: values[0], values: values.slice(1), index: u.cursor.idx };
  }, which, n);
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
    await page.waitForFunction(() => window.report && window.report.ready, { timeout: 20000 });
    out.title = await page.title();
    if (mode === 'render') {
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
      out.rows = await page.$$eval('#checks tr[data-check]', (rows) =>
        rows.map((r) => [r.dataset.check, r.className, r.children[4].textContent]));
      out.reproduce = await page.$$eval('td.failure code', (c) => c.map((e) => e.textContent));
      // The checks marked as breaking the contract, and every caption of a failure.
      out.leads = await page.$$eval('p.leads', (p) =>
        p.map((e) => e.closest('tr').previousElementSibling.dataset.check));
      out.captions = await page.$$eval('td.failure p', (p) => p.map((e) => e.textContent));
      out.traces = await page.evaluate(() => window.report.traces.map((t) =>
        ({ check: t.check, at: t.at, begin: t.begin, series: t.plot.series.length })));
      if (out.traces.length) {
        out.inked = await inked(page, 0);
        const at = out.traces[0].at;
        await page.evaluate((a, b) => window.report.traces[0].zoom(a, b), at - 10, at + 10);
        out.atMark = await hover(page, 0, at);
        const row = await page.$('td.failure');
        await row.scrollIntoView();
      }
      await page.screenshot({ path: screenshot });
    }
  } finally {
    await browser.close();
  }
  process.stdout.write(JSON.stringify(out));
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
