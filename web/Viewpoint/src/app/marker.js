// The camera marker: a fan of the field of view, a dashed centre line, a person figure, the
// direction handle and three labels. `u` keeps its size: 1 / scale on screen, and the
// picture's width / 1200 (at least 1) in the annotated export.
const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

export const handleDistance = (shorterSide, u) => clamp(0.12 * shorterSide, 64 * u, 110 * u);

function label(ctx, text, x, y, fill, u, width, height) {
  ctx.font = `bold ${12 * u}px sans-serif`;
  const w = ctx.measureText(text).width + 12 * u;
  const h = 20 * u;
  const bx = clamp(x, 0, Math.max(0, width - w));
  const by = clamp(y, 0, Math.max(0, height - h));
  ctx.fillStyle = fill;
  ctx.fillRect(bx, by, w, h);
  ctx.fillStyle = '#ffffff';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, bx + 6 * u, by + h / 2);
}

// Draws in picture pixels; the caller sets the transform.
export function drawCameraMarker(ctx, camera, width, height, u) {
  const s = Math.min(width, height);
  const cx = camera.x * width;
  const cy = camera.y * height;
  const a = (camera.angleDeg * Math.PI) / 180;
  const half = (camera.fovDeg * Math.PI) / 360;
  const radius = 0.34 * s;
  ctx.save();
  ctx.beginPath();
  ctx.moveTo(cx, cy);
  ctx.arc(cx, cy, radius, a - half, a + half);
  ctx.closePath();
  ctx.fillStyle = 'rgba(239, 68, 68, 0.16)';
  ctx.fill();
  ctx.lineWidth = 2 * u;
  ctx.strokeStyle = 'rgba(248, 113, 113, 0.9)';
  ctx.stroke();
  ctx.setLineDash([8 * u, 6 * u]);
  ctx.strokeStyle = 'rgba(220, 38, 38, 0.95)';
  ctx.beginPath();
  ctx.moveTo(cx, cy);
  ctx.lineTo(cx + Math.cos(a) * radius, cy + Math.sin(a) * radius);
  ctx.stroke();
  ctx.setLineDash([]);
  const k = clamp(0.025 * s, 11 * u, 24 * u);
  ctx.translate(cx, cy);
  ctx.rotate(a);
  ctx.fillStyle = '#dc2626';
  ctx.strokeStyle = '#7f1d1d';
  ctx.lineWidth = 1.5 * u;
  ctx.beginPath();
  ctx.ellipse(-0.1 * k, 0, 0.7 * k, 0.48 * k, 0, 0, Math.PI * 2);
  ctx.fill();
  ctx.stroke();
  ctx.beginPath();
  ctx.arc(0.72 * k, 0, 0.36 * k, 0, Math.PI * 2);
  ctx.fill();
  ctx.stroke();
  ctx.fillStyle = '#ffffff';
  ctx.beginPath();
  ctx.arc(0.9 * k, 0, 0.08 * k, 0, Math.PI * 2);
  ctx.fill();
  ctx.restore();
  const d = handleDistance(s, u);
  const hx = cx + Math.cos(a) * d;
  const hy = cy + Math.sin(a) * d;
  ctx.save();
  ctx.fillStyle = '#fbbf24';
  ctx.strokeStyle = '#78350f';
  ctx.lineWidth = 1.5 * u;
  ctx.beginPath();
  ctx.arc(hx, hy, 8 * u, 0, Math.PI * 2);
  ctx.fill();
  ctx.stroke();
  label(ctx, '站位', cx + 14 * u, cy - 30 * u, 'rgba(185, 28, 28, 0.94)', u, width, height);
  label(ctx, '朝向', hx + 12 * u, hy - 10 * u, 'rgba(146, 64, 14, 0.94)', u, width, height);
  label(ctx, `${camera.angleDeg}° / FOV ${camera.fovDeg}°`, cx - 40 * u, cy + 18 * u, 'rgba(15, 23, 42, 0.88)', u, width, height);
  ctx.restore();
}
