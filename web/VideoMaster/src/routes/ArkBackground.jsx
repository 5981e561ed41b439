// The direct Ark route's parts that run whatever tab is shown: its stored credentials are read
// once, and while an API key is stored its saved tasks are queried every 10 s, one at a time.
import { useCallback, useEffect, useRef, useState } from 'react';
import { host, hostChannel } from '../host/bridge.js';
import { isSessionError } from '../shell/models.js';
import { ARK_POLL_INTERVAL_MS, appliedCredentials, applyArkAnswer, arkTasksToPoll, readArkTasks, retryingArkTask, writeArkTasks } from './ark-tasks.js';

export function useArkBackground() {
  const [credentials, setCredentials] = useState(null);
  const [error, setError] = useState('');
  const [outputDir, setOutputDir] = useState('');
  const folder = useRef('');
  const polling = useRef(false);
  folder.current = outputDir;

  useEffect(() => {
    let live = true;
    host('loadCredentials').then((answer) => live && setCredentials(appliedCredentials(answer)), (e) => live && setError(e?.message || 'rirodiro 配置读取失败'));
    host('outputContext', { requirePath: false }).then((ctx) => live && setOutputDir(ctx?.outputDir ?? ''), () => {});
    const stopPush = hostChannel().onPush('host:video-master-output-context', (ctx) => setOutputDir(ctx?.outputDir ?? ''));
    return () => {
      live = false;
      stopPush();
    };
  }, []);

  // The stored list is read afresh for every change, so nothing another window wrote is lost.
  const update = (id, change) => writeArkTasks(readArkTasks().map((t) => (t.id === id ? change(t) : t)));

  const pollRound = useCallback(async () => {
    if (polling.current) return;
    polling.current = true;
    try {
      for (const [task, outputDir] of arkTasksToPoll(readArkTasks(), folder.current)) {
        let answer;
        try {
          // The native side sends the key from its own store, to its own Ark setting; the page names neither.
          answer = await host('getArkTask', { apiKey: '', taskId: task.taskId, outputDir });
        } catch (e) {
          if (isSessionError(e)) break;
          update(task.id, (t) => retryingArkTask(t, e));
          continue;
        }
        update(task.id, (t) => applyArkAnswer(t, answer));
      }
    } finally {
      polling.current = false;
    }
  }, []);

  const applied = credentials?.apiKeySet === true;
  useEffect(() => {
    if (!applied) return undefined;
    pollRound();
    const timer = setInterval(pollRound, ARK_POLL_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [applied, pollRound]);

  return { credentials, error };
}

export function ArkBackground() {
  const { error } = useArkBackground();
  if (!error) return null;
  return <p className="vm-ark-notice" role="status">{error}</p>;
}
