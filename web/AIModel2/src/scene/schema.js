// Schemas of the scene document: every node type fills its defaults and rejects malformed data.
// Objects are loose so fields written by a newer editor survive a round trip through this one.
import * as v from 'valibot';

export const ASSET_URL_MESSAGE =
  'URL must be asset://, blob:, data:image/, /path, or https://. http://localhost allowed for dev.';

// Outside addresses are off unless the page configures them: a package from elsewhere must not
// make the editor fetch from the network or from services on this machine.
const assetPolicy = { httpsOrigins: [], allowLocalhostHttp: false };

export function configureAssetAddresses({ httpsOrigins = [], allowLocalhostHttp = false } = {}) {
  assetPolicy.httpsOrigins = httpsOrigins.map((o) => new URL(o).origin);
  assetPolicy.allowLocalhostHttp = Boolean(allowLocalhostHttp);
}

const PAGE = 'http://page.invalid';

/**
 * A path of the page's own site. "//host/x" is a network address relative to the scheme, and the
 * address parser also reads "/\host" and a path with a tab or line break it drops as another host.
 */
export function isSitePath(value) {
  if (typeof value !== 'string' || !value.startsWith('/')) return false;
  try {
    return new URL(value, `${PAGE}/`).origin === PAGE;
  } catch {
    return false;
  }
}

export function isAllowedAssetUrl(value) {
  if (typeof value !== 'string' || value.length === 0) return false;
  if (value.startsWith('asset://') || value.startsWith('blob:') || value.startsWith('data:image/')) return true;
  if (value.startsWith('/')) return isSitePath(value);
  let url;
  try {
    url = new URL(value);
  } catch {
    return false;
  }
  if (url.protocol === 'https:') return assetPolicy.httpsOrigins.includes(url.origin);
  if (url.protocol === 'http:') {
    return assetPolicy.allowLocalhostHttp && (url.hostname === 'localhost' || url.hostname === '127.0.0.1');
  }
  return false;
}

export const assetUrl = v.pipe(v.string(), v.check(isAllowedAssetUrl, ASSET_URL_MESSAGE));

// Small builders keep the field tables below as close to one line per field as the data allows.
const num = (d) => v.optional(v.number(), d);
const bool = (d) => v.optional(v.boolean(), d);
const text = (d) => v.optional(v.string(), d);
const pick = (values, d) => v.optional(v.picklist(values), d);
const range = (min, max, d) => v.optional(v.pipe(v.number(), v.minValue(min), v.maxValue(max)), d);
const int = (min, max, d) => v.optional(v.pipe(v.number(), v.integer(), v.minValue(min), v.maxValue(max)), d);
const positive = () => v.optional(v.pipe(v.number(), v.gtValue(0)));
const finite = () => v.optional(v.pipe(v.number(), v.finite()));
const trimmed = (max, d) => v.optional(v.pipe(v.string(), v.trim(), v.maxLength(max)), d);
const list = (item, d = []) => v.optional(v.array(item), () => structuredClone(d));
const opt = (schema) => v.optional(schema);
const vec2 = v.tuple([v.number(), v.number()]);
const vec3 = v.tuple([v.number(), v.number(), v.number()]);
const v3 = (d) => v.optional(vec3, () => d.slice());
const v2 = (d) => v.optional(vec2, () => d.slice());
const ids = () => list(v.string());
const slots = () => opt(v.record(v.string(), v.string()));

export const MATERIAL_PRESETS = ['white', 'brick', 'concrete', 'wood', 'glass', 'metal', 'plaster', 'tile', 'marble', 'custom'];

export const PRESET_COLOURS = {
  white: { color: '#e9e9e9', roughness: 0.9, metalness: 0, opacity: 1 },
  brick: { color: '#8b4513', roughness: 0.85, metalness: 0, opacity: 1 },
  concrete: { color: '#808080', roughness: 0.8, metalness: 0, opacity: 1 },
  wood: { color: '#deb887', roughness: 0.7, metalness: 0, opacity: 1 },
  glass: { color: '#87ceeb', roughness: 0.1, metalness: 0.1, opacity: 0.3, transparent: true, side: 'double' },
  metal: { color: '#c0c0c0', roughness: 0.3, metalness: 0.9, opacity: 1 },
  plaster: { color: '#ebebd3', roughness: 0.95, metalness: 0, opacity: 1 },
  tile: { color: '#d3d3d3', roughness: 0.4, metalness: 0.1, opacity: 1 },
  marble: { color: '#ebebeb', roughness: 0.2, metalness: 0.1, opacity: 1 },
  custom: { color: '#e9e9e9', roughness: 0.5, metalness: 0, opacity: 1 },
};

export const MATERIAL_CATEGORIES = [
  'colors', 'wood', 'stone', 'brick', 'tile', 'wallpaper', 'concrete', 'metal',
  'plastic', 'fabric', 'carpet', 'leather', 'roofing', 'ground', 'glass', 'other',
];

const unit = (d) => range(0, 1, d);
const wrap = () => pick(['Repeat', 'ClampToEdge', 'MirroredRepeat'], 'Repeat');
const PBR_MAPS = ['albedoMap', 'metalnessMap', 'roughnessMap', 'normalMap', 'displacementMap', 'aoMap', 'emissiveMap', 'bumpMap', 'alphaMap', 'lightMap'];

export const pbrPreset = v.looseObject({
  maps: v.optional(v.looseObject(Object.fromEntries(PBR_MAPS.map((k) => [k, opt(assetUrl)]))), () => ({})),
  mapProperties: v.optional(
    v.looseObject({
      color: text('#ffffff'), roughness: num(0.5), metalness: num(0), repeatX: num(1), repeatY: num(1), rotation: num(0),
      offsetX: opt(v.number()), offsetY: opt(v.number()), wrapS: wrap(), wrapT: wrap(), normalScaleX: num(1), normalScaleY: num(1),
      emissiveIntensity: num(1), displacementScale: num(0.02), transparent: bool(false), flipY: bool(true), bumpScale: num(1),
      emissiveColor: text('#000000'), aoMapIntensity: num(1), side: num(0), opacity: num(1), lightMapIntensity: num(1),
    }),
    () => ({}),
  ),
});

export const material = v.looseObject({
  id: opt(v.string()),
  baseMaterialRef: opt(v.string()),
  // A preset this editor does not know is still a material: it reads as a custom one.
  preset: opt(v.fallback(v.picklist(MATERIAL_PRESETS), 'custom')),
  properties: opt(
    v.looseObject({
      color: text('#ffffff'), roughness: unit(0.5), metalness: unit(0), opacity: unit(1),
      transparent: bool(false), side: pick(['front', 'back', 'double'], 'front'),
    }),
  ),
  texture: opt(v.looseObject({ url: assetUrl, repeat: opt(vec2), scale: opt(v.number()) })),
  pbr: opt(pbrPreset),
});

export const sceneMaterial = v.looseObject({
  id: v.pipe(v.string(), v.startsWith('mat_')),
  name: v.string(),
  material,
});

const camera = v.looseObject({
  position: vec3, target: vec3, mode: pick(['perspective', 'orthographic'], 'perspective'),
  fov: opt(v.number()), zoom: opt(v.number()),
});

// Id prefixes that differ from the type name.
export const ID_PREFIXES = {
  'roof-segment': 'rseg', 'stair-segment': 'sseg', 'box-vent': 'bvent', 'ridge-vent': 'rvent',
  'turbine-vent': 'tvent', 'solar-panel': 'solarpanel',
};
export const idPrefixFor = (type) => ID_PREFIXES[type] ?? type;

export function nodeType(type) {
  return v.literal(type);
}

export function objectId(prefix) {
  return v.pipe(v.string(), v.startsWith(`${prefix}_`), v.minLength(prefix.length + 2));
}

function baseEntries(type) {
  return {
    object: v.optional(v.literal('node'), 'node'),
    id: objectId(idPrefixFor(type)),
    type: nodeType(type),
    name: opt(v.string()),
    parentId: v.optional(v.nullable(v.string()), null),
    visible: bool(true),
    camera: opt(camera),
    metadata: v.optional(v.unknown(), () => ({})),
  };
}

const materialFields = (...names) =>
  Object.fromEntries(names.flatMap((n) => [[n, opt(material)], [`${n}Preset`, opt(v.string())]]));

const layerRoles = ['structure', 'interior-finish', 'exterior-sheathing', 'exterior-finish', 'masonry-veneer', 'air-space', 'concrete-block', 'structural-masonry', 'solid-concrete', 'furring'];
const assemblyLayer = v.looseObject({
  id: v.optional(v.pipe(v.string(), v.minLength(1), v.maxLength(80)), 'structure'),
  role: pick(layerRoles, 'structure'),
  side: pick(['core', 'interior', 'exterior'], 'core'),
  thickness: v.optional(v.pipe(v.number(), v.gtValue(0)), 0.1),
  materialRef: v.optional(v.pipe(v.string(), v.maxLength(120)), ''),
  datumEligible: v.optional(v.pipe(v.array(v.picklist(['centerline', 'structural-face', 'finish-face', 'veneer-face'])), v.maxLength(8)), () => []),
});

const profiles = ['flat', 'bevel', 'triangle', 'cove', 'bullnose', 'base-modern', 'base-colonial', 'base-shoe', 'base-ogee', 'crown-cove', 'crown-ogee', 'crown-craftsman', 'crown-layered', 'rail-rounded', 'rail-ogee', 'rail-picture', 'rail-stepped'];
const band = (height, proud, offsetY) =>
  v.looseObject({
    enabled: bool(false), sides: pick(['interior', 'exterior', 'both'], 'both'), height: num(height), proud: num(proud),
    profile: pick(profiles, 'flat'), offsetY: offsetY === undefined ? opt(v.number()) : num(offsetY),
  });

// Stored bands without a count read as three bands when enabled, one otherwise.
const faceBands = v.pipe(
  v.looseObject({
    enabled: bool(false), count: opt(int(1, 4)), lowerHeight: num(0.84), middleHeight: num(0.61), upperHeight: num(0.61),
  }),
  v.transform((b) => ({ ...b, count: b.count ?? (b.enabled ? 3 : 1) })),
);

const holeMetadata = v.looseObject({
  source: pick(['manual', 'stair', 'elevator'], 'manual'), stairId: opt(v.string()), elevatorId: opt(v.string()),
});

const doorSegment = v.looseObject({
  type: v.picklist(['panel', 'glass', 'empty']), heightRatio: v.number(), columnRatios: list(v.number(), [1]),
  dividerThickness: num(0.03), panelDepth: num(0.01), panelInset: num(0.04),
});

const TRIM_KEYS = ['left', 'right', 'front', 'back', 'frontLeft', 'frontRight', 'backLeft', 'backRight', 'frontLeftX', 'frontLeftZ', 'frontRightX', 'frontRightZ', 'backLeftX', 'backLeftZ', 'backRightX', 'backRightZ'];
const roofTrim = v.optional(
  v.looseObject(Object.fromEntries(TRIM_KEYS.map((k) => [k, v.optional(v.pipe(v.number(), v.minValue(0)), 0)]))),
  () => Object.fromEntries(TRIM_KEYS.map((k) => [k, 0])),
);

export const quoteProfileSchema = v.looseObject({
  enabled: bool(true), sku: text(''), materialName: text(''),
  specDimensionsMm: v.optional(v.looseObject({ width: num(0), height: num(0), depth: num(0) }), () => ({ width: 0, height: 0, depth: 0 })),
  billingUnit: text('piece'), quantityRule: text('count'), dimensionSource: pick(['specification', 'instance'], 'specification'),
  unitWeightKg: opt(v.number()), manualQuantity: opt(v.number()), unitPriceMinor: num(0), currency: text('CNY'),
  description: text(''), version: num(1),
});

const itemAsset = v.looseObject({
  id: v.string(), category: v.string(), name: v.string(), thumbnail: v.string(), floorPlanUrl: opt(v.string()),
  source: pick(['library', 'community', 'mine'], 'library'), isDraft: opt(v.boolean()), src: assetUrl,
  dimensions: v3([1, 1, 1]), attachTo: opt(v.picklist(['wall', 'wall-side', 'ceiling'])), recessed: opt(v.boolean()),
  tags: opt(v.array(v.unknown())), functionTags: opt(v.array(v.unknown())), offset: v3([0, 0, 0]), rotation: v3([0, 0, 0]),
  scale: v3([1, 1, 1]), surface: opt(v.looseObject({ height: v.number() })), interactive: opt(v.unknown()),
  quote: opt(quoteProfileSchema), sourceFormat: opt(v.picklist(['glb', 'obj', 'stl', 'fbx'])), createdAt: opt(v.unknown()),
});

const opening = {
  slots: slots(), material: opt(material), position: v3([0, 0, 0]), rotation: v3([0, 0, 0]),
  side: opt(v.picklist(['front', 'back'])), wallId: opt(v.string()), roofSegmentId: opt(v.string()),
  roofFace: opt(v.picklist(['front', 'back', 'right', 'left'])), mark: opt(v.pipe(v.string(), v.trim(), v.maxLength(16))),
  constructionType: pick(['framed', 'masonry'], 'framed'),
  dimensionReference: pick(['nominal', 'rough-opening', 'masonry-opening', 'finish-opening'], 'nominal'),
  roughOpeningWidth: positive(), roughOpeningHeight: positive(), masonryOpeningWidth: positive(),
  masonryOpeningHeight: positive(), finishOpeningWidth: positive(), finishOpeningHeight: positive(),
  operationState: range(0, 1, 0), hingesSide: pick(['left', 'right'], 'left'),
  openingShape: pick(['rectangle', 'rounded', 'arch'], 'rectangle'), openingRadiusMode: pick(['all', 'individual'], 'all'),
  frameThickness: num(0.05), frameDepth: num(0.07),
};

const DEFAULT_DOOR_SEGMENTS = [
  { type: 'panel', heightRatio: 0.4, columnRatios: [1], dividerThickness: 0.03, panelDepth: 0.01, panelInset: 0.04 },
  { type: 'panel', heightRatio: 0.6, columnRatios: [1], dividerThickness: 0.03, panelDepth: 0.01, panelInset: 0.04 },
];

export const DEFAULT_SITE_POLYGON = [[-15, -15], [15, -15], [15, 15], [-15, 15]];

const TYPE_FIELDS = {
  site: {
    polygon: v.optional(v.looseObject({ type: v.literal('polygon'), points: v.array(vec2) }), () => ({ type: 'polygon', points: structuredClone(DEFAULT_SITE_POLYGON) })),
    terrain: opt(v.unknown()),
    // The site may list its children as ids or as objects with an id.
    children: list(v.union([v.string(), v.looseObject({ id: v.string() })])),
  },
  building: { children: ids(), position: v3([0, 0, 0]), rotation: v3([0, 0, 0]) },
  level: { children: ids(), level: num(0), baseElevation: num(0), height: opt(v.number()) },
  wall: {
    children: ids(), ...materialFields('material', 'interiorMaterial', 'exteriorMaterial'), slots: slots(),
    thickness: opt(v.number()), assemblyLayers: v.optional(v.pipe(v.array(assemblyLayer), v.maxLength(32)), () => []),
    height: opt(v.number()), curveOffset: opt(v.number()), supportSlabId: opt(v.string()), supportOffset: finite(),
    fillToTerrain: opt(v.boolean()), faceBands: opt(faceBands), skirting: opt(band(0.12, 0.02)), crown: opt(band(0.12, 0.055)),
    chairRail: opt(band(0.055, 0.026, 0.9)), start: vec2, end: vec2, rotation: opt(vec3),
    frontSide: pick(['interior', 'exterior', 'unknown'], 'unknown'), backSide: pick(['interior', 'exterior', 'unknown'], 'unknown'),
  },
  slab: {
    ...materialFields('material'), slots: slots(), polygon: v.array(vec2), holes: list(v.array(vec2)),
    holeMetadata: list(holeMetadata), elevation: num(0.05), thickness: num(0.05), recessed: bool(false),
    recessedRimElevation: finite(), fillToTerrain: opt(v.boolean()), autoFromWalls: bool(false),
  },
  ceiling: {
    children: ids(), ...materialFields('material'), slots: slots(), polygon: v.array(vec2), holes: list(v.array(vec2)),
    holeMetadata: list(holeMetadata), height: opt(v.number()), autoFromWalls: bool(false),
  },
  zone: {
    name: v.string(), polygon: v.array(vec2), autoFromWalls: bool(false), boundaryWallIds: ids(),
    spaceRole: pick(['generic', 'room'], 'generic'), roomNumber: trimmed(32, ''),
    enclosureStatus: pick(['auto', 'enclosed', 'open'], 'auto'), floorFinish: trimmed(120, ''), wallFinish: trimmed(120, ''),
    ceilingFinish: trimmed(120, ''), ceilingHeight: v.optional(v.pipe(v.number(), v.minValue(0.1)), 2.7),
    occupancy: trimmed(80, ''), clearDimensionPolicy: pick(['none', 'inside-faces', 'finish-faces'], 'none'), color: text('#3b82f6'),
  },
  item: {
    position: v3([0, 0, 0]), rotation: v3([0, 0, 0]), scale: v3([1, 1, 1]), side: opt(v.picklist(['front', 'back'])),
    children: ids(), wallId: opt(v.string()), wallT: opt(v.number()), roofSegmentId: opt(v.string()),
    roofFace: opt(v.picklist(['front', 'back', 'right', 'left'])), supportSlabId: opt(v.string()),
    collectionIds: opt(v.array(v.unknown())), slots: slots(), asset: itemAsset,
  },
  door: {
    ...opening, width: num(0.9), height: num(2.1), doorCategory: pick(['interior', 'garage'], 'interior'),
    doorType: pick(['hinged', 'double', 'french', 'folding', 'pocket', 'barn', 'sliding', 'garage-sectional', 'garage-rollup', 'garage-tiltup'], 'hinged'),
    leafCount: v.optional(v.picklist([1, 2, 3, 4]), 1), slideDirection: pick(['left', 'right'], 'left'),
    trackStyle: pick(['none', 'visible', 'pocket', 'overhead'], 'none'), garagePanelCount: int(1, 12, 4),
    openingKind: pick(['door', 'opening'], 'door'), openingTopRadii: v2([0.15, 0.15]),
    cornerRadius: v.optional(v.pipe(v.number(), v.minValue(0)), 0.15), archHeight: v.optional(v.pipe(v.number(), v.minValue(0)), 0.45),
    openingRevealRadius: v.optional(v.pipe(v.number(), v.minValue(0)), 0.025), threshold: bool(true), thresholdHeight: num(0.02),
    swingDirection: pick(['inward', 'outward'], 'inward'), swingAngle: range(0, Math.PI / 2, 0),
    segments: list(doorSegment, DEFAULT_DOOR_SEGMENTS), handle: bool(true), handleHeight: num(1.05),
    handleSide: pick(['left', 'right'], 'right'), contentPadding: v2([0.04, 0.04]), doorCloser: bool(false),
    panicBar: bool(false), panicBarHeight: num(1),
  },
  window: {
    ...opening, width: num(1.5), height: num(1.5), openingKind: pick(['window', 'opening'], 'window'),
    windowType: pick(['fixed', 'sliding', 'casement', 'awning', 'hopper', 'single-hung', 'double-hung', 'bay', 'bow', 'louvered'], 'fixed'),
    awningDirection: pick(['up', 'down'], 'up'), casementStyle: pick(['single', 'french'], 'single'),
    openingCornerRadii: v.optional(v.tuple([v.number(), v.number(), v.number(), v.number()]), () => [0.15, 0.15, 0.15, 0.15]),
    cornerRadius: num(0.15), archHeight: num(0.35), openingRevealRadius: num(0.025), columnRatios: list(v.number(), [1]),
    rowRatios: list(v.number(), [1]), columnDividerThickness: num(0.03), rowDividerThickness: num(0.03), sill: bool(true),
    sillDepth: num(0.08), sillThickness: num(0.03),
  },
  roof: {
    ...materialFields('material', 'topMaterial', 'edgeMaterial', 'wallMaterial'), position: v3([0, 0, 0]), rotation: num(0), children: ids(),
  },
  'roof-segment': {
    ...materialFields('material', 'topMaterial', 'edgeMaterial', 'wallMaterial'), position: v3([0, 0, 0]), rotation: num(0),
    roofType: pick(['hip', 'gable', 'shed', 'gambrel', 'dutch', 'mansard', 'flat'], 'gable'), width: num(8), depth: num(6),
    trim: roofTrim, wallHeight: num(0.5), pitch: range(0, 85, 40), wallThickness: num(0.1), deckThickness: num(0.1),
    overhang: num(0.3), shingleThickness: num(0.05), gambrelLowerWidthRatio: range(0.1, 0.9, 0.5),
    gambrelLowerHeightRatio: range(0.1, 0.9, 0.6), mansardSteepWidthRatio: range(0.05, 0.45, 0.15),
    mansardSteepHeightRatio: range(0.1, 0.9, 0.7), dutchHipWidthRatio: range(0.05, 0.45, 0.25),
    dutchHipHeightRatio: range(0.1, 0.9, 0.5), dutchWaistLengthRatio: range(0.1, 1, 0.98), dutchGabletRake: range(0, 3, 0.48),
    dutchTopRakeThickness: range(0.01, 0.5, 0.21), children: ids(),
  },
  stair: {
    ...materialFields('material', 'railingMaterial', 'treadMaterial', 'sideMaterial'), slots: slots(), position: v3([0, 0, 0]),
    rotation: num(0), supportSlabId: opt(v.string()), stairType: pick(['straight', 'curved', 'spiral'], 'straight'),
    fromLevelId: v.optional(v.nullable(v.string()), null), toLevelId: v.optional(v.nullable(v.string()), null),
    deckSlabId: opt(v.string()), slabOpeningMode: pick(['none', 'destination'], 'none'), openingOffset: num(0), width: num(1),
    totalRise: opt(v.number()), stepCount: num(10), thickness: num(0.25), fillToFloor: bool(true), innerRadius: num(0.9),
    sweepAngle: num(Math.PI / 2), topLandingMode: pick(['none', 'integrated'], 'none'), topLandingDepth: num(0.9),
    showCenterColumn: bool(true), showStepSupports: bool(true), railingMode: pick(['none', 'left', 'right', 'both'], 'none'),
    railingHeight: num(0.92), children: ids(),
  },
  'stair-segment': {
    ...materialFields('material'), position: v3([0, 0, 0]), rotation: num(0), segmentType: pick(['stair', 'landing'], 'stair'),
    width: num(1), length: num(3), height: num(2.5), stepCount: num(10), attachmentSide: pick(['front', 'left', 'right'], 'front'),
    fillToFloor: bool(true), thickness: num(0.25),
  },
  fence: {
    ...materialFields('material'), slots: slots(), start: vec2, end: vec2, path: opt(v.array(vec2)),
    tangents: opt(v.array(v.nullable(vec2))), height: num(1.8), thickness: num(0.08), supportSlabId: opt(v.string()),
    supportOffset: finite(), curveOffset: opt(v.number()), baseHeight: num(0.22), postSpacing: num(2), postSize: num(0.1),
    topRailHeight: num(0.04), groundClearance: num(0), edgeInset: num(0.015), slatGap: num(0.01),
    postCap: pick(['none', 'flat', 'pyramid'], 'pyramid'), baseStyle: pick(['floating', 'grounded'], 'grounded'),
    showInfill: bool(true), color: text('#ffffff'), style: pick(['slat', 'rail', 'privacy', 'horizontal'], 'slat'),
  },
  spawn: { position: v3([0, 0, 0]), rotation: num(0), supportSlabId: opt(v.string()) },
  shelf: {
    children: ids(), position: v3([0, 0, 0]), rotation: v3([0, 0, 0]), supportSlabId: opt(v.string()),
    width: range(0.3, 3, 1.2), depth: range(0.1, 1, 0.3), thickness: range(0.01, 0.1, 0.04), height: range(0.05, 2.5, 0.9),
    style: pick(['wall-shelf', 'bookshelf', 'open-rack', 'cubby'], 'wall-shelf'), rows: int(1, 8, 1), columns: int(1, 6, 1),
    withBack: bool(false), withSides: bool(true), withBottom: bool(false),
    bracketStyle: pick(['minimal', 'industrial', 'hidden'], 'minimal'), ...materialFields('material'), slots: slots(),
  },
  guide: {
    url: assetUrl, position: v3([0, 0, 0]), rotation: v3([0, 0, 0]), scale: num(1), opacity: range(0, 100, 50),
    scaleReference: v.optional(v.nullable(v.looseObject({})), null),
  },
  scan: { url: assetUrl, position: v3([0, 0, 0]), rotation: v3([0, 0, 0]), scale: num(1), opacity: range(0, 100, 100) },
  'structural-grid': {
    start: v2([0, 0]), end: v2([0, 5]), label: v.optional(v.pipe(v.string(), v.trim(), v.minLength(1), v.maxLength(12)), '1'),
    showStartBubble: bool(true), showEndBubble: bool(true),
  },
};

// Types whose parameters are the editor's own choice: the common fields plus whatever they carry.
const FREE_TYPES = [
  'column', 'cabinet', 'cabinet-module', 'measurement', 'construction-dimension', 'elevator', 'skylight', 'dormer',
  'chimney', 'cupola', 'box-vent', 'ridge-vent', 'turbine-vent', 'eyebrow-vent', 'gutter', 'downspout', 'solar-panel',
  'duct-segment', 'duct-fitting', 'duct-terminal', 'hvac-equipment', 'lineset', 'liquid-line', 'pipe-segment',
  'pipe-fitting', 'pipe-trap',
];
// Building services: runs are plan polylines at one height above their level's floor; fittings
// and traps sit on a point of the run they name.
const run = (elevation, diameter) => ({
  ...materialFields('material'), slots: slots(), path: list(vec2), elevation: num(elevation), diameter: num(diameter),
});
const onRun = (diameter) => ({ ...materialFields('material'), slots: slots(), runId: opt(v.string()), pointIndex: opt(v.number()), position: v3([0, 0, 0]), diameter: num(diameter) });
const ductShape = { shape: pick(['round', 'rect'], 'round'), width: num(0.3), height: num(0.2) };
const MEP_FIELDS = {
  'duct-segment': { ...run(2.4, 0.2), ...ductShape },
  'duct-fitting': { ...onRun(0.2), ...ductShape, kind: pick(['elbow', 'cap'], 'elbow') },
  'duct-terminal': { ...materialFields('material'), slots: slots(), position: v3([0, 0, 0]), rotation: num(0), width: num(0.3), depth: num(0.3) },
  'hvac-equipment': { ...materialFields('material'), slots: slots(), position: v3([0, 0, 0]), rotation: num(0), width: num(0.9), depth: num(0.6), height: num(1.1) },
  lineset: run(2.2, 0.06),
  'liquid-line': { ...run(2.2, 0.02), linesetId: opt(v.string()) },
  'pipe-segment': run(0.15, 0.1),
  'pipe-fitting': { ...onRun(0.1), kind: pick(['elbow', 'cap'], 'elbow') },
  'pipe-trap': { ...onRun(0.1), rotation: num(0) },
};
const FREE_DEFAULTS = { column: { height: num(2.5), radius: num(0.22) }, ...MEP_FIELDS };

export const NODE_SCHEMAS = Object.fromEntries([
  ...Object.entries(TYPE_FIELDS).map(([type, fields]) => [type, v.looseObject({ ...baseEntries(type), ...fields })]),
  ...FREE_TYPES.map((type) => [type, v.looseObject({ ...baseEntries(type), children: opt(v.array(v.string())), ...FREE_DEFAULTS[type] })]),
]);

export const BUILT_IN_TYPES = Object.keys(NODE_SCHEMAS);

export function parseNode(node) {
  const schema = NODE_SCHEMAS[node?.type];
  if (!schema) return { success: false, issues: [{ message: `Unknown node type "${node?.type}"`, path: 'type' }] };
  const result = v.safeParse(schema, node);
  if (result.success) return { success: true, output: result.output };
  return { success: false, issues: result.issues.map((i) => ({ message: i.message, path: v.getDotPath(i) ?? '' })) };
}

// A new node of a type, its defaults filled and its id drawn.
export function createNodeOfType(type, fields, makeId) {
  const node = { ...fields, type, id: fields?.id ?? makeId(idPrefixFor(type)) };
  const parsed = parseNode(node);
  if (!parsed.success) throw new Error(`${type}: ${parsed.issues[0].path} ${parsed.issues[0].message}`);
  return parsed.output;
}

export function parseSceneMaterial(value) {
  const result = v.safeParse(sceneMaterial, value);
  return result.success ? result.output : null;
}

export function parseMaterial(value) {
  const result = v.safeParse(material, value);
  return result.success ? result.output : null;
}
