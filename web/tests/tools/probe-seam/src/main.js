// A tool that offers its state to its probe, as the real tools do.
import { offerProbe } from './probe.js';

const counter = { clicks: 0, label: 'seam-fixture-label' };
document.addEventListener('click', () => { counter.clicks += 1; });
offerProbe('counter', { counter, read: () => ({ clicks: counter.clicks, label: counter.label }) });
document.body.dataset.ready = 'true';
