// Low-poly stand-ins for the built-in catalogue: each entry's kind (from its id and category)
// picks a few boxes, cylinders and spheres laid out in metres within its catalogue size, so a
// bed shows a headboard and mattress and a sofa its back and arms. The group is fitted to the
// catalogue box exactly: width along x, height up from 0, depth along z, front towards +z.
import * as THREE from 'three';
import { mergeGeometries } from 'three/examples/jsm/utils/BufferGeometryUtils.js';

// Finishes: sRGB colour, roughness, metalness, opacity.
export const FINISHES = {
  wood: ['#a0704c', 0.7, 0], lightWood: ['#c9a47c', 0.65, 0], darkWood: ['#5c3d2a', 0.6, 0], white: ['#f2f0ea', 0.55, 0],
  linen: ['#ece6da', 0.9, 0], duvet: ['#8fa3b8', 0.9, 0], pillow: ['#fbfaf6', 0.9, 0], fabric: ['#7f8b99', 0.9, 0],
  cushion: ['#97a2ae', 0.9, 0], leather: ['#6e4630', 0.5, 0], metal: ['#a5abb2', 0.35, 0.8], dark: ['#34363a', 0.5, 0.1],
  screen: ['#15171b', 0.2, 0.1], glass: ['#b9d6e4', 0.1, 0, 0.35], stone: ['#d9d6cf', 0.4, 0], porcelain: ['#f7f7f4', 0.25, 0],
  felt: ['#2f7a4f', 0.95, 0], leaf: ['#5d8f4a', 0.85, 0], darkLeaf: ['#3f6e3a', 0.85, 0], bark: ['#6b4a33', 0.9, 0],
  pot: ['#b7705a', 0.8, 0], shade: ['#f3e7c9', 0.8, 0], rug: ['#b7a58c', 0.95, 0], rugBorder: ['#7c5f49', 0.95, 0],
  red: ['#c0392b', 0.5, 0], green: ['#2e9e5b', 0.5, 0], asphalt: ['#6d7075', 0.95, 0], paint: ['#f5f5f0', 0.9, 0],
  canvas: ['#7fa7c9', 0.8, 0], book1: ['#8e3b36', 0.8, 0], book2: ['#35577d', 0.8, 0], book3: ['#c7a446', 0.8, 0],
  mirror: ['#dfe8ee', 0.05, 0.9], orange: ['#e07b39', 0.6, 0], fire: ['#2a2522', 0.9, 0],
};

// --- parts ------------------------------------------------------------------------------------
const box = (x0, y0, z0, x1, y1, z1, m, turn = 0) => ({ kind: 'box', min: [x0, y0, z0], max: [x1, y1, z1], m, turn });
const cyl = (x, z, y0, y1, r, m, { top = r, seg = 16, axis = 'y', rz = r } = {}) => ({ kind: 'cyl', x, z, y0, y1, r, rz, top, m, seg, axis });
const ball = (x, y, z, rx, ry, rz, m) => ({ kind: 'ball', c: [x, y, z], r: [rx, ry, rz], m });

const legs = (hw, hd, y1, t, inset, m, round = false) => [[-1, -1], [1, -1], [-1, 1], [1, 1]].map(([sx, sz]) => {
  const x = sx * (hw - inset - t / 2);
  const z = sz * (hd - inset - t / 2);
  return round ? cyl(x, z, 0, y1, t / 2, m, { seg: 10 }) : box(x - t / 2, 0, z - t / 2, x + t / 2, y1, z + t / 2, m);
});

function bed({ hw, h, hd, w }, bunk = false) {
  const parts = [];
  const deck = (y0, pillowed = true) => {
    const legH = Math.min(0.15, h * 0.18);
    parts.push(box(-hw, y0 + legH, -hd + 0.06, hw, y0 + legH + 0.14, hd, 'wood'));
    parts.push(box(-hw + 0.03, y0 + legH + 0.14, -hd + 0.07, hw - 0.03, y0 + legH + 0.32, hd - 0.03, 'linen'));
    parts.push(box(-hw + 0.01, y0 + legH + 0.26, -hd + 0.55, hw - 0.01, y0 + legH + 0.345, hd - 0.01, 'duvet'));
    if (pillowed) {
      const count = w > 1.3 ? 2 : 1;
      for (let i = 0; i < count; i += 1) {
        const cx = count === 1 ? 0 : (i ? 1 : -1) * w / 4;
        parts.push(ball(cx, y0 + legH + 0.36, -hd + 0.3, Math.min(0.32, w / (2 * count) - 0.06), 0.07, 0.17, 'pillow'));
      }
    }
    return legH;
  };
  if (bunk) {
    deck(0.02);
    deck(h * 0.52);
    for (const [sx, sz] of [[-1, -1], [1, -1], [-1, 1], [1, 1]]) parts.push(box(sx * hw - (sx > 0 ? 0.06 : 0), 0, sz * hd - (sz > 0 ? 0.06 : 0), sx * hw + (sx < 0 ? 0.06 : 0), h, sz * hd + (sz < 0 ? 0.06 : 0), 'wood'));
    for (let k = 1; k <= 4; k += 1) parts.push(box(hw - 0.5, (k * h * 0.52) / 4, hd - 0.05, hw - 0.1, (k * h * 0.52) / 4 + 0.035, hd, 'wood'));
    parts.push(box(-hw, h * 0.52 + 0.45, -hd, hw, h * 0.52 + 0.5, -hd + 0.05, 'wood'));
  } else {
    const legH = deck(0);
    parts.push(...legs(hw, hd, legH, 0.06, 0.02, 'darkWood'));
    parts.push(box(-hw, 0, -hd, hw, h, -hd + 0.07, 'wood'));
    parts.push(box(-hw, 0, hd - 0.04, hw, legH + 0.22, hd, 'wood'));
  }
  return parts;
}

function sofa({ hw, h, hd, w }, finish = 'fabric') {
  const arm = Math.min(0.2, w * 0.12);
  const seat = Math.min(0.45, h * 0.6);
  const back = Math.min(0.24, hd * 0.45);
  const parts = [
    ...legs(hw, hd, 0.06, 0.05, 0.04, 'darkWood', true),
    box(-hw + arm, 0.06, -hd, hw - arm, seat - 0.12, hd, finish),
    box(-hw + arm, 0.06, -hd, hw - arm, h, -hd + back, finish),
    box(-hw, 0.06, -hd, -hw + arm, Math.min(h, seat + 0.2), hd, finish),
    box(hw - arm, 0.06, -hd, hw, Math.min(h, seat + 0.2), hd, finish),
  ];
  const n = w > 1.7 ? 3 : w > 1.3 ? 2 : 1;
  const span = (w - 2 * arm) / n;
  for (let i = 0; i < n; i += 1) {
    const x0 = -hw + arm + i * span;
    parts.push(box(x0 + 0.01, seat - 0.12, -hd + back, x0 + span - 0.01, seat, hd - 0.01, finish === 'leather' ? 'leather' : 'cushion'));
    parts.push(box(x0 + 0.02, seat, -hd + back, x0 + span - 0.02, h - 0.04, -hd + back + 0.12, finish === 'leather' ? 'leather' : 'cushion'));
  }
  return parts;
}

function table({ hw, h, hd }, { top = 'wood', leg = 'darkWood', t = 0.06 } = {}) {
  const thick = Math.min(0.05, h * 0.15);
  return [box(-hw, h - thick, -hd, hw, h, hd, top), box(-hw + 0.05, h - thick - 0.06, -hd + 0.05, hw - 0.05, h - thick, hd - 0.05, leg), ...legs(hw, hd, h - thick, t, 0.05, leg)];
}

function chair({ hw, h, hd }, { finish = 'fabric', seatY = Math.min(0.47, h * 0.55), back = true, round = false } = {}) {
  const parts = [...legs(hw, hd, seatY - 0.05, 0.04, 0.02, 'darkWood', round)];
  if (round) parts.push(cyl(0, 0, seatY - 0.06, seatY, Math.min(hw, hd), finish, { rz: hd }));
  else parts.push(box(-hw, seatY - 0.06, -hd, hw, seatY, hd, finish));
  if (back) parts.push(box(-hw + 0.02, seatY, -hd, hw - 0.02, h, -hd + 0.05, finish), box(-hw, seatY, -hd, -hw + 0.04, h, -hd + 0.05, 'darkWood'), box(hw - 0.04, seatY, -hd, hw, h, -hd + 0.05, 'darkWood'));
  else parts.push(cyl(0, 0, seatY * 0.35, seatY * 0.35 + 0.02, Math.min(hw, hd) * 0.8, 'metal', { rz: hd * 0.8 }), box(-0.001, h - 0.001, -0.001, 0.001, h, 0.001, finish));
  return parts;
}

function officeChair({ hw, h, hd }) {
  const seatY = Math.min(0.5, h * 0.45);
  const parts = [cyl(0, 0, 0.08, seatY - 0.08, 0.03, 'metal'), cyl(0, 0, seatY - 0.08, seatY, Math.min(hw, hd) * 0.85, 'dark', { rz: hd * 0.85 })];
  for (let k = 0; k < 5; k += 1) {
    const a = (k / 5) * Math.PI * 2;
    parts.push({ ...box(-0.025, 0.04, 0, 0.025, 0.08, Math.min(hw, hd), 'dark'), turn: a });
    parts.push(cyl(Math.sin(a) * Math.min(hw, hd) * 0.92, Math.cos(a) * Math.min(hw, hd) * 0.92, 0, 0.05, 0.03, 'dark', { seg: 8 }));
  }
  parts.push(box(-hw * 0.7, seatY + 0.08, -hd, hw * 0.7, h, -hd + 0.07, 'dark'), box(-0.03, seatY, -hd + 0.02, 0.03, seatY + 0.1, -hd + 0.06, 'metal'));
  parts.push(box(-hw, seatY + 0.1, -hd * 0.3, -hw + 0.05, seatY + 0.13, hd * 0.6, 'dark'), box(hw - 0.05, seatY + 0.1, -hd * 0.3, hw, seatY + 0.13, hd * 0.6, 'dark'));
  return parts;
}

// A carcass with doors or drawers on its front, a plinth and handles; `top` a worktop finish.
function cabinet({ hw, h, hd, w }, { body = 'white', front = 'lightWood', rows = 1, cols, top = null, plinth = true, legsUnder = false } = {}) {
  const base = plinth ? Math.min(0.1, h * 0.1) : 0;
  const topT = top ? Math.min(0.04, h * 0.06) : 0;
  const parts = [];
  if (plinth) parts.push(legsUnder ? legs(hw, hd, base, 0.04, 0.03, 'darkWood') : box(-hw + 0.03, 0, -hd + 0.03, hw - 0.03, base, hd - 0.05, 'dark'));
  parts.push(box(-hw, base, -hd, hw, h - topT, hd - 0.02, body));
  if (top) parts.push(box(-hw, h - topT, -hd, hw, h, hd, top));
  const n = cols ?? Math.max(1, Math.round(w / 0.55));
  const cw = (2 * hw) / n;
  const rh = (h - topT - base) / rows;
  for (let r = 0; r < rows; r += 1) {
    for (let c = 0; c < n; c += 1) {
      const x0 = -hw + c * cw + 0.008;
      const x1 = -hw + (c + 1) * cw - 0.008;
      const y0 = base + r * rh + 0.008;
      const y1 = base + (r + 1) * rh - 0.008;
      parts.push(box(x0, y0, hd - 0.02, x1, y1, hd - 0.002, front));
      const hx = rows > 1 ? (x0 + x1) / 2 : c % 2 ? x0 + 0.05 : x1 - 0.05;
      const hy = rows > 1 ? y1 - Math.min(0.06, rh * 0.25) : y1 - Math.min(0.15, rh * 0.2);
      const hl = rows > 1 ? Math.min(0.12, cw * 0.3) : 0.012;
      const hv = rows > 1 ? 0.012 : Math.min(0.12, rh * 0.3);
      parts.push(box(hx - hl / 2, hy - hv / 2, hd - 0.002, hx + hl / 2, hy + hv / 2, hd, 'metal'));
    }
  }
  return parts.flat();
}

function bookshelf({ hw, h, hd }, { books = true, finish = 'lightWood' } = {}) {
  const t = 0.025;
  const parts = [box(-hw, 0, -hd, -hw + t, h, hd, finish), box(hw - t, 0, -hd, hw, h, hd, finish), box(-hw, 0, -hd, hw, h, -hd + 0.01, finish), box(-hw, h - t, -hd, hw, h, hd, finish), box(-hw, 0, -hd, hw, 0.06, hd, finish)];
  const shelves = Math.max(1, Math.round(h / 0.36));
  const step = (h - 0.06) / shelves;
  const inks = ['book1', 'book2', 'book3'];
  for (let s = 1; s < shelves; s += 1) parts.push(box(-hw, 0.06 + s * step - t, -hd, hw, 0.06 + s * step, hd, finish));
  if (books) {
    for (let s = 0; s < shelves; s += 1) {
      let x = -hw + t + 0.02;
      let k = s;
      while (x < hw * 0.5) {
        const bw = 0.03 + ((k * 7) % 5) * 0.008;
        const bh = Math.min(step - t - 0.03, 0.2 + ((k * 3) % 4) * 0.025);
        parts.push(box(x, 0.06 + s * step, -hd + 0.02, x + bw, 0.06 + s * step + bh, hd - 0.03, inks[k % 3]));
        x += bw + 0.004;
        k += 1;
      }
    }
  }
  return parts;
}

function plant({ hw, h, hd }, { pot = true, crown = 'leaf' } = {}) {
  const r = Math.min(hw, hd);
  const potH = pot ? Math.min(0.4, h * 0.25) : 0;
  const parts = pot ? [cyl(0, 0, 0, potH, r * 0.45, 'pot', { top: r * 0.55 })] : [cyl(0, 0, 0, h * 0.45, Math.max(0.02, r * 0.12), 'bark', { seg: 10 })];
  const base = pot ? potH : h * 0.35;
  parts.push(ball(0, base + (h - base) * 0.55, 0, hw, (h - base) * 0.45, hd, crown));
  parts.push(ball(hw * 0.3, base + (h - base) * 0.35, hd * 0.2, hw * 0.6, (h - base) * 0.3, hd * 0.6, crown === 'leaf' ? 'darkLeaf' : crown));
  parts.push(ball(-hw * 0.3, base + (h - base) * 0.4, -hd * 0.2, hw * 0.6, (h - base) * 0.3, hd * 0.6, 'leaf'));
  return parts;
}

function firTree({ hw, h, hd }) {
  const parts = [cyl(0, 0, 0, h * 0.2, Math.min(hw, hd) * 0.18, 'bark', { seg: 8 })];
  for (let k = 0; k < 3; k += 1) parts.push(cyl(0, 0, h * (0.15 + k * 0.25), h * (0.55 + k * 0.15), hw * (1 - k * 0.25), 'darkLeaf', { top: 0.001, seg: 12, rz: hd * (1 - k * 0.25) }));
  parts.push(cyl(0, 0, h * 0.9, h, 0.01, 'darkLeaf', { top: 0.001, seg: 6 }));
  return parts;
}

function palm({ hw, h, hd }) {
  const parts = [cyl(0, 0, 0, h * 0.85, Math.min(hw, hd) * 0.14, 'bark', { top: Math.min(hw, hd) * 0.08, seg: 10 })];
  for (let k = 0; k < 6; k += 1) {
    const a = (k / 6) * Math.PI * 2;
    parts.push(ball(Math.sin(a) * hw * 0.55, h * 0.88, Math.cos(a) * hd * 0.55, hw * 0.45, h * 0.05, hd * 0.45, 'leaf'));
  }
  parts.push(ball(0, h * 0.9, 0, hw * 0.3, h * 0.1, hd * 0.3, 'darkLeaf'));
  return parts;
}

function floorLamp({ hw, h, hd }) {
  const r = Math.min(hw, hd);
  return [cyl(0, 0, 0, 0.03, r * 0.45, 'dark'), cyl(0, 0, 0.03, h * 0.75, 0.015, 'metal', { seg: 8 }), cyl(0, 0, h * 0.7, h, r * 0.6, 'shade', { top: r * 0.4, seg: 20, rz: hd * 0.6 }), box(-hw, 0, -hd, hw, 0.001, hd, 'dark')];
}

function ceilingLamp({ hw, h, hd }) {
  return [cyl(0, 0, h - 0.02, h, 0.06, 'metal'), cyl(0, 0, h * 0.35, h, 0.008, 'metal', { seg: 6 }), cyl(0, 0, 0, h * 0.4, hw, 'shade', { top: hw * 0.25, seg: 24, rz: hd })];
}

function ceilingFan({ hw, h, hd }) {
  const parts = [cyl(0, 0, h - 0.03, h, 0.07, 'white'), cyl(0, 0, h * 0.3, h, 0.015, 'white', { seg: 8 }), cyl(0, 0, 0, h * 0.35, 0.12, 'white', { top: 0.1 })];
  for (let k = 0; k < 4; k += 1) parts.push({ ...box(-0.06, h * 0.2, 0.1, 0.06, h * 0.24, Math.min(hw, hd), 'lightWood'), turn: (k / 4) * Math.PI * 2 + 0.3 });
  parts.push(box(-hw, h * 0.22, -hd, hw, h * 0.2201, hd, 'white'));
  return parts;
}

function screenUnit({ hw, h, hd }, { stand = true } = {}) {
  const foot = stand ? Math.min(0.12, h * 0.12) : 0;
  const parts = [box(-hw, foot, -0.03, hw, h, 0.02, 'dark'), box(-hw + 0.02, foot + 0.02, 0.02, hw - 0.02, h - 0.02, 0.025, 'screen')];
  if (stand) parts.push(box(-0.04, 0, -0.02, 0.04, foot + 0.1, 0.01, 'dark'), box(-hw * 0.4, 0, -hd, hw * 0.4, 0.02, hd, 'dark'));
  return parts;
}

function bathtub({ hw, h, hd }) {
  const t = 0.07;
  return [box(-hw, 0.08, -hd, hw, 0.2, hd, 'porcelain'), box(-hw, 0.2, -hd, hw, h, -hd + t, 'porcelain'), box(-hw, 0.2, hd - t, hw, h, hd, 'porcelain'),
    box(-hw, 0.2, -hd, -hw + t, h, hd, 'porcelain'), box(hw - t, 0.2, -hd, hw, h, hd, 'porcelain'), box(-hw + t, 0.2, -hd + t, hw - t, h * 0.55, hd - t, 'glass'),
    ...legs(hw, hd, 0.08, 0.06, 0.1, 'metal', true), cyl(-hw + 0.15, 0, h, h + 0.001, 0.02, 'metal')];
}

function toilet({ hw, h, hd }) {
  const seat = Math.min(0.42, h * 0.52);
  return [cyl(0, hd * 0.25, 0, seat - 0.05, hw * 0.55, 'porcelain', { rz: hd * 0.45, top: hw * 0.8 }), cyl(0, hd * 0.25, seat - 0.05, seat, hw * 0.85, 'white', { rz: hd * 0.6 }),
    box(-hw, seat - 0.1, -hd, hw, h, -hd + 0.2, 'porcelain'), box(-0.04, h - 0.005, -hd + 0.08, 0.04, h, -hd + 0.12, 'metal'), box(-hw * 0.4, 0, -hd + 0.05, hw * 0.4, seat - 0.1, -hd + 0.2, 'porcelain')];
}

function sink({ hw, h, hd, w }) {
  const top = Math.min(0.86, h * 0.88);
  const parts = [...cabinet({ hw, h: top, hd, w }, { top: 'stone', cols: Math.max(2, Math.round(w / 0.6)) })];
  const basins = w > 1.4 ? 2 : 1;
  for (let i = 0; i < basins; i += 1) {
    const x = basins === 1 ? 0 : (i ? 1 : -1) * w / 4;
    parts.push(cyl(x, hd * 0.1, top, top + 0.005, Math.min(0.22, hw / basins * 0.7), 'porcelain', { rz: hd * 0.5 }));
    parts.push(cyl(x, -hd + 0.08, top, h - 0.02, 0.015, 'metal', { seg: 8 }), box(x - 0.015, h - 0.03, -hd + 0.06, x + 0.015, h, -hd + 0.2, 'metal'));
  }
  return parts;
}

function shower({ hw, h, hd }, corner) {
  const parts = [box(-hw, 0, -hd, hw, 0.06, hd, 'porcelain'), box(-hw, 0.06, -hd, hw, h, -hd + 0.015, 'glass'), box(-hw, 0.06, -hd, -hw + 0.015, h, hd, 'glass'),
    box(hw - 0.015, 0.06, -hd, hw, h, hd, 'glass'), box(-hw, h - 0.03, -hd, hw, h, -hd + 0.03, 'metal'), cyl(-hw + 0.1, -hd + 0.1, 0.06, h * 0.95, 0.012, 'metal', { seg: 8 })];
  if (!corner) parts.push(box(-hw, 0.06, hd - 0.015, hw * 0.2, h, hd, 'glass'));
  parts.push(cyl(-hw + 0.15, -hd + 0.15, h * 0.92, h * 0.94, 0.08, 'metal'));
  return parts;
}

function rug({ hw, h, hd }, round = false) {
  if (round) return [cyl(0, 0, 0, h * 0.8, hw, 'rugBorder', { seg: 40, rz: hd }), cyl(0, 0, 0, h, hw * 0.85, 'rug', { seg: 40, rz: hd * 0.85 })];
  return [box(-hw, 0, -hd, hw, h * 0.8, hd, 'rugBorder'), box(-hw + 0.1, 0, -hd + 0.1, hw - 0.1, h, hd - 0.1, 'rug')];
}

function parking({ hw, h, hd }) {
  const parts = [box(-hw, 0, -hd, hw, h * 0.85, hd, 'asphalt')];
  for (const x of [-hw, hw - 0.1]) parts.push(box(x, 0, -hd, x + 0.1, h, hd, 'paint'));
  parts.push(box(-hw, 0, -hd, hw, h, -hd + 0.1, 'paint'));
  return parts;
}

function appliance(id, { hw, h, hd, w }) {
  if (id === 'fridge') return [box(-hw, 0, -hd, hw, h, hd - 0.03, 'white'), box(-hw, 0.02, hd - 0.03, hw, h * 0.62, hd - 0.005, 'white'), box(-hw, h * 0.63, hd - 0.03, hw, h, hd - 0.005, 'white'), box(hw - 0.08, h * 0.4, hd - 0.005, hw - 0.06, h * 0.58, hd, 'metal'), box(hw - 0.08, h * 0.66, hd - 0.005, hw - 0.06, h * 0.8, hd, 'metal')];
  if (id === 'washing-machine' || id.startsWith('dishwasher')) {
    const door = id === 'washing-machine'
      ? [cyl(0, hd - 0.005, h * 0.25, h * 0.25 + 0.001, Math.min(hw, h) * 0.35, 'glass', { axis: 'z' }), cyl(0, hd - 0.01, h * 0.42, h * 0.42, Math.min(hw, h) * 0.3, 'metal', { axis: 'z', seg: 24 })]
      : [box(-hw + 0.02, 0.1, hd - 0.01, hw - 0.02, h * 0.85, hd, 'metal'), box(-hw * 0.5, h * 0.78, hd, hw * 0.5, h * 0.8, hd + 0.0, 'dark')];
    return [box(-hw, 0, -hd, hw, h, hd - 0.01, 'white'), box(-hw, h * 0.86, hd - 0.01, hw, h, hd, 'dark'), ...door];
  }
  if (id === 'stove') {
    const parts = [box(-hw, 0, -hd, hw, h - 0.03, hd, 'metal'), box(-hw, h - 0.03, -hd, hw, h, hd, 'dark'), box(-hw + 0.05, 0.1, hd, hw - 0.05, h * 0.65, hd + 0.0, 'screen')];
    for (const [x, z] of [[-1, -1], [1, -1], [-1, 1], [1, 1]]) parts.push(cyl(x * hw * 0.45, z * hd * 0.45, h, h + 0.0, Math.min(hw, hd) * 0.2, 'metal'));
    parts.push(box(-hw + 0.05, 0.1, hd - 0.01, hw - 0.05, h * 0.65, hd, 'screen'));
    return parts;
  }
  if (id === 'microwave') return [box(-hw, 0, -hd, hw, h, hd - 0.01, 'white'), box(-hw + 0.03, 0.03, hd - 0.01, hw * 0.4, h - 0.03, hd, 'screen'), box(hw * 0.5, 0.05, hd - 0.01, hw - 0.03, h - 0.05, hd, 'dark')];
  if (id === 'hood') return [box(-hw, 0, -hd, hw, h * 0.25, hd, 'metal'), box(-hw * 0.3, h * 0.25, -hd, hw * 0.3, h, hd * 0.1 - hd * 0.5, 'metal'), cyl(0, 0, h * 0.25, h * 0.5, hw * 0.6, 'metal', { top: hw * 0.25, seg: 4, rz: hd })];
  if (id === 'television') return screenUnit({ hw, h, hd });
  if (id === 'computer') return screenUnit({ hw, h, hd });
  if (id === 'stereo-speaker') return [box(-hw, 0, -hd, hw, h, hd - 0.01, 'darkWood'), cyl(0, hd - 0.005, h * 0.3, h * 0.3, hw * 0.7, 'dark', { axis: 'z' }), cyl(0, hd - 0.005, h * 0.72, h * 0.72, hw * 0.45, 'dark', { axis: 'z' }), box(-hw, 0, hd - 0.01, -hw + 0.001, 0.001, hd, 'dark')];
  if (id === 'ac-block') return [box(-hw, 0, -hd, hw, h, hd - 0.01, 'white'), cyl(0, hd - 0.005, h * 0.5, h * 0.5, Math.min(hw, h) * 0.4, 'dark', { axis: 'z', seg: 24 }), box(-hw, 0, hd - 0.01, -hw + 0.001, 0.001, hd, 'dark')];
  if (id === 'air-conditioning') return [box(-hw, h * 0.15, -hd, hw, h, hd, 'white'), box(-hw + 0.04, 0, -hd, hw - 0.04, h * 0.15, hd * 0.4, 'white'), box(-hw + 0.1, h * 0.18, hd - 0.001, hw - 0.1, h * 0.24, hd, 'dark')];
  if (id === 'hydrant') return [cyl(0, 0, 0, h * 0.8, Math.min(hw, hd) * 0.45, 'red'), ball(0, h * 0.8, 0, Math.min(hw, hd) * 0.45, h * 0.2, Math.min(hw, hd) * 0.45, 'red'), cyl(0, 0, h * 0.45, h * 0.55, 0.06, 'red', { axis: 'x', rz: hw }), cyl(0, 0, h * 0.45, h * 0.55, 0.06, 'red', { axis: 'z', rz: hd }), cyl(0, 0, 0, 0.05, Math.min(hw, hd), 'red', { rz: hd })];
  if (id === 'sprinkler' || id === 'fire-detector') return [cyl(0, 0, h * 0.6, h, Math.min(hw, hd), 'white', { rz: hd }), cyl(0, 0, 0, h * 0.6, Math.min(hw, hd) * 0.5, 'metal', { top: Math.min(hw, hd) * 0.7 })];
  if (id === 'exit-sign') return [box(-hw, 0, -hd, hw, h, hd - 0.01, 'white'), box(-hw + 0.03, 0.03, hd - 0.01, hw - 0.03, h - 0.03, hd, 'green')];
  if (id === 'electric-panel') return [box(-hw, 0, -hd, hw, h, hd - 0.01, 'metal'), box(-hw + 0.02, 0.02, hd - 0.01, hw - 0.02, h - 0.02, hd, 'white'), box(hw - 0.06, h * 0.45, hd, hw - 0.04, h * 0.55, hd, 'dark')];
  // Small wall plates: thermostat, power outlet.
  return [box(-hw, 0, -hd, hw, h, hd * 0.4, 'white'), box(-hw * 0.6, h * 0.2, hd * 0.4, hw * 0.6, h * 0.8, hd, id.startsWith('thermostat') ? 'screen' : 'white')];
}

const FURNITURE = {
  'tv-stand': (d) => cabinet(d, { body: 'darkWood', front: 'wood', cols: 3, legsUnder: true }),
  'dining-table-mo9ms5yh': (d) => table(d, { top: 'lightWood', leg: 'darkWood' }),
  'dining-table': (d) => table(d, { top: 'wood', leg: 'darkWood' }),
  'office-table': (d) => [box(-d.hw, d.h - 0.04, -d.hd, d.hw, d.h, d.hd, 'white'), box(-d.hw, 0, -d.hd, -d.hw + 0.03, d.h - 0.04, d.hd, 'white'), box(d.hw - 0.45, 0, -d.hd, d.hw, d.h - 0.04, d.hd - 0.02, 'white'), ...cabinet({ ...d, hw: 0.225, h: d.h - 0.04 }, { rows: 3, cols: 1, front: 'lightWood', plinth: false }).map((p) => (p.kind === 'box' ? { ...p, min: [p.min[0] + d.hw - 0.225, p.min[1], p.min[2]], max: [p.max[0] + d.hw - 0.225, p.max[1], p.max[2]] } : p)), box(-d.hw + 0.03, d.h * 0.5, -d.hd, d.hw - 0.45, d.h - 0.04, -d.hd + 0.02, 'white')],
  'coffee-table': (d) => [box(-d.hw, d.h - 0.04, -d.hd, d.hw, d.h, d.hd, 'lightWood'), box(-d.hw + 0.08, 0.06, -d.hd + 0.08, d.hw - 0.08, 0.08, d.hd - 0.08, 'lightWood'), ...legs(d.hw, d.hd, d.h - 0.04, 0.05, 0.04, 'darkWood')],
  'pool-table': (d) => [box(-d.hw, d.h - 0.12, -d.hd, d.hw, d.h, d.hd, 'darkWood'), box(-d.hw + 0.1, d.h - 0.05, -d.hd + 0.1, d.hw - 0.1, d.h + 0.0, d.hd - 0.1, 'felt'), ...legs(d.hw, d.hd, d.h - 0.12, 0.14, 0.12, 'darkWood')],
  'standing-desk-mo8wgz95': (d) => [box(-d.hw, d.h - 0.03, -d.hd, d.hw, d.h, d.hd, 'lightWood'), ...[-1, 1].flatMap((s) => [box(s * (d.hw - 0.15) - 0.03, 0, -0.03, s * (d.hw - 0.15) + 0.03, d.h - 0.03, 0.03, 'dark'), box(s * (d.hw - 0.15) - 0.03, 0, -d.hd, s * (d.hw - 0.15) + 0.03, 0.03, d.hd, 'dark')])],
  'single-bed': (d) => bed(d), 'double-bed': (d) => bed(d), bunkbed: (d) => bed(d, true),
  sofa: (d) => sofa(d), 'livingroom-chair': (d) => sofa(d), 'my-leather-couch-modp80ha': (d) => sofa(d, 'leather'),
  'dining-chair': (d) => chair(d), 'office-chair': (d) => officeChair(d),
  stool: (d) => chair(d, { seatY: d.h, back: false, round: true, finish: 'darkWood' }),
  column: (d) => [box(-d.hw, 0, -d.hd, d.hw, 0.08, d.hd, 'white'), cyl(0, 0, 0.08, d.h - 0.08, d.hw * 0.8, 'white', { rz: d.hd * 0.8, seg: 24 }), box(-d.hw, d.h - 0.08, -d.hd, d.hw, d.h, d.hd, 'white')],
  bookshelf: (d) => bookshelf(d), shelf: (d) => [box(-d.hw, 0, -d.hd, d.hw, d.h, d.hd, 'lightWood')],
  'coat-rack': (d) => [cyl(0, 0, 0, 0.03, d.hw, 'darkWood', { rz: d.hd }), cyl(0, 0, 0.03, d.h, 0.02, 'darkWood', { seg: 8 }), ...[0, 1, 2, 3].map((k) => ({ ...box(-0.012, d.h - 0.15, 0, 0.012, d.h - 0.13, Math.min(d.hw, d.hd), 'darkWood'), turn: (k * Math.PI) / 2 }))],
  'bedside-table': (d) => cabinet(d, { body: 'wood', front: 'lightWood', rows: 2, cols: 1, legsUnder: true }),
  cabinet: (d) => cabinet(d, { top: 'stone', front: 'lightWood' }),
  closet: (d) => cabinet(d, { body: 'white', front: 'lightWood', cols: 3 }),
  dresser: (d) => cabinet(d, { body: 'wood', front: 'lightWood', rows: 3, cols: 2, legsUnder: true }),
  'recessed-light': (d) => [cyl(0, 0, d.h * 0.7, d.h, d.hw, 'white', { rz: d.hd, seg: 24 }), cyl(0, 0, 0, d.h * 0.7, d.hw * 0.75, 'shade', { rz: d.hd * 0.75, seg: 24 })],
  'ceiling-lamp': (d) => ceilingLamp(d), 'floor-lamp': (d) => floorLamp(d),
  'indoor-plant': (d) => plant(d),
  piano: (d) => [box(-d.hw, 0, -d.hd, d.hw, d.h, -d.hd + d.hd * 1.1, 'dark'), box(-d.hw + 0.05, d.h * 0.5, -d.hd + d.hd * 1.1, d.hw - 0.05, d.h * 0.53, d.hd, 'dark'), box(-d.hw + 0.07, d.h * 0.53, -d.hd + d.hd * 1.15, d.hw - 0.07, d.h * 0.545, d.hd - 0.02, 'white'), box(-d.hw, 0, d.hd - 0.08, -d.hw + 0.05, d.h * 0.53, d.hd, 'dark'), box(d.hw - 0.05, 0, d.hd - 0.08, d.hw, d.h * 0.53, d.hd, 'dark')],
  picture: (d) => [box(-d.hw, 0, -d.hd, d.hw, d.h, d.hd * 0.6, 'darkWood'), box(-d.hw + 0.05, 0.05, d.hd * 0.6, d.hw - 0.05, d.h - 0.05, d.hd, 'canvas')],
  'round-mirror': (d) => [cyl(0, -d.hd, d.h / 2, d.h / 2, d.hw, 'metal', { axis: 'z', rz: d.hd * 2, seg: 32 }), cyl(0, d.hd * 0.2, d.h / 2, d.h / 2, d.hw * 0.9, 'mirror', { axis: 'z', rz: d.hd * 0.8, seg: 32 })],
  'rectangular-carpet': (d) => rug(d), 'round-carpet': (d) => rug(d, true),
  'fireplace-movn1fnn': (d) => [box(-d.hw, 0, -d.hd, d.hw, d.h, d.hd * 0.2, 'stone'), box(-d.hw, d.h - 0.06, -d.hd, d.hw, d.h, d.hd, 'white'), box(-d.hw, 0, d.hd * 0.2, -d.hw * 0.6, d.h - 0.06, d.hd, 'white'), box(d.hw * 0.6, 0, d.hd * 0.2, d.hw, d.h - 0.06, d.hd, 'white'), box(-d.hw * 0.6, 0, d.hd * 0.2, d.hw * 0.6, d.h * 0.12, d.hd, 'white'), box(-d.hw * 0.6, d.h * 0.12, d.hd * 0.2, d.hw * 0.6, d.h * 0.7, d.hd * 0.3, 'fire'), box(-d.hw * 0.6, d.h * 0.7, d.hd * 0.2, d.hw * 0.6, d.h - 0.06, d.hd, 'white'), ball(0, d.h * 0.2, d.hd * 0.5, d.hw * 0.25, d.h * 0.08, d.hd * 0.3, 'orange')],
  // Bathroom and kitchen.
  'bathroom-sink': (d) => sink(d), 'shower-angle': (d) => shower(d, true), 'shower-square': (d) => shower(d, false),
  'shower-rug': (d) => rug(d), bathtub: (d) => bathtub(d), toilet: (d) => toilet(d),
  'kitchen-counter': (d) => cabinet(d, { top: 'stone' }), 'kitchen-cabinet': (d) => cabinet(d, { top: 'stone' }),
  kitchen: (d) => [...cabinet(d, { top: 'stone', cols: 4 }), cyl(-d.hw * 0.4, 0, d.h, d.h + 0.0, 0.18, 'metal', { rz: d.hd * 0.5 })],
  'wooden-kitchen-bar-moa2hhh4': (d) => [box(-d.hw, d.h - 0.05, -d.hd, d.hw, d.h, d.hd, 'wood'), ...cabinet({ ...d, h: d.h - 0.05 }, { body: 'wood', front: 'lightWood', top: null })],
  'kitchen-shelf': (d) => cabinet(d, { plinth: false, front: 'lightWood' }),
  // Outdoor.
  bush: (d) => [ball(0, d.h * 0.5, 0, d.hw * 0.55, d.h * 0.5, d.hd, 'leaf'), ball(-d.hw * 0.5, d.h * 0.4, 0, d.hw * 0.5, d.h * 0.4, d.hd * 0.9, 'darkLeaf'), ball(d.hw * 0.5, d.h * 0.42, 0, d.hw * 0.5, d.h * 0.42, d.hd * 0.9, 'darkLeaf')],
  tree: (d) => plant(d, { pot: false }), 'fir-tree': (d) => firTree(d), palm: (d) => palm(d),
  'basket-hoop': (d) => [box(-d.hw, 0, -d.hd, d.hw, 0.08, d.hd, 'dark'), box(-0.04, 0, -d.hd + 0.05, 0.04, d.h, -d.hd + 0.13, 'dark'), box(-d.hw, d.h * 0.7, -d.hd + 0.13, d.hw, d.h, -d.hd + 0.16, 'white'), cyl(0, d.hd * 0.3, d.h * 0.7, d.h * 0.72, d.hw * 0.4, 'orange')],
  'parking-spot': (d) => parking(d),
  sunbed: (d) => [box(-d.hw, 0.25, -d.hd * 0.1, d.hw, 0.35, d.hd, 'white'), { ...box(-d.hw, 0.3, -d.hd, d.hw, d.h, -d.hd + 0.08, 'white') }, ...legs(d.hw, d.hd, 0.25, 0.04, 0.03, 'metal'), box(-d.hw + 0.03, 0.35, -d.hd * 0.1, d.hw - 0.03, 0.4, d.hd - 0.03, 'cushion')],
  'patio-umbrella': (d) => [cyl(0, 0, 0, 0.06, d.hw, 'dark', { rz: d.hd }), cyl(0, 0, 0.06, d.h, 0.02, 'metal', { seg: 8 }), cyl(0, 0, d.h * 0.45, d.h * 0.97, d.hw * 0.9, 'linen', { top: 0.02, rz: d.hd * 0.9 })],
};

/** The parts of one catalogue entry, in metres. */
export function furnitureParts(entry) {
  const [w, h, d] = entry.dimensions;
  const dims = { w, h, d, hw: w / 2, hd: d / 2 };
  const build = FURNITURE[entry.id];
  if (build) return build(dims);
  if (entry.id === 'ceiling-fan') return ceilingFan(dims);
  if (entry.category === 'appliance' || ['fridge', 'stove', 'microwave', 'hood', 'washing-machine'].includes(entry.id) || entry.id.startsWith('dishwasher')) return appliance(entry.id, dims);
  return cabinet(dims);
}

// --- geometry ------------------------------------------------------------------------------------
function partGeometry(part) {
  let g;
  if (part.kind === 'box') {
    const size = part.max.map((v, i) => Math.max(1e-4, v - part.min[i]));
    g = new THREE.BoxGeometry(...size);
    g.translate(...part.max.map((v, i) => (v + part.min[i]) / 2));
    if (part.turn) g.applyMatrix4(new THREE.Matrix4().makeRotationY(part.turn));
  } else if (part.kind === 'cyl') {
    const length = Math.max(1e-4, part.y1 - part.y0);
    g = new THREE.CylinderGeometry(part.top, part.r, length, part.seg);
    if (part.axis === 'y') {
      g.scale(1, 1, part.rz / part.r);
      g.translate(part.x, (part.y0 + part.y1) / 2, part.z);
    } else {
      // A disc facing the front (axis z) or the side (axis x), centred at height y0..y1.
      const thick = part.axis === 'z' ? Math.max(0.005, part.rz * 0.05) : part.rz * 2;
      g = new THREE.CylinderGeometry(part.r, part.r, part.axis === 'z' ? thick : part.rz * 2, part.seg);
      g.rotateX(Math.PI / 2);
      if (part.axis === 'x') g.rotateY(Math.PI / 2);
      g.translate(part.x, (part.y0 + part.y1) / 2, part.z);
    }
  } else {
    g = new THREE.SphereGeometry(1, 14, 10);
    g.scale(...part.r);
    g.translate(...part.c);
  }
  g.deleteAttribute('uv');
  return g.index ? g : g;
}

export function finishMaterial(name) {
  const [colour, roughness, metalness, opacity = 1] = FINISHES[name] ?? FINISHES.white;
  const material = new THREE.MeshStandardMaterial({ color: new THREE.Color(colour), roughness, metalness, name });
  if (opacity < 1) Object.assign(material, { transparent: true, opacity });
  return material;
}

/** The entry's stand-in as a three.js group: one mesh per finish, fitted to the catalogue box. */
export function furnitureModel(entry) {
  const byFinish = new Map();
  for (const part of furnitureParts(entry)) {
    const list = byFinish.get(part.m) ?? [];
    list.push(partGeometry(part));
    byFinish.set(part.m, list);
  }
  const group = new THREE.Group();
  group.name = entry.id;
  for (const [finish, geometries] of byFinish) {
    const mesh = new THREE.Mesh(mergeGeometries(geometries.map((g) => g.toNonIndexed())), finishMaterial(finish));
    mesh.name = `${entry.id}-${finish}`;
    group.add(mesh);
  }
  // Fit the parts' box to the catalogue size exactly: the item tool and the plan rely on it.
  const box = new THREE.Box3().setFromObject(group);
  const size = box.getSize(new THREE.Vector3());
  const [w, h, d] = entry.dimensions;
  const fit = new THREE.Matrix4().makeScale(w / size.x, h / size.y, d / size.z)
    .multiply(new THREE.Matrix4().makeTranslation(-(box.min.x + box.max.x) / 2, -box.min.y, -(box.min.z + box.max.z) / 2));
  for (const mesh of group.children) {
    mesh.geometry.applyMatrix4(fit);
    mesh.geometry.computeVertexNormals();
    mesh.geometry.computeBoundingBox();
  }
  return group;
}
