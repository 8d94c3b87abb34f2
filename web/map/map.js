// SPDX-License-Identifier: GPL-3.0-or-later
// The network's live map: Natural Earth's coastlines and borders (served by
// moravine-fix itself, no tiles), the stations coloured by how recently they
// sent, every signal's newest bearing lines labelled by station, the fixes
// with their 95 % ellipses, and a table of the recent fixes.
"use strict";

const HEALTH = { live: "#2a2", quiet: "#e90", silent: "#999" };
const map = L.map("map", { zoomSnap: 0.25, attributionControl: false });
map.setView([50, 9], 6);
L.control.scale({ imperial: false }).addTo(map);
const layer = L.layerGroup().addTo(map);
let fitted = false;
window.moravineMap = { stations: 0, lines: 0, fixes: [], updates: 0, basemap: false };

fetch("countries-50m.json").then((r) => r.json()).then((world) => {
  L.geoJSON(topojson.feature(world, world.objects.land), {
    style: { color: "#7a7a6a", weight: 1, fillColor: "#f1efe4", fillOpacity: 1 },
    interactive: false,
  }).addTo(map).bringToBack();
  L.geoJSON(topojson.mesh(world, world.objects.countries, (a, b) => a !== b), {
    style: { color: "#a08c8c", weight: 1, dashArray: "4 3" },
    interactive: false,
  }).addTo(map);
  window.moravineMap.basemap = true;
});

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
  const bounds = [];
  const fixes = [];
  let stations = 0, lines = 0;
  for (const f of data.map.features) {
    const p = f.properties, g = f.geometry;
    if (p.kind === "station") {
      const ll = [g.coordinates[1], g.coordinates[0]];
      bounds.push(ll);
      stations += 1;
      L.circleMarker(ll, { radius: 7, color: "#222", weight: 1.5, fillColor: HEALTH[health[p.station] || "silent"],
                           fillOpacity: 1 })
        .bindTooltip(text(p.station), { permanent: true, direction: "right", className: "station-label" }).addTo(layer);
    } else if (p.kind === "bearing") {
      const pts = g.coordinates.map((c) => [c[1], c[0]]);
      lines += 1;
      const line = L.polyline(pts, p.fixed ? { color: "#355", weight: 1.5 }
                                           : { color: "#888", weight: 1.5, dashArray: "6 5" }).addTo(layer);
      line.bindTooltip(text(p.station + " " + Math.round(p.bearing_deg) + "\u00b0"), {
        permanent: true, direction: "center", className: "line-label", offset: [0, 0] });
      line.openTooltip(pts[Math.floor(pts.length * 0.6)]);
    } else if (p.kind === "ellipse95") {
      const doubtful = p.verdict === "unconfirmed";
      L.polygon(g.coordinates[0].map((c) => [c[1], c[0]]),
                { color: doubtful ? "#d80" : "#c22", weight: 1.5, dashArray: doubtful ? "5 4" : null,
                  fillColor: doubtful ? "#d80" : "#c22", fillOpacity: doubtful ? 0.05 : 0.15 }).addTo(layer);
    } else if (p.kind === "fix") {
      fixes.push(p);
      const ll = [g.coordinates[1], g.coordinates[0]];
      bounds.push(ll);
      const doubtful = p.verdict === "unconfirmed";
      L.circleMarker(ll, { radius: 4, color: doubtful ? "#d80" : "#c22", fillColor: doubtful ? "#fff" : "#c22",
                           fillOpacity: 1 })
        .bindTooltip(text(fixLabel(p) + (doubtful ? " (unconfirmed)" : "")), { direction: "top" }).addTo(layer);
    }
  }
  if (!fitted && bounds.length >= 2) {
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
  window.moravineMap.lines = lines;
  window.moravineMap.fixes = fixes.map((p) => p.time_utc + " " + p.freq_hz.toFixed(1));
  window.moravineMap.updates += 1;
}

const feed = new EventSource("events");
const state = document.getElementById("state");
feed.addEventListener("open", () => { state.textContent = "live"; });
feed.addEventListener("error", () => { state.textContent = "reconnecting"; });
feed.addEventListener("map", (e) => draw(JSON.parse(e.data)));
