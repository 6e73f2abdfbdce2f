// End-to-end tests of `qvhost serve`: the real qvhost binary serves tests/web/fixtures/live.json
// and headless Debian chromium, driven by puppeteer-core, uses the page as a person would.
// Run by ctest (tests/web/run.sh); QVHOST names the binary, CHROMIUM the browser (else found on
// PATH), QV_SCREENSHOT a file to write the page's screenshot to (docs/serve.png).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const qvhost = process.env.QVHOST || path.resolve(here, '../../build/bin/qvhost');
const RATE = 48000, BLOCK = 64;
const DISPLAY = 1, LOADER = 2, OSC = 4; // instance indices of the fixture
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':'))
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      if (fs.existsSync(p)) return p;
    }
  throw new Error('no chromium on PATH (set CHROMIUM)');
}

let work, server, url, port, token, browser, page;

function run(...args) {
  return execFileSync(qvhost, args, { encoding: 'utf8' });
}

// The samples of a 32-bit float WAV file.
function wavFloats(file) {
  const b = fs.readFileSync(file);
  let at = 12;
  while (at + 8 <= b.length) {
    const id = b.toString('ascii', at, at + 4), size = b.readUInt32LE(at + 4);
    if (id === 'data') return new Float32Array(b.buffer.slice(b.byteOffset + at + 8, b.byteOffset + at + 8 + size));
    at += 8 + size + (size & 1);
  }
  throw new Error(`${file}: no data`);
}

// An offline render of the fixture's oscillator for `frames` frames, its pitch changed to `to`
// at frame `at` when given.
function offline(frames, at, to) {
  const patch = JSON.parse(fs.readFileSync(path.join(work, 'live.json'), 'utf8'));
  patch.duration = frames / RATE;
  patch.outputs = [{ kind: 'audio', pins: ['osc.dsp.Output'], file: 'osc.wav' }];
  if (at !== undefined)
    patch.signals = [{ pin: 'osc.dsp.Pitch', kind: 'gate', low: 0.5, high: to, gates: [[at / RATE, 1e6]] }];
  const file = path.join(work, `offline-${at}.json`), out = path.join(work, `offline-${at}`);
  fs.writeFileSync(file, JSON.stringify(patch));
  run('run', file, '--out', out);
  return wavFloats(path.join(out, 'osc.wav'));
}

// A raw request, so that Host, Origin and the path are exactly what a hostile client sends.
function request(target, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: target, headers, setHost: !('Host' in headers) });
    req.on('response', (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on('upgrade', (res, socket) => { socket.destroy(); resolve({ status: res.statusCode, headers: res.headers }); });
    req.on('error', reject);
    req.end();
  });
}
const cookie = () => `qv_token_${port}=${token}`;
const upgrade = (extra) => ({ Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
  'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==', ...extra });

async function openPage() {
  const p = await browser.newPage();
  p.on('pageerror', (e) => console.error('page error:', e.message));
  await p.setViewport({ width: 1200, height: 900, deviceScaleFactor: 2 });
  await p.goto(url);
  await p.waitForFunction((i) => window.qv && window.qv.pictures.get(i) >= 1, { timeout: 10000 }, DISPLAY);
  return p;
}
const value = (p, k) => p.evaluate((k) => window.qv.values.get(k), k);
const waitValue = (p, k, pred) =>
  p.waitForFunction(new Function('k', `const v = window.qv.values.get(k); return (${pred})(v);`), { timeout: 10000 }, k);

// The display canvas's pixels, and how many differ (by more than `tol` in a channel) from `other`.
const pixels = (p) => p.evaluate((i) => {
  const c = document.querySelector(`canvas[data-instance="${i}"]`);
  return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
}, DISPLAY);
function differing(a, b, tol = 0) {
  let n = 0;
  for (let k = 0; k < a.length; k += 4)
    if ([0, 1, 2, 3].some((c) => Math.abs(a[k + c] - b[k + c]) > tol)) n++;
  return n;
}

// A point of the display in page coordinates.
async function displayAt(p, x, y) {
  const r = await p.evaluate(() => { const b = document.getElementById('panel').getBoundingClientRect(); return [b.left, b.top]; });
  return [r[0] + x, r[1] + y];
}
async function drag(p, points) {
  const [x0, y0] = await displayAt(p, ...points[0]);
  await p.mouse.move(x0, y0);
  await p.mouse.down();
  for (const pt of points.slice(1)) {
    const [x, y] = await displayAt(p, ...pt);
    await p.mouse.move(x, y, { steps: 4 });
    await sleep(30);
  }
  await p.mouse.up();
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-serve-test-'));
  fs.copyFileSync(path.join(here, 'fixtures/live.json'), path.join(work, 'live.json'));
  run('formula', '--length', '4096', '--rate', '48000', '-o', path.join(work, 'input.wav'), 'sin(x*pi2*4)');
  fs.mkdirSync(path.join(work, 'sub'));
  run('formula', '--length', '100', '--rate', '48000', '-o', path.join(work, 'sub/other.wav'), 'x');
  // Outside the allowed folders, and a link inside that leads there.
  fs.mkdirSync(path.join(work, 'outside'));
  const patchDir = path.join(work, 'patch');
  fs.mkdirSync(patchDir);
  for (const f of ['live.json', 'input.wav']) fs.renameSync(path.join(work, f), path.join(patchDir, f));
  fs.renameSync(path.join(work, 'sub'), path.join(patchDir, 'sub'));
  run('formula', '--length', '100', '--rate', '48000', '-o', path.join(work, 'outside/secret.wav'), 'x');
  fs.symlinkSync(path.join(work, 'outside/secret.wav'), path.join(patchDir, 'escape.wav'));
  work = patchDir;
  run('run', path.join(work, 'live.json'), '--out', path.join(work, 'out'));

  server = spawn(qvhost, ['serve', path.join(work, 'live.json'), '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  url = await new Promise((resolve, reject) => {
    let got = '';
    server.stdout.on('data', (d) => { got += d; if (got.includes('\n')) resolve(got.trim()); });
    server.on('exit', (c) => reject(new Error(`qvhost serve exited with ${c}`)));
  });
  const u = new URL(url);
  port = Number(u.port);
  token = u.searchParams.get('token');

  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({
    executablePath: findChromium(), headless: true, args,
    userDataDir: fs.mkdtempSync(path.join(os.tmpdir(), 'qv-chromium-')),
  });
  page = await openPage();
});

after(async () => {
  await browser?.close();
  if (server && server.exitCode === null) {
    const code = new Promise((r) => server.on('exit', (c, s) => r([c, s])));
    server.kill('SIGTERM');
    const [c] = await code;
    assert.equal(c, 0, 'qvhost serve stops cleanly on SIGTERM');
  }
});

test('the token is needed, then a cookie; foreign Host and Origin are refused', async () => {
  assert.equal((await request('/')).status, 403);
  assert.equal((await request('/?token=0123')).status, 403);
  const first = await request(`/?token=${token}`);
  assert.equal(first.status, 303);
  assert.match(first.headers['set-cookie'][0], /HttpOnly/);
  assert.match(first.headers['set-cookie'][0], /SameSite=Strict/);
  assert.equal((await request('/', { Cookie: cookie() })).status, 200);
  const refused = [
    ['foreign Host', '/', { Cookie: cookie(), Host: `evil.example:${port}` }],
    ['rebinding name', '/', { Cookie: cookie(), Host: `attacker.localhost.example:${port}` }],
    ['foreign Origin', '/', { Cookie: cookie(), Origin: 'http://evil.example' }],
    ['WebSocket from a foreign Origin', '/ws', { Cookie: cookie(), ...upgrade({ Origin: 'http://evil.example' }) }],
    ['WebSocket without the cookie', '/ws', upgrade({ Origin: `http://127.0.0.1:${port}` })],
    ['WebSocket without an Origin', '/ws', { Cookie: cookie(), ...upgrade({}) }],
  ];
  for (const [what, target, headers] of refused)
    assert.equal((await request(target, headers)).status, 403, what);
  for (const target of ['/../CMakeLists.txt', '/%2e%2e/CMakeLists.txt', '/web/app.js', '//etc/passwd'])
    assert.equal((await request(target, { Cookie: cookie() })).status, 404, target);
  const ok = await request('/ws', { Cookie: cookie(), ...upgrade({ Origin: `http://127.0.0.1:${port}` }) });
  assert.equal(ok.status, 101);
});

test('the display appears as its png output shows it', async () => {
  const png = fs.readFileSync(path.join(work, 'out/display.png')).toString('base64');
  const want = await page.evaluate(async (src) => {
    const img = new Image();
    img.src = `data:image/png;base64,${src}`;
    await img.decode();
    const c = new OffscreenCanvas(img.width, img.height);
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return Array.from(g.getImageData(0, 0, img.width, img.height).data);
  }, png);
  const got = await pixels(page);
  assert.equal(got.length, want.length);
  assert.ok(differing(got, want, 2) <= got.length / 4 / 1000, 'at most 0.1% of the pixels differ');
});

test('a drag selects a range: the selection pins change and the picture shows it', async () => {
  const before = await pixels(page);
  assert.equal(await value(page, `${DISPLAY}/gui/28`), -1);
  await drag(page, [[150, 150], [300, 150], [450, 150]]);
  await waitValue(page, `${DISPLAY}/gui/28`, 'v => v >= 0');
  await waitValue(page, `${DISPLAY}/gui/29`, 'v => v >= 290');
  const [start, end] = [await value(page, `${DISPLAY}/gui/28`), await value(page, `${DISPLAY}/gui/29`)];
  assert.ok(start >= 90 && start <= 110 && end >= 290 && end <= 310, `selection ${start}..${end} of 400`);
  await sleep(100);
  assert.ok(differing(before, await pixels(page), 8) > 1000, 'the selection is drawn');
  if (process.env.QV_SCREENSHOT) await page.screenshot({ path: process.env.QV_SCREENSHOT });
});

test('the pencil changes the sample', async () => {
  const before = (await value(page, `${DISPLAY}/gui/0`)).floats;
  await page.click(`[data-pin="${DISPLAY}/gui/3"] input`);
  await waitValue(page, `${DISPLAY}/gui/3`, 'v => v === true');
  await page.keyboard.down('Control');
  await drag(page, [[10, 100], [40, 60], [80, 40]]);
  await page.keyboard.up('Control');
  await page.waitForFunction((k, b) => {
    const v = window.qv.values.get(k);
    return v && v.floats.some((x, i) => x !== b[i]);
  }, { timeout: 10000 }, `${DISPLAY}/gui/0`, before);
  await page.click(`[data-pin="${DISPLAY}/gui/3"] input`);
  await waitValue(page, `${DISPLAY}/gui/3`, 'v => v === false');
});

test('a context-menu choice and a tooltip', async () => {
  const [x, y] = await displayAt(page, 300, 100);
  await page.mouse.click(x, y, { button: 'right' });
  await page.waitForSelector('#menu:not([hidden])');
  const items = await page.$$eval('#menu div', (d) => d.map((e) => e.textContent));
  assert.deepEqual(items, ['Zoom In', 'Zoom Out', 'Home']);
  const [item] = await page.$$('#menu div');
  const n = await page.evaluate(() => window.qv.seen);
  await item.click();
  // The display sets its Menu Selection pin to the item's identifier, then back to -1.
  await page.waitForFunction((n, i) => window.qv.log.slice(n - window.qv.seen).some((m) => m.t === 'values' &&
    m.v.some(([a, side, pin, v]) => a === i && side === 'gui' && pin === 9 && v >= 0)), { timeout: 10000 }, n, DISPLAY);
  assert.ok(await page.$eval('#menu', (m) => m.hidden));

  await page.mouse.move(x + 5, y + 5);
  await page.waitForSelector('#tip:not([hidden])', { timeout: 5000 });
  assert.equal(await page.$eval('#tip', (t) => t.textContent), 'the sample');
});

test('the wheel reaches the module under the pointer through the editor panel', async () => {
  const [x, y] = await displayAt(page, 200, 100);
  await page.mouse.move(x, y);
  // What the browser reports depends on its pixel ratio: the page turns it into notches.
  await page.evaluate(() => {
    window.qvWheel = [];
    document.getElementById('panel').addEventListener('wheel', (e) => window.qvWheel.push([e.deltaY, e.deltaMode]));
  });
  const n = await page.evaluate(() => window.qv.seen);
  await page.mouse.wheel({ deltaY: -100 }); // away from the user
  const m = await page.waitForFunction((n) => window.qv.log.slice(n - window.qv.seen).find((m) => m.t === 'wheel'),
    { timeout: 5000 }, n).then((h) => h.jsonValue());
  assert.equal(m.i, DISPLAY);
  assert.equal(m.target, DISPLAY);
  const [[deltaY, mode]] = await page.evaluate(() => window.qvWheel);
  assert.equal(mode, 0);
  assert.ok(deltaY < 0);
  assert.equal(m.d, Math.round(-deltaY * 1.2));
  assert.ok(Math.abs(m.x - 200) < 1 && Math.abs(m.y - 100) < 1, JSON.stringify(m));
  assert.equal(m.result, -1); // the display keeps the base's answer: it takes no wheel
});

test('the pitch control changes the oscillator, and the streamed audio is the offline render of that change', async () => {
  await page.evaluate(() => { window.qv.received = []; });
  await page.click('#sound');
  await page.waitForFunction(() => window.qv.received.length > 0 && window.qv.received.reduce((n, b) => n + b.samples.length, 0) > 9600, { timeout: 10000 });
  await page.evaluate(() => {
    const r = [...document.querySelectorAll('#keys label')].find((l) => l.textContent.startsWith('osc Pitch')).querySelector('input');
    r.value = '0.6';
    r.dispatchEvent(new Event('input'));
  });
  await sleep(400);
  const blocks = await page.evaluate(() => { const r = window.qv.received; window.qv.received = null; return r; });
  await page.click('#sound');
  // Contiguous: every block starts where the one before it ended.
  for (let k = 1; k < blocks.length; k++)
    assert.equal(blocks[k].frame, blocks[k - 1].frame + blocks[k - 1].samples.length, `no gap before block ${k}`);
  const first = blocks[0].frame;
  const got = blocks.flatMap((b) => b.samples);
  const last = first + got.length;
  const unchanged = offline(last);
  let d = got.findIndex((v, k) => v !== unchanged[first + k]);
  assert.ok(d > 0, 'the pitch change is heard');
  d += first;
  // The change is taken at the start of a block: the first that differs, or the one before it.
  let matched = false;
  for (const at of [Math.floor(d / BLOCK) * BLOCK, Math.floor(d / BLOCK) * BLOCK - BLOCK]) {
    const want = offline(last, at, 0.6);
    if (got.every((v, k) => v === want[first + k])) { matched = true; break; }
  }
  assert.ok(matched, 'the received samples equal the offline render of the same change, bit for bit');
});

test('the file chooser loads a WAV and cannot leave the allowed folders', async () => {
  await page.click(`[data-pin="${LOADER}/gui/3"] button`);
  await page.waitForSelector('#chooser[open]');
  const offered = await page.$$eval('#chooser-list option', (o) => o.map((e) => JSON.parse(e.value)[1]));
  assert.ok(offered.includes('input.wav') && offered.includes('sub/other.wav'), offered.join(' '));
  assert.ok(!offered.some((n) => n.includes('secret') || n.includes('escape')), 'nothing outside is offered');
  await page.select('#chooser-list', JSON.stringify([0, 'input.wav']));
  await page.click('#chooser-ok');
  await waitValue(page, `${LOADER}/gui/6`, 'v => v === 4096');

  for (const [form, name] of [['file', '../outside/secret.wav'], ['file', 'escape.wav'], ['file', '/etc/passwd'],
    ['file', 'sub/../../outside/secret.wav'], ['set', '/etc/passwd']]) {
    const m = form === 'file' ? { t: 'file', i: LOADER, side: 'gui', pin: 3, root: 0, name }
      : { t: 'set', i: LOADER, side: 'gui', pin: 3, v: name };
    const n = await page.evaluate(() => window.qv.seen);
    await page.evaluate((m) => window.qv.send(m), m);
    await page.waitForFunction((n) => window.qv.log.slice(n - window.qv.seen).some((m) => m.t === 'error'), { timeout: 5000 }, n);
  }
  await sleep(100);
  assert.equal(await value(page, `${LOADER}/gui/6`), 4096, 'still the file loaded before');
  assert.equal(await page.evaluate(() => window.qv.closed), null);
});

test('a second tab picks up the live state; a malformed or oversized message closes only its own connection', async () => {
  const second = await openPage();
  assert.equal(await value(second, `${LOADER}/gui/6`), 4096);
  assert.ok((await value(second, `${DISPLAY}/gui/28`)) >= 0);
  const cases = [
    ['not JSON', 'hello', 1008, /not JSON/],
    ['unknown key', JSON.stringify({ t: 'down', i: 1, x: 1, y: 1, f: 16, extra: 1 }), 1008, /unknown key/],
    ['not a number', JSON.stringify({ t: 'move', i: 1, x: 'a', y: 1, f: 0 }), 1008, /number/],
    ['oversized', 'x'.repeat(20000), 1009, /longer than/],
    ['too many', Array(1000).fill(JSON.stringify({ t: 'sound', on: false })), 1008, /too many messages/],
  ];
  for (const [what, text, code, reason] of cases) {
    await second.reload();
    await second.waitForFunction(() => window.qv && window.qv.hello, { timeout: 10000 });
    await second.evaluate((t) => [].concat(t).forEach((m) => window.qv.send(m)), text);
    await second.waitForFunction(() => window.qv.closed, { timeout: 5000 });
    const closed = await second.evaluate(() => window.qv.closed);
    assert.equal(closed.code, code, what);
    assert.match(closed.reason, reason, what);
  }
  await second.close();
  // The first page still hears from the host.
  const n = await page.evaluate(() => window.qv.seen);
  await page.waitForFunction((n) => window.qv.seen > n, { timeout: 5000 }, n);
  assert.equal(await page.evaluate(() => window.qv.closed), null);
});
