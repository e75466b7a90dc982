import { useState, type FormEvent } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { Eye, EyeOff, Loader2, Waves } from 'lucide-react';
import { ApiError, NetworkError } from '../api/client';
import { api } from '../api/endpoints';
import { isSessionEndedState, useAuth } from '../components/Auth';
import { useToast } from '../components/Toasts';

export function LoginPage() {
  const navigate = useNavigate();
  const toast = useToast();
  const { signedIn } = useAuth();
  const { state } = useLocation();
  const ended = isSessionEndedState(state) ? state : undefined;
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [busy, setBusy] = useState(false);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!username.trim() || !password.trim()) {
      toast.error('Username and password are required');
      return;
    }
    setBusy(true);
    try {
      const answer = await api.auth.login(username, password);
      signedIn(answer?.user);
      navigate(ended?.from ?? '/', { replace: true });
    } catch (err) {
      if (err instanceof NetworkError) toast.error('Network error');
      else if (err instanceof ApiError && err.serverMessage) toast.error(err.serverMessage);
      else toast.error('Login failed');
      setBusy(false);
    }
  };

  return (
    <div className="flex min-h-screen items-center justify-center bg-canvas px-4">
      <div className="w-full max-w-sm">
        <div className="mb-6 text-center">
          <Waves className="mx-auto mb-2 h-10 w-10 text-accent" aria-hidden />
          <h1 className="text-2xl font-semibold">Tidewell</h1>
          <p className="mt-1 text-sm text-muted">Sign in to your account</p>
        </div>
        <form className="card space-y-4 p-6" onSubmit={submit} noValidate>
          {ended && (
            <p role="status" className="rounded-md border border-border bg-surface-raised px-3 py-2 text-sm text-fg">
              Your session has ended, sign in again
            </p>
          )}
          <div>
            <label htmlFor="login-username" className="label">
              Username
            </label>
            <input
              id="login-username"
              className="input"
              autoComplete="username"
              placeholder="admin"
              value={username}
              onChange={(e) => setUsername(e.target.value)}
              autoFocus
            />
          </div>
          <div>
            <label htmlFor="login-password" className="label">
              Password
            </label>
            <div className="relative">
              <input
                id="login-password"
                className="input pr-10"
                type={showPassword ? 'text' : 'password'}
                autoComplete="current-password"
                value={password}
                onChange={(e) => setPassword(e.target.value)}
              />
              <button
                type="button"
                className="absolute inset-y-0 right-0 flex w-10 items-center justify-center text-subtle hover:text-fg"
                aria-label={showPassword ? 'Hide password' : 'Show password'}
                aria-pressed={showPassword}
                onClick={() => setShowPassword((v) => !v)}
              >
                {showPassword ? <EyeOff className="h-4 w-4" aria-hidden /> : <Eye className="h-4 w-4" aria-hidden />}
              </button>
            </div>
          </div>
          <button type="submit" className="btn-primary w-full py-2" disabled={busy}>
            {busy && <Loader2 className="h-4 w-4 animate-spin" aria-hidden />}
            Sign In
          </button>
        </form>
      </div>
    </div>
  );
}
