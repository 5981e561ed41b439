// The scene's light: a ball to aim it by dragging, presets, colour, angles and strengths.
import { LIGHT_PRESETS } from '../builtins.js';
import { ballHandlePosition, lightFromBall } from '../light-ball.js';
import { normalizeLighting } from '../project.js';
import { rangeField, toolButton } from './widgets.js';

export function installLightPanel(ctx) {
  const { $, state: tool, signals, scene } = ctx;

  function setLighting(changes) {
    if (!tool.project) return;
    const lighting = normalizeLighting({ ...tool.project.settings.lighting, ...changes });
    tool.project.settings.lighting = lighting;
    scene.setLighting(lighting);
    ctx.markDirty();
  }

  function renderLightPanel() {
    const panel = $('lightPanel');
    const lighting = normalizeLighting(tool.project?.settings.lighting);
    const title = Object.assign(document.createElement('h3'), { textContent: '光线设置' });
    const hint = Object.assign(document.createElement('p'), { className: 'hint', textContent: '拖动光照球调整照射角度' });
    const ball = Object.assign(document.createElement('div'), { className: 'light-ball', id: 'lightBall' });
    const handle = Object.assign(document.createElement('i'), { className: 'light-handle' });
    ball.append(handle);
    const place = (l) => {
      const at = ballHandlePosition(l.azimuth, l.elevation);
      handle.style.left = `${at.left}%`;
      handle.style.top = `${at.top}%`;
    };
    place(lighting);
    const aim = (e) => {
      const r = ball.getBoundingClientRect();
      setLighting(lightFromBall(e.clientX - r.left, e.clientY - r.top, r.width, r.height));
      renderLightPanel();
    };
    ball.addEventListener('pointerdown', (e) => {
      ball.setPointerCapture?.(e.pointerId);
      ball.dataset.dragging = 'true';
      aim(e);
    });
    ball.addEventListener('pointermove', (e) => { if (ball.dataset.dragging === 'true') aim(e); });
    ball.addEventListener('pointerup', () => { delete ball.dataset.dragging; });
    const presets = document.createElement('div');
    presets.className = 'tool-grid';
    for (const p of LIGHT_PRESETS) {
      presets.append(toolButton(p.name, () => {
        setLighting({ azimuth: p.azimuth, elevation: p.elevation, intensity: p.intensity, ambient: p.ambient, color: p.color });
        renderLightPanel();
      }, { name: p.id }));
    }
    const colour = Object.assign(document.createElement('input'), { type: 'color', name: 'lightColor', value: lighting.color });
    colour.addEventListener('input', () => setLighting({ color: colour.value }));
    const colourField = Object.assign(document.createElement('label'), { className: 'field' });
    colourField.append('光线颜色', colour);
    const keep = (key) => (v) => { setLighting({ [key]: v }); place(normalizeLighting(tool.project?.settings.lighting)); };
    panel.replaceChildren(title, hint, ball, presets,
      rangeField('方位角', lighting.azimuth, { min: -180, max: 180, step: 1 }, keep('azimuth'), (v) => `${v}°`),
      rangeField('高度角', lighting.elevation, { min: 5, max: 85, step: 1 }, keep('elevation'), (v) => `${v}°`),
      rangeField('主光强度', lighting.intensity, { min: 0, max: 4, step: 0.05 }, keep('intensity')),
      rangeField('环境光', lighting.ambient, { min: 0.1, max: 2.5, step: 0.05 }, keep('ambient')),
      colourField);
  }

  signals.inspectorShown.add((name) => { if (name === 'light') renderLightPanel(); });
}
