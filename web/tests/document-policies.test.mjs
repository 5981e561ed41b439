import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { BridgeStub, WEB_ROOT, useBrowserRig } from './lib/index.mjs';

const rig = useBrowserRig();

// Every top-level document the client can show.
const DOCUMENTS = readdirSync(WEB_ROOT).filter((name) => name.endsWith('.html')).sort();

function policyOf(html) {
  const match = html.match(/<meta\s+http-equiv="Content-Security-Policy"\s+content="([^"]*)"/i);
  if (!match) return null;
  return new Map(match[1].split(';').map((part) => part.trim()).filter(Boolean).map((part) => {
    const [name, ...sources] = part.split(/\s+/);
    return [name, sources];
  }));
}

const FETCH_DIRECTIVES = ['script-src', 'style-src', 'img-src', 'media-src', 'font-src', 'connect-src', 'frame-src', 'worker-src', 'object-src'];
const sourcesFor = (policy, directive) => policy.get(directive) ?? policy.get('default-src') ?? ['*'];

// The client's windows; other documents are tool frames with their own (WebAssembly) policy.
const WINDOWS = ['history.html', 'image-viewer.html', 'index.html', 'retouch-window.html'];

test('every document carries a policy; the windows\' are no looser than the main document\'s', () => {
  for (const name of WINDOWS) assert.ok(DOCUMENTS.includes(name), name);
  for (const name of DOCUMENTS) assert.ok(policyOf(readFileSync(path.join(WEB_ROOT, name), 'utf8')), `${name} has a Content-Security-Policy`);
  const main = policyOf(readFileSync(path.join(WEB_ROOT, 'index.html'), 'utf8'));
  for (const name of WINDOWS) {
    const policy = policyOf(readFileSync(path.join(WEB_ROOT, name), 'utf8'));
    assert.deepEqual(sourcesFor(policy, 'script-src'), ["'self'"], name);
    for (const directive of ['object-src', 'base-uri', 'form-action']) assert.deepEqual(policy.get(directive), ["'none'"], `${name} ${directive}`);
    for (const directive of FETCH_DIRECTIVES) {
      const allowed = new Set(sourcesFor(main, directive));
      const extra = sourcesFor(policy, directive).filter((source) => source !== "'none'" && !allowed.has(source));
      assert.deepEqual(extra, [], `${name} ${directive} allows more than the main document`);
    }
  }
});

for (const name of DOCUMENTS) {
  test(`${name}: the policy is in force and lets the document load its own scripts`, async () => {
    const context = await rig.browser.newContext();
    const bridge = new BridgeStub();
    bridge.handle('client_config', { success: true, data: { config: {} } });
    await bridge.install(context);
    await context.addInitScript(() => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (event) => window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`));
    });
    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    await page.goto(rig.server.url(`/${name}`), { waitUntil: 'load' });
    const inline = await page.evaluate(() => new Promise((resolve) => {
      window.__inlineRan = false;
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.head.append(script);
      setTimeout(() => resolve(window.__inlineRan), 50);
    }));
    assert.equal(inline, false, 'an inline script is refused');
    const violations = await page.evaluate(() => window.__violations);
    assert.deepEqual(violations.filter((v) => !v.startsWith('script-src-elem inline') && !v.startsWith('script-src inline')), [], 'nothing of its own was blocked');
    assert.ok(violations.length >= 1, 'the refused inline script was reported');
    assert.deepEqual(pageErrors, []);
    await context.close();
  });
}
