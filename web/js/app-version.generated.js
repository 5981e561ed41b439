// Generated from VERSION by scripts/gen-app-version.mjs; do not edit.
export const CLIENT_APP_VERSION = "1.0.9";
