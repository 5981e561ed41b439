// Lighting, panorama and unit values as the view accepts them, whether typed in, stored or
// restored from an older session.
export const DEFAULT_LIGHTING = Object.freeze({ intensity: 1, color: '#ffffff', azimuth: 45, elevation: 55 });
export const DEFAULT_PANORAMA = Object.freeze({ enabled: false, url: null, name: null, opacity: 0.85, size: 120, height: 0, rotation: 0 });

const clamp = (value, min, max, fallback) => (typeof value === 'number' && Number.isFinite(value) ? Math.min(max, Math.max(min, value)) : fallback);
const nonBlank = (value) => (typeof value === 'string' && value.trim() !== '' ? value : null);
const asObject = (value) => (value && typeof value === 'object' && !Array.isArray(value) ? value : {});

export function normaliseLighting(value) {
  const v = asObject(value);
  return {
    intensity: clamp(v.intensity, 0, 2, DEFAULT_LIGHTING.intensity),
    color: typeof v.color === 'string' && /^#[0-9a-fA-F]{6}$/.test(v.color) ? v.color : DEFAULT_LIGHTING.color,
    azimuth: clamp(v.azimuth, -180, 180, DEFAULT_LIGHTING.azimuth),
    // Never straight down or at the horizon: both leave the shadow camera degenerate.
    elevation: clamp(v.elevation, 5, 85, DEFAULT_LIGHTING.elevation),
  };
}

export function normalisePanorama(value) {
  const v = asObject(value);
  const url = nonBlank(v.url);
  return {
    enabled: typeof v.enabled === 'boolean' ? v.enabled : url !== null,
    url,
    name: nonBlank(v.name),
    opacity: clamp(v.opacity, 0, 1, DEFAULT_PANORAMA.opacity),
    size: clamp(v.size, 0.5, 500, DEFAULT_PANORAMA.size),
    height: clamp(v.height, -100, 100, DEFAULT_PANORAMA.height),
    rotation: clamp(v.rotation, -180, 180, DEFAULT_PANORAMA.rotation),
  };
}

// Places that measure in feet and inches: the United States with its territories, Liberia and
// Myanmar. Browsers may report the older alias of a zone, so those are listed too.
export const IMPERIAL_TIME_ZONES = Object.freeze([
  'America/New_York', 'America/Detroit', 'America/Kentucky/Louisville', 'America/Kentucky/Monticello',
  'America/Indiana/Indianapolis', 'America/Indiana/Vincennes', 'America/Indiana/Winamac', 'America/Indiana/Marengo',
  'America/Indiana/Petersburg', 'America/Indiana/Vevay', 'America/Chicago', 'America/Indiana/Tell_City',
  'America/Indiana/Knox', 'America/Menominee', 'America/North_Dakota/Center', 'America/North_Dakota/New_Salem',
  'America/North_Dakota/Beulah', 'America/Denver', 'America/Boise', 'America/Phoenix', 'America/Los_Angeles',
  'America/Anchorage', 'America/Juneau', 'America/Sitka', 'America/Metlakatla', 'America/Yakutat', 'America/Nome',
  'America/Adak', 'Pacific/Honolulu',
  'America/Puerto_Rico', 'America/St_Thomas', 'Pacific/Guam', 'Pacific/Saipan', 'Pacific/Pago_Pago',
  'Pacific/Midway', 'Pacific/Wake',
  'America/Indianapolis', 'America/Louisville',
  'Africa/Monrovia', 'Asia/Yangon', 'Asia/Rangoon',
]);
const IMPERIAL_REGIONS = new Set(['US', 'LR', 'MM']);

function regionOf(language) {
  if (typeof language !== 'string' || language === '') return null;
  try {
    const region = new Intl.Locale(language).region;
    if (region) return region.toUpperCase();
  } catch {
    // A malformed tag ("en_US"): read the region subtag by hand below.
  }
  const part = language.split(/[-_]/).slice(1).find((p) => /^[A-Za-z]{2}$/.test(p));
  return part ? part.toUpperCase() : null;
}

/** The unit a first session starts in: by the system time zone, else by the language's region. */
export function initialUnit({ timeZone, language } = {}) {
  if (typeof timeZone === 'string' && timeZone !== '') return IMPERIAL_TIME_ZONES.includes(timeZone) ? 'imperial' : 'metric';
  return IMPERIAL_REGIONS.has(regionOf(language)) ? 'imperial' : 'metric';
}

export function systemUnit() {
  let timeZone = null;
  try {
    timeZone = Intl.DateTimeFormat().resolvedOptions().timeZone ?? null;
  } catch {
    timeZone = null;
  }
  return initialUnit({ timeZone, language: globalThis.navigator?.language });
}
