// The main document's one state record and its element table.
import {
  CLIENT_PARAMS,
  CLIENT_APP_VERSION,
  DEFAULT_APP_ID,
  DEFAULT_PLATFORM,
  DEFAULT_SERVER_URL,
  DEFAULT_HISTORY_THUMB_SIZE,
  MIN_WORKSPACE_WIDTH,
} from './client-params.js';
import { DEFAULT_MODE } from './modes.js';

// Drafts and model catalogues belong to the generation workspace; until it lands each mode
// keeps an empty draft so the shared image list has a home.
const GENERATION_MODES = ['自由生成', '室内鸟瞰图', '毛胚图渲染', '3D塑膜渲染', '视角图生成', '图片精修'];

export function createState() {
  const modeDrafts = Object.fromEntries(GENERATION_MODES.map((mode) => [mode, { prompt: '', images: [] }]));
  return {
    serverUrl: DEFAULT_SERVER_URL,
    appId: DEFAULT_APP_ID,
    platform: DEFAULT_PLATFORM,
    appVersion: CLIENT_APP_VERSION,
    appName: CLIENT_PARAMS.appName,
    loading: false,
    heartbeatTimer: null,
    latencyTimer: null,
    latencyLoading: false,
    preparingGeneration: false,
    activeGenerationTaskCount: 0,
    generationTasks: [],
    generationDebugRows: [],
    session: null,
    clientConfig: null,
    projects: [],
    activeProjectId: '',
    historyImages: [],
    customPrompts: [],
    customInteriorStyles: [],
    editingInteriorStyleId: '',
    styleReferenceImages: [],
    styleAnalysisCache: {},
    smartPromptEvidenceCache: {},
    smartPromptRunning: false,
    modeDrafts,
    uploadedImages: modeDrafts[DEFAULT_MODE].images,
    activeMode: DEFAULT_MODE,
    editingCustomPromptId: '',
    historyWidth: MIN_WORKSPACE_WIDTH,
    historyThumbSize: DEFAULT_HISTORY_THUMB_SIZE,
    historyCollapsed: false,
    historyDetached: false,
    resizingHistory: false,
    historyImageViewer: {
      items: [],
      index: 0,
      zoom: 1,
      x: 0,
      y: 0,
      dragging: false,
      dragStartX: 0,
      dragStartY: 0,
      dragBaseX: 0,
      dragBaseY: 0,
      title: '',
      kicker: '',
    },
    modelSettings: {},
  };
}

export const state = createState();

export const ELEMENT_IDS = [
  'loginShell', 'appTitle', 'noticeTitle', 'refreshNotice', 'noticeContent', 'updateHint',
  'loginForm', 'loginUpdateHint', 'updateLines', 'primaryUpdateLine', 'downloadUpdate',
  'backupUpdateLine', 'downloadBackupUpdate', 'updateDownloadStatus', 'updateDownloadProgress',
  'cancelUpdateDownload', 'installDownloadedUpdate', 'username', 'password', 'remember', 'clearSaved',
  'loginButton', 'showRegisterButton', 'loginMessage',
  'registerForm', 'inviteCode', 'registerFields', 'registerUsername', 'registerEmail', 'registerPassword',
  'registerConfirmPassword', 'registerButton', 'backToLoginButton', 'registerMessage',
  'appShell', 'workspaceTitle', 'sessionConnectionMessage', 'accountBalance', 'refreshBalanceButton',
  'networkTestButton', 'billingButton', 'modelSettingsButton',
  'tarvikWorkspace', 'tarvik2Workspace', 'tarvik2Loading', 'tarvik2LoadingText', 'videoMasterWorkspace',
  'viewpointWorkspace', 'quickModelingWorkspace', 'workspaceGrid', 'inputPanel', 'promptInput',
  'generateButton', 'generationMessage', 'historyResizeHandle', 'historyPanel', 'historyList',
  'customPromptOverlay', 'retouchEditorOverlay', 'historyImageViewerOverlay', 'modelSettingsOverlay',
  'closeModelSettings', 'modelSettingsLogoutButton', 'roughAnnotationOverlay', 'styleSettingsOverlay',
  'smartPromptOverlay',
  // Tool frames are created on first entry into their mode; refreshElements picks them up.
  'tarvikFrame', 'tarvik2Frame', 'videoMasterFrame', 'viewpointFrame', 'quickModelingFrame',
];

export const els = {};

export function refreshElements(doc = document) {
  for (const id of ELEMENT_IDS) {
    els[id] = doc.getElementById(id) || undefined;
  }
  return els;
}
