// Roof segment solids: every shape is closed and wound outward, its heights at the eaves, the
// knees and the ridge follow the segment's fields, and the shapes are told apart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildRoofSegmentSolid, roofSegmentShells } from '../src/geometry/roof-solid.js';

const SHAPES = ['gable', 'hip', 'shed', 'flat', 'gambrel', 'dutch', 'mansard'];
// 8 × 6 m with a 0.3 m overhang: the roof body spans ±4.3 × ±3.3, its deck tops out at 0.6.
const base = { width: 8, depth: 6, wallHeight: 0.5, deckThickness: 0.1, overhang: 0.3, pitch: 40 };
const A = 4.3;
const B = 3.3;
const Y = 0.6;
const TAN = Math.tan((40 * Math.PI) / 180);
const key = (p) => p.map((x) => x.toFixed(5)).join(',');

// Closed and consistently wound: each directed edge once, its reverse once; outward: positive volume.
function shellCheck(triangles) {
  const directed = new Map();
  let volume = 0;
  for (const { points: [a, b, c] } of triangles) {
    for (const [p, q] of [[a, b], [b, c], [c, a]]) {
      const k = `${key(p)}>${key(q)}`;
      directed.set(k, (directed.get(k) ?? 0) + 1);
    }
    volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])) / 6;
  }
  const open = [...directed].filter(([k, n]) => {
    const [p, q] = k.split('>');
    return n !== 1 || directed.get(`${q}>${p}`) !== 1;
  });
  return { open: open.length, volume };
}

const points = (shells, name = 'roof') => shells.find((s) => s.name === name).triangles.flatMap((t) => t.points);
const heightsAt = (pts, test) => [...new Set(pts.filter(test).map((p) => p[1].toFixed(4)))].map(Number).sort((x, y) => x - y);
const near = (x, y) => Math.abs(x - y) < 1e-6;

test('every shape is made of closed shells wound outward', () => {
  const variants = [{}, { width: 6, depth: 9 }, { wallHeight: 0 }, { deckThickness: 0 }, { overhang: 0 }, { width: 6, depth: 6 },
    { dutchWaistLengthRatio: 1 }, { pitch: 70 }, { gambrelLowerWidthRatio: 0.8, gambrelLowerHeightRatio: 0.2 }];
  for (const roofType of SHAPES) {
    for (const extra of variants) {
      const shells = roofSegmentShells({ ...base, roofType, ...extra });
      assert.equal(shells.filter((sh) => sh.name !== 'rake').length, (extra.wallHeight ?? 0.5) > 0 ? 2 : 1);
      for (const shell of shells) {
        const { open, volume } = shellCheck(shell.triangles);
        const name = `${roofType} ${JSON.stringify(extra)} ${shell.name}`;
        assert.equal(open, 0, `${name}: closed`);
        if (!(roofType === 'flat' && extra.deckThickness === 0 && shell.name === 'roof')) assert.ok(volume > 1e-6, `${name}: wound outward (${volume})`);
      }
    }
  }
});

test('volumes of the simple shapes', () => {
  const band = 2 * A * 2 * B * 0.1;
  const cases = [
    ['flat', band],
    ['gable', band + 2 * A * TAN * A * B * 2 / 2],
    ['shed', band + 2 * A * (TAN * 2 * A) / 2 * 2 * B],
  ];
  for (const [roofType, want] of cases) {
    const { volume } = shellCheck(roofSegmentShells({ ...base, roofType }).find((s) => s.name === 'roof').triangles);
    assert.ok(Math.abs(volume - want) < 1e-6, `${roofType}: ${volume} vs ${want}`);
  }
  const walls = shellCheck(roofSegmentShells({ ...base, roofType: 'gable' })[0].triangles);
  assert.ok(Math.abs(walls.volume - 8 * 6 * 0.5) < 1e-6, 'the knee walls enclose their box');
});

test('heights at the eaves, the knees and the ridge follow the fields', () => {
  const H = TAN * A;
  // Gambrel: the knee at x = ±a·(1 − width ratio) stands at height ratio × the ridge height.
  const gambrel = points(roofSegmentShells({ ...base, roofType: 'gambrel', gambrelLowerWidthRatio: 0.4, gambrelLowerHeightRatio: 0.7 }));
  assert.deepEqual(heightsAt(gambrel, (p) => near(Math.abs(p[0]), A * 0.6)), [+(Y + 0.7 * H).toFixed(4)]);
  assert.deepEqual(heightsAt(gambrel, (p) => near(p[0], 0)), [+(Y + H).toFixed(4)]);
  assert.deepEqual(heightsAt(gambrel, (p) => near(Math.abs(p[0]), A)), [0.5, Y], 'eaves');
  // The lower run is the steeper one.
  assert.ok((0.7 * H) / (0.4 * A) > (0.3 * H) / (0.6 * A));

  // Mansard: steep faces all round up to an inset outline, then a shallow hip to its ridge.
  const Hm = TAN * B;
  const inset = 0.15 * 2 * B;
  const mansard = points(roofSegmentShells({ ...base, roofType: 'mansard' }));
  const knee = Y + 0.7 * Hm;
  for (const [x, z] of [[A - inset, B - inset], [-(A - inset), B - inset], [A - inset, -(B - inset)], [-(A - inset), -(B - inset)]]) {
    assert.ok(mansard.some((p) => near(p[0], x) && near(p[2], z) && near(p[1], knee)), `inset corner ${x}, ${z}`);
  }
  assert.equal(Math.max(...mansard.map((p) => p[1])).toFixed(4), (Y + Hm).toFixed(4), 'ridge');
  const steep = (0.7 * Hm) / inset;
  const shallow = (0.3 * Hm) / (B - inset);
  assert.ok(steep > 1 && shallow < steep, 'steep lower, shallow upper');

  // Dutch: a hip to half the height, a gablet set back from the hip ends up to the ridge.
  const shells = roofSegmentShells({ ...base, roofType: 'dutch' });
  const dutch = shells.find((s) => s.name === 'roof').triangles;
  const zh = B - 0.25 * 2 * A;
  const zt = zh * 0.98;
  const gablets = dutch.filter((t) => t.role === 'wall');
  assert.equal(gablets.length, 2, 'one gablet at each end');
  for (const g of gablets) {
    assert.ok(g.points.every((p) => near(Math.abs(p[2]), zt)), 'upright, set back');
    assert.deepEqual(g.points.map((p) => +p[1].toFixed(4)).sort(), [Y + 0.5 * H, Y + 0.5 * H, Y + H].map((h) => +h.toFixed(4)).sort());
  }
  assert.ok(dutch.some((t) => t.role === 'top' && t.points.every((p) => near(p[1], Y + 0.5 * H))), 'the ledge before each gablet');
  assert.equal(Math.max(...dutch.flatMap((t) => t.points.map((p) => p[1]))).toFixed(4), (Y + H).toFixed(4));
  // The upper faces run on past each gablet by the rake, as boards of the rake thickness.
  const boards = shells.filter((sh) => sh.name === 'rake');
  assert.equal(boards.length, 4, 'two boards over each gablet');
  for (const board of boards) {
    const pts = board.triangles.flatMap((t) => t.points);
    const zs = pts.map((p) => Math.abs(p[2]));
    assert.ok(near(Math.min(...zs), zt) && near(Math.max(...zs), zt + 0.48), 'from the gablet out by the rake');
    assert.ok(near(Math.max(...pts.map((p) => p[1])), Y + H), 'on the roof plane at the ridge');
    assert.ok(pts.some((p) => near(p[1], Y + H - 0.21)), 'the board\'s thickness under it');
    assert.ok(board.triangles.every((t) => t.role === 'edge'));
  }
  assert.equal(roofSegmentShells({ ...base, roofType: 'dutch', dutchGabletRake: 0 }).filter((sh) => sh.name === 'rake').length, 0, 'no rake, no boards');

  // Gable and hip reach the same ridge height over the short side; shed rises over the full width.
  const top = (roofType) => Math.max(...points(roofSegmentShells({ ...base, roofType })).map((p) => p[1]));
  assert.ok(near(top('gable'), Y + H));
  assert.ok(near(top('hip'), Y + TAN * B));
  assert.ok(near(top('shed'), Y + TAN * 2 * A));
  assert.ok(near(top('flat'), Y));
});

test('the stand-in shapes are gone: each kind has its own outline', () => {
  const signature = (roofType) => {
    const pts = points(roofSegmentShells({ ...base, roofType }));
    return [...new Set(pts.map(key))].sort().join(';');
  };
  const all = SHAPES.map(signature);
  assert.equal(new Set(all).size, SHAPES.length);
  // The level-frame solid places the same triangles, normals pointing out of the roof faces.
  const solid = buildRoofSegmentSolid({ position: [1, 3, 2], rotation: Math.PI / 2 }, { ...base, roofType: 'dutch', position: [0, 0, 0] });
  assert.equal(solid.roles.length, roofSegmentShells({ ...base, roofType: 'dutch' }).flatMap((s) => s.triangles).length);
  solid.roles.forEach((role, t) => { if (role === 'top') assert.ok(solid.normals[t * 9 + 1] > 0.3 || near(solid.normals[t * 9 + 1], 1)); });
});

test('trims cut the deck and overhang back at their edges and corners, and the cut is closed', () => {
  const body = (extra) => roofSegmentShells({ ...base, ...extra }).find((s) => s.name === 'roof').triangles;
  // The volume of a closed shell does not depend on where it is measured from.
  const solidVolume = (triangles, name) => {
    const { volume } = shellCheck(triangles);
    const moved = triangles.map((t) => ({ points: t.points.map(([x, y, z]) => [x + 3, y - 2, z + 5]) }));
    assert.ok(Math.abs(shellCheck(moved).volume - volume) < 1e-6, `${name}: closed (${volume} vs ${shellCheck(moved).volume})`);
    return volume;
  };
  const band = (w, d) => w * d * 0.1;
  const gableArea = A * TAN * A; // cross-section of the gable over the deck
  const shedOver = (x0, x1) => TAN * ((x1 + A) ** 2 - (x0 + A) ** 2) / 2;
  const cases = [
    ['flat, front', { roofType: 'flat', trim: { front: 0.2 } }, band(2 * A, 2 * B - 0.2), { maxZ: B - 0.2 }],
    ['flat, back and left', { roofType: 'flat', trim: { back: 0.3, left: 0.5 } }, band(2 * A - 0.5, 2 * B - 0.3), { minZ: -B + 0.3, minX: -A + 0.5 }],
    ['flat, a corner on both edges', { roofType: 'flat', trim: { frontRight: 1 } }, band(2 * A, 2 * B) - 0.5 * 0.1, {}],
    ['flat, a corner by its own legs', { roofType: 'flat', trim: { backLeftX: 2, backLeftZ: 1 } }, band(2 * A, 2 * B) - 0.1, { corner: [[-A + 2, -B], [-A, -B + 1]] }],
    ['flat, an edge and the corner after it', { roofType: 'flat', trim: { right: 0.3, frontRight: 1 } }, band(2 * A - 0.3, 2 * B) - 0.05, { maxX: A - 0.3, corner: [[A - 1.3, B], [A - 0.3, B - 1]] }],
    ['gable, along the ridge', { roofType: 'gable', trim: { front: 0.5 } }, (band(2 * A, 2 * B) + gableArea * 2 * B) * (2 * B - 0.5) / (2 * B), { maxZ: B - 0.5 }],
    ['shed, at its high side', { roofType: 'shed', trim: { right: 0.3 } }, band(2 * A - 0.3, 2 * B) + shedOver(-A, A - 0.3) * 2 * B, { maxX: A - 0.3 }],
  ];
  for (const [name, extra, want, edges] of cases) {
    const triangles = body(extra);
    const volume = solidVolume(triangles, name);
    assert.ok(Math.abs(volume - want) < 1e-6, `${name}: ${volume} vs ${want}`);
    const pts = triangles.flatMap((t) => t.points);
    const xs = pts.map((p) => p[0]);
    const zs = pts.map((p) => p[2]);
    const want4 = { minX: -A, maxX: A, minZ: -B, maxZ: B, ...edges };
    assert.ok(near(Math.min(...xs), want4.minX) && near(Math.max(...xs), want4.maxX) && near(Math.min(...zs), want4.minZ) && near(Math.max(...zs), want4.maxZ), `${name}: rim`);
    for (const [x, z] of edges.corner ?? []) assert.ok(pts.some((p) => Math.abs(p[0] - x) < 1e-5 && Math.abs(p[2] - z) < 1e-5), `${name}: chamfer end ${x}, ${z}`);
    assert.ok(triangles.filter((t) => t.role === 'edge').length > 0, `${name}: the cut is an edge face`);
  }
  // Every shape cut on every side stays closed; the ridge stands where it stood.
  const all = { left: 0.2, right: 0.4, front: 0.25, back: 0.1, frontLeft: 0.6, backRightX: 0.8, backRightZ: 0.3 };
  for (const roofType of SHAPES) {
    const whole = Math.max(...body({ roofType }).flatMap((t) => t.points.map((p) => p[1])));
    const cut = body({ roofType, trim: all });
    solidVolume(cut, roofType);
    assert.ok(shellCheck(cut).volume < shellCheck(body({ roofType })).volume, `${roofType}: smaller`);
    if (roofType !== 'shed') assert.ok(near(Math.max(...cut.flatMap((t) => t.points.map((p) => p[1]))), whole), `${roofType}: the ridge`);
  }
  // No trim, or a trim of zeros, leaves the shells as they were.
  const zeros = Object.fromEntries(['left', 'right', 'front', 'back', 'frontLeft', 'frontLeftX', 'backRightZ'].map((k) => [k, 0]));
  assert.deepEqual(roofSegmentShells({ ...base, roofType: 'hip', trim: zeros }), roofSegmentShells({ ...base, roofType: 'hip' }));
  // Past the overhang the knee walls are cut too; past the middle the cut stops short of it.
  const walls = roofSegmentShells({ ...base, roofType: 'gable', trim: { right: 0.5 } }).find((s) => s.name === 'walls').triangles;
  assert.ok(near(Math.max(...walls.flatMap((t) => t.points.map((p) => p[0]))), 4 - 0.2), 'the walls end under the cut');
  assert.ok(Math.abs(shellCheck(walls).volume - 7.8 * 6 * 0.5) < 1e-6);
  const deep = roofSegmentShells({ ...base, roofType: 'gable', trim: { left: 100, right: 100 } });
  assert.ok(deep.length === 2 && deep.every((s) => s.triangles.length), 'a strip is left');
  const strip = deep.find((s) => s.name === 'roof').triangles.flatMap((t) => t.points.map((p) => p[0]));
  assert.ok(near(Math.min(...strip), -0.05) && near(Math.max(...strip), 0.05), `${Math.min(...strip)} ${Math.max(...strip)}`);
  // The level-frame solid carries the cut's faces as edge.
  const solid = buildRoofSegmentSolid({ position: [0, 0, 0], rotation: 0 }, { ...base, roofType: 'gable', trim: { front: 0.5 } });
  assert.ok(solid.roles.includes('edge') && solid.positions.every(Number.isFinite));
});
