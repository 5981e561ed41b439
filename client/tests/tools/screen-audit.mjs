// A reading of what a window shows, run inside its page (and its same-origin frames) before
// each screenshot: texts cut by their own box or by the window's edge, and, in English, texts
// with Chinese in them. It only points at places to look at in the picture; service content
// (the notice, what the user typed, file and model names) is expected to show up in it.
export const AUDIT_JS = String.raw`
const cjk = /[\u3400-\u9fff\uf900-\ufaff\u3000-\u303f\uff01-\uff5e]/;
const found = { clipped: [], chinese: [], offscreen: [] };
const where = (el) => {
  const parts = [];
  for (let e = el; e && e.nodeType === 1 && parts.length < 4; e = e.parentElement) {
    let s = e.tagName.toLowerCase();
    if (e.id) { s += '#' + e.id; parts.unshift(s); break; }
    const cls = [...e.classList].slice(0, 2).join('.');
    if (cls) s += '.' + cls;
    const data = [...e.attributes].find((a) => a.name.startsWith('data-') && a.name !== 'data-i18n');
    if (data) s += '[' + data.name + (data.value && data.value.length < 30 ? '="' + data.value + '"' : '') + ']';
    parts.unshift(s);
  }
  return parts.join(' > ');
};
const shown = (el, view) => {
  for (let e = el; e; e = e.parentElement) {
    const st = view.getComputedStyle(e);
    if (st.display === 'none' || st.visibility === 'hidden' || Number(st.opacity) === 0) return false;
  }
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
};
const ownText = (el) => [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim();
function scan(doc, offsetX, clipW, clipH) {
  const view = doc.defaultView;
  for (const el of doc.body ? doc.body.querySelectorAll('*') : []) {
    if (['SCRIPT', 'STYLE', 'TEMPLATE', 'OPTION', 'svg'].includes(el.tagName) || el.closest('svg')) continue;
    if (el.tagName === 'IFRAME') {
      let inner = null;
      try { inner = el.contentDocument; } catch { inner = null; }
      if (inner && shown(el, view)) {
        const r = el.getBoundingClientRect();
        scan(inner, offsetX + r.left, r.width, r.height);
      }
      continue;
    }
    const field = el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT';
    let text = ownText(el);
    if (el.tagName === 'SELECT') text = el.selectedOptions?.[0]?.textContent.trim() ?? '';
    else if (field) text = el.value ? '' : (el.placeholder || '').trim();
    if (el.tagName === 'INPUT' && ['button', 'submit'].includes(el.type)) text = el.value;
    if (!text || !shown(el, view)) continue;
    const r = el.getBoundingClientRect();
    const st = view.getComputedStyle(el);
    // Only what lies in the visible part of the window and its frames.
    if (r.bottom <= 0 || r.top >= clipH || r.right <= 0 || r.left >= clipW) continue;
    const label = where(el) + ' "' + text.slice(0, 60) + '"';
    if (found.chinese.length < 80 && cjk.test(text)) found.chinese.push(label);
    const cutsX = st.overflowX !== 'visible' || st.textOverflow === 'ellipsis';
    const cutsY = st.overflowY === 'hidden' || st.overflowY === 'clip' || Number(st.webkitLineClamp) > 0;
    const scrolls = /auto|scroll/.test(st.overflowX + st.overflowY) && !field;
    if (!scrolls && !field && el.tagName !== 'SELECT') {
      if (cutsX && el.scrollWidth > el.clientWidth + 1) found.clipped.push(label + ' w ' + el.scrollWidth + '>' + el.clientWidth);
      else if (cutsY && el.scrollHeight > el.clientHeight + 2) found.clipped.push(label + ' h ' + el.scrollHeight + '>' + el.clientHeight);
    }
    if ((el.tagName === 'SELECT' || (el.tagName === 'INPUT' && !el.value)) && text) {
      // A closed select cuts its chosen option's text at its own width, a one-line field its
      // placeholder.
      const probe = doc.createElement('span');
      probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;font:' + st.font + ';letter-spacing:' + st.letterSpacing;
      probe.textContent = text;
      doc.body.append(probe);
      // A select's arrow takes about 20 px of its own.
      const need = probe.getBoundingClientRect().width + parseFloat(st.paddingLeft) + parseFloat(st.paddingRight)
        + parseFloat(st.borderLeftWidth) + parseFloat(st.borderRightWidth) + (el.tagName === 'SELECT' && st.appearance !== 'none' ? 20 : 0);
      probe.remove();
      if (need > r.width + 1) found.clipped.push(label + ' fits ' + Math.round(need) + '>' + Math.round(r.width));
    }
    const inScroller = () => { for (let e = el.parentElement; e; e = e.parentElement) { const s = view.getComputedStyle(e); if (/auto|scroll/.test(s.overflowX)) return true; } return false; };
    if ((r.right > clipW + 1 || r.left < -1) && !inScroller()) {
      if (found.offscreen.length < 40) found.offscreen.push(label + ' x ' + Math.round(r.left) + '..' + Math.round(r.right) + ' of ' + Math.round(clipW));
    }
  }
}
scan(document, 0, innerWidth, innerHeight);
found.clipped = [...new Set(found.clipped)].slice(0, 80);
return found;
`;
