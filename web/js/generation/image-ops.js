// Canvas-backed image functions of the generation call (decode, encode, read a picked file).
export function browserImageOps(doc = globalThis.document) {
  return {
    async decode(dataUrl) {
      const image = new Image();
      image.src = dataUrl;
      await image.decode();
      return { width: image.naturalWidth, height: image.naturalHeight, image };
    },
    async encode(decoded, { canvasWidth, canvasHeight, drawWidth, drawHeight, offsetX = 0, offsetY = 0, mime, quality }) {
      const canvas = doc.createElement('canvas');
      canvas.width = canvasWidth;
      canvas.height = canvasHeight;
      const context = canvas.getContext('2d', { alpha: false });
      if (!context) throw new Error('图片预处理失败，无法创建画布');
      // Opaque white first: JPEG has no alpha and transparent pixels would turn black.
      context.fillStyle = '#ffffff';
      context.fillRect(0, 0, canvasWidth, canvasHeight);
      context.imageSmoothingEnabled = true;
      context.imageSmoothingQuality = 'high';
      context.drawImage(decoded.image, offsetX, offsetY, drawWidth, drawHeight);
      return canvas.toDataURL(mime, mime === 'image/jpeg' ? quality : undefined);
    },
    readFile(file) {
      return new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(String(reader.result ?? ''));
        reader.onerror = () => reject(reader.error);
        reader.readAsDataURL(file);
      });
    },
  };
}
