// The base colour of a catalogue texture, seeded by its id: the asset generator paints the maps
// with it and the editor's merged walls show it where they cannot show the maps themselves.

// A small seeded generator (mulberry32) keyed by a text.
export function seeded(text) {
  let h = 2166136261;
  for (const ch of text) h = Math.imul(h ^ ch.charCodeAt(0), 16777619);
  let a = h >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const CATEGORY_BASE = {
  wood: [150, 105, 65], tile: [200, 196, 188], brick: [150, 70, 50], stone: [170, 170, 160], roofing: [110, 60, 45],
  ground: [110, 90, 60], metal: [170, 172, 176], fabric: [180, 170, 150], leather: [80, 55, 40], concrete: [165, 165, 160],
};

export function baseColour(id, category) {
  const rand = seeded(id);
  const [r, g, b] = CATEGORY_BASE[category] ?? [180, 180, 180];
  const j = () => Math.round((rand() - 0.5) * 40);
  return [r + j(), g + j(), b + j()].map((c) => Math.max(0, Math.min(255, c)));
}

export const hexColour = (rgb) => `#${rgb.map((c) => c.toString(16).padStart(2, '0')).join('')}`;
