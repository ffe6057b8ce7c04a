// Debian's Chromium through playwright-core, with every request that would leave the
// machine aborted, and page errors collected so a test can fail on any of them.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run'];

export function isLoopback(url) {
  try {
    const u = new URL(url);
    if (u.protocol === 'data:' || u.protocol === 'blob:' || u.protocol === 'about:') return true;
    return u.hostname === '127.0.0.1' || u.hostname === 'localhost' || u.hostname === '[::1]';
  } catch {
    return false;
  }
}

// One browser with an empty profile folder; close() removes it. With `profile` the browser
// runs on that folder and leaves it in place, so a second browser can open it again.
export async function startBrowser({ profile: kept } = {}) {
  const profile = kept || mkdtempSync(join(tmpdir(), 'veskar-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: FLAGS,
    locale: 'en-US',
    timezoneId: 'UTC',
    viewport: { width: 1400, height: 900 },
  });
  const blocked = [];
  await context.route((url) => !isLoopback(url.toString()), (route) => {
    blocked.push(route.request().url());
    return route.abort();
  });
  return {
    context,
    blocked,
    async newPage() {
      const page = await context.newPage();
      page.errors = [];
      page.logs = [];
      page.on('pageerror', (e) => page.errors.push(e));
      page.on('console', (m) => page.logs.push(m.text()));
      return page;
    },
    async close() {
      await context.close();
      if (!kept) rmSync(profile, { recursive: true, force: true });
    },
  };
}

export async function screenshot(page, name) {
  const dir = process.env.VESKAR_SCREENSHOT_DIR || join(tmpdir(), 'veskar-screenshots');
  mkdirSync(dir, { recursive: true });
  const path = join(dir, name + '.png');
  await page.screenshot({ path });
  return path;
}

// What `check` returns once it is truthy, asked every 20 ms; after 500 tries the wait
// fails, naming `what` it was for.
export async function until(check, what) {
  for (let i = 0; i < 500; i++) {
    const v = await check();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error('timed out waiting for ' + what);
}
