// What the custom model dialog does behind its fields: the checks in the order the user meets
// them, the upload with its clean-up, the edit that follows every placed copy, and removal.
import { createItemQuoteProfile, extensionOf, SUPPORTED_LOCAL_MODEL_EXTENSIONS } from './library.js';
import { numberOf } from './built-in-price.js';

export const MODEL_FILE_LIMIT = 262144000;
export const UPLOAD_LIMIT = 524288000;
export const SAVE_FAILED = '模型保存失败';

// The importer and its loaders come with the first model the user brings, not with the page.
const importLocalModel = async (...args) => (await import('./import-model.js')).importLocalModel(...args);

const nonNegative = (value) => Number.isFinite(numberOf(value)) && numberOf(value) >= 0;

/** The first failing check's message, or null. `files` is the picked list on upload, null on edit. */
export function checkModelForm(form, files = null) {
  if (!String(form.name ?? '').trim()) return '请输入模型名称';
  if (files !== null && files.length === 0) return '请选择需要上传的模型文件';
  if (!nonNegative(form.unitPrice)) return '请输入正确的单价';
  if (form.quantityRule === 'weight' && !nonNegative(form.unitWeightKg)) return '请输入正确的单件重量';
  if (form.quantityRule === 'manual' && !nonNegative(form.manualQuantity)) return '请输入正确的手动数量';
  if (files !== null) {
    if (files.some((f) => SUPPORTED_LOCAL_MODEL_EXTENSIONS.includes(extensionOf(f.name)) && f.size > MODEL_FILE_LIMIT)) return '模型文件不能超过 250 MB';
    if (files.reduce((sum, f) => sum + f.size, 0) > UPLOAD_LIMIT) return '模型及配套文件合计不能超过 500 MB';
  }
  return null;
}

/** A quote profile from the fields; blank sizes (millimetres) come from `dimensions` (metres). */
export function quoteFromForm(form, dimensions, version = 1) {
  const sizes = ['width', 'height', 'depth'].map((k, i) => {
    const entered = numberOf(form.specMm?.[k]);
    return Number.isFinite(entered) && entered > 0 ? entered / 1000 : dimensions[i];
  });
  return {
    ...createItemQuoteProfile({
      dimensions: sizes, billingUnit: form.billingUnit, quantityRule: form.quantityRule, sku: form.sku ?? '',
      materialName: form.materialName ?? '', description: form.description ?? '',
      unitPriceMinor: Math.round(numberOf(form.unitPrice) * 100),
      dimensionSource: form.dimensionSource === 'instance' ? 'instance' : 'specification',
      ...(form.quantityRule === 'weight' ? { unitWeightKg: numberOf(form.unitWeightKg) } : {}),
      ...(form.quantityRule === 'manual' ? { manualQuantity: numberOf(form.manualQuantity) } : {}),
    }),
    enabled: form.quoteEnabled !== false,
    version,
  };
}

const fail = (message) => { throw new Error(message); };

/** Imports the files and adds the model with its quote; a failure after the import removes what it stored. */
export async function uploadUserModel({ form, files, library, assets, importModel = importLocalModel, importEnv = {} }) {
  const problem = checkModelForm(form, files);
  if (problem) fail(problem);
  let asset;
  try {
    asset = await importModel(files, { modelUnit: form.modelUnit ?? 'auto', name: String(form.name).trim(), category: form.category }, { assets, ...importEnv });
  } catch (error) {
    throw new Error(error?.message || SAVE_FAILED, { cause: error });
  }
  try {
    return library.addUserModel({ ...asset, quote: quoteFromForm(form, asset.dimensions) });
  } catch (error) {
    await Promise.resolve(assets.deleteAsset(asset.src)).catch(() => {});
    if (asset.thumbnail?.startsWith('asset://')) await Promise.resolve(assets.deleteAsset(asset.thumbnail)).catch(() => {});
    throw new Error(error?.message || SAVE_FAILED);
  }
}

const usesModel = (node, model) => node.type === 'item' && (node.asset?.id === model.id || node.asset?.src === model.src);
export const countModelUses = (nodes, model) => Object.values(nodes).filter((n) => usesModel(n, model)).length;

/** New name, category and quote for the model and, in one scene step, for every item placed from it. */
export function editUserModel({ model, form, library, store }) {
  const problem = checkModelForm(form);
  if (problem) fail(problem);
  const name = String(form.name).trim();
  const quote = quoteFromForm(form, model.dimensions ?? [0, 0, 0], (model.quote?.version ?? 0) + 1);
  const next = library.updateUserModel(model.id, { category: form.category ?? model.category, name, quote });
  const updated = next.models.find((m) => m.id === model.id);
  const placed = Object.values(store.getState().nodes).filter((n) => usesModel(n, model));
  if (placed.length) {
    store.getState().updateNodes(placed.map((n) => ({
      id: n.id, data: { name, asset: { ...n.asset, category: updated.category, name, quote } },
    })));
  }
  return next;
}

/**
 * Removes the model from the library while no placed item uses it. Its files stay in the asset
 * store (the model is archived), so saved scenes and packages that name it still open.
 */
export function deleteUserModel({ model, library, nodes }) {
  const uses = countModelUses(nodes, model);
  if (uses > 0) fail(`该模型正在场景中使用 ${uses} 次，请先删除场景中的模型实例`);
  return library.removeUserModel(model.id);
}

/** The CAD section's "导入模型": one file, default options, straight to the item tool (not the library). */
export async function importModelForPlacement(file, { assets, importModel = importLocalModel, importEnv = {} }) {
  try {
    const asset = await importModel([file], {}, { assets, ...importEnv });
    return { asset, message: `模型“${asset.name}”已导入，请在3D场景中单击放置` };
  } catch (error) {
    return { error: error?.message || '模型导入失败' };
  }
}
