// The building editor page: the stored scene, its automatic save, the 3D view and the host channel.
import { StrictMode, useCallback, useEffect, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
import * as THREE from 'three';
import { createSceneStore } from '../scene/store.js';
import { applySceneGraphToEditor } from '../project/editor-state.js';
import { createAutoSave, loadSceneFromLocalStorage } from '../project/persistence.js';
import { listenToTarvik2Host, saveTarvik2Capture, startTarvik2ReadyHandshake } from '../host/bridge.js';
import { chooseLanguage, watchLanguageSwitch } from '../i18n/language.js';
import { createFrameCapture } from './capture.js';
import { textsFor } from './texts.js';
import { View3D } from './View3D.jsx';
import { Dock } from './panels.jsx';
import { createAssetStore } from '../project/asset-store.js';

export const PROJECT_ID = 'local-editor';
const language = chooseLanguage(window.location, window.localStorage);
document.documentElement.lang = language;
document.documentElement.dataset.localeReady = language;
watchLanguageSwitch({ current: language });

const store = createSceneStore();
const assets = createAssetStore();
const startUp = applySceneGraphToEditor(store, loadSceneFromLocalStorage(window.localStorage), {
  storage: window.localStorage, projectId: PROJECT_ID,
});

const blobToDataUrl = (blob) => new Promise((resolve, reject) => {
  const reader = new FileReader();
  reader.onload = () => resolve(reader.result);
  reader.onerror = () => reject(reader.error);
  reader.readAsDataURL(blob);
});

function Editor() {
  const texts = textsFor(language);
  const [userPaused, setUserPaused] = useState(false);
  const [hostVisible, setHostVisible] = useState(true);
  const [hidden, setHidden] = useState(document.hidden);
  const [status, setStatus] = useState('saved');
  const view = useRef(null);
  const capture = useRef(createFrameCapture());

  useEffect(() => {
    const autoSave = createAutoSave({ store, storage: window.localStorage, onStatus: setStatus });
    const stopListening = autoSave.listenTo(window);
    return () => {
      stopListening();
      autoSave.dispose();
    };
  }, []);

  useEffect(() => {
    const stopHandshake = startTarvik2ReadyHandshake();
    const stopHost = listenToTarvik2Host({
      onVisibility: setHostVisible,
      onShortcut: () => window.dispatchEvent(new CustomEvent('camera-controls:generate-thumbnail', { detail: { captureMode: 'standard' } })),
    });
    const onVisibility = () => setHidden(document.hidden);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      stopHandshake();
      stopHost();
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, []);

  // Photos go to the host's history; a page that embeds the editor may listen for them instead.
  const onCapture = useCallback(async (blob, cameraData) => {
    window.dispatchEvent(new CustomEvent('camera-controls:thumbnail-ready', { detail: { blob, cameraData } }));
    if (window.parent !== window) {
      const dataUrl = await blobToDataUrl(blob);
      await saveTarvik2Capture({ dataUrl, fileName: `3D截图-${Date.now()}.png`, cameraData }).catch(() => {});
    }
  }, []);

  useEffect(() => {
    const onRequest = async (event) => {
      const request = event.detail ?? {};
      try {
        if (!view.current) throw new Error(texts.unavailable);
        const { gl, scene, camera } = view.current;
        await capture.current.capture({ renderer: gl, scene, camera, target: new THREE.Vector3(0, 0, 0), request, onCapture });
      } catch (error) {
        window.dispatchEvent(new CustomEvent('camera-controls:thumbnail-error', {
          detail: { requestId: request.requestId ?? null, message: error?.message || '高清渲染失败' },
        }));
      }
    };
    window.addEventListener('camera-controls:generate-thumbnail', onRequest);
    return () => window.removeEventListener('camera-controls:generate-thumbnail', onRequest);
  }, [onCapture, texts]);

  const onReady = useCallback((handles) => {
    view.current = handles;
    document.documentElement.dataset.viewReady = 'true';
  }, []);

  const paused = userPaused || !hostVisible || hidden;
  return (
    <div className="editor" data-phase={startUp.editor.phase}>
      <div className="view-toolbar">
        <button type="button" aria-pressed={userPaused} onClick={() => setUserPaused((p) => !p)}>
          {userPaused ? texts.resume : texts.pause}
        </button>
        <button type="button" onClick={() => window.dispatchEvent(new CustomEvent('camera-controls:generate-thumbnail', { detail: { captureMode: 'standard' } }))}>
          {texts.photo}
        </button>
      </div>
      <View3D store={store} paused={paused} onReady={onReady} />
      <Dock language={language} store={store} view={view} assets={assets} />
      <div className="save-status" data-status={status}>{texts[status] ?? status}</div>
    </div>
  );
}

createRoot(document.getElementById('root')).render(<StrictMode><Editor /></StrictMode>);
