// The cost workbook: three sheets, amounts in yuan from the fen the estimate keeps.
import { createExcelFile, createWorkbook } from 'excel-builder-vanilla';

export const XLSX_MIME = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';
const STATUS = { exact: '精确', derived: '推导', review: '需复核' };
const yuan = (fen) => Math.round(fen) / 100;
const statusOf = (row) => (row.manual ? '手动' : STATUS[row.confidence] ?? '需复核');

export const SHEETS = [
  { name: '汇总', widths: [22, 18] },
  { name: '物品统计', widths: [14, 22, 24, 18, 12, 10, 14, 14, 10] },
  { name: '清单统计', widths: [14, 22, 26, 18, 14, 18, 12, 10, 14, 14, 10] },
];

export function workbookRows(summary, items, lines) {
  return [
    [
      ['造价统计汇总', '数值'],
      ['预估总价（元）', yuan(summary.totalMinor)],
      ['模型物品（件）', summary.itemCount],
      ['墙面面积（m²）', summary.wallFinishArea],
      ['地面面积（m²）', summary.floorArea],
      ['天花面积（m²）', summary.ceilingArea],
      ['已定价项目', summary.pricedLines],
      ['待定价项目', summary.unpricedLines],
    ],
    [
      ['分类', '物品', '规格', '材质', '数量', '单位', '单价（元）', '合价（元）', '状态'],
      ...items.map((i) => [i.category, i.name, i.specification, i.materialName, i.quantity, i.unit, yuan(i.unitPriceMinor), yuan(i.amountMinor), statusOf(i)]),
    ],
    [
      ['分类', '清单项目', '规格', '材质', '颜色', '位置', '工程量', '单位', '单价（元）', '合价（元）', '状态'],
      ...lines.map((l) => [l.category, l.name, l.specification, l.materialName, l.color ?? '', l.location ?? '', l.quantity, l.unit, yuan(l.unitPriceMinor), yuan(l.amountMinor), statusOf(l)]),
    ],
  ];
}

export function costWorkbookFileName(now = new Date()) {
  return `AI-zore-造价清单-${now.toISOString().slice(0, 10)}.xlsx`;
}

// The writer's first default fill is an empty <fill/>, which strict readers (openpyxl) refuse; the
// format's two defaults are a "none" pattern and "gray125".
function useStandardDefaultFills(workbook) {
  const styles = workbook.getStyleSheet();
  styles.fills[0] = { type: 'pattern', patternType: 'none' };
  styles.fills[1] = { type: 'pattern', patternType: 'gray125' };
  const exportFill = styles.exportFill.bind(styles);
  styles.exportFill = (doc, fill) => {
    if (fill?.type !== 'pattern' || fill.fgColor || fill.bgColor) return exportFill(doc, fill);
    const el = doc.createElement('fill');
    const pattern = doc.createElement('patternFill');
    pattern.setAttribute('patternType', fill.patternType);
    el.appendChild(pattern);
    return el;
  };
}

export async function buildCostWorkbook(summary, items, lines) {
  const workbook = createWorkbook();
  useStandardDefaultFills(workbook);
  workbookRows(summary, items, lines).forEach((rows, i) => {
    const sheet = workbook.createWorksheet({ name: SHEETS[i].name });
    sheet.setColumns(SHEETS[i].widths.map((width) => ({ width })));
    sheet.setData(rows);
    workbook.addWorksheet(sheet);
  });
  const bytes = await createExcelFile(workbook, 'Uint8Array', { mimeType: XLSX_MIME, zipOptions: { level: 6 } });
  return new Blob([bytes], { type: XLSX_MIME });
}
