// The material plan: a text model plans colour, roughness and metalness for every surface and
// model from the user's wishes; the plan is applied to the scene and saved with the project.
import { materialPlanPrompt } from '../prompts.js';
import { chooseRenderModel, isShownWall, normalizeMaterialPlan, offeredTextModels } from '../project.js';

const two = (n) => String(n).padStart(2, '0');

// Local time to the minute, e.g. "2026-12-15 21:05".
function formatAppliedAt(value) {
  const d = new Date(value);
  if (!value || Number.isNaN(d.getTime())) return '';
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function installRenderPanel(ctx) {
  const { $, state: tool, host, signals, status, fail, scene } = ctx;

  function renderRenderPanel() {
    const panel = $('renderPanel');
    const models = offeredTextModels(tool.context);
    const render = tool.project?.settings.render ?? {};
    const chosen = chooseRenderModel(render.model, models);
    if (tool.project) tool.project.settings.render.model = chosen;
    const title = Object.assign(document.createElement('h3'), { textContent: '模型渲染' });
    const select = document.createElement('select');
    select.id = 'renderModelSelect';
    if (!models.length) select.append(new Option('未配置文字模型', ''));
    for (const m of models) select.append(new Option(m, m));
    select.value = models.includes(chosen) ? chosen : models[0] ?? '';
    select.addEventListener('change', () => { if (tool.project) tool.project.settings.render.model = select.value; });
    const text = Object.assign(document.createElement('textarea'), {
      id: 'renderPrompt', value: render.prompt ?? '', placeholder: '例如：现代自然风，暖白墙面、浅橡木地板，家具采用低饱和米灰和胡桃木配色',
    });
    text.addEventListener('input', () => { if (tool.project) tool.project.settings.render.prompt = text.value; });
    const label = Object.assign(document.createElement('label'), { className: 'field' });
    label.append('整体材质要求', text);
    const note = Object.assign(document.createElement('p'), { className: 'hint', textContent: '文字模型只规划颜色、粗糙度和金属度，不生成二维图片，也不改变户型、尺寸、位置或模型数量。' });
    const plan = document.createElement('div');
    plan.className = 'plan';
    if (!render.plan) plan.textContent = '尚未应用材质方案。输入整体风格或配色要求后，文字模型会为全部表面和每个3D模型生成材质参数。';
    else {
      const rows = [['外墙', render.plan.walls.exterior], ['内墙', render.plan.walls.interior], ['地板', render.plan.floor], ['天花板', render.plan.ceiling],
        ...render.plan.assets.map((a) => [tool.project.assets.find((x) => x.id === a.assetId)?.name ?? '模型', a])];
      for (const [name, m] of rows) {
        const row = document.createElement('div');
        const swatch = Object.assign(document.createElement('i'), { className: 'swatch' });
        swatch.style.background = m.color;
        row.append(swatch, `${name} · ${m.name}`);
        plan.append(row);
      }
      const when = formatAppliedAt(render.appliedAt);
      if (when) plan.append(Object.assign(document.createElement('small'), { className: 'applied-at', textContent: `应用时间：${when}` }));
    }
    const button = Object.assign(document.createElement('button'), {
      type: 'button', className: 'primary', textContent: tool.renderBusy ? '正在生成并应用材质…' : '生成并应用全部材质', disabled: !models.length || tool.renderBusy,
    });
    button.addEventListener('click', () => materialPlan(select.value, text.value));
    panel.replaceChildren(title, select, label, note, plan, button);
  }

  async function materialPlan(model, text) {
    if (!tool.project) return;
    if (!model) { status('请先在客户端模型设置中配置文字模型', '错误'); return; }
    tool.renderBusy = true;
    renderRenderPanel();
    status('文字模型正在为全部3D表面规划材质…', '渲染中');
    try {
      const inventory = {
        walls: tool.project.walls.filter(isShownWall).map((w) => ({ id: w.id, kind: w.kind === 'exterior' ? 'exterior' : 'interior', heightMm: w.heightMm ?? 2800 })),
        surfaces: { floor: true, ceiling: true },
        assets: tool.project.assets.filter((a) => a.visible !== false).map((a) => ({
          id: a.id, name: a.name || a.builtinType || '未命名模型', type: a.builtinType || a.libraryModelId || 'imported-model',
        })),
      };
      const prompt = materialPlanPrompt(text, inventory);
      const answer = await host.request('tarvik:material-render', { model, prompt, inventory });
      const plan = normalizeMaterialPlan(answer?.plan, inventory);
      tool.project.settings.render = { ...tool.project.settings.render, model, prompt: text, plan, appliedAt: new Date().toISOString() };
      await scene.applyMaterialPlan(plan);
      await host.request('tarvik:save-project', { project: tool.project });
      tool.dirty = false;
      status(`材质渲染完成，已应用到墙地顶和 ${plan.assets.length} 个3D模型`, '已完成');
    } catch (error) {
      fail(error, '模型渲染失败');
    } finally {
      tool.renderBusy = false;
      renderRenderPanel();
      signals.controlsChanged.dispatch();
    }
  }

  signals.contextChanged.add(renderRenderPanel);
  signals.inspectorShown.add((name) => { if (name === 'render') renderRenderPanel(); });
}
