// Lengths and areas as the user reads them: metres, millimetres or feet and inches. Scene values
// are always metres.
export const METRES_PER_INCH = 0.0254;
const SQUARE_FEET_PER_SQUARE_METRE = 1 / (12 * METRES_PER_INCH) ** 2;

/**
 * A length in metres for display: "3.46 m", "3456 mm" or `11' 4"` (to the nearest inch).
 * Anything that is not a finite number reads as an empty text.
 */
export function formatLength(m, { unit = 'metric', metricNotation = 'meters' } = {}) {
  if (typeof m !== 'number' || !Number.isFinite(m)) return '';
  if (unit === 'imperial') {
    const inches = Math.round(Math.abs(m) / METRES_PER_INCH);
    // Rounding to the inch first carries 11.6" into the next foot.
    const sign = inches > 0 && m < 0 ? '-' : '';
    return `${sign}${Math.floor(inches / 12)}' ${inches % 12}"`;
  }
  if (metricNotation === 'millimeters') return `${Math.round(m * 1000) || 0} mm`;
  const text = m.toFixed(2);
  return `${text === '-0.00' ? '0.00' : text} m`;
}

/** An area in square metres for display: "12.3 m²", or square feet for imperial. */
export function formatArea(m2, { unit = 'metric' } = {}) {
  if (typeof m2 !== 'number' || !Number.isFinite(m2)) return '';
  return unit === 'imperial' ? `${(m2 * SQUARE_FEET_PER_SQUARE_METRE).toFixed(1)} ft²` : `${m2.toFixed(1)} m²`;
}
