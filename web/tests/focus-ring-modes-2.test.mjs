// The keyboard focus ring in the bare-room and 3D model render modes (support/focus-workspace.mjs).
import { testWorkspaceModes } from './support/focus-workspace.mjs';

testWorkspaceModes([['毛胚图渲染', 32], ['3D塑膜渲染', 30]]);
