import { useEffect, useState, type ReactNode } from 'react';
import { Link, NavLink, Outlet, useLocation, useNavigate } from 'react-router';
import { ArrowLeftRight, History, KeyRound, LayoutDashboard, LogOut, Menu, Server, Settings, Waves, X } from 'lucide-react';
import { api } from '../api/endpoints';
import { useAuth } from './Auth';
import { ErrorBoundary } from './ErrorBoundary';

const NAV = [
  { to: '/', label: 'Dashboard', icon: LayoutDashboard, end: true },
  { to: '/machines', label: 'Machines', icon: Server, end: false },
  { to: '/sync-pairs', label: 'Sync Pairs', icon: ArrowLeftRight, end: false },
  { to: '/jobs', label: 'Jobs', icon: History, end: false },
  { to: '/ssh-keys', label: 'SSH Keys', icon: KeyRound, end: false },
  { to: '/settings', label: 'Settings', icon: Settings, end: false },
];

function navClass({ isActive }: { isActive: boolean }) {
  const base = 'flex items-center gap-2 rounded-md px-3 py-2 text-sm font-medium whitespace-nowrap transition-colors';
  return isActive ? `${base} bg-surface-raised text-accent` : `${base} text-muted hover:bg-surface-raised hover:text-fg`;
}

/** The application frame: top bar with navigation and logout, then the screen. */
export function Layout() {
  const navigate = useNavigate();
  const location = useLocation();
  const { signedOut } = useAuth();
  const [menuOpen, setMenuOpen] = useState(false);

  useEffect(() => setMenuOpen(false), [location.pathname]);

  const logout = async () => {
    try {
      await api.auth.logout();
    } catch {
      // Logging out locally still makes sense when the server cannot be reached.
    }
    signedOut();
    navigate('/login', { replace: true });
  };

  const links = (
    <>
      {NAV.map(({ to, label, icon: Icon, end }) => (
        <NavLink key={to} to={to} end={end} className={navClass}>
          <Icon className="h-4 w-4 shrink-0" aria-hidden />
          {label}
        </NavLink>
      ))}
    </>
  );

  return (
    <div className="min-h-screen bg-canvas">
      <header className="sticky top-0 z-40 border-b border-border bg-canvas-raised/95 backdrop-blur">
        {/* The whole navigation needs about 900 pixels on one line; below the
            lg width it sits behind the menu button instead of wrapping. */}
        <div className="mx-auto flex h-14 max-w-7xl items-center gap-4 px-4">
          <Link to="/" className="flex shrink-0 items-center gap-2 text-lg font-semibold text-fg">
            <Waves className="h-5 w-5 text-accent" aria-hidden />
            Tidewell
          </Link>
          <nav aria-label="Main" className="hidden flex-1 items-center gap-1 lg:flex">
            {links}
          </nav>
          <div className="ml-auto flex shrink-0 items-center gap-1 lg:ml-0">
            <button type="button" className="btn-ghost" onClick={logout}>
              <LogOut className="h-4 w-4" aria-hidden />
              <span className="hidden sm:inline">Logout</span>
              <span className="sr-only sm:hidden">Logout</span>
            </button>
            <button
              type="button"
              className="btn-icon lg:hidden"
              aria-label={menuOpen ? 'Close menu' : 'Open menu'}
              aria-expanded={menuOpen}
              aria-controls="mobile-nav"
              onClick={() => setMenuOpen((v) => !v)}
            >
              {menuOpen ? <X className="h-5 w-5" aria-hidden /> : <Menu className="h-5 w-5" aria-hidden />}
            </button>
          </div>
        </div>
        {menuOpen && (
          <nav id="mobile-nav" aria-label="Main" className="flex flex-col gap-1 border-t border-border px-4 py-2 lg:hidden">
            {links}
          </nav>
        )}
      </header>
      <main className="mx-auto max-w-7xl px-4 py-6">
        <ErrorBoundary key={location.pathname}>
          <Outlet />
        </ErrorBoundary>
      </main>
    </div>
  );
}

export function PageHeader({ title, subtitle, actions }: { title: string; subtitle?: string; actions?: ReactNode }) {
  return (
    <div className="mb-6 flex flex-wrap items-end justify-between gap-3">
      <div>
        <h1 className="text-2xl font-semibold">{title}</h1>
        {subtitle && <p className="mt-1 text-sm text-muted">{subtitle}</p>}
      </div>
      {actions && <div className="flex flex-wrap gap-2">{actions}</div>}
    </div>
  );
}
