// The fixture's probe: a window global with a member only automation reads.
export function offerProbe(part, { read }) {
  window.__seamFixtureProbe = { ...window.__seamFixtureProbe, [part]: read, fixtureOnlyMember: () => part };
}
