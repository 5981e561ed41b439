// The picture of a model without a thumbnail of its own; apart from the importer, which the
// page loads only when a model is brought in.
export const FALLBACK_THUMBNAIL = '/AIModel2/icons/cube.webp';
