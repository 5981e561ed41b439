// An analysed drawing applied to the scene: walls named and centred on the origin, the underlay
// beside them with the drawing's names as text, preview and generation as single undo steps.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createSceneStore } from '../src/scene/store.js';
import { applyCadResult, cadUnderlaySvg, NO_LEVEL, NOTHING_TO_DRAW, BAD_BOUNDS, underlayFileName } from '../src/app/panels/cad-import.js';
import { fixedId } from './scene-fixtures.mjs';

function loaded() {
  const store = createSceneStore({ makeId: fixedId, logger: { error() {} } });
  store.getState().loadScene();
  store.history.clear();
  return store;
}

// A 40 m x 30 m outline far from the drawing's origin, each side a paired wall of 240 mm.
function drawing({ layer = 'A-WALL' } = {}) {
  const [x0, y0, x1, y1] = [500000, 200000, 540000, 230000];
  const wall = (id, a, b, kind = 'exterior') => ({
    id, startMm: { x: a[0], y: a[1] }, endMm: { x: b[0], y: b[1] }, thicknessMm: 240, heightMm: 3000, kind, status: 'confirmed',
    confidence: 0.9, sourceEntityIds: [`e-${id}`], sourceMode: 'paired', kindSource: 'layer-exterior',
  });
  return {
    documentRef: 'cad://doc-1',
    document: {
      source: { fileName: '一层平面.dxf', format: 'dxf', cadVersion: 'AC1027' },
      bounds: { minX: x0, minY: y0, maxX: x1, maxY: y1, width: x1 - x0, height: y1 - y0 },
      entities: [
        { id: 'e1', type: 'LINE', layer, colorIndex: 1, points: [{ x: x0, y: y0 }, { x: x1, y: y0 }], ignored: false },
        { id: 'e2', type: 'LWPOLYLINE', layer: '', colorIndex: 42, points: [{ x: x1, y: y0 }, { x: x1, y: y1 }], ignored: true },
      ],
      walls: [
        wall('w1', [x0, y0], [x1, y0]), wall('w2', [x1, y0], [x1, y1]), wall('w3', [x1, y1], [x0, y1]), wall('w4', [x0, y1], [x0, y0]),
      ],
    },
  };
}

const assets = () => {
  const kept = [];
  return { kept, storeAsset: async (blob, name) => { kept.push({ text: await blob.text(), name }); return `asset://cad-${kept.length}`; } };
};
const cadWalls = (store) => Object.values(store.getState().nodes).filter((n) => n.type === 'wall' && n.metadata?.cadImport);

describe('CAD import', () => {
  test('walls generated from an analysed drawing are named in order and centred on the origin', async () => {
    const store = loaded();
    const { storeAsset, kept } = assets();
    const { walls, guide, levelId } = await applyCadResult(store, drawing(), { mode: 'walls', heightMm: 2800, storeAsset });
    assert.deepEqual(walls.map((w) => w.name), ['CAD墙体 1', 'CAD墙体 2', 'CAD墙体 3', 'CAD墙体 4']);
    const xs = walls.flatMap((w) => [w.start[0], w.end[0]]);
    const zs = walls.flatMap((w) => [w.start[1], w.end[1]]);
    assert.deepEqual([Math.min(...xs), Math.max(...xs), Math.min(...zs), Math.max(...zs)], [-20, 20, -15, 15]);
    assert.deepEqual([walls[0].thickness, walls[0].height, walls[0].frontSide, walls[0].backSide], [0.24, 2.8, 'exterior', 'interior']);
    assert.equal(walls[0].metadata.cadSourceRef, 'cad://doc-1');
    assert.equal(walls[0].metadata.exactMillimeters.height, 2800);
    for (const w of walls) assert.equal(store.getState().nodes[w.id].parentId, levelId);
    assert.equal(guide.name, 'CAD原始图 一层平面.dxf');
    assert.deepEqual([guide.url, guide.scale, guide.position[1], guide.opacity], ['asset://cad-1', 4, 0.1, 100]);
    assert.equal(kept[0].name, '一层平面-original.svg');
    // One undo step takes the whole import back.
    assert.equal(store.history.undo(), true);
    assert.deepEqual(cadWalls(store), []);
  });

  test('a preview hides earlier walls; generating again replaces them instead of adding', async () => {
    const store = loaded();
    const { storeAsset } = assets();
    await applyCadResult(store, drawing(), { mode: 'walls', storeAsset });
    const first = cadWalls(store).map((w) => w.id);
    await applyCadResult(store, drawing(), { mode: 'preview', storeAsset });
    assert.deepEqual(cadWalls(store).map((w) => [w.id, w.visible]), first.map((id) => [id, false]));
    const guides = () => Object.values(store.getState().nodes).filter((n) => n.type === 'guide');
    assert.equal(guides().length, 1);
    assert.equal(guides()[0].metadata.cadPreviewOverlay, true);
    await applyCadResult(store, drawing(), { mode: 'walls', storeAsset });
    assert.equal(cadWalls(store).length, 4);
    assert.ok(cadWalls(store).every((w) => !first.includes(w.id) && w.visible));
    assert.equal(guides().length, 1);
  });

  test('a scene without a level and a drawing that cannot be drawn leave the scene as it was', async () => {
    const { storeAsset } = assets();
    const bare = createSceneStore({ makeId: fixedId, logger: { error() {} } });
    await assert.rejects(applyCadResult(bare, drawing(), { storeAsset }), { message: NO_LEVEL });
    const store = loaded();
    const before = store.document();
    const empty = drawing();
    empty.document.entities = [];
    await assert.rejects(applyCadResult(store, empty, { storeAsset }), { message: NOTHING_TO_DRAW });
    const flat = drawing();
    flat.document.bounds = { minX: 0, minY: 0, maxX: 0, maxY: 10 };
    await assert.rejects(applyCadResult(store, flat, { storeAsset }), { message: BAD_BOUNDS });
    assert.deepEqual(store.document(), before);
  });

  test('layer names go into the underlay as text, never as markup', () => {
    const svg = cadUnderlaySvg(drawing({ layer: '墙</title><script>alert(1)</script><title a="' }).document);
    assert.ok(!svg.includes('<script>'));
    assert.ok(svg.includes('<title>墙&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;title a=&quot;</title>'));
    // An unnamed layer is titled with the entity type; unknown colour indices are grey; ignored entities fainter.
    assert.ok(svg.includes('stroke="#cbd5e1"') && svg.includes('opacity="0.78"><title>LWPOLYLINE</title>'));
    assert.ok(svg.includes('width="2048" height="1536"'));
    assert.ok(svg.includes('viewBox="500000 200000 40000 30000"'));
    const structure = cadUnderlaySvg(drawing().document, 'structure');
    assert.equal((structure.match(/<polygon/g) ?? []).length, 4);
    assert.deepEqual([underlayFileName('plan.dwg', 'structure'), underlayFileName('', 'original')], ['plan-structure.svg', 'cad-underlay-original.svg']);
  });
});
