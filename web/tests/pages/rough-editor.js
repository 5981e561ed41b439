// The rough annotation editor through the main document's hook; saved annotations are kept on
// window.__saved for the test.
import { callHook } from '../../js/hooks.js';
import '../../js/areas/retouch-area.js';

window.__saved = [];
window.__openRough = (image) => callHook('openRoughAnnotationEditor', image, (annotation) => {
  window.__saved.push(annotation);
});
document.body.dataset.ready = 'true';
