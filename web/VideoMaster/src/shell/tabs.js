// The route tabs of the workspace, in order; a disabled tab can never become the current one.
export const TABS = Object.freeze([
  { id: 'divevezu', label: 'Doruzurod', key: 'videoMaster.seedanceFamily', enabled: true },
  { id: 'grok', label: 'ok视频', enabled: false },
  { id: 'h3', label: 'H3', enabled: true },
  { id: 'rirodiro', label: 'rirodiro', enabled: false },
]);

export function nextTab(current, wanted) {
  return TABS.find((tab) => tab.id === wanted)?.enabled ? wanted : current;
}
