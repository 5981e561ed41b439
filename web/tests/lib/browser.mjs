// Debian's chromium, headless, through playwright-core. Playwright gives every launch a fresh
// temporary profile (user-data-dir); the flags keep chromium from reaching for outside hosts,
// which the closed network here would only make it retry.
import { chromium } from 'playwright-core';

export const CHROMIUM_PATH = process.env.CORVANE_CHROMIUM || '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--headless',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

// Tests wait for an event or a state, never for a span of time, so a wait's only limit is a
// ceiling that catches a hang; playwright's own 30 s default would fail a busy machine's waits.
export const WAIT_LIMIT_MS = Number(process.env.CORVANE_TEST_WAIT_MS) || 10 * 60_000;

export async function launchBrowser(options = {}) {
  const browser = await chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: CHROMIUM_ARGS,
    ...options,
  });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (...args) => {
    const context = await newContext(...args);
    context.setDefaultTimeout(WAIT_LIMIT_MS);
    return context;
  };
  const newPage = browser.newPage.bind(browser);
  browser.newPage = async (...args) => {
    const page = await newPage(...args);
    page.setDefaultTimeout(WAIT_LIMIT_MS);
    return page;
  };
  return browser;
}

// Collects uncaught page errors and console errors so a test can assert the page ran clean.
export function watchPageErrors(page) {
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error?.stack || error)));
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text());
  });
  return errors;
}

// Writes local-storage entries before the first document of the context loads, once per
// context (a reload or a second page keeps whatever the pages changed since).
export async function seedLocalStorage(context, entries) {
  await context.addInitScript((items) => {
    try {
      if (localStorage.getItem('__corvane_test_seeded') === '1') return;
      for (const [key, value] of Object.entries(items)) {
        localStorage.setItem(key, typeof value === 'string' ? value : JSON.stringify(value));
      }
      localStorage.setItem('__corvane_test_seeded', '1');
    } catch {
      // documents without storage (about:blank) are skipped
    }
  }, entries);
}
