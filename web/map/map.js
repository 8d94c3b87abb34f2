// SPDX-License-Identifier: GPL-3.0-or-later
// The network's live map: Natural Earth's coastlines and borders (served by
// moravine-fix itself, no tiles), the stations coloured by their health, every
// signal's newest bearing lines labelled by station, the fixes with their 95 %
// ellipses, a table of the stations and one of the recent fixes.
"use strict";

const HEALTH = { live: "#2a2", warning: "#e90", stale: "#d22", silent: "#999" };
const STATE_TEXT = { live: "sending", warning: "warning", stale: "stale", silent: "not heard yet" };
const map = L.map("map", { zoomSnap: 0.25, attributionControl: false });
map.setView([50, 9], 6);
L.control.scale({ imperial: false }).addTo(map);
const layer = L.layerGroup().addTo(map);
// The stations above the lines that start at them.
map.createPane("stations").style.zIndex = 450;
// The view is fitted to the network once, and again when a station comes that is out of it.
let fitted = false;
const seenStations = new Set();
window.moravineMap = { stations: 0, lines: 0, fixes: [], updates: 0, basemap: false, health: {} };

// Longitudes are drawn near the network's own (ref): a network around 180 deg
// is one area, and shapes cut there are whole again. Leaflet draws no copies
// of the world, so the basemap is drawn a second time, shifted by a turn,
// for a network beyond 90 deg.
let ref = null;
const world = fetch("countries-50m.json").then((r) => r.json());
function addBasemap(offset) {
  return world.then((w) => {
    const coordsToLatLng = (c) => L.latLng(c[1], c[0] + offset);
    L.geoJSON(topojson.feature(w, w.objects.land), {
      style: { color: "#7a7a6a", weight: 1, fillColor: "#f1efe4", fillOpacity: 1 },
      interactive: false, coordsToLatLng,
    }).addTo(map).bringToBack();
    L.geoJSON(topojson.mesh(w, w.objects.countries, (a, b) => a !== b), {
      style: { color: "#a08c8c", weight: 1, dashArray: "4 3" },
      interactive: false, coordsToLatLng,
    }).addTo(map);
  });
}
addBasemap(0).then(() => { window.moravineMap.basemap = true; });

function meanLongitude(lons) {
  let x = 0, y = 0;
  for (const lon of lons) {
    x += Math.cos(lon * Math.PI / 180);
    y += Math.sin(lon * Math.PI / 180);
  }
  return Math.atan2(y, x) * 180 / Math.PI;
}

function latLng(c) {
  const lon = ref === null ? c[0] : ref + ((((c[0] - ref) % 360) + 540) % 360) - 180;
  return [c[1], lon];
}

// A line or a ring's coordinates, and the parts of Multi geometries, as Leaflet's nested arrays.
function lines(g) {
  return g.type === "MultiLineString" ? g.coordinates.map((l) => l.map(latLng)) : [g.coordinates.map(latLng)];
}
function polygons(g) {
  const rings = (p) => p.map((r) => r.map(latLng));
  return g.type === "MultiPolygon" ? g.coordinates.map(rings) : [rings(g.coordinates)];
}

// Leaflet takes a string as markup: names from the network go in as text.
function text(s) {
  const span = document.createElement("span");
  span.textContent = s;
  return span;
}

function fixLabel(p) {
  return (p.freq_hz / 1000).toFixed(3) + " kHz";
}

function draw(data) {
  layer.clearLayers();
  const health = data.health || {};
  const features = data.map.features;
  if (ref === null) {
    const lons = features.filter((f) => f.properties.kind === "station").map((f) => f.geometry.coordinates[0]);
    if (lons.length) {
      ref = meanLongitude(lons);
      if (Math.abs(ref) > 90) addBasemap(ref > 0 ? 360 : -360);
    }
  }
  const bounds = [], stationPlaces = [];
  const fixes = [];
  let stations = 0, nlines = 0;
  for (const f of features) {
    const p = f.properties, g = f.geometry;
    if (p.kind === "station") {
      const ll = latLng(g.coordinates);
      bounds.push(ll);
      stationPlaces.push([p.station, ll]);
      stations += 1;
      const state = (health[p.station] || {}).state || "silent";
      L.circleMarker(ll, { radius: 7, color: "#222", weight: 1.5, fillColor: HEALTH[state] || HEALTH.silent,
                           fillOpacity: 1, pane: "stations", className: "station-marker station-" + state })
        .bindTooltip(text(p.station), { permanent: true, direction: "right", offset: [9, 0], className: "station-label" }).addTo(layer);
    } else if (p.kind === "bearing") {
      const parts = lines(g);
      nlines += 1;
      const line = L.polyline(parts, p.fixed ? { color: "#355", weight: 1.5 }
                                             : { color: "#888", weight: 1.5, dashArray: "6 5" }).addTo(layer);
      line.bindTooltip(text(p.station + " " + Math.round(p.bearing_deg) + "\u00b0"), {
        permanent: true, direction: "center", className: "line-label", offset: [0, 0] });
      const pts = parts.flat();
      line.openTooltip(pts[Math.floor(pts.length * 0.6)]);
    } else if (p.kind === "ellipse95") {
      const doubtful = p.verdict === "unconfirmed";
      L.polygon(polygons(g),
                { color: doubtful ? "#d80" : "#c22", weight: 1.5, dashArray: doubtful ? "5 4" : null,
                  fillColor: doubtful ? "#d80" : "#c22", fillOpacity: doubtful ? 0.05 : 0.15,
                  className: "ellipse" }).addTo(layer);
    } else if (p.kind === "fix") {
      fixes.push(p);
      const ll = latLng(g.coordinates);
      bounds.push(ll);
      const doubtful = p.verdict === "unconfirmed";
      L.circleMarker(ll, { radius: 4, color: doubtful ? "#d80" : "#c22", fillColor: doubtful ? "#fff" : "#c22",
                           fillOpacity: 1 })
        .bindTooltip(text(fixLabel(p) + (doubtful ? " (unconfirmed)" : "")), { direction: "top" }).addTo(layer);
    }
  }
  const newcomer = stationPlaces.some(([name, ll]) => !seenStations.has(name) && !map.getBounds().contains(ll));
  for (const [name] of stationPlaces) seenStations.add(name);
  if ((newcomer || !fitted) && bounds.length >= 2) {
    map.fitBounds(bounds, { padding: [60, 60] });
    fitted = true;
  }
  fixes.sort((a, b) => (a.time_utc < b.time_utc ? 1 : -1));
  // Names come from the network: text, never markup. Fixes the tool calls unconfirmed are listed apart.
  const body = document.getElementById("fixes"), apart = document.getElementById("unconfirmed");
  body.textContent = apart.textContent = "";
  for (const p of fixes.slice(0, 30)) {
    const tr = document.createElement("tr");
    for (const text of [p.time_utc.slice(0, 19).replace("T", " "), p.freq_hz.toFixed(1), p.stations.join(", "),
                        p.err_major_km.toFixed(2) + " \u00d7 " + p.err_minor_km.toFixed(2)]) {
      const td = document.createElement("td");
      td.textContent = text;
      tr.appendChild(td);
    }
    (p.verdict === "unconfirmed" ? apart : body).appendChild(tr);
  }
  // The stations' health, the worst first.
  const order = { stale: 0, warning: 1, silent: 2, live: 3 };
  const rows = document.getElementById("stations");
  rows.textContent = "";
  const names = Object.keys(health).sort((a, b) =>
    (order[health[a].state] - order[health[b].state]) || (a < b ? -1 : a > b ? 1 : 0));
  for (const name of names) {
    const h = health[name];
    const tr = document.createElement("tr");
    tr.className = "station-" + h.state;
    const warnings = (h.warnings || []).join(", ");
    const cells = [name, (STATE_TEXT[h.state] || h.state) + (warnings ? ": " + warnings : ""), String(h.bearings),
                   String(h.missing), h.heard_s_ago === undefined ? "" : h.heard_s_ago.toFixed(0) + " s ago",
                   h.bearing_error_deg === undefined ? "" : h.bearing_error_deg.toFixed(2) + "\u00b0",
                   h.lines_per_minute === undefined ? "" : h.lines_per_minute.toFixed(1),
                   h.noise_floor_db === undefined ? "" : h.noise_floor_db.toFixed(1),
                   h.outbox_depth === undefined ? "" : String(h.outbox_depth), h.clock || ""];
    cells.forEach((c, i) => {
      const td = document.createElement("td");
      if (i === 1) {
        const dot = document.createElement("span");
        dot.className = "dot";
        dot.style.background = HEALTH[h.state] || HEALTH.silent;
        td.appendChild(dot);
      }
      td.appendChild(document.createTextNode(c));
      tr.appendChild(td);
    });
    rows.appendChild(tr);
  }
  const grabs = document.getElementById("grabs");
  grabs.textContent = "";
  for (const [name, stamp] of Object.entries(data.grabs || {})) {
    const d = document.createElement("div");
    d.textContent = name;
    const img = document.createElement("img");
    img.src = "grab/" + encodeURIComponent(name) + ".png?" + stamp;
    img.alt = "the newest waterfall of " + name;
    d.appendChild(img);
    grabs.appendChild(d);
  }
  window.moravineMap.stations = stations;
  window.moravineMap.lines = nlines;
  window.moravineMap.health = Object.fromEntries(names.map((n) => [n, health[n].state]));
  window.moravineMap.fixes = fixes.map((p) => p.time_utc + " " + p.freq_hz.toFixed(1));
  window.moravineMap.updates += 1;
}

const feed = new EventSource("events");
const state = document.getElementById("state");
feed.addEventListener("open", () => { state.textContent = "live"; });
feed.addEventListener("error", () => { state.textContent = "reconnecting"; });
feed.addEventListener("map", (e) => draw(JSON.parse(e.data)));
