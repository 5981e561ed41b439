// The editor page's own texts in both languages; shown as text, never as markup.
const TEXTS = {
  'zh-CN': {
    pause: '停止3D渲染', resume: '恢复3D渲染', photo: '拍照',
    pending: '待保存', saving: '正在保存', saved: '已保存', error: '保存失败', paused: '已暂停保存',
    unavailable: '3D 视图不可用',
  },
  en: {
    pause: 'Stop 3D rendering', resume: 'Resume 3D rendering', photo: 'Snapshot',
    pending: 'Unsaved changes', saving: 'Saving', saved: 'Saved', error: 'Save failed', paused: 'Saving paused',
    unavailable: '3D viewer unavailable',
  },
};

export const textsFor = (language) => TEXTS[language] ?? TEXTS['zh-CN'];
