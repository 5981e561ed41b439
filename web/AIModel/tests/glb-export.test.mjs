// Export copies for the binary glTF: texture transforms baked into copied UVs (about the
// texture's centre), left alone when the textures disagree, and one mesh per instance.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import { bakeTextureTransform, disposeOwned, exportMeshCopies, sharedTextureTransform } from '../src/glb-export.js';

const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;

function texture({ repeat = 1, rotation = 0, center = 0.5, channel = 0 } = {}) {
  const t = new THREE.Texture();
  t.repeat.set(repeat, repeat);
  t.rotation = rotation;
  t.center.set(center, center);
  t.channel = channel;
  return t;
}

// A unit square whose UVs run 0..1.
const square = () => new THREE.PlaneGeometry(1, 1);

describe('texture transforms in the export', () => {
  test('a tiled, turned picture is baked into copied UVs; the copies carry no transform', () => {
    const map = texture({ repeat: 4, rotation: Math.PI / 2 });
    const material = new THREE.MeshStandardMaterial({ map, roughnessMap: map });
    const geometry = square();
    const before = Array.from(geometry.getAttribute('uv').array);
    const owned = [];
    const out = bakeTextureTransform(geometry, material, owned);
    assert.notEqual(out.geometry, geometry);
    assert.deepEqual(Array.from(geometry.getAttribute('uv').array), before, 'the scene keeps its UVs');
    map.updateMatrix();
    const uv = out.geometry.getAttribute('uv');
    for (let i = 0; i < uv.count; i += 1) {
      const want = new THREE.Vector3(before[i * 2], before[i * 2 + 1], 1).applyMatrix3(map.matrix);
      assert.ok(near(uv.getX(i), want.x) && near(uv.getY(i), want.y), `uv ${i}`);
    }
    // About the centre: the picture's middle stays in the middle.
    const middle = new THREE.Vector3(0.5, 0.5, 1).applyMatrix3(map.matrix);
    assert.ok(near(middle.x, 0.5) && near(middle.y, 0.5));
    for (const t of [out.material.map, out.material.roughnessMap]) {
      assert.notEqual(t, map);
      assert.deepEqual([t.offset.toArray(), t.repeat.toArray(), t.rotation, t.center.toArray()], [[0, 0], [1, 1], 0, [0, 0]]);
      assert.equal(t.source, map.source, 'the picture itself is shared');
    }
    assert.equal(map.repeat.x, 4, 'the scene keeps its texture');
    assert.equal(owned.length, 4);
    disposeOwned(owned);
    assert.equal(owned.length, 0);
  });

  test('nothing is baked without a shared, non-identity transform or without UVs', () => {
    const table = [
      ['no textures', new THREE.MeshStandardMaterial(), square()],
      ['identity', new THREE.MeshStandardMaterial({ map: texture() }), square()],
      ['two transforms', new THREE.MeshStandardMaterial({ map: texture({ repeat: 2 }), normalMap: texture({ repeat: 3 }) }), square()],
      ['two channels', new THREE.MeshStandardMaterial({ map: texture({ repeat: 2 }), aoMap: texture({ repeat: 2, channel: 1 }) }), square()],
      ['channel without UVs', new THREE.MeshStandardMaterial({ map: texture({ repeat: 2, channel: 1 }) }), square()],
      ['several materials', [new THREE.MeshStandardMaterial({ map: texture({ repeat: 2 }) })], square()],
    ];
    for (const [name, material, geometry] of table) {
      const owned = [];
      const out = bakeTextureTransform(geometry, material, owned);
      assert.equal(out.geometry, geometry, name);
      assert.equal(out.material, material, name);
      assert.equal(owned.length, 0, name);
    }
    assert.equal(sharedTextureTransform(new THREE.MeshStandardMaterial({ map: texture({ repeat: 2 }) })).channel, 0);
  });
});

describe('instanced meshes in the export', () => {
  test('one mesh per instance, numbered when several, each placed and tinted', () => {
    const mesh = new THREE.InstancedMesh(new THREE.BoxGeometry(1, 1, 1), new THREE.MeshStandardMaterial({ color: '#ffffff' }), 3);
    for (let i = 0; i < 3; i += 1) {
      mesh.setMatrixAt(i, new THREE.Matrix4().makeTranslation(i * 2, 0, 0));
      mesh.setColorAt(i, new THREE.Color(i === 1 ? '#ff0000' : '#00ff00'));
    }
    const base = new THREE.Matrix4().makeTranslation(0, 0, 5);
    const owned = [];
    const copies = exportMeshCopies(mesh, base, 'Chair', owned);
    assert.deepEqual(copies.map((c) => c.name), ['Chair_01', 'Chair_02', 'Chair_03']);
    assert.deepEqual(copies.map((c) => c.position.toArray()), [[0, 0, 5], [2, 0, 5], [4, 0, 5]]);
    assert.ok(copies.every((c) => c.isMesh && !c.isInstancedMesh));
    assert.equal(copies[1].material.color.getHexString(), 'ff0000');
    assert.equal(mesh.material.color.getHexString(), 'ffffff');
    assert.equal(owned.length, 3);

    const single = new THREE.InstancedMesh(new THREE.BoxGeometry(1, 1, 1), new THREE.MeshStandardMaterial(), 1);
    single.setMatrixAt(0, new THREE.Matrix4().makeTranslation(1, 2, 3));
    assert.deepEqual(exportMeshCopies(single, new THREE.Matrix4(), 'Lamp').map((c) => [c.name, c.position.toArray()]), [['Lamp', [1, 2, 3]]]);
  });

  test('a plain mesh gives one copy under its name at the given place', () => {
    const mesh = new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), new THREE.MeshStandardMaterial());
    const at = new THREE.Matrix4().compose(new THREE.Vector3(1, 0, 0), new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(0, 1, 0), 0.5), new THREE.Vector3(2, 2, 2));
    const [copy] = exportMeshCopies(mesh, at, 'Wall_01');
    assert.equal(copy.name, 'Wall_01');
    copy.updateMatrix();
    assert.ok(copy.matrix.elements.every((v, i) => near(v, at.elements[i], 1e-6)));
    assert.equal(copy.geometry, mesh.geometry);
  });
});
