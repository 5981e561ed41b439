import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  preprocessPlan, optimizeGenerationImage, buildImageGenerationBody, extractGeneratedImages,
  requestNewApiImageGeneration, adaptSingleGrokReferenceAspectRatio, historyRecordFor,
} from '../js/generation/generation-call.js';

test('preprocessing shrinks the longest edge and recompresses only large bodies', () => {
  const cases = [
    [{ width: 4000, height: 3000, chars: 1000 }, {}, { reencode: true, outputWidth: 2048, outputHeight: 1536, mime: 'image/jpeg' }],
    [{ width: 1000, height: 800, chars: 4_000_000 }, {}, { reencode: true, outputWidth: 1000, outputHeight: 800, mime: 'image/jpeg', reason: '请求体过大压缩' }],
    [{ width: 1000, height: 800, chars: 3_000_000 }, {}, { reencode: false, reason: '无需压缩' }],
    [{ width: 1500, height: 1500, chars: 4_000_000 }, { preserveLossless: true }, { reencode: false }],
    [{ width: 4000, height: 1000, chars: 10 }, { preserveLossless: true }, { reencode: true, mime: 'image/png', reason: '最长边缩放到 2048并保持PNG无损' }],
    [{ width: 4000, height: 3000, chars: 10 }, { maxEdge: 100 }, { reencode: true, outputWidth: 512, outputHeight: 384 }],
    [{ width: 4000, height: 3000, chars: 10 }, { maxEdge: 3072 }, { reencode: true, outputWidth: 3072, outputHeight: 2304 }],
  ];
  for (const [size, options, expected] of cases) {
    const plan = preprocessPlan(size, options);
    for (const [key, value] of Object.entries(expected)) assert.equal(plan[key], value, `${JSON.stringify(size)} ${key}`);
  }
});

const fakeOps = (sizes = {}) => ({
  decode: async (url) => ({ width: sizes[url]?.[0] ?? 100, height: sizes[url]?.[1] ?? 100 }),
  encode: async (_decoded, layout) => `data:${layout.mime};base64,${'A'.repeat(layout.encodedLength ?? 10)}#${layout.canvasWidth}x${layout.canvasHeight}`,
  readFile: async (file) => file.dataUrl,
});

test('a resize is always sent; recompression that does not pay keeps the input', async () => {
  const big = `data:image/png;base64,${'B'.repeat(20)}`;
  const resized = await optimizeGenerationImage(big, 'a', {}, { ...fakeOps({ [big]: [4000, 3000] }), encode: async (_d, l) => `data:image/jpeg;base64,${'C'.repeat(100)}#${l.canvasWidth}` });
  assert.equal(resized.preprocess.optimized, true, 'longer JPEG still sent after a resize');
  assert.match(resized.dataUrl, /#2048$/);
  const huge = `data:image/png;base64,${'B'.repeat(3_600_000)}`;
  const kept = await optimizeGenerationImage(huge, 'b', {}, { ...fakeOps({ [huge]: [1000, 800] }), encode: async () => `data:image/jpeg;base64,${'C'.repeat(3_700_000)}` });
  assert.equal(kept.dataUrl, huge);
  assert.equal(kept.preprocess.optimized, false);
});

test('provider bodies by route', () => {
  const rows = (n) => Array.from({ length: n }, (_, i) => ({ dataUrl: `data:image/png;base64,${i}` }));
  assert.deepEqual(buildImageGenerationBody({ provider: 'seedream', model: 's', prompt: 'p', providerParams: { size: '2048x2048' } }, rows(1)).image, 'data:image/png;base64,0');
  assert.deepEqual(buildImageGenerationBody({ provider: 'seedream', model: 's', providerParams: {} }, rows(2)).image, ['data:image/png;base64,0', 'data:image/png;base64,1']);
  const grok = buildImageGenerationBody({ provider: 'grok', model: 'g', imageCount: 4 }, rows(1));
  assert.equal(grok.n, 1);
  assert.deepEqual(grok.image, { type: 'image_url', url: 'data:image/png;base64,0' });
  assert.equal(buildImageGenerationBody({ provider: 'grok', model: 'g', imageCount: 9 }, []).n, 4);
  assert.throws(() => buildImageGenerationBody({ provider: 'grok' }, rows(4)), /最多支持 3 张/);
  const openai = buildImageGenerationBody({ provider: 'openai', model: 'o', imageCount: 2, providerParams: { quality: '' } }, rows(2));
  assert.deepEqual(Object.keys(openai).sort(), ['image', 'images', 'input_image', 'model', 'n', 'prompt']);
  assert.equal(openai.prompt, '根据输入图片生成高质量家装效果图');
});

test('result extraction: saved images first, raw candidates otherwise', () => {
  const saved = extractGeneratedImages({ generatedImages: [{ filePath: '/a.png' }, { filePath: '/a.png' }, { name: 'x' }] });
  assert.equal(saved.length, 1);
  assert.equal(saved[0].filePath, '/a.png');
  const raw = extractGeneratedImages({ data: { data: [{ b64_json: 'data:image/png;base64,QUJD' }, { url: 'https://x/y.png' }] } });
  assert.deepEqual(raw.map((image) => image.url), ['data:image/png;base64,QUJD', 'https://x/y.png']);
  const gemini = extractGeneratedImages({ candidates: [{ content: { parts: [{ inlineData: { mimeType: 'image/jpeg', data: 'QQ==' } }] } }] });
  assert.equal(gemini[0].url, 'data:image/jpeg;base64,QQ==');
});

function deps(overrides = {}) {
  const calls = [];
  const answers = {
    resolve_generated_image_output: { directory: '/out/p/自由生成', root: '/out', folder: 'p' },
    prepare_generation_history_references: (args) => args.referenceImages.map((ref, i) => ({ ...ref, dataUrl: undefined, path: `/out/ref/${i}.png` })),
    client_generate_image: { generatedImages: [{ filePath: '/out/p/1.png' }] },
    ...overrides.answers,
  };
  return {
    calls,
    invoke: async (name, args) => {
      calls.push({ name, args });
      const answer = answers[name];
      return typeof answer === 'function' ? answer(args) : answer;
    },
    listen: async () => () => {},
    session: { accessToken: 'managed-session', apiKey: 'managed-session', userId: 7 },
    baseUrl: 'http://127.0.0.1:3001/gateway/newapi/',
    ops: fakeOps(),
  };
}

const img = (n) => ({ id: `i${n}`, name: `photo${n}.png`, native: true, path: `/p/${n}.png`, url: `data:image/png;base64,${'P'.repeat(n)}`, size: n });

test('input checks refuse before any native call', async () => {
  const cases = [
    [{ model: 'grok-imagine-image', provider: 'grok', prompt: 'p', images: [1, 2, 3, 4].map(img) }, /Grok 图片编辑最多支持 3 张/],
    [{ model: 'gpt-image-2', provider: 'openai', prompt: 'p', images: Array.from({ length: 11 }, (_, i) => img(i + 1)) }, /超过 10 张上限/],
    [{ model: 'gpt-image-2', provider: 'openai', mode: '毛胚图渲染', topViewType: 'rough', images: [] }, /毛胚图渲染需要先上传毛胚房实景照片/],
    [{ model: 'gpt-image-2', provider: 'openai', mode: '图片精修', prompt: 'x', images: [] }, /图片精修需要先上传原图/],
    [{ model: '', provider: 'openai', prompt: 'x', images: [] }, /请先选择生成模型/],
    [{ model: 'm', provider: 'openai', prompt: '', images: [] }, /请上传图片或填写提示词/],
  ];
  for (const [request, message] of cases) {
    const d = deps();
    await assert.rejects(requestNewApiImageGeneration(request, null, d), message);
    assert.equal(d.calls.length, 0, String(message));
  }
  const d = deps();
  d.session = { accessToken: 'managed-session', apiKey: 'short', userId: 7 };
  await assert.rejects(requestNewApiImageGeneration({ model: 'm', prompt: 'p' }, null, d), /Key 无效/);
});

test('an annotated rough request stores each reference copy from its own photo', async () => {
  const photos = [img(1), img(2), img(3)];
  const marked = { name: '毛胚原图-彩色区域标注.png', native: true, url: 'data:image/png;base64,MARK', dataUrl: 'data:image/png;base64,MARK' };
  const legend = { name: '毛胚原图-颜色标注说明.png', native: true, url: 'data:image/png;base64,LEGEND', dataUrl: 'data:image/png;base64,LEGEND' };
  const request = {
    model: 'gpt-image-2', provider: 'openai', mode: '毛胚图渲染', topViewType: 'rough', prompt: 'p',
    images: [marked, legend, photos[1], photos[2]],
    historyReferenceImages: photos.map((p) => ({ id: p.id, name: p.name, path: p.path })),
    historyReferencePayloads: [{ name: photos[0].name, dataUrl: photos[0].url }],
    historyReferenceInputIndices: [-1, 2, 3],
  };
  const d = deps();
  await requestNewApiImageGeneration(request, null, d);
  const refs = d.calls.find((c) => c.name === 'prepare_generation_history_references').args.referenceImages;
  assert.deepEqual(refs.map((r) => r.dataUrl), photos.map((p) => p.url));
  const native = d.calls.find((c) => c.name === 'client_generate_image').args.request;
  assert.deepEqual(native.images.map((row) => row.name), ['毛胚原图-彩色区域标注.png', '毛胚原图-颜色标注说明.png', 'photo2.png', 'photo3.png']);
  assert.equal(native.output_dir, '/out/p/自由生成');
  assert.equal(native.newapi_base_url, 'http://127.0.0.1:3001/gateway/newapi');
  assert.match(native.progress_id, /[0-9a-f-]{36}/);
  // A retry of the same request does not copy the references again.
  await requestNewApiImageGeneration(request, null, d);
  assert.equal(d.calls.filter((c) => c.name === 'prepare_generation_history_references').length, 1);
  assert.equal(d.calls.filter((c) => c.name === 'resolve_generated_image_output').length, 1);
});

test('progress is forwarded only for this call and known stages', async () => {
  const stages = [];
  let handler;
  const d = deps({
    answers: {
      client_generate_image: (args) => {
        handler({ payload: { progressId: 'other', stage: 'image_download' } });
        handler({ payload: { progressId: args.request.progress_id, stage: 'bogus' } });
        handler({ payload: { progressId: args.request.progress_id, stage: 'response_receive' } });
        return { generatedImages: [] };
      },
    },
  });
  d.listen = async (_event, fn) => { handler = fn; return () => { handler = () => stages.push('late'); }; };
  await requestNewApiImageGeneration({ model: 'gpt-image-2', provider: 'openai', prompt: 'p', images: [] }, (s) => stages.push(s), d);
  assert.deepEqual(stages, ['response_receive']);
});

test('a single Grok reference is padded to the requested ratio; auto leaves it', async () => {
  const row = { dataUrl: 'data:image/png;base64,X', preprocess: {} };
  const ops = fakeOps({ 'data:image/png;base64,X': [1000, 1000] });
  const padded = await adaptSingleGrokReferenceAspectRatio(row, '16:9', ops);
  assert.equal(padded.preprocess.aspectFitMode, 'contain-white-padding');
  assert.match(padded.dataUrl, /^data:image\/png/);
  assert.equal(padded.preprocess.outputWidth / padded.preprocess.outputHeight > 1.7, true);
  assert.equal(await adaptSingleGrokReferenceAspectRatio(row, 'auto', ops), row);
});

test('a failing second sidecar marks only that image pending', async () => {
  const { persistGeneratedImages } = await import('../js/generation/persist-results.js');
  let n = 0;
  const calls = [];
  const invoke = async (name, args) => {
    calls.push(args);
    n += 1;
    if (n === 2) throw '写入生成历史详情失败 /out/2.png: disk full';
    return { generation: { id: 'g', referenceImages: [{ path: '/ref/0.png' }] } };
  };
  const project = { id: 'p', name: '样板间', images: [{ filePath: '/out/1.png', old: true }] };
  const outcome = await persistGeneratedImages(
    { model: 'm', mode: '自由生成', historyReferencesPrepared: true },
    { generatedImages: [{ filePath: '/out/1.png' }, { filePath: '/out/2.png' }] },
    { invoke, project },
  );
  assert.equal(outcome.historyIndexPending, true);
  assert.deepEqual(outcome.generated.map((image) => Boolean(image.historyIndexPending)), [false, true]);
  assert.equal(project.images.length, 2, 'the older entry of the same file is replaced');
  assert.equal(calls[0].referenceImages, undefined, 'prepared references are not sent again');
  assert.deepEqual(outcome.generated[1].generation.referenceImages, [{ path: '/ref/0.png' }]);
  await assert.rejects(persistGeneratedImages({}, { generatedImages: [] }, { invoke, project }), /没有找到图片地址/);
});

test('the tool context of a viewpoint or quick-modelling request goes into the history record', () => {
  const quick = { sourceName: '白模.png', room: null, promptVersion: 1 };
  const viewpoint = { sourceName: '顶视3D图.png', camera: { x: 1, y: 2 }, promptVersion: 1 };
  const cases = [
    [{ mode: '3D塑膜渲染', quickModeling: quick }, {}, { viewpoint: null, quickModeling: quick }],
    [{ mode: '视角图生成', viewpoint }, {}, { viewpoint }],
    [{ mode: '自由生成' }, {}, { viewpoint: null }],
    [{ mode: '3D塑膜渲染', quickModeling: quick }, { quickModeling: { ...quick, sourceName: '已存.png' } }, { quickModeling: { ...quick, sourceName: '已存.png' } }],
  ];
  for (const [request, stored, expected] of cases) {
    const record = historyRecordFor(request, {}, { stored, createdAt: 't' });
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(record[key], value, `${request.mode} ${key}`);
    if (!('quickModeling' in expected)) assert.equal('quickModeling' in record, false, `${request.mode} keeps its shape`);
  }
});
