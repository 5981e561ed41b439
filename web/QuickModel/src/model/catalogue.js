// The fixed catalogue of white models, in the picker's order: name, model folder, mounting,
// width and depth as fractions of the room's length and width, height and sill in millimetres.
const ROWS = [
  ['门', 'door', 'door', 0.04, 0.26, 2100, 0],
  ['玻璃门', 'glass-door', 'door', 0.04, 0.24, 2100, 0],
  ['门洞', 'doorway-front', 'door', 0.18, 0.04, 2200, 0],
  ['窗户', 'window-simple', 'window', 0.28, 0.04, 1200, 900],
  ['大窗', 'window-large', 'window', 0.36, 0.04, 1500, 700],
  ['双扇窗', 'window-double', 'window', 0.32, 0.04, 1300, 850],
  ['小窗', 'window-small', 'window', 0.18, 0.04, 800, 1100],
  ['床', 'double-bed', 'floor', 0.34, 0.24, 850, 0],
  ['单人床', 'single-bed', 'floor', 0.26, 0.20, 780, 0],
  ['双层床', 'bunkbed', 'floor', 0.30, 0.22, 1800, 0],
  ['衣柜', 'closet', 'floor', 0.22, 0.12, 2200, 0],
  ['床头柜', 'bedside-table', 'floor', 0.08, 0.08, 520, 0],
  ['斗柜', 'dresser', 'floor', 0.16, 0.10, 900, 0],
  ['收纳柜', 'closet', 'floor', 0.18, 0.10, 1200, 0],
  ['沙发', 'couch-small', 'floor', 0.34, 0.16, 850, 0],
  ['中号沙发', 'couch-medium', 'floor', 0.38, 0.18, 850, 0],
  ['懒人沙发', 'bean-bag', 'floor', 0.13, 0.13, 620, 0],
  ['休闲椅', 'livingroom-chair', 'floor', 0.10, 0.11, 820, 0],
  ['办公椅', 'office-chair', 'floor', 0.10, 0.10, 880, 0],
  ['凳子', 'stool', 'floor', 0.08, 0.08, 460, 0],
  ['书桌', 'desk', 'floor', 0.20, 0.10, 760, 0],
  ['办公桌', 'office-table', 'floor', 0.24, 0.12, 760, 0],
  ['餐桌', 'dining-table', 'floor', 0.22, 0.16, 760, 0],
  ['餐椅', 'dining-chair', 'floor', 0.09, 0.09, 820, 0],
  ['茶几', 'coffee-table', 'floor', 0.15, 0.10, 450, 0],
  ['边桌', 'table', 'floor', 0.11, 0.09, 620, 0],
  ['书柜', 'bookshelf', 'floor', 0.16, 0.18, 2100, 0],
  ['置物架', 'shelf', 'floor', 0.14, 0.12, 1600, 0],
  ['电视柜', 'bookshelf', 'floor', 0.22, 0.08, 560, 0],
  ['电视', 'television', 'floor', 0.18, 0.04, 780, 0],
  ['壁挂电视', 'flat-screen-tv', 'wall', 0.22, 0.035, 760, 900],
  ['电脑', 'computer', 'floor', 0.08, 0.06, 420, 0],
  ['挂衣架', 'coat-rack', 'floor', 0.08, 0.08, 1700, 0],
  ['冰箱', 'fridge', 'floor', 0.12, 0.12, 1800, 0],
  ['厨房柜', 'kitchen-cabinet', 'floor', 0.24, 0.10, 900, 0],
  ['橱柜台面', 'kitchen-counter', 'floor', 0.30, 0.10, 900, 0],
  ['厨房高柜', 'kitchen-fridge', 'floor', 0.12, 0.12, 2100, 0],
  ['厨房置物架', 'kitchen-shelf', 'floor', 0.12, 0.10, 1600, 0],
  ['微波炉', 'microwave', 'floor', 0.10, 0.08, 420, 0],
  ['炉灶', 'stove', 'floor', 0.12, 0.08, 180, 0],
  ['油烟机', 'hood', 'floor', 0.14, 0.06, 500, 0],
  ['洗衣机', 'washing-machine', 'floor', 0.12, 0.12, 850, 0],
  ['洗手盆', 'bathroom-sink', 'floor', 0.12, 0.10, 850, 0],
  ['浴缸', 'bathtub', 'floor', 0.24, 0.12, 620, 0],
  ['马桶', 'toilet', 'floor', 0.10, 0.12, 780, 0],
  ['淋浴房', 'shower', 'floor', 0.14, 0.14, 2100, 0],
  ['浴室柜', 'sink-cabinet', 'floor', 0.14, 0.09, 850, 0],
  ['落地灯', 'floor-lamp', 'floor', 0.06, 0.06, 1650, 0],
  ['台灯', 'table-lamp', 'floor', 0.05, 0.05, 520, 0],
  ['吊灯', 'ceiling-lamp', 'ceiling', 0.12, 0.12, 260, 0],
  ['吸顶灯', 'ceiling-light', 'ceiling', 0.12, 0.12, 120, 0],
  ['地毯', 'rectangular-carpet', 'floor', 0.30, 0.22, 20, 0],
  ['圆形地毯', 'round-carpet', 'floor', 0.22, 0.22, 20, 0],
  ['镜子', 'rectangular-mirror', 'wall', 0.12, 0.035, 900, 900],
  ['圆镜', 'round-mirror', 'wall', 0.10, 0.035, 900, 900],
  ['装饰画', 'picture', 'wall', 0.12, 0.035, 650, 1200],
  ['墙画', 'wall-art-06', 'wall', 0.16, 0.035, 700, 1200],
];

export const CATALOGUE = Object.freeze(ROWS.map(([name, folder, mount, nw, nd, height, sill]) => Object.freeze({
  name, folder, mount, nw, nd, height, sill,
})));

export const GLASS_ITEMS = new Set(['窗户', '大窗', '双扇窗', '小窗', '玻璃门', '镜子', '圆镜']);

export const catalogueEntry = (name) => CATALOGUE.find((row) => row.name === name) ?? null;
export const itemModelUrl = (folder) => `./assets/items/${folder}/model.glb`;

// Mounting kind of an item by its catalogue name: door, window, wall, ceiling or floor.
export const mountKind = (name) => catalogueEntry(name)?.mount ?? 'floor';
export const isWallMounted = (name) => ['door', 'window', 'wall'].includes(mountKind(name));
export const isCeilingMounted = (name) => mountKind(name) === 'ceiling';
