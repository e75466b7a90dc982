import { act, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { fakeApi, json } from '../test/fakeApi';
import { FakeEventSource } from '../test/fakeEventSource';
import { renderApp } from '../test/render';

const unauthorized = () => new Response('{"error":"unauthorized"}\n', { status: 401, headers: { 'Content-Type': 'text/plain; charset=utf-8' } });

describe('login check and sign-in', () => {
  it('shows the spinner, then the sign-in page, and lands on / after signing in', async () => {
    const api = fakeApi({
      'GET /api/auth/me': unauthorized,
      'POST /api/auth/login': () => json({ user: { id: 1, username: 'admin', role: 'admin' }, expires_at: '2026-07-09T00:00:00Z' }),
      'GET /api/machines': () => json([]),
      'GET /api/jobs': () => json([], 200, { 'X-Total-Count': '0' }),
      'GET /api/sync-pairs': () => json([]),
    });
    renderApp('/jobs/5');
    expect(screen.getByRole('status', { name: 'Checking session' })).toBeInTheDocument();
    expect(await screen.findByText('Sign in to your account')).toBeInTheDocument();
    expect(screen.getByTestId('path')).toHaveTextContent('/login');

    const user = userEvent.setup();
    await user.type(screen.getByLabelText('Username'), 'admin');
    await user.type(screen.getByLabelText('Password'), 'secret');
    await user.click(screen.getByRole('button', { name: 'Sign In' }));

    expect(await screen.findByRole('heading', { name: 'Dashboard' })).toBeInTheDocument();
    expect(screen.getByTestId('path')).toHaveTextContent(/^\/$/);
    expect(JSON.parse(api.callsTo('POST', '/api/auth/login')[0].body ?? '')).toEqual({ username: 'admin', password: 'secret' });
    // The session check is not repeated after signing in.
    expect(api.callsTo('GET', '/api/auth/me')).toHaveLength(1);
  });

  it('refuses blank fields without a request', async () => {
    const api = fakeApi({ 'GET /api/auth/me': unauthorized });
    renderApp('/login');
    const user = userEvent.setup();
    await user.type(screen.getByLabelText('Username'), '   ');
    await user.type(screen.getByLabelText('Password'), 'x');
    await user.click(screen.getByRole('button', { name: 'Sign In' }));
    expect(await screen.findByText('Username and password are required')).toBeInTheDocument();
    expect(api.callsTo('POST', '/api/auth/login')).toHaveLength(0);
  });

  const failures: [string, () => Response | Promise<Response>, string][] = [
    ['the server error text', () => new Response('{"error":"invalid credentials"}\n', { status: 401 }), 'invalid credentials'],
    ['"Login failed" without an error text', () => new Response('{}', { status: 500 }), 'Login failed'],
    ['"Network error" when the server is unreachable', () => Promise.reject(new TypeError('Failed to fetch')), 'Network error'],
  ];
  it.each(failures)('shows %s', async (_name, answer, message) => {
    fakeApi({ 'POST /api/auth/login': answer });
    renderApp('/login');
    const user = userEvent.setup();
    await user.type(screen.getByLabelText('Username'), 'admin');
    await user.type(screen.getByLabelText('Password'), 'wrong');
    await user.click(screen.getByRole('button', { name: 'Sign In' }));
    expect(await screen.findByText(message)).toBeInTheDocument();
    expect(screen.getByTestId('path')).toHaveTextContent('/login');
  });

  it('toggles the password between hidden and shown', async () => {
    fakeApi({});
    renderApp('/login');
    const field = screen.getByLabelText('Password');
    expect(field).toHaveAttribute('type', 'password');
    await userEvent.setup().click(screen.getByRole('button', { name: 'Show password' }));
    expect(field).toHaveAttribute('type', 'text');
  });
});

describe('frame', () => {
  it('redirects unknown routes to / and logs out to /login', async () => {
    const api = fakeApi({
      'GET /api/auth/me': () => json({ user: { id: 1, username: 'admin', role: 'admin' } }),
      'GET /api/machines': () => json([]),
      'GET /api/jobs': () => json([]),
      'GET /api/sync-pairs': () => json([]),
      'POST /api/auth/logout': () => Promise.reject(new TypeError('offline')),
    });
    renderApp('/no/such/screen');
    expect(await screen.findByRole('heading', { name: 'Dashboard' })).toBeInTheDocument();
    expect(screen.getByTestId('path')).toHaveTextContent(/^\/$/);

    await userEvent.setup().click(screen.getAllByRole('button', { name: /Logout/ })[0]);
    await waitFor(() => expect(screen.getByTestId('path')).toHaveTextContent('/login'));
    expect(api.callsTo('POST', '/api/auth/logout')).toHaveLength(1);
  });

  it('takes a later 401 back to the sign-in page, and returns to the screen after signing in', async () => {
    let signedIn = true;
    const api = fakeApi({
      'GET /api/auth/me': () => json({ user: { id: 1, username: 'admin', role: 'admin' } }),
      'POST /api/auth/login': () => {
        signedIn = true;
        return json({ user: { id: 1, username: 'admin', role: 'admin' } });
      },
      'GET /api/sync-pairs': () => json([{ id: 1, name: 'docs', source_machine_id: null, source_path: '/a', dest_machine_id: null, dest_path: '/b', direction: 'push', rsync_flags: '-aP', exclude_patterns: '', enabled: true }]),
      'GET /api/machines': () => json([]),
      'POST /api/sync-pairs/1/run': () => {
        signedIn = false;
        return unauthorized();
      },
    });
    renderApp('/sync-pairs?from=test');
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Run now docs' }));
    expect(await screen.findByText('Your session has ended, sign in again')).toBeInTheDocument();
    expect(screen.getByTestId('path')).toHaveTextContent('/login');
    expect(screen.queryByText('unauthorized')).not.toBeInTheDocument();
    expect(document.querySelectorAll('[data-kind="error"]')).toHaveLength(0);
    expect(signedIn).toBe(false);

    await user.type(screen.getByLabelText('Username'), 'admin');
    await user.type(screen.getByLabelText('Password'), 'secret');
    await user.click(screen.getByRole('button', { name: 'Sign In' }));
    expect(await screen.findByRole('button', { name: 'Run now docs' })).toBeInTheDocument();
    expect(screen.getByTestId('path')).toHaveTextContent(/^\/sync-pairs$/);
    expect(api.callsTo('GET', '/api/auth/me')).toHaveLength(1);
  });

  it('finds out about an ended session when the browser gives up a stream', async () => {
    let signedIn = true;
    fakeApi({
      'GET /api/auth/me': () => json({ user: { id: 1, username: 'admin', role: 'admin' } }),
      'GET /api/sync-pairs': () => json([]),
      'GET /api/jobs': () => (signedIn ? json([], 200, { 'X-Total-Count': '0' }) : unauthorized()),
    });
    renderApp('/jobs');
    expect(await screen.findByText('0 jobs found')).toBeInTheDocument();
    const [feed] = FakeEventSource.created.filter((s) => s.url === '/api/jobs/stream');
    signedIn = false;
    act(() => feed.giveUp());
    expect(await screen.findByText('Your session has ended, sign in again')).toBeInTheDocument();
    expect(screen.getByTestId('path')).toHaveTextContent('/login');
  });

  it('highlights the current screen and hides the navigation behind a menu button', async () => {
    fakeApi({
      'GET /api/auth/me': () => json({ user: { id: 1, username: 'admin', role: 'admin' } }),
      'GET /api/ssh-keys': () => json([]),
    });
    renderApp('/ssh-keys');
    await screen.findByRole('heading', { name: 'SSH Keys' });
    const menu = screen.getByRole('button', { name: 'Open menu' });
    expect(menu).toHaveAttribute('aria-expanded', 'false');
    await userEvent.setup().click(menu);
    expect(screen.getByRole('button', { name: 'Close menu' })).toHaveAttribute('aria-expanded', 'true');
    const navs = screen.getAllByRole('navigation', { name: 'Main' });
    expect(navs).toHaveLength(2);
    for (const nav of navs) {
      const current = Array.from(nav.querySelectorAll('a')).find((a) => a.getAttribute('aria-current') === 'page');
      expect(current).toHaveTextContent('SSH Keys');
    }
  });
});
