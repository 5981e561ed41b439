// The viewpoint tool's decisions that need no page: the camera echo check of a space reading,
// the analysis key, prompt filling, reading the accuracy review and ordering results by score.

export const TOLERANCES = Object.freeze({ positionPercent: 1.5, angleDeg: 5, fovDeg: 3, heightM: 0.15 });

export const normaliseAngle = (deg) => ((Math.round(Number(deg) || 0) % 360) + 360) % 360;

export function circularDifference(a, b) {
  const d = Math.abs((((Number(a) - Number(b)) % 360) + 360) % 360);
  return Math.min(d, 360 - d);
}

export const analysisKey = (source, camera) => [
  String(source?.dataUrl ?? '').length, Number(camera.x).toFixed(6), Number(camera.y).toFixed(6),
  normaliseAngle(camera.angleDeg), camera.fovDeg,
].join(':');

// The first choice's message content (also under `data`); a list of parts is joined by their text.
export function chatAnswerText(answer) {
  const root = answer?.choices ? answer : answer?.data;
  const content = root?.choices?.[0]?.message?.content;
  if (Array.isArray(content)) return content.map((p) => (typeof p === 'string' ? p : p?.text ?? p?.content ?? '')).join('').trim();
  return typeof content === 'string' ? content.trim() : '';
}

export function jsonBlock(text) {
  const start = text.indexOf('{');
  const end = text.lastIndexOf('}');
  if (start < 0 || end <= start) return null;
  try {
    return JSON.parse(text.slice(start, end + 1));
  } catch {
    return null;
  }
}

const finite = (v) => typeof v === 'number' && Number.isFinite(v);

// Checks a space reading against the camera; returns { description, warnings } or throws the text shown.
export function checkSpaceReading(text, camera) {
  if (!text) throw new Error('文字模型没有返回空间解读结果');
  const data = jsonBlock(text);
  if (!data || typeof data !== 'object') throw new Error('空间解读未返回摄影机校验数据，请重新分析');
  const warnings = Array.isArray(data.warnings) ? data.warnings.filter((w) => typeof w === 'string' && w.trim()) : [];
  if (data.validSource === false) throw new Error(warnings[0] || '无法识别有效的顶视3D空间');
  const description = typeof data.sceneDescription === 'string' ? data.sceneDescription.trim() : '';
  if (!description) throw new Error('空间解读缺少场景描述');
  const check = data.cameraCheck;
  if (!check || typeof check !== 'object' || Array.isArray(check)) throw new Error('空间解读未返回摄影机校验数据，请重新分析');
  if (!['eyeHeightM', 'angleDeg', 'fovDeg', 'xPercent', 'yPercent'].every((k) => finite(check[k]))) {
    throw new Error('空间解读返回的摄影机校验数据不完整，请重新分析');
  }
  const wrong = [];
  if (Math.abs(check.xPercent - camera.x * 100) > TOLERANCES.positionPercent
    || Math.abs(check.yPercent - camera.y * 100) > TOLERANCES.positionPercent) wrong.push('站位');
  if (circularDifference(check.angleDeg, camera.angleDeg) > TOLERANCES.angleDeg) wrong.push('方向');
  if (Math.abs(check.fovDeg - camera.fovDeg) > TOLERANCES.fovDeg) wrong.push('视野范围');
  if (Math.abs(check.eyeHeightM - camera.heightM) > TOLERANCES.heightM + 1e-9) wrong.push('摄影机高度');
  if (wrong.length) throw new Error(`空间解读未正确识别${wrong.join('、')}，请重新分析`);
  return { description, warnings };
}

export function fillPrompt(template, values) {
  return String(template).replace(/\{\{([A-Z0-9_]+)\}\}/g, (_, name) => (values[name] === undefined ? '' : String(values[name])));
}

export function promptValues(camera, { sceneDescription = '', userRequirements = '', imageCount = 1 } = {}) {
  return {
    CAMERA_X_PERCENT: (camera.x * 100).toFixed(1),
    CAMERA_Y_PERCENT: (camera.y * 100).toFixed(1),
    ANGLE_DEG: String(Math.round(camera.angleDeg)),
    FOV_DEG: String(Math.round(camera.fovDeg)),
    CAMERA_HEIGHT_M: Number(camera.heightM).toFixed(1),
    SCENE_DESCRIPTION: sceneDescription.trim(),
    USER_REQUIREMENTS: userRequirements.trim() || '无额外要求，以主顶视图中的材质、家具和光照为准。',
    CANDIDATE_COUNT: String(imageCount),
  };
}

const score100 = (v) => Math.max(0, Math.min(100, Math.round(Number(v) || 0)));

// Reads the review answer into items; throws the text shown when it cannot.
export function readReviewItems(reviewAnswer) {
  const text = typeof reviewAnswer === 'string' ? reviewAnswer : chatAnswerText(reviewAnswer);
  const data = jsonBlock(text);
  if (!data) throw new Error('精度复核没有返回可识别结果');
  const items = Array.isArray(data.items) ? data.items : [];
  if (!items.length) throw new Error('精度复核结果缺少候选图片评分');
  return items.map((item) => ({
    candidateIndex: Math.max(1, Math.round(Number(item.candidateIndex) || 1)),
    score: score100(item.score),
    passed: item.passed !== false && Number(item.score) >= 75,
    cameraMatch: score100(item.cameraMatch),
    structureMatch: score100(item.structureMatch),
    issues: (Array.isArray(item.issues) ? item.issues : []).filter((s) => typeof s === 'string' && s.trim()).slice(0, 4),
  }));
}

export function normaliseResults(results, newId = () => crypto.randomUUID()) {
  return (Array.isArray(results) ? results : [])
    .map((r, i) => ({
      id: r?.id || newId(), name: r?.name || `自定义视角 #${i + 1}`, url: r?.dataUrl || r?.url || '',
      filePath: r?.filePath || '', review: null,
    }))
    .filter((r) => r.url);
}

// Attaches review items by candidate position, then orders by score (unreviewed last, stable).
export function applyReview(results, reviewAnswer) {
  let reviewError = '';
  let items = [];
  if (reviewAnswer) {
    try {
      items = readReviewItems(reviewAnswer);
    } catch (error) {
      reviewError = error?.message || '精度复核结果无法解析';
    }
  }
  const reviewed = results.map((r, i) => ({ ...r, review: items.find((it) => it.candidateIndex === i + 1) ?? null }));
  const ordered = reviewed
    .map((r, i) => ({ r, i }))
    .sort((p, q) => {
      const ps = p.r.review ? p.r.review.score : -1;
      const qs = q.r.review ? q.r.review.score : -1;
      return qs - ps || p.i - q.i;
    })
    .map(({ r }) => r);
  return { results: ordered, reviewError };
}

// The status line and state after a generation answer.
export function generationOutcome({ results, failureCount = 0, reviewError = '', hostReviewError = '' }) {
  const failed = Math.max(0, Number(failureCount) || 0);
  const error = hostReviewError || reviewError;
  const parts = [];
  if (failed > 0) parts.push(`成功${results.length}张，失败${failed}张`);
  const unpassed = results.filter((r) => r.review && !r.review.passed).length;
  let note = '';
  if (error) note = `图片已生成；${error}`;
  else if (unpassed > 0) note = `${unpassed}张未通过精度复核，已按得分排序`;
  if (note) parts.push(note);
  if (!results.length) return { state: 'error', status: '生成完成，但没有可用图片', allPassed: false };
  const allPassed = failed === 0 && !error && results.every((r) => r.review?.passed);
  return { state: parts.length ? 'partial' : 'success', status: parts.join('；'), allPassed };
}
