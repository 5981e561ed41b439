// The tab bar of the route workspaces and the recovery screen shown when rendering fails.
import { Component, useEffect, useState } from 'react';
import { SeedanceWorkspace } from '../routes/SeedanceWorkspace.jsx';
import { H3Workspace } from '../routes/H3Workspace.jsx';
import { ArkBackground } from '../routes/ArkBackground.jsx';
import { TABS, nextTab } from '../shell/tabs.js';
import { hostChannel } from '../host/bridge.js';

class Recovery extends Component {
  constructor(props) {
    super(props);
    this.state = { failed: false };
  }

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error) {
    console.error('video workspace render failed', error);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="vm-recovery" role="alert">
        <h2>视频工作区暂时无法显示</h2>
        <p>请重新载入并核对已有任务，勿重复提交生成。</p>
        <button type="button" onClick={() => window.location.reload()}>重新载入</button>
      </div>
    );
  }
}

// Ready once the workspace is on the page (its effects run after the first commit, not before
// the first render as a word from the module would), and again whenever the host asks: its probe
// comes until it has heard.
function useAnnounceReady() {
  useEffect(() => {
    const channel = hostChannel();
    channel.announceReady();
    return channel.onPush('host:video-master-ready-probe', () => channel.announceReady());
  }, []);
}

export function App() {
  useAnnounceReady();
  const [tab, setTab] = useState('divevezu');
  return (
    <Recovery>
      <div className="vm-shell">
        <div className="vm-tabs" role="tablist" aria-label="视频模型工作区">
          {TABS.map((t) => (
            <button
              key={t.id}
              id={`video-workspace-tab-${t.id}`}
              type="button"
              role="tab"
              aria-selected={tab === t.id}
              aria-controls={`video-workspace-${t.id}`}
              aria-disabled={!t.enabled}
              disabled={!t.enabled}
              className={tab === t.id ? 'vm-tab active' : 'vm-tab'}
              onClick={() => setTab((current) => nextTab(current, t.id))}
            >
              {t.key ? <span data-i18n={t.key}>{t.label}</span> : t.label}
            </button>
          ))}
        </div>
        <ArkBackground />
        <section id={`video-workspace-${tab}`} role="tabpanel" aria-labelledby={`video-workspace-tab-${tab}`} className="vm-panel">
          {tab === 'divevezu' && <SeedanceWorkspace />}
          {tab === 'h3' && <H3Workspace />}
        </section>
      </div>
    </Recovery>
  );
}
