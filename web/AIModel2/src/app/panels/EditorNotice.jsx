// A short message over the view, where the user is looking: what a photo, a save or a refusal
// came to, whichever tab is open. A message that reports work in progress stays until the next
// one; a final one fades after a few seconds.
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';

export const NOTICE_MS = 6000;

/** Shows `text` over the view; `busy` keeps it until the next message. */
export function showNotice(editor, text, { busy = false } = {}) {
  editor.setState({ notice: text ? { text: String(text), busy, at: Date.now() } : null });
}

export function EditorNotice({ editor }) {
  const notice = useStore(editor, (s) => s.notice ?? null);
  const [shown, setShown] = useState(null);
  useEffect(() => {
    setShown(notice);
    if (!notice || notice.busy) return undefined;
    const timer = setTimeout(() => setShown(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);
  if (!shown) return null;
  return <div className="editor-notice" role="status" aria-live="polite" data-busy={shown.busy ? '' : undefined}>{shown.text}</div>;
}
