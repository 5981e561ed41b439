// The workspace's generation modes for the focus ring tests: the workspace with two saved
// pictures (one with a reference, so its card has a Compare button too) and one uploaded picture,
// walked with Tab in each mode asked for. The modes are spread over test files that run side by
// side, as each walk is long.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { TEST_PNG, useBrowserRig } from '../lib/index.mjs';
import { openWorkspace } from './workspace-page.mjs';
import { checkWalk } from './focus-sweep.mjs';

// `modes`: [mode, the least number of controls it offers].
export function testWorkspaceModes(modes) {
  const rig = useBrowserRig({ assetImage: TEST_PNG });
  test(`the workspace rings each control of ${modes.map(([m]) => m).join(', ')} and of the history panel`, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-focus-'));
    const files = [0, 1].map((i) => {
      const file = path.join(dir, `a${i}.png`);
      fs.writeFileSync(file, TEST_PNG);
      rig.server.allowAsset(file);
      return { id: `f${i}`, name: `a${i}.png`, file_name: `a${i}.png`, file_path: file, mime: 'image/png', size: TEST_PNG.length,
        modified_ms: 2000 - i, created_at: '', metadata: i ? {} : { generation: { referenceImages: [{ id: 'r', name: 'ref.png', path: file }] } } };
    });
    const { context, page, errors } = await openWorkspace(rig.browser, rig.server, {
      answers: { list_project_images: ({ outputDir }) => (outputDir === '/out/p1' ? files : []) },
    });
    await page.waitForSelector('#historyList [data-history-delete="1"]');
    await page.setInputFiles('#designFileInput', { name: 'up.png', mimeType: 'image/png', buffer: TEST_PNG });
    await page.waitForSelector('#uploadedImageList button');
    for (const [mode, least] of modes) {
      await page.evaluate((m) => document.querySelector(`.mode-item[data-mode="${m}"]`).click(), mode);
      await checkWalk(page, mode, { least });
    }
    assert.deepEqual(errors, []);
    await context.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
}
