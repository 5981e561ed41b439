// The bytes of a building-editor export, from the main document to the native save session. The
// editor hands an export over once (an ArrayBuffer, which it transfers, or a Blob); this module
// slices it and picks the writer of each slice:
//   - the shell's extension, when the start handed this window's web process a descriptor of the
//     session's staging file (`directWrite`): the slice is written from this document's memory and
//     only its length crosses, to be counted;
//   - the upload route otherwise, or from the slice where the extension lost its descriptor: the
//     slice is posted with the session's token;
//   - base64 through the bridge when the start offered no token.
// The token stays in this document; the editor learns only that whole exports are taken.
import { invoke as bridgeInvoke, uploadBytes as bridgeUploadBytes } from './bridge.js';

export const SLICE_BYTES = 4194304;
export const UPLOAD_ROUTE = 'model-export';
export const NO_SESSION = '模型导出会话不存在或已经结束';
export const BAD_DATA = '模型导出数据无效';
export const READ_FAILED = '读取模型导出数据失败';
// The native side's cap on a whole export, and its words, which the extension answers too.
export const TOTAL_LIMIT = 1073741824;
export const TOO_LARGE = '模型文件超过1GB安全上限';
// What the extension answers for a session whose descriptor it does not hold (never handed, or
// gone with a new document); the rest of the export is then posted.
export const NO_DESCRIPTOR = 'no descriptor for this save';

const extensionWriter = () => (typeof globalThis.__corvaneSaveWrite === 'function' ? globalThis.__corvaneSaveWrite : null);

function base64Of(view) {
  let text = '';
  for (let i = 0; i < view.length; i += 0x8000) text += String.fromCharCode.apply(null, view.subarray(i, i + 0x8000));
  return btoa(text);
}

// The export as slices of bytes: views of a buffer (no copy), or a blob read slice by slice.
function slicesOf(data) {
  if (data instanceof ArrayBuffer || ArrayBuffer.isView(data)) {
    const view = data instanceof ArrayBuffer ? new Uint8Array(data) : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    return { size: view.byteLength, read: async (from, to) => view.subarray(from, to) };
  }
  if (typeof Blob === 'function' && data instanceof Blob) {
    return {
      size: data.size,
      read: async (from, to) => {
        try {
          return new Uint8Array(await data.slice(from, to).arrayBuffer());
        } catch {
          throw new Error(READ_FAILED);
        }
      },
    };
  }
  return null;
}

export function createModelExportTransport({ invoke = bridgeInvoke, uploadBytes = bridgeUploadBytes, writer = extensionWriter, totalLimit = TOTAL_LIMIT } = {}) {
  // Open sessions: id -> { token, direct, taken }.
  const sessions = new Map();

  // The note of the slice the extension wrote last, still in flight: the next slice is written
  // while the native side counts and copies this one. Every write appends where the save's bytes
  // end, and a note counts only where the counted bytes end, so the order of the bytes holds.
  async function writeSlice(sessionId, session, offset, view, inFlight) {
    const write = session.direct ? writer() : null;
    if (write) {
      const failed = write(sessionId, offset, view);
      if (!failed) {
        if (inFlight) await inFlight;
        const noted = invoke('note_model_export_written', { sessionId, uploadToken: session.token, offset, length: view.byteLength });
        noted.catch(() => {});  // awaited with the next slice or at the end
        return { noted };
      }
      if (inFlight) await inFlight.catch(() => {});
      if (failed === TOO_LARGE) throw new Error(failed);
      if (failed !== NO_DESCRIPTOR) throw new Error(`写入模型导出分块失败: ${failed}`);
      session.direct = false;
    }
    if (inFlight) await inFlight;
    if (session.token && typeof globalThis.fetch === 'function') {
      // The route takes a buffer of its own: a view of a buffer the extension read is pinned.
      const own = view.byteOffset === 0 && view.byteLength === view.buffer.byteLength ? view.buffer : view.slice().buffer;
      return { answer: await uploadBytes(UPLOAD_ROUTE, { session: sessionId, offset: String(offset) }, session.token, own) };
    }
    return { answer: await invoke('append_model_export_chunk', { sessionId, chunkBase64: base64Of(view) }) };
  }

  return {
    // A start's answer as the editor gets it: the token and the writer stay here.
    opened(sessionId, answer) {
      if (!answer || typeof answer !== 'object' || answer.cancelled === true) return answer;
      const { uploadToken, directWrite, ...rest } = answer;
      sessions.set(sessionId, {
        token: typeof uploadToken === 'string' ? uploadToken : '',
        direct: directWrite === true,
        taken: false,
      });
      return { ...rest, wholeBytes: true };
    },

    // Writes a whole export into its session, slice after slice, each where the last one ended.
    async write(sessionId, data) {
      const session = sessions.get(sessionId);
      if (!session) throw new Error(NO_SESSION);
      const source = slicesOf(data);
      if (!source || session.taken) throw new Error(BAD_DATA);
      session.taken = true;
      // Refused before the first byte, on whichever route it would go.
      if (source.size > totalLimit) throw new Error(TOO_LARGE);
      let bytesWritten = 0;
      let inFlight = null;
      for (let offset = 0; offset < source.size; offset += SLICE_BYTES) {
        const view = await source.read(offset, Math.min(offset + SLICE_BYTES, source.size)).catch(async (error) => {
          await inFlight?.catch(() => {});
          throw error;
        });
        // A session ended meanwhile (a cancel, a new editor document) takes no more.
        if (sessions.get(sessionId) !== session) {
          await inFlight?.catch(() => {});
          throw new Error(NO_SESSION);
        }
        const { noted, answer } = await writeSlice(sessionId, session, offset, view, inFlight);
        inFlight = noted ?? null;
        if (answer !== undefined) bytesWritten = answer?.bytesWritten ?? offset + view.byteLength;
      }
      if (inFlight) bytesWritten = (await inFlight)?.bytesWritten ?? source.size;
      return { bytesWritten };
    },

    ended(sessionId) {
      sessions.delete(sessionId);
    },

    // Every open session is cancelled natively (the editor's document that opened them is gone).
    endAll() {
      const ids = [...sessions.keys()];
      sessions.clear();
      return Promise.all(ids.map((sessionId) => invoke('cancel_model_export_save', { sessionId }).catch(() => null)));
    },

    openSessions: () => [...sessions.keys()],
  };
}
