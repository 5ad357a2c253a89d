// The status page: polls status.json once a second, keeps the last ten minutes of samples
// (the server sends its whole history on the first poll, then only what is new) and draws
// them with uPlot. Everything comes from this server; the page makes no other request.
"use strict";

const HISTORY_SECONDS = 600;
const POLL_MS = 1000;

const state = { seq: 0, samples: [], charts: {} };

function byId(id) { return document.getElementById(id); }
function setText(id, text) { byId(id).textContent = text; }

function formatBytes(n) {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let i = 0;
  while (n >= 1000 && i < units.length - 1) { n /= 1000; i++; }
  return (i === 0 ? n.toFixed(0) : n.toFixed(n < 10 ? 2 : 1)) + " " + units[i];
}

function formatDuration(seconds) {
  seconds = Math.max(0, Math.round(seconds));
  if (seconds < 60) return seconds + " s";
  const m = Math.floor(seconds / 60);
  if (m < 60) return m + " min " + (seconds % 60) + " s";
  const h = Math.floor(m / 60);
  if (h < 48) return h + " h " + (m % 60) + " min";
  return Math.floor(h / 24) + " days " + (h % 24) + " h";
}

function formatCount(n) { return Math.round(n).toLocaleString("en-US"); }

function formatRate(x) { return x >= 1000 ? formatCount(x) : x >= 100 ? x.toFixed(0) : x >= 10 ? x.toFixed(1) : x.toFixed(2); }

// An axis value in at most five characters or so: 950, 12.5k, 3M.
function formatAxis(v) {
  const a = Math.abs(v);
  for (const [size, suffix] of [[1e9, "G"], [1e6, "M"], [1e3, "k"]]) {
    if (a >= size) return +(v / size).toFixed(a >= 10 * size ? 0 : 1) + suffix;
  }
  return String(+v.toFixed(2));
}

// The width the value axis needs for its longest label, so no label runs into the chart or
// off the card whatever the figures grow to.
function valueAxisSize(u, values, axisIndex, cycle) {
  const axis = u.axes[axisIndex];
  if (cycle > 1 && axis._size) return axis._size;
  let widest = 0;
  if (values) {
    u.ctx.font = axis.font[0];
    for (const v of values) widest = Math.max(widest, u.ctx.measureText(v).width / devicePixelRatio);
  }
  return Math.ceil(widest + axis.ticks.size + axis.gap + 8);
}

// One chart: its series are fields of the samples.
function makeChart(id, series) {
  const el = byId(id);
  const opts = {
    width: Math.max(300, el.clientWidth),
    height: 220,
    scales: { x: { time: true }, y: { range: (u, min, max) => [0, Math.max(1, max * 1.1)] } },
    // A time label ("12:05pm") is about 50 px wide: ticks at least 80 px apart keep a gap
    // between labels at any width.
    axes: [{ space: 80 }, { size: valueAxisSize, values: (u, splits) => splits.map(formatAxis) }],
    legend: { live: true },
    series: [{}].concat(series.map(s => ({
      label: s.label, stroke: s.color, width: 2, fill: s.color + "22",
      value: (u, v) => v == null ? "–" : formatRate(v),
    }))),
  };
  const chart = new uPlot(opts, [[], ...series.map(() => [])], el);
  state.charts[id] = { chart, fields: series.map(s => s.field) };
}

function makeCharts() {
  makeChart("chart-throughput", [{ label: "sent MB/s", field: "sent_mb_s", color: "#2b6cb0" }]);
  makeChart("chart-clients", [
    { label: "logged in", field: "clients", color: "#2f855a" },
    { label: "update role", field: "update_clients", color: "#b7791f" },
  ]);
  makeChart("chart-transfers", [{ label: "in flight", field: "transfers", color: "#6b46c1" }]);
  makeChart("chart-resends", [
    { label: "lost, sent again", field: "resent_per_s", color: "#c53030" },
    { label: "sent blind", field: "blind_per_s", color: "#dd6b20" },
  ]);
  window.addEventListener("resize", () => {
    for (const id in state.charts) {
      const el = byId(id);
      state.charts[id].chart.setSize({ width: Math.max(300, el.clientWidth), height: 220 });
    }
  });
}

function drawCharts() {
  const t = state.samples.map(s => s.t);
  for (const id in state.charts) {
    const c = state.charts[id];
    c.chart.setData([t, ...c.fields.map(f => state.samples.map(s => s[f]))]);
  }
}

function showFigures(status) {
  const last = state.samples[state.samples.length - 1] || {};
  const totals = status.totals;
  setText("uptime", formatDuration(status.uptime));
  setText("throughput", formatRate(last.sent_mb_s || 0));
  setText("bytes-sent", formatBytes(totals.bytes_sent));
  setText("clients", formatCount(totals.login_sessions));
  setText("update-clients", formatCount(totals.update_clients));
  setText("pending-logins", formatCount(totals.pending_logins));
  setText("transfers", formatCount(totals.transfers_active));
  setText("transfers-done", formatCount(totals.transfers_done));
  setText("transfers-abandoned", formatCount(totals.transfers_abandoned));
  setText("resent", formatRate((last.resent_per_s || 0) + (last.blind_per_s || 0)));
  setText("units-lost", formatCount(totals.units_lost));
  setText("memory", formatBytes(totals.resident_bytes));

  const current = status.releases[0];
  if (current) {
    setText("release-digest", current.digest);
    setText("release-files", formatCount(current.files));
    setText("release-bytes", formatBytes(current.bytes));
    setText("release-age", formatDuration(current.age));
  }
  showRollout(status.releases);
  showStore(status.store);
  showDetails(status);
}

// The store behind the release (absent for a folder): each problem that holds now, named
// for what it is, with its last text; and the last failure met when none holds.
function showStore(store) {
  const section = byId("store");
  section.hidden = !store;
  if (!store) return;
  setText("store-location", store.location);
  const problems = store.problems || [];
  setText("store-state", problems.length ? problems.length + " problem" + (problems.length > 1 ? "s" : "")
    : store.reachable ? "answering, no problem" : "cannot be reached");
  const list = byId("store-problems");
  list.replaceChildren();
  for (const p of problems) {
    const item = document.createElement("li");
    const title = document.createElement("b");
    title.textContent = p.title;
    item.append(title, ": " + p.text);
    list.appendChild(item);
  }
  const last = store.last_error;
  setText("store-last", last && !last.now ? "last error (over): " + last.text : "");
}

function cell(row, text, cls) {
  const td = row.insertCell();
  td.textContent = text;
  if (cls) td.className = cls;
  return td;
}

function showRollout(releases) {
  const body = document.querySelector("#rollout tbody");
  body.replaceChildren();
  for (const r of releases) {
    const row = body.insertRow();
    const digest = cell(row, r.digest.slice(0, 12) + "…");
    digest.title = r.digest;
    digest.className = "digest";
    cell(row, r.role);
    cell(row, formatCount(r.files), "number");
    // The flex box goes inside the cell: a cell that is one itself loses its row's border.
    const share = document.createElement("div");
    share.className = "share";
    row.insertCell().appendChild(share);
    const bar = document.createElement("div");
    bar.className = "bar";
    const fill = document.createElement("span");
    fill.style.width = Math.min(100, Math.max(0, r.share)) + "%";
    bar.appendChild(fill);
    const label = document.createElement("b");
    label.textContent = r.share.toFixed(r.share % 1 ? 1 : 0) + " %";
    share.append(bar, label);
    cell(row, formatCount(r.clients), "number");
    cell(row, formatCount(r.transfers), "number");
  }
}

function showDetails(status) {
  const t = status.totals;
  const rows = [
    ["Logins accepted", t.logins_accepted],
    ["Logins refused", t.logins_refused],
    ["Private-key operations", t.rsa_operations],
    ["Datagrams sent", t.datagrams_sent],
    ["Datagrams dropped", t.dropped],
  ];
  // The refusals by outcome, each as /metrics counts it (zelk_logins_total), under their sum.
  const refusals = Object.entries(status.logins || {}).filter(([k, v]) => k !== "accepted" && v > 0);
  const names = { refused: "key block did not hold" };
  rows.splice(2, 0, ...refusals.map(([k, v]) => ["  refused: " + (names[k] || k.replace(/_/g, " ")), v]));
  for (const reason in status.dropped) {
    if (status.dropped[reason] > 0) rows.push(["  dropped: " + reason.replace(/_/g, " "), status.dropped[reason]]);
  }
  const body = document.querySelector("#details tbody");
  body.replaceChildren();
  for (const [name, value] of rows) {
    const row = body.insertRow();
    cell(row, name);
    cell(row, formatCount(value), "number");
  }
}

function setHealth(live) {
  const el = byId("health");
  el.textContent = live ? "live" : "no answer, trying again";
  el.className = "health " + (live ? "live" : "lost");
}

async function poll() {
  try {
    const answer = await fetch("status.json?since=" + state.seq, { cache: "no-store" });
    if (!answer.ok) throw new Error("status " + answer.status);
    const status = await answer.json();
    // A restarted server numbers its samples from 1 again: ask for its whole history.
    if (status.seq < state.seq) {
      state.seq = 0;
      state.samples = [];
      setTimeout(poll, 0);
      return;
    }
    state.samples.push(...status.samples);
    const oldest = status.now - HISTORY_SECONDS;
    while (state.samples.length && state.samples[0].t < oldest) state.samples.shift();
    state.seq = status.seq;
    showFigures(status);
    drawCharts();
    setHealth(true);
  } catch (e) {
    setHealth(false);
  }
  setTimeout(poll, POLL_MS);
}

makeCharts();
poll();
