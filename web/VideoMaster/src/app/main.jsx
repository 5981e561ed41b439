// The video workspace document: the shell with its route tabs, talking to the main document
// only through the host channel.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { hostChannel } from '../host/bridge.js';
import { App } from './App.jsx';

// The channel is open before the first render; the workspace says it is ready once it has drawn
// (App), so the host's loading cover stays until then.
hostChannel();
createRoot(document.getElementById('root')).render(<StrictMode><App /></StrictMode>);
