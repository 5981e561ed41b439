// The AI modelling tool: import and analyse a drawing, proofread its walls on the canvas, view
// and furnish them in 3D, export a GLB file. Every desktop operation goes through the host.
// This module only assembles the tool: its context, the 3D scene and the panels.
import { createTarvikHost } from './bridge.js';
import { openModelLibrary } from './library.js';
import { ModelScene } from './scene.js';
import { createToolContext } from './tool-context.js';
import { installAssetPanel } from './panels/asset-panel.js';
import { installCadImport } from './panels/cad-import.js';
import { installControls } from './panels/controls.js';
import { installLibraryWindow } from './panels/library-window.js';
import { installLightPanel } from './panels/light-panel.js';
import { installProjectFile } from './panels/project-file.js';
import { installRenderPanel } from './panels/render-panel.js';
import { installSurfacePanel } from './panels/surface-panel.js';
import { installTabs } from './panels/tabs.js';
import { installTravelPanel } from './panels/travel-panel.js';
import { installWallPanel } from './panels/wall-panel.js';
import { offerProbe } from './probe.js';

const host = createTarvikHost();
const ctx = createToolContext({ host, library: openModelLibrary() });
const { signals, state } = ctx;
offerProbe('state', state);

installControls(ctx);
// The wall panel makes the canvas the other panels draw on.
installWallPanel(ctx);
offerProbe('canvas', ctx.canvas);

ctx.scene = new ModelScene(ctx.$('sceneHost'), {
  resolveAsset: (id) => ctx.library.readModelBytes(id),
  onAssetSelect: (id, byUser) => signals.assetSelected.dispatch(id, byUser),
  onAssetChange: () => signals.assetsChanged.dispatch(),
  onAssetDelete: () => signals.assetsChanged.dispatch({ deleted: true }),
  onAssetError: (asset, error) => ctx.status(`${asset.name || '模型'}加载失败：${error?.message || error}`, '错误'),
  onTravelStartChange: (start) => signals.travelStartChanged.dispatch(start),
  onTravelStartError: (error) => signals.travelStartFailed.dispatch(error),
  onTravelLockChange: (locked) => signals.travelLockChanged.dispatch(locked),
});
offerProbe('scene', ctx.scene);
host.onVisibility(() => {});
host.onContext((context) => {
  state.context = context;
  signals.contextChanged.dispatch(context);
});

installCadImport(ctx);
installTabs(ctx);
installProjectFile(ctx);
installSurfacePanel(ctx);
installAssetPanel(ctx);
const libraryWindow = installLibraryWindow(ctx);
installRenderPanel(ctx);
installTravelPanel(ctx);
installLightPanel(ctx);

signals.controlsChanged.dispatch();
signals.wallsChanged.dispatch();
signals.projectLoaded.dispatch();
signals.sceneToolsChanged.dispatch();
libraryWindow.reload().catch((error) => ctx.status(`模型库初始化失败：${error.message}`, '错误'));
host.ready();
