// The names of the events the editor's parts send one another on the page's window, in one place:
// a dispatch and its listeners take the name from here, so neither can drift from the other.
// Automation and the tests send some of them from outside the bundle by these same names. The one
// other, a model export's result, is named in app/capture/exports.js: that module is loaded on its
// own, with only the host channel beside it, where exports are tested.

// Ends the run an armed tool has in progress (points clicked, a chain of walls); the tool stays armed.
export const TOOL_CANCEL_EVENT = 'tool:cancel';

// A capture is about to read the view, and has read it: editor-only aids hide in between.
export const BEFORE_CAPTURE_EVENT = 'thumbnail:before-capture';
export const AFTER_CAPTURE_EVENT = 'thumbnail:after-capture';

// A picture of the view: asked for (`detail` the request), called off, made, refused.
export const THUMBNAIL_REQUEST_EVENT = 'camera-controls:generate-thumbnail';
export const THUMBNAIL_CANCEL_EVENT = 'camera-controls:cancel-thumbnail';
export const THUMBNAIL_READY_EVENT = 'camera-controls:thumbnail-ready';
export const THUMBNAIL_ERROR_EVENT = 'camera-controls:thumbnail-error';

// The walk-through's photo (its key or button).
export const PHOTO_EVENT = 'roam:photo';

// Items: one placed in the scene; one dragged from the catalogue moving over the view, and dropped.
export const PLACED_EVENT = 'items:placed';
export const DRAG_MOVE_EVENT = 'items:drag-move';
export const DROP_EVENT = 'items:drop';

// The orbit camera sent to a position and target.
export const GO_TO_POSITION_EVENT = 'camera:go-to-position';

// The scene emptied for a new drawing, and a project package restored over it.
export const SCENE_RESET_EVENT = 'editor:scene-reset';
export const PROJECT_RESTORED_EVENT = 'ormvel:project-restored';
