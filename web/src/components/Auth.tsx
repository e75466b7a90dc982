import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { Navigate, Outlet } from 'react-router';
import { api } from '../api/endpoints';
import type { User } from '../api/types';
import { FullPageSpinner } from './Spinner';

type SessionState = 'unknown' | 'checking' | 'signed-in' | 'signed-out';

interface AuthApi {
  state: SessionState;
  user: User | undefined;
  /** Asks the server once whether the cookie still holds a session. */
  check(): void;
  /** Records a successful sign-in so the frame opens without asking again. */
  signedIn(user: User | undefined): void;
  /** Forgets the session (after logout) so the next framed screen asks again. */
  signedOut(): void;
}

const AuthContext = createContext<AuthApi | null>(null);

export function AuthProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<SessionState>('unknown');
  const [user, setUser] = useState<User | undefined>();

  const check = useCallback(() => {
    setState('checking');
    api.auth
      .me()
      .then((answer) => {
        setUser(answer?.user);
        setState('signed-in');
      })
      .catch(() => {
        setUser(undefined);
        setState('signed-out');
      });
  }, []);
  const signedIn = useCallback((u: User | undefined) => {
    setUser(u);
    setState('signed-in');
  }, []);
  const signedOut = useCallback(() => {
    setUser(undefined);
    setState('unknown');
  }, []);

  const value = useMemo(() => ({ state, user, check, signedIn, signedOut }), [state, user, check, signedIn, signedOut]);
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthApi {
  const auth = useContext(AuthContext);
  if (!auth) throw new Error('useAuth outside AuthProvider');
  return auth;
}

/**
 * The login check in front of every framed route: a spinner until GET
 * /api/auth/me answers, then the screen (2xx) or the sign-in page (anything
 * else). Once signed in, moving between screens does not ask again.
 */
export function RequireAuth() {
  const { state, check, signedOut } = useAuth();
  useEffect(() => {
    if (state === 'unknown') check();
  }, [state, check]);
  useEffect(() => {
    // A later visit to a framed route (after being sent to /login) checks anew.
    if (state === 'signed-out') return () => signedOut();
  }, [state, signedOut]);

  if (state === 'signed-in') return <Outlet />;
  if (state === 'signed-out') return <Navigate to="/login" replace />;
  return <FullPageSpinner />;
}
