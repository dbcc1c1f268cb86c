// The same drawing as the window icon, so the page carries it once (scripts/make-logo.mjs).
export function AppLogo({ size = 32 }: { size?: number }) {
    return <img className="app-logo" src="/logo.svg" width={size} height={size} alt="Veltra logo" draggable={false} />;
}
