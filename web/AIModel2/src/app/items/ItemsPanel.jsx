// The dock's items tab: the built-in catalogue and the user's own model library, with their
// prices and quotes. Choosing a model hands it to the item tool; names the user typed are shown
// as text and never translated.
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { createPortal } from 'react-dom';
import { CATALOG_ITEMS, createUserModelLibrary, defaultQuantityRuleForUnit, extensionOf, searchUserModels, SUPPORTED_LOCAL_MODEL_EXTENSIONS } from '../../items/library.js';
import { builtInPriceForm, priceKeyOf, saveBuiltInPrice, storeBuiltInPrice, unitPriceLabel } from '../../items/built-in-price.js';
import { countModelUses, deleteUserModel, editUserModel, SAVE_FAILED, uploadUserModel } from '../../items/custom-models.js';
import { createCostStores } from '../../cost/stores.js';
import { DRAG_MOVE_EVENT, DROP_EVENT, PLACED_EVENT, PROJECT_RESTORED_EVENT } from '../../window-events.js';
import { createAssetUrlCache } from '../../project/asset-store.js';
import { isAllowedAssetUrl } from '../../scene/schema.js';
import { FALLBACK_THUMBNAIL } from '../../items/fallback-thumbnail.js';
import {
  BILLING_UNIT_LABELS, baseName, blankModelForm, CATALOG_TABS, filterCatalogue, MODEL_UNITS, modelFormOf, QUANTITY_RULE_LABELS, tilePriceMinor, unitLabelOf, yuan,
} from './item-panel-texts.js';
import { CLICK_SLOP_PX } from '../palette/tool-input.js';
import { startCabinetTool } from '../palette/CabinetTool.jsx';
import './items-panel.css';
import { offerProbe } from '../../probe.js';

const MODEL_ACCEPT = '.glb,.obj,.stl,.fbx,model/gltf-binary,model/obj,model/stl';
const CABINET_HINT = '柜体工具：在3D场景中点击两点绘制一段柜体，Esc 结束';
const PLACE_HINT = '在3D场景中单击放置，R 旋转，Esc 结束';
const DRAG_HINT = '拖到3D场景中松开即可放置';
// A catalogue entry without a price of its own: the cost estimate counts it as still to price.
const UNPRICED = '待定价';
const NO_LEVEL = '请先选择一个楼层';
const hasLevel = (store, editor) => store.getState().nodes[editor.getState().levelId]?.type === 'level';
const SIZE_LABELS = { width: '宽', height: '高', depth: '深' };
// The page's language layer leaves inputs alone: their hints come in the page language from here.
const HINTS = {
  zh: { catalogue: '搜索...', custom: '搜索名称、材质、SKU', material: '例如：实木、岩板', category: '新分类名称', rowName: '分类名称', auto: '自动' },
  en: { catalogue: 'Search...', custom: 'Search name, material, SKU', material: 'e.g. solid wood, sintered stone', category: 'New category name', rowName: 'Category name', auto: 'Auto' },
};
const Hints = createContext(HINTS.zh);

// One library and one set of cost stores per page, over local storage.
let shared = null;
function sharedStores() {
  if (!shared) {
    const library = createUserModelLibrary({ storage: window.localStorage });
    window.addEventListener(PROJECT_RESTORED_EVENT, () => library.notifyRestored());
    shared = { library, cost: createCostStores({ storage: window.localStorage, events: window }) };
  }
  return shared;
}

const useSnapshot = (subscribe, snapshot) => useSyncExternalStore(subscribe, snapshot);

/** Hands a model to the item tool in build mode; the selection is cleared first. */
function choose(editor, entry) {
  editor.getState().setSelection({ selectedIds: [] });
  editor.getState().setMode('build', 'item');
  editor.setState({ selectedItem: entry, itemAngle: 0 });
}

/**
 * A press on a tile that moves past the click slop drags the model out: the item tool takes it
 * at once, its preview follows the pointer over the view and the release there places it.
 */
function dragFromTile(event, { editor, entry, ready, onStatus }) {
  if (event.button !== 0) return;
  const from = { x: event.clientX, y: event.clientY };
  const at = (e) => ({ clientX: e.clientX, clientY: e.clientY });
  let dragging = false;
  let last = null;
  // Automation reads how the last drag went; offered once a press, not on every move.
  offerProbe('tileDrag', () => ({ dragging, from, at: last }));
  const stop = () => {
    window.removeEventListener('pointermove', onMove, true);
    window.removeEventListener('pointerup', onUp, true);
    window.removeEventListener('pointercancel', onCancel, true);
  };
  const onMove = (e) => {
    const p = at(e);
    last = p;
    if (!dragging) {
      if (Math.hypot(p.clientX - from.x, p.clientY - from.y) <= CLICK_SLOP_PX) return;
      if (!ready()) {
        stop();
        onStatus(NO_LEVEL);
        return;
      }
      dragging = true;
      choose(editor, entry);
      onStatus(DRAG_HINT);
    }
    window.dispatchEvent(new CustomEvent(DRAG_MOVE_EVENT, { detail: p }));
  };
  const onUp = (e) => {
    stop();
    if (!dragging) return;
    // The click that may follow a release over the tile belongs to the drag, not to a pick.
    const swallow = (c) => { c.stopPropagation(); c.preventDefault(); };
    window.addEventListener('click', swallow, { capture: true, once: true });
    setTimeout(() => window.removeEventListener('click', swallow, true), 0);
    window.dispatchEvent(new CustomEvent(DROP_EVENT, { detail: at(e) }));
  };
  const onCancel = () => {
    stop();
    if (dragging) window.dispatchEvent(new CustomEvent(DROP_EVENT, { detail: null }));
  };
  window.addEventListener('pointermove', onMove, true);
  window.addEventListener('pointerup', onUp, true);
  window.addEventListener('pointercancel', onCancel, true);
}

const noNativeDrag = (event) => event.preventDefault();


function Dialog({ title, note, children, onClose, name }) {
  // Above the dock, which clips what overflows it.
  const host = document.querySelector('.editor') ?? document.body;
  return createPortal(
    <div className="dialog items-dialog" role="dialog" aria-modal="true" data-dialog={name} onKeyDown={(e) => { if (e.key === 'Escape') { e.stopPropagation(); onClose(); } }}>
      <h2>{title}</h2>
      {note && <p>{note}</p>}
      {children}
    </div>,
    host,
  );
}

function Field({ label, children, wide }) {
  return <label className={`dock-field${wide ? ' wide' : ''}`}><span>{label}</span>{children}</label>;
}

// --- built-in side -------------------------------------------------------------------------------
function BuiltInPriceDialog({ entry, cost, onClose, onSaved }) {
  const [form, setForm] = useState(() => builtInPriceForm(entry, { quotes: cost.quotes.snapshot(), prices: cost.prices.snapshot() }));
  const [message, setMessage] = useState('');
  const set = (patch) => setForm((f) => ({ ...f, ...patch }));
  const save = () => {
    try {
      storeBuiltInPrice(cost, saveBuiltInPrice(entry, form));
      onSaved();
    } catch (error) {
      setMessage(error.message);
    }
  };
  const sizes = ['width', 'height', 'depth'];
  return (
    <Dialog title="设置内置模型价格" note="支持按件、规格面积或规格体积计价" onClose={onClose} name="built-in-price">
      <form onSubmit={(e) => { e.preventDefault(); save(); }}>
        <div className="dock-row" data-choice="">
          {[['piece', '按件'], ['area', '按面积'], ['volume', '按体积']].map(([p, label]) => (
            <button key={p} type="button" data-pricing={p} aria-pressed={form.pricing === p} onClick={() => set({ pricing: p })}>{label}</button>
          ))}
        </div>
        {form.pricing !== 'piece' && (
          <>
            <div className="dock-row" data-choice="">
              {[['specification', '模型规格尺寸'], ['instance', '场景缩放后尺寸']].map(([s, label]) => (
                <button key={s} type="button" aria-pressed={form.sizeSource === s} onClick={() => set({ sizeSource: s })}>{label}</button>
              ))}
            </div>
            <div className="items-sizes">
              {sizes.map((k) => (
                <label key={k}><span>{SIZE_LABELS[k]}</span>
                  <input name={`size-${k}`} inputMode="decimal" value={form.sizesMm[k] ?? ''} onChange={(e) => set({ sizesMm: { ...form.sizesMm, [k]: e.target.value } })} />
                </label>
              ))}
            </div>
            {form.pricing === 'area' ? (
              <div className="dock-row" data-choice="">
                {[['area-width-depth', '宽 × 深'], ['area-width-height', '宽 × 高'], ['area-height-depth', '高 × 深']].map(([r, label]) => (
                  <button key={r} type="button" aria-pressed={form.areaRule === r} onClick={() => set({ areaRule: r })}>{label}</button>
                ))}
              </div>
            ) : <p className="dock-note">按宽 × 高 × 深计算规格体积</p>}
          </>
        )}
        <Field label={unitPriceLabel(form.pricing)} wide>
          <input name="unitPrice" inputMode="decimal" value={form.unitPrice} onChange={(e) => set({ unitPrice: e.target.value })} />
        </Field>
        {message && <p className="dock-status" role="alert">{message}</p>}
        <div className="dialog-buttons">
          <button type="button" onClick={onClose}>取消</button>
          <button type="submit" data-action="save-price">保存</button>
        </div>
      </form>
    </Dialog>
  );
}

function TilePrice({ minor, quote }) {
  if (minor === null) return <span className="items-price" data-unpriced="">{UNPRICED}</span>;
  return <span className="items-price"><span data-no-translate="">{`¥${yuan(minor)}/`}</span><span>{unitLabelOf(quote)}</span></span>;
}

function BuiltInSide({ store, editor, cost, onStatus }) {
  const hints = useContext(Hints);
  const [category, setCategory] = useState('furniture');
  const [query, setQuery] = useState('');
  const [pricing, setPricing] = useState(null);
  const prices = useSnapshot(cost.prices.subscribe, cost.prices.snapshot);
  const quotes = useSnapshot(cost.quotes.subscribe, cost.quotes.snapshot);
  const entries = useMemo(() => filterCatalogue(CATALOG_ITEMS, category, query), [category, query]);
  const pick = (entry) => {
    if (!hasLevel(store, editor)) return onStatus(NO_LEVEL);
    if (entry.tool === 'cabinet') {
      startCabinetTool(editor);
      return onStatus(CABINET_HINT);
    }
    choose(editor, entry);
    return onStatus(PLACE_HINT);
  };
  return (
    <>
      <div className="items-categories" role="tablist">
        {CATALOG_TABS.map((tab) => (
          <button key={tab.id} type="button" role="tab" data-category={tab.id} aria-selected={category === tab.id} title={tab.label}
            onClick={() => { setCategory(tab.id); editor.getState().setMode('build', 'item'); }}>
            <img src={tab.icon} alt="" />
            <span>{tab.label}</span>
          </button>
        ))}
      </div>
      <input className="items-search" type="search" placeholder={hints.catalogue} value={query} onChange={(e) => setQuery(e.target.value)} />
      <div className="items-grid builtin">
        {entries.map((entry) => (
          <div key={entry.id} className="items-tile" data-item={entry.id}>
            <button type="button" className="items-pick" onClick={() => pick(entry)} onDragStart={noNativeDrag}
              onPointerDown={(e) => entry.tool !== 'cabinet' && dragFromTile(e, { editor, entry, ready: () => hasLevel(store, editor), onStatus })}>
              <img src={entry.thumbnail} alt="" loading="lazy" draggable={false} />
              <span className="items-name">{entry.name}</span>
              <TilePrice minor={tilePriceMinor(priceKeyOf(entry.id), prices, quotes[entry.id])} quote={quotes[entry.id]} />
            </button>
            <button type="button" className="items-edit" data-action="set-price" title="设置价格" aria-label="设置价格" onClick={() => setPricing(entry)}>¥</button>
          </div>
        ))}
      </div>
      {pricing && <BuiltInPriceDialog entry={pricing} cost={cost} onClose={() => setPricing(null)} onSaved={() => setPricing(null)} />}
    </>
  );
}

// --- custom side ---------------------------------------------------------------------------------
function ModelDialog({ model, categories, initialCategory, library, assets, store, onClose, onDone }) {
  const upload = !model;
  const hints = useContext(Hints);
  const [form, setForm] = useState(() => (upload ? blankModelForm(initialCategory) : modelFormOf(model)));
  const [files, setFiles] = useState([]);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const set = (patch) => setForm((f) => ({ ...f, ...patch }));
  const onFiles = (list) => {
    const picked = [...list];
    setFiles(picked);
    const primary = picked.find((f) => SUPPORTED_LOCAL_MODEL_EXTENSIONS.includes(extensionOf(f.name)));
    if (primary && !form.name.trim()) set({ name: baseName(primary.name) });
  };
  const submit = async () => {
    if (busy) return;
    setBusy(true);
    setMessage('');
    try {
      if (upload) {
        await uploadUserModel({ form, files, library, assets });
        onDone('模型已保存到自定义模型库');
      } else {
        editUserModel({ model, form, library, store });
        onDone('模型信息已更新');
      }
    } catch (error) {
      setMessage(error?.message || SAVE_FAILED);
      setBusy(false);
    }
  };
  const unit = BILLING_UNIT_LABELS[form.billingUnit] ?? '件';
  return (
    <Dialog title={upload ? '上传自定义模型' : '编辑模型信息'} onClose={onClose} name="model">
      <form className="items-form" onSubmit={(e) => { e.preventDefault(); submit(); }}>
        {upload && (
          <>
            <label className="dock-action compact items-files">
              <span>{files.length ? `已选择 ${files.length} 个文件` : '选择 GLB、OBJ、STL、FBX 及配套材质纹理'}</span>
              <input type="file" multiple accept={MODEL_ACCEPT} data-input="model-files" onChange={(e) => onFiles(e.target.files ?? [])} />
            </label>
            <Field label="源模型单位">
              <select value={form.modelUnit} onChange={(e) => set({ modelUnit: e.target.value })}>
                {MODEL_UNITS.map(([u, label]) => <option key={u} value={u}>{label}</option>)}
              </select>
            </Field>
          </>
        )}
        <div className="dock-grid">
          <Field label="模型名称"><input name="name" value={form.name} onChange={(e) => set({ name: e.target.value })} /></Field>
          <Field label="分类">
            <select name="category" value={form.category} onChange={(e) => set({ category: e.target.value })}>
              {categories.map((c) => <option key={c.id} value={c.id} data-no-translate={c.builtIn ? undefined : ''}>{c.name}</option>)}
            </select>
          </Field>
          <Field label="型号 / SKU"><input name="sku" value={form.sku} onChange={(e) => set({ sku: e.target.value })} /></Field>
          <Field label="报价材质"><input name="materialName" placeholder={hints.material} value={form.materialName} onChange={(e) => set({ materialName: e.target.value })} /></Field>
        </div>
        <label className="dock-check"><input type="checkbox" checked={form.quoteEnabled} onChange={(e) => set({ quoteEnabled: e.target.checked })} />参与项目报价</label>
        <p className="dock-heading">报价规格尺寸（毫米）</p>
        <div className="items-sizes">
          {['width', 'height', 'depth'].map((k) => (
            <label key={k}><span>{SIZE_LABELS[k]}</span>
              <input name={`spec-${k}`} inputMode="decimal" placeholder={upload ? hints.auto : ''} value={form.specMm[k]}
                onChange={(e) => set({ specMm: { ...form.specMm, [k]: e.target.value } })} />
            </label>
          ))}
        </div>
        <div className="dock-row" data-choice="">
          {[['specification', '按报价规格'], ['instance', '按场景实际尺寸']].map(([s, label]) => (
            <button key={s} type="button" aria-pressed={form.dimensionSource === s} onClick={() => set({ dimensionSource: s })}>{label}</button>
          ))}
        </div>
        <div className="dock-grid">
          <Field label="计量单位">
            <select value={form.billingUnit} onChange={(e) => set({ billingUnit: e.target.value, quantityRule: defaultQuantityRuleForUnit(e.target.value) })}>
              {Object.entries(BILLING_UNIT_LABELS).map(([u, label]) => <option key={u} value={u}>{label}</option>)}
            </select>
          </Field>
          <Field label={`单价（元/${unit}）`}><input name="unitPrice" inputMode="decimal" value={form.unitPrice} onChange={(e) => set({ unitPrice: e.target.value })} /></Field>
          <Field label="数量计算规则">
            <select value={form.quantityRule} onChange={(e) => set({ quantityRule: e.target.value })}>
              {Object.entries(QUANTITY_RULE_LABELS).map(([r, label]) => <option key={r} value={r}>{label}</option>)}
            </select>
          </Field>
          {form.quantityRule === 'weight' && <Field label="单件重量（千克）"><input inputMode="decimal" value={form.unitWeightKg} onChange={(e) => set({ unitWeightKg: e.target.value })} /></Field>}
          {form.quantityRule === 'manual' && <Field label="手动数量"><input inputMode="decimal" value={form.manualQuantity} onChange={(e) => set({ manualQuantity: e.target.value })} /></Field>}
        </div>
        <Field label="介绍" wide><textarea rows={2} value={form.description} onChange={(e) => set({ description: e.target.value })} /></Field>
        {message && <p className="dock-status" role="alert">{message}</p>}
        <div className="dialog-buttons">
          <button type="button" onClick={onClose}>取消</button>
          <button type="submit" data-action="save-model" disabled={busy}>{busy ? '正在处理...' : upload ? '上传并保存' : '保存修改'}</button>
        </div>
      </form>
    </Dialog>
  );
}

function DeleteDialog({ model, onCancel, onConfirm }) {
  return (
    <Dialog title="删除自定义模型" onClose={onCancel} name="delete-model">
      <p>{`确定删除“${model.name}”吗？模型文件和缩略图会从本机资源库中移除，此操作不可撤销。`}</p>
      <div className="dialog-buttons">
        <button type="button" onClick={onCancel}>取消</button>
        <button type="button" data-action="confirm-delete" onClick={onConfirm}>删除</button>
      </div>
    </Dialog>
  );
}

function CategoryRow({ category, count, library, onMessage }) {
  const hints = useContext(Hints);
  const [name, setName] = useState(category.name);
  useEffect(() => setName(category.name), [category.name]);
  const rename = () => {
    if (name === category.name) return;
    try {
      library.renameUserModelCategory(category.id, name);
    } catch (error) {
      setName(category.name);
      onMessage(error?.message || '分类重命名失败');
    }
  };
  const remove = () => {
    try {
      library.removeUserModelCategory(category.id);
    } catch (error) {
      onMessage(error?.message || '分类删除失败');
    }
  };
  return (
    <li data-category-row={category.id}>
      {/* Built-in names cannot change; as text they show in the page language. */}
      {category.builtIn ? <span className="items-category-name">{category.name}</span> : (
        <input value={name} onChange={(e) => setName(e.target.value)} onBlur={rename} aria-label={hints.rowName} />
      )}
      <span>{`${count} 个`}</span>
      {!category.builtIn && <button type="button" data-action="delete-category" onClick={remove}>删除</button>}
    </li>
  );
}

function CategoryDialog({ library, onClose }) {
  const hints = useContext(Hints);
  const lib = useSnapshot(library.subscribeUserModelLibrary, library.getUserModelLibrarySnapshot);
  const [name, setName] = useState('');
  const [message, setMessage] = useState('');
  const create = () => {
    try {
      library.createUserModelCategory(name);
      setName('');
      setMessage('');
    } catch (error) {
      setMessage(error?.message || '创建分类失败');
    }
  };
  return (
    <Dialog title="管理分类" onClose={onClose} name="categories">
      <form className="dock-row" onSubmit={(e) => { e.preventDefault(); create(); }}>
        <input className="items-search" name="category-name" placeholder={hints.category} value={name} onChange={(e) => setName(e.target.value)} />
        <button type="submit" data-action="create-category">新建</button>
      </form>
      <ul className="items-category-list">
        {lib.categories.map((c) => (
          <CategoryRow key={c.id} category={c} count={lib.models.filter((m) => m.category === c.id).length} library={library} onMessage={setMessage} />
        ))}
      </ul>
      {message && <p className="dock-status" role="alert">{message}</p>}
      <div className="dialog-buttons"><button type="button" onClick={onClose}>完成</button></div>
    </Dialog>
  );
}

function CustomSide({ store, editor, assets, library, urls }) {
  const hints = useContext(Hints);
  const lib = useSnapshot(library.subscribeUserModelLibrary, library.getUserModelLibrarySnapshot);
  const [query, setQuery] = useState('');
  const [chip, setChip] = useState(null);
  const [status, setStatus] = useState('');
  const [dialog, setDialog] = useState(null);
  const models = useMemo(() => searchUserModels(lib.models, query, chip), [lib.models, query, chip]);
  const nameOf = (id) => lib.categories.find((c) => c.id === id);
  const remove = (model) => {
    setDialog(null);
    try {
      deleteUserModel({ model, library, nodes: store.getState().nodes });
      setStatus(`已删除：${model.name}`);
    } catch (error) {
      setStatus(error?.message || '模型删除失败');
    }
  };
  const done = (message) => {
    setDialog(null);
    setStatus(message);
  };
  const uses = (model) => countModelUses(store.getState().nodes, model);
  return (
    <>
      <input className="items-search" type="search" placeholder={hints.custom} value={query} onChange={(e) => setQuery(e.target.value)} />
      <div className="dock-row">
        <button type="button" data-action="manage-categories" onClick={() => setDialog({ kind: 'categories' })}>管理分类</button>
        <button type="button" data-action="upload-model" onClick={() => setDialog({ kind: 'model' })}>上传</button>
      </div>
      <div className="items-chips">
        <button type="button" aria-pressed={chip === null} data-chip="" onClick={() => setChip(null)}>全部</button>
        {lib.categories.map((c) => (
          <button key={c.id} type="button" aria-pressed={chip === c.id} data-chip={c.id} data-no-translate={c.builtIn ? undefined : ''} onClick={() => setChip(c.id)}>{c.name}</button>
        ))}
      </div>
      <p className="dock-status items-status" role="status">{status}</p>
      {lib.models.length === 0 ? (
        <div className="items-empty">
          <p>暂无自定义模型</p>
          <button type="button" className="dock-action compact" data-action="upload-first" onClick={() => setDialog({ kind: 'model' })}><span>上传模型</span></button>
        </div>
      ) : (
        <div className="items-grid custom">
          {models.map((model) => {
            const q = model.quote;
            return (
              <div key={model.id} className="items-tile" data-model={model.id}>
                <button type="button" className="items-pick" onClick={() => {
                  if (!hasLevel(store, editor)) return setStatus(NO_LEVEL);
                  choose(editor, model);
                  return setStatus(PLACE_HINT);
                }}>
                  <Thumbnail src={model.thumbnail} urls={urls} />
                  <span className="items-name" data-no-translate="">{model.name}</span>
                  {q?.enabled === false ? <span className="items-price">不参与报价</span> : (
                    <span className="items-price">
                      {q?.materialName ? <span data-no-translate="">{q.materialName}</span> : <span>未设置材质</span>}
                      <span data-no-translate="">{` · ¥${yuan(q?.unitPriceMinor ?? 0)}/`}</span>
                      <span>{unitLabelOf(q)}</span>
                    </span>
                  )}
                  <span className="items-category" data-no-translate={nameOf(model.category)?.builtIn ? undefined : ''}>{nameOf(model.category)?.name ?? ''}</span>
                </button>
                <div className="items-actions">
                  <button type="button" data-action="edit-model" title="编辑模型信息" aria-label="编辑模型信息" onClick={() => setDialog({ kind: 'model', model })}>✎</button>
                  <button type="button" data-action="delete-model" title="删除模型" aria-label="删除模型" onClick={() => {
                    const n = uses(model);
                    if (n > 0) setStatus(`该模型正在场景中使用 ${n} 次，请先删除场景中的模型实例`);
                    else setDialog({ kind: 'delete', model });
                  }}>×</button>
                </div>
              </div>
            );
          })}
        </div>
      )}
      {dialog?.kind === 'model' && (
        <ModelDialog model={dialog.model} categories={lib.categories} initialCategory={chip ?? 'furniture'} library={library} assets={assets} store={store}
          onClose={() => setDialog(null)} onDone={done} />
      )}
      {dialog?.kind === 'delete' && <DeleteDialog model={dialog.model} onCancel={() => setDialog(null)} onConfirm={() => remove(dialog.model)} />}
      {dialog?.kind === 'categories' && <CategoryDialog library={library} onClose={() => setDialog(null)} />}
    </>
  );
}

// A model's picture; asset-store pictures are read through object URLs held while shown.
function Thumbnail({ src, urls }) {
  const stored = typeof src === 'string' && src.startsWith('asset://');
  // A stored record names its own picture: only addresses a scene may use are fetched.
  const [url, setUrl] = useState(stored || !isAllowedAssetUrl(src) ? FALLBACK_THUMBNAIL : src);
  useEffect(() => {
    if (!stored || !urls) return undefined;
    let lease = null;
    let live = true;
    urls.acquire(src).then((l) => {
      if (!live) l?.release();
      else if (l) {
        lease = l;
        setUrl(l.url);
      }
    }, () => {});
    return () => {
      live = false;
      lease?.release();
    };
  }, [src, stored, urls]);
  return <img src={url} alt="" loading="lazy" draggable={false} />;
}

export function ItemsPanel({ store, editor, assets, language }) {
  const { library, cost } = sharedStores();
  const [source, setSource] = useState('builtin');
  const [status, setStatus] = useState('');
  const urls = useMemo(() => (assets?.readStoredAsset ? createAssetUrlCache({ read: (url) => assets.readStoredAsset(url) }) : null), [assets]);
  useEffect(() => {
    // The name in a text of its own, so the page language layer can show a catalogue name in Chinese.
    const onPlaced = (event) => setStatus(<>已放置：<span>{event.detail?.name ?? ''}</span></>);
    window.addEventListener(PLACED_EVENT, onPlaced);
    return () => window.removeEventListener(PLACED_EVENT, onPlaced);
  }, []);
  return (
    <Hints.Provider value={language === 'en' ? HINTS.en : HINTS.zh}>
    <section className="dock-section items-panel" data-panel="items">
      <div className="dock-row" data-choice="">
        <button type="button" data-source="builtin" aria-pressed={source === 'builtin'} onClick={() => setSource('builtin')}>内置模型</button>
        <button type="button" data-source="custom" aria-pressed={source === 'custom'} onClick={() => setSource('custom')}>自定义模型</button>
      </div>
      {source === 'builtin' ? (
        <>
          <BuiltInSide store={store} editor={editor} cost={cost} onStatus={setStatus} />
          <p className="dock-status" role="status" data-status="builtin">{status}</p>
        </>
      ) : <CustomSide store={store} editor={editor} assets={assets} library={library} urls={urls} />}
    </section>
    </Hints.Provider>
  );
}
