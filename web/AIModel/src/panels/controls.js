// The enabled state of the page's buttons and fields, read from the tool's state whenever a
// panel says it changed.
export function installControls({ $, state: tool, history, signals }) {
  signals.controlsChanged.add(() => {
    const p = tool.project;
    const hasWalls = Boolean(p?.walls.length);
    $('analyzeButton').disabled = !tool.file || tool.analysing;
    for (const id of ['wallHeightInput', 'exteriorWidthInput', 'interiorWidthInput', 'applyWidthsButton', 'newWallKindSelect']) $(id).disabled = !p;
    $('confirmAllButton').disabled = !hasWalls;
    $('generate3dButton').disabled = !hasWalls;
    $('exportButton').disabled = !hasWalls || tool.exporting;
    $('saveButton').disabled = !p || !tool.dirty;
    $('undoButton').disabled = history.size === 0;
    $('deleteWallButton').disabled = !tool.selectedWallId;
    for (const b of document.querySelectorAll('#tabs [data-tab]')) if (b.dataset.tab !== 'cad') b.disabled = !hasWalls;
  });
}
