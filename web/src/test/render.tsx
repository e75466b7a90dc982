import { render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { AppRoutes } from '../App';
import { AuthProvider } from '../components/Auth';
import { ToastProvider } from '../components/Toasts';

/** Shows the current path so tests can see where navigation went. */
function PathProbe() {
  const location = useLocation();
  return <output data-testid="path">{location.pathname}</output>;
}

/** The whole client at `path`, as a browser opening that URL would show it. */
export function renderApp(path: string) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <ToastProvider>
        <AuthProvider>
          <AppRoutes />
          <PathProbe />
        </AuthProvider>
      </ToastProvider>
    </MemoryRouter>,
  );
}

/** One screen at `path`, matched by `pattern`, without the frame and login check. */
export function renderScreen(pattern: string, path: string, screen: ReactNode) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <ToastProvider>
        <Routes>
          <Route path={pattern} element={screen} />
        </Routes>
        <PathProbe />
      </ToastProvider>
    </MemoryRouter>,
  );
}
