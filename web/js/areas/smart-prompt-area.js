// Smart prompt and style analysis for the generation workspace, offered as hooks: the
// workspace installs its host once (smartPromptInstall) and calls the others by name.
import { provideHooks } from '../hooks.js';
import { installSmartPromptDialog, openSmartPromptDialog, closeSmartPromptDialog, generateSmartPrompt } from '../smart-prompt/smart-prompt-dialog.js';
import { analyzeTopViewStyle, extractAnalysisText } from '../style-analysis/style-analysis.js';

provideHooks({
  smartPromptInstall: installSmartPromptDialog,
  openSmartPromptDialog,
  closeSmartPromptDialog,
  generateSmartPrompt,
  analyzeTopViewStyle,
  extractAnalysisText,
});
