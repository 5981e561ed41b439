// Run by the main document's tool warm-up as a worker: the 3D view's first pictures drawn into an
// offscreen canvas, so that the software GL driver compiles their programs on this thread, not on
// the page's (which the editor shares with the main document), and keeps them in its disk cache.
// Answers { drawn, ms } or { drawn: false, error }.
import { answerWarmup } from '../toolkit/warmup-worker.js';
import { drawFirstPictures } from './src/app/view/shader-warmup.js';

answerWarmup(() => drawFirstPictures(new OffscreenCanvas(320, 210)));
