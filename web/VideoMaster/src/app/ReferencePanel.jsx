// The reference list of a route workspace: picked, dropped and history files as cards.
import { useRef, useState } from 'react';
import { host } from '../host/bridge.js';
import { usePlayableVideo } from '../routes/common.jsx';
import {
  addLocalFiles, countRefusal, historyDragItem, referenceLabels, referenceMaximum, referenceOptions,
} from '../shell/references.js';

const SOURCES = { local: '本地', history: '历史', cloud: '云端' };
const STATES = { uploading: '正在中转…', failed: '中转失败，创建任务时可重试' };

function VideoPreview({ url, onBroken }) {
  const src = usePlayableVideo(url);
  return src ? <video src={src} muted onError={onBroken} /> : null;
}

function Preview({ asset }) {
  const [broken, setBroken] = useState(false);
  if (broken) return <span className="vm-preview-failed">预览失败</span>;
  if (asset.kind === 'video') return <VideoPreview url={asset.previewUrl} onBroken={() => setBroken(true)} />;
  if (asset.kind === 'audio') return <span className="vm-audio">♪</span>;
  return <img src={asset.previewUrl} alt={asset.name} onError={() => setBroken(true)} />;
}

export function ReferencePanel({ assets, onChange, onMention, onMessage, options: given, mentionsShown = true, title = '参考素材', note }) {
  const options = referenceOptions(given);
  const [dragging, setDragging] = useState(false);
  const input = useRef(null);
  const labels = referenceLabels(assets);
  const maximum = referenceMaximum(options);
  const accept = options.extensions.map((e) => `.${e}`).join(',');

  const addFiles = (files) => {
    const result = addLocalFiles(assets, files, options);
    if (result.added) onChange(result.assets);
    if (result.message) onMessage?.(result.message);
  };

  const addHistory = async (item) => {
    const refusal = countRefusal(assets, item.kind, options);
    if (refusal) return onMessage?.(refusal);
    try {
      const media = await host('resolveHistoryMedia', item);
      onChange([...assets, {
        id: crypto.randomUUID(), kind: media.kind, name: media.fileName, previewUrl: media.previewUrl, state: 'ready',
        size: media.size, source: 'history', filePath: media.filePath, relayProvider: 'pictshare', relayUrl: '',
      }]);
      onMessage?.(`已从生成历史导入${media.kind === 'video' ? '视频' : '图片'}；任务提交时将通过原有 OSS 中转`);
    } catch (error) {
      onMessage?.(error?.message || '生成历史素材导入失败');
    }
  };

  const onDrop = (event) => {
    event.preventDefault();
    setDragging(false);
    const item = historyDragItem(event.dataTransfer);
    if (item) addHistory(item);
    else addFiles([...event.dataTransfer.files]);
  };

  const remove = (asset) => {
    if (asset.source === 'local' && asset.previewUrl?.startsWith('blob:')) URL.revokeObjectURL(asset.previewUrl);
    onChange(assets.filter((a) => a.id !== asset.id));
  };

  return (
    <section
      className={dragging ? 'vm-references dragging' : 'vm-references'}
      onDragOver={(e) => { e.preventDefault(); setDragging(true); }}
      onDragLeave={() => setDragging(false)}
      onDrop={onDrop}
    >
      <header>
        <h3>{title}</h3>
        <span className="vm-count">{assets.length}/{maximum}</span>
        <button type="button" onClick={() => input.current?.click()}>添加</button>
        <input ref={input} type="file" multiple hidden accept={accept} data-testid="reference-input"
          onChange={(e) => { addFiles([...e.target.files]); e.target.value = ''; }} />
      </header>
      {note && <p className="vm-note">{note}</p>}
      {assets.length === 0 ? (
        <div className="vm-drop">
          {dragging ? '松开即可导入素材' : options.imageOnly ? '拖入参考图片' : '拖入图片或视频，立即作为参考素材'}
          {!dragging && !options.imageOnly && <small>使用参考视频价格上浮50%！</small>}
        </div>
      ) : (
        <ul className="vm-cards">
          {assets.map((asset, i) => (
            <li key={asset.id} className={`vm-card ${asset.state}`} data-state={asset.state}>
              <Preview asset={asset} />
              <div className="vm-card-meta">
                <strong>{labels[i]}</strong>
                <span className="vm-name">{asset.name}</span>
                <span>{SOURCES[asset.source]}</span>
                {STATES[asset.state] && <span className="vm-state">{STATES[asset.state]}</span>}
              </div>
              <div className="vm-card-actions">
                {mentionsShown && onMention && <button type="button" onClick={() => onMention(labels[i])}>@{labels[i]}</button>}
                <button type="button" onClick={() => remove(asset)} aria-label="移除">×</button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
