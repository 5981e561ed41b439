// The areas of the main document built outside its shell; loaded before the shell boots.
import './model-settings-area.js';
import './history-area.js';
import './retouch-area.js';
import './smart-prompt-area.js';
import './workspace-area.js';
import './building-editor-area.js';
import './video-master-area.js';
import './quick-modeling-area.js';
import './viewpoint-area.js';
import './ai-modelling-area.js';

const STYLES = ['css/history.css', 'css/history-recovery.css', 'css/save-directory-warning.css', 'css/catalogue.css', 'css/retouch.css', 'css/workspace.css'];
for (const href of STYLES) {
  const url = new URL(`../../${href}`, import.meta.url).href;
  if ([...document.querySelectorAll('link[rel="stylesheet"]')].some((link) => link.href === url)) continue;
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = url;
  document.head.append(link);
}
