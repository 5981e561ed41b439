// The user's own GLB models by category, kept in the tool's browser database across projects.
// Every change is one transaction, so a failure leaves the library as it was.
export const DB_NAME = 'corvane-tarvik-model-library';
export const DEFAULT_CATEGORY_ID = 'category-default';
export const MAX_MODEL_BYTES = 100 * 1024 * 1024;

const wrapRequest = (request) => new Promise((resolve, reject) => {
  request.onsuccess = () => resolve(request.result);
  request.onerror = () => reject(new Error(request.error?.message || '模型库操作失败'));
});

const done = (tx) => new Promise((resolve, reject) => {
  tx.oncomplete = () => resolve();
  tx.onerror = () => reject(new Error(tx.error?.message || '模型库保存失败'));
  tx.onabort = () => reject(new Error(tx.error?.message || '模型库操作已取消'));
});

const collator = new Intl.Collator('zh-CN');

export function openModelLibrary({ indexedDB = globalThis.indexedDB, now = () => new Date(), uuid = () => crypto.randomUUID() } = {}) {
  let dbPromise = null;
  const db = () => {
    dbPromise ??= new Promise((resolve, reject) => {
      const request = indexedDB.open(DB_NAME, 1);
      request.onupgradeneeded = () => {
        const d = request.result;
        if (!d.objectStoreNames.contains('categories')) d.createObjectStore('categories', { keyPath: 'id' });
        if (!d.objectStoreNames.contains('models')) d.createObjectStore('models', { keyPath: 'id' }).createIndex('categoryId', 'categoryId', { unique: false });
      };
      request.onsuccess = async () => {
        const d = request.result;
        try {
          const tx = d.transaction('categories', 'readwrite');
          const store = tx.objectStore('categories');
          if (!(await wrapRequest(store.get(DEFAULT_CATEGORY_ID)))) {
            store.put({ id: DEFAULT_CATEGORY_ID, name: '未分类', createdAt: now().toISOString(), locked: true });
          }
          await done(tx);
          resolve(d);
        } catch (error) {
          reject(error);
        }
      };
      request.onerror = () => reject(new Error(request.error?.message || '模型库操作失败'));
    });
    return dbPromise;
  };

  async function list() {
    const d = await db();
    const tx = d.transaction(['categories', 'models'], 'readonly');
    const [categories, models] = await Promise.all([wrapRequest(tx.objectStore('categories').getAll()), wrapRequest(tx.objectStore('models').getAll())]);
    categories.sort((a, b) => (b.locked === true) - (a.locked === true) || collator.compare(a.name, b.name));
    const rows = models.map(({ data, ...rest }) => rest).sort((a, b) => collator.compare(a.name, b.name));
    return { categories, models: rows };
  }

  async function createCategory(rawName) {
    const name = String(rawName ?? '').trim().slice(0, 30);
    if (!name) throw new Error('请输入分类名称');
    const d = await db();
    const tx = d.transaction('categories', 'readwrite');
    const store = tx.objectStore('categories');
    const all = await wrapRequest(store.getAll());
    // Names are compared without regard to letter case.
    if (all.some((c) => c.name.toLocaleLowerCase() === name.toLocaleLowerCase())) {
      tx.abort();
      throw new Error('分类名称已经存在');
    }
    const category = { id: uuid(), name, createdAt: now().toISOString(), locked: false };
    store.put(category);
    await done(tx);
    return category;
  }

  async function deleteCategory(id) {
    if (id === DEFAULT_CATEGORY_ID) throw new Error('默认分类不能删除');
    const d = await db();
    const tx = d.transaction(['categories', 'models'], 'readwrite');
    const models = tx.objectStore('models');
    const ids = await wrapRequest(models.index('categoryId').getAllKeys(id));
    for (const key of ids) models.delete(key);
    tx.objectStore('categories').delete(id);
    await done(tx);
    return ids;
  }

  async function importModel(file, categoryId) {
    const fileName = String(file?.name ?? '');
    if (!fileName.toLowerCase().endsWith('.glb')) throw new Error('第一版仅支持GLB模型');
    if (!file.size || file.size > MAX_MODEL_BYTES) throw new Error('GLB模型为空或超过100MB');
    const data = await file.arrayBuffer();
    const d = await db();
    const tx = d.transaction(['categories', 'models'], 'readwrite');
    if (!(await wrapRequest(tx.objectStore('categories').get(categoryId)))) {
      tx.abort();
      throw new Error('所选模型分类不存在');
    }
    const model = {
      id: uuid(), categoryId, name: fileName.replace(/\.glb$/i, ''), fileName, size: data.byteLength, createdAt: now().toISOString(), data,
    };
    tx.objectStore('models').put(model);
    await done(tx);
    const { data: _bytes, ...row } = model;
    return row;
  }

  async function deleteModel(id) {
    const d = await db();
    const tx = d.transaction('models', 'readwrite');
    tx.objectStore('models').delete(id);
    await done(tx);
  }

  async function readModelBytes(id) {
    const d = await db();
    const model = await wrapRequest(d.transaction('models', 'readonly').objectStore('models').get(id));
    if (!model?.data) throw new Error('模型文件不存在，请在模型库中重新导入');
    return model.data;
  }

  return { list, createCategory, deleteCategory, importModel, deleteModel, readModelBytes, ready: () => db() };
}
