// The page of `qvhost serve`: the panel, the pins and the sound of the patch the host plays.
// It keeps no state of its own: everything shown comes from the host (the hello, then pictures,
// values, menu items and tooltips), so a reload or a second tab shows the same live patch.
//
// To the host: JSON messages (docs/serve.md). From it: JSON messages, and binary ones whose first
// byte says what they are: 1 audio (u32 channels at 4, f64 first frame at 8, f32 interleaved
// samples from 16), 2 a picture (u32 instance at 4, PNG from 8).

const FIRST = 0x10, SECOND = 0x20, THIRD = 0x40;
const SHIFT = 0x10000, CONTROL = 0x20000, ALT = 0x40000;

const $ = (id) => document.getElementById(id);
const qv = {
  hello: null, // the host's description of the patch
  pictures: new Map(), // instance -> count of pictures received
  values: new Map(), // "i/side/pin" -> value
  received: null, // when an array: every audio block received ({frame, samples, channels})
  log: [], // messages from the host, newest last (the last 500)
  seen: 0, // messages from the host so far
  closed: null, // {code, reason} once the connection closed
  send: (m) => ws && ws.readyState === 1 && ws.send(typeof m === 'string' ? m : JSON.stringify(m)),
};
window.qv = qv;

let ws = null;
let audio = null; // {ctx, node}
const canvases = new Map();
const controls = new Map(); // "i/side/pin" -> {set(value)}

function connect() {
  ws = new WebSocket(`ws://${location.host}/ws`);
  ws.binaryType = 'arraybuffer';
  ws.onopen = () => status('connected');
  ws.onclose = (e) => {
    qv.closed = { code: e.code, reason: e.reason };
    status(`closed${e.reason ? ': ' + e.reason : ''}`, true);
    $('sound').disabled = true;
  };
  ws.onmessage = (e) => (typeof e.data === 'string' ? onText(JSON.parse(e.data)) : onBinary(e.data));
}

function status(text, bad) {
  $('status').textContent = text;
  $('status').classList.toggle('closed', !!bad);
}

function onText(m) {
  qv.log.push(m);
  qv.seen++;
  if (qv.log.length > 500) qv.log.shift();
  switch (m.t) {
    case 'hello': return build(m);
    case 'values':
      for (const [i, side, pin, v] of m.v) showValue(i, side, pin, v);
      return;
    case 'meter': return meters(m.peak);
    case 'menu': return m.chosen ? hideMenu() : showMenu(m);
    case 'tip': return showTip(m.text);
    case 'files': return chooser.show(m);
    case 'error': return status(m.text, true);
  }
}

function onBinary(buf) {
  const v = new DataView(buf);
  const kind = v.getUint8(0);
  if (kind === 1) {
    const channels = v.getUint32(4, true);
    const frame = v.getFloat64(8, true);
    const samples = new Float32Array(buf, 16);
    if (qv.received) qv.received.push({ frame, channels, samples: Array.from(samples) });
    if (audio) audio.node.port.postMessage({ channels, samples });
  } else if (kind === 2) {
    const i = v.getUint32(4, true);
    drawPicture(i, new Blob([new Uint8Array(buf, 8)], { type: 'image/png' }));
  }
}

// --- the panel ---

function build(h) {
  qv.hello = h;
  document.title = `${h.patch} - qvhost serve`;
  $('title').textContent = h.patch;
  const panel = $('panel');
  panel.replaceChildren();
  canvases.clear();
  let w = 0, ht = 0;
  for (const inst of h.instances) {
    if (!inst.rect) continue;
    const [x, y, rw, rh] = inst.rect;
    const c = document.createElement('canvas');
    // The host draws at its scale; the canvas holds those pixels in the instance's points.
    c.width = Math.round(rw * h.scale);
    c.height = Math.round(rh * h.scale);
    Object.assign(c.style, { left: `${x}px`, top: `${y}px`, width: `${rw}px`, height: `${rh}px` });
    c.dataset.instance = inst.i;
    panel.append(c);
    canvases.set(inst.i, c);
    w = Math.max(w, x + rw);
    ht = Math.max(ht, y + rh);
  }
  Object.assign(panel.style, { width: `${w}px`, height: `${ht}px` });
  panel.hidden = canvases.size === 0;
  buildPins(h);
  $('sound').disabled = h.channels.length === 0;
}

async function drawPicture(i, blob) {
  const c = canvases.get(i);
  if (!c) return;
  const img = await createImageBitmap(blob);
  const g = c.getContext('2d');
  g.clearRect(0, 0, c.width, c.height);
  g.imageSmoothingEnabled = false;
  g.drawImage(img, 0, 0, c.width, c.height);
  qv.pictures.set(i, (qv.pictures.get(i) || 0) + 1);
}

// The instance a panel point is over (the last one whose rectangle holds it), and the point in
// its own coordinates; the host does the hit testing itself from there.
function at(e) {
  const r = $('panel').getBoundingClientRect();
  const px = e.clientX - r.left, py = e.clientY - r.top;
  let found = null;
  for (const inst of qv.hello.instances) {
    if (!inst.rect) continue;
    const [x, y, w, h] = inst.rect;
    if (px >= x && px < x + w && py >= y && py < y + h) found = inst;
  }
  found = found || dragFrom;
  if (!found) return null;
  return { i: found.i, x: px - found.rect[0], y: py - found.rect[1], inst: found };
}

function flags(e) {
  let f = 0;
  if (e.buttons & 1) f |= FIRST;
  if (e.buttons & 2) f |= SECOND;
  if (e.buttons & 4) f |= THIRD;
  if (e.shiftKey) f |= SHIFT;
  if (e.ctrlKey) f |= CONTROL;
  if (e.altKey) f |= ALT;
  return f;
}

let dragFrom = null;
let pendingMove = null;
let pendingWheel = null;
let tipTimer = 0;

function pointer(kind, e) {
  const p = at(e);
  if (!p) return;
  qv.send({ t: kind, i: p.i, x: p.x, y: p.y, f: flags(e) });
}

function panelEvents() {
  const panel = $('panel');
  panel.addEventListener('pointerdown', (e) => {
    if (e.button === 2) return; // the context menu's
    hideMenu();
    hideTip();
    panel.setPointerCapture(e.pointerId);
    const p = at(e);
    dragFrom = p && p.inst;
    pointer('down', e);
  });
  panel.addEventListener('pointermove', (e) => {
    hideTip();
    clearTimeout(tipTimer);
    tipTimer = setTimeout(() => {
      const p = at(e);
      if (p && !dragFrom) qv.send({ t: 'tip', i: p.i, x: p.x, y: p.y });
      tipAt = [e.clientX, e.clientY];
    }, 700);
    // One move a frame at most: the latest.
    if (!pendingMove) requestAnimationFrame(() => {
      const m = pendingMove;
      pendingMove = null;
      pointer('move', m);
    });
    pendingMove = e;
  });
  panel.addEventListener('pointerup', (e) => {
    if (e.button === 2) return;
    if (pendingMove) { pointer('move', pendingMove); pendingMove = null; }
    pointer('up', e);
    dragFrom = null;
  });
  panel.addEventListener('pointerleave', () => clearTimeout(tipTimer));
  // The wheel as a host counts it: 120 a notch, above 0 away from the user (a notch is about
  // 100 pixels or 3 lines of the browser's scrolling); the turns of one frame are sent as one.
  panel.addEventListener('wheel', (e) => {
    e.preventDefault();
    const unit = e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? 120 : 1.2;
    if (!pendingWheel) requestAnimationFrame(() => {
      const w = pendingWheel;
      pendingWheel = null;
      const p = at(w.e);
      const d = Math.max(-1e6, Math.min(1e6, Math.round(w.d)));
      if (p && d) qv.send({ t: 'wheel', i: p.i, x: p.x, y: p.y, f: flags(w.e), d });
    });
    pendingWheel = { e, d: (pendingWheel ? pendingWheel.d : 0) - e.deltaY * unit };
  }, { passive: false });
  panel.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    const p = at(e);
    if (!p) return;
    menuAt = { i: p.i, x: p.x, y: p.y, cx: e.clientX, cy: e.clientY };
    qv.send({ t: 'menu', i: p.i, x: p.x, y: p.y, item: '' });
  });
  addEventListener('keydown', (e) => e.key === 'Escape' && hideMenu());
  addEventListener('pointerdown', (e) => !$('menu').contains(e.target) && hideMenu());
}

// --- context menus and tooltips ---

let menuAt = null;
let tipAt = [0, 0];

function showMenu(m) {
  const menu = $('menu');
  menu.replaceChildren();
  if (!menuAt || !m.items.length) return hideMenu();
  for (const text of m.items) {
    const d = document.createElement('div');
    d.setAttribute('role', 'menuitem');
    d.textContent = text;
    d.addEventListener('click', () => {
      qv.send({ t: 'menu', i: menuAt.i, x: menuAt.x, y: menuAt.y, item: text });
      hideMenu();
    });
    menu.append(d);
  }
  Object.assign(menu.style, { left: `${menuAt.cx}px`, top: `${menuAt.cy}px` });
  menu.hidden = false;
}
function hideMenu() { $('menu').hidden = true; }

function showTip(text) {
  if (!text) return;
  const tip = $('tip');
  tip.textContent = text;
  Object.assign(tip.style, { left: `${tipAt[0] + 12}px`, top: `${tipAt[1] + 16}px` });
  tip.hidden = false;
}
function hideTip() { $('tip').hidden = true; }

// --- pins ---

const key = (i, side, pin) => `${i}/${side}/${pin}`;

// "a,b,c" (values 0, 1, 2) or "Off=0,On=1".
function choicesOf(text) {
  if (!text) return null;
  return text.split(',').map((item, k) => {
    const eq = item.lastIndexOf('=');
    return eq > 0 ? { text: item.slice(0, eq), value: item.slice(eq + 1) } : { text: item, value: String(k) };
  });
}

function textOf(v) {
  if (v === null || v === undefined) return '';
  if (typeof v === 'object') {
    if ('streaming' in v) return v.streaming ? 'streaming' : 'settled';
    if ('bytes' in v) return `${v.bytes} bytes`;
  }
  return String(v);
}

function control(inst, p) {
  const set = (v) => qv.send({ t: 'set', i: inst.i, side: p.side, pin: p.pin, v: String(v) });
  const out = document.createElement('output');
  if (p.dir === 'out' || p.type === 'blob' || p.type === 'midi' ||
      (p.type === 'audio' && !p.playable)) {
    return { el: out, show: (v) => (out.textContent = textOf(v)) };
  }
  const choices = choicesOf(p.choices);
  if (p.file) {
    const box = document.createElement('span');
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = 'Choose…';
    b.addEventListener('click', () => chooser.open(inst, p));
    box.append(b, ' ', out);
    return { el: box, show: (v) => (out.textContent = textOf(v)) };
  }
  if (p.type === 'bool') {
    const c = document.createElement('input');
    c.type = 'checkbox';
    c.addEventListener('change', () => set(c.checked));
    return { el: c, show: (v) => (c.checked = v === true) };
  }
  if (choices && (p.type === 'enum' || p.type === 'int')) {
    const s = document.createElement('select');
    for (const ch of choices) s.add(new Option(ch.text, ch.value));
    s.addEventListener('change', () => set(s.value));
    return { el: s, show: (v) => (s.value = String(v)) };
  }
  const c = document.createElement('input');
  const numeric = p.type !== 'text';
  c.type = numeric ? 'number' : 'text';
  if (numeric) c.step = p.type === 'float' || p.type === 'double' || p.type === 'audio' ? 'any' : '1';
  c.addEventListener('change', () => set(c.value));
  return { el: c, show: (v) => { if (document.activeElement !== c) c.value = textOf(v); } };
}

function buildPins(h) {
  const pins = $('pins');
  pins.replaceChildren();
  controls.clear();
  $('keys').replaceChildren();
  for (const inst of h.instances) {
    const fs = document.createElement('fieldset');
    const lg = document.createElement('legend');
    lg.textContent = `${inst.name} (${inst.id})`;
    fs.append(lg);
    for (const p of inst.pins) {
      const row = document.createElement('label');
      row.className = 'pin';
      row.dataset.pin = key(inst.i, p.side, p.pin);
      const cap = document.createElement('span');
      cap.textContent = `${p.side === 'gui' ? 'gui ' : ''}${p.caption}`;
      cap.title = `${p.dir} ${p.type}`;
      const c = control(inst, p);
      row.append(cap, c.el);
      fs.append(row);
      controls.set(key(inst.i, p.side, p.pin), c);
      if (p.value !== null) showValue(inst.i, p.side, p.pin, p.value);
      if (p.playable) playControl(inst, p);
    }
    pins.append(fs);
  }
}

function showValue(i, side, pin, v) {
  qv.values.set(key(i, side, pin), v);
  const c = controls.get(key(i, side, pin));
  if (c) c.show(v);
}

// A gate as a button (and the keyboard's space bar), a pitch as a slider.
function playControl(inst, p) {
  const set = (v) => qv.send({ t: 'set', i: inst.i, side: 'dsp', pin: p.pin, v: String(v) });
  const box = $('keys');
  const label = document.createElement('label');
  label.textContent = `${inst.name} ${p.caption} `;
  if (/gate/i.test(p.caption)) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = 'Play';
    const on = () => { b.classList.add('down'); set(1); };
    const off = () => { if (b.classList.contains('down')) { b.classList.remove('down'); set(0); } };
    b.addEventListener('pointerdown', on);
    b.addEventListener('pointerup', off);
    b.addEventListener('pointerleave', off);
    addEventListener('keydown', (e) => { if (e.code === 'Space' && !e.repeat && e.target === document.body) { e.preventDefault(); on(); } });
    addEventListener('keyup', (e) => { if (e.code === 'Space') off(); });
    label.append(b);
  } else {
    const r = document.createElement('input');
    r.type = 'range';
    // Pitch and modulation inputs take volts / 10: 0 to 1 is 0 to 10 V.
    r.min = 0; r.max = 1; r.step = 0.001;
    r.value = Number(qv.values.get(key(inst.i, 'dsp', p.pin)) ?? p.default) || 0;
    r.addEventListener('input', () => set(r.value));
    label.append(r);
  }
  box.append(label);
}

// --- files ---

const chooser = {
  target: null,
  open(inst, p) {
    this.target = { i: inst.i, side: p.side, pin: p.pin, caption: p.caption };
    qv.send({ t: 'files' });
  },
  show(m) {
    const list = $('chooser-list');
    list.replaceChildren();
    for (const [root, name] of m.files) list.add(new Option(`${name}  (${m.roots[root]})`, JSON.stringify([root, name])));
    if (list.options.length) list.selectedIndex = 0;
    $('chooser-title').textContent = this.target ? `${this.target.caption}: choose a file` : 'Files';
    $('chooser').showModal();
  },
};

function chooserEvents() {
  $('chooser').addEventListener('close', () => {
    const list = $('chooser-list');
    if ($('chooser').returnValue !== 'ok' || list.selectedIndex < 0 || !chooser.target) return;
    const [root, name] = JSON.parse(list.value);
    const t = chooser.target;
    qv.send({ t: 'file', i: t.i, side: t.side, pin: t.pin, root, name });
  });
}

// --- sound ---

function meters(peaks) {
  const box = $('meters');
  while (box.children.length < peaks.length) {
    const m = document.createElement('span');
    m.className = 'meter';
    m.append(document.createElement('i'));
    box.append(m);
  }
  peaks.forEach((p, k) => {
    const db = p > 0 ? 20 * Math.log10(p) : -100;
    box.children[k].firstChild.style.width = `${Math.max(0, Math.min(100, (db + 60) * 100 / 60))}%`;
    box.children[k].title = `${db.toFixed(1)} dB`;
  });
}

async function toggleSound() {
  const b = $('sound');
  if (audio) {
    qv.send({ t: 'sound', on: false });
    const a = audio;
    audio = null;
    await a.ctx.close();
    b.textContent = 'Start sound';
    return;
  }
  const ctx = new AudioContext({ sampleRate: qv.hello.rate, latencyHint: 'interactive' });
  await ctx.audioWorklet.addModule('audio.js');
  const node = new AudioWorkletNode(ctx, 'qv-stream', { outputChannelCount: [2] });
  node.connect(ctx.destination);
  audio = { ctx, node };
  qv.send({ t: 'sound', on: true });
  b.textContent = 'Stop sound';
}

panelEvents();
chooserEvents();
$('sound').addEventListener('click', toggleSound);
connect();
