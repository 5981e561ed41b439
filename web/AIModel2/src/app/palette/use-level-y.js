// Where the selected storey is drawn, for the tools that catch clicks on its floor: the level layout
// moves storeys apart (exploded, solo, by hand), so a plane at the storey's own height would miss.
import { useMemo } from 'react';
import { useStore } from 'zustand';
import { levelLayout } from '../../geometry/level-layout.js';

export function useLevelY(store, editor, levelId, active = true) {
  const levelMode = useStore(editor, (s) => s.levelMode);
  const manual = useStore(editor, (s) => s.manualLevelOffsets);
  const nodes = useStore(store, (s) => s.nodes);
  return useMemo(() => (active ? levelLayout(nodes, { mode: levelMode, levelId, manual }).get(levelId)?.y ?? 0 : 0),
    [active, nodes, levelMode, levelId, manual]);
}
