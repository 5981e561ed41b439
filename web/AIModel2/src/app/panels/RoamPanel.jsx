// The walk-through tab: photos of the current view (F8) and recordings along a route of camera
// points (F9, after a 3-second countdown). It stays mounted while other tabs show, so the keys
// and a running recording keep working.
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import * as THREE from 'three';
import { hasTarvik2Host, saveTarvik2Capture } from '../../host/bridge.js';
import { downloadBlob } from '../capture/exports.js';
import { addEditorOverlay } from '../scene/editor-overlay.js';
import { BUSY_MESSAGE } from '../capture/capture.js';
import { formatLength } from '../scene/length-format.js';
import { placeRouteCamera, routeCamera } from '../roam/route-camera.js';
import {
  checkRoute, encodeRenderedFrames, filmRoute, fastDurationMs, photoFileName, photoSize, renderedFrameCount, routeLength, routePose, saveRecording,
  videoFileName, videoSize, ENCODE_FAILED, FAST_FPS, SAVE_FAILED,
} from '../capture/recording.js';
import { fastEncoderChoice } from '../capture/recorder-choice.js';
import { createFilmFrames } from '../capture/film-frames.js';
import { offerProbe } from '../../probe.js';
import {
  ASPECTS, framingRect, functionKey, isTypingTarget, moveRoutePoint, photoCropRegion, photoRenderOptions, readPhotoSettings, readVideoSettings,
  RENDER_QUALITIES, routeDashes, startCountdown, writePhotoSettings, writeVideoSettings,
} from '../roam/roam-settings.js';
import { showNotice } from './EditorNotice.jsx';
import {
  PHOTO_EVENT, THUMBNAIL_CANCEL_EVENT, THUMBNAIL_ERROR_EVENT, THUMBNAIL_READY_EVENT, THUMBNAIL_REQUEST_EVENT,
} from '../../window-events.js';

// A rendered recording's frame that takes longer than this fails the recording.
export const FRAME_LIMIT_MS = 60000;
const MARKER_COLOUR = '#4f46e5';

function poseFor(route, t) {
  const pose = routePose(route, t);
  const camera = new THREE.PerspectiveCamera(pose.fov);
  camera.position.fromArray(pose.position);
  camera.lookAt(new THREE.Vector3(...pose.target));
  return { position: pose.position, quaternion: camera.quaternion.toArray(), fov: pose.fov };
}

function numberSprite(n) {
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 64;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = MARKER_COLOUR;
  ctx.beginPath();
  ctx.arc(32, 32, 30, 0, Math.PI * 2);
  ctx.fill();
  ctx.fillStyle = '#ffffff';
  ctx.font = 'bold 32px sans-serif';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(String(n), 32, 34);
  const texture = new THREE.CanvasTexture(canvas);
  const sprite = new THREE.Sprite(new THREE.SpriteMaterial({ map: texture, depthTest: false, transparent: true }));
  sprite.scale.set(0.5, 0.5, 1);
  sprite.renderOrder = 10;
  return sprite;
}

// Numbered markers and dashed segments of the route, drawn straight into the view's scene and
// kept out of photos.
function useRouteMarkers(view, route, shown) {
  useEffect(() => {
    const scene = view.current?.scene;
    if (!scene || !route.length) return undefined;
    const group = new THREE.Group();
    group.name = 'roam-route';
    group.userData.editorOnly = true;
    route.forEach((p, i) => {
      const sprite = numberSprite(i + 1);
      sprite.position.set(p[0], p[1] + 0.35, p[2]);
      group.add(sprite);
    });
    const dashes = routeDashes(route);
    if (dashes.length) {
      const positions = new Float32Array(dashes.flatMap(([a, b]) => [a[0], a[1] + 0.03, a[2], b[0], b[1] + 0.03, b[2]]));
      const geometry = new THREE.BufferGeometry();
      geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
      group.add(new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({ color: MARKER_COLOUR, depthTest: false })));
    }
    return addEditorOverlay(scene, group, shown);
  }, [view, route, shown]);
}

// Fast mode: a lens of the route's own (perspective, the route's field of view, whatever the
// view's camera is) walks it; the view's camera is given back when the recording ends. `choice`
// says who encodes: the engine's recorder where it was seen to deliver WebM (it films the live
// canvas), else the page itself, each frame drawn off screen at the film's size `w` × `h`.
function recordFast(handles, route, durationMs, shouldStop, onProgress, choice, { w, h }) {
  const canvas = handles.gl?.domElement;
  if (!canvas || (choice.kind === 'recorder' && !canvas.captureStream)) return Promise.reject(new Error('未找到 3D 预览画布'));
  const lens = routeCamera(routePose(route, 0), canvas.width / canvas.height);
  const giveBack = handles.lendCamera ? handles.lendCamera(lens) : null;
  const camera = giveBack ? lens : handles.camera;
  const done = () => {
    giveBack?.();
    handles.requestFrame?.();
  };
  if (choice.kind !== 'recorder') {
    let film;
    try {
      film = createFilmFrames({ renderer: handles.gl, scene: handles.scene, width: w, height: h });
    } catch (error) {
      done();
      return Promise.reject(error);
    }
    // The film's own lens, of the film's aspect, at the pose the view shows.
    const filmLens = routeCamera(routePose(route, 0), w / h);
    return filmRoute({
      width: w, height: h, durationMs, kind: choice.kind, shouldStop, onProgress,
      place: (t) => {
        const pose = routePose(route, t);
        placeRouteCamera(camera, pose);
        placeRouteCamera(filmLens, pose);
      },
      // The view draws on demand: a moved camera is a frame to draw.
      show: () => handles.requestFrame?.(),
      shoot: () => film.shoot(filmLens),
    }).then((out) => {
      const { frames, wallMs, shown, encoderWaitMs, drawingMs } = out;
      offerProbe('film', { width: w, height: h, durationMs, frames, wallMs, shown, encoderWaitMs, drawingMs });
      return out;
    }).finally(() => {
      film.dispose();
      done();
    });
  }
  let stream;
  let recorder;
  try {
    stream = canvas.captureStream(FAST_FPS);
    recorder = new MediaRecorder(stream, { mimeType: choice.type });
  } catch (error) {
    stream?.getTracks().forEach((t) => t.stop());
    done();
    return Promise.reject(error);
  }
  const parts = [];
  recorder.ondataavailable = (event) => { if (event.data.size) parts.push(event.data); };
  return new Promise((resolve, reject) => {
    let stoppedEarly = false;
    recorder.onerror = () => {
      done();
      reject(new Error(ENCODE_FAILED));
    };
    recorder.onstop = () => {
      done();
      stream.getTracks().forEach((t) => t.stop());
      const blob = new Blob(parts, { type: recorder.mimeType || choice.type });
      // This recorder was seen to record: nothing now means the walk was too short for it.
      if (!blob.size) reject(new Error('录像时间太短，没有生成可保存的视频内容'));
      else resolve({ blob, stoppedEarly });
    };
    recorder.start(1000);
    const started = performance.now();
    const step = () => {
      const t = (performance.now() - started) / durationMs;
      stoppedEarly = shouldStop();
      if (stoppedEarly || t >= 1) {
        recorder.stop();
        return;
      }
      placeRouteCamera(camera, routePose(route, t));
      // The view draws on demand: a moved camera is a frame to draw.
      handles.requestFrame?.();
      onProgress(t);
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
}

const blobToDataUrl = (blob) => new Promise((resolve, reject) => {
  const reader = new FileReader();
  reader.onload = () => resolve(reader.result);
  reader.onerror = () => reject(reader.error);
  reader.readAsDataURL(blob);
});

// One render request to the view, answered by its blob and camera or an error; withdrawn when
// the time limit passes first or `cancel` is called.
function requestRender(detail, timeLimitMs, timeoutMessage) {
  let cancel = () => {};
  const done = new Promise((resolve, reject) => {
    const finish = () => {
      window.removeEventListener(THUMBNAIL_READY_EVENT, onReady);
      window.removeEventListener(THUMBNAIL_ERROR_EVENT, onError);
      clearTimeout(timer);
    };
    const onReady = (event) => {
      if (event.detail?.cameraData?.requestId !== detail.requestId) return;
      finish();
      resolve(event.detail);
    };
    const onError = (event) => {
      if (event.detail?.requestId !== detail.requestId) return;
      finish();
      reject(Object.assign(new Error(event.detail.message), { renderError: true }));
    };
    const withdraw = (error) => {
      finish();
      window.dispatchEvent(new CustomEvent(THUMBNAIL_CANCEL_EVENT, { detail: { requestId: detail.requestId } }));
      reject(error);
    };
    const timer = setTimeout(() => withdraw(new Error(timeoutMessage)), timeLimitMs);
    cancel = () => withdraw(Object.assign(new Error('cancelled'), { cancelled: true }));
    window.addEventListener(THUMBNAIL_READY_EVENT, onReady);
    window.addEventListener(THUMBNAIL_ERROR_EVENT, onError);
    requestAnimationFrame(() => window.dispatchEvent(new CustomEvent(THUMBNAIL_REQUEST_EVENT, { detail })));
  });
  return { done, cancel: () => cancel() };
}

function Choice({ options, value, onChange, label, name }) {
  return (
    <div className="dock-row" data-choice={name}>
      <span className="dock-label">{label}</span>
      {options.map(([id, text]) => (
        <button key={id} type="button" aria-pressed={value === id} data-value={id} onClick={() => onChange(id)}>{text}</button>
      ))}
    </div>
  );
}

export function RoamPanel({ texts, view, hidden, editor }) {
  const unit = useStore(editor, (s) => s.unit);
  const metricNotation = useStore(editor, (s) => s.metricNotation);
  const storage = window.localStorage;
  const [photo, setPhoto] = useState(() => readPhotoSettings(storage));
  const [video, setVideo] = useState(() => readVideoSettings(storage));
  const [route, setRoute] = useState([]);
  const [placing, setPlacing] = useState(false);
  const [phase, setPhase] = useState('idle');
  const [countdown, setCountdown] = useState(0);
  const [progress, setProgress] = useState(0);
  const [photoRun, setPhotoRun] = useState(null);
  const [message, setMessage] = useState('');
  const [kept, setKept] = useState(null);
  const [part, setPart] = useState('photo');
  const stop = useRef(false);
  const timer = useRef(null);
  const pose = useRef(null);
  const live = useRef({});
  const updatePhoto = (patch) => setPhoto((s) => {
    const next = { ...s, ...patch };
    writePhotoSettings(storage, next);
    return next;
  });
  const updateVideo = (patch) => setVideo((s) => {
    const next = { ...s, ...patch };
    writeVideoSettings(storage, next);
    return next;
  });

  useRouteMarkers(view, route, phase === 'idle' && !photoRun);

  // Each primary click on the 3D view while placing adds the point where its ray meets y = 0.
  useEffect(() => {
    const canvas = view.current?.gl?.domElement;
    if (!placing || !canvas) return undefined;
    const onDown = (event) => {
      if (event.button !== 0 || phase !== 'idle') return;
      const rect = canvas.getBoundingClientRect();
      const ndc = new THREE.Vector2(((event.clientX - rect.left) / rect.width) * 2 - 1, -((event.clientY - rect.top) / rect.height) * 2 + 1);
      const ray = new THREE.Raycaster();
      ray.setFromCamera(ndc, view.current.camera);
      const hit = ray.ray.intersectPlane(new THREE.Plane(new THREE.Vector3(0, 1, 0), 0), new THREE.Vector3());
      if (!hit) return;
      setRoute((points) => {
        setMessage(texts.pointAdded(points.length + 1));
        return [...points, [hit.x, 0, hit.z]];
      });
    };
    canvas.addEventListener('pointerdown', onDown);
    return () => canvas.removeEventListener('pointerdown', onDown);
  }, [placing, phase, view, texts]);

  const restorePose = () => {
    // The camera the view had when the recording began, whichever it shows now.
    const camera = pose.current?.camera;
    if (!camera) return;
    camera.position.copy(pose.current.position);
    camera.quaternion.copy(pose.current.quaternion);
    view.current?.requestFrame?.();
  };

  const record = async () => {
    stop.current = false;
    setPhase('recording');
    setProgress(0);
    const length = routeLength(route);
    const speed = video.speedMetersPerSecond;
    const render = video.renderMode === 'render';
    const { w, h } = videoSize(video.aspect, video.resolution);
    let saved = false;
    try {
      let blob;
      let metadata;
      if (!view.current) throw new Error('未找到 3D 预览画布');
      if (render) {
        setMessage(texts.rendering);
        const frames = renderedFrameCount(length, speed);
        const out = await encodeRenderedFrames({
          width: w, height: h, frames, shouldStop: () => stop.current,
          onProgress: (i, n) => {
            setMessage(texts.renderedFrames(i, n));
            setProgress(i / n);
          },
          // Frames go through the page's one capture service, so a photo or snapshot asked for
          // meanwhile is refused rather than rendered beside it (and the other way round).
          drawFrame: async (i, canvas) => {
            const requestId = globalThis.crypto?.randomUUID?.() ?? `frame-${Date.now()}-${i}`;
            const { blob: shot } = await requestRender({
              projectId: 'local-editor', requestId, captureMode: 'standard', standardSize: { w, h },
              cameraPose: poseFor(route, frames === 1 ? 1 : i / (frames - 1)),
              renderScale: 1, sharpRender: true, highQuality: true, renderSamples: 1, transparent: false,
            }, FRAME_LIMIT_MS, texts.frameTimeout).done;
            let bitmap;
            try {
              bitmap = await createImageBitmap(shot);
            } catch {
              throw new Error(texts.frameReadFailed);
            }
            if (bitmap.width !== w || bitmap.height !== h) throw new Error(texts.renderSizeWrong(w, h, bitmap.width, bitmap.height));
            canvas.getContext('2d').drawImage(bitmap, 0, 0, w, h);
            bitmap.close();
          },
        });
        blob = out.blob;
        metadata = { mode: 'render', fps: 24, width: w, height: h, aspect: video.aspect, resolution: video.resolution, frames: out.frames, stoppedEarly: out.stoppedEarly };
      } else {
        setMessage(texts.fastRecording);
        const choice = await fastEncoderChoice();
        const out = await recordFast(view.current, route, fastDurationMs(length, speed), () => stop.current, setProgress, choice, { w, h });
        blob = out.blob;
        metadata = { mode: 'fast', fps: FAST_FPS, aspect: video.aspect, resolution: video.resolution, routePoints: route.length, stoppedEarly: out.stoppedEarly };
      }
      setMessage(render ? texts.savingRender : texts.savingRecording);
      const fileName = videoFileName();
      const result = await saveRecording(blob, { fileName, metadata });
      if (result.saved) {
        saved = true;
        setKept(null);
        setMessage(texts.recordingSaved(fileName));
      } else if (!hasTarvik2Host()) {
        saved = true;
        setKept({ blob, fileName });
        setMessage(texts.recordingDone(Math.round(blob.size / 1024)));
      } else {
        setKept({ blob, fileName });
        setMessage(result.error?.message || SAVE_FAILED);
      }
    } catch (error) {
      setMessage(error?.message || SAVE_FAILED);
    } finally {
      if (!saved) restorePose();
      setPhase('idle');
      setProgress(0);
    }
  };

  const startOrStop = () => {
    const { phase: now } = live.current;
    if (now === 'countdown') {
      timer.current?.cancel();
      timer.current = null;
      setPhase('idle');
      setMessage(texts.recordingCancelled);
      return;
    }
    if (now === 'recording') {
      stop.current = true;
      setMessage(video.renderMode === 'render' ? texts.savingRender : texts.savingRecording);
      return;
    }
    if (now !== 'idle' || live.current.photoRun) return;
    try {
      checkRoute(route);
    } catch (error) {
      setMessage(error.message);
      return;
    }
    const camera = view.current?.camera;
    pose.current = camera ? { camera, position: camera.position.clone(), quaternion: camera.quaternion.clone() } : null;
    setPlacing(false);
    // What the engine's recorder really delivers is found out while the countdown runs.
    if (video.renderMode !== 'render') fastEncoderChoice();
    setPhase('countdown');
    setMessage(texts.countdownStarting);
    timer.current = startCountdown({
      onTick: (n) => setCountdown(n),
      onDone: () => {
        timer.current = null;
        record();
      },
    });
  };

  // A photo is mostly taken from the toolbar or F8 with this tab closed: what it comes to is
  // said over the view as well as on the tab's line.
  const tell = (text, busy = false) => {
    setMessage(text);
    showNotice(editor, text, { busy });
  };

  const takePhoto = async () => {
    const running = live.current.photoRun;
    if (running) {
      // F8 again stops a high-quality photo; a fast one simply finishes.
      if (running.highQuality) {
        running.cancel();
        tell(texts.photoStopped);
      }
      return;
    }
    // A recording has the renderer: say so rather than do nothing.
    if (live.current.phase === 'recording') {
      tell(BUSY_MESSAGE);
      return;
    }
    if (live.current.phase !== 'idle') return;
    const { w, h } = photoSize(photo.aspect, photo.resolution);
    const options = photoRenderOptions(photo);
    const fileName = photoFileName();
    tell(options.highQuality ? texts.photoRenderingHq(w, h, options.samples) : texts.photoRenderingFast(w, h), true);
    const canvas = view.current?.gl?.domElement;
    const rect = canvas?.getBoundingClientRect() ?? { left: 0, top: 0, width: 0, height: 0 };
    const frame = photo.previewVisible ? document.querySelector('[data-roam-frame]')?.getBoundingClientRect() : null;
    const requestId = globalThis.crypto?.randomUUID?.() ?? `photo-${Date.now()}`;
    const request = requestRender({
      projectId: 'local-editor', requestId, captureMode: 'standard', standardSize: { w, h },
      standardCropRegion: photoCropRegion({ canvas: rect, frame, aspect: photo.aspect, previewScale: photo.previewScale }),
      renderScale: 1, sharpRender: options.sharpRender, highQuality: options.highQuality, renderSamples: options.samples, transparent: false,
    }, options.timeLimitMs, texts.photoTimeout);
    const run = { highQuality: options.highQuality, cancel: request.cancel };
    live.current.photoRun = run;
    setPhotoRun(run);
    try {
      const { blob, cameraData } = await request.done;
      const bitmap = await createImageBitmap(blob);
      const size = { w: bitmap.width, h: bitmap.height };
      bitmap.close();
      if (size.w !== w || size.h !== h) throw new Error(texts.photoSizeWrong(w, h, size.w, size.h));
      let dataUrl;
      try {
        dataUrl = await blobToDataUrl(blob);
      } catch {
        throw new Error(texts.photoReadFailed);
      }
      const saved = await saveTarvik2Capture({ dataUrl, fileName, cameraData });
      tell(texts.photoSaved(options.highQuality, w, h, saved?.count));
    } catch (error) {
      if (error?.cancelled) return;
      tell(error?.renderError ? texts.hqStopped(error.message) : error?.message || texts.photoSaveFailed);
    } finally {
      live.current.photoRun = null;
      setPhotoRun(null);
    }
  };

  live.current = { phase, photoRun, startOrStop, takePhoto };

  // F8 takes (or stops) a photo, F9 starts, cancels or stops a recording; a forwarded F8 from
  // the host arrives as the photo event.
  useEffect(() => {
    let pressed = false;
    const onDown = (event) => {
      const key = functionKey(event);
      if (key === 'F8') {
        event.preventDefault();
        if (event.repeat) return;
        pressed = true;
        live.current.takePhoto();
      } else if (key === 'F9') {
        if (event.repeat || isTypingTarget(event.target)) return;
        event.preventDefault();
        live.current.startOrStop();
      }
    };
    const onUp = (event) => {
      if (functionKey(event) !== 'F8') return;
      event.preventDefault();
      if (!pressed) live.current.takePhoto();
      pressed = false;
    };
    // The toolbar waits for the photo it asked for.
    const onPhoto = (event) => {
      const done = live.current.takePhoto();
      if (event.detail && typeof event.detail === 'object') event.detail.done = done;
    };
    window.addEventListener('keydown', onDown);
    window.addEventListener('keyup', onUp);
    window.addEventListener(PHOTO_EVENT, onPhoto);
    return () => {
      window.removeEventListener('keydown', onDown);
      window.removeEventListener('keyup', onUp);
      window.removeEventListener(PHOTO_EVENT, onPhoto);
    };
  }, []);

  useEffect(() => () => timer.current?.cancel(), []);

  const length = routeLength(route);
  const percent = Math.round(progress * 100);
  const recordLabel = phase === 'countdown' ? texts.cancelCountdown(countdown)
    : phase === 'recording' ? `${video.renderMode === 'render' ? texts.stopRender : texts.stopRecording}（${percent}%）`
      : video.renderMode === 'render' ? texts.startRender : texts.startFast;
  const photoLabel = photoRun?.highQuality ? texts.stopHqPhoto : photo.renderMode === 'render' ? texts.hqPhoto : texts.photoNow;
  const framing = photo.previewVisible && !hidden ? framingFor(view, photo) : null;
  const aspectOptions = ASPECTS.map((a) => [a, a]);

  return (
    <section className="dock-section" data-panel="roam" hidden={hidden}>
      <div className="dock-row dock-subtabs" role="tablist">
        {['photo', 'video'].map((id) => (
          <button key={id} type="button" role="tab" data-part={id} aria-pressed={part === id} onClick={() => setPart(id)}>{texts[`${id}Heading`]}</button>
        ))}
      </div>
      {part === 'photo' && <>
      <Choice name="photo-aspect" label={texts.aspect} options={aspectOptions} value={photo.aspect} onChange={(aspect) => updatePhoto({ aspect })} />
      <Choice name="photo-resolution" label={texts.resolution} options={[['1080p', '1080P'], ['2k', '2K']]} value={photo.resolution} onChange={(resolution) => updatePhoto({ resolution })} />
      <Choice name="photo-mode" label={texts.photoMode} options={[['fast', texts.mode_fastPhoto], ['render', texts.mode_render]]} value={photo.renderMode} onChange={(renderMode) => updatePhoto({ renderMode })} />
      {photo.renderMode === 'render' && (
        <Choice name="photo-quality" label={texts.quality} options={Object.keys(RENDER_QUALITIES).map((q) => [q, texts[`quality_${q}`]])} value={photo.renderQuality} onChange={(renderQuality) => updatePhoto({ renderQuality })} />
      )}
      <div className="dock-row">
        <label className="dock-check"><input type="checkbox" checked={photo.previewVisible} onChange={(e) => updatePhoto({ previewVisible: e.target.checked })} />{texts.showFrame}</label>
        <label className="dock-field">{texts.frameSize}
          <input type="range" min="40" max="95" step="1" value={photo.previewScale} onChange={(e) => updatePhoto({ previewScale: Number(e.target.value) })} />
        </label>
      </div>
      <button type="button" className="dock-action" data-action="photo" disabled={phase !== 'idle'} onClick={takePhoto}>
        <span>{photoLabel}</span><small>{`${photoSize(photo.aspect, photo.resolution).w} × ${photoSize(photo.aspect, photo.resolution).h} · F8`}</small>
      </button>
      </>}
      {part === 'video' && <>
      <Choice name="video-aspect" label={texts.aspect} options={aspectOptions} value={video.aspect} onChange={(aspect) => updateVideo({ aspect })} />
      <Choice name="video-resolution" label={texts.resolution} options={[['750p', '750P'], ['1080p', '1080P']]} value={video.resolution} onChange={(resolution) => updateVideo({ resolution })} />
      <Choice name="video-mode" label={texts.videoMode} options={[['fast', texts.mode_fast], ['render', texts.mode_render]]} value={video.renderMode} onChange={(renderMode) => updateVideo({ renderMode })} />
      <div className="dock-row">
        <label className="dock-field">{texts.speed}
          <input type="number" min="0.2" max="3" step="0.1" value={video.speedMetersPerSecond}
            onChange={(e) => updateVideo({ speedMetersPerSecond: Math.min(3, Math.max(0.2, Number(e.target.value) || 1)) })} />
        </label>
      </div>
      <div className="dock-row">
        <button type="button" data-action="place-route" aria-pressed={placing} disabled={phase !== 'idle'}
          onClick={() => { setPlacing(!placing); setMessage(placing ? texts.routeDone : texts.placeHint); }}>
          {placing ? texts.finishRoute : texts.setRoute}
        </button>
        <button type="button" data-action="clear-route" disabled={phase !== 'idle'} onClick={() => { setRoute([]); setMessage(texts.routeCleared); }}>{texts.clearRoute}</button>
      </div>
      {route.length > 0 && (
        <ol className="dock-route">
          {route.map((p, i) => (
            <li key={`${i}:${p.join(',')}`}>
              <span>{texts.routePoint(i + 1, p)}</span>
              <button type="button" aria-label={texts.moveUp} title={texts.moveUp} disabled={i === 0 || phase !== 'idle'} onClick={() => setRoute((r) => moveRoutePoint(r, i, -1))}>↑</button>
              <button type="button" aria-label={texts.moveDown} title={texts.moveDown} disabled={i === route.length - 1 || phase !== 'idle'} onClick={() => setRoute((r) => moveRoutePoint(r, i, 1))}>↓</button>
              <button type="button" aria-label={texts.deletePoint} title={texts.deletePoint} disabled={phase !== 'idle'} onClick={() => setRoute((r) => r.filter((_, j) => j !== i))}>×</button>
            </li>
          ))}
        </ol>
      )}
      <p className="dock-note" data-route-points={route.length}>{texts.routeInfo(route.length, formatLength(length, { unit, metricNotation }), length / video.speedMetersPerSecond)}</p>
      <button type="button" className="dock-action" data-action="record" data-phase={phase} onClick={startOrStop}>
        <span>{recordLabel}</span>
      </button>
      </>}
      {kept && <button type="button" className="dock-action" onClick={() => downloadBlob(kept.blob, kept.fileName)}><span>{texts.downloadLast}</span></button>}
      <p className="dock-status" role="status">{message}</p>
      {framing && <div className="roam-frame" data-roam-frame="" style={framing} />}
    </section>
  );
}

// The framing rectangle over the 3D canvas, in page pixels.
function framingFor(view, photo) {
  const canvas = view.current?.gl?.domElement;
  if (!canvas) return null;
  const rect = canvas.getBoundingClientRect();
  const r = framingRect(rect.width, rect.height, photo.aspect, photo.previewScale);
  return { left: rect.left + r.x, top: rect.top + r.y, width: r.w, height: r.h };
}
