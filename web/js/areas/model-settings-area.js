// Wires the model catalogue into the main document: the one-time settings migration, the page's
// settings record and the read-only settings dialog.
import { provideHooks } from '../hooks.js';
import { els, state } from '../state.js';
import { defaultModelSettingsForSelection, loadStoredModelSettings } from '../models/default-model-settings.js';
import { migrateStoredModelSettings } from '../models/model-settings-migration.js';
import { renderDefaultModelSettings } from '../models/model-settings-dialog.js';

provideHooks({
  loadModelSettings: () => {
    migrateStoredModelSettings(window.localStorage);
    state.modelSettings = defaultModelSettingsForSelection(loadStoredModelSettings(window.localStorage));
  },
  modelSettingsOpened: () => {
    const body = els.modelSettingsOverlay?.querySelector('.model-settings-body');
    if (body) renderDefaultModelSettings(body);
  },
});
