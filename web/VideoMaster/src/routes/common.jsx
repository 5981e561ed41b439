// Small pieces the route workspaces share.
const STATUS_TEXTS = {
  unknown: '状态待确认', success: '生成成功', failed: '生成失败', running: '生成中', retrying: '继续查询', queued: '排队中', creating: '排队中',
};

export function TaskStatus({ status }) {
  return <span className={`vm-status ${status}`}>{STATUS_TEXTS[status] ?? '排队中'}</span>;
}

export function AnalysisModelSelect({ models, value, onChange, empty = '暂无可用文字模型' }) {
  return (
    <label>智能分析模型
      <select value={value} onChange={(e) => onChange(e.target.value)} disabled={!models.length}>
        {!models.length && <option value="">{empty}</option>}
        {models.map((m) => <option key={m} value={m}>{m}</option>)}
      </select>
    </label>
  );
}

export function OutputFolder({ outputDir }) {
  return (
    <p className="vm-output">
      <span>{outputDir ? '生成历史保存路径' : '请在生成历史中选择保存路径'}</span>
      {outputDir && <code>{outputDir}</code>}
    </p>
  );
}
