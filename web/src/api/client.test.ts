import { describe, expect, it, vi } from 'vitest';
import { json, fakeApi } from '../test/fakeApi';
import { ApiError, NetworkError, request, requestWithHeaders } from './client';

describe('request routine', () => {
  it('sends JSON with its content type and the cookies, and parses the answer', async () => {
    const api = fakeApi({ 'POST /api/things': json({ id: 7 }, 201) });
    await expect(request('/api/things', { method: 'POST', body: { name: 'x' } })).resolves.toEqual({ id: 7 });
    const [call] = api.calls;
    expect(call.body).toBe('{"name":"x"}');
    expect(call.headers['Content-Type']).toBe('application/json');
    const init = vi.mocked(fetch).mock.calls[0][1];
    expect(init?.credentials).toBe('same-origin');
  });

  it('sends no body and no content type without a body', async () => {
    const api = fakeApi({ 'POST /api/jobs/1/cancel': json({ status: 'cancelled' }) });
    await request('/api/jobs/1/cancel', { method: 'POST' });
    expect(api.calls[0].body).toBeUndefined();
    expect(api.calls[0].headers['Content-Type']).toBeUndefined();
  });

  it('gives nothing for 204', async () => {
    fakeApi({ 'DELETE /api/machines/3': new Response(null, { status: 204 }) });
    await expect(request('/api/machines/3', { method: 'DELETE' })).resolves.toBeUndefined();
  });

  const failures: [string, Response, string][] = [
    ['the error text of a JSON error body', json({ error: 'machine not found' }, 404), 'machine not found'],
    [
      'the error text of a plain-text answer holding the error body',
      new Response('{"error":"unauthorized"}\n', { status: 401, headers: { 'Content-Type': 'text/plain; charset=utf-8' } }),
      'unauthorized',
    ],
    ['the status text when the body is not JSON', new Response('<html>oops</html>', { status: 502, statusText: 'Bad Gateway' }), 'Bad Gateway'],
    ['"Request failed" when the JSON has no error', json({ message: 'nope' }, 500), 'Request failed'],
    ['"Request failed" when error is not text', json({ error: 42 }, 400), 'Request failed'],
  ];
  it.each(failures)('fails with %s', async (_name, response, message) => {
    fakeApi({ 'GET /api/x': response });
    const err = await request('/api/x').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect((err as ApiError).message).toBe(message);
    expect((err as ApiError).status).toBe(response.status);
  });

  it('reports a network failure as such', async () => {
    vi.stubGlobal('fetch', vi.fn().mockRejectedValue(new TypeError('Failed to fetch')));
    const err = await request('/api/x').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(NetworkError);
    expect((err as Error).message).toBe('Network error');
  });

  it('hands out the headers with the data', async () => {
    fakeApi({ 'GET /api/jobs': json([], 200, { 'X-Total-Count': '12' }) });
    const { data, headers } = await requestWithHeaders<unknown[]>('/api/jobs?limit=50');
    expect(data).toEqual([]);
    expect(headers.get('X-Total-Count')).toBe('12');
  });
});
