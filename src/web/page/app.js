// The page: one WebSocket to the program, which carries the console's events here and
// this page's commands (the console's command lines) there.
"use strict";
const $ = (id) => document.getElementById(id);
const state = { target: null, box: null, sun: null, servers: {}, clients: null, site: null, gps: null,
  alignment: null, wizard: null, rows: [], sound: false, connected: false };
// The last command line sent by name of its first word: a refusal that asks to confirm
// offers to send it again with "confirm".
const sent = {};
let socket = null;

function fmt(v, digits) { return (v === null || v === undefined || !isFinite(v)) ? "–" : Number(v).toFixed(digits); }
function angle(deg) {
  const a = Math.abs(deg);
  return a < 2 ? (a * 60).toFixed(a < 0.5 ? 1 : 0) + "′" : a.toFixed(1) + "°";
}
function el(tag, text, cls) { const e = document.createElement(tag); if (text !== undefined) e.textContent = text; if (cls) e.className = cls; return e; }
function button(text, action) { const b = el("button", text); b.addEventListener("click", action); return b; }

// ---- Connection ----------------------------------------------------------------
function connect() {
  socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws");
  socket.onopen = () => {
    state.connected = true; link();
    send("help"); send("status"); send("align list"); send("settings"); send("gps");
  };
  socket.onclose = () => { state.connected = false; link(); setTimeout(connect, 1000); };
  socket.onmessage = (m) => { try { handle(JSON.parse(m.data)); } catch (e) { /* not an event */ } };
}
function send(command, withCode) {
  if (!socket || socket.readyState !== 1) return false;
  const message = { command: command };
  if (withCode) message.code = $("code").value.trim();
  socket.send(JSON.stringify(message));
  sent[command.split(" ")[0]] = { command: command, withCode: !!withCode };
  return true;
}
function link() {
  const l = $("link");
  l.textContent = state.connected ? "Connected to " + location.host : "Not connected: trying again…";
  l.className = state.connected ? "" : "problem";
  statusLines();
}

// ---- Events ----------------------------------------------------------------------
let lastAnswer = null; // where the answer to the last command goes
function handle(e) {
  switch (e.event) {
  case "position": state.position = e; state.positionAt = performance.now(); statusLines(); if (window.onPosition) window.onPosition(e); break;
  case "target": state.target = e.active === false ? null : e; guide(); break;
  case "matches": if (e.query === $("f-query").value.trim()) { $("f-title").textContent = ""; results(e.items); } break;
  case "list": $("f-title").textContent = e.source + " (" + e.count + ")" + (e.night_begin ? ", night " + e.night_begin.slice(11, 16) + "–" + e.night_end.slice(11, 16) + " UTC" : "") + (e.current_name ? ", now " + e.current_name : ""); results(e.items); break;
  case "logged": if (e.object) { $("f-note").value = ""; answer("Logged " + e.object + " at " + e.utc.slice(11, 16) + " UTC"); } break;
  case "alignment": state.alignment = e; alignment(); break;
  case "box": state.box = e; statusLines(); break;
  case "sun": state.sun = e; statusLines(); $("sunwarn").hidden = !e.near; break;
  case "server": state.servers[e.protocol || "stellarium"] = e; statusLines(); break;
  case "clients": state.clients = e; statusLines(); break;
  case "site": state.site = e; statusLines(); break;
  case "gps": state.gps = e; statusLines(); break;
  case "wizard": state.wizard = e; $("w-text").textContent = e.step ? "Step " + e.step + ": " + e.text : e.text; break;
  case "settings": state.rows = e.rows; settings(); break;
  case "help": $("wizard").hidden = !e.commands.includes("setup"); break;
  case "setting": settingAnswer(e); break;
  case "error":
    if (e.command === "gps") { state.gps = { off: e.text }; statusLines(); break; }
    if (e.command === "set") { settingAnswer(e); break; }
    answer("Refused: " + e.text, confirmable(e)); break;
  case "message": answer(e.text); break;
  case "saved": answer("Saved to " + e.file); break;
  }
}
// An answer, with a button when the refused command can be confirmed.
function answer(text, confirm) {
  if (!lastAnswer) return;
  const a = $(lastAnswer); a.textContent = text;
  if (confirm) a.appendChild(button(confirm.label, () => { a.textContent = ""; send(confirm.command, confirm.withCode); }));
}
// The Sun as a target and the wizard's OK over an alignment ask to be confirmed.
function confirmable(e) {
  const last = sent[e.command];
  if (!last || !/confirm/i.test(e.text) || / confirm$/.test(last.command)) return null;
  if (e.command === "target") return { label: "Confirm: solar filter fitted", command: last.command + " confirm", withCode: false };
  if (e.command === "ok") return { label: "Confirm: go ahead", command: "ok confirm", withCode: true };
  return null;
}

// ---- Guide -------------------------------------------------------------------------
const ARROWS = { left: "←", right: "→", up: "↑", down: "↓", east: "←E", west: "W→", north: "↑N", south: "↓S", none: "" };
function guide() {
  const t = state.target;
  if (!t) {
    $("g-name").textContent = "No target"; $("g-details").textContent = "Choose a target on the Find page.";
    ["g-state", "g-across", "g-along", "g-across-arrow", "g-along-arrow", "g-distance"].forEach((i) => $(i).textContent = "");
    $("b-target").setAttribute("visibility", "hidden"); wake(false); return;
  }
  $("g-name").textContent = t.name;
  $("g-details").textContent = [t.kind, t.size, t.con, "altitude " + fmt(t.alt, 1) + "°, azimuth " + fmt(t.az, 1) + "°",
    t.visibility].filter(Boolean).join(", ");
  const guided = t.distance !== null && t.distance !== undefined;
  let s = "";
  if (t.near_sun) s = "NEAR THE SUN";
  else if (t.below_horizon) s = "below the horizon";
  else if (guided && t.on_target) s = "ON TARGET";
  else if (!guided) s = "no telescope position";
  $("g-state").textContent = s;
  $("g-across-arrow").textContent = guided ? ARROWS[t.across] || "" : "";
  $("g-along-arrow").textContent = guided ? ARROWS[t.along] || "" : "";
  $("g-across").textContent = guided && t.across !== "none" ? fmt(t.across_deg, t.across_deg < 2 ? 2 : 1) + "°" : "";
  $("g-along").textContent = guided && t.along !== "none" ? fmt(t.along_deg, t.along_deg < 2 ? 2 : 1) + "°" : "";
  $("g-distance").textContent = guided ? "Distance " + angle(t.distance) : "";
  bullseye(t, guided);
  wake(guided);
  beep(guided ? t.distance : null);
}
function bullseye(t, guided) {
  const target = $("b-target");
  if (!guided) { target.setAttribute("visibility", "hidden"); return; }
  // Within 2° the rings are arcminutes, else degrees; the outer ring is the larger of
  // the distance and the scale's step.
  const steps = t.distance < 2 ? [1 / 6, 0.5, 1, 2] : [5, 10, 30, 90, 180];
  const outer = steps.find((s) => t.distance <= s) || 180;
  const unit = (v) => t.distance < 2 ? Math.round(v * 60) + "′" : Math.round(v) + "°";
  $("b-scale1").textContent = unit(outer / 3); $("b-scale3").textContent = unit(outer);
  const cos = Math.cos((t.alt || 0) * Math.PI / 180);
  let x = (t.d_az || 0) * cos, y = -(t.d_alt || 0);
  const r = Math.hypot(x, y) || 1, shown = Math.min(t.distance / outer, 1) * 96;
  target.setAttribute("cx", (x / r * shown).toFixed(1)); target.setAttribute("cy", (y / r * shown).toFixed(1));
  target.setAttribute("visibility", "visible");
}
// The screen kept awake while guiding. Browsers offer this to secure pages only (https, or
// this computer itself); the Status page says so where it is missing.
let wakeLock = null, wakeAsked = false, wakeWanted = false, wakeRefused = "";
function wake(on) {
  wakeWanted = on;
  if (!("wakeLock" in navigator)) return;
  if (on && !wakeLock && !wakeAsked) {
    wakeAsked = true;
    navigator.wakeLock.request("screen").then((l) => {
      wakeAsked = false; wakeRefused = "";
      if (!wakeWanted) { l.release(); return; }
      wakeLock = l; l.onrelease = () => { if (wakeLock === l) wakeLock = null; };
    }).catch((e) => { wakeAsked = false; wakeRefused = e.message || "refused"; });
  }
  if (!on && wakeLock) { wakeLock.release(); wakeLock = null; }
}
// The browser lets the lock go while the page is hidden: taken again when it is shown.
document.addEventListener("visibilitychange", () => { if (document.visibilityState === "visible" && wakeWanted) wake(true); });
let audio = null, lastBeep = 0;
function beep(distance) {
  if (!state.sound || distance === null) return;
  const now = performance.now();
  const gap = distance < 0.25 ? 250 : distance < 2 ? 500 : 1000;
  if (now - lastBeep < gap) return;
  lastBeep = now;
  audio = audio || new AudioContext();
  const o = audio.createOscillator(), g = audio.createGain();
  o.frequency.value = 300 + 900 / (1 + distance);
  g.gain.setValueAtTime(0.2, audio.currentTime); g.gain.exponentialRampToValueAtTime(0.001, audio.currentTime + 0.08);
  o.connect(g); g.connect(audio.destination); o.start(); o.stop(audio.currentTime + 0.09);
}

// ---- Find ----------------------------------------------------------------------------
let searchTimer = 0;
$("f-query").addEventListener("input", () => {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(() => { const q = $("f-query").value.trim(); if (q) send("search " + q); else results([]); }, 120);
});
function results(items) {
  const list = $("f-results"); list.textContent = "";
  for (const m of items) {
    const li = el("li");
    const what = el("span", (m.observed ? "✓ " : "") + m.name, "what");
    const more = [m.type || m.kind, m.mag !== null && m.mag !== undefined ? "mag " + fmt(m.mag, 1) : null,
      m.alt !== null && m.alt !== undefined ? "alt " + fmt(m.alt, 0) + "°" : null,
      m.con || null, m.best_time ? "best " + m.best_time : null,
      m.distance !== null && m.distance !== undefined ? fmt(m.distance, 1) + "° away" : null].filter(Boolean).join(", ");
    what.appendChild(el("span", more, "hint"));
    li.appendChild(what);
    li.appendChild(button("Go", () => { lastAnswer = "g-answer"; $("g-answer").textContent = ""; send("target " + m.name); show("guide"); }));
    list.appendChild(li);
  }
  if (!items.length && ($("f-query").value.trim() || $("f-title").textContent)) list.appendChild(el("li", "Nothing found"));
}
// The filters of Tonight and Nearby as the console's KEY=VALUE arguments.
function filters() {
  const words = [];
  if ($("f-kind").value) words.push("kind=" + $("f-kind").value);
  const mag = $("f-mag").value.trim(), alt = $("f-alt").value.trim();
  if (mag) words.push("mag=" + mag);
  if (alt) words.push("alt=" + alt);
  if ($("f-unseen").checked) words.push("observed=no");
  return words.join(" ");
}
function altitude() { const alt = $("f-alt").value.trim(); return alt ? " alt=" + alt : ""; }
$("f-tonight").addEventListener("click", () => { $("f-query").value = ""; lastAnswer = "f-title"; send(("tonight limit=30 " + filters()).trim()); });
$("f-nearby").addEventListener("click", () => { $("f-query").value = ""; lastAnswer = "f-title"; send(("nearby " + filters()).trim()); });
$("f-list").addEventListener("change", () => { if ($("f-list").value) { $("f-query").value = ""; lastAnswer = "f-title"; send("list builtin " + $("f-list").value); } });
$("f-prev").addEventListener("click", () => { lastAnswer = "f-title"; send("list previous" + altitude()); });
$("f-next").addEventListener("click", () => { lastAnswer = "f-title"; send("list next" + altitude()); });
$("f-log").addEventListener("click", () => { lastAnswer = "f-title"; send(("log " + $("f-note").value.trim()).trim(), true); });

// ---- Align ---------------------------------------------------------------------------
function quality(arcmin) {
  if (arcmin === null || arcmin === undefined) return "";
  if (arcmin < 5) return "good (" + fmt(arcmin, 1) + "′ off)";
  if (arcmin < 15) return "fair (" + fmt(arcmin, 1) + "′ off)";
  if (arcmin < 60) return "poor (" + fmt(arcmin, 0) + "′ off): centre it again";
  return "far off (" + fmt(arcmin / 60, 1) + "° off): a wrong star?";
}
function alignment() {
  const a = state.alignment;
  const points = a.points || [];
  $("a-summary").textContent = points.length ? points.length + " point" + (points.length > 1 ? "s" : "") +
    ", the model is " + quality(a.rms).replace(/ \(.*/, "") + " (RMS " + fmt(a.rms, 1) + "′)" : "No alignment points yet.";
  // Without points (and no model kept) the expected error means nothing yet.
  const fitted = points.length > 0 || a.model;
  $("a-expected").textContent = fitted && a.expected_error !== undefined && a.expected_error !== null
    ? "Expected pointing error: about " + angle(a.expected_error / 60) : "";
  // The program's advice to begin with; later the expected error and the list say it.
  $("a-advice").textContent = fitted ? "" : a.advice || "";
  if (/^Taking /.test($("a-answer").textContent) && points.length) $("a-answer").textContent = "Point " + points.length + " taken: " + points[points.length - 1].name + ".";
  const suspect = a.suspect !== undefined && a.suspect !== null ? a.suspect : null;
  $("a-suspect").hidden = suspect === null;
  if (suspect !== null) $("a-suspect").textContent = "Suspect point: " + (typeof suspect === "number" ? (points[suspect - 1] || {}).name || "#" + suspect : suspect) + " – remove it or take it again.";
  const list = $("a-points"); list.textContent = "";
  points.forEach((p, i) => {
    const li = el("li"); const what = el("span", (i + 1) + ". " + p.name, "what");
    what.appendChild(el("span", quality(p.residual), "hint")); li.appendChild(what);
    li.appendChild(button("Remove", () => { lastAnswer = "a-answer"; send("align remove " + (i + 1), true); }));
    list.appendChild(li);
  });
  const next = $("a-next"); next.textContent = "";
  for (const n of a.next || []) {
    const name = typeof n === "string" ? n : n.name;
    const li = el("li"); li.appendChild(el("span", name, "what"));
    li.appendChild(button("Make target", () => { send("target " + name); lastAnswer = "a-answer"; $("a-answer").textContent = name + " is the target: push to it, centre it, then take the point."; }));
    li.appendChild(button("Centred: take point", () => { lastAnswer = "a-answer"; $("a-answer").textContent = "Taking " + name + "…"; send("align " + name, true); }));
    next.appendChild(li);
  }
}
$("a-target").addEventListener("click", () => { lastAnswer = "a-answer"; send("align target", true); });
$("a-undo").addEventListener("click", () => { lastAnswer = "a-answer"; send("align undo", true); });
// Clear asks again on the page itself: a browser's own dialog would light the screen.
let clearArmed = 0;
$("a-clear").addEventListener("click", () => {
  const b = $("a-clear");
  if (!clearArmed) {
    b.textContent = "Tap again to remove every point";
    clearArmed = setTimeout(() => { clearArmed = 0; b.textContent = "Clear all"; }, 5000);
    return;
  }
  clearTimeout(clearArmed); clearArmed = 0; b.textContent = "Clear all";
  lastAnswer = "a-answer"; send("align clear", true);
});

// ---- Status --------------------------------------------------------------------------
function statusLines() {
  const lines = [];
  const add = (text, problem, hint) => lines.push({ text, problem, hint });
  if (!state.connected) add("No connection to the program", true, "Is it running? Is this phone on the same network?");
  const b = state.box;
  if (b) {
    if (b.connected) add("Encoder box connected (" + b.link + ")", false);
    else add("No encoder box connected", true, "Plug the box in (USB) or switch it on (Bluetooth); it is found by itself.");
  }
  const p = state.position;
  if (p && b && b.connected) add("Telescope at altitude " + fmt(p.alt, 1) + "°, azimuth " + fmt(p.az, 1) + "°", false);
  for (const [protocol, title] of [["stellarium", "Telescope server (Stellarium)"], ["lx200", "Telescope server (LX200)"], ["encoder", "Telescope server (Basic Encoder)"]]) {
    const s = state.servers[protocol];
    if (s) add(s.listening ? title + " listening on port " + s.port : title + " not listening on port " + s.port + (s.error ? ": " + s.error : ""),
      !s.listening, s.listening ? "" : "Close the program that holds the port, or choose another port in Settings.");
  }
  const c = state.clients;
  if (c) add(c.count + " planetarium client" + (c.count === 1 ? "" : "s") + (c.stellarium !== undefined ? " (Stellarium " + c.stellarium + ", LX200 " + c.lx200 + ", setting circles " + c.encoder + ")" : ""), false);
  const sun = state.sun;
  if (sun) {
    if (!sun.available) add(sun.error || "Sun warning OFF", true, "Check the element file beside the program and the clock.");
    else if (sun.near) add("The telescope points near the Sun!", true, "Turn it away at once.");
    else add("Sun warning ON", false);
  }
  const site = state.site;
  if (site) add("Site " + fmt(site.lat, 3) + "°, " + fmt(site.lon, 3) + "°; clock " + site.utc, false);
  const g = state.gps;
  if (g) {
    if (g.off) add("GPS off", false, "Set GPS to Yes in Settings to take the site and time from a receiver.");
    else add("GPS: " + g.state + (g.state === "fix" ? " " + fmt(g.lat, 4) + "° " + fmt(g.lon, 4) + "°" : ""), g.state !== "fix",
      g.state === "no gpsd" ? "Start gpsd (systemctl start gpsd)." : g.state === "no fix" ? "Give the receiver a view of the sky." : "");
  }
  if (!("wakeLock" in navigator))
    add("The screen is not kept awake", false, "This browser keeps the screen awake only for secure pages (https, or this computer itself): set a longer screen timeout on the phone, or in Chrome add this address under chrome://flags, \u201cInsecure origins treated as secure\u201d.");
  else if (wakeRefused) add("The browser refused to keep the screen awake: " + wakeRefused, false, "Switch off the phone's power saving, or set a longer screen timeout.");
  else add("The screen is kept awake while guiding", false);
  const list = $("s-lines"); list.textContent = "";
  for (const l of lines) {
    const li = el("li", undefined, l.problem ? "problem" : ""); const what = el("span", l.text, "what");
    if (l.hint) what.appendChild(el("span", l.hint, "hint"));
    li.appendChild(what); list.appendChild(li);
  }
}
$("w-start").addEventListener("click", () => { lastAnswer = "w-answer"; $("w-answer").textContent = ""; send("setup", true); });
$("w-ok").addEventListener("click", () => { lastAnswer = "w-answer"; send("ok", true); });
$("w-cancel").addEventListener("click", () => { lastAnswer = "w-answer"; send("cancel", true); });
// While the Status page shows, its lines (the program's clock among them) are asked again.
setInterval(() => { if (state.connected && document.querySelector("#status.on")) { send("status"); send("gps"); } }, 5000);

// ---- Settings ------------------------------------------------------------------------
function settings() {
  const box = $("p-rows"); box.textContent = "";
  let section = null;
  for (const r of state.rows) {
    if (r.section !== section) { section = r.section; box.appendChild(el("h2", r.section_caption || r.section)); }
    const row = el("div", undefined, "prow"); row.id = "row-" + r.name;
    const label = el("label", r.label); label.appendChild(el("span", " " + r.name + (r.unit ? ", " + r.unit : ""), "name"));
    row.appendChild(label);
    let field;
    if (r.kind === "check") {
      field = el("input"); field.type = "checkbox"; field.checked = r.value === r.choices[0];
      field.addEventListener("change", () => set(r, field.checked ? r.choices[0] : r.choices[1]));
    } else if (r.kind === "choice") {
      field = el("select");
      for (const c of r.choices) { const o = el("option", c); o.value = c; field.appendChild(o); }
      field.value = r.value; field.addEventListener("change", () => set(r, field.value));
    } else {
      field = el("input"); field.value = r.value; field.autocomplete = "off"; field.spellcheck = false;
      if (r.kind === "integer" || r.kind === "port") field.inputMode = "numeric";
      field.addEventListener("change", () => set(r, field.value));
    }
    field.id = "field-" + r.name;
    row.appendChild(field);
    row.appendChild(el("div", r.help + (r.restart ? " (needs a restart)" : ""), "help"));
    box.appendChild(row);
  }
}
function set(r, value) { lastAnswer = "p-answer"; send("set " + r.name + " " + value, true); }
function settingAnswer(e) {
  if (e.event === "error") {
    const m = /^([A-Za-z0-9_]+): (.*)$/.exec(e.text);
    const row = m && $("row-" + m[1]);
    if (row) { row.classList.add("bad"); row.querySelector(".help").textContent = m[2]; }
    $("p-answer").textContent = "Refused: " + e.text; return;
  }
  const row = $("row-" + e.name);
  if (row) { row.classList.remove("bad"); const r = state.rows.find((x) => x.name === e.name); if (r) { r.value = e.value; row.querySelector(".help").textContent = r.help + (r.restart ? " (needs a restart)" : ""); } }
  $("p-answer").textContent = e.name + " = " + e.value + (e.restart ? " (takes effect after a restart)" : "") + "; Save keeps it.";
}
$("p-save").addEventListener("click", () => { lastAnswer = "p-answer"; send("save", true); });

// ---- Pages, theme, brightness --------------------------------------------------------
function show(page) {
  document.querySelectorAll(".page").forEach((p) => p.classList.toggle("on", p.id === page));
  document.querySelectorAll("#tabs button").forEach((b) => b.classList.toggle("on", b.dataset.page === page));
  window.scrollTo(0, 0);
  if (page === "find") $("f-query").focus();
  if (page === "status") { send("status"); send("gps"); }
}
document.querySelectorAll("#tabs button").forEach((b) => b.addEventListener("click", () => show(b.dataset.page)));
let brightness = Number(localStorage.getItem("brightness") || 2);
function theme(night) {
  document.documentElement.className = (night ? "night" : "day") + " b" + brightness;
  $("theme").textContent = night ? "Day" : "Night";
  $("bright").textContent = "Bright " + brightness;
  localStorage.setItem("night", night ? "1" : "0");
}
$("theme").addEventListener("click", () => theme(document.documentElement.classList.contains("day")));
$("bright").addEventListener("click", () => { brightness = brightness % 3 + 1; localStorage.setItem("brightness", brightness); theme(!document.documentElement.classList.contains("day")); });
$("sound").addEventListener("click", () => { state.sound = !state.sound; $("sound").textContent = state.sound ? "Sound on" : "Sound off"; if (state.sound) { audio = audio || new AudioContext(); audio.resume(); } });
$("g-clear").addEventListener("click", () => send("target none"));
$("code").value = sessionStorage.getItem("code") || "";
$("code").addEventListener("change", () => sessionStorage.setItem("code", $("code").value.trim()));
theme(localStorage.getItem("night") !== "0");
link();
connect();
