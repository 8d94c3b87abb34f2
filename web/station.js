// SPDX-License-Identifier: GPL-3.0-or-later
// The live waterfall: columns as the station paints them, newest at the right,
// in the screen's own colours; the read-out under the pointer shows the
// analysis values the station sent with each bin.
"use strict";

const wf = document.getElementById("wf");
const faxis = document.getElementById("faxis");
const taxis = document.getElementById("taxis");
const readout = document.getElementById("readout");
const logView = document.getElementById("log");
const LOG_LINES = 24;

let info = null;
let image = null;        // the waterfall's pixels, width x rows
let columns = [];        // the newest columns: {t, bytes}, oldest first, at most width
let logLines = [];
let dirty = false;
let pointer = null;      // {x, y} on the waterfall canvas
window.moravine = { columns: 0, skipped: 0 };  // for whoever watches the page

function compassWord(b) {
  return ["N", "NE", "E", "SE", "S", "SW", "W", "NW"][Math.round(b / 45) % 8];
}

function utcText(ms, withMs) {
  const s = new Date(ms).toISOString();
  return withMs ? s.slice(11, 23) : s.slice(11, 19);
}

// The spacings the station's grid ticks mark, then coarser multiples of 500 Hz.
function labelStep(binHz, minPx) {
  const least = binHz * minPx;
  for (const s of [0.1, 1, 10, 100, 500]) if (s >= least) return s;
  let s = 500;
  for (let i = 0; s < least && i < 40; ++i) s *= i % 2 === 0 ? 2 : 5;
  return s;
}

function drawFrequencyAxis() {
  const g = faxis.getContext("2d");
  g.fillStyle = "#181818";
  g.fillRect(0, 0, faxis.width, faxis.height);
  g.fillStyle = g.strokeStyle = "#e6e6e6";
  g.font = "11px DejaVu Sans Mono, monospace";
  g.textAlign = "right";
  const step = labelStep(info.bin_hz, 14);
  for (let r = 1; r < info.rows; ++r) {
    const f = info.f0_hz + r * info.bin_hz;
    const k = Math.ceil((f - info.bin_hz / 2) / step - 1e-9);
    if (k * step >= f + info.bin_hz / 2 - 1e-9) continue;
    const y = info.rows - 1 - r + 0.5;
    g.beginPath();
    g.moveTo(faxis.width - 6, y);
    g.lineTo(faxis.width, y);
    g.stroke();
    g.fillText((k * step).toFixed(step >= 1 ? 0 : 1), faxis.width - 9, y + 4);
  }
}

function drawTimeAxis() {
  const g = taxis.getContext("2d");
  g.fillStyle = "#181818";
  g.fillRect(0, 0, taxis.width, taxis.height);
  if (columns.length < 2) return;
  const span = (columns[columns.length - 1].t - columns[0].t) / 1000;
  const perPx = span / (columns.length - 1);
  let step = 1;
  for (const s of [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 21600, 86400])
    if (s >= perPx * 110) { step = s; break; }
  g.fillStyle = g.strokeStyle = "#e6e6e6";
  g.font = "11px DejaVu Sans Mono, monospace";
  g.textAlign = "center";
  const x0 = info.width - columns.length;
  for (let i = 1; i < columns.length; ++i) {
    const a = Math.floor(columns[i - 1].t / 1000 / step), b = Math.floor(columns[i].t / 1000 / step);
    if (a === b) continue;
    const x = x0 + i + 0.5;
    g.beginPath();
    g.moveTo(x, 0);
    g.lineTo(x, 5);
    g.stroke();
    g.fillText(utcText(b * step * 1000, false), x, 17);
  }
  g.textAlign = "right";
  g.fillText("UTC", info.width, 27);
}

function start(settings) {
  info = settings;
  document.getElementById("title").textContent = info.station + " \u2014 Moravine";
  document.title = info.station + " \u2014 Moravine";
  wf.width = taxis.width = info.width;
  wf.height = faxis.height = info.rows;
  image = new ImageData(info.width, info.rows);
  for (let i = 3; i < image.data.length; i += 4) image.data[i] = 255;
  columns = [];
  drawFrequencyAxis();
  dirty = true;
}

function addColumn(m) {
  const raw = atob(m.d);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
  const rows = info.rows, w = info.width, n = info.bin_bytes, px = image.data;
  // One column to the left, the new one at the right edge.
  px.copyWithin(0, 4);
  for (let r = 0; r < rows; ++r) {
    const at = ((rows - 1 - r) * w + (w - 1)) * 4;
    px[at] = bytes[r * n];
    px[at + 1] = bytes[r * n + 1];
    px[at + 2] = bytes[r * n + 2];
    px[at + 3] = 255;
  }
  columns.push({ t: m.t, bytes: new DataView(bytes.buffer) });
  if (columns.length > w) columns.shift();
  window.moravine.columns += 1;
  dirty = true;
}

function showReadout() {
  if (!pointer || !info) return;
  const i = columns.length - 1 - (info.width - 1 - pointer.x);
  const r = info.rows - 1 - pointer.y;
  if (i < 0 || r < 0 || r >= info.rows) {
    readout.textContent = " ";
    return;
  }
  const c = columns[i], o = r * info.bin_bytes;
  const level = c.bytes.getInt16(o + 3, true) / 100;
  const bearing = c.bytes.getUint16(o + 5, true) / 10;
  const clarity = c.bytes.getUint16(o + 7, true) / 10000;
  const freq = info.f0_hz + r * info.bin_hz;
  readout.textContent = utcText(c.t, true) + " UTC  " + freq.toFixed(1) + " Hz  " + level.toFixed(1) + " dB  " +
    Math.round(bearing) % 360 + "\u00b0 " + compassWord(bearing) + "  clarity " + clarity.toFixed(2);
}

function frame() {
  if (dirty && image) {
    wf.getContext("2d").putImageData(image, 0, 0);
    drawTimeAxis();
    showReadout();
    logView.textContent = logLines.join("\n");
    dirty = false;
  }
  requestAnimationFrame(frame);
}

wf.addEventListener("mousemove", (e) => {
  const box = wf.getBoundingClientRect();
  pointer = {
    x: Math.floor((e.clientX - box.left) * wf.width / box.width),
    y: Math.floor((e.clientY - box.top) * wf.height / box.height),
  };
  showReadout();
});
wf.addEventListener("mouseleave", () => {
  pointer = null;
  readout.textContent = " ";
});

const feed = new EventSource("columns");
const state = document.getElementById("state");
feed.addEventListener("open", () => { state.textContent = "live"; });
feed.addEventListener("error", () => { state.textContent = "reconnecting"; });
feed.addEventListener("info", (e) => start(JSON.parse(e.data)));
feed.addEventListener("column", (e) => { if (info) addColumn(JSON.parse(e.data)); });
feed.addEventListener("log", (e) => {
  logLines = logLines.concat(JSON.parse(e.data)).slice(-LOG_LINES);
  dirty = true;
});
requestAnimationFrame(frame);
