import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Navigate, Outlet, useLocation } from 'react-router';
import { onSessionEnded } from '../api/client';
import { api } from '../api/endpoints';
import type { User } from '../api/types';
import { FullPageSpinner } from './Spinner';

// "ended": a call made while signed in was answered 401.
type SessionState = 'unknown' | 'checking' | 'signed-in' | 'signed-out' | 'ended';

/** What RequireAuth hands the sign-in screen when a session has ended. */
export interface SessionEndedState {
  sessionEnded: true;
  /** The path, query and fragment the user was on. */
  from: string;
}

export function isSessionEndedState(value: unknown): value is SessionEndedState {
  return typeof value === 'object' && value !== null && (value as SessionEndedState).sessionEnded === true && typeof (value as SessionEndedState).from === 'string';
}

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

  // Only a session that was open can end; a 401 before that is the answer
  // of a screen that is already on its way to the sign-in page.
  const current = useRef(state);
  current.current = state;
  useEffect(() => {
    onSessionEnded(() => {
      if (current.current !== 'signed-in') return false;
      current.current = 'ended';
      setUser(undefined);
      setState('ended');
      return true;
    });
    return () => onSessionEnded(undefined);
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
 * else). Once signed in, moving between screens does not ask again; a
 * session that ends later (a 401 answer) leads to the sign-in page, which
 * then returns to where the user was.
 */
export function RequireAuth() {
  const { state, check, signedOut } = useAuth();
  const location = useLocation();
  useEffect(() => {
    if (state === 'unknown') check();
  }, [state, check]);
  useEffect(() => {
    // A later visit to a framed route (after being sent to /login) checks anew.
    if (state === 'signed-out' || state === 'ended') return () => signedOut();
  }, [state, signedOut]);

  if (state === 'signed-in') return <Outlet />;
  if (state === 'signed-out') return <Navigate to="/login" replace />;
  if (state === 'ended') {
    const ended: SessionEndedState = { sessionEnded: true, from: location.pathname + location.search + location.hash };
    return <Navigate to="/login" replace state={ended} />;
  }
  return <FullPageSpinner />;
}
