import { vi } from 'vitest';

export interface FakeCall {
  method: string;
  url: string;
  body: string | undefined;
  headers: Record<string, string>;
}

type Responder = (call: FakeCall) => Response | Promise<Response>;

export function json(data: unknown, status = 200, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(data), { status, headers: { 'Content-Type': 'application/json', ...headers } });
}

/**
 * Replaces fetch with a table of "METHOD /path" answers (the path without
 * its query). Unlisted requests answer 404. Every call is recorded.
 */
export function fakeApi(routes: Record<string, Responder | Response>) {
  const calls: FakeCall[] = [];
  const fetchMock = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    const call: FakeCall = {
      method: init?.method ?? 'GET',
      url,
      body: typeof init?.body === 'string' ? init.body : undefined,
      headers: (init?.headers ?? {}) as Record<string, string>,
    };
    calls.push(call);
    const path = url.split('?')[0];
    const route = routes[`${call.method} ${path}`];
    if (!route) return json({ error: `no route ${call.method} ${path}` }, 404);
    return typeof route === 'function' ? route(call) : route.clone();
  });
  vi.stubGlobal('fetch', fetchMock);
  return {
    calls,
    callsTo(method: string, path: string) {
      return calls.filter((c) => c.method === method && c.url.split('?')[0] === path);
    },
  };
}
