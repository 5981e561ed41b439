// The model library window: categories and the GLB models in them, imported, added to the scene
// or deleted (with every placed copy).
import { DEFAULT_CATEGORY_ID } from '../library.js';

export function installLibraryWindow(ctx) {
  const { $, state: tool, library, signals, scene } = ctx;
  const libraryMessage = (text) => { $('libraryMessage').textContent = text; };

  async function reloadLibrary() {
    const { categories, models } = await library.list();
    tool.library.categories = categories;
    tool.library.models = models;
    if (!categories.some((c) => c.id === tool.library.selected)) tool.library.selected = categories[0]?.id ?? DEFAULT_CATEGORY_ID;
    renderLibrary();
  }

  function renderLibrary() {
    const { categories, models, selected } = tool.library;
    $('categoryList').replaceChildren(...categories.map((c) => {
      const li = document.createElement('li');
      li.classList.toggle('active', c.id === selected);
      const name = Object.assign(document.createElement('button'), { type: 'button', textContent: `${c.name} (${models.filter((m) => m.categoryId === c.id).length})` });
      name.addEventListener('click', () => { tool.library.selected = c.id; renderLibrary(); });
      li.append(name);
      if (!c.locked) {
        const x = Object.assign(document.createElement('button'), { type: 'button', textContent: '×', title: '删除分类', className: 'icon' });
        x.addEventListener('click', () => deleteCategory(c.id));
        li.append(x);
      }
      return li;
    }));
    const current = categories.find((c) => c.id === selected);
    const shown = models.filter((m) => m.categoryId === selected);
    $('categoryTitle').textContent = current?.name || '模型';
    $('categoryCount').textContent = `${shown.length} 个模型`;
    if (!shown.length) {
      $('modelList').replaceChildren(
        Object.assign(document.createElement('li'), { textContent: '当前分类没有模型' }),
        Object.assign(document.createElement('li'), { textContent: '点击“导入GLB”建立自己的模型库', className: 'hint' }),
      );
      return;
    }
    $('modelList').replaceChildren(...shown.map((m) => {
      const li = document.createElement('li');
      li.append(Object.assign(document.createElement('span'), { textContent: m.name }));
      li.append(Object.assign(document.createElement('small'), { textContent: `${(m.size / 1024 / 1024).toFixed(2)} MB · GLB` }));
      const add = Object.assign(document.createElement('button'), { type: 'button', textContent: '加入场景' });
      add.addEventListener('click', () => { closeLibrary(); signals.modelRequested.dispatch({ libraryId: m.id }); });
      const del = Object.assign(document.createElement('button'), { type: 'button', textContent: '×', title: '删除模型', className: 'icon' });
      del.addEventListener('click', () => deleteModels([m.id], () => library.deleteModel(m.id), '确定从模型库删除这个模型吗？', '模型已删除'));
      li.append(add, del);
      return li;
    }));
  }

  // Deleting library models also removes every placed copy, from the project and both solutions.
  async function deleteModels(ids, run, question, done) {
    if (!window.confirm(question)) return;
    try {
      const removed = (await run()) ?? ids;
      const gone = new Set(removed);
      for (const p of [tool.project, tool.solutions.local, tool.solutions.online]) {
        if (p) p.assets = p.assets.filter((a) => !gone.has(a.libraryModelId));
      }
      if (tool.project) { ctx.markDirty(); scene.setProject(tool.project, tool.selectedWallId); }
      await reloadLibrary();
      libraryMessage(done);
    } catch (error) {
      libraryMessage(error.message);
    }
  }

  function deleteCategory(id) {
    if (id === DEFAULT_CATEGORY_ID) { libraryMessage('默认分类不能删除'); return; }
    const ids = tool.library.models.filter((m) => m.categoryId === id).map((m) => m.id);
    deleteModels(ids, () => library.deleteCategory(id), '删除分类会同时删除其中的全部模型，是否继续？', '分类及其模型已删除');
  }

  function openLibrary() { $('libraryWindow').hidden = false; libraryMessage(''); reloadLibrary().catch((e) => libraryMessage(e.message)); }
  function closeLibrary() { $('libraryWindow').hidden = true; }

  signals.libraryRequested.add(openLibrary);
  $('libraryClose').addEventListener('click', closeLibrary);
  $('libraryWindow').addEventListener('click', (e) => { if (e.target === $('libraryWindow')) closeLibrary(); });
  $('createCategoryButton').addEventListener('click', async () => {
    try {
      const category = await library.createCategory($('newCategoryInput').value);
      tool.library.selected = category.id;
      $('newCategoryInput').value = '';
      await reloadLibrary();
      libraryMessage('分类已创建');
    } catch (error) {
      libraryMessage(error.message);
    }
  });
  $('importGlbButton').addEventListener('click', () => $('glbInput').click());
  $('glbInput').addEventListener('change', async () => {
    const file = $('glbInput').files?.[0];
    $('glbInput').value = '';
    if (!file) return;
    $('importGlbButton').disabled = true;
    libraryMessage('正在导入模型…');
    try {
      await library.importModel(file, tool.library.selected);
      await reloadLibrary();
      libraryMessage(`${file.name} 已导入模型库`);
    } catch (error) {
      libraryMessage(error.message);
    } finally {
      $('importGlbButton').disabled = false;
    }
  });
  return { reload: reloadLibrary };
}
