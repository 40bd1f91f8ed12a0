// The page in headless Chromium, driven by playwright-core: the canvas of the
// self-test against the native build's picture of the same frame, the
// browser's keys through the terminal and out on its serial line, a held key
// let go when the page loses the keyboard, and the page answering while the
// board runs in its worker. The self-test's screenshot is the README's.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';

import { litDots, nativeRun, toBits } from './native.mjs';
import { asRoot, chromiumPath, kChromiumFlags, serve, site, source } from './serve.mjs';

// Beside the site, never in the sources: `make web-picture` keeps it as the
// README's docs/web-page.png when the page has changed.
const kScreenshot = path.join(path.dirname(site), 'web-page.png');
// Generous: the board runs in real time, on a machine that may be loaded.
const kWait = { timeout: 60000 };

let server, browser;
before(async () => {
  server = await serve();
  browser = await chromium.launch({ executablePath: chromiumPath(), args: kChromiumFlags, chromiumSandbox: !asRoot });
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function open(query = '') {
  const page = await browser.newPage({ viewport: { width: 1280, height: 760 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${server.url}/index.html${query}`);
  return { page, errors };
}

// What the terminal has sent, as the page shows it.
const sentText = (page) => page.textContent('#tx');

test('the self-test\'s canvas is the native build\'s picture of the same frame', async () => {
  const { page, errors } = await open('?selftest');
  await page.waitForFunction(() => document.getElementById('selftest').textContent !== '', null, kWait);
  const result = JSON.parse(await page.textContent('#selftest'));
  assert.equal(result.error, undefined, result.error);
  const canvas = await page.evaluate(() => {
    const c = document.getElementById('monitor');
    return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
  });
  const shown = toBits(canvas);
  const demo = fs.readFileSync(path.join(source, 'examples/demo.ans'));
  const { picture } = await nativeRun({ input: demo, frames: result.frames });
  assert.equal(litDots(shown), result.lit);
  assert.ok(Buffer.from(shown).equals(Buffer.from(picture)), 'the canvas differs from the native picture');
  assert.ok(await page.isHidden('#no-signal'));
  await page.screenshot({ path: kScreenshot, fullPage: true });
  assert.deepEqual(errors, []);
  await page.close();
});

// The page with the board running, the monitor locked and the shell's
// prompt sent, the monitor holding the keyboard.
async function running() {
  const opened = await open();
  await opened.page.waitForSelector('#no-signal', { state: 'hidden', ...kWait });
  await opened.page.click('#monitor');
  return opened;
}

test('keys typed into the page, Shift among them, come out of the terminal', async () => {
  const { page, errors } = await running();
  await page.keyboard.down('ShiftLeft');
  await page.keyboard.press('KeyH');
  await page.keyboard.up('ShiftLeft');
  for (const key of ['KeyE', 'KeyL', 'KeyL', 'KeyO', 'Digit1']) await page.keyboard.press(key);
  await page.waitForFunction(() => document.getElementById('tx').textContent.includes('Hello1'), null, kWait);
  assert.equal(await sentText(page), 'Hello1');
  assert.deepEqual(errors, []);
  await page.close();
});

test('Caps Lock lights its LED, as the terminal tells the keyboard', async () => {
  const { page, errors } = await running();
  assert.ok(!(await page.$eval('#led-caps', (led) => led.classList.contains('on'))));
  await page.keyboard.press('CapsLock');
  await page.waitForSelector('#led-caps.on', kWait);
  await page.keyboard.press('KeyX');
  await page.waitForFunction(() => document.getElementById('tx').textContent === 'X', null, kWait);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the browser\'s own auto-repeat is left out: the keyboard repeats a held key itself', async () => {
  const { page, errors } = await running();
  // A repeat of a key never pressed here would press it if it were passed on.
  await page.$eval('#monitor', (m) => {
    for (let i = 0; i < 5; i++) m.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyQ', repeat: true }));
  });
  await page.keyboard.press('KeyW');
  await page.waitForFunction(() => document.getElementById('tx').textContent !== '', null, kWait);
  assert.equal(await sentText(page), 'w');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a key held when the page loses the keyboard is released', async () => {
  const { page, errors } = await running();
  await page.keyboard.down('ShiftLeft');
  await page.keyboard.press('KeyA');
  await page.waitForFunction(() => document.getElementById('tx').textContent === 'A', null, kWait);
  // Focus goes elsewhere with Shift still down; back on the monitor, a
  // letter is a small one: the keyboard had Shift's release.
  await page.focus('#host');
  await page.click('#monitor');
  await page.keyboard.press('KeyB');
  await page.waitForFunction(() => document.getElementById('tx').textContent.length >= 2, null, kWait);
  assert.equal(await sentText(page), 'Ab');
  await page.keyboard.up('ShiftLeft');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the board runs in its worker: the page answers while it runs, and it runs while the page is busy', async () => {
  const { page, errors } = await running();
  const boardSeconds = async () => Number((await page.textContent('#board-status')).match(/^([\d.]+) s/)[1]);
  // The page's own timers while the board runs: no long gaps.
  const gap = await page.evaluate(
    () =>
      new Promise((resolve) => {
        let last = performance.now(), worst = 0;
        const end = last + 2000;
        const tick = () => {
          const now = performance.now();
          worst = Math.max(worst, now - last);
          last = now;
          if (now < end) setTimeout(tick, 10);
          else resolve(worst);
        };
        setTimeout(tick, 10);
      }));
  assert.ok(gap < 500, `the page's timers waited up to ${gap.toFixed(0)} ms`);
  // The page blocked for a second and a half: the board went on meanwhile.
  const before = await boardSeconds();
  await page.evaluate(() => {
    const end = performance.now() + 1500;
    while (performance.now() < end);
  });
  await page.waitForFunction((t) => Number(document.getElementById('board-status').textContent.match(/^([\d.]+) s/)[1]) > t,
                             before, kWait);
  const moved = (await boardSeconds()) - before;
  assert.ok(moved > 0.3, `the board ran ${moved.toFixed(2)} s while the page was blocked for 1.5 s`);
  assert.deepEqual(errors, []);
  await page.close();
});
