// The reference index sheet: a numbered overview of the reference images, so that a text model
// (and H3) can tell the images apart. The layout is pure; drawing needs a browser canvas.
export const SHEET = Object.freeze({ cellWidth: 560, cellHeight: 350, gap: 16, margin: 20, maxImages: 9, longestEdge: 2048, jpegQuality: 0.9 });

export function sheetColumns(count) {
  return count <= 1 ? 1 : count <= 4 ? 2 : 3;
}

export function sheetLayout(count) {
  const columns = sheetColumns(count);
  const rows = Math.ceil(count / columns);
  const { cellWidth, cellHeight, gap, margin } = SHEET;
  const cells = Array.from({ length: count }, (_, k) => {
    const column = k % columns;
    const row = Math.floor(k / columns);
    return { x: margin + column * (cellWidth + gap), y: margin + row * (cellHeight + gap) };
  });
  return {
    columns,
    rows,
    width: 2 * margin + columns * cellWidth + (columns - 1) * gap,
    height: 2 * margin + rows * cellHeight + (rows - 1) * gap,
    cells,
  };
}

// Fits (w, h) inside (maxW, maxH), never enlarging past `enlarge` false.
export function fitInside(w, h, maxW, maxH, enlarge = true) {
  const scale = Math.min(maxW / w, maxH / h, enlarge ? Infinity : 1);
  return { width: Math.max(1, Math.round(w * scale)), height: Math.max(1, Math.round(h * scale)) };
}

const two = (n) => String(n).padStart(2, '0');

async function sha256Hex(bytes) {
  const digest = await crypto.subtle.digest('SHA-256', bytes);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

const dataUrlBytes = (dataUrl) => Uint8Array.from(atob(dataUrl.slice(dataUrl.indexOf(',') + 1)), (c) => c.charCodeAt(0));

async function assetBlob(asset) {
  if (asset.file) return asset.file;
  let response;
  try {
    response = await fetch(asset.previewUrl);
  } catch {
    throw new Error(`无法读取${asset.name}，请重新从本地或生成历史导入该图片`);
  }
  if (!response.ok) throw new Error(`读取${asset.name}失败：${response.status}`);
  const blob = await response.blob();
  if (blob.type && !blob.type.startsWith('image/')) throw new Error(`${asset.name}不是可分析的图片`);
  return blob;
}

function canvasOf(width, height, message) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d', { alpha: false });
  if (!context) throw new Error(message);
  return { canvas, context };
}

const toDataUrl = (canvas, type, quality) => new Promise((resolve, reject) => {
  canvas.toBlob((blob) => {
    if (!blob) return reject(new Error('图片画布编码失败'));
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(new Error('图片编码失败'));
    reader.readAsDataURL(blob);
  }, type, quality);
});

export async function buildIndexSheet(assets) {
  const images = (assets ?? []).filter((a) => a.kind === 'image');
  if (!images.length) throw new Error('智能模式需要至少添加一张图片参考素材');
  if (images.length > SHEET.maxImages) throw new Error('智能模式最多分析9张图片');
  const decoded = [];
  for (const [i, asset] of images.entries()) {
    const blob = await assetBlob(asset);
    let bitmap;
    try {
      bitmap = await createImageBitmap(blob);
    } catch {
      throw new Error(`无法读取图片：${asset.name}`);
    }
    if (!bitmap.width || !bitmap.height) throw new Error(`${asset.name}没有有效的图片尺寸`);
    const size = fitInside(bitmap.width, bitmap.height, SHEET.longestEdge, SHEET.longestEdge, false);
    const { canvas, context } = canvasOf(size.width, size.height, '无法创建图片分析画布');
    context.fillStyle = '#f4f4f1';
    context.fillRect(0, 0, size.width, size.height);
    context.drawImage(bitmap, 0, 0, size.width, size.height);
    const dataUrl = await toDataUrl(canvas, 'image/jpeg', SHEET.jpegQuality);
    decoded.push({ asset, bitmap, dataUrl, index: i + 1, contentHash: await sha256Hex(dataUrlBytes(dataUrl)) });
  }
  const layout = sheetLayout(decoded.length);
  const { canvas, context } = canvasOf(layout.width, layout.height, '无法创建图片索引总览图');
  context.fillStyle = '#07111a';
  context.fillRect(0, 0, layout.width, layout.height);
  decoded.forEach((item, k) => {
    const { x, y } = layout.cells[k];
    context.fillStyle = '#111d26';
    context.fillRect(x, y, SHEET.cellWidth, SHEET.cellHeight);
    const fit = fitInside(item.bitmap.width, item.bitmap.height, SHEET.cellWidth, SHEET.cellHeight);
    context.drawImage(item.bitmap, Math.round(x + (SHEET.cellWidth - fit.width) / 2), Math.round(y + (SHEET.cellHeight - fit.height) / 2), fit.width, fit.height);
    context.strokeStyle = 'rgba(103, 232, 249, .55)';
    context.lineWidth = 3;
    context.strokeRect(x + 1.5, y + 1.5, SHEET.cellWidth - 3, SHEET.cellHeight - 3);
    context.fillStyle = 'rgba(2, 8, 14, .9)';
    context.fillRect(x + 12, y + 12, 226, 42);
    context.fillStyle = '#ffffff';
    context.font = 'bold 22px "Microsoft YaHei", sans-serif';
    context.textBaseline = 'middle';
    context.fillText(`IMG_${two(item.index)} · 图片${item.index}`, x + 24, y + 33);
  });
  const sheetUrl = await toDataUrl(canvas, 'image/png');
  const sheetBytes = dataUrlBytes(sheetUrl);
  const bindings = decoded.map((item) => ({ index: item.index, alias: `图片${item.index}`, assetId: item.asset.id, name: item.asset.name, contentHash: item.contentHash }));
  const signature = bindings.map((b) => `${b.index}:${b.assetId}:${b.contentHash}`).join('|');
  return {
    images: [
      { name: 'REFERENCE_INDEX.png', size: sheetBytes.length, dataUrl: sheetUrl },
      ...decoded.map((item) => ({ name: `IMG_${two(item.index)}_${item.asset.name}`, size: item.dataUrl.length, dataUrl: item.dataUrl })),
    ],
    bindings,
    sourceSignature: await sha256Hex(new TextEncoder().encode(signature)),
    indexSheetHash: await sha256Hex(sheetBytes),
    width: layout.width,
    height: layout.height,
  };
}
