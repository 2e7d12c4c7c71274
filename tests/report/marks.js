// Opens a module-host render page in headless Chromium and reads what its marks, key and log
// show a person: the key's words, the marks drawn at the load view and at a zoomed view, what
// the hover says over a mark, and the log's rows, pages and filter. Prints it as JSON for
// check_marks.py to judge.
//
// usage: node marks.js CHROMIUM PAGE.html SCREENSHOT.png [ZOOM_FROM ZOOM_TO]
'use strict';
const puppeteer = require('puppeteer-core');
const path = require('path');

const [chromium, pagePath, screenshot, zoomFrom, zoomTo] = process.argv.slice(2);

// The marks drawn now: per group its lane, whether it is one exact mark, its marks, and for an
// exact mark whether it sits at its sample's pixel.
function drawn(page) {
  return page.evaluate(() => {
    const u = window.report.plot;
    if (!window.report.drawnMarks) return []; // a page that does not say what it drew
    return window.report.drawnMarks().map((g) => ({
      lane: g.lane, exact: g.exact, marks: g.marks,
      atSample: Math.abs(g.x0 - u.valToPos(g.marks[0][0], 'x')) < 0.5,
    }));
  });
}

// What the line under the plot says with the cursor at CSS pixel `x` of the plot.
function hoverAt(page, x) {
  return page.evaluate((x) => {
    const u = window.report.plot;
    u.setCursor({ left: x, top: 10 });
    const hover = document.getElementById('mark-hover');
    return hover ? hover.textContent : '';
  }, x);
}

function logRows(page) {
  return page.$$eval('#log tr', (rows) => rows.map((r) =>
    [...r.children].map((c) => c.textContent)));
}

(async () => {
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args });
  const out = { errors: [] };
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1400, height: 900 });
    page.on('console', (m) => { if (m.type() === 'error') out.errors.push(m.text()); });
    page.on('pageerror', (e) => out.errors.push(String(e)));
    await page.goto('file://' + path.resolve(pagePath), { waitUntil: 'load' });
    await page.waitForFunction(() => window.report && window.report.ready, { timeout: 30000 });
    out.key = await page.$eval('#key', (k) => k.innerText).catch(() => null);
    out.marks = await page.evaluate(() => window.report.marks);
    out.overview = await drawn(page);
    // Over the first group of several marks and over every exact pin or tempo mark.
    const group = out.overview.find((g) => !g.exact);
    if (group) {
      const x = await page.evaluate((s) => window.report.plot.valToPos(s, 'x'), group.marks[0][0]);
      out.groupHover = await hoverAt(page, x);
    }
    out.exactHover = [];
    for (const g of out.overview.filter((g) => g.exact && g.marks[0][1] >= 2)) {
      const x = await page.evaluate((s) => window.report.plot.valToPos(s, 'x'), g.marks[0][0]);
      out.exactHover.push(await hoverAt(page, x));
    }
    await page.screenshot({ path: screenshot });
    if (zoomFrom !== undefined) {
      await page.evaluate((a, b) => window.report.zoom(a, b), Number(zoomFrom), Number(zoomTo));
      out.window = await page.evaluate(() => [window.report.plot.scales.x.min,
        window.report.plot.scales.x.max]);
      out.zoomed = await drawn(page);
      await page.screenshot({ path: screenshot.replace(/\.png$/, '-zoomed.png') });
    }
    if (await page.$('#log')) {
      out.log = { first: await logRows(page) };
      const where = () => page.$eval('#log-where', (e) => e.textContent).catch(() => '');
      out.log.where = await where();
      out.log.second = [];
      if (await page.$('#log-next') && !(await page.$eval('#log-next', (b) => b.disabled))) {
        await page.click('#log-next');
        out.log.second = await logRows(page);
      }
      out.log.filtered = [];
      if (await page.$('#log-filter')) {
        await page.type('#log-filter', 'Static');
        out.log.filtered = await logRows(page);
      }
      out.log.filteredWhere = await where();
    }
  } finally {
    await browser.close();
  }
  process.stdout.write(JSON.stringify(out));
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
