// Run by the main document's tool warm-up as a worker: the 3D view's first pictures drawn into an
// offscreen canvas, so that the software GL driver compiles their programs on this thread, not on
// the page's (which the editor shares with the main document), and keeps them in its disk cache.
// The stored scene's lamps light every surface of its first frame (their number is part of each
// program), and its items show as stand-ins. Answers { drawn, ms } or { drawn: false, error }.
import { answerWarmup, readStored } from '../toolkit/warmup-worker.js';
import { SCENE_KEY, loadSceneFromLocalStorage } from './src/project/persistence.js';
import { drawFirstPictures, storedScenePictures } from './src/app/view/shader-warmup.js';

const text = await readStored(SCENE_KEY);
const scene = loadSceneFromLocalStorage({ getItem: () => text });
answerWarmup(() => drawFirstPictures(new OffscreenCanvas(320, 210), storedScenePictures(scene)));
