// The keyboard focus ring in the free and bird's-eye generation modes (support/focus-workspace.mjs).
import { testWorkspaceModes } from './support/focus-workspace.mjs';

testWorkspaceModes([['自由生成', 30], ['室内鸟瞰图', 32]]);
