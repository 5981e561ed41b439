// The scene themes' ids, in the order the theme picker shows them. The first is the fallback for
// an unknown id, so a stored theme that a later version dropped still opens.
export const SCENE_THEME_IDS = ['studio', 'paper', 'sunset', 'overcast', 'blueprint', 'mediterranean', 'twilight', 'night', 'verdant'];

export function sceneThemeId(id) {
  return SCENE_THEME_IDS.includes(id) ? id : SCENE_THEME_IDS[0];
}
