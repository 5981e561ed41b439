// Client version comparison and the update gate of the published configuration.

export function compareClientVersions(a, b) {
  const pieces = (text) =>
    String(text ?? '')
      .trim()
      .split(/[.+-]/)
      .map((piece) => {
        const digits = /^\d+/.exec(piece);
        return digits ? Number.parseInt(digits[0], 10) : 0;
      });
  const left = pieces(a);
  const right = pieces(b);
  const length = Math.max(left.length, right.length);
  for (let i = 0; i < length; i += 1) {
    const x = left[i] ?? 0;
    const y = right[i] ?? 0;
    if (x > y) return 1;
    if (x < y) return -1;
  }
  return 0;
}

function isMissingText(value) {
  return value === undefined || value === null || value === '';
}

function pickText(update, name, alternative) {
  const first = update[name];
  const value = isMissingText(first) && alternative ? update[alternative] : first;
  return value === undefined || value === null ? '' : String(value).trim();
}

// A false first member wins; only a missing or null one falls through to the alternative.
function pickFlag(update, name, alternative) {
  const first = update[name];
  const value = (first === undefined || first === null) && alternative ? update[alternative] : first;
  return Boolean(value);
}

export function normalizeUpdateConfig(update, appVersion) {
  const source = update && typeof update === 'object' ? update : {};
  const currentVersion = pickText(source, 'currentVersion', 'current_version') || String(appVersion ?? '').trim();
  const latestVersion = pickText(source, 'latestVersion', 'latest_version');
  const minimumVersion = pickText(source, 'minimumVersion', 'minimum_version');
  const forceUpdate = pickFlag(source, 'forceUpdate', 'force_update');
  const belowMinimum = Boolean(currentVersion && minimumVersion && compareClientVersions(currentVersion, minimumVersion) < 0);
  const newerVersion = Boolean(currentVersion && latestVersion && compareClientVersions(currentVersion, latestVersion) < 0);
  return {
    ...source,
    currentVersion,
    latestVersion,
    minimumVersion,
    forceUpdate,
    updateAvailable: pickFlag(source, 'updateAvailable', 'update_available') || newerVersion,
    updateRequired: pickFlag(source, 'updateRequired', 'update_required') || belowMinimum || (forceUpdate && newerVersion),
    downloadUrl: pickText(source, 'downloadUrl', 'download_url'),
  };
}

export function clientUpdateRequiredFor(clientConfig, appVersion) {
  const update = clientConfig && typeof clientConfig === 'object' ? clientConfig.update : undefined;
  return normalizeUpdateConfig(update || {}, appVersion).updateRequired;
}

export function updateHintText(normalized) {
  if (normalized.updateAvailable && normalized.latestVersion) {
    return normalized.updateRequired
      ? `发现新版 v${normalized.latestVersion}，需要更新`
      : `发现新版 v${normalized.latestVersion}`;
  }
  return '';
}
