// Layout of the reference index sheet (tiles of 420 × 280).
export const SHEET = { tileW: 420, tileH: 280, gap: 16, pad: 20, header: 68 };
export const REFERENCE_SHEET_TITLE = '辅助参考图索引（仅用于 @图片 编号对应）';

export function referenceSheetSize(count) {
  const columns = count <= 1 ? 1 : 2;
  const rows = Math.ceil(count / columns);
  return {
    columns,
    rows,
    width: SHEET.pad * 2 + columns * SHEET.tileW + (columns - 1) * SHEET.gap,
    height: SHEET.pad * 2 + SHEET.header + rows * SHEET.tileH + (rows - 1) * SHEET.gap,
  };
}

