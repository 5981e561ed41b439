// "导入工程文件": a picked .ormvel package replaces the scene after the user confirms; the
// package's own checks decide whether anything is changed at all.
import { useRef, useState } from 'react';
import { importFailureMessage, importOrmvelProject, PACKAGE_MIME } from '../../project/package.js';
import { applyViewerSettings } from './viewer-settings.js';

export function importProjectFile(file, { store, editor, assets, storage = window.localStorage, events = window }) {
  return importOrmvelProject(file, {
    store,
    storage,
    assets: {
      read: (url) => assets.readStoredAsset(url),
      restore: (url, blob) => assets.restoreStoredAsset(url, blob),
      remove: (url) => assets.deleteAsset(url),
    },
    applyViewer: (viewer) => applyViewerSettings(editor, viewer),
    clearSelection: () => {
      const level = Object.values(store.getState().nodes).find((n) => n?.type === 'level');
      editor.getState().resetSelection?.();
      editor.setState({ mode: 'select', tool: null, levelId: level?.id ?? null, buildingId: level?.parentId ?? null });
    },
    dispatch: (name) => events.dispatchEvent(new CustomEvent(name)),
  });
}

export function ProjectImport({ texts, store, editor, assets, disabled, onStatus }) {
  const input = useRef(null);
  const [picked, setPicked] = useState(null);
  const [busy, setBusy] = useState(false);
  const choose = (event) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (file) setPicked(file);
  };
  const run = async () => {
    const file = picked;
    setPicked(null);
    setBusy(true);
    onStatus(texts.importingProject);
    try {
      const { nodeCount, assetCount } = await importProjectFile(file, { store, editor, assets });
      onStatus(texts.projectImported(nodeCount, assetCount));
    } catch (error) {
      onStatus(importFailureMessage(error, texts.projectImportFailed));
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <button type="button" data-action="import-project" disabled={disabled || busy} onClick={() => input.current?.click()}>
        {busy ? texts.importingProject : texts.importProject}
      </button>
      <input ref={input} type="file" hidden accept={`.ormvel,${PACKAGE_MIME}`} data-input="project-file" onChange={choose} />
      {picked && (
        <div className="dialog" role="dialog" aria-modal="true" data-dialog="import-project">
          <p>{texts.importProjectConfirm}</p>
          <div className="dialog-buttons">
            <button type="button" onClick={() => setPicked(null)}>{texts.cancel}</button>
            <button type="button" className="primary" data-action="confirm-import" onClick={run}>{texts.confirmImport}</button>
          </div>
        </div>
      )}
    </>
  );
}
