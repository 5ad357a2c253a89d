// Loads zelk-server's status page in Debian's headless Chromium (driven by playwright-core,
// which downloads no browser of its own) and checks what a person would look at: the
// release's digest, a throughput above zero, and charts that have been drawn. Saves a
// screenshot of the whole page.
//   node status_page_check.js URL DIGEST SCREENSHOT.png     (NODE_PATH: playwright-core's folder)
"use strict";
const { chromium } = require("playwright-core");

const CHROMIUM = process.env.ZELK_CHROMIUM || "/usr/bin/chromium";

async function main() {
  const [url, digest, screenshot] = process.argv.slice(2);
  if (!url || !digest || !screenshot) {
    console.error("usage: node status_page_check.js URL DIGEST SCREENSHOT.png");
    process.exit(2);
  }
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
    // The page must work without a network: any request off this server is a fault.
    const foreign = [];
    page.on("request", r => { if (!r.url().startsWith(url)) foreign.push(r.url()); });
    const errors = [];
    page.on("pageerror", e => errors.push(String(e)));
    await page.goto(url);

    await page.waitForFunction(d => document.getElementById("release-digest").textContent === d, digest,
                               { timeout: 15000 });
    await page.waitForFunction(() => parseFloat(document.getElementById("throughput").textContent) > 0, null,
                               { timeout: 20000 });
    // Wait for a few samples, so the lines have some length to them.
    await page.waitForFunction(() => document.querySelectorAll("#rollout tbody tr").length > 0, null,
                               { timeout: 5000 });
    await page.waitForTimeout(2500);

    const charts = await page.evaluate(() => Array.from(document.querySelectorAll(".chart canvas")).map(c => {
      // A drawn chart has pixels of more than one colour.
      const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      const colours = new Set();
      for (let i = 0; i < data.length && colours.size < 3; i += 4 * 97) colours.add(data.slice(i, i + 4).join(","));
      return { width: c.width, height: c.height, colours: colours.size };
    }));
    // Labels that overlap: a value label wider than its axis runs into the chart, and time
    // labels closer than their own widths run into each other. The page's charts are uPlot's,
    // which keeps the labels it drew on each axis.
    const measureLabels = () => page.evaluate(() => Object.entries(state.charts).map(([id, c]) => {
      const u = c.chart;
      const widths = axis => {
        u.ctx.font = axis.font[0];
        return (axis._values || []).map(v => String(v).split("\n").reduce(
          (m, line) => Math.max(m, u.ctx.measureText(line).width / devicePixelRatio), 0));
      };
      const x = u.axes[0], y = u.axes[1];
      const xw = widths(x), at = (x._splits || []).map(v => u.valToPos(v, "x"));
      let gap = Infinity;
      for (let i = 1; i < at.length; i++) gap = Math.min(gap, at[i] - at[i - 1] - (xw[i] + xw[i - 1]) / 2);
      // An axis's labels stand beside its ticks and a gap: what is left of its size is theirs.
      const room = y._size - y.ticks.size - y.gap;
      return { id, room, widest: Math.max(0, ...widths(y)), gap, x: x._values, y: y._values };
    }));
    const labels = await measureLabels();
    const figures = await page.evaluate(() => ({
      throughput: document.getElementById("throughput").textContent,
      clients: document.getElementById("clients").textContent,
      transfers: document.getElementById("transfers").textContent,
      rollout: document.querySelector("#rollout tbody").innerText,
    }));
    await page.screenshot({ path: screenshot, fullPage: true });
    // The same charts with ten minutes of a busy server's figures (six-digit values), drawn
    // at a narrow width: the labels must still keep apart.
    await page.setViewportSize({ width: 760, height: 1000 });
    await page.evaluate(() => {
      const now = Date.now() / 1000, busy = [];
      for (let i = 0; i < 600; i++)
        busy.push({ t: now - 600 + i, sent_mb_s: 900 + i, clients: 120000 + i, update_clients: 99000,
                    transfers: 256, resent_per_s: 250000 + 100 * i, blind_per_s: 40000 });
      state.samples = busy;
      window.dispatchEvent(new Event("resize"));
      drawCharts();
    });
    labels.push(...await measureLabels());

    const faults = [];
    if (charts.length < 4) faults.push("only " + charts.length + " chart canvases");
    charts.forEach((c, i) => { if (c.width < 100 || c.colours < 2) faults.push("chart " + i + " is blank"); });
    for (const l of labels) {
      if (l.room < l.widest) faults.push(l.id + ": value labels " + JSON.stringify(l.y) + " wider than the axis");
      if (l.gap < 4) faults.push(l.id + ": time labels " + JSON.stringify(l.x) + " overlap");
    }
    if (!/100 %/.test(figures.rollout)) faults.push("the rollout shows no share: " + figures.rollout);
    if (foreign.length) faults.push("requests off the server: " + foreign.join(", "));
    if (errors.length) faults.push("script errors: " + errors.join("; "));
    console.log("figures: " + JSON.stringify(figures));
    console.log("chart labels: " + JSON.stringify(labels));
    console.log("screenshot: " + screenshot);
    if (faults.length) {
      console.error(faults.join("\n"));
      process.exitCode = 1;
    }
  } finally {
    await browser.close();
  }
}

main().catch(e => {
  console.error(e);
  process.exit(1);
});
