export function App() {
  return (
    <main className="app-frame">
      <header className="app-title">
        <h1>Varnhelm</h1>
      </header>
      <p className="app-empty">No servers yet.</p>
    </main>
  );
}
