// Snapshot mode over the 3D view: the chooser (standard frame, whole view, dragged area), the
// frame or area drawn over the view, and the bar that takes the snapshot or closes the mode.
// The marks are page elements over the canvas, so no capture ever contains them.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { areaPixels } from './capture.js';
import { THUMBNAIL_REQUEST_EVENT } from '../../window-events.js';
import {
  AREA_HANDLES, areaFromDrag, resizeArea, SNAPSHOT_MODES, SNAPSHOT_TAKING, snapshotRequest, STANDARD_SIZE, standardFrame, viewportSize,
} from './snapshot.js';

const MODE_LABELS = { standard: 'Standard', viewport: 'Viewport', area: 'Area' };
const AREA_HINT = 'Drag on the view to mark the area';
const AREA_TOO_SMALL = 'The area must be at least 4 px each way';

const box = (r) => ({ left: r.x, top: r.y, width: r.w, height: r.h });
const between = (a, b) => ({ x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(b.x - a.x), h: Math.abs(b.y - a.y) });

export function SnapshotMode({ editor, view }) {
  const on = useStore(editor, (s) => s.snapshotMode);
  return on ? <SnapshotLayer editor={editor} view={view} /> : null;
}

function SnapshotLayer({ editor, view }) {
  const [mode, setMode] = useState('standard');
  const [area, setArea] = useState(null);
  const [draft, setDraft] = useState(null);
  const [hint, setHint] = useState('');
  const [size, setSize] = useState({ width: 0, height: 0 });
  const pending = useStore(editor, (s) => s.snapshotPending);
  const status = useStore(editor, (s) => s.snapshotStatus);
  const layer = useRef(null);
  const drag = useRef(null);
  const close = () => editor.getState().setSnapshotMode(false);

  useLayoutEffect(() => {
    const el = layer.current;
    const measure = () => {
      const r = el.getBoundingClientRect();
      setSize({ width: r.width, height: r.height });
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const onKey = (event) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      editor.getState().setSnapshotMode(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [editor]);

  const pointOf = (event) => {
    const r = layer.current.getBoundingClientRect();
    return { x: event.clientX - r.left, y: event.clientY - r.top };
  };
  const onPointerDown = (event) => {
    if (mode !== 'area' || event.button !== 0) return;
    const corner = event.target.dataset?.handle;
    drag.current = corner && area ? { corner, area } : { from: pointOf(event) };
    if (drag.current.corner) setHint('');
    layer.current.setPointerCapture?.(event.pointerId);
    event.preventDefault();
  };
  const onPointerMove = (event) => {
    const d = drag.current;
    if (!d) return;
    if (d.corner) setArea(resizeArea(d.area, d.corner, pointOf(event), size));
    else setDraft(between(d.from, pointOf(event)));
  };
  const onPointerUp = (event) => {
    const d = drag.current;
    drag.current = null;
    if (!d || d.corner) return;
    setDraft(null);
    // A click or a short drag keeps the area there was.
    const next = areaFromDrag(d.from, pointOf(event), size);
    if (next) {
      setArea(next);
      setHint('');
    } else {
      setHint(AREA_TOO_SMALL);
    }
  };

  const request = snapshotRequest({ mode, view: size, devicePixelRatio: window.devicePixelRatio, area });
  const take = () => {
    if (!request || editor.getState().snapshotPending) return;
    setHint('');
    // The page knows its snapshot by this very request.
    editor.setState({ snapshotPending: request, snapshotStatus: SNAPSHOT_TAKING });
    window.dispatchEvent(new CustomEvent(THUMBNAIL_REQUEST_EVENT, { detail: request }));
  };

  let sizeText = '';
  if (mode === 'standard') sizeText = `${STANDARD_SIZE.w} × ${STANDARD_SIZE.h}`;
  else if (mode === 'viewport' && size.width > 0) {
    const s = viewportSize(size.width, size.height, window.devicePixelRatio);
    sizeText = `${s.w} × ${s.h}`;
  } else if (mode === 'area' && request) {
    // The area's pixels in the drawn canvas, which is what an area capture keeps.
    const canvas = view.current?.gl?.domElement;
    try {
      const p = canvas ? areaPixels(request.cropRegion, canvas) : null;
      if (p) sizeText = `${p.w} × ${p.h}`;
    } catch {
      sizeText = '';
    }
  }
  const shownArea = draft ?? area;
  const frame = mode === 'standard' && size.width > 0 ? standardFrame(size.width, size.height) : null;
  const note = hint || status || (mode === 'area' && !area ? AREA_HINT : '');

  return (
    <>
      <div ref={layer} className="snapshot-layer" data-snapshot-layer={mode} style={{ pointerEvents: mode === 'area' ? 'auto' : 'none' }}
        onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={onPointerUp} onPointerCancel={() => { drag.current = null; setDraft(null); }}>
        {frame && <div className="snapshot-frame" data-snapshot-frame="standard" style={box(frame)} />}
        {mode === 'viewport' && <div className="snapshot-frame whole" data-snapshot-frame="viewport" />}
        {mode === 'area' && shownArea && (
          <div className="snapshot-frame" data-snapshot-frame="area" style={box(shownArea)}>
            {!draft && AREA_HANDLES.map((h) => <span key={h} className="snapshot-handle" data-handle={h} />)}
          </div>
        )}
      </div>
      <div className="snapshot-bar" data-snapshot-bar="">
        <div className="snapshot-row">
          <div className="snapshot-modes" role="group">
            {SNAPSHOT_MODES.map((m) => (
              <button key={m} type="button" data-snapshot-mode={m} aria-pressed={mode === m} onClick={() => { setMode(m); setHint(''); }}>{MODE_LABELS[m]}</button>
            ))}
          </div>
          <span className="snapshot-size" data-snapshot-size="" data-no-translate="">{sizeText}</span>
          <button type="button" className="primary" data-action="take-snapshot" disabled={!request || Boolean(pending)} onClick={take}>Take snapshot</button>
          <button type="button" data-action="close-snapshot" onClick={close}>Esc to cancel</button>
        </div>
        {note && <p className="snapshot-status" role="status">{note}</p>}
      </div>
    </>
  );
}
