// Download routes of a published update and the controller behind the panel's buttons. On this
// platform an "internal" route always ends with the native refusal; the generation counter lets
// a new route set drop the outcome of a request that is still running.

export function updateRoutes(update) {
  const source = update && typeof update === 'object' ? update : {};
  const route = (id, label, url, mode) => ({
    id,
    label,
    url: url === undefined || url === null ? '' : String(url).trim(),
    mode: mode === 'internal' ? 'internal' : 'browser',
  });
  return [
    route('primary', '主线路', source.downloadUrl, source.downloadMode),
    route('backup', '备用线路', source.backupDownloadUrl, source.backupDownloadMode),
  ].filter((r) => r.url !== '');
}

const UPDATE_CODE = /^UPDATE_[A-Z_]*:\s*/;

export function updateFailureText(error) {
  const text = typeof error === 'string' ? error : String(error?.message ?? error ?? '');
  if (text.includes('UPDATE_CANCELLED')) return '已取消下载，可以选择其他线路。';
  return text.replace(UPDATE_CODE, '').trim() || '下载失败，请重试或选择其他线路。';
}

export function createUpdateDownloads({ invoke, listen, open, onChange, now = () => Date.now() }) {
  let routes = [];
  let identity = JSON.stringify([undefined, undefined, []]);
  let busy = false;
  let message = '';
  let operationId = '';
  let generation = 0;
  let cancelRequested = false;

  const changed = () => {
    try {
      onChange?.({ routes: routes.slice(), busy, message });
    } catch (error) {
      console.warn('update panel render failed', error);
    }
  };

  function configure(update) {
    const normalized = update && typeof update === 'object' ? update : {};
    const nextRoutes = normalized.updateAvailable ? updateRoutes(normalized) : [];
    const nextIdentity = JSON.stringify([normalized.latestVersion ?? null, normalized.packageSha256 ?? null, nextRoutes]);
    if (nextIdentity !== identity) {
      if (busy) {
        Promise.resolve()
          .then(() => invoke('client_update_cancel', { operationId }))
          .catch(() => {});
      }
      generation += 1;
      busy = false;
      message = '';
      routes = nextRoutes;
      identity = nextIdentity;
    }
    changed();
  }

  async function choose(routeId) {
    const route = routes.find((r) => r.id === routeId);
    if (!route || busy) return;
    if (route.mode !== 'internal') {
      try {
        await open(route.url);
      } catch {
        message = '打开下载页面失败，请重试。';
        changed();
      }
      return;
    }
    generation += 1;
    const requestGeneration = generation;
    cancelRequested = false;
    operationId = `update-${now()}-${requestGeneration}`;
    busy = true;
    message = '正在连接下载线路…';
    changed();
    let unlisten = null;
    try {
      unlisten = await listen('client-update-download', () => {});
      if (generation !== requestGeneration) return;
      if (cancelRequested) throw 'UPDATE_CANCELLED';
      await invoke('client_update_download', { route: route.id, operationId });
      if (generation === requestGeneration) message = '';
    } catch (error) {
      if (generation === requestGeneration) message = updateFailureText(error);
    } finally {
      try {
        unlisten?.();
      } catch {}
      if (generation === requestGeneration) {
        busy = false;
        changed();
      }
    }
  }

  async function cancel() {
    if (!busy) return;
    cancelRequested = true;
    message = '正在取消下载…';
    changed();
    try {
      await invoke('client_update_cancel', { operationId });
    } catch {
      message = '取消请求失败，请重试。';
      changed();
    }
  }

  return {
    configure,
    choose,
    cancel,
    snapshot: () => ({ routes: routes.slice(), busy, message, generation, operationId }),
  };
}
