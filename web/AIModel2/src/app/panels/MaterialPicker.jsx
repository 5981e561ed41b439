// The material picker: category chips, a source filter, a details row for the chosen library
// material, and tiles; the user's own textures ("我的资源") are uploaded and removed here.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { createPortal } from 'react-dom';
import { MATERIAL_CATEGORIES, getLibraryMaterialIdFromRef, toLibraryMaterialRef, UPLOAD_TYPES } from '../../materials/library.js';
import { ASSET_PREFIX } from '../../project/asset-store.js';

export const PICKER_SOURCES = [['all', '全部'], ['builtin', '内置'], ['mine', '我的资源']];
export const UPLOAD_ACCEPT = UPLOAD_TYPES.join(',');
export const NO_PREVIEW_COLOUR = '#f3f4f6';
export const DEFAULT_TEXTURE_LABEL = '自定义贴图';
export const materialPriceKey = (ref) => `material:${ref}`;
const categoryLabel = (id) => id[0].toUpperCase() + id.slice(1);
const inSource = (source) => (m) => (source === 'all' ? true : source === 'mine' ? m.source === 'mine' : !m.source);
// Typed yuan to minor units: negative or unreadable entries are 0.
export const yuanToMinor = (text) => Math.max(0, Math.round(100 * (Number(text) || 0)));
const yuanText = (minor) => (minor / 100).toFixed(2);
const priceText = (minor) => `¥${yuanText(minor)}/㎡`;
export const deleteNote = (label) => `“${label}”将从“我的资源”中移除。已使用该贴图的场景仍会保留显示。`;

// An image address as the page can draw it: stored assets through the shared blob-URL cache.
function useImageUrl(address, assetUrls) {
  const stored = typeof address === 'string' && address.startsWith(ASSET_PREFIX);
  const [url, setUrl] = useState(null);
  useEffect(() => {
    if (!stored || !assetUrls) return undefined;
    let live = true;
    let lease = null;
    assetUrls.acquire(address).then((l) => {
      if (live) {
        lease = l;
        setUrl(l?.url ?? null);
      } else l?.release();
    }, () => live && setUrl(null));
    return () => {
      live = false;
      lease?.release();
    };
  }, [address, stored, assetUrls]);
  return stored ? url : address ?? null;
}

function Tile({ material, selected, name, price, assetUrls, onSelect, onDelete }) {
  const image = useImageUrl(material.previewThumbnailUrl, assetUrls);
  // A file name is the user's own; only the default label is the program's text.
  const own = material.source === 'mine' && name !== DEFAULT_TEXTURE_LABEL ? { 'data-no-translate': '' } : {};
  return (
    <div className="picker-tile" data-tile={material.id}>
      <button type="button" className="picker-pick" data-material={material.id} aria-pressed={selected} title={name} onClick={onSelect}>
        <span className="picker-thumb" style={{ background: material.previewColor ?? NO_PREVIEW_COLOUR }}>
          {image && <img src={image} alt="" draggable={false} />}
        </span>
        <span className="picker-name" {...own}>{name}</span>
        {price == null ? <span className="picker-price">未设置单价</span> : <span className="picker-price" data-no-translate="">{priceText(price)}</span>}
      </button>
      {onDelete && <button type="button" className="picker-delete" data-action="delete-texture" title="删除贴图" aria-label="删除贴图" onClick={onDelete}>×</button>}
    </div>
  );
}

function DeleteTextureDialog({ material, onCancel, onConfirm }) {
  const [busy, setBusy] = useState(false);
  const confirm = async () => {
    setBusy(true);
    try {
      await onConfirm();
    } finally {
      setBusy(false);
    }
  };
  const host = document.querySelector('.editor') ?? document.body;
  return createPortal(
    <div className="dialog" role="dialog" aria-modal="true" data-dialog="delete-texture" onKeyDown={(e) => { if (e.key === 'Escape' && !busy) { e.stopPropagation(); onCancel(); } }}>
      <h2>删除自定义贴图</h2>
      {/* One text, so the language layer turns the sentence whole and keeps the name as it is. */}
      <p data-delete-note="">{deleteNote(material.label)}</p>
      <div className="dialog-buttons">
        <button type="button" onClick={onCancel} disabled={busy}>取消</button>
        <button type="button" className="primary" data-action="confirm-delete" onClick={confirm} disabled={busy}>{busy ? '正在删除...' : '确认删除'}</button>
      </div>
    </div>,
    host,
  );
}

/**
 * `selected` is a material reference; `onSelect(ref, material)`; `onUpload(file, category)` → the
 * new material; `onDelete(material)`; `deletable(material)`; `names` and `prices` are the cost
 * stores' snapshots; `onSaveDetails(ref, {name, unitPriceMinor})` shows the details row.
 */
export function MaterialPicker({ library, assetUrls, selected, onSelect, onUpload, onDelete, deletable = () => true, names = {}, prices = {}, onSaveDetails }) {
  useSyncExternalStore(library.subscribeLibraryMaterials, library.getLibraryMaterialsVersion);
  const selectedId = getLibraryMaterialIdFromRef(selected);
  const selectedMaterial = selectedId ? library.getCatalogMaterialById(selectedId) : null;
  const [category, setCategory] = useState(() => selectedMaterial?.category ?? 'colors');
  const [source, setSource] = useState('all');
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState('');
  const [deleting, setDeleting] = useState(null);
  const input = useRef(null);
  // The chips follow a library material chosen elsewhere.
  useEffect(() => {
    if (selectedMaterial?.category) setCategory(selectedMaterial.category);
  }, [selectedMaterial?.category]);

  const chips = MATERIAL_CATEGORIES.filter((c) => library.getMaterialsForCategory(c).length > 0);
  const listed = (c, s) => library.getMaterialsForCategory(c).filter(inSource(s));
  const materials = listed(category, source);
  const displayName = (m) => names[toLibraryMaterialRef(m.id)]?.trim() || m.label;
  const priceOf = (m) => {
    const p = prices[materialPriceKey(toLibraryMaterialRef(m.id))];
    return Number.isFinite(p) ? p : null;
  };
  const choose = (m) => onSelect?.(toLibraryMaterialRef(m.id), m);
  const chooseCategory = (c) => {
    setCategory(c);
    const first = listed(c, source)[0];
    if (first) choose(first);
  };

  const upload = async (file) => {
    if (!file || !onUpload) return;
    setBusy(true);
    setStatus('');
    try {
      const material = await onUpload(file, category);
      if (material) choose(material);
    } catch (error) {
      setStatus(error?.message || '贴图上传失败');
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="material-picker" data-panel="material-picker">
      <div className="segmented categories">
        {chips.map((c) => (
          <button key={c} type="button" data-category={c} aria-pressed={category === c} onClick={() => chooseCategory(c)}>{categoryLabel(c)}</button>
        ))}
      </div>
      <div className="segmented sources">
        {PICKER_SOURCES.map(([id, label]) => (
          <button key={id} type="button" data-source={id} aria-pressed={source === id} onClick={() => setSource(id)}>{label}</button>
        ))}
      </div>
      {selectedMaterial && onSaveDetails && (
        <MaterialDetails key={selected} reference={selected} name={displayName(selectedMaterial)} price={priceOf(selectedMaterial)} onSave={onSaveDetails} />
      )}
      <div className="picker-tiles">
        {source === 'mine' && onUpload && (
          <div className="picker-tile">
            <button type="button" className="picker-pick picker-upload" data-action="upload-texture" disabled={busy} onClick={() => input.current?.click()}>
              <span className="picker-thumb" aria-hidden="true">+</span>
              <span className="picker-name">{busy ? '正在保存贴图...' : '上传贴图'}</span>
            </button>
          </div>
        )}
        {materials.map((m) => (
          <Tile key={m.id} material={m} selected={selected === toLibraryMaterialRef(m.id)} name={displayName(m)} price={priceOf(m)} assetUrls={assetUrls}
            onSelect={() => choose(m)} onDelete={source === 'mine' && onDelete && m.source === 'mine' && deletable(m) ? () => setDeleting(m) : null} />
        ))}
      </div>
      <input ref={input} type="file" accept={UPLOAD_ACCEPT} hidden data-input="texture-upload"
        onChange={(e) => { const file = e.target.files?.[0]; e.target.value = ''; upload(file); }} />
      {status && <p className="picker-status" role="status" data-picker-status="">{status}</p>}
      {deleting && (
        <DeleteTextureDialog material={deleting} onCancel={() => setDeleting(null)}
          onConfirm={async () => {
            try {
              await onDelete(deleting);
              setStatus('');
            } catch (error) {
              setStatus(error?.message || '贴图删除失败');
            }
            setDeleting(null);
          }} />
      )}
    </div>
  );
}

function MaterialDetails({ reference, name, price, onSave }) {
  const [draftName, setDraftName] = useState(name);
  const [draftPrice, setDraftPrice] = useState(price == null ? '' : yuanText(price));
  useEffect(() => setDraftName(name), [name]);
  useEffect(() => setDraftPrice(price == null ? '' : yuanText(price)), [price]);
  return (
    <div className="picker-details" data-details="">
      <label htmlFor="picker-material-name">材质名称</label>
      <input id="picker-material-name" name="material-name" value={draftName} onChange={(e) => setDraftName(e.target.value)} />
      <div className="picker-price-row">
        <input name="unit-price" inputMode="decimal" aria-labelledby="picker-price-unit" value={draftPrice} onChange={(e) => setDraftPrice(e.target.value)} />
        <span id="picker-price-unit">元/㎡</span>
        <button type="button" data-action="save-material-details" disabled={!draftName.trim()}
          onClick={() => onSave(reference, { name: draftName.trim(), unitPriceMinor: yuanToMinor(draftPrice) })}>保存材质名称和单价</button>
      </div>
    </div>
  );
}
