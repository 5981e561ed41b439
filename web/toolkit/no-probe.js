// What a tool's probe module (src/probe.js) is in the shipped build: an offer that does nothing.
// Marked free of side effects, so the bundler drops every call and what it would have offered.
/* @__NO_SIDE_EFFECTS__ */
export function offerProbe() {}
