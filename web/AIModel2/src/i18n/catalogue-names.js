// Chinese names of the built-in catalogues (items and materials), whose rows carry English
// names. Keys are lower-cased as the page layer looks them up; numbered finishes keep their
// number ("Wood Fine 11" → "细纹木 11").
const ITEMS = {
  'TV Stand': '电视柜', 'Dining table': '餐桌', 'Single Bed': '单人床', 'Livingroom Chair': '客厅单椅', Column: '柱子',
  Stool: '吧凳', 'Pool table': '台球桌', Bookshelf: '书架', 'Coat Rack': '衣帽架', 'Bedside Table': '床头柜',
  'Modular Cabinet': '组合柜', Sofa: '沙发', Bunkbed: '双层床', 'My leather couch': '皮沙发', 'Office Table': '办公桌',
  'Recessed Light': '筒灯', Shelf: '置物架', 'Ceiling Lamp': '吊灯', Closet: '衣柜', 'Coffee Table': '茶几',
  'Dining Chair': '餐椅', Dresser: '斗柜', 'Indoor Plant': '室内绿植', 'Double Bed': '双人床', 'Floor Lamp': '落地灯',
  'Office Chair': '办公椅', Piano: '钢琴', Picture: '装饰画', 'Rectangular Carpet': '方形地毯', 'Rounded Mirror': '圆镜',
  'Round Carpet': '圆形地毯', 'Standing Desk': '升降桌', Fireplace: '壁炉',
  Sprinkler: '喷淋头', 'Exit Sign': '安全出口标志', Television: '电视机', 'Power Outlet': '插座', 'AC block': '空调外机',
  'Stereo Speaker': '音箱', Thermostat: '温控器', Hydrant: '消防栓', 'Fire Detector': '烟雾探测器', 'Ceiling fan': '吊扇',
  'Air Conditioning': '壁挂空调', Computer: '电脑', 'Electric Panel': '配电箱', Dishwasher: '洗碗机',
  'Bathroom Sink': '浴室柜', 'Angle Shower': '转角淋浴房', 'Washing Machine': '洗衣机', 'Shower Rug': '浴室地垫',
  Bathtub: '浴缸', 'Squared Shower': '方形淋浴房', Toilet: '马桶',
  Microwave: '微波炉', 'Kitchen Counter': '厨房操作台', Hood: '油烟机', 'Kitchen Bar': '厨房吧台', 'Kitchen Cabinet': '厨房柜',
  Kitchen: '整体厨房', Fridge: '冰箱', 'Kitchen Shelf': '厨房吊柜', Stove: '灶台',
  Bush: '灌木', 'Basket Hoop': '篮球架', 'Parking Spot': '停车位', Palm: '棕榈树', Sunbed: '躺椅', Fir: '冷杉',
  Tree: '树', 'Patio Umbrella': '遮阳伞',
};

const MATERIALS = {
  Finewood: '细木', 'Floor Plank': '地板条', 'Hungarian Parquet': '人字拼地板', 'Square Parquet': '方块拼花地板',
  'Wood Fine': '细纹木', 'Wood Parquet': '拼花木地板', 'Wooden Parquet': '木拼花地板', 'Wood Plank': '木板',
  'Quarry Tile': '缸砖', 'Rustic Brick': '仿古砖墙', 'Aged Brick': '旧砖墙', 'Weathered Brick': '风化砖墙', 'Garage Panel': '车库门板',
  'Green Labradorite': '绿色拉长石', 'Earth Ground': '泥土地面', 'Pool Tiles': '泳池砖', 'Checker Tiles': '棋盘格瓷砖', 'Grid Tiles': '网格瓷砖',
  'Stone Wall': '石墙', 'Wooden Ceramic': '木纹瓷砖', 'Ceramic Mosaic': '陶瓷马赛克', Terrazzo: '水磨石', 'Stone Tile': '石材砖',
  'Terracotta Tile': '陶土砖', 'Green Quartzite A': '绿色石英岩 A', 'Dark Ceramic Grunge': '深色做旧瓷砖', 'Light Ceramic Grunge': '浅色做旧瓷砖',
  'Statuaretto White': '雕塑白大理石', 'Mosaic Tile': '马赛克砖', 'Pattern Tile': '花砖', 'Classic Shingles': '经典瓦片', 'Clay Tiles': '黏土瓦',
  'Terracotta Tiles': '陶土瓦', 'Weathered Shingles': '风化瓦片', Linen: '亚麻', Cotton: '棉布', Velvet: '丝绒', Wool: '羊毛',
  Suede: '麂皮', 'Bouclé': '圈圈绒', 'Black Leather': '黑色皮革', 'Calf Leather': '小牛皮', 'Painted Plaster': '涂料抹灰',
  'Polished Concrete': '抛光混凝土', 'Raw Concrete': '清水混凝土', 'Concrete Plate': '混凝土板', 'White Stucco': '白色灰泥',
  'Prepared Drywall': '石膏板', Copper: '铜', 'Polished Metal': '抛光金属', 'Brushed Steel': '拉丝钢',
  White: '白色', 'Soft White': '柔白', Cream: '奶油色', Beige: '米色', 'Light grey': '浅灰', Greige: '灰米色', 'Mid grey': '中灰',
  Charcoal: '炭灰', 'Near-black': '近黑', Blush: '腮红粉', Tomato: '番茄红', 'Brick red': '砖红', Oxblood: '牛血红', Peach: '桃色',
  Terracotta: '陶土色', 'Burnt orange': '焦橙', Clay: '黏土', 'Pale yellow': '淡黄', Mustard: '芥末黄', Ochre: '赭黄', Gold: '金色',
  Mint: '薄荷绿', Sage: '鼠尾草绿', Olive: '橄榄绿', Forest: '森林绿', 'Pale teal': '浅青', Teal: '青色', 'Deep teal': '深青',
  'Powder blue': '粉蓝', 'Soft Blue': '柔蓝', Sky: '天蓝', 'Slate Blue': '石板蓝', 'Royal blue': '宝蓝', Navy: '海军蓝',
  Lavender: '薰衣草紫', Plum: '梅紫', Aubergine: '茄紫', Petal: '花瓣粉', Rose: '玫瑰粉', 'Dusty Rose': '灰玫瑰', Berry: '莓红',
  Sand: '沙色', Tan: '棕褐', Taupe: '灰褐', Espresso: '深咖',
};

const lower = (table) => Object.fromEntries(Object.entries(table).map(([en, zh]) => [en.toLocaleLowerCase('en-US'), zh]));

/** English → Chinese for catalogue names, keyed lower-cased. */
export const CATALOGUE_NAMES_ZH = { ...lower(MATERIALS), ...lower(ITEMS) };

// A numbered finish: its name's stem, then the number as it stands.
const NUMBERED = /^(.+?) (\d+)$/;

/** The Chinese name of a catalogue entry or finish, or null when it is not one. */
export function catalogueNameZh(text) {
  const key = String(text ?? '').trim().toLocaleLowerCase('en-US');
  if (Object.hasOwn(CATALOGUE_NAMES_ZH, key)) return CATALOGUE_NAMES_ZH[key];
  const numbered = key.match(NUMBERED);
  if (numbered && Object.hasOwn(CATALOGUE_NAMES_ZH, numbered[1])) return `${CATALOGUE_NAMES_ZH[numbered[1]]} ${numbered[2]}`;
  return null;
}
