// Saving the project into the host's current project, and exporting the 3D scene as a GLB file
// to a path the user picks.
import { clone, isShownWall } from '../project.js';

export function installProjectFile(ctx) {
  const { $, state: tool, host, signals, status, fail, scene } = ctx;
  const refreshControls = () => signals.controlsChanged.dispatch();

  async function save() {
    if (!tool.project) return;
    status('正在保存结构参数…', '保存中');
    try {
      await host.request('tarvik:save-project', { project: tool.project });
      tool.dirty = false;
      refreshControls();
      status('结构参数已保存到当前项目');
    } catch (error) {
      fail(error);
    }
  }

  async function exportGlb() {
    if ($('exportButton').disabled || !tool.project) return;
    const saveWasDisabled = $('saveButton').disabled;
    tool.exporting = true;
    refreshControls();
    status('请选择模型保存位置和文件名…', '选择路径');
    try {
      const target = await host.request('tarvik:pick-glb-export-path', {});
      if (!target?.path) { status('已取消导出模型'); return; }
      status('正在生成并写入真实GLB模型…', '导出中');
      const bytes = await scene.exportGlb();
      await host.request('tarvik:export-glb', {
        targetPath: target.path, bytes,
        stats: { walls: tool.project.walls.filter(isShownWall).length, assets: tool.project.assets.length, bounds: clone(tool.project.bounds) },
      });
      ctx.setStep(4);
      status(`GLB模型已导出：${target.path}`, '已完成');
    } catch (error) {
      fail(error);
    } finally {
      tool.exporting = false;
      refreshControls();
      $('saveButton').disabled = saveWasDisabled;
    }
  }

  $('saveButton').addEventListener('click', save);
  $('exportButton').addEventListener('click', exportGlb);
}
