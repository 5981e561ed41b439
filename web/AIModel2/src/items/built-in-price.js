// The built-in model price dialog ("设置内置模型价格"): per piece, by a face area or by volume of
// the catalogue size or the scaled instance's size, kept as the item's quote profile and its price.
import { createItemQuoteProfile } from './library.js';

export const AREA_RULES = ['area-width-depth', 'area-width-height', 'area-height-depth'];
const UNIT_OF = { piece: 'piece', area: 'square-meter', volume: 'cubic-meter' };
export const UNIT_LABEL = { piece: '件', area: '㎡', volume: 'm³' };
export const priceKeyOf = (id) => `item:${id}`;

// Blank is not zero: a field the user left empty has no value.
export const numberOf = (value) => (value === undefined || value === null || String(value).trim() === '' ? NaN : Number(value));

/** The dialog's starting fields from the stored profile, else a per-piece one of the entry's size. */
export function builtInPriceForm(entry, { quotes = {}, prices = {} } = {}) {
  const storedPrice = prices[priceKeyOf(entry.id)];
  const profile = quotes[entry.id] ?? createItemQuoteProfile({ dimensions: entry.dimensions, billingUnit: 'piece', unitPriceMinor: storedPrice ?? 0 });
  const pricing = profile.billingUnit === 'square-meter' ? 'area' : profile.billingUnit === 'cubic-meter' ? 'volume' : 'piece';
  const priceMinor = storedPrice ?? profile.unitPriceMinor ?? 0;
  return {
    pricing, sizeSource: profile.dimensionSource === 'instance' ? 'instance' : 'specification',
    sizesMm: { ...profile.specDimensionsMm },
    areaRule: AREA_RULES.includes(profile.quantityRule) ? profile.quantityRule : 'area-width-depth',
    unitPrice: (priceMinor / 100).toFixed(2), profile,
  };
}

export const unitPriceLabel = (pricing) => `单价（元/${UNIT_LABEL[pricing] ?? '件'}）`;

/** The new profile and price, or the dialog's message for what is wrong. */
export function saveBuiltInPrice(entry, form) {
  const price = numberOf(form.unitPrice);
  if (!Number.isFinite(price) || price < 0) throw new Error('请输入正确的单价');
  const sizes = ['width', 'height', 'depth'].map((k) => numberOf(form.sizesMm?.[k]));
  if (form.pricing !== 'piece' && !sizes.every((s) => Number.isFinite(s) && s > 0)) throw new Error('面积或体积计价需要正确的模型尺寸');
  const previous = form.profile ?? {};
  const priceMinor = Math.round(price * 100);
  const rule = form.pricing === 'area' ? form.areaRule : form.pricing === 'volume' ? 'volume' : 'count';
  const quote = {
    ...previous, billingUnit: UNIT_OF[form.pricing] ?? 'piece', quantityRule: rule, enabled: true,
    version: (previous.version ?? 0) + 1, dimensionSource: form.sizeSource === 'instance' ? 'instance' : 'specification',
    specDimensionsMm: form.pricing === 'piece' ? previous.specDimensionsMm
      : { width: Math.round(sizes[0]), height: Math.round(sizes[1]), depth: Math.round(sizes[2]) },
    unitPriceMinor: priceMinor,
  };
  return { id: entry.id, quote, priceKey: priceKeyOf(entry.id), priceMinor };
}

/** Stores what `saveBuiltInPrice` gave into the cost stores. */
export function storeBuiltInPrice(costStores, saved) {
  costStores.setItemQuoteProfile(saved.id, saved.quote);
  costStores.setCostPriceMinor(saved.priceKey, saved.priceMinor);
}
