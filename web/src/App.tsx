import { BrowserRouter, Navigate, Route, Routes } from 'react-router';
import { AuthProvider, RequireAuth } from './components/Auth';
import { ErrorBoundary } from './components/ErrorBoundary';
import { Layout } from './components/Layout';
import { ToastProvider } from './components/Toasts';
import { DashboardPage } from './pages/Dashboard';
import { JobDetailPage } from './features/job-detail/JobDetailPage';
import { JobHistoryPage } from './pages/JobHistory';
import { LoginPage } from './pages/Login';
import { MachinesPage } from './pages/Machines';
import { SettingsPage } from './pages/Settings';
import { SSHKeysPage } from './pages/SSHKeys';
import { SyncPairsPage } from './features/sync-pairs/SyncPairsPage';

/** The client routes; everything but /login sits in the frame behind the login check. */
export function AppRoutes() {
  return (
    <Routes>
      <Route path="/login" element={<LoginPage />} />
      <Route element={<RequireAuth />}>
        <Route element={<Layout />}>
          <Route index element={<DashboardPage />} />
          <Route path="machines" element={<MachinesPage />} />
          <Route path="sync-pairs" element={<SyncPairsPage />} />
          <Route path="jobs" element={<JobHistoryPage />} />
          <Route path="jobs/:id" element={<JobDetailPage />} />
          <Route path="ssh-keys" element={<SSHKeysPage />} />
          <Route path="settings" element={<SettingsPage />} />
        </Route>
      </Route>
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}

export function App() {
  return (
    <ErrorBoundary>
      <BrowserRouter>
        <ToastProvider>
          <AuthProvider>
            <AppRoutes />
          </AuthProvider>
        </ToastProvider>
      </BrowserRouter>
    </ErrorBoundary>
  );
}
