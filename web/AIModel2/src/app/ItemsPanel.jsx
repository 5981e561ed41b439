// The item catalogue's tab.
export function ItemsPanel() {
  return (
    <section className="dock-section" data-panel="items">
      <h3 className="dock-heading">物品</h3>
    </section>
  );
}
